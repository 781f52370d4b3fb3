#include <poll.h>

#include <functional>

#include <QtTest>

#include "LoopbackSockets.h"
#include "MonitorLoop.h"
#include "PingServer.h"
#include "ScriptServer.h"
#include "net/LinkMonitor.h"
#include "net/LinkStats.h"

namespace {

struct TRecord {
    QList<TLinkProbe> probes;
    QStringList log;
    TLinkMonitor::TProbeHandler Probes() {
        return [this](const TLinkProbe& probe) { probes << probe; };
    }
    TLinkMonitor::TLogHandler Log() {
        return [this](const std::string& line) { log << QString::fromStdString(line); };
    }
    int Answered() const {
        int n = 0;
        for (const TLinkProbe& probe : probes)
            n += probe.Answered ? 1 : 0;
        return n;
    }
};

TLinkMonitorSettings Aimed(int port, int intervalMs) {
    TLinkMonitorSettings settings;
    settings.Host = "127.0.0.1";
    settings.Port = port;
    settings.IntervalMs = intervalMs;
    settings.ConnectTimeoutMs = 5000;
    settings.ReplyTimeoutMs = 300;
    settings.FirstBackOffMs = 100;
    settings.LongestBackOffMs = 400;
    return settings;
}

} // namespace

class TestLinkMonitor : public QObject {
    Q_OBJECT
private slots:
    void probesOverOneKeptConnection() {
        TPingServer server;
        QVERIFY(server.Start());
        TRecord record;
        TLinkMonitor monitor(Aimed(server.Port(), 50), record.Probes(), record.Log());
        monitor.Start();
        QVERIFY(RunUntil(monitor, [&] { return record.probes.size() >= 5; }));
        QCOMPARE(record.Answered(), 5);
        QCOMPARE(server.Accepted(), 1);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(record.probes[i].Sequence, std::uint32_t(i + 1));
            QVERIFY(record.probes[i].RoundTripMs >= 0);
            // On the schedule: probe k never before the start plus k intervals.
            QVERIFY(record.probes[i].StartUs - record.probes[0].StartUs >= i * 50000);
        }
        QCOMPARE(record.log, QStringList());
    }

    void connectionDroppedWhileIdleIsMadeAgainQuietly() {
        TPingServer server;
        QVERIFY(server.Start());
        TRecord record;
        TLinkMonitor monitor(Aimed(server.Port(), 200), record.Probes(), record.Log());
        monitor.Start();
        QVERIFY(RunUntil(monitor, [&] { return record.probes.size() >= 1; }));
        // Between two probes, as the server's idle time-out does it.
        server.DropClients();
        QVERIFY(RunUntil(monitor, [&] { return record.probes.size() >= 3; }));
        QCOMPARE(record.Answered(), 3);
        QCOMPARE(server.Accepted(), 2);
        QCOMPARE(record.log, QStringList());
    }

    void stopClosesTheConnectionAtOnce() {
        TPingServer server;
        QVERIFY(server.Start());
        server.HoldReplies(true);
        TRecord record;
        TLinkMonitor monitor(Aimed(server.Port(), 50), record.Probes(), record.Log());
        monitor.Start();
        QVERIFY(RunUntil(monitor, [&] { return server.Requests() >= 1; }));
        QVERIFY(monitor.WantsRead());
        monitor.Stop();
        QVERIFY(!monitor.Running());
        QCOMPARE(monitor.Descriptor(), -1);
        QTRY_COMPARE_WITH_TIMEOUT(server.Open(), 0, 20000);
        QCOMPARE(record.probes.size(), 0);
    }

    void failuresInWords_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("lost");
        QTest::newRow("refused") << 0 << "Link lost - Connection refused";
        QTest::newRow("silent") << 1 << "Link lost - no reply within 300 ms";
        QTest::newRow("wrong identifier") << 2 << "Link lost - Packet ID mismatch";
        QTest::newRow("closed") << 3 << "Link lost - the server closed the connection";
        QTest::newRow("cannot resolve") << 4 << "Link lost - cannot resolve ";
        QTest::newRow("connect timed out") << 5 << "Link lost - connect timed out after 300 ms";
    }
    void failuresInWords() {
        QFETCH(int, kind);
        QFETCH(QString, lost);
        TClosedPort closed;
        TFullListener full;
        TScriptServer script;
        int port = script.Port();
        if (kind == 5) {
            QVERIFY(full.Full());
            port = full.Port();
        }
        std::string host = "127.0.0.1";
        if (kind == 0)
            port = closed.Port();
        if (kind == 1)
            script.Serve([](TScriptServer& s, int fd) {
                s.ReadRequest(fd);
                s.WaitForClose(fd);
            });
        if (kind == 2)
            script.Serve([](TScriptServer& s, int fd) {
                const QByteArray request = s.ReadRequest(fd);
                s.Send(fd, MakePacket(12, quint8(request[1]) + 1, request.mid(8)));
                s.WaitForClose(fd);
            });
        if (kind == 3)
            script.Serve([](TScriptServer& s, int fd) { s.ReadRequest(fd); });
        if (kind == 4)
            host = std::string(64, 'x') + ".example";
        TRecord record;
        TLinkMonitorSettings settings = Aimed(port, 50);
        settings.Host = host;
        settings.ConnectTimeoutMs = 300;
        TLinkMonitor monitor(settings, record.Probes(), record.Log());
        monitor.Start();
        QVERIFY(RunUntil(monitor, [&] { return !record.probes.isEmpty(); }));
        monitor.Stop();
        script.Join();
        QCOMPARE(record.probes.size(), 1);
        QVERIFY(!record.probes[0].Answered);
        QCOMPARE(record.log.size(), 1);
        QVERIFY2(record.log[0].startsWith(lost), qPrintable(record.log[0]));
        QCOMPARE("Link lost - " + QString::fromStdString(record.probes[0].Failure), record.log[0]);
    }

    void serverStoppedAndStartedAgain() {
        TPingServer server;
        QVERIFY(server.Start());
        TRecord record;
        TLinkMonitor monitor(Aimed(server.Port(), 50), record.Probes(), record.Log());
        monitor.Start();
        QVERIFY(RunUntil(monitor, [&] { return record.Answered() >= 2; }));

        server.Stop();
        const int before = record.probes.size();
        // Several reconnects fail; the loss is logged once.
        QVERIFY(RunUntil(monitor, [&] { return record.probes.size() >= before + 5; }));
        QCOMPARE(record.log.size(), 1);
        QVERIFY2(record.log[0].startsWith("Link lost - "), qPrintable(record.log[0]));
        // The pause after a failure grows, 100, 200, 400, 400 ms here.
        const int expected[] = {100, 200, 400, 400};
        for (int i = 0; i < 4; ++i) {
            const TLinkProbe& a = record.probes[before + i];
            const TLinkProbe& b = record.probes[before + i + 1];
            QVERIFY(!b.Answered);
            QVERIFY2((b.StartUs - a.StartUs) / 1000 >= expected[i],
                     qPrintable(QString::number((b.StartUs - a.StartUs) / 1000)));
        }

        QVERIFY(server.Start());
        QVERIFY(RunUntil(monitor, [&] { return record.probes.last().Answered; }));
        QVERIFY(RunUntil(monitor, [&] { return record.Answered() >= 5; }));
        QCOMPARE(record.log.size(), 2);
        // Whole seconds from the first failure to the first answer after it.
        const TLinkProbe* back = nullptr;
        for (const TLinkProbe& probe : record.probes)
            if (probe.StartUs > record.probes[before].StartUs && probe.Answered && !back)
                back = &probe;
        QVERIFY(back);
        const double seconds = (back->StartUs - record.probes[before].StartUs) / 1e6;
        const QRegularExpression line(QStringLiteral("^Link back after (\\d+) s$"));
        const auto match = line.match(record.log[1]);
        QVERIFY2(match.hasMatch(), qPrintable(record.log[1]));
        QVERIFY2(std::abs(match.captured(1).toInt() - seconds) <= 1.0,
                 qPrintable(QString::number(seconds)));
    }
};

