#pragma once

#include <cstdint>
#include <string_view>

// Converts a configuration value to a signed 32-bit integer: leading blanks,
// an optional sign, then decimal digits or a hexadecimal marker ("$", "x",
// "X", "0x", "0X") and hexadecimal digits. Anything else gives 0.
std::int32_t ConfigTextToInteger(std::string_view text);
