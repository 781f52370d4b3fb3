#include "net/TcpClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "net/AddressLookup.h"

// The end of one wait, fixed when the wait starts, so that a signal that
// interrupts it does not give it its whole length again.
class TDeadline {
    using TClock = std::chrono::steady_clock;

public:
    // 0 or less: no limit.
    explicit TDeadline(int ms)
        : m_limited(ms > 0), m_end(TClock::now() + std::chrono::milliseconds(ms)) {}

    // What is left for poll: -1 without a limit, 0 once the limit passed.
    int Remaining() const {
        if (!m_limited)
            return -1;
        const auto left = m_end - TClock::now();
        if (left <= TClock::duration::zero())
            return 0;
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

private:
    bool m_limited;
    TClock::time_point m_end;
};

namespace {

const char* const ClosedGracefully = "Connection Closed Gracefully.";

std::string SystemText(int error) {
    return std::strerror(error);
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

TFileDescriptor ConnectFirst(const addrinfo* addresses, int timeoutMs) {
    const TDeadline deadline(timeoutMs);
    int error = EADDRNOTAVAIL;
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        TFileDescriptor socket(::socket(address->ai_family,
                                        address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                        address->ai_protocol));
        if (!socket.Valid()) {
            error = errno;
            continue;
        }
        if (::connect(socket.Get(), address->ai_addr, address->ai_addrlen) != 0) {
            // Interrupted, the attempt goes on in the background like one
            // in progress.
            if (errno != EINPROGRESS && errno != EINTR) {
                error = errno;
                continue;
            }
            if (!WaitFor(socket.Get(), POLLOUT, deadline))
                throw TConnectTimeoutError("Connect timed out.");
            socklen_t size = sizeof error;
            if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
            if (error != 0)
                continue;
        }
        return socket;
    }
    throw TConnectError(SystemText(error));
}

void TTcpClient::Connect(int timeoutMs) {
    if (Connected())
        throw TConnectError("Already connected.");
    // A port is 16 bits on the wire; anything outside must not wrap onto
    // another port.
    if (Port < 1 || Port > 65535)
        throw TConnectError("Invalid port number " + std::to_string(Port) + ".");

    const TAddresses addresses = ResolveAddresses(Host, Port);
    m_socket = ConnectFirst(addresses.get(), timeoutMs);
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
        if (!WaitFor(m_socket.Get(), POLLIN, deadline))
            throw TReadTimeoutError("Read timed out");
        const ssize_t n = ::recv(m_socket.Get(), m_buffer.data(), m_buffer.size(), 0);
        if (n > 0) {
            m_end = static_cast<std::size_t>(n);
            return;
        }
        if (n == 0)
            Lost(0);
        const int error = errno;
        if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
            continue;
        if (error == ECONNRESET)
            Lost(error);
        Disconnect();
        throw TNetError(SystemText(error));
    }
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
