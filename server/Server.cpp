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
// What an emptied queue may keep for the next replies (one of the longest
// fits): a client that was once greedy does not hold its memory for ever.
constexpr std::size_t KeptCapacity = 8 * 1024;
// Past three quarters of the queue limit, a client is still served while it
// has less than this waiting, and past the limit while it has nothing
// waiting, one reply at a time: one that reads its replies keeps being
// answered while the ones that do not are held back.
constexpr std::size_t ModestQueue = 8 * 1024;
// What one read takes from a client past three quarters of the limit: each
// client may still get a reply then, so what it brings with it stays small.
constexpr std::size_t PressedReadChunk = 512;
// How long the listener rests when not even a client could be refused.
constexpr auto AcceptRetry = std::chrono::milliseconds(250);

[[noreturn]] void ThrowSystemError(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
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
    TClient(int fd, unsigned number, std::string peer,
            std::shared_ptr<const TServerTexts> texts)
        : Socket(fd), Number(number), Peer(std::move(peer)), Frames(std::move(texts)) {}

    std::size_t Queued() const { return Output.size() - Sent; }

    TFileDescriptor Socket;
    unsigned Number;
    std::string Peer;
    TFrameHandler Frames;
    std::vector<std::uint8_t> Output;
    std::size_t Sent = 0;
    TClock::time_point LastActive = TClock::now();
    std::list<TClient*>::iterator Place; // in m_byActivity
    // Since the first byte of the frame not yet whole, while the server reads.
    bool FrameClockRuns = false;
    TClock::time_point FrameStart;
    std::list<TClient*>::iterator FramePlace; // in m_byFrameStart
    std::uint64_t FramesAnswered = 0;
    std::size_t Held = 0; // what it adds to m_held
    bool HeldBack = false;
    std::uint32_t Events = 0;
    bool InputEnded = false; // the peer has shut down its sending side
};

TServer::TServer(const TServerOptions& options)
    : m_options(options), m_texts(std::make_shared<const TServerTexts>(options.Texts)) {
    m_limit = static_cast<std::size_t>(m_options.QueueLimitMiB) * 1024 * 1024;
    // A quarter is kept for clients that read their replies.
    m_greedyLimit = m_limit - m_limit / 4;
    m_resumeAt = m_greedyLimit - m_limit / 8;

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

    m_listening = ListenOn(m_options.ListenAddresses, m_options.Port);

    m_spare.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    Watch(m_signals.Get(), EPOLLIN);
    for (const TListener& listener : m_listening.Listeners)
        Watch(listener.Socket.Get(), EPOLLIN);
}

TServer::~TServer() = default;

std::vector<std::string> TServer::Endpoints() const {
    std::vector<std::string> endpoints;
    for (const TListener& listener : m_listening.Listeners)
        endpoints.push_back(listener.Endpoint);
    return endpoints;
}

bool TServer::IsListener(int fd) const {
    for (const TListener& listener : m_listening.Listeners) {
        if (listener.Socket.Get() == fd)
            return true;
    }
    return false;
}

void TServer::Watch(int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &event) != 0)
        ThrowSystemError("epoll_ctl");
}

void TServer::Unwatch(int fd) {
    // Ignored on purpose: it fails only for a descriptor that is not in the
    // set, which is what is wanted, and closing it removes it anyway.
    epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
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
            } else if (IsListener(fd)) {
                AcceptAll(fd);
            } else if (const auto it = m_clients.find(fd); it != m_clients.end()) {
                OnClientEvent(*it->second, events[i].events);
            }
        }
        if (m_acceptPaused && TClock::now() >= m_acceptRetry)
            ResumeAccepting();
        if (!m_heldBack.empty() && m_held < m_resumeAt)
            ResumeHeldBack();
        DropIdleClients();
        DropSlowFrames();
    }
}

void TServer::AcceptAll(int listener) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || ConnectionError(error))
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            StartRefusing(error);
            const TRefusal refusal =
                error == EMFILE || error == ENFILE ? RefuseOne(listener) : TRefusal::Failed;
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
                                                m_texts);
        client->Events = EPOLLIN;
        PrintLine("client " + std::to_string(client->Number) + " connected from " + client->Peer);
        epoll_event event{};
        event.events = client->Events;
        event.data.fd = fd;
        if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
            // A client the loop cannot watch would never be served: it goes,
            // the others stay.
            PrintLine("client " + std::to_string(client->Number) +
                      " dropped: epoll_ctl: " + std::strerror(errno));
            continue;
        }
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

