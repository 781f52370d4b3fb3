/*
 * Packs a USB bus and port chain into 32 bits and turns such a value back into text. The bus takes
 * the top 8 bits, the root port the next 8, and up to four hub ports 4 bits each. Bus 0 is
 * refused, which leaves 0 free to mean failure. Both text functions go through DecodeLocationId,
 * so they accept the same values.
 */
#include "Location.h"

#include "sys/Text.h"

namespace zxdrv {

namespace {

// This name hides the global template, so the call inside needs its leading "::".
bool ParseNumber(std::string_view text, std::uint32_t& value) {
    const auto parsed = ::ParseNumber<std::uint32_t>(text);
    value = parsed.value_or(0);
    return parsed.has_value();
}

// The root hub's own devpath is "0": it has a bus but no port.
constexpr std::string_view RootHubPath = "0";

constexpr int MaxHubPorts = 4;

// "1.5.2.3"
std::string PortChain(const std::vector<std::uint32_t>& ports) {
    std::string chain;
    for (const std::uint32_t port : ports) {
        if (!chain.empty())
            chain += '.';
        chain += std::to_string(port);
    }
    return chain;
}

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
        // Port 0 is refused because a zero marks the end of the chain when decoding.
        if (!ParseNumber(devpath.substr(0, dot), port) || port == 0)
            return 0;
        if (depth == 0) {
            if (port > 0xFF)
                return 0;
            location |= port << 16;
        } else {
            // The depth test also keeps the shift below from going negative.
            if (depth > MaxHubPorts || port > 0xF)
                return 0;
            // For bus 1 and "2.3", port 2 gives 0x01020000, then port 3 at depth 1 shifts by 12
            // and gives 0x01023000.
            location |= port << (4 * (MaxHubPorts - depth));
        }
        ++depth;
        if (dot == std::string_view::npos)
            return location;
        devpath.remove_prefix(dot + 1);
    }
}

std::optional<TLocation> DecodeLocationId(std::uint32_t locationId) {
    TLocation location;
    location.Bus = locationId >> 24;
    if (location.Bus == 0)
        return std::nullopt;
    const std::uint32_t rootPort = (locationId >> 16) & 0xFF;
    // Without a root port nothing may follow: 0x01000000 is a root hub, 0x01000100 decodes to
    // nothing.
    if (rootPort == 0)
        return (locationId & 0xFFFF) == 0 ? std::optional(location) : std::nullopt;
    location.Ports.push_back(rootPort);
    bool chainEnded = false;
    // Runs on past an empty place to find gaps: 0x01020300 has 0 at depth 1 but 3 at depth 2, so
    // it is refused.
    for (int depth = 1; depth <= MaxHubPorts; ++depth) {
        const std::uint32_t port = (locationId >> (4 * (MaxHubPorts - depth))) & 0xF;
        if (port == 0) {
            chainEnded = true;
        } else {
            // A port below an empty place: no chain packs to this.
            if (chainEnded)
                return std::nullopt;
            location.Ports.push_back(port);
        }
    }
    return location;
}

// 0x01023000 gives "1-2.3".
std::string LocationName(std::uint32_t locationId) {
    const auto location = DecodeLocationId(locationId);
    if (!location)
        return {};
    const std::string bus = std::to_string(location->Bus);
    if (location->Ports.empty())
        return "usb" + bus;
    return bus + "-" + PortChain(location->Ports);
}

std::string LocationWords(std::uint32_t locationId) {
    const auto location = DecodeLocationId(locationId);
    if (!location)
        return "unknown USB location";
    const std::string bus = "USB bus " + std::to_string(location->Bus);
    if (location->Ports.empty())
        return bus + ", root hub";
    return bus + ", port " + PortChain(location->Ports);
}

} // namespace zxdrv
