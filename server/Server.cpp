#include "server/Server.h"

#include "server/LineLog.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>

namespace {

// Sends what the socket takes now: the bytes it took (all, or fewer when it
// is full), or nothing on a failure, with errno saying which.
std::optional<std::size_t> SendWhatFits(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

constexpr std::size_t ReadChunk = 64 * 1024;
// What may wait for one client: while its queued replies reach this, it is
// not read from and its frames already read are not answered, so a client
// that sends and never reads costs this much and no more.
constexpr std::size_t MaxQueuedReplies = 256 * 1024;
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
// Clients are watched edge-triggered: epoll then hands out a client's event
// and forgets it, where level-triggered it would look at the socket once
// more at the next wait of each exchange only to find it read. EPOLLRDHUP
// says when the end of a client's input has come, which a read that takes
// the bytes before it does not tell.
constexpr std::uint32_t ClientTrigger = EPOLLET | EPOLLRDHUP;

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

TServer::TServer(const TServerOptions& options)
    : m_options(options), m_texts(options.Texts), m_readBuffer(ReadChunk) {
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
    m_timer.Reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!m_timer.Valid())
        ThrowSystemError("timerfd_create");
    Watch(m_signals.Get(), EPOLLIN);
    for (const TListener& listener : m_listening.Listeners)
        Watch(listener.Socket.Get(), EPOLLIN);
    Watch(m_timer.Get(), EPOLLIN);
}

TServer::~TServer() {
    // Every client is on the activity list.
    for (int fd = m_byActivity.Front; fd >= 0;) {
        const int next = m_clients.Find(fd)->ByActivity.Next;
        m_clients.Remove(fd);
        close(fd);
        fd = next;
    }
}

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
        if (m_deadlinesMoved)
            ArmTimer();
        bool timerFired = false;
        const int n = epoll_wait(m_epoll.Get(), events, 64, m_readAgain.empty() ? -1 : 0);
        if (n < 0 && errno != EINTR)
            ThrowSystemError("epoll_wait");
        m_now = TClock::now();
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            // Clients first, as nearly every event is one's; the server's
            // own descriptors are never in the table.
            if (TClient* client = m_clients.Find(fd)) {
                OnClientEvent(fd, *client, events[i].events);
            } else if (fd == m_signals.Get()) {
                signalfd_siginfo info{};
                if (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                    return info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
            } else if (fd == m_timer.Get()) {
                std::uint64_t expirations = 0;
                if (read(fd, &expirations, sizeof expirations) > 0) {
                    m_timerArmed = false;
                    m_deadlinesMoved = true;
                    timerFired = true;
                }
            } else if (IsListener(fd)) {
                AcceptAll(fd);
            }
        }
        if (!m_readAgain.empty())
            ReadWaitingInput();
        if (m_acceptPaused && m_now >= m_acceptRetry)
            ResumeAccepting();
        if (!m_heldBack.empty() && m_held < m_resumeAt)
            ResumeHeldBack();
        // The timer is never set later than the first deadline, so until it
        // fires none is due. Frames first: a client whose frame is late is
        // dropped for that, even when it has been idle as long.
        if (timerFired) {
            DropSlowFrames();
            DropIdleClients();
        }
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
        TClient& client = m_clients.Add(fd, m_nextClientNumber++, m_texts);
        client.Events = EPOLLIN;
        PrintLine("client " + std::to_string(client.Number) + " connected from " +
                  FormatEndpoint(peer));
        epoll_event event{};
        event.events = client.Events | ClientTrigger;
        event.data.fd = fd;
        if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
            // A client the loop cannot watch would never be served: it goes,
            // the others stay.
            PrintLine("client " + std::to_string(client.Number) +
                      " dropped: epoll_ctl: " + std::strerror(errno));
            m_clients.Remove(fd);
            close(fd);
            continue;
        }
        Append(m_byActivity, &TClient::ByActivity, fd, client);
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
    m_deadlinesMoved = true;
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
            m_deadlinesMoved = true;
            return;
        }
    }
    m_acceptPaused = false;
}

void TServer::OnClientEvent(int fd, TClient& client, std::uint32_t events) {
    const bool broken = (events & (EPOLLHUP | EPOLLERR)) != 0;
    if ((events & EPOLLRDHUP) != 0)
        client.InputEndSeen = true;
    if (broken || (events & (EPOLLIN | EPOLLRDHUP)) != 0)
        client.InputWaiting = true;
    // No room, no reading: its requests wait in the kernel rather than here.
    // A broken connection is read all the same, to learn its error.
    const bool readable = client.InputWaiting && (client.Events & EPOLLIN) != 0 &&
                          Room(client) > 0 && !client.Frames.FrameWaiting();
    long got = 0;
    if ((broken || readable) && !client.InputEnded && (got = ReadFrom(fd, client)) < 0)
        return;
    if (got > 0 && !broken && AnsweredAlone(fd, client, static_cast<std::size_t>(got)))
        return;
    if (Serve(fd, client, m_readBuffer.data(), static_cast<std::size_t>(got)) &&
        UpdateInterest(fd, client))
        Served(fd, client);
}

