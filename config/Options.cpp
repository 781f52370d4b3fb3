#include "Config.h"

bool ReadFollowPlugging(const std::string& path) {
    return ReadConfigInteger(path, "Options", "FollowPlugging") != 0;
}

namespace {

std::int32_t Within(std::int32_t value, std::int32_t low, std::int32_t high, std::int32_t other) {
    return value >= low && value <= high ? value : other;
}

} // namespace

TKeepCheckingSettings ReadKeepCheckingSettings(const std::string& path) {
    const TKeepCheckingSettings defaults;
    TKeepCheckingSettings settings;
    settings.IntervalMs = Within(ReadConfigInteger(path, "Options", "KeepCheckingIntervalMS"), 100,
                                 3600000, defaults.IntervalMs);
    settings.SpanSeconds = Within(ReadConfigInteger(path, "Options", "KeepCheckingSpanS"), 10,
                                  86400, defaults.SpanSeconds);
    return settings;
}
