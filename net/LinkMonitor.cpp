#include "net/LinkMonitor.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "net/AddressLookup.h"
#include "net/ConnectWalk.h"
#include "net/Duration.h"
#include "net/NetErrors.h"
#include "net/Packet.h"

namespace {

// The reply a link-speed request gets: its header and the echoed value.
constexpr std::size_t ExpectedReplySize = Protocol::HeaderSize + 4;

std::int64_t Us(int ms) {
    return std::int64_t{ms} * 1000;
}

} // namespace

TLinkMonitor::TLinkMonitor(TLinkMonitorSettings settings, TProbeHandler onProbe, TLogHandler log)
    : m_settings(std::move(settings)), m_onProbe(std::move(onProbe)), m_log(std::move(log)) {}

TLinkMonitor::~TLinkMonitor() {
    Stop();
}

std::int64_t TLinkMonitor::NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TLinkMonitor::Start() {
    if (Running())
        return;
    m_sequence = 0;
    m_lost = false;
    m_backOffMs = m_settings.FirstBackOffMs;
    m_state = TState::Waiting;
    m_dueUs = NowUs();
    m_anchorUs = m_dueUs;
    m_slot = 0;
    Service();
}

void TLinkMonitor::Stop() {
    DropLookup();
    DropWalk();
    CloseSocket();
    m_state = TState::Stopped;
    m_dueUs = -1;
    m_outAt = m_outSize = 0;
    m_inSize = 0;
}

int TLinkMonitor::Descriptor() const {
    switch (m_state) {
    case TState::LookingUp:
        return m_lookup ? m_lookup->Descriptor() : -1;
    case TState::Connecting:
        return m_walk ? m_walk->Descriptor() : -1;
    case TState::AwaitingReply:
        return m_socket.Get();
    case TState::Stopped:
    case TState::Waiting:
        break;
    }
    return m_socket.Get();
}

bool TLinkMonitor::WantsRead() const {
    // A kept connection is watched between probes too: a server that closes
    // it is heard at once, and an event loop need not switch its watch on
    // and off with every probe.
    return m_state == TState::AwaitingReply || m_state == TState::LookingUp ||
           (m_state == TState::Waiting && m_socket.Valid());
}

bool TLinkMonitor::WantsWrite() const {
    return m_state == TState::Connecting ||
           (m_state == TState::AwaitingReply && m_outAt < m_outSize);
}

std::int64_t TLinkMonitor::NextDueUs() const {
    return Running() ? m_dueUs : -1;
}

void TLinkMonitor::Service() {
    const std::int64_t now = NowUs();
    switch (m_state) {
    case TState::Stopped:
        return;
    case TState::Waiting:
        if (now >= m_dueUs)
            BeginProbe(now);
        else if (m_socket.Valid())
            Idle();
        return;
    case TState::LookingUp:
        if (m_lookup->Done())
            LookedUp(now);
        else if (now >= m_dueUs)
            // The look-up stays under way for the next probe.
            Failed(now, TLinkFailure::Lookup,
                   "cannot resolve " + m_settings.Host + ": no answer within " +
                       DurationWithUnit(m_settings.ConnectTimeoutMs));
        return;
    case TState::Connecting: {
        const TConnectWalk::TState state = m_walk->Step();
        if (state == TConnectWalk::TState::InProgress && now >= m_dueUs)
            Failed(now, TLinkFailure::ConnectTimeout,
                   "connect timed out after " + DurationWithUnit(m_settings.ConnectTimeoutMs));
        else
            Walked(now, static_cast<int>(state));
        return;
    }
    case TState::AwaitingReply:
        if (m_outAt < m_outSize && !FlushRequest())
            return;
        ReadReply(now);
        return;
    }
}

void TLinkMonitor::BeginProbe(std::int64_t now) {
    ++m_sequence;
    m_probeStartUs = now;
    if (m_socket.Valid()) {
        m_reused = true;
        SendProbe(now);
    } else {
        Connect(now);
    }
}

void TLinkMonitor::Connect(std::int64_t now) {
    if (m_settings.Port < 1 || m_settings.Port > 65535) {
        Failed(now, TLinkFailure::ConnectFailed, "invalid port number " + std::to_string(m_settings.Port));
        return;
    }
    // A name is looked up each time the connection is made again, as it may
    // have moved; off this thread, as a name server may never answer.
    if (!m_lookup) {
        try {
            m_lookup = std::make_unique<TLookup>(m_settings.Host, m_settings.Port);
        } catch (const THostLookupError& e) {
            Failed(now, TLinkFailure::Lookup, "cannot resolve " + m_settings.Host + ": " + e.what());
            return;
        } catch (const TNetError& e) {
            Failed(now, TLinkFailure::ConnectFailed, e.what());
            return;
        }
    }
    m_state = TState::LookingUp;
    m_dueUs = m_settings.ConnectTimeoutMs > 0 ? now + Us(m_settings.ConnectTimeoutMs) : NoDueUs;
    if (m_lookup->Done())
        LookedUp(now);
}

