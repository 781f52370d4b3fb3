#include "net/ConnectWalk.h"

#include <poll.h>
#include <sys/socket.h>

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

TConnectWalk::TState TConnectWalk::Next() {
    Close();
    while (m_next < m_addresses.size()) {
        const TAddress& address = m_addresses[m_next++];
        TFileDescriptor socket(::socket(address.Family,
                                        address.SocketType | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                        address.Protocol));
        if (!socket.Valid()) {
            // No IPv6 on this machine, say: the next address may serve.
            m_error = errno;
            continue;
        }
        if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address.Address),
                      address.Length) == 0) {
            m_socket = std::move(socket);
            return m_state = TState::Connected;
        }
        // Interrupted, the attempt goes on in the background like one in
        // progress.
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
