// Start-up: from exec until the main window is shown and the banner and
// version line are on disk, for tagmark and for the floor window, each run
// from its own copy in a temporary folder on the offscreen platform. Also
// the peak resident memory at that moment. Both start on the same processor,
// one the benchmark leaves to them.
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/Main.h"
#include "common/Measure.h"
#include "common/Process.h"
#include "common/TempFolder.h"

namespace {

// Results of these first starts are dropped, so the cost of first loading the programs and
// libraries from disk stays out of the medians.
constexpr int WarmUpRuns = 3;
constexpr int Rounds = 102;
// Tested once per turn of the wait loop, so a run can overshoot it by about one 100 ms poll.
constexpr double GiveUpSeconds = 30;

struct TStart {
    double Seconds = 0;
    double PeakMiB = 0;
};

// A log that does not exist yet reads as empty text and gives false, so this can be called before
// the program has created it. Binary mode keeps the \r\n, and requiring it after each text means a
// half-written line does not count.
bool LogHasStartLines(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(" +++++++++++++++++++New Session++++++++++++++\r\n") != std::string::npos &&
           text.find(" Zarnex Tagmark example version 0.24\r\n") != std::string::npos;
}

TStart StartOnce(const std::string& program, const std::string& probe,
                 const bench::TProcessors& processors) {
    const std::string folder = std::filesystem::path(program).parent_path();
    const std::string log = folder + "/LogFile.txt";
    // StartOnce is called repeatedly on the same folder, and lines left by the previous run would
    // end the wait at once. Removing an absent file is no error.
    std::filesystem::remove(log);

    int shownPipe[2];
    if (::pipe2(shownPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    bench::TSpawnOptions options;
    options.Args = {program};
    // The probe is told descriptor 3, so the pipe's write end passed as ExtraFd has to arrive in
    // the child under that number.
    options.Environment = {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C", "LD_PRELOAD=" + probe,
                           "TAGMARK_BENCH_SHOWN_FD=3"};
    options.ExtraFd = shownPipe[1];

    // Each program starts on a processor of its own, the same for both.
    bench::RunOn(processors.Program);
    // Taken before Spawn, so creating the process counts towards the time.
    const auto start = bench::TClock::now();
    const pid_t pid = bench::Spawn(options);
    // The child keeps the processor it was started on, while this process moves away so that its
    // polling does not compete with it.
    bench::RunOn(processors.Bench);
    ::close(shownPipe[1]);

    bool shown = false;
    bool logged = false;
    while (!(shown && logged)) {
        if (bench::SecondsSince(start) > GiveUpSeconds) {
            bench::Kill(pid);
            ::close(shownPipe[0]);
            throw std::runtime_error(program + " did not show its window with the log written");
        }
        if (!shown) {
            pollfd wait{shownPipe[0], POLLIN, 0};
            // The 100 ms limit brings control back to the deadline check when nothing arrives. A
            // hang-up also makes poll return above zero.
            if (::poll(&wait, 1, 100) > 0) {
                char byte = 0;
                // This process has closed its own write end, so if the child exits without
                // reporting, the read returns 0 instead of blocking.
                if (::read(shownPipe[0], &byte, 1) != 1) {
                    bench::Kill(pid);
                    ::close(shownPipe[0]);
                    throw std::runtime_error(program + " ended before showing its window");
                }
                shown = true;
            }
            continue;
        }
        // Looked at only once the window is shown, so the time ends at the later of the two
        // events, give or take the 100 microsecond sleep and the reading of the log.
        logged = LogHasStartLines(log);
        if (!logged)
            ::usleep(100);
    }
    TStart result;
    result.Seconds = bench::SecondsSince(start);
    // Read while the process still runs, as its status is gone after the kill. The figure is in
    // kB: 51200 gives 50 MiB.
    result.PeakMiB = static_cast<double>(bench::StatusKb(pid, "VmHWM")) / 1024.0;
    bench::Kill(pid);
    ::close(shownPipe[0]);
    return result;
}

void CopyInto(const std::string& from, const bench::TTempFolder& to, const std::string& name) {
    std::filesystem::copy_file(from, to.File(name));
}

} // namespace

static int Run(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BIN_FOLDER FLOOR_PROGRAM SHOWN_PROBE\n", argv[0]);
        return 2;
    }
    const std::string bin = argv[1];
    const std::string probe = argv[3];

    // Copies, so that each writes its log beside itself and not in the build.
    const bench::TTempFolder oursFolder;
    for (const char* file : {"tagmark", "libzxdrv.so", "zxdrv.conf"})
        CopyInto(bin + "/" + file, oursFolder, file);
    const bench::TTempFolder floorFolder;
    CopyInto(argv[2], floorFolder, "floor-window");
    const std::string ours = oursFolder.File("tagmark");
    const std::string floor = floorFolder.File("floor-window");

    const bench::TProcessors processors = bench::PickProcessors();
    bench::RunOn(processors.Bench);
    bench::Progress("start-up: warming up");
    for (int i = 0; i < WarmUpRuns; ++i) {
        StartOnce(ours, probe, processors);
        StartOnce(floor, probe, processors);
    }
    bench::Progress("start-up: " + std::to_string(Rounds) + " rounds");
    std::vector<double> oursMs, floorMs, oursMiB, floorMiB;
    // Each start yields two figures, so they are stored through the references, and the 0.0
    // returned only fills the unused vectors handed to Alternate.
    const auto run = [&](const std::string& program, std::vector<double>& ms,
                         std::vector<double>& mib) {
        const TStart start = StartOnce(program, probe, processors);
        ms.push_back(start.Seconds * 1000);
        mib.push_back(start.PeakMiB);
        return 0.0;
    };
    std::vector<double> unused1, unused2;
    bench::Alternate(
        Rounds, [&] { return run(ours, oursMs, oursMiB); },
        [&] { return run(floor, floorMs, floorMiB); }, unused1, unused2);

    const double ms = bench::Median(oursMs);
    const double floorTime = bench::Median(floorMs);
    // The ratio is ours over the floor: 412 ms against 400 ms gives 1.03, just at the target.
    bench::PrintRow("start-up to window shown and log written", "ms", ms, floorTime, ms / floorTime,
                    "<= 1.03");
    const double mib = bench::Median(oursMiB);
    const double floorMem = bench::Median(floorMiB);
    bench::PrintRow("peak resident memory after start", "MiB", mib, floorMem, mib / floorMem,
                    "<= 1.03");
    return 0;
}

int main(int argc, char** argv) {
    return bench::GuardedMain(argv[0], [&] { return Run(argc, argv); });
}
