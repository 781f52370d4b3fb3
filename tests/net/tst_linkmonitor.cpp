/*
 * Tests the link monitor against servers on the loopback interface, and the statistics worked out
 * from its probes. A test takes its settings from Aimed(), gives the monitor handlers that collect
 * probes and log lines, calls Start(), and lets RunUntil() run the monitor until a condition holds
 * or time is up. TPingServer answers pings and can hold its replies back, while TScriptServer
 * plays one scripted exchange. Where a script waits for the connection to close, the monitor has
 * to be stopped before the script is joined. main() runs the two test classes one after the other.
 */
#include <poll.h>

#include <clocale>
#include <functional>
#include <memory>

#include <QtTest>

#include "LoopbackSockets.h"
#include "MonitorLoop.h"
#include "PingServer.h"
#include "Frames.h"
#include "ScriptServer.h"
#include "net/LinkMonitor.h"
#include "net/LinkStats.h"

namespace {

// The handlers it gives out keep a pointer to the record, so it must neither move nor go before
// the monitor does. The tests declare it ahead of the monitor, which is therefore destroyed first.
struct TRecord {
    QList<TLinkProbe> probes;
    QStringList log;
    TLinkMonitor::TProbeHandler Probes() {
        return [this](const TLinkProbe& probe) { probes << probe; };
    }
    TLinkMonitor::TLogHandler Log() {
        return [this](const std::string& line) { log << QString::fromStdString(line); };
    }
    // probes also holds the failed ones, so comparing this count with its size shows whether a
    // probe failed.
    int Answered() const {
        int n = 0;
        for (const TLinkProbe& probe : probes)
            n += probe.Answered ? 1 : 0;
        return n;
    }
};

// The checks below depend on these values: pauses between reconnects run 100, 200, 400, 400 ms,
// and the reply time-out of 300 ms appears in an expected message. Change them together.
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
        // A single accept for five probes: the connection is kept from one probe to the next.
        QCOMPARE(server.Accepted(), 1);
        for (int i = 0; i < 5; ++i) {
            // Sequence numbers start at 1, list indexes at 0.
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
        // An interval of 200 ms leaves an idle gap after a reply, in which the connection can be
        // dropped with no request outstanding.
        TLinkMonitor monitor(Aimed(server.Port(), 200), record.Probes(), record.Log());
        monitor.Start();
        QVERIFY(RunUntil(monitor, [&] { return record.probes.size() >= 1; }));
        // Between two probes, as the server's idle time-out does it.
        server.DropClients();
        QVERIFY(RunUntil(monitor, [&] { return record.probes.size() >= 3; }));
        // The drop costs a second accept but no failed probe and no log line: a connection closed
        // while idle does not count as a lost link.
        QCOMPARE(record.Answered(), 3);
        QCOMPARE(server.Accepted(), 2);
        QCOMPARE(record.log, QStringList());
    }

    void stopClosesTheConnectionAtOnce() {
        TPingServer server;
        QVERIFY(server.Start());
        // With replies held back, the monitor is sure to be waiting for one when Stop() is called.
        server.HoldReplies(true);
        TRecord record;
        TLinkMonitor monitor(Aimed(server.Port(), 50), record.Probes(), record.Log());
        monitor.Start();
        QVERIFY(RunUntil(monitor, [&] { return server.Requests() >= 1; }));
        QVERIFY(monitor.WantsRead());
        monitor.Stop();
        QVERIFY(!monitor.Running());
        QCOMPARE(monitor.Descriptor(), -1);
        // The monitor's own state changes at once, but the server learns of the close in its own
        // time, so this check is repeated for up to 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(server.Open(), 0, 20000);
        // A probe cut off by Stop() is not reported, neither as answered nor as failed.
        QCOMPARE(record.probes.size(), 0);
    }