void TLinkMonitor::LookedUp(std::int64_t now) {
    TAddressList addresses;
    try {
        addresses = m_lookup->Take();
    } catch (const THostLookupError& e) {
        DropLookup();
        Failed(now, TLinkFailure::Lookup, "cannot resolve " + m_settings.Host + ": " + e.what());
        return;
    }
    DropLookup();
    m_walk = std::make_unique<TConnectWalk>(std::move(addresses), m_beforeClose);
    m_state = TState::Connecting;
    Walked(now, static_cast<int>(m_walk->Begin()));
}

void TLinkMonitor::Walked(std::int64_t now, int state) {
    switch (static_cast<TConnectWalk::TState>(state)) {
    case TConnectWalk::TState::InProgress:
        return;
    case TConnectWalk::TState::Connected:
        m_socket = m_walk->TakeSocket();
        m_walk.reset();
        SendProbe(now);
        return;
    case TConnectWalk::TState::Failed: {
        const int error = m_walk->LastError();
        DropWalk();
        Failed(now, TLinkFailure::ConnectFailed, std::strerror(error));
        return;
    }
    }
}

void TLinkMonitor::SendProbe(std::int64_t now) {
    // Identifiers of this connection's own, 1 first, wrapping as the
    // program's counter does.
    m_packetId = static_cast<std::uint8_t>(m_packetId + 1);
    TPacketBuffer request;
    ClearPacket(request);
    PutInt32(request, Protocol::LinkSpeedProbe);
    FinishPacket(request, m_packetId, Protocol::LinkSpeedRequest);
    m_outSize = std::min<std::size_t>(PacketLength(request), m_out.size());
    std::memcpy(m_out.data(), &request, m_outSize);
    m_outAt = 0;
    m_inSize = 0;
    m_state = TState::AwaitingReply;
    // The service's own reading of the clock: the request goes out at once.
    m_sentUs = now;
    m_dueUs = m_settings.ReplyTimeoutMs > 0 ? now + Us(m_settings.ReplyTimeoutMs) : NoDueUs;
    // The reply cannot be there yet: it is read once the socket says so.
    FlushRequest();
}

bool TLinkMonitor::FlushRequest() {
    while (m_outAt < m_outSize) {
        const ssize_t n = ::send(m_socket.Get(), m_out.data() + m_outAt, m_outSize - m_outAt,
                                 MSG_NOSIGNAL);
        if (n > 0) {
            m_outAt += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (NowUs() >= m_dueUs)
                Failed(NowUs(), TLinkFailure::Exchange,
                       "no reply within " + DurationWithUnit(m_settings.ReplyTimeoutMs));
            return false;
        }
        const int error = n < 0 ? errno : EPIPE;
        if (error == EPIPE || error == ECONNRESET)
            Lost(NowUs(), std::strerror(error));
        else
            Failed(NowUs(), TLinkFailure::Exchange, std::strerror(error));
        return false;
    }
    return true;
}