TServer::TRefusal TServer::RefuseOne(int listener) {
    if (!m_spare.Valid())
        return TRefusal::Failed;
    // The spare descriptor makes room to take the client off the queue and
    // close it; the client's is closed before the spare is taken again.
    m_spare.Reset();
    int error = 0;
    {
        const TFileDescriptor refused(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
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
    for (const TListener& listener : m_listening.Listeners)
        Unwatch(listener.Socket.Get());
    m_acceptPaused = true;
}

void TServer::ResumeAccepting() {
    if (!m_acceptPaused)
        return;
    if (!m_spare.Valid())
        m_spare.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (const TListener& listener : m_listening.Listeners) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listener.Socket.Get();
        if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, listener.Socket.Get(), &event) != 0 &&
            errno != EEXIST) {
            // Still not watched: the pause goes on and the next retry tries
            // again; the ones already back are left in (EEXIST then).
            m_acceptRetry = TClock::now() + AcceptRetry;
            return;
        }
    }
    m_acceptPaused = false;
}

void TServer::OnClientEvent(TClient& client, std::uint32_t events) {
    // No room, no reading: its requests wait in the kernel rather than here.
    // A broken connection is read all the same, to learn its error.
    const bool broken = (events & (EPOLLHUP | EPOLLERR)) != 0;
    const bool readable =
        (events & EPOLLIN) != 0 && Room(client) > 0 && !client.Frames.FrameWaiting();
    if ((broken || readable) && !client.InputEnded && !ReadFrom(client))
        return;
    if (Serve(client) && UpdateInterest(client))
        TimeFrame(client);
}

bool TServer::ReadFrom(TClient& client) {
    std::uint8_t buffer[ReadChunk];
    const std::size_t chunk = m_held < m_greedyLimit ? ReadChunk : PressedReadChunk;
    const ssize_t n = recv(client.Socket.Get(), buffer, chunk, 0);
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
    const bool fed = client.Frames.Feed(buffer, static_cast<std::size_t>(n), client.Output,
                                        client.Output.size() + Room(client));
    Account(client);
    if (!fed) {
        Drop(client.Socket.Get(), "dropped: protocol error: " + client.Frames.Error());
        return false;
    }
    return true;
}

bool TServer::Serve(TClient& client) {
    do {
        const bool fed =
            client.Frames.Feed(nullptr, 0, client.Output, client.Output.size() + Room(client));
        Account(client);
        if (!fed) {
            Drop(client.Socket.Get(), "dropped: protocol error: " + client.Frames.Error());
            return false;
        }
        if (!Flush(client))
            return false;
    } while (client.Frames.FrameWaiting() && Room(client) > 0);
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
        // Given back once a burst is over, not each time the client catches up.
        if (client.Output.capacity() > KeptCapacity && client.Frames.Pending() == 0)
            std::vector<std::uint8_t>().swap(client.Output);
        client.Sent = 0;
    } else if (client.Sent >= CompactAt) {
        // A client that keeps reading but never catches up: without this the
        // queue would only ever grow at its back.
        client.Output.erase(client.Output.begin(),
                            client.Output.begin() + static_cast<long>(client.Sent));
        client.Sent = 0;
    }
    Account(client);
    return true;
}

void TServer::Touch(TClient& client) {
    client.LastActive = TClock::now();
    m_byActivity.splice(m_byActivity.end(), m_byActivity, client.Place);
}

bool TServer::UpdateInterest(TClient& client) {
    const std::size_t queued = client.Queued();
    std::uint32_t events = 0;
    if (!client.InputEnded) {
        if (Room(client) > 0)
            events |= EPOLLIN;
        else if (queued < MaxQueuedReplies)
            HoldBack(client);
    }
    if (queued > 0)
        events |= EPOLLOUT;
    if (events == client.Events)
        return true;
    epoll_event event{};
    event.events = events;
    event.data.fd = client.Socket.Get();
    if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_MOD, client.Socket.Get(), &event) != 0) {
        // Left as it was, the loop would wait for what it no longer wants,
        // or never for what it does: the client goes.
        Drop(client.Socket.Get(), std::string("dropped: epoll_ctl: ") + std::strerror(errno));
        return false;
    }
    client.Events = events;
    return true;
}

