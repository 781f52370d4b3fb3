/*
 * Checks tagmark-cli's rule command from outside, by its exit status and by what it writes to
 * standard output and standard error. Each case makes a fresh TCliCopy and a fresh mock USB tree,
 * plugs the chip in and then runs the command, so nothing carries over from one case to the next.
 * A table covers the rules and the refusals for one dual-port chip, and a separate test plugs in a
 * chip whose serial number cannot be put into a rule.
 */
#include "CliFixture.h"

#include <QtTest>

// tagmark-cli rule: the udev rules for a chip's ports, and its refusals.
class TestCliRule : public QObject {
    Q_OBJECT
private slots:
    // rule: the rules file on standard output, notes and refusals on
    // standard error with a status of their own.
    void ruleCommand_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // The rules expected differ just between head and tail, in the interface matched and the
        // link named.
        const QString head = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"fff0\", "
                             "ATTRS{idProduct}==\"0001\", ATTRS{serial}==\"ZXD1\", ";
        const QString tail = ", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
        QTest::newRow("dual chip: a rule per port")
            << QStringList{"rule", "ZXD1"} << 0
            << head + "ENV{ID_USB_INTERFACE_NUM}==\"00\", SYMLINK+=\"k9r-ZXD1-if00\"" + tail +
                   head + "ENV{ID_USB_INTERFACE_NUM}==\"01\", SYMLINK+=\"k9r-ZXD1-if01\"" + tail
            << "";
        // Options stand on both sides of the serial number and in both forms, with = and with a
        // space. Interface 1 is matched as "01", and the name given replaces the default
        // k9r-ZXD1-if01.
        QTest::newRow("one port, named")
            << QStringList{"rule", "--name=bench", "ZXD1", "--interface", "1"} << 0
            << head + "ENV{ID_USB_INTERFACE_NUM}==\"01\", SYMLINK+=\"bench\"" + tail << "";
        // Status 14 means the chip is there but gets no rule, 10 that there is no such chip, and 2
        // that the command line itself is refused.
        QTest::newRow("interface without a port")
            << QStringList{"rule", "ZXD1", "--interface", "5"} << 14 << ""
            << "The chip has no port on interface 05 (its ports are on 00, 01): no rule is made.\n";
        QTest::newRow("unsafe name") << QStringList{"rule", "ZXD1", "--name", "../x"} << 2 << ""
                                     << "tagmark-cli: --name needs a file name";
        QTest::newRow("no serial") << QStringList{"rule"} << 2 << ""
                                   << "tagmark-cli: rule needs the chip's serial number";
        QTest::newRow("no such chip") << QStringList{"rule", "ZX0"} << 10 << ""
                                      << "No K9R chip has the serial number ZX0\n";
        QTest::newRow("option of another command")
            << QStringList{"rule", "ZXD1", "--json"} << 2 << ""
            << "tagmark-cli: unknown option \"--json\" for rule";
    }
    void ruleCommand() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        AttachDual(usb);
        const auto run = cli.Run(args << "--no-log");
        QCOMPARE(run.Status, status);
        const QString shownOut = QString::fromLocal8Bit(run.Out);
        // The rules come after a heading of comment lines, so the output is compared by its end.
        // Where no output is expected, even the heading must be missing.
        QVERIFY2(out.isEmpty() ? shownOut.isEmpty() : shownOut.endsWith(out), qPrintable(shownOut));
        if (!out.isEmpty())
            QVERIFY(shownOut.startsWith(QStringLiteral("# Zarnex K9R, serial number ZXD1")));
        const QString shownErr = QString::fromLocal8Bit(run.Err);
        // A refusal is compared by its start, so more help may follow it; an empty expectation
        // allows no word at all.
        QVERIFY2(err.isEmpty() ? shownErr.isEmpty() : shownErr.startsWith(err),
                 qPrintable(shownErr));
    }

    // A serial number udev's matching would misread gives no rule.
    void ruleRefusesAHostileSerial() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        // In a udev rule the double quote would end the quoted value early, and * matches any
        // text, so the rule could fit other chips.
        usb.add(TUsbDevice{"1-1", "fff0", "0001", "1", "1", QByteArray("A\"*"), QByteArray("K9R")});
        const auto run = cli.Run({"rule", "A\"*", "--no-log"});
        QCOMPARE(run.Status, 14);
        QCOMPARE(run.Out, QByteArray());
        QVERIFY2(run.Err.contains("a double quote"), run.Err.constData());
    }
};

QTEST_GUILESS_MAIN(TestCliRule)
#include "tst_cli_rule.moc"