    void failuresInWords_data() {
        // kind selects the fault that failuresInWords() sets up.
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
        // The script's port is the default target; rows that need another port or host replace it
        // below.
        int port = script.Port();
        if (kind == 5) {
            QVERIFY(full.Full());
            port = full.Port();
        }
        std::string host = "127.0.0.1";
        if (kind == 0)
            port = closed.Port();
        // Reads the request, then keeps the connection open without a reply, so that the reply
        // time-out ends the probe and not a close.
        if (kind == 1)
            script.Serve([](TScriptServer& s, int fd) {
                s.ReadRequest(fd);
                s.WaitForClose(fd);
            });
        // The reply is well formed, with type 12 and the ping's payload sent back; the identifier,
        // one too high, is the one thing to object to.
        if (kind == 2)
            script.Serve([](TScriptServer& s, int fd) {
                const QByteArray request = s.ReadRequest(fd);
                s.Send(fd, MakePacket(12, quint8(request[1]) + 1, request.mid(8)));
                s.WaitForClose(fd);
            });
        // The script ends right after reading the request, so the connection closes with no reply
        // sent.
        if (kind == 3)
            script.Serve([](TScriptServer& s, int fd) { s.ReadRequest(fd); });
        // A DNS label may have at most 63 characters, so this one of 64 cannot resolve, whichever
        // name server is in use.
        if (kind == 4)
            host = std::string(64, 'x') + ".example";
        TRecord record;
        TLinkMonitorSettings settings = Aimed(port, 50);
        settings.Host = host;
        // Replaces the 5000 ms from Aimed(), and is the figure quoted in the connect time-out
        // message.
        settings.ConnectTimeoutMs = 300;
        TLinkMonitor monitor(settings, record.Probes(), record.Log());
        monitor.Start();
        QVERIFY(RunUntil(monitor, [&] { return !record.probes.isEmpty(); }));
        // Stop() comes before Join(): the silent and wrong-identifier scripts wait for the
        // connection to close and would keep the join waiting.
        monitor.Stop();
        script.Join();
        QCOMPARE(record.probes.size(), 1);
        QVERIFY(!record.probes[0].Answered);
        QCOMPARE(record.log.size(), 1);
        // Compared as a beginning, because the row for a failed look-up gives no more than the
        // fixed start of its message.
        QVERIFY2(record.log[0].startsWith(lost), qPrintable(record.log[0]));
        // Both handlers get the same words: the log line is the probe's Failure behind a fixed
        // prefix.
        QCOMPARE("Link lost - " + QString::fromStdString(record.probes[0].Failure), record.log[0]);
    }

    // A connect time-out of 0 leaves the connect to the system: the probe
    // waits on, with no time of the monitor's own to end it.
    void connectTimeOutOfZeroSetsNoLimitOfItsOwn() {
        TFullListener full;
        QVERIFY(full.Full());
        TRecord record;
        TLinkMonitorSettings settings = Aimed(full.Port(), 50);
        settings.ConnectTimeoutMs = 0;
        TLinkMonitor monitor(settings, record.Probes(), record.Log());
        monitor.Start();
        // The full listener leaves the connect pending, so the run is expected to use up its 1000
        // ms without a probe being reported.
        QVERIFY(!RunUntil(monitor, [&] { return !record.probes.isEmpty(); }, 1000));
        QCOMPARE(monitor.NextDueUs(), TLinkMonitor::NoDueUs);
        // A pending connect reports its end by the socket becoming writable, so that is what the
        // monitor waits for.
        QVERIFY(monitor.WantsWrite());
        monitor.Stop();
    }

