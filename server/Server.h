#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/FrameHandler.h"
#include "server/Listeners.h"
#include "server/ServerOptions.h"
#include "sys/FileDescriptor.h"

// The server's one event loop: a non-blocking listener and its clients on
// epoll, SIGINT and SIGTERM through a signalfd. Output lines go to ServerLog().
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
    struct TClient;
    using TClock = std::chrono::steady_clock;

    void Watch(int fd, std::uint32_t events);
    void Unwatch(int fd);
    bool IsListener(int fd) const;
    void AcceptAll(int listener);
    enum class TRefusal { Refused, NoneWaiting, Failed };
    TRefusal RefuseOne(int listener);
    void StartRefusing(int error);
    void PauseAccepting();
    void ResumeAccepting();
    void OnClientEvent(TClient& client, std::uint32_t events);
    bool ReadFrom(TClient& client);
    bool Serve(TClient& client);
    bool Flush(TClient& client);
    void Touch(TClient& client);
    bool UpdateInterest(TClient& client);
    void TimeFrame(TClient& client);
    void StopFrameClock(TClient& client);
    std::size_t Room(const TClient& client) const;
    void Account(TClient& client);
    void HoldBack(TClient& client);
    void ResumeHeldBack();
    void Drop(int fd, const std::string& reason);
    int MsUntilNextTimer() const;
    void DropIdleClients();
    void DropSlowFrames();

    TServerOptions m_options;
    TFileDescriptor m_epoll;
    TListening m_listening;
    TFileDescriptor m_signals;
    TFileDescriptor m_spare; // given up to refuse a client when out of descriptors
    std::map<int, std::unique_ptr<TClient>> m_clients;
    // Least recently active first: with one time-out for all, that is the
    // order of their idle deadlines, so the idle check looks at the front only.
    std::list<TClient*> m_byActivity;
    // Clients with a frame begun and not yet whole, earliest first: with one
    // time-out for all, the frame check too looks at the front only.
    std::list<TClient*> m_byFrameStart;
    unsigned m_nextClientNumber = 1;
    // One copy of the reply texts for all clients.
    std::shared_ptr<const TServerTexts> m_texts;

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
