// tagmark-cli term in pipe mode against its floor, cat, both reading the
// near end of a pseudo-terminal in raw mode and writing to a pipe that this
// program empties, while it feeds the far end. Throughput in bytes per CPU
// second of the reader (user and system time from wait4), and the reader's
// resident memory after 10 MB and after 100 MB.
//
// Both readers run at the same time, each on a processor of its own with
// its feeder (a thread of this program) on another; the two swap
// processors every round and which starts first every other round. What a
// reader costs per byte depends much on the rest of the machine (waking an
// idle processor, the kernel's workers that move the bytes between the
// terminal's ends), and a busy spell then falls on both alike.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Main.h"
#include "common/Measure.h"
#include "common/Process.h"

extern char** environ;

namespace {

constexpr std::size_t Small = 10u << 20;
constexpr std::size_t Large = 100u << 20;
constexpr int Rounds = 14;

// One reader: args with "@" for the node, fed total bytes.
struct TReader {
    std::vector<std::string> Args;
    int Cpu = -1;       // the reader's processor
    int FeederCpu = -1; // its feeder's
    int Master = -1;
    int Out = -1;
    pid_t Pid = -1;
    std::size_t Fed = 0;
    std::size_t Got = 0;
    double CpuSeconds = 0;
    long RssSmallKb = 0;
    long RssLargeKb = 0;
};

void Start(TReader& reader) {
    int slave = -1;
    char name[256] = {};
    if (openpty(&reader.Master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty");
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::vector<std::string> args = reader.Args;
    for (std::string& arg : args)
        if (arg == "@")
            arg = name;
    int out[2];
    // Nothing of one reader's may leak into the other's process.
    fcntl(reader.Master, F_SETFD, FD_CLOEXEC);
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (args[0] == "cat")
        posix_spawn_file_actions_addopen(&actions, 0, name, O_RDONLY | O_NOCTTY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    bench::RunOn(reader.Cpu);
    const int spawned =
        posix_spawnp(&reader.Pid, argv[0], &actions, nullptr, argv.data(), environ);
    bench::RunOn(-1);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + args[0]);
    ::close(out[1]);
    ::close(slave);
    reader.Out = out[0];
    fcntl(reader.Master, F_SETFL, fcntl(reader.Master, F_GETFL) | O_NONBLOCK);
    fcntl(reader.Out, F_SETFL, fcntl(reader.Out, F_GETFL) | O_NONBLOCK);
}

void Finish(TReader& reader) {
    reader.RssLargeKb = bench::StatusKb(reader.Pid, "VmRSS");
    ::kill(reader.Pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(reader.Pid, &status, 0, &usage);
    reader.CpuSeconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    ::close(reader.Master);
    ::close(reader.Out);
}

// Feeds the reader total bytes and empties its pipe.
void Feed(TReader& reader, std::size_t total) {
    std::string block(64 * 1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131) & 0xFF);
    std::vector<char> sink(256 * 1024);
    while (reader.Got < total) {
        pollfd fds[2] = {{reader.Out, POLLIN, 0},
                         {reader.Master, static_cast<short>(reader.Fed < total ? POLLOUT : 0), 0}};
        if (::poll(fds, 2, 10000) <= 0)
            throw std::runtime_error(reader.Args[0] + " stalled at " +
                                     std::to_string(reader.Got) + " bytes");
        if (fds[1].revents & POLLOUT) {
            const std::size_t want = std::min(block.size(), total - reader.Fed);
            const ssize_t n = ::write(reader.Master, block.data(), want);
            if (n > 0)
                reader.Fed += static_cast<std::size_t>(n);
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(reader.Out, sink.data(), sink.size());
            if (n <= 0)
                throw std::runtime_error(reader.Args[0] + " ended early");
            const std::size_t before = reader.Got;
            reader.Got += static_cast<std::size_t>(n);
            if (before < Small && reader.Got >= Small)
                reader.RssSmallKb = bench::StatusKb(reader.Pid, "VmRSS");
        }
    }
    Finish(reader);
}

// Both readers at once, each fed by a thread of its own on its own
// processor.
void Run(std::vector<TReader>& readers, std::size_t total) {
    for (TReader& reader : readers)
        Start(reader);
    // Give the readers time to open the port before bytes flow.
    ::usleep(300000);
    std::vector<std::string> failures(readers.size());
    std::vector<std::thread> feeders;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        feeders.emplace_back([&, i] {
            bench::RunOn(readers[i].FeederCpu);
            try {
                Feed(readers[i], total);
            } catch (const std::exception& e) {
                failures[i] = e.what();
                ::kill(readers[i].Pid, SIGKILL);
            }
        });
    }
    for (std::thread& feeder : feeders)
        feeder.join();
    for (const std::string& failure : failures)
        if (!failure.empty())
            throw std::runtime_error(failure);
}

} // namespace

static int Run(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BIN_DIR\n", argv[0]);
        return 2;
    }
    const std::string cli = std::string(argv[1]) + "/tagmark-cli";
    const std::vector<std::string> oursArgs = {cli, "--no-log", "term", "@", "--timeout", "60"};
    // A reader and its feeder on two of the last four processors, the other
    // reader and its feeder on the other two; any where there are fewer.
    const std::array<int, 4> cpus = bench::LastProcessors<4>();
    std::vector<double> ours;
    std::vector<double> floor;
    std::vector<double> rssSmall;
    std::vector<double> rssLarge;
    bench::Progress("term pipe mode against cat, side by side, " + std::to_string(Rounds) +
                    " rounds of 100 MB");
    // A first short round, not counted, brings both programs' files into
    // memory.
    for (int round = -1; round < Rounds; ++round) {
        // The processors swap every round, and which reader starts first
        // every other round.
        const std::size_t oursAt = (round / 2) % 2 == 0 ? 0 : 1;
        const std::size_t catAt = 1 - oursAt;
        const std::size_t oursCpus = round % 2 == 0 ? 0 : 2;
        std::vector<TReader> readers(2);
        readers[oursAt].Args = oursArgs;
        readers[oursAt].Cpu = cpus[oursCpus];
        readers[oursAt].FeederCpu = cpus[oursCpus + 1];
        readers[catAt].Args = {"cat"};
        readers[catAt].Cpu = cpus[2 - oursCpus];
        readers[catAt].FeederCpu = cpus[3 - oursCpus];
        Run(readers, round < 0 ? Small : Large);
        if (round < 0)
            continue;
        const TReader& term = readers[oursAt];
        ours.push_back(static_cast<double>(Large) / std::max(term.CpuSeconds, 1e-6));
        floor.push_back(static_cast<double>(Large) / std::max(readers[catAt].CpuSeconds, 1e-6));
        rssSmall.push_back(static_cast<double>(term.RssSmallKb));
        rssLarge.push_back(static_cast<double>(term.RssLargeKb));
    }
    const double o = bench::Median(ours);
    const double f = bench::Median(floor);
    bench::PrintRow("term pipe mode, pty to pipe (cat's floor)", "MB/CPU s", o / 1e6, f / 1e6,
                    o / f, ">= 0.9");
    const double small = bench::Median(rssSmall);
    const double large = bench::Median(rssLarge);
    bench::PrintRow("term resident memory after 100 MB (after 10 MB)", "MiB", large / 1024,
                    small / 1024, large / small, "<= 1.05");
    return 0;
}

int main(int argc, char** argv) {
    return bench::GuardedMain(argv[0], [&] { return Run(argc, argv); });
}
