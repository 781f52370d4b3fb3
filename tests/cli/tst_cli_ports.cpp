// glib before Qt: Qt defines "signals" as a keyword, glib uses it as a name.
#include "MockUsb.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "PortsFixture.h"
#include "ProcessRun.h"

namespace {

// tagmark-cli and its library in a folder of their own, as in the tarball.
class TCliFolder {
public:
    TCliFolder() {
        const QDir bin(QStringLiteral(TAGMARK_BIN_DIR));
        for (const char* file : {"tagmark-cli", "libzxdrv.so", "zxdrv.conf"}) {
            const QString name = QString::fromLatin1(file);
            QFile::copy(bin.filePath(name), m_dir.filePath(name));
            QFile::setPermissions(m_dir.filePath(name), QFile(bin.filePath(name)).permissions());
        }
    }
    bool IsValid() const { return m_dir.isValid() && QFile::exists(Program()); }
    QString Folder() const { return m_dir.path(); }
    QString Program() const { return m_dir.filePath(QStringLiteral("tagmark-cli")); }

    // A command line for sh after the program's path, so that arguments may
    // hold any byte; run from the folder given.
    TProcessRun RunInShell(const QString& words, const QString& working) const {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C");
        env.insert("LD_PRELOAD", "libumockdev-preload.so.0");
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        // Where a user's search path would not find this copy.
        env.insert("PATH", "/usr/bin:/bin");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(working);
        process.start("/bin/sh", {"-c", "exec \"$0\" " + words + " --no-log", Program()});
        return FinishRun(process);
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

// tagmark-cli's rule and check on the port checks' hard cases: serial
// numbers udev cannot be told, fixes that name the program as it runs.
class TestCliPorts : public QObject {
    Q_OBJECT
private slots:
    // Serial numbers as bytes (shell printf escapes): "out" is the
    // ATTRS{serial} match written, empty when no rule is made (status 14).
    void ruleForAnySerial_data() {
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<QString>("printf");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("closing bracket, compared as it is")
            << QByteArray("ZX]9") << "ZX]9" << 0 << "ATTRS{serial}==\"ZX]9\", " << "";
        QTest::newRow("C1 control and bytes that are not UTF-8")
            << QByteArray("\xc2\x9b" "2J\xff\xfe") << "\\302\\2332J\\377\\376" << 14 << ""
            << "The serial number holds a control character or bytes that are not UTF-8";
        QTest::newRow("C1 control alone")
            << QByteArray("Z\xc2\x85") << "Z\\302\\205" << 14 << ""
            << "udev compares the serial byte for byte";
    }
    void ruleForAnySerial() {
        QFETCH(QByteArray, serial);
        QFETCH(QString, printf);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        TCliFolder cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        usb.add(TUsbDevice{"1-1", "fff0", "0001", "1", "1", serial, QByteArray("K9R")});
        const TProcessRun run =
            cli.RunInShell("rule \"$(printf '" + printf + "')\"", QDir::tempPath());
        QCOMPARE(run.Status, status);
        if (out.isEmpty())
            QCOMPARE(run.Out, QByteArray());
        else
            QVERIFY2(run.OutText().contains(out), run.Out.constData());
        QVERIFY2(run.ErrText().contains(err), run.Err.constData());
        // Nothing raw reaches the terminal.
        for (const char byte : run.Out + run.Err)
            QVERIFY(static_cast<unsigned char>(byte) >= 0x20 || byte == '\n');
    }

    // The fixes name tagmark-cli as it can be run: from the folder that
    // holds it as ./tagmark-cli, from elsewhere by its full path (root's
    // always, whose login starts in its own home).
    void fixNamesTheProgramAsItRuns_data() {
        QTest::addColumn<bool>("fromItsFolder");
        QTest::addColumn<QString>("user");
        QTest::newRow("from the program's folder") << true << "./tagmark-cli";
        QTest::newRow("from another folder") << false << "%F/tagmark-cli";
    }
    void fixNamesTheProgramAsItRuns() {
        QFETCH(bool, fromItsFolder);
        QFETCH(QString, user);
        TCliFolder cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        const QByteArray chip =
            usb.add(TUsbDevice{"1-1", "fff0", "0001", "1", "1", QByteArray("ZXF1"), QByteArray("K9R")});
        const QByteArray interface = usb.addInterface(chip, "1-1:1.0", "00");
        usb.bindDriver(interface, "k9r");
        usb.addPortNode(interface, "ttyUSB0", true, {});
        QVERIFY(SetTestBedNode(usb.rootDir(), "/dev/ttyUSB0", 0, 20, 0660));
        for (const QByteArray& path : {usb.rootDir(), QFile::encodeName(cli.Folder())})
            QCOMPARE(::chmod(path.constData(), 0755), 0);
        // As a user without rights, who sees neither the node nor others' processes.
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C");
        env.insert("LD_PRELOAD", "libumockdev-preload.so.0");
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        env.insert("PATH", "/usr/bin:/bin");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(fromItsFolder ? cli.Folder() : QDir::tempPath());
        process.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                  fromItsFolder ? QStringLiteral("./tagmark-cli") : cli.Program(),
                                  "check", "ZXF1", "--no-log"});
        const TProcessRun asNobody = FinishRun(process);
        QCOMPARE(asNobody.Status, 13);
        const QString text = asNobody.OutText();
        const QString full = cli.Folder() + "/tagmark-cli";
        QVERIFY2(text.contains("(or \"" + QString(user).replace("%F", cli.Folder()) + " rule\""),
                 qPrintable(text));
        QVERIFY2(text.contains("(as root: " + full + " check)"), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestCliPorts)
#include "tst_cli_ports.moc"
