// The floor of tagmark-cli ping: one blocking connection, probe k sent at
// the start plus k intervals (an absolute sleep), each reply read whole and
// one line written for it, then the time from the start to the last reply.
// Usage: bench-floor-ping PORT COUNT INTERVAL_MS
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/Wire.h"

namespace {

double Ms(const timespec& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT COUNT INTERVAL_MS\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int count = std::atoi(argv[2]);
    const long intervalNs = std::atol(argv[3]) * 1000000L;
    const int fd = bench::ConnectLoopback(port);
    if (fd < 0)
        return 1;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    timespec sent{};
    timespec got{};
    for (int k = 0; k < count; ++k) {
        const long long at = static_cast<long long>(start.tv_nsec) + k * static_cast<long long>(intervalNs);
        timespec due{start.tv_sec + static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
        }
        ::clock_gettime(CLOCK_MONOTONIC, &sent);
        const auto ping = bench::PingFrame(static_cast<std::uint8_t>(k + 1));
        if (!bench::SendAll(fd, ping.data(), ping.size()) || !bench::RecvReply(fd, 12))
            return 1;
        ::clock_gettime(CLOCK_MONOTONIC, &got);
        std::printf("reply from 127.0.0.1:%d: seq=%d time=%.2f ms\n", port, k + 1, Ms(got) - Ms(sent));
        std::fflush(stdout);
    }
    std::printf("time %.3f ms last %.3f ms\n", Ms(got) - Ms(start), Ms(got) - Ms(sent));
    ::close(fd);
    return 0;
}
