// The floor of the reference server: one thread, level-triggered epoll, the
// same frames answered (1 -> 2 and 3 -> 4 with the same texts, 11 -> 12
// echoing the payload), a bad length or type closing the connection. It
// prints "listening on 127.0.0.1:PORT" first. --delay-ms holds each
// link-speed reply back that long, to check the link speed the program shows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t HeaderSize = 8;
constexpr std::uint32_t MaxFrame = 5000;
constexpr char VersionText[] = "tagmark-server 1.0";
constexpr char EncryptionText[] = "none 1.0";

// What one client has in flight between two wake-ups: In keeps the start of a frame whose rest has
// not come yet, Out the replies the socket has not taken yet.
struct TConnection {
    std::vector<std::uint8_t> In;
    std::vector<std::uint8_t> Out;
    bool Writing = false; // EPOLLOUT asked for
};

std::uint32_t Length(const std::uint8_t* h) {
    return static_cast<std::uint32_t>(h[4]) | static_cast<std::uint32_t>(h[5]) << 8 |
           static_cast<std::uint32_t>(h[6]) << 16 | static_cast<std::uint32_t>(h[7]) << 24;
}

// Only queues the reply; Flush sends it. The length written covers header and payload: the version
// text is 18 characters and its closing null, so 8 + 19 gives 27.
void PutReply(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint8_t id,
              const void* payload, std::uint32_t size) {
    const std::uint32_t length = HeaderSize + size;
    const std::uint8_t header[HeaderSize] = {type,
                                             id,
                                             0,
                                             0,
                                             static_cast<std::uint8_t>(length),
                                             static_cast<std::uint8_t>(length >> 8),
                                             static_cast<std::uint8_t>(length >> 16),
                                             static_cast<std::uint8_t>(length >> 24)};
    out.insert(out.end(), header, header + HeaderSize);
    // For an echo this points into the connection's In, which stays valid because out is a
    // different vector.
    const auto* p = static_cast<const std::uint8_t*>(payload);
    out.insert(out.end(), p, p + size);
}

// Answers every whole frame in the input; false on a protocol error.
bool Answer(TConnection& c, int delayMs) {
    std::size_t pos = 0;
    // With 18 bytes waiting, a 12-byte ping is answered and pos becomes 12; the 6 left are less
    // than a header, so the loop ends and they stay for the next read.
    while (c.In.size() - pos >= HeaderSize) {
        const std::uint8_t* f = c.In.data() + pos;
        const std::uint32_t length = Length(f);
        // Must come before the payload size is worked out: a length under 8 would wrap the
        // unsigned subtraction, and a length of 0 would leave pos where it is.
        if (length < HeaderSize || length > MaxFrame)
            return false;
        if (c.In.size() - pos < length)
            break;
        if (f[0] == 1) {
            PutReply(c.Out, 2, f[1], VersionText, sizeof VersionText);
        } else if (f[0] == 3) {
            PutReply(c.Out, 4, f[1], EncryptionText, sizeof EncryptionText);
        } else if (f[0] == 11) {
            // Sleeps on the only thread, so every other connection waits as well. The text
            // requests are not held back.
            if (delayMs > 0)
                ::usleep(static_cast<useconds_t>(delayMs) * 1000);
            PutReply(c.Out, 12, f[1], f + HeaderSize, length - HeaderSize);
        } else {
            return false;
        }
        pos += length;
    }
    // Done once after the loop, since f points into In while frames are being answered and erasing
    // would move the bytes under it.
    c.In.erase(c.In.begin(), c.In.begin() + static_cast<long>(pos));
    return true;
}

// Sends what is queued; false when the connection failed.
bool Flush(TConnection& c, int fd) {
    std::size_t sent = 0;
    while (sent < c.Out.size()) {
        const ssize_t n = ::send(fd, c.Out.data() + sent, c.Out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // The socket's buffer is full. This is not a failure: the rest stays in Out, and main asks
        // for EPOLLOUT to carry on later.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    c.Out.erase(c.Out.begin(), c.Out.begin() + static_cast<long>(sent));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int port = 5000;
    int delayMs = 0;
    // Options are read in pairs; an unknown name is skipped with its value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--delay-ms") == 0)
            delayMs = std::atoi(argv[i + 1]);
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, SOMAXCONN) != 0) {
        std::perror("bench-floor-server");
        return 1;
    }
    // With --port 0 the system picks the port at bind, so the address is read back to learn which
    // one to print.
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::printf("listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
    // Output to a file is buffered in full, and the loop below does not end, so without this a
    // parent waiting for the line would not see it.
    std::fflush(stdout);

    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);

    // Indexed by descriptor, with empty slots for those not in use. The connections are held by
    // pointer, so growing the vector does not move them.
    std::vector<std::unique_ptr<TConnection>> connections;
    // Frees the connection, so a caller holding a reference to it must go straight on to the next
    // event.
    const auto drop = [&](int fd) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        connections[static_cast<std::size_t>(fd)].reset();
    };
    static std::uint8_t buffer[64 * 1024];
    epoll_event events[64];
    for (;;) {
        const int n = ::epoll_wait(epoll, events, 64, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                int client;
                // Takes all the waiting clients in one go; the listener does not block, so accept4
                // returns -1 once none is left.
                while ((client = ::accept4(listener, nullptr, nullptr,
                                           SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                    if (connections.size() <= static_cast<std::size_t>(client))
                        connections.resize(static_cast<std::size_t>(client) + 1);
                    connections[static_cast<std::size_t>(client)] = std::make_unique<TConnection>();
                    epoll_event added{};
                    added.events = EPOLLIN;
                    added.data.fd = client;
                    ::epoll_ctl(epoll, EPOLL_CTL_ADD, client, &added);
                }
                continue;
            }
            TConnection& c = *connections[static_cast<std::size_t>(fd)];
            if ((events[i].events & EPOLLOUT) != 0 && !Flush(c, fd)) {
                drop(fd);
                continue;
            }
            // A hang-up or an error also goes to recv, whose result of 0 or a failure then leads
            // to the drop. One read per event is enough, as level-triggered epoll reports again
            // what is left.
            if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    drop(fd);
                    continue;
                }
                if (got > 0) {
                    c.In.insert(c.In.end(), buffer, buffer + got);
                    // Tries to send at once, so that a reply normally needs no second wake-up. On
                    // a protocol error Flush is skipped and replies still queued go with the
                    // connection.
                    if (!Answer(c, delayMs) || !Flush(c, fd)) {
                        drop(fd);
                        continue;
                    }
                }
            }
            // Changes the registration only when the need for it changes. EPOLLOUT has to go once
            // Out is empty: a writable socket would otherwise wake the level-triggered loop
            // without end.
            if (c.Writing != !c.Out.empty()) {
                c.Writing = !c.Out.empty();
                epoll_event changed{};
                changed.events = c.Writing ? EPOLLIN | EPOLLOUT : EPOLLIN;
                changed.data.fd = fd;
                ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &changed);
            }
        }
    }
}
