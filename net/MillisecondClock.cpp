/*
 * Gives a 32-bit millisecond count, taken from a replacement function when one is set and from the
 * monotonic system clock otherwise.
 */
#include "net/MillisecondClock.h"

#include <ctime>

namespace {

std::function<std::uint32_t()>& ClockOverride() {
    static std::function<std::uint32_t()> clock;
    return clock;
}

} // namespace

std::uint32_t MillisecondClock() {
    if (const auto& clock = ClockOverride())
        return clock();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    // Only the low 32 bits are kept, so the count starts again at 0 after 4294967295 ms, about
    // 49.7 days.
    return static_cast<std::uint32_t>(ms);
}

void SetMillisecondClock(std::function<std::uint32_t()> clock) {
    ClockOverride() = std::move(clock);
}
