#include "net/ConnectWalk.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

TConnectWalk::TConnectWalk(TAddressList addresses, std::function<void(int)> beforeClose)
    : m_addresses(std::move(addresses)), m_beforeClose(std::move(beforeClose)),
      m_error(EADDRNOTAVAIL) {}

TConnectWalk::~TConnectWalk() {
    Close();
}

TConnectWalk::TState TConnectWalk::Begin() {
    Close();
    m_next = 0;
    m_error = EADDRNOTAVAIL;
    return Next();
}

namespace {

enum class TLimit { Set, Passed, Failed };

// Bounds a blocking connect by what is left of the deadline (a zero
// time-out would mean no limit to the system).
TLimit LimitConnect(int fd, const TDeadline& deadline) {
    if (!deadline.Limited())
        return TLimit::Set;
    const auto left = deadline.RemainingUs().count();
    if (left == 0)
        return TLimit::Passed;
    const timeval limit{static_cast<time_t>(left / 1000000),
                        static_cast<suseconds_t>(left % 1000000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        return TLimit::Failed;
    return TLimit::Set;
}

} // namespace

TConnectWalk::TState TConnectWalk::Next() {
    Close();
    const int blocking = m_waitUntil != nullptr ? 0 : SOCK_NONBLOCK;
    while (m_next < m_addresses.size()) {
        const TAddress& address = m_addresses[m_next++];
        TFileDescriptor socket(::socket(address.Family,
                                        address.SocketType | blocking | SOCK_CLOEXEC,
                                        address.Protocol));
        if (!socket.Valid()) {
            // No IPv6 on this machine, say: the next address may serve.
            m_error = errno;
            continue;
        }
        if (m_waitUntil != nullptr) {
            const TLimit limit = LimitConnect(socket.Get(), *m_waitUntil);
            // The time is up: an attempt that does not wait, which the
            // caller's wait then finds out of time like any other.
            if (limit == TLimit::Passed)
                ::fcntl(socket.Get(), F_SETFL, ::fcntl(socket.Get(), F_GETFL) | O_NONBLOCK);
            if (limit == TLimit::Failed) {
                m_error = errno;
                continue;
            }
        }
        if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address.Address),
                      address.Length) == 0) {
            m_socket = std::move(socket);
            return m_state = TState::Connected;
        }
        // Interrupted, the attempt goes on in the background like one in
        // progress; a blocking one whose send time-out passed says so too.
        if (errno == EINPROGRESS || errno == EINTR) {
            m_socket = std::move(socket);
            return m_state = TState::InProgress;
        }
        m_error = errno;
    }
    return m_state = TState::Failed;
}

TConnectWalk::TState TConnectWalk::Step() {
    if (m_state != TState::InProgress || !m_socket.Valid())
        return m_state;
    // Called early (a timer, not the socket), the attempt is still going.
    pollfd p{m_socket.Get(), POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0)
        return m_state;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(m_socket.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error == 0)
        return m_state = TState::Connected;
    m_error = error;
    return Next();
}

void TConnectWalk::Close() {
    if (!m_socket.Valid())
        return;
    if (m_beforeClose)
        m_beforeClose(m_socket.Get());
    m_socket.Reset();
}
