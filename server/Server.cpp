#include "server/Server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>

namespace {

constexpr std::size_t ReadChunk = 64 * 1024;
// A client that sends faster than it reads is not read from again until its
// replies have drained below this.
constexpr std::size_t MaxQueuedReplies = 256 * 1024;

[[noreturn]] void ThrowSystemError(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string FormatEndpoint(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

void PrintLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

struct TServer::TClient {
    TClient(int fd, unsigned number, std::string peer, const TServerTexts& texts)
        : Socket(fd), Number(number), Peer(std::move(peer)), Frames(texts) {}

    TFileDescriptor Socket;
    unsigned Number;
    std::string Peer;
    TFrameHandler Frames;
    std::vector<std::uint8_t> Output;
    std::size_t Sent = 0;
    TClock::time_point LastActive = TClock::now();
    std::uint32_t Events = 0;
};

TServer::TServer(const TServerOptions& options) : m_options(options) {
    m_epoll.Reset(epoll_create1(EPOLL_CLOEXEC));
    if (!m_epoll.Valid())
        ThrowSystemError("epoll_create1");

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    m_signals.Reset(signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!m_signals.Valid())
        ThrowSystemError("signalfd");

    m_listener.Reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_listener.Valid())
        ThrowSystemError("socket");
    const int on = 1;
    setsockopt(m_listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(m_options.Port));
    if (inet_pton(AF_INET, m_options.ListenAddress.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + m_options.ListenAddress);
    if (bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ThrowSystemError("cannot listen on " + FormatEndpoint(address));
    if (listen(m_listener.Get(), SOMAXCONN) != 0)
        ThrowSystemError("listen");

    m_spare.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    Watch(m_signals.Get(), EPOLLIN);
    Watch(m_listener.Get(), EPOLLIN);
}

TServer::~TServer() = default;

std::string TServer::Endpoint() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &size);
    return FormatEndpoint(address);
}

void TServer::Watch(int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &event) != 0)
        ThrowSystemError("epoll_ctl");
}

std::string TServer::Run() {
    epoll_event events[64];
    for (;;) {
        const int n = epoll_wait(m_epoll.Get(), events, 64, MsUntilNextIdleDrop());
        if (n < 0 && errno != EINTR)
            ThrowSystemError("epoll_wait");
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_signals.Get()) {
                signalfd_siginfo info{};
                if (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                    return info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
            } else if (fd == m_listener.Get()) {
                AcceptAll();
            } else if (const auto it = m_clients.find(fd); it != m_clients.end()) {
                OnClientEvent(*it->second, events[i].events);
            }
        }
        DropIdleClients();
    }
}

void TServer::AcceptAll() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const int fd = accept4(m_listener.Get(), reinterpret_cast<sockaddr*>(&peer), &size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if ((errno == EMFILE || errno == ENFILE) && m_spare.Valid()) {
                // Take the pending connection off the queue and close it, so the
                // listener does not stay readable for ever.
                m_spare.Reset();
                TFileDescriptor refused(accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                m_spare.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
                PrintLine("refused a client: out of file descriptors");
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                PrintLine(std::string("accept failed: ") + std::strerror(errno));
            return;
        }
        auto client = std::make_unique<TClient>(fd, m_nextClientNumber++, FormatEndpoint(peer),
                                                m_options.Texts);
        client->Events = EPOLLIN;
        Watch(fd, client->Events);
        PrintLine("client " + std::to_string(client->Number) + " connected from " + client->Peer);
        m_clients.emplace(fd, std::move(client));
    }
}

void TServer::OnClientEvent(TClient& client, std::uint32_t events) {
    const int fd = client.Socket.Get();
    if ((events & EPOLLOUT) != 0 && !Flush(client))
        return;
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && !ReadFrom(client))
        return;
    if (m_clients.count(fd) != 0)
        UpdateInterest(client);
}

bool TServer::ReadFrom(TClient& client) {
    std::uint8_t buffer[ReadChunk];
    const ssize_t n = recv(client.Socket.Get(), buffer, sizeof buffer, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return true;
        Drop(client.Socket.Get(), std::string("dropped: ") + std::strerror(errno));
        return false;
    }
    if (n == 0) {
        Drop(client.Socket.Get(), "closed by the peer");
        return false;
    }
    client.LastActive = TClock::now();
    if (!client.Frames.Feed(buffer, static_cast<std::size_t>(n), client.Output)) {
        Drop(client.Socket.Get(), "dropped: protocol error: " + client.Frames.Error());
        return false;
    }
    return Flush(client);
}

bool TServer::Flush(TClient& client) {
    while (client.Sent < client.Output.size()) {
        const ssize_t n = send(client.Socket.Get(), client.Output.data() + client.Sent,
                               client.Output.size() - client.Sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno == EINTR)
                continue;
            Drop(client.Socket.Get(), std::string("dropped: ") + std::strerror(errno));
            return false;
        }
        client.Sent += static_cast<std::size_t>(n);
        client.LastActive = TClock::now();
    }
    if (client.Sent == client.Output.size()) {
        client.Output.clear();
        client.Sent = 0;
    }
    return true;
}

void TServer::UpdateInterest(TClient& client) {
    const std::size_t queued = client.Output.size() - client.Sent;
    std::uint32_t events = 0;
    if (queued < MaxQueuedReplies)
        events |= EPOLLIN;
    if (queued > 0)
        events |= EPOLLOUT;
    if (events == client.Events)
        return;
    epoll_event event{};
    event.events = events;
    event.data.fd = client.Socket.Get();
    epoll_ctl(m_epoll.Get(), EPOLL_CTL_MOD, client.Socket.Get(), &event);
    client.Events = events;
}

void TServer::Drop(int fd, const std::string& reason) {
    const auto it = m_clients.find(fd);
    if (it == m_clients.end())
        return;
    PrintLine("client " + std::to_string(it->second->Number) + " " + reason);
    epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
    m_clients.erase(it);
}

int TServer::MsUntilNextIdleDrop() const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    if (m_options.IdleTimeoutSeconds <= 0 || m_clients.empty())
        return -1;
    const auto limit = std::chrono::seconds(m_options.IdleTimeoutSeconds);
    const auto now = TClock::now();
    auto soonest = duration_cast<milliseconds>(limit);
    for (const auto& [fd, client] : m_clients)
        soonest = std::min(soonest, duration_cast<milliseconds>(client->LastActive + limit - now));
    // One more millisecond, so the wake-up does not come just before the limit.
    return soonest.count() > 0 ? static_cast<int>(soonest.count()) + 1 : 0;
}

void TServer::DropIdleClients() {
    if (m_options.IdleTimeoutSeconds <= 0)
        return;
    const auto limit = std::chrono::seconds(m_options.IdleTimeoutSeconds);
    const auto now = TClock::now();
    std::vector<int> idle;
    for (const auto& [fd, client] : m_clients)
        if (now - client->LastActive >= limit)
            idle.push_back(fd);
    for (const int fd : idle)
        Drop(fd, "dropped: idle for " + std::to_string(m_options.IdleTimeoutSeconds) + " s");
}