class TestLinkStats : public QObject {
    Q_OBJECT
private slots:
    void figures_data() {
        QTest::addColumn<QList<double>>("trips"); // negative: a failed probe
        QTest::addColumn<QList<double>>("expected"); // sent, received, loss, cur, min, avg, max, jitter, mdev
        QTest::newRow("none") << QList<double>{} << QList<double>{0, 0, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("all failed") << QList<double>{-1, -1}
                                    << QList<double>{2, 0, 100, 0, 0, 0, 0, 0, 0};
        QTest::newRow("one") << QList<double>{2.5} << QList<double>{1, 1, 0, 2.5, 2.5, 2.5, 2.5, 0, 0};
        QTest::newRow("mixed") << QList<double>{1, -1, 3, 2, -1}
                               << QList<double>{5, 3, 40, 2, 1, 2, 3, 1.5, 0.816497};
    }
    void figures() {
        QFETCH(QList<double>, trips);
        QFETCH(QList<double>, expected);
        TLinkStats stats;
        std::int64_t t = 0;
        for (double trip : trips) {
            TLinkProbe probe;
            probe.StartUs = t += 1000000;
            probe.Answered = trip >= 0;
            probe.RoundTripMs = trip;
            stats.Add(probe);
        }
        const TLinkFigures f = stats.Figures();
        const QList<double> got{double(f.Sent), double(f.Received), f.LossPercent, f.CurrentMs,
                                f.MinimumMs,    f.AverageMs,        f.MaximumMs,   f.JitterMs,
                                f.MdevMs};
        for (int i = 0; i < got.size(); ++i)
            QVERIFY2(std::abs(got[i] - expected[i]) < 1e-5,
                     qPrintable(QString("%1: %2").arg(i).arg(got[i])));
        QCOMPARE(f.HasRoundTrip, f.Received > 0);
    }

    void pruneKeepsTheSpan() {
        TLinkStats stats(10000000);
        for (int i = 0; i < 30; ++i) {
            TLinkProbe probe;
            probe.StartUs = std::int64_t{i} * 1000000;
            stats.Add(probe);
        }
        stats.Prune(29000000);
        QCOMPARE(stats.Probes().size(), std::size_t(11));
        QCOMPARE(stats.Probes().front().StartUs, std::int64_t{19000000});
    }

    void formatMsHasTwoDecimalsAndAPoint() {
        QCOMPARE(FormatMs(0.125), std::string("0.12"));
        QCOMPARE(FormatMs(12.0), std::string("12.00"));
        std::setlocale(LC_ALL, "de_DE.UTF-8");
        QCOMPARE(FormatMs(1.5), std::string("1.50"));
        std::setlocale(LC_ALL, "C");
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        TestLinkMonitor test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestLinkStats test;
        status |= QTest::qExec(&test, argc, argv);
    }
    return status;
}
#include "tst_linkmonitor.moc"
