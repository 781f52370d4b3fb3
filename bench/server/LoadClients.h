/*
 * Puts a closed-loop load on a server and measures how many replies per second come back. The
 * constructor connects the clients and registers them with epoll; a run then sends one request on
 * each, and from there every complete reply triggers that client's next request. The reply counter
 * grows across runs, so a rate is the difference between two readings of it. Each run ends by
 * draining, which leaves the connections open and idle for the next one. Failures to connect or
 * send, and a close by the server, are thrown as exceptions.
 */
#pragma once

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/Measure.h"
#include "common/Wire.h"

namespace bench {

// Clients that each keep one request in flight and send the next as soon
// as the reply is in, cycling through the three request types. All run on
// one thread, on epoll.
class TLoadClients {
public:
    TLoadClients(int port, int count) : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
        for (int i = 0; i < count; ++i) {
            const int fd = ConnectLoopback(port);
            if (fd < 0)
                throw std::runtime_error("cannot connect a load client");
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            m_clients.push_back(TClient{fd});
            epoll_event event{};
            event.events = EPOLLIN;
            // Events carry the client's index, not its address, since the vector may move its
            // elements as it grows.
            event.data.u32 = static_cast<std::uint32_t>(i);
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        }
    }
    ~TLoadClients() {
        for (const TClient& c : m_clients)
            ::close(c.Fd);
        ::close(m_epoll);
    }
    // The destructor closes the descriptors, so a copy would close them a second time.
    TLoadClients(const TLoadClients&) = delete;
    TLoadClients& operator=(const TLoadClients&) = delete;

    // Exchanges per second over the given time, after a short warm-up.
    double Run(double seconds) {
        for (TClient& c : m_clients)
            SendNext(c);
        const double warmUp = 0.05;
        const auto start = TClock::now();
        // Negative until the warm-up has passed; then it holds the reply count from which the rate
        // is measured.
        long atWarm = -1;
        epoll_event events[256];
        for (;;) {
            const double elapsed = SecondsSince(start);
            if (atWarm < 0 && elapsed >= warmUp)
                atWarm = m_replies;
            // Tested after the warm-up mark, so atWarm is set before the loop can end, even if one
            // wait ran past both times.
            if (elapsed >= warmUp + seconds)
                break;
            // The 10 ms limit brings the loop back to the clock even when no reply arrives.
            const int n = ::epoll_wait(m_epoll, events, 256, 10);
            for (int i = 0; i < n; ++i)
                OnReadable(m_clients[events[i].data.u32]);
        }
        // Divides by the time really elapsed, as the last wait may overrun: 10,000 replies after
        // the mark, with 0.55 s on the clock, give 20,000 a second.
        const double rate =
            static_cast<double>(m_replies - atWarm) / (SecondsSince(start) - warmUp);
        Drain();
        return rate;
    }

private:
    struct TClient {
        int Fd;
        std::uint8_t In[4 * FrameMaxSize] = {};
        // Bytes held in In, including a partial reply kept until the next read.
        std::size_t Got = 0;
        std::uint8_t Next = 0;
        std::uint8_t Id = 0;
        bool Waiting = false;
    };

    void SendNext(TClient& c) {
        static constexpr std::uint8_t Types[] = {11, 1, 3};
        const std::uint8_t type = Types[c.Next++ % 3];
        ++c.Id;
        bool sent = false;
        if (type == 11) {
            const auto frame = PingFrame(c.Id);
            sent = SendAll(c.Fd, frame.data(), frame.size());
        } else {
            const auto frame = TextRequestFrame(type, c.Id);
            sent = SendAll(c.Fd, frame.data(), frame.size());
        }
        if (!sent)
            throw std::runtime_error("a load client could not send");
        c.Waiting = true;
    }

    void OnReadable(TClient& c) {
        const ssize_t n = ::recv(c.Fd, c.In + c.Got, sizeof c.In - c.Got, 0);
        if (n == 0)
            throw std::runtime_error("the server closed a load client");
        // Nothing was taken in. The epoll registration is level-triggered, so unread data is
        // reported again.
        if (n < 0)
            return;
        c.Got += static_cast<std::size_t>(n);
        // The header must be in before its length can be read. With 15 bytes held and a length of
        // 12, one reply is counted and the other 3 bytes move to the front.
        while (c.Got >= FrameHeaderSize && c.Got >= FrameLength(c.In)) {
            const std::size_t length = FrameLength(c.In);
            std::copy(c.In + length, c.In + c.Got, c.In);
            c.Got -= length;
            ++m_replies;
            c.Waiting = false;
            // While draining, a reply must not start another request, or the wait would never end.
            if (!m_draining)
                SendNext(c);
        }
    }

    // Takes in the replies still in flight, so the next run starts clean.
    void Drain() {
        m_draining = true;
        epoll_event events[256];
        const auto start = TClock::now();
        // Waits at most about five seconds, so a reply that never comes cannot hang the benchmark.
        while (SecondsSince(start) < 5) {
            bool waiting = false;
            for (const TClient& c : m_clients)
                waiting = waiting || c.Waiting;
            if (!waiting)
                break;
            const int n = ::epoll_wait(m_epoll, events, 256, 10);
            for (int i = 0; i < n; ++i)
                OnReadable(m_clients[events[i].data.u32]);
        }
        m_draining = false;
    }

    int m_epoll;
    std::vector<TClient> m_clients;
    long m_replies = 0;
    bool m_draining = false;
};

} // namespace bench
