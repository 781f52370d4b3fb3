#pragma once

#include <cstdint>
#include <optional>

// The kernel's termios2 calls, apart: its header cannot be included beside
// libc's <termios.h>.

// Sets both rates of the descriptor to baud with BOTHER (TCSETS2), the rest
// of its settings as they are. False with errno when the port cannot.
bool SetCustomRate(int fd, std::uint32_t baud);

// The custom output rate in bits per second (TCGETS2 with BOTHER); nothing
// when the rate is one of the table's or the port has no termios2.
std::optional<std::uint32_t> ReadRate(int fd);
