#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

// A plain blocking client on a loopback address (127.0.0.1 unless another
// is given, "::1" for IPv6) whose every wait is bounded, for looking at the
// server's bytes exactly.
class TRawClient {
public:
    // A narrow client has a small receive buffer and small segments, so the
    // server's send buffer for it stays small and its replies queue in the
    // server itself.
    explicit TRawClient(int port, bool narrow = false, const char* host = "127.0.0.1") {
        sockaddr_storage address{};
        socklen_t size = sizeof(sockaddr_in);
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<uint16_t>(port));
        } else if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<uint16_t>(port));
            size = sizeof(sockaddr_in6);
        } else {
            return;
        }
        m_fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (narrow) {
            const int buffer = 4096;
            const int segment = 536;
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            setsockopt(m_fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        }
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), size) == 0;
    }
    ~TRawClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    bool Connected() const { return m_connected; }

    bool Send(const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent,
                                     static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    // Ends the sending side; the server sees the end of its input.
    bool ShutdownSending() { return ::shutdown(m_fd, SHUT_WR) == 0; }

    // Up to count bytes: fewer when the server closes or goes silent.
    QByteArray Read(int count, int waitMs = 10000) {
        QByteArray bytes;
        char buffer[4096];
        while (bytes.size() < count) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, waitMs) != 1)
                break;
            const auto want = std::min<qsizetype>(sizeof buffer, count - bytes.size());
            const ssize_t n = ::recv(m_fd, buffer, static_cast<size_t>(want), 0);
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
        return bytes;
    }

    // True when the server closes the connection, whatever it sent before.
    bool ClosedByServer(int waitMs = 10000) {
        char buffer[4096];
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, waitMs) != 1)
                return false;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return true;
        }
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};