// The usual exchange: one whole request read alone, from a client with
// nothing pending or queued and its input all read, with the queues far
// from their limit. Its reply goes straight out and nothing else about the
// client changes, so none of the general path's bookkeeping is needed.
bool TServer::AnsweredAlone(int fd, TClient& client, std::size_t size) {
    if (client.InputWaiting || client.Output.Queued() > 0 || client.FrameClockRuns ||
        client.Events != EPOLLIN || m_held >= m_greedyLimit)
        return false;
    const std::size_t length = client.Frames.AnswerLone(m_readBuffer.data(), size, m_lone.data());
    if (length == 0)
        return false;
    client.FramesAnswered = client.Frames.FramesAnswered();
    const std::optional<std::size_t> sent = SendWhatFits(fd, m_lone.data(), length);
    if (sent && *sent == length)
        return true;
    // The socket took less, or failed: the general path queues the rest or
    // drops the client.
    if (!sent) {
        Drop(fd, std::string("dropped: ") + std::strerror(errno));
        return true;
    }
    if (Send(fd, client, m_lone.data() + *sent, length - *sent) && UpdateInterest(fd, client))
        Served(fd, client);
    return true;
}

// After a client's turn, for a client still there.
void TServer::Served(int fd, TClient& client) {
    TimeFrame(fd, client);
    // Input left unread while the server would read more gets no second
    // event: it is read in the next round. Without room it waits for
    // EPOLLIN to be asked for again, which makes epoll look at the socket.
    if (client.InputWaiting && (client.Events & EPOLLIN) != 0 && !client.ReadAgain) {
        client.ReadAgain = true;
        m_readAgain.push_back(fd);
    }
}

void TServer::ReadWaitingInput() {
    // Those added while these are read wait for the next round, as they
    // would for their next event.
    m_readingAgain.swap(m_readAgain);
    for (const int fd : m_readingAgain) {
        // One that has gone is passed over, and so is a new client that got
        // its descriptor since.
        TClient* client = m_clients.Find(fd);
        if (client == nullptr || !client->ReadAgain)
            continue;
        client->ReadAgain = false;
        OnClientEvent(fd, *client, EPOLLIN);
    }
    m_readingAgain.clear();
}

// The bytes read into m_readBuffer; -1 once the client is dropped.
long TServer::ReadFrom(int fd, TClient& client) {
    const std::size_t chunk = m_held < m_greedyLimit ? ReadChunk : PressedReadChunk;
    const ssize_t n = recv(fd, m_readBuffer.data(), chunk, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            client.InputWaiting = false;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        Drop(fd, std::string("dropped: ") + std::strerror(errno));
        return -1;
    }
    if (n == 0) {
        // Only the peer's sending side may be closed: what it asked for is
        // still answered and sent before the connection is closed.
        client.InputEnded = true;
        client.InputWaiting = false;
        return 0;
    }
    // A read that comes back short has taken all there was; what comes
    // after it brings an event of its own. Only the end of the input, when
    // it came with the bytes, is still to be read.
    if (static_cast<std::size_t>(n) < chunk && !client.InputEndSeen)
        client.InputWaiting = false;
    Touch(fd, client);
    return static_cast<long>(n);
}

bool TServer::Serve(int fd, TClient& client, const std::uint8_t* data, std::size_t size) {
    do {
        m_replies.clear();
        const bool fed = client.Frames.Feed(data, size, m_replies, Room(client));
        data = nullptr;
        size = 0;
        Account(client);
        if (!fed) {
            Drop(fd, "dropped: protocol error: " + client.Frames.Error());
            return false;
        }
        if (!Send(fd, client, m_replies.data(), m_replies.size()))
            return false;
    } while (client.Frames.FrameWaiting() && Room(client) > 0);
    if (client.InputEnded && client.Output.Queued() == 0) {
        Drop(fd, "closed by the peer");
        return false;
    }
    return true;
}

