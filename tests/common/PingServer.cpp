/*
 * Runs a loopback TCP server on one thread that polls a wake pipe, the listener and the clients
 * together, and answers requests framed by the length in their 8-byte header. Start binds and
 * hands the listener and the pipe's read end to Run; Stop writes to the pipe, joins the thread and
 * then closes the pipe. The loop thread alone touches the client buffers, while the flags and
 * counters that callers reach are atomic.
 */
#include "PingServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>

TPingServer::TPingServer(int family) : m_family(family) {}

TPingServer::~TPingServer() {
    Stop();
}

bool TPingServer::Start() {
    // Assigning over a std::thread that is still joinable would end the program, so an earlier run
    // is stopped first.
    Stop();
    const int listener = socket(m_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Lets a restart bind the same port while connections of the earlier run still linger in
    // TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (m_family == AF_INET6) {
        // ::1 alone, so that a client reaching it did not come by 127.0.0.1.
        setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto& six = reinterpret_cast<sockaddr_in6&>(address);
        six.sin6_family = AF_INET6;
        six.sin6_addr = in6addr_loopback;
        six.sin6_port = htons(static_cast<std::uint16_t>(m_port));
        size = sizeof six;
    } else {
        auto& four = reinterpret_cast<sockaddr_in&>(address);
        four.sin_family = AF_INET;
        four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        four.sin_port = htons(static_cast<std::uint16_t>(m_port));
        size = sizeof four;
    }
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        pipe2(m_wake, O_CLOEXEC) != 0) {
        if (listener >= 0)
            close(listener);
        return false;
    }
    // Zero on the first start had the kernel pick a port; keeping its choice makes later starts
    // ask for it again.
    m_port = ntohs(m_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                        : reinterpret_cast<sockaddr_in&>(address).sin_port);
    m_thread = std::thread([this, listener, wake = m_wake[0]] { Run(listener, wake); });
    return true;
}

void TPingServer::Stop() {
    if (!m_thread.joinable())
        return;
    const char stop = 's';
    (void)!write(m_wake[1], &stop, 1);
    // The thread still polls the pipe, so its ends are closed only after the join.
    m_thread.join();
    close(m_wake[0]);
    close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
}

void TPingServer::Run(int listener, int wake) {
    std::map<int, std::vector<std::uint8_t>> clients;
    for (;;) {
        std::vector<pollfd> fds{{wake, POLLIN, 0}, {listener, POLLIN, 0}};
        for (const auto& [fd, bytes] : clients)
            fds.push_back({fd, POLLIN, 0});
        // DropClients writes nothing to the pipe, so the wait is cut to 10 ms for its flag to be
        // noticed.
        if (poll(fds.data(), fds.size(), m_drop ? 0 : 10) < 0 || fds[0].revents != 0)
            break;
        if (m_drop.exchange(false)) {
            for (const auto& [fd, bytes] : clients) {
                close(fd);
                --m_open;
            }
            clients.clear();
            // fds still names the descriptors just closed, so it must be rebuilt before any is
            // read.
            continue;
        }
        if (fds[1].revents & POLLIN) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients[fd];
                ++m_accepted;
                ++m_open;
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            const int fd = fds[i].fd;
            std::uint8_t chunk[4096];
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                close(fd);
                clients.erase(fd);
                --m_open;
                continue;
            }
            auto& in = clients[fd];
            in.insert(in.end(), chunk, chunk + n);
            // Whole requests by their header's length; type 1 and 3 get a
            // text, type 11 its payload back.
            while (in.size() >= 8) {
                // Little-endian: bytes 17 1 0 0 give 17 + 256 = 273, header included. The cast
                // keeps a high top byte from shifting into int's sign bit.
                const std::uint32_t length = in[4] | in[5] << 8 | in[6] << 16 | std::uint32_t(in[7]) << 24;
                if (length < 8 || in.size() < length)
                    break;
                ++m_requests;
                std::vector<std::uint8_t> reply(in.begin(), in.begin() + length);
                in.erase(in.begin(), in.begin() + length);
                if (reply[0] != 11) {
                    const char text[] = "ping server 1.0";
                    reply.resize(8);
                    reply.insert(reply.end(), text, text + sizeof text);
                    // 8 header bytes and 16 of text, its ending zero counted, make 24, so bytes 4
                    // to 7 become 24 0 0 0.
                    const auto size = static_cast<std::uint32_t>(reply.size());
                    for (int b = 0; b < 4; ++b)
                        reply[4 + b] = static_cast<std::uint8_t>(size >> (8 * b));
                }
                reply[0] = static_cast<std::uint8_t>(reply[0] + 1);
                if (!m_hold)
                    (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
    }
    for (const auto& [fd, bytes] : clients) {
        close(fd);
        --m_open;
    }
    close(listener);
}
