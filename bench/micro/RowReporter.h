#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// Keeps the median of each benchmark's repetitions, by registered name, for
// the results table; prints nothing itself.
class TRowReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }

    // The median real time in nanoseconds, or 0 when the name did not run.
    double Median(const std::string& name) const {
        const auto it = m_medians.find(name);
        return it == m_medians.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_medians;
};

} // namespace bench
