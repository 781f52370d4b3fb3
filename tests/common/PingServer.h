#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// A server on 127.0.0.1 (or ::1, given AF_INET6) for the link monitor: it answers every type-11
// request with its type-12 reply, on any number of connections, on a thread
// of its own. Holding replies back, it reads the requests and answers none.
// Stop closes the listener and every connection; Start again takes the same
// port, as a restarted server would.
class TPingServer {
public:
    explicit TPingServer(int family = 2 /* AF_INET */);
    ~TPingServer();
    TPingServer(const TPingServer&) = delete;
    TPingServer& operator=(const TPingServer&) = delete;

    bool Start();
    void Stop();
    int Port() const { return m_port; }
    void HoldReplies(bool hold) { m_hold = hold; }
    // Closes every connection it holds, as an idle time-out would; the
    // listener stays.
    void DropClients() { m_drop = true; }

    int Accepted() const { return m_accepted; }
    int Requests() const { return m_requests; }
    // Connections open now, as the server sees them.
    int Open() const { return m_open; }

private:
    void Run(int listener, int wake);

    int m_family;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_hold{false};
    std::atomic<bool> m_drop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_open{0};
};
