#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zxdrv {

// The location identifier of a USB device from its kernel "busnum" and
// "devpath" attributes (e.g. "1" and "2.3"), packed as zxdrv.h describes;
// 0 when they do not fit or are malformed.
std::uint32_t LocationId(std::string_view busnum, std::string_view devpath);

// A location identifier taken apart: the bus and the ports from the root hub
// down; no ports for a root hub itself.
struct TLocation {
    std::uint32_t Bus = 0;
    std::vector<std::uint32_t> Ports;
};

// The bus and ports a location identifier packs, or nothing for 0 and for
// values LocationId never gives (a gap in the port chain, no bus).
std::optional<TLocation> DecodeLocationId(std::uint32_t locationId);

// The device's name in sysfs, "1-1.5.2.3", or "usb1" for a root hub; empty
// when the identifier decodes to nothing.
std::string LocationName(std::uint32_t locationId);

// The same in words, "USB bus 1, port 1.5.2.3" or "USB bus 1, root hub";
// "unknown USB location" when the identifier decodes to nothing.
std::string LocationWords(std::uint32_t locationId);

} // namespace zxdrv
