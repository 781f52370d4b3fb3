#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using TClock = std::chrono::steady_clock;

inline double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

inline double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs both sides in turn, swapping which goes first every round, so that a
// slow spell of a noisy machine falls on both alike. An odd count gets one
// round more: each side then goes first equally often, and a turn that
// costs more for going first (or second) moves neither median alone.
inline void Alternate(int rounds, const std::function<double()>& ours,
                      const std::function<double()>& floor, std::vector<double>& oursSamples,
                      std::vector<double>& floorSamples) {
    rounds += rounds % 2;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            oursSamples.push_back(ours());
            floorSamples.push_back(floor());
        } else {
            floorSamples.push_back(floor());
            oursSamples.push_back(ours());
        }
    }
}

// One line of the results table, read by run-bench.sh. The ratio is given
// by the caller, since for a rate it is ours over the floor's and for a cost
// the other way round is not wanted either: each target names its ratio.
inline void PrintRow(const std::string& name, const std::string& unit, double ours, double floor,
                     double ratio, const std::string& target) {
    std::printf("ROW|%s|%s|%.4g|%.4g|%.3f|%s\n", name.c_str(), unit.c_str(), ours, floor, ratio,
                target.c_str());
    std::fflush(stdout);
}

// A finding that is not a ratio, printed under the table.
inline void PrintNote(const std::string& text) {
    std::printf("NOTE|%s\n", text.c_str());
    std::fflush(stdout);
}

inline void Progress(const std::string& text) {
    std::fprintf(stderr, "  %s\n", text.c_str());
}

// A field of /proc/PID/status in kB, such as "VmHWM" or "VmRSS"; -1 if absent.
inline long StatusKb(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

} // namespace bench
