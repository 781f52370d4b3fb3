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
#include "net/NetErrors.h"
#include "net/Packet.h"

namespace {

constexpr std::uint8_t LinkSpeedRequest = 11;
constexpr std::uint8_t LinkSpeedReply = 12;
constexpr std::uint32_t LinkSpeedProbe = 0xDEADBEEF;

std::string Seconds(int ms) {
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

} // namespace

TLinkMonitor::TLinkMonitor(TLinkMonitorSettings settings, TProbeHandler onProbe, TLogHandler log)
    : m_settings(std::move(settings)), m_onProbe(std::move(onProbe)), m_log(std::move(log)) {}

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
    Service();
}

void TLinkMonitor::Stop() {
    m_socket.Reset();
    m_state = TState::Stopped;
    m_dueUs = -1;
    m_out.clear();
    m_in.clear();
}

bool TLinkMonitor::WantsWrite() const {
    return m_state == TState::Connecting || (m_state == TState::AwaitingReply && !m_out.empty());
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
        return;
    case TState::Connecting: {
        pollfd p{m_socket.Get(), POLLOUT, 0};
        if (::poll(&p, 1, 0) > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(m_socket.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
            if (error != 0)
                Failed(now, TLinkFailure::ConnectFailed, std::strerror(error));
            else
                SendProbe(now);
        } else if (now >= m_dueUs) {
            Failed(now, TLinkFailure::ConnectTimeout, "connect timed out after " + Seconds(m_settings.ConnectTimeoutMs));
        }
        return;
    }
    case TState::AwaitingReply:
        if (!m_out.empty() && !FlushRequest())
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
    // have moved.
    TAddresses addresses;
    try {
        addresses = ResolveAddresses(m_settings.Host, m_settings.Port);
    } catch (const THostLookupError& e) {
        Failed(now, TLinkFailure::Lookup, "cannot resolve " + m_settings.Host + ": " + e.what());
        return;
    }
    const addrinfo* list = addresses.get();
    TFileDescriptor socket(::socket(list->ai_family, list->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                    list->ai_protocol));
    if (!socket.Valid()) {
        Failed(now, TLinkFailure::ConnectFailed, std::strerror(errno));
        return;
    }
    if (::connect(socket.Get(), list->ai_addr, list->ai_addrlen) == 0) {
        m_socket = std::move(socket);
        SendProbe(now);
        return;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        Failed(now, TLinkFailure::ConnectFailed, std::strerror(errno));
        return;
    }
    m_socket = std::move(socket);
    m_state = TState::Connecting;
    m_dueUs = now + std::int64_t{m_settings.ConnectTimeoutMs} * 1000;
}

void TLinkMonitor::SendProbe(std::int64_t now) {
    // Identifiers of this connection's own, 1 first, wrapping as the
    // program's counter does.
    m_packetId = static_cast<std::uint8_t>(m_packetId + 1);
    TPacketBuffer request;
    ClearPacket(request);
    PutInt32(request, LinkSpeedProbe);
    FinishPacket(request, m_packetId, LinkSpeedRequest);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&request);
    m_out.assign(bytes, bytes + PacketLength(request));
    m_in.clear();
    m_state = TState::AwaitingReply;
    m_sentUs = NowUs();
    m_dueUs = now + std::int64_t{m_settings.ReplyTimeoutMs} * 1000;
    // The reply cannot be there yet: it is read once the socket says so.
    FlushRequest();
}

bool TLinkMonitor::FlushRequest() {
    while (!m_out.empty()) {
        const ssize_t n = ::send(m_socket.Get(), m_out.data(), m_out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            m_out.erase(m_out.begin(), m_out.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (NowUs() >= m_dueUs)
                Failed(NowUs(), TLinkFailure::Exchange, "no reply within " + Seconds(m_settings.ReplyTimeoutMs));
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
    std::uint8_t chunk[8192];
    for (;;) {
        const ssize_t n = ::recv(m_socket.Get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            m_in.insert(m_in.end(), chunk, chunk + n);
            // A short read took all there was: no second call to hear so.
            if (static_cast<std::size_t>(n) < sizeof chunk)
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
    // The reply is complete once its header and the bytes it announces are
    // in, the announced length capped as the exchanges cap it.
    if (m_in.size() >= PacketHeaderSize) {
        std::uint32_t length = std::uint32_t{m_in[4]} | std::uint32_t{m_in[5]} << 8 |
                               std::uint32_t{m_in[6]} << 16 | std::uint32_t{m_in[7]} << 24;
        length = std::clamp(length, PacketHeaderSize, MaxPacketSize);
        if (m_in.size() >= length) {
            if (m_in[0] != LinkSpeedReply)
                Failed(now, TLinkFailure::WrongReply, "a reply of the wrong type");
            else if (m_in[1] != m_packetId)
                Failed(now, TLinkFailure::WrongReply, "Packet ID mismatch");
            else if (m_in.size() > length)
                Failed(now, TLinkFailure::WrongReply, "more bytes than the reply announced");
            else
                Answered(NowUs());
            return;
        }
    }
    if (now >= m_dueUs)
        Failed(now, TLinkFailure::Exchange, "no reply within " + Seconds(m_settings.ReplyTimeoutMs));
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
    m_socket.Reset();
    m_packetId = 0;
    m_out.clear();
    m_in.clear();
    Connect(now);
}

void TLinkMonitor::Answered(std::int64_t now) {
    TLinkProbe probe;
    probe.Sequence = m_sequence;
    probe.StartUs = m_probeStartUs;
    probe.Answered = true;
    probe.RoundTripMs = static_cast<double>(now - m_sentUs) / 1000.0;
    m_in.clear();
    m_state = TState::Waiting;
    m_dueUs = std::max(now, m_probeStartUs + std::int64_t{m_settings.IntervalMs} * 1000);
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
    m_socket.Reset();
    m_packetId = 0;
    m_out.clear();
    m_in.clear();
    m_state = TState::Waiting;
    if (m_settings.BackOff) {
        m_dueUs = now + std::int64_t{m_backOffMs} * 1000;
        m_backOffMs = std::min(m_backOffMs * 2, m_settings.LongestBackOffMs);
    } else {
        m_dueUs = std::max(now, m_probeStartUs + std::int64_t{m_settings.IntervalMs} * 1000);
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