// New replies go straight out while nothing waits before them; only what
// the socket does not take is queued.
bool TServer::Send(int fd, TClient& client, const std::uint8_t* data, std::size_t size) {
    if (client.Output.Queued() > 0) {
        client.Output.Append(data, size);
        return Flush(fd, client);
    }
    const std::optional<std::size_t> sent = SendWhatFits(fd, data, size);
    if (!sent) {
        Drop(fd, std::string("dropped: ") + std::strerror(errno));
        return false;
    }
    if (*sent > 0)
        Touch(fd, client);
    client.Output.Append(data + *sent, size - *sent);
    if (client.Frames.Pending() == 0)
        client.Output.Release(); // a queue kept from the burst, if it is over
    Account(client);
    return true;
}

bool TServer::Flush(int fd, TClient& client) {
    const std::optional<std::size_t> sent =
        SendWhatFits(fd, client.Output.Front(), client.Output.Queued());
    if (!sent) {
        Drop(fd, std::string("dropped: ") + std::strerror(errno));
        return false;
    }
    client.Output.Consume(*sent);
    if (*sent > 0)
        Touch(fd, client);
    // Given back once a burst is over, not each time the client catches up
    // while its requests still wait.
    if (client.Frames.Pending() == 0)
        client.Output.Release();
    Account(client);
    return true;
}

void TServer::Touch(int fd, TClient& client) {
    // Without an idle time-out the order is never looked at: moving the
    // client would only touch its neighbours' records at every exchange.
    if (m_options.IdleTimeoutSeconds <= 0)
        return;
    client.LastActive = m_now;
    if (m_byActivity.Back != fd) {
        Unlink(m_byActivity, &TClient::ByActivity, fd, client);
        Append(m_byActivity, &TClient::ByActivity, fd, client);
    }
}

bool TServer::UpdateInterest(int fd, TClient& client) {
    const std::size_t queued = client.Output.Queued();
    std::uint32_t events = 0;
    if (!client.InputEnded) {
        if (Room(client) > 0)
            events |= EPOLLIN;
        else if (queued < MaxQueuedReplies)
            HoldBack(fd, client);
    }
    if (queued > 0)
        events |= EPOLLOUT;
    if (events == client.Events)
        return true;
    epoll_event event{};
    // Asking for EPOLLIN again makes epoll look at the socket, so input
    // left there while the client had no room brings an event.
    event.events = events | ClientTrigger;
    event.data.fd = fd;
    if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_MOD, fd, &event) != 0) {
        // Left as it was, the loop would wait for what it no longer wants,
        // or never for what it does: the client goes.
        Drop(fd, std::string("dropped: epoll_ctl: ") + std::strerror(errno));
        return false;
    }
    client.Events = events;
    return true;
}

void TServer::TimeFrame(int fd, TClient& client) {
    // Only while the server reads: a frame whose rest waits unread because
    // the client's replies are held back is not the client's delay.
    const bool partial = (client.Events & EPOLLIN) != 0 && client.Frames.Pending() > 0 &&
                         !client.Frames.FrameWaiting();
    // The clock belongs to one frame: it starts at that frame's first byte
    // read and is not started again by the bytes that follow it.
    if (!partial || client.FramesAnswered != client.Frames.FramesAnswered()) {
        StopFrameClock(fd, client);
        client.FramesAnswered = client.Frames.FramesAnswered();
    }
    if (!partial || client.FrameClockRuns || m_options.FrameTimeoutSeconds <= 0)
        return;
    client.FrameClockRuns = true;
    client.FrameStart = m_now;
    Append(m_byFrameStart, &TClient::ByFrameStart, fd, client);
}

void TServer::StopFrameClock(int fd, TClient& client) {
    if (!client.FrameClockRuns)
        return;
    Unlink(m_byFrameStart, &TClient::ByFrameStart, fd, client);
    client.FrameClockRuns = false;
}

std::size_t TServer::Room(const TClient& client) const {
    std::size_t limit = MaxQueuedReplies;
    if (m_held >= m_limit)
        limit = 1; // one reply, and only to a client with nothing waiting
    else if (m_held >= m_greedyLimit)
        limit = ModestQueue;
    const std::size_t queued = client.Output.Queued();
    return queued < limit ? limit - queued : 0;
}

void TServer::Account(TClient& client) {
    const auto held =
        static_cast<std::uint32_t>(client.Output.Capacity() + client.Frames.PendingCapacity());
    m_held = m_held - client.Held + held;
    client.Held = held;
}

void TServer::HoldBack(int fd, TClient& client) {
    if (client.HeldBack)
        return;
    if (!m_holding) {
        // Once for the whole spell, however many clients it holds back.
        m_holding = true;
        PrintLine("queued replies at " + std::to_string(m_held / 1024) +
                  " KiB: holding back the clients with the most waiting");
    }
    client.HeldBack = true;
    m_heldBack.push_back(fd);
}

