#include "server/Server.h"

#include "server/LineLog.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>

namespace {

constexpr std::size_t ReadChunk = 64 * 1024;
// What may wait for one client: while its queued replies reach this, it is
// not read from and its frames already read are not answered, so a client
// that sends and never reads costs this much and no more.
constexpr std::size_t MaxQueuedReplies = 256 * 1024;
// Sent bytes kept at the front of a client's queue before they are erased.
constexpr std::size_t CompactAt = 64 * 1024;
// How long the listener rests when not even a client could be refused.
constexpr auto AcceptRetry = std::chrono::milliseconds(250);

[[noreturn]] void ThrowSystemError(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string FormatEndpoint(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

void PrintLine(std::string line) {
    ServerLog().Write(std::move(line));
}

// Errors of one pending connection that accept passes on: the next may do.
bool ConnectionError(int error) {
    return error == ECONNABORTED || error == EPROTO || error == ENETDOWN || error == ENOPROTOOPT ||
           error == EHOSTDOWN || error == ENONET || error == EHOSTUNREACH || error == EOPNOTSUPP ||
           error == ENETUNREACH;
}

} // namespace

struct TServer::TClient {
    TClient(int fd, unsigned number, std::string peer, const TServerTexts& texts)
        : Socket(fd), Number(number), Peer(std::move(peer)), Frames(texts) {}

    std::size_t Queued() const { return Output.size() - Sent; }

    TFileDescriptor Socket;
    unsigned Number;
    std::string Peer;
    TFrameHandler Frames;
    std::vector<std::uint8_t> Output;
    std::size_t Sent = 0;
    TClock::time_point LastActive = TClock::now();
    std::list<TClient*>::iterator Place; // in m_byActivity
    std::uint32_t Events = 0;
    bool InputEnded = false; // the peer has shut down its sending side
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
        const int n = epoll_wait(m_epoll.Get(), events, 64, MsUntilNextTimer());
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
        if (m_acceptPaused && TClock::now() >= m_acceptRetry)
            ResumeAccepting();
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
            const int error = errno;
            if (error == EINTR || ConnectionError(error))
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            StartRefusing(error);
            const TRefusal refusal =
                error == EMFILE || error == ENFILE ? RefuseOne() : TRefusal::Failed;
            if (refusal == TRefusal::Refused)
                continue;
            if (refusal == TRefusal::NoneWaiting)
                return;
            // Nothing took the client off the queue, so the listener stays
            // readable: rest it rather than wake for it again at once.
            PauseAccepting();
            return;
        }
        if (m_refusing) {
            m_refusing = false;
            PrintLine("accepting clients again after refusing " + std::to_string(m_refused));
        }
        auto client = std::make_unique<TClient>(fd, m_nextClientNumber++, FormatEndpoint(peer),
                                                m_options.Texts);
        client->Events = EPOLLIN;
        Watch(fd, client->Events);
        PrintLine("client " + std::to_string(client->Number) + " connected from " + client->Peer);
        client->Place = m_byActivity.insert(m_byActivity.end(), client.get());
        m_clients.emplace(fd, std::move(client));
    }
}

void TServer::StartRefusing(int error) {
    if (m_refusing)
        return;
    // Once for the whole spell, however many clients it turns away.
    m_refusing = true;
    m_refused = 0;
    PrintLine(std::string("refusing clients: ") + std::strerror(error));
}

TServer::TRefusal TServer::RefuseOne() {
    if (!m_spare.Valid())
        return TRefusal::Failed;
    // The spare descriptor makes room to take the client off the queue and
    // close it; the client's is closed before the spare is taken again.
    m_spare.Reset();
    int error = 0;
    {
        const TFileDescriptor refused(accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (refused.Valid())
            ++m_refused;
        else
            error = errno;
    }
    m_spare.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Out of descriptors, accept fails before it looks at the queue, which
    // may well be empty.
    if (error == EAGAIN || error == EWOULDBLOCK)
        return TRefusal::NoneWaiting;
    return error == 0 || error == EINTR || ConnectionError(error) ? TRefusal::Refused
                                                                  : TRefusal::Failed;
}

void TServer::PauseAccepting() {
    m_acceptRetry = TClock::now() + AcceptRetry;
    if (m_acceptPaused)
        return;
    epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, m_listener.Get(), nullptr);
    m_acceptPaused = true;
}