    // The pause between reconnects doubles up to its cap and stays there:
    // read from the due time the monitor set when the probe failed.
    void reconnectPauseGrowsToItsCap() {
        TClosedPort closed;
        QList<std::int64_t> pausesMs;
        TLinkMonitorSettings settings = Aimed(closed.Port(), 50);
        std::unique_ptr<TLinkMonitor> monitor;
        // The handler reaches the monitor through this pointer, which is why it is declared first
        // and assigned before Start() can lead to a probe.
        monitor = std::make_unique<TLinkMonitor>(
            settings,
            [&](const TLinkProbe&) {
                // By the time the handler is called, the monitor has already set the time of its
                // next attempt. The rest is rounded up to whole milliseconds: 99300 us left gives
                // (99300 + 999) / 1000 = 100.
                pausesMs << (monitor->NextDueUs() - TLinkMonitor::NowUs() + 999) / 1000;
            },
            TLinkMonitor::TLogHandler{});
        monitor->Start();
        QVERIFY(RunUntil(*monitor, [&] { return pausesMs.size() >= 6; }));
        monitor->Stop();
        // 100 doubles to 200 and 400; 800 would exceed LongestBackOffMs. A little time passes
        // between setting the due time and reading it, so a pause may read just under 20 ms short,
        // but not long.
        const QList<std::int64_t> expected{100, 200, 400, 400, 400, 400};
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(pausesMs[i] <= expected[i] && pausesMs[i] > expected[i] - 20,
                     qPrintable(QStringLiteral("pause %1: %2 ms").arg(i).arg(pausesMs[i])));
    }

    // Probe k starts at the start plus k intervals: one that failed late
    // (its reply held back past the interval) does not move the ones after
    // it. The bound on lateness is generous; the shift it catches is 80 ms
    // for each probe after the late one.
    void probesKeepTheirSchedule() {
        TPingServer server;
        QVERIFY(server.Start());
        TRecord record;
        TLinkMonitorSettings settings = Aimed(server.Port(), 100);
        // A back-off pause would itself delay the probe after the failed one and blur the schedule
        // being tested.
        settings.BackOff = false;
        // Longer than the interval: the third probe starts at 200 ms and fails at 380, past the
        // fourth one's time of 300. The fourth starts then, and the fifth is back on time at 400.
        settings.ReplyTimeoutMs = 180;
        TLinkMonitor monitor(
            settings,
            [&](const TLinkProbe& probe) {
                record.probes << probe;
                // The third probe's reply is held back until it fails.
                server.HoldReplies(record.probes.size() == 2);
            },
            {});
        monitor.Start();
        QVERIFY(RunUntil(monitor, [&] { return record.probes.size() >= 8; }));
        monitor.Stop();
        QVERIFY(!record.probes[2].Answered);
        const std::int64_t start = record.probes[0].StartUs;
        for (int k = 0; k < record.probes.size(); ++k) {
            if (k == 3) // starts as soon as the late one ended
                continue;
            // For k = 4 the due time is 400 ms. Had the late probe shifted the schedule, it would
            // start near 480, beyond the 50 ms allowed.
            const std::int64_t lateMs = (record.probes[k].StartUs - start) / 1000 - k * 100;
            QVERIFY2(lateMs >= 0 && lateMs < 50,
                     qPrintable(QStringLiteral("probe %1: %2 ms late").arg(k).arg(lateMs)));
        }
    }

    // A server that streams bytes after its reply's header gets no more
    // read than the reply announced (capped at 5000) and one byte more.
    void aStreamingServerIsReadNoFurtherThanTheReplyAnnounced_data() {
        // 12 is the 8-byte header and 4 payload bytes, so 13 are read; 0xFFFFFFFF is cut to 5000,
        // so 5001 are. The one extra byte is enough to tell that the server sent too much.
        QTest::addColumn<quint32>("announced");
        QTest::addColumn<int>("read");
        QTest::newRow("a whole reply, then more") << quint32(12) << 13;
        QTest::newRow("above the cap") << quint32(0xFFFFFFFF) << 5001;
    }
    void aStreamingServerIsReadNoFurtherThanTheReplyAnnounced() {
        QFETCH(quint32, announced);
        QFETCH(int, read);
        TScriptServer script;
        script.Serve([announced](TScriptServer& s, int fd) {
            const QByteArray request = s.ReadRequest(fd);
            QByteArray reply = MakePacket(12, quint8(request[1]), request.mid(8));
            // Writes the announced length over bytes 4 to 7 of the header, low byte first: 12
            // becomes 0C 00 00 00.
            for (int i = 0; i < 4; ++i)
                reply[4 + i] = char(announced >> (8 * i));
            // At once, so that it is all there to read.
            s.Send(fd, reply + QByteArray(200000, 'x'));
            s.WaitForClose(fd);
        });
        TRecord record;
        TLinkMonitor monitor(Aimed(script.Port(), 50), record.Probes(), record.Log());
        monitor.Start();
        QVERIFY(RunUntil(monitor, [&] { return !record.probes.isEmpty(); }));
        QCOMPARE(record.probes[0].Failure, std::string("more bytes than the reply announced"));
        QCOMPARE(monitor.ReplyBytesRead(), std::size_t(read));
        monitor.Stop();
        script.Join();
    }

