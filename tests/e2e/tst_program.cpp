#include <QtTest>

#include "LogReader.h"
#include "ProgramCopy.h"
#include "Waits.h"

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void writesSessionLogBesideItself() {
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        const QString log = copy.path(QStringLiteral("LogFile.txt"));
        const QStringList session{"+++++++++++++++++++New Session++++++++++++++",
                                  "Zarnex Tagmark example version 0.24"};
        for (int run = 1; run <= 2; ++run) {
            QProcess program;
            copy.start(program);
            QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
            QTRY_COMPARE_WITH_TIMEOUT(LogMessages(log).size(), 2 * run, ProgramWaitMs);
            QCOMPARE(program.state(), QProcess::Running);
            program.terminate();
            QVERIFY(program.waitForFinished(ProgramWaitMs));
            QStringList expected;
            for (int i = 0; i < run; ++i)
                expected << session;
            QCOMPARE(LogMessages(log), expected);
        }
    }

    void doesNotStartWithoutDriverLibrary() {
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        QVERIFY(QFile::remove(copy.path(QStringLiteral("libzxdrv.so"))));
        QProcess program;
        copy.start(program);
        QVERIFY(program.waitForFinished(ProgramWaitMs));
        QVERIFY(program.exitCode() != 0);
        QVERIFY2(program.readAllStandardError().contains("libzxdrv.so"),
                 "loader names the library");
        QVERIFY(!QFile::exists(copy.path(QStringLiteral("LogFile.txt"))));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