void TServer::ResumeAccepting() {
    if (!m_acceptPaused)
        return;
    if (!m_spare.Valid())
        m_spare.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    Watch(m_listener.Get(), EPOLLIN);
    m_acceptPaused = false;
}

void TServer::OnClientEvent(TClient& client, std::uint32_t events) {
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && !client.InputEnded && !ReadFrom(client))
        return;
    if (Serve(client))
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
        // Only the peer's sending side may be closed: what it asked for is
        // still answered and sent before the connection is closed.
        client.InputEnded = true;
        return true;
    }
    Touch(client);
    if (!client.Frames.Feed(buffer, static_cast<std::size_t>(n), client.Output,
                            client.Sent + MaxQueuedReplies)) {
        Drop(client.Socket.Get(), "dropped: protocol error: " + client.Frames.Error());
        return false;
    }
    return true;
}

bool TServer::Serve(TClient& client) {
    do {
        if (!client.Frames.Feed(nullptr, 0, client.Output, client.Sent + MaxQueuedReplies)) {
            Drop(client.Socket.Get(), "dropped: protocol error: " + client.Frames.Error());
            return false;
        }
        if (!Flush(client))
            return false;
    } while (client.Frames.FrameWaiting() && client.Queued() < MaxQueuedReplies);
    if (client.InputEnded && client.Queued() == 0) {
        Drop(client.Socket.Get(), "closed by the peer");
        return false;
    }
    return true;
}

bool TServer::Flush(TClient& client) {
    bool sent = false;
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
        sent = true;
    }
    if (sent)
        Touch(client);
    if (client.Sent == client.Output.size()) {
        client.Output.clear();
        client.Sent = 0;
    } else if (client.Sent >= CompactAt) {
        // A client that keeps reading but never catches up: without this the
        // queue would only ever grow at its back.
        client.Output.erase(client.Output.begin(),
                            client.Output.begin() + static_cast<long>(client.Sent));
        client.Sent = 0;
    }
    return true;
}

void TServer::Touch(TClient& client) {
    client.LastActive = TClock::now();
    m_byActivity.splice(m_byActivity.end(), m_byActivity, client.Place);
}

void TServer::UpdateInterest(TClient& client) {
    const std::size_t queued = client.Queued();
    std::uint32_t events = 0;
    if (!client.InputEnded && queued < MaxQueuedReplies)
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
    m_byActivity.erase(it->second->Place);
    m_clients.erase(it);
    // A descriptor is free again.
    ResumeAccepting();
}

int TServer::MsUntilNextTimer() const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::optional<TClock::time_point> next;
    if (m_options.IdleTimeoutSeconds > 0 && !m_byActivity.empty())
        next =
            m_byActivity.front()->LastActive + std::chrono::seconds(m_options.IdleTimeoutSeconds);
    if (m_acceptPaused && (!next || m_acceptRetry < *next))
        next = m_acceptRetry;
    if (!next)
        return -1;
    const auto ms = duration_cast<milliseconds>(*next - TClock::now()).count();
    // One more millisecond, so the wake-up does not come just before the time.
    return ms > 0 ? static_cast<int>(ms) + 1 : 0;
}

void TServer::DropIdleClients() {
    if (m_options.IdleTimeoutSeconds <= 0)
        return;
    const auto limit = std::chrono::seconds(m_options.IdleTimeoutSeconds);
    const auto now = TClock::now();
    while (!m_byActivity.empty() && now - m_byActivity.front()->LastActive >= limit)
        Drop(m_byActivity.front()->Socket.Get(),
             "dropped: idle for " + std::to_string(m_options.IdleTimeoutSeconds) + " s");
}
