#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/DescriptorTable.h"
#include "server/FrameHandler.h"
#include "server/Listeners.h"
#include "server/ServerOptions.h"
#include "sys/FileDescriptor.h"

// The server's one event loop: non-blocking listeners (one per address) and
// their clients on epoll, SIGINT and SIGTERM through a signalfd. Output lines
// go to ServerLog().
class TServer {
public:
    // Binds and listens; throws std::runtime_error with the system's reason.
    // SIGINT and SIGTERM must already be blocked in every thread.
    explicit TServer(const TServerOptions& options);
    ~TServer();

    // The addresses and the port actually bound, as "ADDRESS:PORT".
    std::vector<std::string> Endpoints() const;
    // One line for each default address the machine does not have.
    const std::vector<std::string>& Notes() const { return m_listening.Notes; }

    // Serves until SIGINT or SIGTERM arrives; returns its name.
    std::string Run();

private:
    using TClock = std::chrono::steady_clock;
    // A list of clients threaded through them by descriptor, oldest first.
    struct TLinks {
        int Prev = -1;
        int Next = -1;
    };
    struct TClientList {
        int Front = -1;
        int Back = -1;
    };

    // One client, by its descriptor in m_clients: a few words, and its two
    // buffers on the heap only while they hold something.
    struct TClient {
        TClient(unsigned number, const TServerTexts& texts) : Frames(texts), Number(number) {}

        TFrameHandler Frames;
        TOutputQueue Output;
        TClock::time_point LastActive = TClock::now();
        // Since the first byte of the frame not yet whole, while the server reads.
        TClock::time_point FrameStart;
        TLinks ByActivity;  // in m_byActivity
        TLinks ByFrameStart; // in m_byFrameStart, while FrameClockRuns
        unsigned Number;
        std::uint32_t Events = 0;
        std::uint32_t Held = 0; // what it adds to m_held
        std::uint32_t FramesAnswered = 0;
        bool FrameClockRuns = false;
        bool HeldBack = false;
        bool InputEnded = false; // the peer has shut down its sending side
        // Its socket may hold bytes not read yet: an event said so and no
        // read has come back short since. Edge-triggered, epoll says it
        // once; the loop reads it again itself (ReadAgain, in m_readAgain).
        bool InputWaiting = false;
        bool ReadAgain = false;
        bool InputEndSeen = false; // epoll said EPOLLRDHUP: a read will end it
    };
    using TLinksOf = TLinks TClient::*;

    void Watch(int fd, std::uint32_t events);
    void Unwatch(int fd);
    bool IsListener(int fd) const;
    void AcceptAll(int listener);
    enum class TRefusal { Refused, NoneWaiting, Failed };
    TRefusal RefuseOne(int listener);
    void StartRefusing(int error);
    void PauseAccepting();
    void ResumeAccepting();
    void OnClientEvent(int fd, TClient& client, std::uint32_t events);
    bool AnsweredAlone(int fd, TClient& client, std::size_t size);
    void Served(int fd, TClient& client);
    void ReadWaitingInput();
    long ReadFrom(int fd, TClient& client);
    bool Serve(int fd, TClient& client, const std::uint8_t* data, std::size_t size);
    bool Send(int fd, TClient& client, const std::uint8_t* data, std::size_t size);
    bool Flush(int fd, TClient& client);
    void Touch(int fd, TClient& client);
    bool UpdateInterest(int fd, TClient& client);
    void TimeFrame(int fd, TClient& client);
    void StopFrameClock(int fd, TClient& client);
    std::size_t Room(const TClient& client) const;
    void Account(TClient& client);
    void HoldBack(int fd, TClient& client);
    void ResumeHeldBack();
    void Drop(int fd, const std::string& reason);
    std::optional<TClock::time_point> NextDeadline() const;
    void ArmTimer();
    void DropIdleClients();
    void DropSlowFrames();
    void Append(TClientList& list, TLinksOf links, int fd, TClient& client);
    void Unlink(TClientList& list, TLinksOf links, int fd, TClient& client);

    TServerOptions m_options;
    TFileDescriptor m_epoll;
    TListening m_listening;
    TFileDescriptor m_signals;
    // Wakes the loop for the next deadline, so that epoll_wait itself waits
    // with no time-out of its own to set up at every call. Armed lazily: a
    // deadline that moved later (a client that talked) lets it fire early
    // once, and it is armed again for the new one.
    TFileDescriptor m_timer;
    bool m_timerArmed = false;
    TClock::time_point m_armedFor;
    // A deadline may now come before the timer: a list that was empty got
    // a client, the listeners rest, or the timer fired. Otherwise each
    // deadline only moves later, and the timer need not be looked at.
    bool m_deadlinesMoved = false;
    TFileDescriptor m_spare; // given up to refuse a client when out of descriptors
    TDescriptorTable<TClient> m_clients;
    // The time the loop last woke: one clock read a round, however many
    // clients it serves, is close enough for time-outs in whole seconds.
    TClock::time_point m_now = TClock::now();
    // Clients to read again in the next round, with input left unread
    // while they had room for more; the round then does not wait.
    std::vector<int> m_readAgain;
    std::vector<int> m_readingAgain;
    // Least recently active first: with one time-out for all, that is the
    // order of their idle deadlines, so the idle check looks at the front only.
    TClientList m_byActivity;
    // Clients with a frame begun and not yet whole, earliest first: with one
    // time-out for all, the frame check too looks at the front only.
    TClientList m_byFrameStart;
    unsigned m_nextClientNumber = 1;
    // One copy of the reply texts for all clients.
    TServerTexts m_texts;
    // What one read brings and the replies to it, for whichever client is
    // served: a client keeps only what is left over.
    std::vector<std::uint8_t> m_readBuffer;
    std::vector<std::uint8_t> m_replies;
    // The reply of a request answered alone.
    std::array<std::uint8_t, TFrameHandler::LoneReplyRoom> m_lone;

    // Memory of all clients' queued replies and unanswered requests, against
    // the queue limit. Past m_greedyLimit only clients with little queued
    // are served, past m_limit none; those held back are read again once it
    // falls below m_resumeAt.
    std::size_t m_held = 0;
    std::size_t m_limit = 0;
    std::size_t m_greedyLimit = 0;
    std::size_t m_resumeAt = 0;
    std::vector<int> m_heldBack;
    bool m_holding = false;

    // Out of descriptors: refusing clients since the first failed accept.
    bool m_refusing = false;
    unsigned long m_refused = 0;
    // The listeners left out of epoll until a descriptor is freed or this
    // time comes, when not even a client could be refused.
    bool m_acceptPaused = false;
    TClock::time_point m_acceptRetry;
};
