#pragma once

#include <cstdint>

#include "Config.h"

// The section of the program's own options, beside "Server Settings".
inline constexpr char OptionsSection[] = "Options";

// Keep Checking's settings from the two values as read: out of range gives
// the default.
TKeepCheckingSettings KeepCheckingSettingsFrom(std::int32_t intervalMs, std::int32_t spanSeconds);