void TServer::ResumeHeldBack() {
    std::vector<int> held;
    held.swap(m_heldBack);
    for (const int fd : held) {
        // One that has gone is passed over, and so is a new client that got
        // its descriptor since.
        TClient* client = m_clients.Find(fd);
        if (client == nullptr || !client->HeldBack)
            continue;
        client->HeldBack = false;
        if (Serve(fd, *client, nullptr, 0) && UpdateInterest(fd, *client))
            Served(fd, *client);
    }
    if (m_heldBack.empty()) {
        m_holding = false;
        PrintLine("queued replies at " + std::to_string(m_held / 1024) +
                  " KiB: reading every client again");
    }
}

void TServer::Drop(int fd, const std::string& reason) {
    TClient* client = m_clients.Find(fd);
    if (client == nullptr)
        return;
    PrintLine("client " + std::to_string(client->Number) + " " + reason);
    Unwatch(fd);
    Unlink(m_byActivity, &TClient::ByActivity, fd, *client);
    StopFrameClock(fd, *client);
    m_held -= client->Held;
    m_clients.Remove(fd);
    close(fd);
    // A descriptor is free again.
    ResumeAccepting();
}

void TServer::Append(TClientList& list, TLinksOf links, int fd, TClient& client) {
    client.*links = TLinks{list.Back, -1};
    if (list.Back >= 0) {
        (m_clients.Find(list.Back)->*links).Next = fd;
    } else {
        // A first deadline where there was none.
        list.Front = fd;
        m_deadlinesMoved = true;
    }
    list.Back = fd;
}

void TServer::Unlink(TClientList& list, TLinksOf links, int fd, TClient& client) {
    const TLinks place = client.*links;
    if (place.Prev >= 0)
        (m_clients.Find(place.Prev)->*links).Next = place.Next;
    else if (list.Front == fd)
        list.Front = place.Next;
    if (place.Next >= 0)
        (m_clients.Find(place.Next)->*links).Prev = place.Prev;
    else if (list.Back == fd)
        list.Back = place.Prev;
    client.*links = TLinks{};
}

std::optional<std::chrono::steady_clock::time_point> TServer::NextDeadline() const {
    std::optional<TClock::time_point> next;
    if (m_options.IdleTimeoutSeconds > 0 && m_byActivity.Front >= 0)
        next = m_clients.Find(m_byActivity.Front)->LastActive +
               std::chrono::seconds(m_options.IdleTimeoutSeconds);
    if (m_options.FrameTimeoutSeconds > 0 && m_byFrameStart.Front >= 0) {
        const auto frameEnd = m_clients.Find(m_byFrameStart.Front)->FrameStart +
                              std::chrono::seconds(m_options.FrameTimeoutSeconds);
        if (!next || frameEnd < *next)
            next = frameEnd;
    }
    if (m_acceptPaused && (!next || m_acceptRetry < *next))
        next = m_acceptRetry;
    return next;
}

void TServer::ArmTimer() {
    m_deadlinesMoved = false;
    const std::optional<TClock::time_point> next = NextDeadline();
    // None due, or the timer fires no later than the next one: a wake-up
    // too early only finds nothing to do and arms it again.
    if (!next || (m_timerArmed && m_armedFor <= *next))
        return;
    const auto since = next->time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(seconds.count());
    when.it_value.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    // A time of zero would disarm it: a deadline that early is due at once.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1;
    if (timerfd_settime(m_timer.Get(), TFD_TIMER_ABSTIME, &when, nullptr) != 0)
        ThrowSystemError("timerfd_settime");
    m_timerArmed = true;
    m_armedFor = *next;
}

void TServer::DropIdleClients() {
    if (m_options.IdleTimeoutSeconds <= 0)
        return;
    const auto limit = std::chrono::seconds(m_options.IdleTimeoutSeconds);
    while (m_byActivity.Front >= 0 && m_now - m_clients.Find(m_byActivity.Front)->LastActive >= limit)
        Drop(m_byActivity.Front,
             "dropped: idle for " + std::to_string(m_options.IdleTimeoutSeconds) + " s");
}

void TServer::DropSlowFrames() {
    if (m_options.FrameTimeoutSeconds <= 0)
        return;
    const auto limit = std::chrono::seconds(m_options.FrameTimeoutSeconds);
    while (m_byFrameStart.Front >= 0 &&
           m_now - m_clients.Find(m_byFrameStart.Front)->FrameStart >= limit)
        Drop(m_byFrameStart.Front, "dropped: no whole request within " +
                                       std::to_string(m_options.FrameTimeoutSeconds) + " s");
}
