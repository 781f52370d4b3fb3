// Keep Checking and ping: the monitored round trip (the link monitor's
// probe under poll, on its kept connection) against a raw blocking
// ping-pong of the same bytes on one connection to the same server; then the
// CPU time the diagnostics window spends per probe while Keep Checking runs,
// against the monitor alone.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTimer>

#include "common/Main.h"
#include "common/Measure.h"
#include "common/Process.h"
#include "common/TempFolder.h"
#include "common/Wire.h"
#include "diag/Debug.h"
#include "log/DebugFile.h"
#include "net/LinkMonitor.h"

namespace {

constexpr int Rounds = 16;
constexpr int ProbesPerSample = 2000;
constexpr int WindowIntervalMs = 10;
constexpr int WindowSeconds = 2;
constexpr int WindowRounds = 6;

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TLinkMonitorSettings Aimed(int port, int intervalMs) {
    TLinkMonitorSettings settings;
    settings.Host = "127.0.0.1";
    settings.Port = port;
    settings.IntervalMs = intervalMs;
    settings.ReplyTimeoutMs = 5000;
    settings.ConnectTimeoutMs = 5000;
    return settings;
}

// Waits with poll, as ping's loop does, for what the monitor wants or its
// next due time, then lets it do what is due.
void WaitAndService(TLinkMonitor& monitor) {
    pollfd p{monitor.Descriptor(),
             static_cast<short>((monitor.WantsRead() ? POLLIN : 0) |
                                (monitor.WantsWrite() ? POLLOUT : 0)),
             0};
    const std::int64_t waitUs =
        std::max<std::int64_t>(0, monitor.NextDueUs() - TLinkMonitor::NowUs());
    ::poll(&p, p.fd >= 0 && p.events != 0 ? 1 : 0, static_cast<int>((waitUs + 999) / 1000));
    monitor.Service();
}

} // namespace

static int Run(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TAGMARK_SERVER\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bench::TTempFolder folder;
    LogFilePath = folder.File("LogFile.txt");
    // The server and the probing side on one processor, the same for every
    // side: a wake-up across the processors of a virtual machine costs many
    // times a probe and varies with the host.
    bench::RunOn(bench::PickProcessors().Program);
    const bench::TServerChild server(argv[1], {}, folder.File("server.out"));

    // Back to back: each probe starts when the last one's reply is in.
    int probes = 0;
    int answered = 0;
    TLinkMonitor monitor(
        Aimed(server.Port(), 0),
        [&](const TLinkProbe& probe) {
            ++probes;
            answered += probe.Answered ? 1 : 0;
        },
        {});
    monitor.Start();
    const auto monitored = [&] {
        const int target = probes + ProbesPerSample;
        const auto start = bench::TClock::now();
        while (probes < target) {
            // Due already: nothing to wait for, though the monitor watches
            // its kept connection between probes (ping's loop looks at its
            // stop signals then; here there are none).
            if (monitor.NextDueUs() <= TLinkMonitor::NowUs()) {
                monitor.Service();
                continue;
            }
            WaitAndService(monitor);
        }
        return bench::SecondsSince(start) / ProbesPerSample;
    };
    const int raw = bench::ConnectLoopback(server.Port());
    bool rawOk = raw >= 0;
    const auto pingPong = [&] {
        const auto start = bench::TClock::now();
        for (int i = 0; i < ProbesPerSample; ++i) {
            const auto ping = bench::PingFrame(static_cast<std::uint8_t>(i + 1));
            rawOk = rawOk && bench::SendAll(raw, ping.data(), ping.size()) &&
                    bench::RecvReply(raw, 12);
        }
        return bench::SecondsSince(start) / ProbesPerSample;
    };
    bench::Progress("monitored round trip: " + std::to_string(Rounds) + " rounds of " +
                    std::to_string(ProbesPerSample));
    monitored();
    pingPong();
    std::vector<double> ours, floor;
    bench::Alternate(Rounds, monitored, pingPong, ours, floor);
    monitor.Stop();
    ::close(raw);
    const double oursUs = bench::Median(ours) * 1e6;
    const double floorUs = bench::Median(floor) * 1e6;
    bench::PrintRow("keep checking, monitored round trip", "us", oursUs, floorUs, oursUs / floorUs,
                    "<= 1.05");

    // The window with Keep Checking on, probing every 10 ms: its CPU per
    // probe (graph, figures, notifiers, timers), against the same probes
    // made by the monitor alone, in turns of 2 s each; the first tick, which
    // makes the graph and figures, is in the first turn.
    bench::Progress("keep checking: CPU of the window per probe, " + std::to_string(WindowRounds) +
                    " rounds");
    TForm1 window;
    window.ReportLinkError = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    window.IdTCPClient1.Host = "127.0.0.1";
    window.IdTCPClient1.Port = server.Port();
    window.KeepChecking.IntervalMs = WindowIntervalMs;
    DiagConnectTimeoutMs = 5000;
    window.show();
    auto* box = window.findChild<QCheckBox*>(QStringLiteral("chkKeepChecking"));
    QString text;
    int windowProbes = 0;
    int aloneProbes = 0;
    const auto windowTurn = [&] {
        const double start = CpuSeconds();
        box->setChecked(true);
        auto* figures = window.findChild<QLabel*>(QStringLiteral("lblFigures"));
        QTimer::singleShot(WindowSeconds * 1000, &app, [&] { app.quit(); });
        app.exec();
        const double cpu = CpuSeconds() - start;
        text = figures->text();
        box->setChecked(false);
        const int of = text.indexOf(QStringLiteral(" of "));
        const int made = text.mid(of + 4, text.indexOf(')', of) - of - 4).toInt();
        windowProbes += made;
        return made > 0 ? cpu / made : 0.0;
    };
    const auto aloneTurn = [&] {
        int made = 0;
        TLinkMonitor alone(
            Aimed(server.Port(), WindowIntervalMs), [&](const TLinkProbe&) { ++made; }, {});
        const double start = CpuSeconds();
        alone.Start();
        const auto end = bench::TClock::now() + std::chrono::seconds(WindowSeconds);
        while (bench::TClock::now() < end) {
            WaitAndService(alone);
        }
        alone.Stop();
        const double cpu = CpuSeconds() - start;
        aloneProbes += made;
        return made > 0 ? cpu / made : 0.0;
    };
    std::vector<double> windowPerProbe, alonePerProbe;
    bench::Alternate(WindowRounds, windowTurn, aloneTurn, windowPerProbe, alonePerProbe);
    if (windowProbes <= 0 || aloneProbes <= 0) {
        std::fprintf(stderr, "no probes made: %s\n", text.toLocal8Bit().constData());
        return 1;
    }
    const double windowUs = bench::Median(windowPerProbe) * 1e6;
    const double aloneUs = bench::Median(alonePerProbe) * 1e6;
    bench::PrintRow("keep checking, window CPU per probe", "us", windowUs, aloneUs,
                    windowUs / aloneUs, "<= 2");
    bench::PrintNote("keep checking: " + std::to_string(windowProbes) + " probes in " +
                     std::to_string(WindowRounds) + " turns of " + std::to_string(WindowSeconds) +
                     " s at " + std::to_string(WindowIntervalMs) +
                     " ms, " + text.section('\n', 5, 5).toStdString() +
                     (rawOk && answered == probes ? "" : "; SOME PROBES FAILED"));
    return rawOk && answered == probes ? 0 : 1;
}

int main(int argc, char** argv) {
    return bench::GuardedMain(argv[0], [&] { return Run(argc, argv); });
}
