/*
 * Runs the command twice per table row, once for text and once with --json, on a USB tree that
 * TMockUsb simulates, and holds both runs to the same exit status. A row's setup string picks the
 * device, driver, node group, open descriptor or helper process to arrange, and its as string
 * picks the user. Everything must be in place before the first run and stay until the second has
 * ended, because both must see the same state. The JSON findings are then flattened into strings,
 * so that one list comparison covers chip findings, port findings and their order.
 */
#include "CliFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// tagmark-cli check on the test bed: each finding in text and JSON.
class TestCliCheck : public QObject {
    Q_OBJECT
private slots:
    // check on the test bed: each finding in text and JSON, with the exit
    // status that says whether one stands in the way. "setup" is what the
    // row arranges; "as" is who runs the check ("root", or "nobody" without
    // groups, "nobody added" whose session has group daemon only while the
    // node's group is nobody's own).
    void checkFindings_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("as");
        // An entry is "chip: code" for a finding on the chip itself and "node interface: code" for
        // one on a port, the same form checkFindings() builds from the JSON. An empty list also
        // makes the test ask for a serial number that is not attached.
        QTest::addColumn<QStringList>("codes");
        // 13 means a finding stands in the way, 0 that none does, and 10 that no chip has the
        // serial number asked for.
        QTest::addColumn<int>("status");
        // A fragment the text output must contain, not the whole output. %PID% is replaced by this
        // test's process id, and an empty fragment matches anything.
        QTest::addColumn<QString>("text");
        // The ports are expected in interface order: ttyUSB10 is interface 00 and comes before
        // ttyUSB9, where sorting by the number in the node name would swap them.
        QTest::newRow("dual chip, all fine")
            << "dual"
            << "root" << QStringList{"/dev/ttyUSB10 00: ok", "/dev/ttyUSB9 01: ok"} << 0
            << "K9R ZXD1, K9R, USB bus 1, port 1\n"
               "  Port /dev/ttyUSB10 (interface 00, driver k9r)\n"
               "    ok: You can open /dev/ttyUSB10 (interface 00); its stable names: "
               "/dev/serial/by-id/usb-Zarnex_K9R_ZXD1-if00-port0.\n"
               "  Port /dev/ttyUSB9 (interface 01, driver k9r)\n"
               "    ok: You can open /dev/ttyUSB9 (interface 01); its stable names: "
               "/dev/serial/by-id/usb-Zarnex_K9R_ZXD1-if01-port0.\n";
        QTest::newRow("no driver") << "no driver"
                                   << "root" << QStringList{"chip: no-driver"} << 13
                                   << "  No serial port\n    no-driver: The chip's interface 00 "
                                      "has no driver bound, so it has no serial port.\n";
        // An interface bound to usbfs gets no serial port here, so the finding belongs to the chip
        // and names the bus node.
        QTest::newRow("claimed through usbfs by this test")
            << "usbfs"
            << "root" << QStringList{"chip: usbfs-claimed"} << 13
            << "holds /dev/bus/usb/001/002 open.";
        // The expected words contain this test's own program name, so renaming the executable
        // means changing this row.
        QTest::newRow("held open by this test")
            << "busy"
            << "root" << QStringList{"/dev/ttyUSB0 00: busy"} << 13
            << "    busy: /dev/ttyUSB0 is open in tst_cli_check (process %PID%): a second "
               "program that opens it garbles what both read.\n      Fix: Close the port in "
               "that program, or end it (kill %PID%).\n";
        // A finding that does not stand in the way: the status stays 0 although the code is not
        // ok. The fragment stops before the process id, which is not known when the table is
        // built.
        QTest::newRow("ModemManager runs")
            << "ModemManager"
            << "root" << QStringList{"/dev/ttyUSB0 00: modem-manager"} << 0
            << "    modem-manager: ModemManager runs (process ";
        QTest::newRow("not in the node's group")
            << "fine"
            << "nobody"
            << QStringList{"/dev/ttyUSB0 00: not-in-group", "/dev/ttyUSB0 00: others-hidden"} << 13
            << "you are not in group dialout.\n      Fix: As root: usermod -aG dialout nobody, then "
               "log out and in again.";
        // The node's group is 65534, which is nobody's own group in the user database, while the
        // process runs with group 1 and no others. Membership on record and membership in the
        // session therefore disagree.
        QTest::newRow("in the group, not logged in again")
            << "nogroup node"
            << "nobody added"
            << QStringList{"/dev/ttyUSB0 00: group-not-active", "/dev/ttyUSB0 00: others-hidden"}
            << 13 << "you are in group nogroup, but this session started before you were added.";
        // A healthy chip is attached, but the empty code list makes the test ask for ZXNONE, so
        // the status must be 10 and the JSON must hold no findings.
        QTest::newRow("no such serial") << "fine"
                                        << "root" << QStringList{} << 10 << "";
    }
    void checkFindings() {
        QFETCH(QString, setup);
        QFETCH(QString, as);
        QFETCH(QStringList, codes);
        QFETCH(int, status);
        QFETCH(QString, text);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        QByteArray node = "/dev/ttyUSB0";
        std::unique_ptr<QProcess> modemManager;
        if (setup == QLatin1String("dual")) {
            AttachDual(usb);
            node = "/dev/ttyUSB10";
        } else {
            const QByteArray chip = usb.add(
                TUsbDevice{"1-1", "fff0", "0001", "1", "1", QByteArray("ZXC1"), QByteArray("K9R")});
            // This path appears again in the usbfs row's expected text and in the open() below;
            // the three must agree.
            usb.addUsbNode(chip, "/dev/bus/usb/001/002");
            const QByteArray interface = usb.addInterface(chip, "1-1:1.0", "00");
            // Three cases: usbfs binds a driver but creates no port, "no driver" leaves the
            // interface bare, and the other setups get ttyUSB0.
            if (setup == QLatin1String("usbfs"))
                usb.bindDriver(interface, "usbfs");
            else if (setup != QLatin1String("no driver"))
                usb.addPortNode(interface, "ttyUSB0", true, {});
        }
        const bool hasNode = setup != QLatin1String("usbfs") && setup != QLatin1String("no driver");
        if (hasNode) {
            const bool nogroup = setup == QLatin1String("nogroup node");
            // Mode 0660 shuts out a user who is neither the owner nor in the group. The expected
            // texts call group 20 dialout and 65534 nogroup, so the rows rely on a system that
            // names them so.
            QVERIFY(SetNode(usb, node, 0, nogroup ? 65534 : 20, 0660));
        }
        // What this test holds open, as another program would.
        int held = -1;
        // O_CLOEXEC keeps the descriptor from being inherited by the command started below, which
        // would otherwise hold the port open itself. O_NOCTTY keeps the port from becoming this
        // process's controlling terminal.
        if (setup == QLatin1String("busy"))
            held = ::open("/dev/ttyUSB0", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (setup == QLatin1String("usbfs"))
            held = ::open("/dev/bus/usb/001/002", O_RDONLY | O_CLOEXEC);
        // Stops the two rows that need an open descriptor if open() failed; otherwise the failure
        // would look like a missing finding. Other rows leave held at -1.
        QVERIFY(held >= 0 || (setup != QLatin1String("busy") && setup != QLatin1String("usbfs")));
        if (setup == QLatin1String("ModemManager")) {
            // A process by that name: the check goes by the name alone.
            const QString fake = cli.Path("ModemManager");
            QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), fake));
            QVERIFY(QFile::setPermissions(fake, QFile::ExeOwner | QFile::ReadOwner));
            modemManager = std::make_unique<QProcess>();
            modemManager->start(fake, {"60"});
            // The helper must be running under its new name before the first check looks for it.
            QVERIFY(modemManager->waitForStarted());
        }

        QStringList wrapper;
        if (as != QLatin1String("root")) {
            // The unprivileged user reads the copy and the test bed.
            QCOMPARE(::chmod(QFile::encodeName(cli.Folder()).constData(), 0755), 0);
            QCOMPARE(::chmod(usb.rootDir().constData(), 0755), 0);
            // Without --clear-groups the command would keep the supplementary groups of this
            // test's process, and one of them might open the node. Changing the user and group ids
            // needs root.
            wrapper = QStringList{"setpriv", "--reuid=65534",
                                  as == QLatin1String("nobody") ? "--regid=65534" : "--regid=1",
                                  "--clear-groups"};
        }
        // The dual setup is tested first because its chip has a serial number of its own; of the
        // other rows, those without codes ask for ZXNONE.
        const QString serial = setup == QLatin1String("dual") ? "ZXD1"
                               : codes.isEmpty()              ? "ZXNONE"
                                                              : "ZXC1";
        const auto run = [&](const QStringList& args) {
            return wrapper.isEmpty() ? cli.Run(args) : cli.RunVia(wrapper, args);
        };
        // --no-log spares the unprivileged rows from writing into the copy's folder, which mode
        // 0755 closes to them.
        const TCliCopy::TRun shown = run({"check", serial, "--no-log"});
        const TCliCopy::TRun json = run({"check", "--json", "--no-log", serial});
        // Released before the comparisons, since a failing QCOMPARE returns from the function at
        // once and would skip any cleanup after it.
        if (held >= 0)
            ::close(held);
        if (modemManager) {
            modemManager->kill();
            modemManager->waitForFinished();
        }
        QCOMPARE(shown.Status, status);
        QCOMPARE(json.Status, status);
        const QString out = QString::fromLocal8Bit(shown.Out);
        QVERIFY2(out.contains(QString(text).replace("%PID%", QString::number(::getpid()))),
                 qPrintable(out + QString::fromLocal8Bit(shown.Err)));

        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(json.Out, &error);
        // Needed because a failed parse gives an empty array, which would pass for "no findings"
        // in the row without codes.
        QCOMPARE(error.error, QJsonParseError::NoError);
        QStringList found;
        for (const QJsonValue& chip : document.array()) {
            for (const QJsonValue& finding : chip["findings"].toArray())
                found << "chip: " + finding["code"].toString();
            for (const QJsonValue& port : chip["ports"].toArray())
                for (const QJsonValue& finding : port["findings"].toArray())
                    found << port["node"].toString() + " " + port["interface"].toString() + ": " +
                                 finding["code"].toString();
            // The flag must agree with the exit status: true with 13, false with 0, as in the
            // ModemManager row.
            QCOMPARE(chip["standsInTheWay"].toBool(), status == 13);
        }
        QCOMPARE(found, codes);
        // Each finding carries its words, and a fix where one is needed.
        for (const QJsonValue& chip : document.array())
            for (const QJsonValue& port : chip["ports"].toArray())
                for (const QJsonValue& finding : port["findings"].toArray()) {
                    // Words are required for every port finding; ok is the one code that may come
                    // without a fix.
                    QVERIFY(!finding["words"].toString().isEmpty());
                    QVERIFY(finding["code"].toString() == QLatin1String("ok") ||
                            !finding["fix"].toString().isEmpty());
                }
    }
};

QTEST_GUILESS_MAIN(TestCliCheck)
#include "tst_cli_check.moc"