void TServer::TimeFrame(TClient& client) {
    // Only while the server reads: a frame whose rest waits unread because
    // the client's replies are held back is not the client's delay.
    const bool partial = (client.Events & EPOLLIN) != 0 && client.Frames.Pending() > 0 &&
                         !client.Frames.FrameWaiting();
    if (!partial || client.FramesAnswered != client.Frames.FramesAnswered()) {
        StopFrameClock(client);
        client.FramesAnswered = client.Frames.FramesAnswered();
    }
    if (!partial || client.FrameClockRuns || m_options.FrameTimeoutSeconds <= 0)
        return;
    client.FrameClockRuns = true;
    client.FrameStart = TClock::now();
    client.FramePlace = m_byFrameStart.insert(m_byFrameStart.end(), &client);
}

void TServer::StopFrameClock(TClient& client) {
    if (!client.FrameClockRuns)
        return;
    m_byFrameStart.erase(client.FramePlace);
    client.FrameClockRuns = false;
}

std::size_t TServer::Room(const TClient& client) const {
    std::size_t limit = MaxQueuedReplies;
    if (m_held >= m_limit)
        limit = 1; // one reply, and only to a client with nothing waiting
    else if (m_held >= m_greedyLimit)
        limit = ModestQueue;
    const std::size_t queued = client.Queued();
    return queued < limit ? limit - queued : 0;
}

void TServer::Account(TClient& client) {
    const std::size_t held = client.Output.capacity() + client.Frames.PendingCapacity();
    m_held = m_held - client.Held + held;
    client.Held = held;
}

void TServer::HoldBack(TClient& client) {
    if (client.HeldBack)
        return;
    if (!m_holding) {
        // Once for the whole spell, however many clients it holds back.
        m_holding = true;
        PrintLine("queued replies at " + std::to_string(m_held / 1024) +
                  " KiB: holding back the clients with the most waiting");
    }
    client.HeldBack = true;
    m_heldBack.push_back(client.Socket.Get());
}

void TServer::ResumeHeldBack() {
    std::vector<int> held;
    held.swap(m_heldBack);
    for (const int fd : held) {
        const auto it = m_clients.find(fd);
        if (it == m_clients.end())
            continue;
        TClient& client = *it->second;
        client.HeldBack = false;
        if (Serve(client) && UpdateInterest(client))
            TimeFrame(client);
    }
    if (m_heldBack.empty()) {
        m_holding = false;
        PrintLine("queued replies at " + std::to_string(m_held / 1024) +
                  " KiB: reading every client again");
    }
}

void TServer::Drop(int fd, const std::string& reason) {
    const auto it = m_clients.find(fd);
    if (it == m_clients.end())
        return;
    TClient& client = *it->second;
    PrintLine("client " + std::to_string(client.Number) + " " + reason);
    Unwatch(fd);
    m_byActivity.erase(client.Place);
    StopFrameClock(client);
    m_held -= client.Held;
    // A held-back client's entry is passed over once it is gone.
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
    if (m_options.FrameTimeoutSeconds > 0 && !m_byFrameStart.empty()) {
        const auto frameEnd =
            m_byFrameStart.front()->FrameStart + std::chrono::seconds(m_options.FrameTimeoutSeconds);
        if (!next || frameEnd < *next)
            next = frameEnd;
    }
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

void TServer::DropSlowFrames() {
    if (m_options.FrameTimeoutSeconds <= 0)
        return;
    const auto limit = std::chrono::seconds(m_options.FrameTimeoutSeconds);
    const auto now = TClock::now();
    while (!m_byFrameStart.empty() && now - m_byFrameStart.front()->FrameStart >= limit)
        Drop(m_byFrameStart.front()->Socket.Get(),
             "dropped: no whole request within " + std::to_string(m_options.FrameTimeoutSeconds) +
                 " s");
}
