#include <QtTest>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <sys/stat.h>

#include "RunningProgram.h"
#include "Waits.h"

namespace {

// What can stand where a file the program reads is expected.
enum class TFault { Missing, Folder, Garbage, Huge, Fifo, Sparse };

QByteArray Garbage(int size) {
    QRandomGenerator random(7);
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random.bounded(256));
    return bytes;
}

bool PutFault(const QString& path, TFault fault) {
    QFile::remove(path);
    switch (fault) {
    case TFault::Missing:
        return !QFile::exists(path);
    case TFault::Folder:
        return QDir().mkdir(path);
    case TFault::Garbage:
    case TFault::Huge: {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // 10 MB in one line that opens a section and never ends.
        const QByteArray bytes =
            fault == TFault::Garbage ? Garbage(64 * 1024) : "[" + QByteArray(10 << 20, 'S');
        return file.write(bytes) == bytes.size();
    }
    case TFault::Fifo:
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case TFault::Sparse: {
        // 2 GiB of nothing on disk, and settings after it that a reader
        // reading it all would find.
        QFile file(path);
        const QByteArray tail = "\r\n[Server Settings]\r\nServer=127.0.0.1\r\nPort=1\r\n";
        return file.open(QIODevice::WriteOnly) && file.resize(qint64(2) << 30) &&
               file.seek(qint64(2) << 30) && file.write(tail) == tail.size();
    }
    }
    return false;
}

} // namespace

// The built program with its own files going bad: it reports what it
// must, takes its defaults, and goes on running.
class TestFileFaults : public QObject {
    Q_OBJECT
private slots:
    void logBecomesUnwritable() {
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        XDisplay display;
        QVERIFY(display.isValid());
        TRunningProgram program(copy, display);
        QVERIFY(program.WaitForMainWindow());
        QTRY_COMPARE_WITH_TIMEOUT(program.Log().size(), 2, ProgramWaitMs);

        // A folder where the log was: the first message of the click fails.
        QVERIFY(PutFault(program.LogPath(), TFault::Folder));
        QVERIFY(program.ClickFindDevices());
        QVERIFY(program.WaitForErrorBox());
        QVERIFY(program.CloseErrorBox());
        QVERIFY(program.Running());

        QVERIFY(QDir(program.LogPath()).removeRecursively());
        QVERIFY(program.ClickFindDevices());
        QTRY_VERIFY_WITH_TIMEOUT(program.Log().contains(QStringLiteral("No Devices found")),
                                 ProgramWaitMs);
        QCOMPARE(program.Log().first(), QStringLiteral("Pressed Find Devices"));
        QVERIFY(!program.ErrorBoxShown());
        QCOMPARE(program.Close(), 0);
    }

    // A FIFO in the log's place fails the first line at once: the error
    // report, the window without its prompt, and the program goes on.
    void logIsAFifo() {
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        XDisplay display;
        QVERIFY(display.isValid());
        const QString log = copy.path(QStringLiteral("LogFile.txt"));
        QVERIFY(PutFault(log, TFault::Fifo));
        TRunningProgram program(copy, display);
        QVERIFY(program.WaitForErrorBox());
        QVERIFY(program.CloseErrorBox());
        QVERIFY(program.WaitForMainWindow());
        QVERIFY(program.Running());

        QVERIFY(QFile::remove(log));
        QVERIFY(program.ClickFindDevices());
        QTRY_VERIFY_WITH_TIMEOUT(program.Log().contains(QStringLiteral("No Devices found")),
                                 ProgramWaitMs);
        QVERIFY(!program.ErrorBoxShown());
        QCOMPARE(program.Close(), 0);
    }

    void unusableConfiguration_data() {
        QTest::addColumn<TFault>("fault");
        QTest::newRow("folder") << TFault::Folder;
        QTest::newRow("FIFO") << TFault::Fifo;
        QTest::newRow("2 GiB file") << TFault::Sparse;
        QTest::newRow("binary garbage") << TFault::Garbage;
        QTest::newRow("10 MB line") << TFault::Huge;
    }

    // The defaults apply: the built-in host at port 5000. Whether something
    // on this machine answers there or not, the click ends and the program
    // goes on.
    void unusableConfiguration() {
        QFETCH(TFault, fault);
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        QVERIFY(PutFault(copy.path(QStringLiteral("Vantrel.ini")), fault));
        XDisplay display;
        QVERIFY(display.isValid());
        TRunningProgram program(copy, display);
        QVERIFY(program.WaitForMainWindow());
        QTRY_COMPARE_WITH_TIMEOUT(program.Log().size(), 2, ProgramWaitMs);
        QCOMPARE(program.Log().first(),
                 QStringLiteral("+++++++++++++++++++New Session++++++++++++++"));

        QVERIFY(program.OpenDebug());
        QVERIFY(program.ClickGetDetails());
        QTRY_VERIFY_WITH_TIMEOUT(
            program.Log().contains(QStringLiteral("Connecting to server localhost at port 5000")),
            ProgramWaitMs);
        if (program.ErrorBoxWithin(2000))
            QVERIFY(program.CloseErrorBox());
        QVERIFY(program.CloseDebug());
        QVERIFY(program.Running());
        QCOMPARE(program.Close(), 0);
    }

    void unusableModelTable_data() {
        QTest::addColumn<TFault>("fault");
        QTest::addColumn<bool>("tableRead");
        QTest::newRow("missing") << TFault::Missing << false;
        QTest::newRow("folder") << TFault::Folder << false;
        QTest::newRow("binary garbage") << TFault::Garbage << true;
        QTest::newRow("10 MB line") << TFault::Huge << false;
    }

    // The library fails the count (or, reading a table of no models, finds
    // nothing); the window says so and the program goes on.
    void unusableModelTable() {
        QFETCH(TFault, fault);
        QFETCH(bool, tableRead);
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        XDisplay display;
        QVERIFY(display.isValid());
        // The table the library looks for beside itself.
        QVERIFY(PutFault(copy.path(QStringLiteral("zxdrv.conf")), fault));
        TRunningProgram program(copy, display);
        QVERIFY(program.WaitForMainWindow());
        QTRY_COMPARE_WITH_TIMEOUT(program.Log().size(), 2, ProgramWaitMs);

        QVERIFY(program.ClickFindDevices());
        QTRY_VERIFY_WITH_TIMEOUT(program.Log().contains(QStringLiteral("No Devices found")),
                                 ProgramWaitMs);
        const QStringList failed =
            program.Log().filter(QStringLiteral("Failed to get device count - err = "));
        QCOMPARE(failed.size(), 1);
        // No model in the table finds no device: a count of 0 with status 0.
        QCOMPARE(failed.first().endsWith(QStringLiteral("= 0")), tableRead);
        QVERIFY(!program.ErrorBoxShown());
        QVERIFY(program.Running());
        QCOMPARE(program.Close(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFileFaults)
#include "tst_file_faults.moc"
