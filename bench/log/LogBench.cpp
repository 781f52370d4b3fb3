// The log: WriteLogLine lines per second against a bare loop that opens the
// file for appending, writes the same line and closes it again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/Main.h"
#include "common/Measure.h"
#include "common/Process.h"
#include "common/TempFolder.h"
#include "log/DebugFile.h"

namespace {

constexpr int Rounds = 32;
constexpr int LinesPerSample = 5000;
const std::string Message = "Connecting to server 127.0.0.1 at port 5000";

double OursSeconds() {
    ::unlink(LogFilePath.c_str());
    const auto start = bench::TClock::now();
    for (int i = 0; i < LinesPerSample; ++i)
        WriteLogLine(Message);
    return bench::SecondsSince(start);
}

double FloorSeconds(const std::string& file, const std::string& line) {
    ::unlink(file.c_str());
    const auto start = bench::TClock::now();
    for (int i = 0; i < LinesPerSample; ++i) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::close(fd) != 0)
            throw std::runtime_error("the floor could not write its log");
    }
    return bench::SecondsSince(start);
}

} // namespace

static int Run() {
    // One processor for both, so that a move between processors falls on
    // neither.
    bench::RunOn(bench::PickProcessors().Program);
    const bench::TTempFolder folder;
    LogFilePath = folder.File("LogFile.txt");
    const std::string floorFile = folder.File("FloorLog.txt");
    // The same bytes as a line of ours; the time stamp barely changes.
    const std::string line = FormatTimestamp() + " " + Message + "\r\n";

    bench::Progress("log: " + std::to_string(Rounds) + " rounds of " +
                    std::to_string(LinesPerSample) + " lines");
    OursSeconds();
    FloorSeconds(floorFile, line);
    std::vector<double> ours, floor;
    bench::Alternate(
        Rounds, [] { return OursSeconds(); }, [&] { return FloorSeconds(floorFile, line); }, ours,
        floor);
    const double rate = LinesPerSample / bench::Median(ours);
    const double floorRate = LinesPerSample / bench::Median(floor);
    // A cost ratio: the floor's rate over ours is our time over its time.
    bench::PrintRow("log, WriteLogLine", "lines/s", rate, floorRate, floorRate / rate, "<= 1.05");
    return 0;
}

int main(int, char** argv) {
    return bench::GuardedMain(argv[0], [] { return Run(); });
}
