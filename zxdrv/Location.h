#pragma once

#include <cstdint>
#include <string_view>

namespace zxdrv {

// The location identifier of a USB device from its kernel "busnum" and
// "devpath" attributes (e.g. "1" and "2.3"), packed as zxdrv.h describes;
// 0 when they do not fit or are malformed.
std::uint32_t LocationId(std::string_view busnum, std::string_view devpath);

} // namespace zxdrv