    void serverStoppedAndStartedAgain() {
        TPingServer server;
        QVERIFY(server.Start());
        TRecord record;
        TLinkMonitor monitor(Aimed(server.Port(), 50), record.Probes(), record.Log());
        monitor.Start();
        QVERIFY(RunUntil(monitor, [&] { return record.Answered() >= 2; }));

        server.Stop();
        // The monitor does not run between the server's stop and this line, so index before is the
        // first probe reported after the stop.
        const int before = record.probes.size();
        // Several reconnects fail; the loss is logged once.
        QVERIFY(RunUntil(monitor, [&] { return record.probes.size() >= before + 5; }));
        QCOMPARE(record.log.size(), 1);
        QVERIFY2(record.log[0].startsWith("Link lost - "), qPrintable(record.log[0]));
        // The pause after a failure grows, 100, 200, 400, 400 ms here.
        const int expected[] = {100, 200, 400, 400};
        // Measured from start to start. The pause begins when the earlier probe has failed, so the
        // gap is at least the pause and may be longer; there is no upper bound here.
        for (int i = 0; i < 4; ++i) {
            const TLinkProbe& a = record.probes[before + i];
            const TLinkProbe& b = record.probes[before + i + 1];
            QVERIFY(!b.Answered);
            QVERIFY2((b.StartUs - a.StartUs) / 1000 >= expected[i],
                     qPrintable(QString::number((b.StartUs - a.StartUs) / 1000)));
        }

        // The monitor keeps the settings it was made with, so the server has to come back on the
        // port it had before.
        QVERIFY(server.Start());
        QVERIFY(RunUntil(monitor, [&] { return record.probes.last().Answered; }));
        QVERIFY(RunUntil(monitor, [&] { return record.Answered() >= 5; }));
        // One line for the loss and one for the return, however many probes failed in between.
        QCOMPARE(record.log.size(), 2);
        // Whole seconds from the first failure to the first answer after it.
        const TLinkProbe* back = nullptr;
        // Finds the first answered probe after the first failure; the test of back keeps later
        // answers from replacing it. The pointer leads into record.probes, so no probe may be
        // added while it is in use.
        for (const TLinkProbe& probe : record.probes)
            if (probe.StartUs > record.probes[before].StartUs && probe.Answered && !back)
                back = &probe;
        QVERIFY(back);
        const double seconds = (back->StartUs - record.probes[before].StartUs) / 1e6;
        const QRegularExpression line(QStringLiteral("^Link back after (\\d+) s$"));
        const auto match = line.match(record.log[1]);
        QVERIFY2(match.hasMatch(), qPrintable(record.log[1]));
        // The log gives whole seconds, so 1.7 s may read as 1 or as 2. Both lie within the 1 s
        // allowed.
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
        // A single trip has no other to differ from, so jitter and mdev are 0.
        QTest::newRow("one") << QList<double>{2.5} << QList<double>{1, 1, 0, 2.5, 2.5, 2.5, 2.5, 0, 0};
        // Answered trips are 1, 3 and 2: loss is 2 of 5, or 40 %, and the average is 2. Jitter is
        // the mean step between successive answered trips, skipping the failure between them: (2 +
        // 1) / 2 = 1.5. mdev is the root of the mean squared distance from the average, sqrt(2 /
        // 3) = 0.816497. The current figure stays at 2, the last answered trip, although a failed
        // probe follows it.
        QTest::newRow("mixed") << QList<double>{1, -1, 3, 2, -1}
                               << QList<double>{5, 3, 40, 2, 1, 2, 3, 1.5, 0.816497};
        // Large and close together: the naive sum of squares loses them.
        QTest::newRow("large, close together")
            << QList<double>{1e6 + 1, 1e6 + 2, 1e6 + 3}
            << QList<double>{3, 3, 0, 1e6 + 3, 1e6 + 1, 1e6 + 2, 1e6 + 3, 1, 0.816497};
    }
    void figures() {
        QFETCH(QList<double>, trips);
        QFETCH(QList<double>, expected);
        // The window's probes of a span and ping's running figures alike.
        TLinkStats stats;
        TRunningFigures running;
        std::int64_t t = 0;
        for (double trip : trips) {
            TLinkProbe probe;
            probe.StartUs = t += 1000000;
            probe.Answered = trip >= 0;
            // A failed probe carries its negative trip along, so the figures have to go by
            // Answered; a -1 let in would show up as the minimum.
            probe.RoundTripMs = trip;
            stats.Add(probe);
            running.Add(probe);
        }
        for (const TLinkFigures& f : {stats.Figures(), running.Figures()}) {
            // In the order of the expected column, since the two lists are compared by index. The
            // tolerance of 1e-5 suits expected values written to six decimals.
            const QList<double> got{double(f.Sent), double(f.Received), f.LossPercent, f.CurrentMs,
                                    f.MinimumMs,    f.AverageMs,        f.MaximumMs,   f.JitterMs,
                                    f.MdevMs};
            for (int i = 0; i < got.size(); ++i)
                QVERIFY2(std::abs(got[i] - expected[i]) < 1e-5,
                         qPrintable(QString("%1: %2").arg(i).arg(got[i])));
            // The round-trip figures are 0 when nothing was answered, and this flag tells that
            // from a measured 0.
            QCOMPARE(f.HasRoundTrip, f.Received > 0);
        }
    }

