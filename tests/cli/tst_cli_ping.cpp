/*
 * Starts a private copy of the built tagmark-cli as a child process, points it at a loopback port
 * and checks the exit status, the output and, in some tests, the log. Qt Test pairs each _data
 * function with the test of the same name and runs that test once per row, with a fresh TCliCopy,
 * so one row's log never shows up in another's. Tests that only need the finished result go
 * through TCliCopy::Run; those that must send a signal midway drive a QProcess themselves.
 * CliFixture.h stays the first include because it brings in glib's headers ahead of Qt's.
 */
#include "CliFixture.h"

#include <atomic>
#include <csignal>
#include <memory>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include "LogReader.h"
#include "LoopbackSockets.h"
#include "SpawnedServer.h"

// tagmark-cli ping against live, refusing and silent servers on loopback:
// the probe lines, the summary, Ctrl-C and the options.
class TestCliPing : public QObject {
    Q_OBJECT
private slots:
    // Each server state comes once as text and once as JSON with the same status: 0 when probes
    // are answered, 6 when the connection is refused, 7 when no reply comes in time. The 300 ms in
    // the silent rows' text is the --read-timeout that ping() passes, so the two must change
    // together.
    void ping_data() {
        QTest::addColumn<TServer>("server");
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure"); // empty: every probe answered
        QTest::newRow("live server") << TServer::Reference << false << 0 << "";
        QTest::newRow("live server, JSON") << TServer::Reference << true << 0 << "";
        QTest::newRow("refusing server") << TServer::Closed << false << 6 << "Connection refused";
        QTest::newRow("refusing server, JSON")
            << TServer::Closed << true << 6 << "Connection refused";
        QTest::newRow("silent server") << TServer::Silent << false << 7 << "no reply within 300 ms";
        QTest::newRow("silent server, JSON")
            << TServer::Silent << true << 7 << "no reply within 300 ms";
    }
    // The failure text doubles as the switch for all expectations: empty means 3 received, 0% loss
    // and round-trip figures; otherwise 0 received, 100% loss, and that text on each probe's line.
    void ping() {
        QFETCH(TServer, server);
        QFETCH(bool, json);
        QFETCH(int, status);
        QFETCH(QString, failure);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        // Just one of these is set per row. They are declared out here so that the chosen server
        // outlives the branch that makes it and is still there while the program runs.
        std::unique_ptr<TSpawnedServer> reference;
        std::unique_ptr<TClosedPort> closed;
        std::unique_ptr<TScriptServer> script;
        int port = 0;
        if (server == TServer::Reference) {
            reference = std::make_unique<TSpawnedServer>(QStringList{});
            port = reference->Port();
        } else if (server == TServer::Closed) {
            closed = std::make_unique<TClosedPort>();
            port = closed->Port();
        } else {
            // Takes the first connection and reads; the second stays in the
            // listener's queue: connected, never answered.
            script = std::make_unique<TScriptServer>();
            script->Serve([](TScriptServer& s, int fd) {
                s.ReadRequest(fd);
                s.WaitForClose(fd);
            });
            port = script->Port();
        }
        QVERIFY(port > 0);
        // The 300 ms read time-out is longer than the 0.2 s interval, so a probe to the silent
        // server is still waiting when the next one falls due.
        QStringList args{"ping", "--count", "3", "--interval", "0.2", "--read-timeout", "300",
                         "--server", QStringLiteral("127.0.0.1:%1").arg(port)};
        if (json)
            args << "--json";
        QElapsedTimer timer;
        timer.start();
        const auto run = cli.Run(args);
        const qint64 tookMs = timer.elapsed();
        // Joined only after the run: the handler waits for the client to close its connection,
        // which happens at the latest when the program exits.
        if (script)
            script->Join();
        QCOMPARE(run.Status, status);
        // Failed probes are part of the normal report on standard output, so standard error stays
        // empty even with status 6 or 7.
        QCOMPARE(run.Err, QByteArray());
        // Empty lines are dropped, so the indexes below count only lines with text: 0 the heading,
        // 1 to 3 the probes, 4 the statistics heading, 5 the counts, 6 the round-trip times.
        const QStringList lines = run.OutText().split('\n', Qt::SkipEmptyParts);
        const QString target = QStringLiteral("127.0.0.1:%1").arg(port);
        // Probes start 0.2 s apart however long each took, so three take 0.4 s
        // at least.
        QVERIFY(tookMs >= 400);
        if (json) {
            // One object per line: three probes and the summary, with no heading line.
            QCOMPARE(lines.size(), 4);
            for (int i = 0; i < 3; ++i) {
                QJsonParseError error{};
                const QJsonObject probe = QJsonDocument::fromJson(lines[i].toUtf8(), &error).object();
                QCOMPARE(error.error, QJsonParseError::NoError);
                // QJsonObject returns its keys sorted, hence the alphabetical list. Both failure
                // and roundTripMs must be present in every probe; the one that does not apply is
                // null.
                QCOMPARE(probe.keys(),
                         (QStringList{"answered", "failure", "roundTripMs", "sequence"}));
                QCOMPARE(probe["sequence"].toInt(), i + 1);
                QCOMPARE(probe["answered"].toBool(), failure.isEmpty());
                if (failure.isEmpty()) {
                    QVERIFY(probe["roundTripMs"].toDouble() >= 0);
                    QVERIFY(probe["failure"].isNull());
                } else {
                    QVERIFY(probe["roundTripMs"].isNull());
                    QCOMPARE(probe["failure"].toString(), failure);
                }
            }
            const QJsonObject summary = QJsonDocument::fromJson(lines[3].toUtf8()).object();
            QCOMPARE(summary["sent"].toInt(), 3);
            QCOMPARE(summary["received"].toInt(), failure.isEmpty() ? 3 : 0);
            QCOMPARE(summary["lossPercent"].toDouble(), failure.isEmpty() ? 0.0 : 100.0);
            // With no reply there is nothing to measure, so the figures must be null rather than
            // 0. A missing key would be undefined, for which isNull() is false, so the failing
            // rows also prove that the key is written.
            QCOMPARE(summary["minMs"].isNull(), !failure.isEmpty());
            QCOMPARE(summary["mdevMs"].isNull(), !failure.isEmpty());
            return;
        }
        QCOMPARE(lines[0], "PING " + target + ": a link-speed request every 0.2 s");
        for (int i = 1; i <= 3; ++i) {
            const QString pattern =
                failure.isEmpty()
                    ? QStringLiteral("^reply from %1: seq=%2 time=\\d+\\.\\d\\d ms$").arg(target).arg(i)
                    : QStringLiteral("^no reply from %1: seq=%2 %3$")
                          .arg(target)
                          .arg(i)
                          .arg(QRegularExpression::escape(failure));
            QVERIFY2(QRegularExpression(pattern).match(lines[i]).hasMatch(), qPrintable(lines[i]));
        }
        QCOMPARE(lines[4], "--- " + target + " ping statistics ---");
        // The percent sign after %2 is literal: with no replies the pattern reads "3 probes sent,
        // 0 received, 100% loss".
        const QString counts = QStringLiteral("^3 probes sent, %1 received, %2% loss, time \\d+ ms$")
                                   .arg(failure.isEmpty() ? 3 : 0)
                                   .arg(failure.isEmpty() ? 0 : 100);
        QVERIFY2(QRegularExpression(counts).match(lines[5]).hasMatch(), qPrintable(lines[5]));
        // Four figures with three decimals, the first three each followed by a slash, as in
        // 0.101/0.120/0.150/0.020. When no probe was answered this line is left out, which leaves
        // six lines.
        if (failure.isEmpty())
            QVERIFY2(QRegularExpression("^rtt min/avg/max/mdev = (\\d+\\.\\d{3}/){3}\\d+\\.\\d{3} ms$")
                         .match(lines[6])
                         .hasMatch(),
                     qPrintable(lines[6]));
        else
            QCOMPARE(lines.size(), 6);
        // Lost once, whatever the number of failed probes.
        const QStringList log = LogMessages(cli.Path("LogFile.txt"));
        QCOMPARE(log.filter("Link lost - ").size(), failure.isEmpty() ? 0 : 1);
    }

