// Location identifiers: one that decodes encodes back to itself from its
// sysfs name, and a bus and port chain that encodes decodes back to the
// same numbers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "zxdrv/Location.h"

namespace {

// Which invariant failed, on standard error, before the abort libFuzzer reports.
void Check(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "%s:%d: invariant does not hold\n", __FILE__, line);
        std::abort();
    }
}

// "devpath" of a location as sysfs writes it: "0" for a root hub.
std::string DevPath(const zxdrv::TLocation& location) {
    if (location.Ports.empty())
        return "0";
    std::string path;
    for (const std::uint32_t port : location.Ports)
        path += (path.empty() ? "" : ".") + std::to_string(port);
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 4) {
        std::uint32_t id = 0;
        std::memcpy(&id, data, 4);
        if (const auto location = zxdrv::DecodeLocationId(id)) {
            Check(zxdrv::LocationId(std::to_string(location->Bus), DevPath(*location)) == id, __LINE__);
            Check(!zxdrv::LocationName(id).empty(), __LINE__);
            Check(zxdrv::LocationWords(id) != "unknown USB location", __LINE__);
        } else {
            Check(zxdrv::LocationName(id).empty(), __LINE__);
        }
    }
    // The text as "busnum devpath".
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos)
        return 0;
    const std::uint32_t id = zxdrv::LocationId(text.substr(0, space), text.substr(space + 1));
    if (id == 0)
        return 0;
    const auto location = zxdrv::DecodeLocationId(id);
    Check(location.has_value(), __LINE__);
    // The same numbers, written without leading zeros.
    Check(zxdrv::LocationId(std::to_string(location->Bus), DevPath(*location)) == id, __LINE__);
    std::string_view path = text.substr(space + 1);
    for (const std::uint32_t port : location->Ports) {
        const std::size_t dot = path.find('.');
        const std::string_view part = path.substr(0, dot);
        std::size_t zeros = 0;
        while (zeros + 1 < part.size() && part[zeros] == '0')
            ++zeros;
        Check(part.substr(zeros) == std::to_string(port), __LINE__);
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return 0;
}
