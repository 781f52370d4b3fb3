/*
 * Reads the program's options, each number judged alone, so one bad value does not disturb the
 * other.
 */
#include "Config.h"
#include "ConfigInteger.h"
#include "ConfigOptions.h"

bool ReadFollowPlugging(const std::string& path) {
    // Text such as "yes" converts to 0 and so counts as off; "-1" counts as on.
    return ReadConfigInteger(path, OptionsSection, "FollowPlugging") != 0;
}

namespace {

std::int32_t Within(std::int32_t value, std::int32_t low, std::int32_t high, std::int32_t other) {
    return value >= low && value <= high ? value : other;
}

} // namespace

TKeepCheckingSettings KeepCheckingSettingsFrom(std::int32_t intervalMs, std::int32_t spanSeconds) {
    const TKeepCheckingSettings defaults;
    TKeepCheckingSettings settings;
    // A missing key arrives as 0, below both ranges; 50 gives 1000, not the nearest bound 100.
    settings.IntervalMs = Within(intervalMs, 100, 3600000, defaults.IntervalMs);
    settings.SpanSeconds = Within(spanSeconds, 10, 86400, defaults.SpanSeconds);
    return settings;
}

TKeepCheckingSettings ReadKeepCheckingSettings(const std::string& path) {
    const std::vector<std::string> values = ReadConfigStrings(
        path, {{OptionsSection, "KeepCheckingIntervalMS"}, {OptionsSection, "KeepCheckingSpanS"}});
    return KeepCheckingSettingsFrom(ConfigTextToInteger(values[0]), ConfigTextToInteger(values[1]));
}
