#include "net/TcpClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "net/AddressLookup.h"
#include "net/ConnectWalk.h"
#include "net/Deadline.h"

namespace {

const char* const ClosedGracefully = "Connection Closed Gracefully.";

std::string SystemText(int error) {
    return std::strerror(error);
}

std::string NoAnswerText(int timeoutMs) {
    return "no answer from the name server within " + std::to_string(timeoutMs) + " ms";
}

// Waits until fd has one of the events; false once the deadline passed.
bool WaitFor(int fd, short events, const TDeadline& deadline) {
    for (;;) {
        const int left = deadline.Remaining();
        if (left == 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, left);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            throw TNetError(SystemText(errno));
        // A time-out of poll is checked against our own clock: the loop ends
        // only when the deadline has really passed.
    }
}

} // namespace

TFileDescriptor ConnectFirst(const TAddressList& addresses, const TDeadline& deadline) {
    TConnectWalk walk(addresses);
    walk.WaitInConnect(deadline);
    for (TConnectWalk::TState state = walk.Begin();; state = walk.Step()) {
        if (state == TConnectWalk::TState::Connected)
            return walk.TakeSocket();
        if (state == TConnectWalk::TState::Failed)
            throw TConnectError(SystemText(walk.LastError()));
        if (!WaitFor(walk.Descriptor(), POLLOUT, deadline))
            throw TConnectTimeoutError("Connect timed out.");
    }
}

TFileDescriptor ConnectFirst(const TAddressList& addresses, int timeoutMs) {
    return ConnectFirst(addresses, TDeadline(timeoutMs));
}

TFileDescriptor LookUpAndConnect(const std::string& host, int port, int timeoutMs) {
    // One time-out for the look-up and the connect together: a name server
    // that never answers holds the caller no longer than a host that never
    // answers would.
    const TDeadline deadline(timeoutMs);
    TLookup lookup(host, port);
    if (!lookup.Wait(deadline.Limited() ? std::max(1, deadline.Remaining()) : 0))
        throw THostLookupError(NoAnswerText(timeoutMs));
    return ConnectFirst(lookup.Take(), deadline);
}

void TTcpClient::Connect(int timeoutMs) {
    if (Connected())
        throw TConnectError("Already connected.");
    // A port is 16 bits on the wire; anything outside must not wrap onto
    // another port.
    if (Port < 1 || Port > 65535)
        throw TConnectError("Invalid port number " + std::to_string(Port) + ".");

    m_socket = LookUpAndConnect(Host, Port, timeoutMs);
    m_receiveLimitMs = -1;
}

void TTcpClient::WriteBuffer(const std::uint8_t* data, std::size_t count) {
    if (count == 0)
        return;
    if (!Connected())
        throw TWriteError("Not connected.");
    const TDeadline noLimit(0);
    std::size_t sent = 0;
    while (sent < count) {
        // MSG_NOSIGNAL: a peer that is gone is an error here, never SIGPIPE.
        const ssize_t n = ::send(m_socket.Get(), data + sent, count - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            WaitFor(m_socket.Get(), POLLOUT, noLimit);
            continue;
        }
        if (error == EPIPE || error == ECONNRESET)
            Lost(error);
        Disconnect();
        throw TWriteError(SystemText(error));
    }
}

void TTcpClient::ReadBuffer(std::uint8_t* data, int count) {
    if (count <= 0)
        return;
    // One deadline for the whole count: a peer that trickles a byte at a
    // time must not restart the wait with every byte.
    const TDeadline deadline(ReadTimeout);
    const auto wanted = static_cast<std::size_t>(count);
    std::size_t got = 0;
    while (got < wanted) {
        // Bytes that arrived before a close come first; the close after them.
        if (m_start == m_end) {
            if (!Connected())
                throw TConnectionClosedError(ClosedGracefully);
            Fill(deadline);
        }
        const std::size_t n = std::min(m_end - m_start, wanted - got);
        std::memcpy(data + got, m_buffer.data() + m_start, n);
        m_start += n;
        got += n;
    }
}

void TTcpClient::Fill(const TDeadline& deadline) {
    m_start = 0;
    m_end = 0;
    for (;;) {
        if (!LimitReceive(deadline))
            throw TReadTimeoutError("Read timed out");
        const ssize_t n = ::recv(m_socket.Get(), m_buffer.data(), m_buffer.size(), 0);
        if (n > 0) {
            m_end = static_cast<std::size_t>(n);
            return;
        }
        if (n == 0)
            Lost(0);
        // A signal, or the socket's time-out: the deadline says which.
        const int error = errno;
        if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
            continue;
        if (error == ECONNRESET)
            Lost(error);
        Disconnect();
        throw TNetError(SystemText(error));
    }
}

bool TTcpClient::LimitReceive(const TDeadline& deadline) {
    // In whole ms rounded up, as poll's time-out was: a reply read at once
    // under the same time-out as the one before changes nothing.
    const int left = deadline.Remaining();
    if (left == 0)
        return false;
    if (left == m_receiveLimitMs)
        return true;
    const timeval limit{left < 0 ? 0 : left / 1000, left < 0 ? 0 : (left % 1000) * 1000};
    if (::setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        const int error = errno;
        Disconnect();
        throw TNetError(SystemText(error));
    }
    m_receiveLimitMs = left;
    return true;
}

void TTcpClient::Disconnect() {
    m_socket.Reset();
    m_start = 0;
    m_end = 0;
}

void TTcpClient::Lost(int error) {
    Disconnect();
    // A reset is no graceful close: the system's own words for it.
    if (error == ECONNRESET)
        throw TConnectionClosedError(SystemText(error));
    throw TConnectionClosedError(ClosedGracefully);
}
