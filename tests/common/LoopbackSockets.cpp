/*
 * Provides loopback ports where a connect fails in a known way. Each constructor has the kernel
 * pick the port and holds its socket until destruction, which keeps the number in use. A Port() of
 * 0 means the bind failed, and Full() tells whether the queue was really filled.
 */
#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Binding to port 0 asks for any free port; getsockname then reads back which one was given.
int BindLoopback(int fd) {
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace

TFullListener::TFullListener() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_port = BindLoopback(m_listener);
    if (m_port == 0 || listen(m_listener, 0) != 0)
        return;
    // Connect until one attempt no longer completes: the queue is full.
    for (int i = 0; i < 16 && !m_full; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_fillers.push_back(fd);
        const sockaddr_in address = Loopback(m_port);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            continue;
        if (errno != EINPROGRESS)
            return;
        pollfd p{fd, POLLOUT, 0};
        // A poll result of 0 means the handshake got no answer within 500 ms, so the queue is
        // full; 1 means the attempt ended and the loop tries another.
        m_full = poll(&p, 1, 500) == 0;
    }
}

TFullListener::~TFullListener() {
    for (const int fd : m_fillers)
        close(fd);
    if (m_listener >= 0)
        close(m_listener);
}

TClosedPort::TClosedPort() {
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_port = BindLoopback(m_socket);
}

TClosedPort::~TClosedPort() {
    if (m_socket >= 0)
        close(m_socket);
}
