/*
 * Runs the built program as a child process, from a fresh copy in each test, and judges it by its
 * exit status, its output and the LogFile.txt beside it. One test needs a program that keeps
 * running, and ends it with a signal. The others expect it to end by itself, and there an absent
 * log file shows that it stopped before a session began.
 */
#include <QtTest>

#include "LogReader.h"
#include "ProcessRun.h"
#include "ProgramCopy.h"
#include "Waits.h"

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    // Both runs share one copy, so the second must append to the log: two messages after run 1,
    // four after run 2.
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
            // Polled, because a started process has not necessarily written its log yet.
            QTRY_COMPARE_WITH_TIMEOUT(LogMessages(log).size(), 2 * run, ProgramWaitMs);
            QCOMPARE(program.state(), QProcess::Running);
            program.terminate();
            QVERIFY(program.waitForFinished(ProgramWaitMs));
            // The whole log is compared again after the exit, so a message written while ending,
            // or an entry lost from the first run, fails the test.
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
        // The status comes from the dynamic loader, not from the program's own code, so any
        // nonzero value will do.
        QVERIFY(program.exitCode() != 0);
        QVERIFY2(program.readAllStandardError().contains("libzxdrv.so"),
                 "loader names the library");
        QVERIFY(!QFile::exists(copy.path(QStringLiteral("LogFile.txt"))));
    }

    // The window takes no arguments; --help and --version answer without
    // opening it, anything else is refused before a window or log exists.
    void arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: tagmark [--help | --version]"
                                << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "Usage: tagmark [--help | --version]"
                            << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << "Zarnex Tagmark example version 0.24\n" << "";
        QTest::newRow("an unknown option") << QStringList{"--json"} << 2 << ""
                                           << "tagmark: unknown argument '--json'\n"
                                              "Try 'tagmark --help'.\n";
        QTest::newRow("a word") << QStringList{"list"} << 2 << ""
                                << "tagmark: unknown argument 'list'\nTry 'tagmark --help'.\n";
        // A valid option does not excuse what follows it: the message names x, not --help.
        QTest::newRow("--help and more") << QStringList{"--help", "x"} << 2 << ""
                                         << "tagmark: unknown argument 'x'\n"
                                            "Try 'tagmark --help'.\n";
        // QGuiApplication takes -platform out of the arguments it is given, so this refusal needs
        // a check that sees them before Qt does.
        QTest::newRow("a Qt option") << QStringList{"-platform", "offscreen"} << 2 << ""
                                     << "tagmark: unknown argument '-platform'\n"
                                        "Try 'tagmark --help'.\n";
    }
    void arguments() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        QProcess program;
        copy.start(program, args);
        const TProcessRun run = FinishRun(program);
        QCOMPARE(run.Status, status);
        // An expected text that is empty or ends in a newline must match exactly. One without a
        // final newline, as in the --help and -h rows, is only a prefix, so the rest of the usage
        // text may change without breaking the test.
        if (out.isEmpty() || out.endsWith(QLatin1Char('\n')))
            QCOMPARE(run.Out, out.toLocal8Bit());
        else
            QVERIFY2(run.OutText().startsWith(out), qPrintable(run.OutText()));
        QCOMPARE(run.Err, err.toLocal8Bit());
        QVERIFY(!QFile::exists(copy.path(QStringLiteral("LogFile.txt"))));
    }

    // Without a display the program says so in one line and ends with a
    // status of its own, before it writes to its log.
    void withoutDisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::newRow("no DISPLAY") << QString();
        QTest::newRow("a DISPLAY no server answers") << QStringLiteral(":4321");
    }
    void withoutDisplay() {
        QFETCH(QString, display);
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Any of these, inherited from the caller's desktop, could give Qt a platform to start on
        // and hide the failure.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        // The first row's null string leaves DISPLAY unset, which is a different case from a
        // display that cannot be reached.
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(copy.program(), {});
        const TProcessRun run = FinishRun(program);
        // Distinct from status 2, which the argument rows expect for a usage error.
        QCOMPARE(run.Status, 3);
        QCOMPARE(run.Out, QByteArray());
        QVERIFY2(run.ErrText().startsWith(QStringLiteral("tagmark: needs a desktop session")),
                 qPrintable(run.ErrText()));
        QVERIFY2(run.ErrText().contains(QStringLiteral("xvfb-run -a")), qPrintable(run.ErrText()));
        // One newline in total and a newline at the end together mean exactly one complete line.
        QCOMPARE(run.Err.count('\n'), 1);
        QVERIFY(run.Err.endsWith('\n'));
        QVERIFY(!QFile::exists(copy.path(QStringLiteral("LogFile.txt"))));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
