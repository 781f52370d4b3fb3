#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sys/FileDescriptor.h"

// Opens a regular file for reading without ever blocking: a FIFO or a
// device standing at the path must not hang the caller, so anything that
// is not a regular file counts as missing. On success *size (when given)
// is the file's size at the time of opening. Invalid when it fails.
TFileDescriptor OpenRegularFile(const std::string& path, std::uint64_t* size = nullptr);

// What is left to read from the file, or nothing when a read fails or it
// comes to more than `most` bytes (a file may grow after it was measured).
std::optional<std::string> ReadRest(const TFileDescriptor& file, std::size_t most);
