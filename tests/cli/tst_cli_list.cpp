/*
 * Compares what the command prints, logs and returns for several sets of simulated USB devices.
 * The commandLines table goes through the fixture's CheckCommandLine(), while the other tests
 * attach devices to a TMockUsb themselves, run a private copy of the command and examine the
 * result. Devices must be attached before the command runs, as it lists them once and exits.
 * Status 1 means an empty list, 3 a failing driver library, 10 an unknown serial number and 11 a
 * chip without a port.
 */
#include "CliFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "LogReader.h"

// tagmark-cli list on devices simulated by umockdev: the table, --json and
// --port-of, with their exit statuses and log lines.
class TestCliList : public QObject {
    Q_OBJECT
private slots:
    void commandLines_data() {
        AddCommandLineColumns();

        const auto none = TDevices::None;
        const auto noServer = TServer::None;
        const QString listed = "Retrieved device list OK";
        // Log lines shared by the runs that get as far as fetching the list. The space at the end
        // of the last one belongs to the expected text.
        const QStringList listing{"Retrieving device list", "Get K9R device count",
                                  "Get K9R device list "};

        // list, on devices umockdev simulates.
        QTest::newRow("list: three chips and another model")
            << QStringList{"list"} << TDevices::Three << noServer << "" << 0
            << "ZX9R0001A\\tK9R USB serial converter\\t16842752\\t1-1\\t/dev/ttyUSB0\\n"
               "ZX9R0002B\\tK9R USB serial converter\\t16977920\\t1-3\\.1\\t/dev/ttyACM0\\n"
               "ZX9R0003C\\t\\t17044771\\t1-4\\.1\\.5\\.2\\.3\\t\\n"
            << "" << QStringList{"tagmark-cli list"} + listing + QStringList{listed};
        // With no device at all the run stops after the count, so the line about fetching the list
        // is absent. The logged err = 0 tells this from a library failure, which logs another
        // number.
        QTest::newRow("list: nothing attached")
            << QStringList{"list"} << none << noServer << "" << 1 << ""
            << "No Devices found\\n"
            << QStringList{"tagmark-cli list", "Retrieving device list", "Get K9R device count",
                           "Failed to get device count - err = 0", "No Devices found"};
        // The other model is counted and fetched, then filtered out, hence the longer log.
        // Standard output still carries an empty array, so a program reading it gets valid JSON
        // despite status 1.
        QTest::newRow("list --json: only another model")
            << QStringList{"list", "--json"} << TDevices::OtherModel << noServer << "" << 1
            << "\\[\\]\\n"
            << "No Devices found\\n"
            << QStringList{"tagmark-cli list --json"} + listing +
                   QStringList{"No K9 R devices attached", "No Devices found"};
        // A tab inside a serial number is escaped because tabs separate the columns, and a
        // backslash because it starts an escape. The bytes c3 a9 are a printable UTF-8 letter and
        // stay; ff, c2 9b and a lone 9b are written as hexadecimal.
        QTest::newRow("list: control bytes and backslash escaped")
            << QStringList{"list", "--no-log"} << TDevices::Awkward << noServer << "" << 0
            << "a\\\\x09b\"c\\\\x5cd\\\\x1b\\[2J\\tcaf\xc3\xa9 \\\\xff\\\\xc2\\\\x9b\\\\x9b "
               "end\\t16842752\\t1-1\\t\\n"
            << "" << QStringList{};

        // list --port-of: the node alone, or a status of its own.
        const QStringList portOfLog =
            QStringList{"tagmark-cli list --port-of %1"} + listing + QStringList{listed};
        // replaceInStrings() edits the list in place and portOfLog is const, so the row fills its
        // serial number into a copy.
        QTest::newRow("list --port-of: usb-serial port")
            << QStringList{"list", "--port-of", "ZX9R0001A"} << TDevices::Three << noServer << ""
            << 0 << "/dev/ttyUSB0\\n"
            << "" << QStringList(portOfLog).replaceInStrings("%1", "ZX9R0001A");
        QTest::newRow("list --port-of: cdc-acm port")
            << QStringList{"list", "--port-of=ZX9R0002B", "--no-log"} << TDevices::Three << noServer
            << "" << 0 << "/dev/ttyACM0\\n"
            << "" << QStringList{};
        // The chip exists but has no node, so it gets 11, not the 10 of an unknown serial number.
        // The log still reports success, because the listing itself worked.
        QTest::newRow("list --port-of: chip without a driver")
            << QStringList{"list", "--port-of", "ZX9R0003C"} << TDevices::Three << noServer << ""
            << 11 << ""
            << "ZX9R0003C: no serial port: is its driver loaded\\?\\n"
            << QStringList(portOfLog).replaceInStrings("%1", "ZX9R0003C");
        QTest::newRow("list --port-of: no chip has that serial number")
            << QStringList{"list", "--port-of", "ZX7000042", "--no-log"} << TDevices::Three
            << noServer << "" << 10 << ""
            << "No K9R chip has the serial number ZX7000042\\n"
            << QStringList{};
        // Both messages appear, and the status is the 10 of --port-of, not the 1 that a plain list
        // gives with nothing attached.
        QTest::newRow("list --port-of: nothing attached")
            << QStringList{"list", "--port-of", "ZX9R0001A", "--no-log"} << none << noServer << ""
            << 10 << ""
            << "No Devices found\\nNo K9R chip has the serial number ZX9R0001A\\n"
            << QStringList{};
        // Ties the documented example to the recording: a change to either must be carried over to
        // the other and to this row.
        QTest::newRow("list --port-of: the README's example on the demo recording")
            << QStringList{"list", "--port-of", "ZX9R0001A", "--no-log"} << TDevices::Demo
            << noServer << "" << 0 << "/dev/ttyUSB1\\n"
            << "" << QStringList{};
    }
    void commandLines() { CheckCommandLine(); }

