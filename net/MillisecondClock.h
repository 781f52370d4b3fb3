#pragma once

#include <cstdint>
#include <functional>

// Milliseconds since the system started (CLOCK_MONOTONIC), 32 bits, wrapping.
std::uint32_t MillisecondClock();

// Replaces the clock, for tests; an empty function restores the system's.
void SetMillisecondClock(std::function<std::uint32_t()> clock);
