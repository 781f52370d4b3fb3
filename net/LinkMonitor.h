#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "net/Protocol.h"
#include "sys/FileDescriptor.h"

class TConnectWalk;
class TLookup;

// How the link is watched. The connection is kept open from probe to probe;
// after a failure it is closed and made again, with a growing pause when
// BackOff is set (the window) or at the next probe's time (the command line).
// The connect time-out bounds the look-up and the connect together; a
// time-out of 0 or less sets no limit of our own (the system's).
struct TLinkMonitorSettings {
    std::string Host;
    int Port = 0;
    int IntervalMs = 1000;
    int ConnectTimeoutMs = 30000;
    int ReplyTimeoutMs = 2000;
    bool BackOff = true;
    int FirstBackOffMs = 1000;
    int LongestBackOffMs = 30000;
};

// What kind of failure a probe met, in the order of a connect's steps.
enum class TLinkFailure {
    None,
    Lookup,         // the host name could not be resolved
    ConnectTimeout, // no connection within the connect time-out
    ConnectFailed,  // refused, unreachable, a bad port
    Exchange,       // closed, reset, a write failed or no reply in time
    WrongReply,     // a reply of another type or with another identifier
};

// One probe: a type-11 request and its reply, or the failure in words.
struct TLinkProbe {
    std::uint32_t Sequence = 0; // 1 for the first probe
    std::int64_t StartUs = 0;   // TLinkMonitor::NowUs() when it began
    bool Answered = false;
    double RoundTripMs = 0;
    std::string Failure;
    TLinkFailure Kind = TLinkFailure::None;
};

// Repeats the link-speed exchange without ever blocking: the name is looked
// up on a thread of its own, the socket is non-blocking, and the caller's
// event loop (a window's, or poll) calls Service() when Descriptor() is ready
// for WantsRead()/WantsWrite() or when NextDueUs() has come. Probe k starts
// at the start plus k intervals; a late one starts at once without moving
// the ones after it. Its own packet identifiers, so an exchange of "Get
// Details" on another connection is not disturbed. Logs a failure once when
// it starts ("Link lost - ...") and once when the link is back ("Link back
// after N s"); it shows nothing to the person.
class TLinkMonitor {
public:
    using TProbeHandler = std::function<void(const TLinkProbe&)>;
    using TLogHandler = std::function<void(const std::string&)>;
    // Told of a descriptor the monitor is about to close, while it is still
    // open, so that an event loop watching it lets go first.
    using TCloseHandler = std::function<void(int)>;

    // NextDueUs() while running with nothing due at any time.
    static constexpr std::int64_t NoDueUs = std::numeric_limits<std::int64_t>::max();

    TLinkMonitor(TLinkMonitorSettings settings, TProbeHandler onProbe, TLogHandler log);
    TLinkMonitor(const TLinkMonitor&) = delete;
    TLinkMonitor& operator=(const TLinkMonitor&) = delete;
    ~TLinkMonitor();

    void SetBeforeClose(TCloseHandler handler) { m_beforeClose = std::move(handler); }

    // Starts with a probe at once; Stop closes the connection at once.
    void Start();
    void Stop();
    bool Running() const { return m_state != TState::Stopped; }

    // What the event loop watches: the look-up's or the connection's
    // descriptor, -1 when there is none.
    int Descriptor() const;
    bool WantsRead() const;
    bool WantsWrite() const;
    // When Service() must run even if nothing is ready; -1 when stopped,
    // NoDueUs when only the descriptor can bring something.
    std::int64_t NextDueUs() const;

    // Does whatever is due; harmless when nothing is.
    void Service();

    // Bytes of the last reply taken from the connection, at most the capped
    // length it announced and one more.
    std::size_t ReplyBytesRead() const { return m_inSize; }

    // The clock of StartUs and NextDueUs: microseconds, monotonic.
    static std::int64_t NowUs();

private:
    enum class TState { Stopped, Waiting, LookingUp, Connecting, AwaitingReply };

    void BeginProbe(std::int64_t now);
    void Connect(std::int64_t now);
    void LookedUp(std::int64_t now);
    void Walked(std::int64_t now, int state);
    void CloseSocket();
    void DropLookup();
    void DropWalk();
    // The next probe's time on the schedule, from the end of this one.
    void ScheduleNext(std::int64_t now);
    void SendProbe(std::int64_t now);
    bool FlushRequest();
    void ReadReply(std::int64_t now);
    void Answered(std::int64_t now);
    void Failed(std::int64_t now, TLinkFailure kind, const std::string& reason);
    void Lost(std::int64_t now, const std::string& reason);
    void Idle();

    TLinkMonitorSettings m_settings;
    TProbeHandler m_onProbe;
    TLogHandler m_log;
    TCloseHandler m_beforeClose;
    TState m_state = TState::Stopped;
    // A look-up that outlived a probe's time-out is waited for again by the
    // next probe, rather than a second one started beside it.
    std::unique_ptr<TLookup> m_lookup;
    std::unique_ptr<TConnectWalk> m_walk;
    TFileDescriptor m_socket;
    std::int64_t m_dueUs = -1;
    std::int64_t m_anchorUs = 0;
    std::int64_t m_slot = 0;
    std::uint32_t m_sequence = 0;
    std::int64_t m_probeStartUs = 0;
    std::int64_t m_sentUs = 0;
    std::uint8_t m_packetId = 0;
    // The connection was made for an earlier probe; the server may have
    // dropped it as idle since.
    bool m_reused = false;
    // The request, and how much of it is still to go.
    std::array<std::uint8_t, Protocol::HeaderSize + 4> m_out{};
    std::size_t m_outAt = 0;
    std::size_t m_outSize = 0;
    // The reply as far as it came: at most the capped length it announced,
    // and one byte more to tell that more came than it announced.
    std::array<std::uint8_t, Protocol::MaxPacketSize + 1> m_in{};
    std::size_t m_inSize = 0;
    bool m_lost = false;
    std::int64_t m_lostUs = 0;
    int m_backOffMs = 0;
};