void TLinkMonitor::ReadReply(std::int64_t now) {
    // Never more than the reply announced (capped as the exchanges cap it)
    // and one byte to tell that more came: a server that streams bytes gets
    // no further than that.
    const auto announced = [this] {
        return std::clamp(Protocol::HeaderLength(m_in.data()), Protocol::HeaderSize,
                          Protocol::MaxPacketSize);
    };
    for (;;) {
        const std::size_t wanted =
            (m_inSize < Protocol::HeaderSize ? ExpectedReplySize : announced()) + 1 - m_inSize;
        if (m_inSize >= Protocol::HeaderSize && m_inSize >= announced())
            break;
        const ssize_t n = ::recv(m_socket.Get(), m_in.data() + m_inSize, wanted, 0);
        if (n > 0) {
            m_inSize += static_cast<std::size_t>(n);
            // A short read took all there was: no second call to hear so.
            if (static_cast<std::size_t>(n) < wanted)
                break;
            continue;
        }
        if (n == 0) {
            Lost(now, "the server closed the connection");
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        if (errno == ECONNRESET) {
            Lost(now, std::strerror(errno));
            return;
        }
        Failed(now, TLinkFailure::Exchange, std::strerror(errno));
        return;
    }
    if (m_inSize >= Protocol::HeaderSize) {
        const std::uint32_t length = announced();
        if (m_inSize >= length) {
            if (m_in[Protocol::TypeOffset] != Protocol::LinkSpeedReply)
                Failed(now, TLinkFailure::WrongReply, "a reply of the wrong type");
            else if (m_in[Protocol::IdOffset] != m_packetId)
                Failed(now, TLinkFailure::WrongReply, "Packet ID mismatch");
            else if (m_inSize > length)
                Failed(now, TLinkFailure::WrongReply, "more bytes than the reply announced");
            else
                // The time the service woke for the reply, which had come
                // by then: a reading after the read would add the read.
                Answered(now);
            return;
        }
    }
    if (now >= m_dueUs)
        Failed(now, TLinkFailure::Exchange,
               "no reply within " + DurationWithUnit(m_settings.ReplyTimeoutMs));
}

// Between probes nothing is due from the server: a close (its idle
// time-out, a restart) or bytes no request asked for end the kept
// connection quietly, and the next probe makes a fresh one.
void TLinkMonitor::Idle() {
    std::uint8_t byte = 0;
    const ssize_t n = ::recv(m_socket.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    m_reused = false;
    CloseSocket();
    m_packetId = 0;
}

// A kept connection that the server closed while it sat idle (its idle
// time-out, a restart) is made again at once for the same probe: only a
// fresh connection that fails counts as a failure.
void TLinkMonitor::Lost(std::int64_t now, const std::string& reason) {
    if (!m_reused) {
        Failed(now, TLinkFailure::Exchange, reason);
        return;
    }
    m_reused = false;
    CloseSocket();
    m_packetId = 0;
    m_outAt = m_outSize = 0;
    m_inSize = 0;
    Connect(now);
}

void TLinkMonitor::ScheduleNext(std::int64_t now) {
    const std::int64_t interval = Us(m_settings.IntervalMs);
    ++m_slot;
    const std::int64_t due = m_anchorUs + m_slot * interval;
    // A probe that ran late starts at once and the rest keep their times;
    // one that missed a whole interval or more starts a new schedule, so
    // that no burst of probes follows a long wait.
    if (due + interval <= now) {
        m_anchorUs = now;
        m_slot = 0;
        m_dueUs = now;
        return;
    }
    m_dueUs = std::max(now, due);
}

void TLinkMonitor::Answered(std::int64_t now) {
    TLinkProbe probe;
    probe.Sequence = m_sequence;
    probe.StartUs = m_probeStartUs;
    probe.Answered = true;
    probe.RoundTripMs = static_cast<double>(now - m_sentUs) / 1000.0;
    m_state = TState::Waiting;
    ScheduleNext(now);
    m_backOffMs = m_settings.FirstBackOffMs;
    const bool wasLost = std::exchange(m_lost, false);
    if (wasLost && m_log)
        m_log("Link back after " + std::to_string((now - m_lostUs + 500000) / 1000000) + " s");
    if (m_onProbe)
        m_onProbe(probe);
}

void TLinkMonitor::Failed(std::int64_t now, TLinkFailure kind, const std::string& reason) {
    TLinkProbe probe;
    probe.Kind = kind;
    probe.Sequence = m_sequence;
    probe.StartUs = m_probeStartUs;
    probe.Failure = reason;
    m_reused = false;
    DropWalk();
    CloseSocket();
    m_packetId = 0;
    m_outAt = m_outSize = 0;
    m_state = TState::Waiting;
    if (m_settings.BackOff) {
        // The probes after the pause keep a schedule of their own from it.
        m_dueUs = now + Us(m_backOffMs);
        m_anchorUs = m_dueUs;
        m_slot = 0;
        m_backOffMs = std::min(m_backOffMs * 2, m_settings.LongestBackOffMs);
    } else {
        ScheduleNext(now);
    }
    if (!m_lost) {
        m_lost = true;
        m_lostUs = now;
        if (m_log)
            m_log("Link lost - " + reason);
    }
    if (m_onProbe)
        m_onProbe(probe);
}

void TLinkMonitor::CloseSocket() {
    if (!m_socket.Valid())
        return;
    if (m_beforeClose)
        m_beforeClose(m_socket.Get());
    m_socket.Reset();
}

void TLinkMonitor::DropLookup() {
    if (!m_lookup)
        return;
    // Its descriptor closes now only if the look-up has ended; a watcher
    // lets go of it either way.
    if (m_beforeClose && m_lookup->Descriptor() >= 0)
        m_beforeClose(m_lookup->Descriptor());
    m_lookup.reset();
}

void TLinkMonitor::DropWalk() {
    m_walk.reset();
}