    void pingEndsOnCtrlC_data() {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("JSON") << true;
    }
    void pingEndsOnCtrlC() {
        QFETCH(bool, json);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TSpawnedServer server({});
        QVERIFY(server.Port() > 0);
        // No --count is given, so the signal is what ends this run, and it has to be sent while
        // the program is still going.
        QProcess process;
        QStringList args{"ping", "--interval", "0.1", "--no-log", "--server",
                         QStringLiteral("127.0.0.1:%1").arg(server.Port())};
        if (json)
            args << "--json";
        process.start(cli.Path("tagmark-cli"), args);
        QVERIFY(process.waitForStarted());
        QByteArray out;
        // Four lines are the heading and three probes as text, or four probes as JSON, so at least
        // three probes have ended either way. The loop also stops when a wait times out or the
        // program exits, which the check after it catches.
        while (out.count("\n") < 4 && process.waitForReadyRead(ProgramWaitMs))
            out += process.readAllStandardOutput();
        QVERIFY(out.count("\n") >= 4);
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(ProgramWaitMs));
        out += process.readAllStandardOutput();
        // SIGINT's default action would kill the process and show as CrashExit; a normal exit with
        // status 0 means the program handled the signal and finished its summary.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        if (json) {
            const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
            QVERIFY(summary["sent"].toInt() >= 3);
            // A probe cut short by the signal must not be counted as lost.
            QCOMPARE(summary["received"].toInt(), summary["sent"].toInt());
        } else {
            QVERIFY2(lines.last().startsWith("rtt min/avg/max/mdev = "), qPrintable(lines.last()));
            // The report ends with the statistics heading, the counts and the round-trip times, so
            // the heading is third from last.
            QVERIFY(lines[lines.size() - 3].endsWith(" ping statistics ---"));
        }
    }

    // A server that drops the kept connection while ping waits for the next
    // probe (its idle time-out): each probe after it connects again on the
    // descriptor number the old one had, and every probe is answered.
    void pingAcrossDroppedConnections() {
        // The server's idle limit of 1 s is shorter than the 1.5 s between probes, so the
        // connection is dropped in both gaps. Such a drop is no lost link: the log, kept on here,
        // must not mention one.
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TSpawnedServer server({"--idle-timeout", "1"});
        QVERIFY(server.Port() > 0);
        const auto run = cli.Run({"ping", "--count", "3", "--interval", "1.5", "--server",
                                  QStringLiteral("127.0.0.1:%1").arg(server.Port())});
        QCOMPARE(run.Status, 0);
        QVERIFY2(run.OutText().contains("3 probes sent, 3 received, 0% loss"),
                 qPrintable(run.OutText()));
        QCOMPARE(LogMessages(cli.Path("LogFile.txt")).filter("Link lost - ").size(), 0);
    }

    // Ctrl+C while a reply is awaited with no time-out ends ping at once:
    // no probe ended, which it says.
    void ctrlCEndsTheWaitForAReply() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TScriptServer script;
        // Atomic because the handler sets it on another thread while the test polls it. It is set
        // only after the request has been read, so the signal cannot arrive while ping is still
        // connecting.
        std::atomic<bool> requestRead{false};
        script.Serve([&requestRead](TScriptServer& s, int fd) {
            s.ReadRequest(fd);
            requestRead = true;
            s.WaitForClose(fd);
        });
        QProcess process;
        process.start(cli.Path("tagmark-cli"),
                      {"ping", "--read-timeout", "0", "--no-log", "--server",
                       QStringLiteral("127.0.0.1:%1").arg(script.Port())});
        QVERIFY(process.waitForStarted());
        // Read by the server: ping now waits for its reply.
        QVERIFY(QTest::qWaitFor([&] { return requestRead.load(); }, ProgramWaitMs));
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(ProgramWaitMs));
        // The program's exit closes the connection, which lets the handler return; joining before
        // that would block.
        script.Join();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        const QByteArray said = process.readAllStandardError();
        const QByteArray out = process.readAllStandardOutput();
        // Status 7 as for a silent server, unlike the 0 of pingEndsOnCtrlC, where probes had been
        // answered before the signal.
        QVERIFY2(process.exitCode() == 7, out.constData());
        QVERIFY2(said == "tagmark-cli: stopped before the first probe ended\n",
                 (out + said).constData());
    }

    // The first three rows give values ping refuses: zero, a number with a unit, and an interval
    // below the minimum (0.1 is accepted above, 0.001 is not). The others give an option to a
    // command that does not take it, and the message must name that command.
    void pingOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("count 0") << QStringList{"ping", "--count", "0"} << "--count needs";
        QTest::newRow("interval not seconds")
            << QStringList{"ping", "--interval", "1s"} << "--interval needs";
        QTest::newRow("interval too short")
            << QStringList{"ping", "--interval", "0.001"} << "--interval needs";
        QTest::newRow("count for diag") << QStringList{"diag", "--count", "2"} << "for diag";
        QTest::newRow("textfile for ping")
            << QStringList{"ping", "--textfile", "x.prom"} << "for ping";
        QTest::newRow("json for metrics") << QStringList{"metrics", "--json"} << "for metrics";
    }
    // No server is started and none is named: the arguments alone must lead to status 2.
    void pingOptions() {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        const auto run = cli.Run(args);
        QCOMPARE(run.Status, 2);
        QVERIFY2(run.ErrText().contains(error), qPrintable(run.ErrText()));
    }
};

QTEST_GUILESS_MAIN(TestCliPing)
#include "tst_cli_ping.moc"
