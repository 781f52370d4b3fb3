#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sys/FileDescriptor.h"
#include "server/FrameHandler.h"
#include "server/ServerOptions.h"

// The server's one event loop: a non-blocking listener and its clients on
// epoll, SIGINT and SIGTERM through a signalfd. Output lines go to stdout.
class TServer {
public:
    // Binds and listens; throws std::runtime_error with the system's reason.
    // SIGINT and SIGTERM must already be blocked in every thread.
    explicit TServer(const TServerOptions& options);
    ~TServer();

    // The address and port actually bound.
    std::string Endpoint() const;

    // Serves until SIGINT or SIGTERM arrives; returns its name.
    std::string Run();

private:
    struct TClient;
    using TClock = std::chrono::steady_clock;

    void Watch(int fd, std::uint32_t events);
    void AcceptAll();
    void OnClientEvent(TClient& client, std::uint32_t events);
    bool ReadFrom(TClient& client);
    bool Flush(TClient& client);
    void UpdateInterest(TClient& client);
    void Drop(int fd, const std::string& reason);
    int MsUntilNextIdleDrop() const;
    void DropIdleClients();

    TServerOptions m_options;
    TFileDescriptor m_epoll;
    TFileDescriptor m_listener;
    TFileDescriptor m_signals;
    TFileDescriptor m_spare; // given up to refuse a client when out of descriptors
    std::map<int, std::unique_ptr<TClient>> m_clients;
    unsigned m_nextClientNumber = 1;
};