    void pruneKeepsTheSpan() {
        TLinkStats stats(10000000);
        for (int i = 0; i < 30; ++i) {
            TLinkProbe probe;
            probe.StartUs = std::int64_t{i} * 1000000;
            stats.Add(probe);
        }
        // The span is 10 s, so the cut lies at 29 - 10 = 19 s. The probe exactly on it stays,
        // which makes 11 probes, from 19 to 29 s.
        stats.Prune(29000000);
        QCOMPARE(stats.Probes().size(), std::size_t(11));
        QCOMPARE(stats.Probes().front().StartUs, std::int64_t{19000000});
    }

    // A locale whose decimal sign is a comma, made for the test (the
    // machine may have none installed) and checked to be in force.
    void formatMsHasTwoDecimalsAndAPoint() {
        // 0.125 is exact in binary, so this is a true tie between 0.12 and 0.13, and it goes to
        // the even digit.
        QCOMPARE(FormatMs(0.125), std::string("0.12"));
        QCOMPARE(FormatMs(12.0), std::string("12.00"));
        QTemporaryDir locales;
        QVERIFY(locales.isValid());
        QProcess make;
        // Builds the locale in the temporary directory. The machine needs the localedef tool and
        // the de_DE source definition for this.
        make.start("localedef", {"-i", "de_DE", "-f", "UTF-8", locales.filePath("de_DE.UTF-8")});
        QVERIFY(make.waitForFinished(60000));
        QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
        // The C library looks in LOCPATH when setlocale() loads a locale, so the variable has to
        // be set first.
        qputenv("LOCPATH", locales.path().toLocal8Bit());
        QVERIFY(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr);
        QCOMPARE(std::string(std::localeconv()->decimal_point), std::string(","));
        // Formatted while the comma locale is in force, but compared after the C locale and the
        // environment are back: a failed QCOMPARE returns at once and would skip the restoring.
        const std::string got = FormatMs(1.5);
        std::setlocale(LC_ALL, "C");
        qunsetenv("LOCPATH");
        QCOMPARE(got, std::string("1.50"));
    }
};

int main(int argc, char** argv) {
    // One application object serves both test classes; qExec() does not create one itself.
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        // qExec() returns non-zero when tests fail. Combining the results with OR keeps a failure
        // in this class from being hidden by a pass in the next.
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