    void driverLibraryFails() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        QVERIFY(Attach(usb, TDevices::Three));
        // Three chips are attached, so an empty result can come only from the library, whose
        // configuration variable points to a file that does not exist. Users see the same message
        // as with nothing attached; status 3 and the err = 5 in the log tell the cases apart.
        const auto run = cli.Run({"list"}, {"ZXDRV_CONF=" + cli.Path("no-such-table.conf")});
        QCOMPARE(run.Status, 3);
        QCOMPARE(run.Out, QByteArray());
        QCOMPARE(run.Err, QByteArray("No Devices found\n"));
        QCOMPARE(LogMessages(cli.Path("LogFile.txt")),
                 (QStringList{"tagmark-cli list", "Retrieving device list", "Get K9R device count",
                              "Failed to get device count - err = 5", "No Devices found"}));
    }

    // Whatever bytes a device reports, --json is valid JSON that parses back
    // to its texts; a byte that is not UTF-8 becomes U+FFFD.
    void listJsonParsesBack_data() {
        QTest::addColumn<TDevices>("devices");
        QTest::addColumn<QJsonArray>("expected");
        // Builds the object expected for one chip. Without a port, "port" is JSON null and "ports"
        // an empty array; with a port but no list given, a single entry for interface 00 is filled
        // in.
        const auto chip = [](const char* serial, const char* description, int location,
                             const char* socket, const char* port, QJsonArray ports = {}) {
            // A single port without udev's names, unless given.
            if (port != nullptr && ports.isEmpty())
                ports = {QJsonObject{
                    {"node", port}, {"interface", "00"}, {"stableNames", QJsonArray{}}}};
            return QJsonObject{{"serial", QString::fromUtf8(serial)},
                               {"description", QString::fromUtf8(description)},
                               {"location", location},
                               {"socket", socket},
                               {"port", port != nullptr ? QJsonValue(port) : QJsonValue()},
                               {"ports", ports}};
        };
        // The location numbers follow from the sockets: 17044771 is 0x01041523, which is bus 1,
        // port 4, then one hexadecimal digit for each further hub port of 1-4.1.5.2.3. Likewise
        // 1-3.1 gives 0x01031000, or 16977920.
        QTest::newRow("three chips")
            << TDevices::Three
            << QJsonArray{
                   chip("ZX9R0001A", "K9R USB serial converter", 16842752, "1-1", "/dev/ttyUSB0"),
                   chip("ZX9R0002B", "K9R USB serial converter", 16977920, "1-3.1", "/dev/ttyACM0"),
                   chip("ZX9R0003C", "", 17044771, "1-4.1.5.2.3", nullptr)};
        // Unlike the table output, JSON keeps control characters as text. The bytes ff and the
        // lone 9b are not UTF-8 and become U+FFFD (ef bf bd), while c2 9b is valid and comes back
        // unchanged.
        QTest::newRow("quotes, backslash, controls, bytes not UTF-8")
            << TDevices::Awkward
            << QJsonArray{chip("a\tb\"c\\d\x1b[2J",
                               "caf\xc3\xa9 \xef\xbf\xbd\xc2\x9b\xef\xbf\xbd end", 16842752, "1-1",
                               nullptr)};
        // The single "port" field repeats the first entry of "ports", the node of interface 00,
        // although ttyUSB9 has the lower number.
        QTest::newRow("dual chip: both ports in interface order")
            << TDevices::Dual
            << QJsonArray{chip(
                   "ZXD1", "K9R", 16842752, "1-1", "/dev/ttyUSB10",
                   {QJsonObject{{"node", "/dev/ttyUSB10"},
                                {"interface", "00"},
                                {"stableNames",
                                 QJsonArray{"/dev/serial/by-id/usb-Zarnex_K9R_ZXD1-if00-port0"}}},
                    QJsonObject{
                        {"node", "/dev/ttyUSB9"},
                        {"interface", "01"},
                        {"stableNames",
                         QJsonArray{"/dev/serial/by-id/usb-Zarnex_K9R_ZXD1-if01-port0"}}}})};
    }
    void listJsonParsesBack() {
        QFETCH(TDevices, devices);
        QFETCH(QJsonArray, expected);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        QVERIFY(Attach(usb, devices));
        const auto run = cli.Run({"list", "--json"});
        QCOMPARE(run.Status, 0);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(run.Out, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(document.isArray());
        // This comparison ignores the order of fields within an object, which is why the raw bytes
        // are searched afterwards.
        QCOMPARE(document.array(), expected);
        // The fields in the order the command line prints them.
        QVERIFY(run.Out.indexOf("\"serial\"") < run.Out.indexOf("\"socket\""));
        // The closing quote is part of the search text, so "port" cannot match the start of
        // "ports".
        QVERIFY(run.Out.indexOf("\"socket\"") < run.Out.indexOf("\"port\""));
        QVERIFY(run.Out.indexOf("\"port\"") < run.Out.indexOf("\"ports\""));
    }
};

// Provides an application object without needing a display. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliList)
#include "tst_cli_list.moc"
