// tagmark-cli ping's figures and its waits, against scripted servers on
// loopback.
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <chrono>
#include <thread>

#include "LoopbackSockets.h"
#include "ProcessRun.h"
#include "ScriptServer.h"

namespace {

// The command and --no-log come first and the caller's arguments follow, so a test names just the
// options it is about.
TProcessRun Ping(const QStringList& args) {
    return Run(QStringLiteral(TAGMARK_BIN_DIR "/tagmark-cli"),
               QStringList{"ping", "--no-log"} + args);
}

} // namespace

// Each test sets up its own listener on loopback and starts its own run of the program, so neither
// depends on the other's port or on the order of the two.
class TestCliPingFigures : public QObject {
    Q_OBJECT
private slots:
    // Replies held back for different times: the summary's minimum,
    // average and maximum are those of the probes' own lines.
    void summaryFiguresAreThoseOfTheProbes() {
        TScriptServer server;
        server.Serve([](TScriptServer& s, int fd) {
            // The longest delay is neither first nor last, so a maximum taken from either end of
            // the run would be wrong. The delays average 30 ms, on top of the time loopback itself
            // takes.
            for (const int delayMs : {0, 60, 20, 40}) {
                const QByteArray request = s.ReadRequest(fd);
                // An empty request ends the script here, before request[1] below would read past
                // the end of an empty array.
                if (request.isEmpty())
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                // The reply carries back the request's second byte and what follows its first
                // eight bytes, so each reply belongs to the probe just read.
                s.Send(fd, MakePacket(12, quint8(request[1]), request.mid(8)));
            }
            s.WaitForClose(fd);
        });
        // Four probes use up the four delays. At 0.2 s apart, the longest delay of 60 ms is over
        // before the next probe is due.
        const TProcessRun run = Ping({"--count", "4", "--interval", "0.2", "--server",
                                      QStringLiteral("127.0.0.1:%1").arg(server.Port())});
        server.Join();
        QVERIFY2(run.Status == 0, qPrintable(run.OutText() + run.ErrText()));
        QList<double> times;
        // MultilineOption lets $ match at the end of each line; without it the pattern could match
        // on the last line alone.
        static const QRegularExpression probe(QStringLiteral(" time=(\\d+\\.\\d+) ms$"),
                                              QRegularExpression::MultilineOption);
        for (auto it = probe.globalMatch(run.OutText()); it.hasNext();)
            times << it.next().captured(1).toDouble();
        // This also guards the code below: an empty list would make the average divide by zero and
        // min_element return an end that may not be dereferenced.
        QCOMPARE(times.size(), 4);
        const auto summary =
            QRegularExpression(QStringLiteral("rtt min/avg/max/mdev = ([\\d.]+)/([\\d.]+)/([\\d.]+)/([\\d.]+) ms"))
                .match(run.OutText());
        QVERIFY2(summary.hasMatch(), qPrintable(run.OutText()));
        double sum = 0;
        for (double t : times)
            sum += t;
        // The lines show two decimals, the summary three.
        const double tolerance = 0.006;
        // Rounding moves a shown time by up to 0.005 and a summary figure by up to 0.0005.
        // Together that is 0.0055, just inside the tolerance.
        QVERIFY2(std::abs(summary.captured(1).toDouble() - *std::min_element(times.begin(), times.end())) < tolerance,
                 qPrintable(run.OutText()));
        QVERIFY2(std::abs(summary.captured(2).toDouble() - sum / times.size()) < tolerance,
                 qPrintable(run.OutText()));
        QVERIFY2(std::abs(summary.captured(3).toDouble() - *std::max_element(times.begin(), times.end())) < tolerance,
                 qPrintable(run.OutText()));
        // The deviation has no line of its own to compare with, but replies held back for 0 to 60
        // ms cannot have a deviation of zero.
        QVERIFY(summary.captured(4).toDouble() > 0);
    }

    // Nothing takes the connection: the connect time-out given ends the
    // probe (and the command) within about that time.
    void connectTimeOutEndsTheProbe() {
        TFullListener full;
        // With room left in the listener's queue the connect would succeed, and the time-out would
        // not be what ends the probe.
        QVERIFY(full.Full());
        QElapsedTimer clock;
        clock.start();
        const TProcessRun run = Ping({"--count", "1", "--connect-timeout", "500", "--server",
                                      QStringLiteral("127.0.0.1:%1").arg(full.Port())});
        // Ten times the time-out given, which leaves room for a slow start of the program yet
        // still catches a wait that ignores the option.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(run.Status, 5);
        QVERIFY2(run.OutText().contains("connect timed out after 500 ms"), qPrintable(run.OutText()));
    }
};

QTEST_GUILESS_MAIN(TestCliPingFigures)
#include "tst_cli_ping_figures.moc"
