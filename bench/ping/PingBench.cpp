// tagmark-cli ping against its floor (a blocking ping-pong on the same
// absolute schedule, a line a probe): the CPU each spends per probe, and
// how far ping's last probe starts from where its schedule puts it.
// Usage: bench-ping TAGMARK_CLI TAGMARK_SERVER BENCH_FLOOR_PING
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/Main.h"
#include "common/Measure.h"
#include "common/Process.h"
#include "common/TempFolder.h"

namespace {

constexpr int Rounds = 8;
constexpr int Count = 1000;
constexpr int IntervalMs = 10;

struct TRun {
    double CpuSeconds = 0;
    double SpanMs = 0; // from the start to the last probe's start
};

TRun RunToEnd(const std::vector<std::string>& args, const std::string& output) {
    bench::TSpawnOptions options;
    options.Args = args;
    options.OutputFile = output;
    const pid_t pid = bench::Spawn(options);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed; see " + output);
    TRun run;
    run.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::smatch match;
    // ping: the summary's time and the last reply's round trip.
    static const std::regex pingTime(R"(, time (\d+) ms)");
    static const std::regex lastTrip(R"(rtt min/avg/max/mdev = [\d.]+/[\d.]+/([\d.]+)/)");
    static const std::regex floorTime(R"(time ([\d.]+) ms last ([\d.]+) ms)");
    if (std::regex_search(all, match, floorTime)) {
        run.SpanMs = std::stod(match[1]) - std::stod(match[2]);
    } else if (std::regex_search(all, match, pingTime)) {
        const double time = std::stod(match[1]);
        // The last probe's own round trip, from its line.
        const std::size_t last = all.rfind(" time=");
        const double trip = last == std::string::npos ? 0 : std::stod(all.substr(last + 6));
        run.SpanMs = time - trip;
    } else {
        throw std::runtime_error("no summary in " + output);
    }
    return run;
}

} // namespace

static int Run(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s TAGMARK_CLI TAGMARK_SERVER BENCH_FLOOR_PING\n", argv[0]);
        return 2;
    }
    const bench::TTempFolder folder;
    // The server and each pinger on one processor: a wake-up across the
    // processors of a virtual machine costs many times a probe and varies
    // with the host, and would be most of either side's figure.
    bench::RunOn(bench::PickProcessors().Program);
    const bench::TServerChild server(argv[2], {}, folder.File("server.out"));
    const std::string port = std::to_string(server.Port());
    const std::vector<std::string> ours{argv[1], "ping", "--no-log", "--count", std::to_string(Count),
                                        "--interval", "0.01", "--server", "127.0.0.1:" + port};
    const std::vector<std::string> floor{argv[3], port, std::to_string(Count),
                                         std::to_string(IntervalMs)};
    bench::Progress("ping: " + std::to_string(Rounds) + " rounds of " + std::to_string(Count) +
                    " probes at " + std::to_string(IntervalMs) + " ms");
    std::vector<double> oursCpu, floorCpu, oursLate;
    bench::Alternate(
        Rounds,
        [&] {
            const TRun run = RunToEnd(ours, folder.File("ping.out"));
            oursLate.push_back(run.SpanMs);
            return run.CpuSeconds / Count;
        },
        [&] { return RunToEnd(floor, folder.File("floor.out")).CpuSeconds / Count; }, oursCpu,
        floorCpu);
    const double oursUs = bench::Median(oursCpu) * 1e6;
    const double floorUs = bench::Median(floorCpu) * 1e6;
    bench::PrintRow("ping, CPU per probe", "us", oursUs, floorUs, oursUs / floorUs, "<= 1.10");
    const double scheduled = static_cast<double>((Count - 1) * IntervalMs);
    const double span = bench::Median(oursLate);
    bench::PrintRow("ping, start of probe " + std::to_string(Count - 1) + " at " +
                        std::to_string(IntervalMs) + " ms",
                    "ms", span, scheduled, span / scheduled, "<= 1.001");
    return 0;
}

int main(int argc, char** argv) {
    return bench::GuardedMain(argv[0], [&] { return Run(argc, argv); });
}
