#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "PlainText.h"
#include "config/Config.h"
#include "log/DebugFile.h"
#include "net/Duration.h"
#include "net/LinkMonitor.h"
#include "net/LinkStats.h"
#include "sys/FileDescriptor.h"

namespace {

// Ctrl+C ends the probes and prints the summary, as ping does: the two
// signals are held back while the probes run and read from a descriptor
// that the loop's poll watches beside the monitor's, so no handler and no
// process-wide value are needed.
class TStopSignals {
public:
    TStopSignals() {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        if (::pthread_sigmask(SIG_BLOCK, &stop, &m_oldMask) != 0)
            return;
        m_blocked = true;
        m_signals.Reset(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
    }
    ~TStopSignals() {
        // A signal that came is taken here, so it does not end the program
        // once it is let through again.
        signalfd_siginfo info;
        while (m_signals.Valid() && ::read(m_signals.Get(), &info, sizeof info) == sizeof info) {
        }
        m_signals.Reset();
        if (m_blocked)
            ::pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
    }
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    int Descriptor() const { return m_signals.Get(); }

private:
    TFileDescriptor m_signals;
    sigset_t m_oldMask{};
    bool m_blocked = false;
};

// The probes' waits: one epoll set for the whole run, the stop signals in
// it once and the monitor's descriptor changed only when its interest
// does. A poll would hand the kernel both descriptors again at each of a
// probe's two waits, and look at both again when it wakes.
class TWaitSet {
public:
    enum class TResult { Woke, Stop, Failed };

    explicit TWaitSet(int signals) : m_set(::epoll_create1(EPOLL_CLOEXEC)), m_signals(signals) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = signals;
        if (m_set.Valid() && signals >= 0)
            ::epoll_ctl(m_set.Get(), EPOLL_CTL_ADD, signals, &event);
    }

    // The descriptor the next wait looks at, and for what; -1 or no events
    // for none.
    void Watch(int fd, std::uint32_t events) {
        if (fd < 0)
            events = 0;
        if (fd == m_fd && events == m_events)
            return;
        if (fd != m_fd || events == 0)
            Forget(m_fd);
        if (events == 0)
            return;
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        const int op = fd == m_fd ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (::epoll_ctl(m_set.Get(), op, fd, &event) != 0) {
            // A number closed and given out again left the set with the
            // old file, or is in it already: the other operation then.
            const int other = op == EPOLL_CTL_MOD ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
            if (::epoll_ctl(m_set.Get(), other, fd, &event) != 0)
                return;
        }
        m_fd = fd;
        m_events = events;
    }

    // Before the monitor closes a descriptor of its own.
    void Forget(int fd) {
        if (fd < 0 || fd != m_fd)
            return;
        ::epoll_ctl(m_set.Get(), EPOLL_CTL_DEL, fd, nullptr);
        m_fd = -1;
        m_events = 0;
    }

    TResult Wait(std::int64_t waitUs) {
        const timespec timeLeft{static_cast<time_t>(waitUs / 1000000),
                                static_cast<long>(waitUs % 1000000 * 1000)};
        epoll_event events[2];
        int n = -1;
        if (!m_noPwait2) {
            n = ::epoll_pwait2(m_set.Get(), events, 2, &timeLeft, nullptr);
            m_noPwait2 = n < 0 && errno == ENOSYS;
        }
        // A kernel before 5.11 has only whole milliseconds: rounded up, so
        // a probe never starts early.
        if (m_noPwait2)
            n = ::epoll_wait(m_set.Get(), events, 2, static_cast<int>((waitUs + 999) / 1000));
        if (n < 0)
            return errno == EINTR ? TResult::Woke : TResult::Failed;
        for (int i = 0; i < n; ++i)
            if (events[i].data.fd == m_signals)
                return TResult::Stop;
        return TResult::Woke;
    }

private:
    TFileDescriptor m_set;
    int m_signals = -1;
    int m_fd = -1;
    std::uint32_t m_events = 0;
    bool m_noPwait2 = false;
};

// Microseconds are what the clock gives; more digits would be noise.
double Rounded(double ms) {
    return std::round(ms * 1000.0) / 1000.0;
}

nlohmann::ordered_json NumberOrNull(bool has, double value) {
    return has ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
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
    // 0 leaves the wait to the system (the connect) or sets none (the reply),
    // as the help says: the monitor takes 0 as no limit of its own.
    settings.BackOff = false;
    // Made safe to show once: every line of a run names the same server.
    const std::string target = PlainText(settings.Host + ":" + std::to_string(settings.Port));

    TRunningFigures stats;
    TLinkFailure lastFailure = TLinkFailure::None;
    std::string probeLine;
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
        } else {
            // Put together first and written at once: a probe's line is one
            // write, not one per piece.
            probeLine.assign(probe.Answered ? "reply from " : "no reply from ")
                .append(target)
                .append(": seq=")
                .append(std::to_string(probe.Sequence));
            if (probe.Answered)
                probeLine.append(" time=").append(FormatMs(probe.RoundTripMs)).append(" ms\n");
            else
                probeLine.append(" ").append(PlainText(probe.Failure)).append("\n");
            out.write(probeLine.data(), static_cast<std::streamsize>(probeLine.size()));
        }
        out.flush();
    };
    TLinkMonitor monitor(settings, onProbe, [](const std::string& line) { WriteLogLine(line); });

    if (!options.Json)
        out << "PING " << target << ": a link-speed request every "
            << SecondsNumber(settings.IntervalMs) << " s\n";
    const TStopSignals signals;
    TWaitSet waits(signals.Descriptor());
    monitor.SetBeforeClose([&waits](int fd) { waits.Forget(fd); });
    const std::int64_t startUs = TLinkMonitor::NowUs();
    monitor.Start();
    bool stopped = false;
    while (!stopped && !(options.Count && stats.Figures().Sent >= std::size_t(*options.Count))) {
        waits.Watch(monitor.Descriptor(),
                    (monitor.WantsRead() ? EPOLLIN : 0u) | (monitor.WantsWrite() ? EPOLLOUT : 0u));
        const std::int64_t due = monitor.NextDueUs();
        // To the microsecond, so the probes keep their schedule; at most a
        // minute, so nothing sleeps for good.
        const std::int64_t waitUs = std::clamp<std::int64_t>(
            due == TLinkMonitor::NoDueUs ? 60000000 : due - TLinkMonitor::NowUs(), 0, 60000000);
        const TWaitSet::TResult woke = waits.Wait(waitUs);
        if (woke == TWaitSet::TResult::Failed)
            break;
        if (woke == TWaitSet::TResult::Stop) {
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
        out << "\n--- " << target << " ping statistics ---\n"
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
