/*
 * Takes the port the server reports, writes it into the copy's configuration, then launches the
 * program and checks the connection from both ends. The order matters: the port must be known
 * before the file is written, and the file must be there before the program starts.
 */
#include <QtTest>

#include "LogReader.h"
#include "ProgramCopy.h"
#include "RunningProgram.h"
#include "SpawnedServer.h"
#include "XDisplay.h"

// The built program and the reference server, driven through a real X
// display: Ctrl+D opens the diagnostics, a click on "Get Details" checks
// the link named in the configuration file beside the program.
class TestDiagnosticsEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void getDetailsReachesTheConfiguredServer() {
        TSpawnedServer server({"--version-text", "e2e 1.0"});
        QVERIFY(server.Port() > 0);
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        {
            // The inner scope closes the file at its brace, so the buffered text is on disk before
            // the program starts.
            QFile ini(copy.path(QStringLiteral("Vantrel.ini")));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(QStringLiteral("[server settings]\r\nserver = 127.0.0.1\r\nPort=%1\r\n")
                          .arg(server.Port())
                          .toLatin1());
        }
        XDisplay display;
        QVERIFY(display.isValid());

        // Declared last, so a failed check, which returns early, destroys it before the display,
        // the copy and the server.
        TRunningProgram program(copy, display);
        QVERIFY(program.WaitForMainWindow());
        QTRY_COMPARE_WITH_TIMEOUT(program.Log().size(), 2, TRunningProgram::WaitMs);
        QVERIFY(program.OpenDebug());
        QVERIFY(program.ClickGetDetails());

        const QString connecting =
            QStringLiteral("Connecting to server 127.0.0.1 at port %1").arg(server.Port());
        QTRY_VERIFY_WITH_TIMEOUT(program.Log().contains(connecting), TRunningProgram::WaitMs);
        // The program's line shows only an attempt; this one shows the server had the client and
        // saw it leave.
        QVERIFY(server.WaitForLine(QStringLiteral("client 1 closed by the peer")));
        QCOMPARE(server.Lines().filter(QStringLiteral("protocol error")), QStringList{});
        QVERIFY(!program.ErrorBoxShown());
        QVERIFY(program.Running());

        QVERIFY(program.CloseDebug());
        QCOMPARE(program.Close(), 0);
        QCOMPARE(program.Log().last(), QStringLiteral("Pressed Close"));
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticsEndToEnd)
#include "tst_diagnostics_e2e.moc"
