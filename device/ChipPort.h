#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The device node of the serial port of a chip of the last listing, found
// by its location identifier (such as "/dev/ttyUSB0"); nothing when it has
// none (no driver bound), is gone since, or the library cannot tell.
std::optional<std::string> FindChipPort(std::uint32_t locId);
