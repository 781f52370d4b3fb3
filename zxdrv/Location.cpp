#include "Location.h"

#include "sys/Text.h"

namespace zxdrv {

namespace {

bool ParseNumber(std::string_view text, std::uint32_t& value) {
    const auto parsed = ::ParseNumber<std::uint32_t>(text);
    value = parsed.value_or(0);
    return parsed.has_value();
}

// The root hub's own devpath is "0": it has a bus but no port.
constexpr std::string_view RootHubPath = "0";

constexpr int MaxHubPorts = 4;

} // namespace

std::uint32_t LocationId(std::string_view busnum, std::string_view devpath) {
    std::uint32_t bus = 0;
    if (!ParseNumber(busnum, bus) || bus == 0 || bus > 0xFF)
        return 0;
    std::uint32_t location = bus << 24;
    if (devpath == RootHubPath)
        return location;

    int depth = 0;
    while (true) {
        const std::size_t dot = devpath.find('.');
        std::uint32_t port = 0;
        if (!ParseNumber(devpath.substr(0, dot), port) || port == 0)
            return 0;
        if (depth == 0) {
            if (port > 0xFF)
                return 0;
            location |= port << 16;
        } else {
            if (depth > MaxHubPorts || port > 0xF)
                return 0;
            location |= port << (4 * (MaxHubPorts - depth));
        }
        ++depth;
        if (dot == std::string_view::npos)
            return location;
        devpath.remove_prefix(dot + 1);
    }
}

} // namespace zxdrv
