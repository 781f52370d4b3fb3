// The reference server: exchanges per second with 1, 10 and 100 concurrent
// clients and with one client beside 10,000 idle connections, and memory
// per idle connection, against the floor server.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Main.h"
#include "common/Measure.h"
#include "common/Process.h"
#include "common/TempFolder.h"
#include "common/Wire.h"
#include "server/LoadClients.h"

namespace {

// The goals: at least the floor's rate, and per idle connection at most half
// as much memory again as the floor's.
const std::string RateTarget = ">= 1.0";
const std::string MemoryTarget = "<= 1.5";

constexpr int Rounds = 12;
constexpr double WindowSeconds = 0.5;
constexpr int IdleConnections = 1000;
constexpr int MemoryRounds = 3;
constexpr int BesideIdleConnections = 10000;
constexpr int BesideIdleRounds = 12;

// Connections that have had one exchange each and then stay silent.
std::vector<int> OpenIdleConnections(int port, int count) {
    std::vector<int> idle;
    for (int i = 0; i < count; ++i) {
        const int fd = bench::ConnectLoopback(port);
        const auto ping = bench::PingFrame(1);
        if (fd < 0 || !bench::SendAll(fd, ping.data(), ping.size()) || !bench::RecvReply(fd, 12))
            throw std::runtime_error("an idle connection could not be set up");
        idle.push_back(fd);
    }
    return idle;
}

// Closed with a reset, so no TIME_WAIT is left to use up the local ports.
void CloseAbruptly(const std::vector<int>& fds) {
    const linger abrupt{1, 0};
    for (const int fd : fds) {
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        ::close(fd);
    }
}

// Exchanges per second of one busy client while the idle connections stay
// open. Each side's idle connections are there for its turn only, so the
// two sets never add up in this process. The server is let finish with
// them (their lines logged, their closes handled) before the busy client
// starts and before the other side's turn.
double RateBesideIdle(const bench::TServerChild& server) {
    const std::vector<int> idle = OpenIdleConnections(server.Port(), BesideIdleConnections);
    bench::WaitUntilQuiet(server.Pid());
    double rate = 0;
    {
        bench::TLoadClients busy(server.Port(), 1);
        rate = busy.Run(WindowSeconds);
    }
    CloseAbruptly(idle);
    bench::WaitUntilQuiet(server.Pid());
    return rate;
}

// Resident bytes the server gains per connection that has had one exchange
// and then waits. A fresh server each time, so memory freed earlier and
// kept by the allocator does not hide the growth.
double BytesPerIdleConnection(const std::string& program, const std::vector<std::string>& args,
                              const std::string& output) {
    const bench::TServerChild server(program, args, output);
    // Let the first client's work settle the server's own buffers.
    {
        const int fd = bench::ConnectLoopback(server.Port());
        const auto ping = bench::PingFrame(1);
        bench::SendAll(fd, ping.data(), ping.size());
        bench::RecvReply(fd, 12);
        ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long before = bench::StatusKb(server.Pid(), "VmRSS");
    std::vector<int> idle;
    for (int i = 0; i < IdleConnections; ++i) {
        const int fd = bench::ConnectLoopback(server.Port());
        const auto ping = bench::PingFrame(1);
        if (fd < 0 || !bench::SendAll(fd, ping.data(), ping.size()) || !bench::RecvReply(fd, 12))
            throw std::runtime_error("an idle connection could not be set up");
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long after = bench::StatusKb(server.Pid(), "VmRSS");
    for (const int fd : idle)
        ::close(fd);
    return static_cast<double>(after - before) * 1024.0 / IdleConnections;
}

} // namespace

static int Run(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TAGMARK_SERVER FLOOR_SERVER\n", argv[0]);
        return 2;
    }
    // Room for the idle connections, here and in the servers started below.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    // The servers and their clients all on one processor. Each exchange
    // wakes the other side; across processors of a virtual machine that
    // wake-up costs many times the exchange itself and varies from one
    // moment to the next with the host, and the scheduler's choice of where
    // each side runs varies from run to run: on one processor the figure is
    // the work of the exchange, and its spread a few percent.
    bench::RunOn(bench::PickProcessors().Program);

    const bench::TTempFolder folder;
    const std::vector<std::string> oursArgs = {"--idle-timeout", "0"};
    const bench::TServerChild ours(argv[1], oursArgs, folder.File("ours.out"));
    const bench::TServerChild floor(argv[2], {}, folder.File("floor.out"));

    for (const int clients : {1, 10, 100}) {
        bench::Progress("server: " + std::to_string(clients) + " clients");
        bench::TLoadClients oursLoad(ours.Port(), clients);
        bench::TLoadClients floorLoad(floor.Port(), clients);
        std::vector<double> oursRate, floorRate;
        bench::Alternate(
            Rounds, [&] { return oursLoad.Run(WindowSeconds); },
            [&] { return floorLoad.Run(WindowSeconds); }, oursRate, floorRate);
        const double rate = bench::Median(oursRate);
        const double floorMedian = bench::Median(floorRate);
        bench::PrintRow("server, " + std::to_string(clients) + " client" +
                            (clients == 1 ? "" : "s"),
                        "exchanges/s", rate, floorMedian, rate / floorMedian, RateTarget);
    }

    {
        // With the idle check on, as by default: it must not cost each exchange.
        bench::Progress("server: 1 client beside 10,000 idle connections");
        const bench::TServerChild timed(argv[1], {}, folder.File("timed.out"));
        std::vector<double> oursRate, floorRate;
        bench::Alternate(
            BesideIdleRounds, [&] { return RateBesideIdle(timed); },
            [&] { return RateBesideIdle(floor); }, oursRate, floorRate);
        const double rate = bench::Median(oursRate);
        const double floorMedian = bench::Median(floorRate);
        bench::PrintRow("server, 1 client beside 10,000 idle", "exchanges/s", rate, floorMedian,
                        rate / floorMedian, RateTarget);
    }

    bench::Progress("server: memory per idle connection");
    std::vector<double> oursBytes, floorBytes;
    bench::Alternate(
        MemoryRounds,
        [&] { return BytesPerIdleConnection(argv[1], oursArgs, folder.File("mem-ours.out")); },
        [&] { return BytesPerIdleConnection(argv[2], {}, folder.File("mem-floor.out")); },
        oursBytes, floorBytes);
    const double bytes = bench::Median(oursBytes);
    const double floorMedian = bench::Median(floorBytes);
    bench::PrintRow("server, memory per idle connection", "bytes", bytes, floorMedian,
                    floorMedian > 0 ? bytes / floorMedian : 0, MemoryTarget);
    return 0;
}

int main(int argc, char** argv) {
    return bench::GuardedMain(argv[0], [&] { return Run(argc, argv); });
}
