#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "PlainText.h"
#include "config/Config.h"
#include "log/DebugFile.h"
#include "net/LinkMonitor.h"
#include "net/LinkStats.h"
#include "sys/FileDescriptor.h"

namespace {

// Ctrl+C ends the probes and prints the summary, as ping does: the handler
// only writes a byte that the loop's poll sees.
int StopWriteEnd = -1;

extern "C" void NoteStop(int) {
    const int saved = errno;
    const char byte = 's';
    (void)!::write(StopWriteEnd, &byte, 1);
    errno = saved;
}

class TStopSignals {
public:
    TStopSignals() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_read.Reset(ends[0]);
        m_write.Reset(ends[1]);
        StopWriteEnd = ends[1];
        struct sigaction action {};
        action.sa_handler = NoteStop;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &m_oldInt);
        ::sigaction(SIGTERM, &action, &m_oldTerm);
    }
    ~TStopSignals() {
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
        StopWriteEnd = -1;
    }
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    int Descriptor() const { return m_read.Get(); }

private:
    TFileDescriptor m_read;
    TFileDescriptor m_write;
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
};

// With no reply at all, the status of the last failure's kind, as diag
// would end with it.
TExitStatus FailureStatus(TLinkFailure kind) {
    switch (kind) {
    case TLinkFailure::None:
        return ExitDone;
    case TLinkFailure::Lookup:
        return ExitLookupFailed;
    case TLinkFailure::ConnectTimeout:
        return ExitConnectTimedOut;
    case TLinkFailure::ConnectFailed:
        break;
    case TLinkFailure::Exchange:
        return ExitExchangeFailed;
    case TLinkFailure::WrongReply:
        return ExitWrongReply;
    }
    return ExitConnectFailed;
}

// Microseconds are what the clock gives; more digits would be noise.
double Rounded(double ms) {
    return std::round(ms * 1000.0) / 1000.0;
}

nlohmann::ordered_json NumberOrNull(bool has, double value) {
    return has ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

// "1", "0.25": the interval as it was given.
std::string Seconds(int ms) {
    std::string text = FormatMs(ms / 1000.0, 3);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

std::string Dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

TExitStatus RunPing(const TOptions& options, std::ostream& out, std::ostream& err) {
    ReadServerSettings();
    TLinkMonitorSettings settings;
    settings.Host = options.Server.value_or(ServerSettings.Host);
    settings.Port = options.Port.value_or(ServerSettings.Port);
    settings.IntervalMs = options.IntervalMs.value_or(1000);
    // One probe's waits fit its interval (at least a second), so the next
    // starts on time, unless the options say otherwise.
    const int wait = std::max(1000, settings.IntervalMs);
    settings.ConnectTimeoutMs = options.ConnectTimeoutMs.value_or(wait);
    settings.ReplyTimeoutMs = options.ReadTimeoutMs.value_or(wait);
    if (settings.ConnectTimeoutMs <= 0)
        settings.ConnectTimeoutMs = 2147483;
    if (settings.ReplyTimeoutMs <= 0)
        settings.ReplyTimeoutMs = 2147483;
    settings.BackOff = false;
    const std::string target = settings.Host + ":" + std::to_string(settings.Port);

    TLinkStats stats;
    TLinkFailure lastFailure = TLinkFailure::None;
    auto onProbe = [&](const TLinkProbe& probe) {
        stats.Add(probe);
        if (!probe.Answered)
            lastFailure = probe.Kind;
        if (options.Json) {
            out << Dump({{"sequence", probe.Sequence},
                         {"answered", probe.Answered},
                         {"roundTripMs", NumberOrNull(probe.Answered, Rounded(probe.RoundTripMs))},
                         {"failure", probe.Answered ? nlohmann::ordered_json(nullptr)
                                                    : nlohmann::ordered_json(probe.Failure)}})
                << '\n';
        } else if (probe.Answered) {
            out << "reply from " << PlainText(target) << ": seq=" << probe.Sequence
                << " time=" << FormatMs(probe.RoundTripMs) << " ms\n";
        } else {
            out << "no reply from " << PlainText(target) << ": seq=" << probe.Sequence << " "
                << PlainText(probe.Failure) << '\n';
        }
        out.flush();
    };
    TLinkMonitor monitor(settings, onProbe, [](const std::string& line) { WriteLogLine(line); });

    if (!options.Json)
        out << "PING " << PlainText(target) << ": a link-speed request every "
            << Seconds(settings.IntervalMs) << " s\n";
    const TStopSignals signals;
    const std::int64_t startUs = TLinkMonitor::NowUs();
    monitor.Start();
    bool stopped = false;
    while (!stopped && !(options.Count && stats.Probes().size() >= std::size_t(*options.Count))) {
        pollfd fds[2] = {{signals.Descriptor(), POLLIN, 0}, {monitor.Descriptor(), 0, 0}};
        fds[1].events = static_cast<short>((monitor.WantsRead() ? POLLIN : 0) |
                                           (monitor.WantsWrite() ? POLLOUT : 0));
        const std::int64_t due = monitor.NextDueUs();
        const std::int64_t waitUs = std::max<std::int64_t>(0, due - TLinkMonitor::NowUs());
        // When a probe is due already, the poll only looks at the stop pipe.
        const int n = ::poll(fds, fds[1].fd >= 0 && fds[1].events != 0 ? 2 : 1,
                             static_cast<int>(std::min<std::int64_t>((waitUs + 999) / 1000, 60000)));
        if (n < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0) {
            stopped = true;
            break;
        }
        monitor.Service();
    }
    monitor.Stop();
    const double elapsedMs = static_cast<double>(TLinkMonitor::NowUs() - startUs) / 1000.0;

    const TLinkFigures f = stats.Figures();
    if (options.Json) {
        out << Dump({{"sent", f.Sent},
                     {"received", f.Received},
                     {"lossPercent", f.LossPercent},
                     {"timeMs", Rounded(elapsedMs)},
                     {"minMs", NumberOrNull(f.HasRoundTrip, Rounded(f.MinimumMs))},
                     {"avgMs", NumberOrNull(f.HasRoundTrip, Rounded(f.AverageMs))},
                     {"maxMs", NumberOrNull(f.HasRoundTrip, Rounded(f.MaximumMs))},
                     {"mdevMs", NumberOrNull(f.HasRoundTrip, Rounded(f.MdevMs))}})
            << '\n';
    } else {
        out << "\n--- " << PlainText(target) << " ping statistics ---\n"
            << f.Sent << " probes sent, " << f.Received << " received, "
            << FormatMs(f.LossPercent, f.LossPercent == static_cast<int>(f.LossPercent) ? 0 : 1)
            << "% loss, time " << FormatMs(elapsedMs, 0) << " ms\n";
        if (f.HasRoundTrip)
            out << "rtt min/avg/max/mdev = " << FormatMs(f.MinimumMs, 3) << '/'
                << FormatMs(f.AverageMs, 3) << '/' << FormatMs(f.MaximumMs, 3) << '/'
                << FormatMs(f.MdevMs, 3) << " ms\n";
    }
    if (f.Received > 0)
        return ExitDone;
    if (f.Sent == 0) {
        err << "tagmark-cli: stopped before the first probe ended\n";
        return ExitExchangeFailed;
    }
    return FailureStatus(lastFailure);
}
