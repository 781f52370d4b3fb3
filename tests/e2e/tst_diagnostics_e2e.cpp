#include <QtTest>

#include "LogReader.h"
#include "ProgramCopy.h"
#include "ServerProcess.h"
#include "XDisplay.h"

// The built program and the reference server, driven through a real X
// display: Ctrl+D opens the diagnostics, a click on "Get Details" checks
// the link named in the configuration file beside the program.
class TestDiagnosticsEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void getDetailsReachesTheConfiguredServer() {
        TServerProcess server({"--version-text", "e2e 1.0"});
        QVERIFY(server.Port() > 0);
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        {
            QFile ini(copy.path(QStringLiteral("Vantrel.ini")));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(QStringLiteral("[server settings]\r\nserver = 127.0.0.1\r\nPort=%1\r\n")
                          .arg(server.Port())
                          .toLatin1());
        }
        XDisplay display;
        QVERIFY(display.isValid());

        QProcess program;
        program.setProcessEnvironment(display.environment());
        program.start(copy.program(), {});
        QVERIFY(program.waitForStarted(10000));
        const auto stop = qScopeGuard([&program] {
            program.kill();
            program.waitForFinished(10000);
        });
        const QString log = copy.path(QStringLiteral("LogFile.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(LogMessages(log).size(), 2, 30000);

        QString mainWindow;
        QTRY_VERIFY_WITH_TIMEOUT(!(mainWindow = display.window("Zarnex Tagmark example")).isEmpty(),
                                 30000);
        QVERIFY(display.xdotool({"windowfocus", mainWindow}));
        QString debug;
        // Until the window has the keyboard focus a key may go nowhere.
        QTRY_VERIFY_WITH_TIMEOUT((display.xdotool({"key", "--clearmodifiers", "ctrl+d"}),
                                  !(debug = display.window("Debug")).isEmpty()),
                                 30000);

        // "Get Details" sits at (112, 16), 75 x 25.
        QVERIFY(display.xdotool({"mousemove", "--window", debug, "149", "28", "click", "1"}));
        const QString connecting =
            QStringLiteral("Connecting to server 127.0.0.1 at port %1").arg(server.Port());
        QTRY_VERIFY_WITH_TIMEOUT(LogMessages(log).contains(connecting), 30000);
        QVERIFY(server.WaitForLine(QStringLiteral("client 1 closed by the peer")));
        QCOMPARE(server.Output().filter(QStringLiteral("protocol error")), QStringList{});
        QVERIFY(display.window("Error").isEmpty());
        QCOMPARE(program.state(), QProcess::Running);

        // Escape closes the diagnostics; "Close" (432, 384; 75 x 25) ends the program.
        QTRY_VERIFY_WITH_TIMEOUT(
            (display.xdotool({"key", "Escape"}), display.window("Debug").isEmpty()), 30000);
        QVERIFY(display.xdotool({"mousemove", "--window", mainWindow, "469", "396", "click", "1"}));
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(LogMessages(log).last(), QStringLiteral("Pressed Close"));
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticsEndToEnd)
#include "tst_diagnostics_e2e.moc"
