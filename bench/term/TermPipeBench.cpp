// tagmark-cli term in pipe mode against its floor, cat, both reading the
// near end of a pseudo-terminal in raw mode and writing to a pipe that this
// program empties, while it feeds the far end. Throughput in bytes per CPU
// second of the reader (user and system time from wait4), and the reader's
// resident memory after 10 MB and after 100 MB.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/Measure.h"

extern char** environ;

namespace {

constexpr std::size_t Small = 10u << 20;
constexpr std::size_t Large = 100u << 20;

struct TRun {
    double BytesPerCpuSecond = 0;
    long RssSmallKb = 0;
    long RssLargeKb = 0;
};

// One reader run: args with "@" for the node, fed total bytes.
TRun RunReader(std::vector<std::string> args, std::size_t total) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty");
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    for (std::string& arg : args)
        if (arg == "@")
            arg = name;
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (args[0] == "cat")
        posix_spawn_file_actions_addopen(&actions, 0, name, O_RDONLY | O_NOCTTY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);

    // Give the reader time to open the port before bytes flow.
    ::usleep(300000);
    std::string block(64 * 1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131) & 0xFF);
    std::size_t fed = 0;
    std::size_t got = 0;
    TRun run;
    std::vector<char> sink(256 * 1024);
    while (got < total) {
        pollfd fds[2] = {{out[0], POLLIN, 0},
                         {master, static_cast<short>(fed < total ? POLLOUT : 0), 0}};
        if (::poll(fds, 2, 10000) <= 0)
            throw std::runtime_error("the reader stalled at " + std::to_string(got) + " bytes");
        if (fds[1].revents & POLLOUT) {
            const std::size_t want = std::min(block.size(), total - fed);
            const ssize_t n = ::write(master, block.data(), want);
            if (n > 0)
                fed += static_cast<std::size_t>(n);
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(out[0], sink.data(), sink.size());
            if (n <= 0)
                throw std::runtime_error("the reader ended early");
            const std::size_t before = got;
            got += static_cast<std::size_t>(n);
            if (before < Small && got >= Small)
                run.RssSmallKb = bench::StatusKb(pid, "VmRSS");
        }
    }
    run.RssLargeKb = bench::StatusKb(pid, "VmRSS");
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.BytesPerCpuSecond = static_cast<double>(total) / std::max(cpu, 1e-6);
    ::close(master);
    ::close(out[0]);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BIN_DIR\n", argv[0]);
        return 2;
    }
    const std::string cli = std::string(argv[1]) + "/tagmark-cli";
    std::vector<double> ours;
    std::vector<double> floor;
    std::vector<double> rssSmall;
    std::vector<double> rssLarge;
    bench::Progress("term pipe mode against cat, 3 rounds of 100 MB");
    bench::Alternate(
        3,
        [&] {
            const TRun run = RunReader({cli, "--no-log", "term", "@", "--timeout", "60"}, Large);
            rssSmall.push_back(static_cast<double>(run.RssSmallKb));
            rssLarge.push_back(static_cast<double>(run.RssLargeKb));
            return run.BytesPerCpuSecond;
        },
        [&] { return RunReader({"cat"}, Large).BytesPerCpuSecond; }, ours, floor);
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
