#include "ChipPort.h"

#include <vector>

#include "zxdrv/zxdrv.h"

namespace {

// Room for any sane node name; a longer one is asked for again.
constexpr std::uint32_t FirstRoom = 64;
constexpr std::uint32_t MostRoom = 4096;

// Asks with the room given and, while the answer does not fit, again with
// the room it said it needs: it may have grown between two calls (a port
// that appeared meanwhile). A few times at most and never past most, so a
// library that keeps asking for more cannot hold the caller.
template <typename TCall>
ZX_STATUS AskWithRoom(std::vector<char>& room, std::uint32_t& size, std::uint32_t most,
                      TCall call) {
    constexpr int Tries = 8;
    size = static_cast<std::uint32_t>(room.size());
    ZX_STATUS status = call(room.data(), &size);
    for (int tried = 1; tried < Tries && status == ZX_BUFFER_TOO_SMALL && size > room.size() &&
                        size <= most;
         ++tried) {
        room.resize(size);
        status = call(room.data(), &size);
    }
    return status;
}

} // namespace

std::optional<std::string> FindChipPort(std::uint32_t locId) {
    std::vector<char> name(FirstRoom);
    std::uint32_t size = 0;
    const ZX_STATUS status = AskWithRoom(name, size, MostRoom, [locId](char* room, std::uint32_t* n) {
        return ZX_GetDevicePort(locId, room, n);
    });
    if (status != ZX_OK || size == 0 || size > name.size() || name[size - 1] != '\0')
        return std::nullopt;
    return std::string(name.data(), size - 1);
}

namespace {

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

std::vector<std::string> Links(std::string_view text) {
    std::vector<std::string> links;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        if (space != 0)
            links.emplace_back(text.substr(0, space));
        if (space == std::string_view::npos)
            break;
        text.remove_prefix(space + 1);
    }
    return links;
}

// An interface number as the library writes it: two lower-case hexadecimal
// digits, or empty for an interface without one.
bool IsInterfaceNumber(std::string_view text) {
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return text.empty() || (text.size() == 2 && hex(text[0]) && hex(text[1]));
}

} // namespace

bool ParseChipPorts(std::string_view text, TChipPorts& ports) {
    TChipPorts parsed;
    bool device = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return false;
        const std::vector<std::string_view> fields = Fields(text.substr(0, end));
        text.remove_prefix(end + 1);
        if (fields[0] == "device" && fields.size() >= 2 && !device) {
            parsed.UsbNode = fields[1];
            device = true;
        } else if ((fields[0] == "interface" || fields[0] == "port") && fields.size() >= 2 &&
                   !IsInterfaceNumber(fields[1])) {
            return false;
        } else if (fields[0] == "interface" && fields.size() >= 3) {
            parsed.Interfaces.push_back({std::string(fields[1]), std::string(fields[2])});
        } else if (fields[0] == "port" && fields.size() >= 6 && !fields[2].empty()) {
            parsed.Ports.push_back({std::string(fields[2]), std::string(fields[1]),
                                    std::string(fields[3]), Links(fields[4]), fields[5] == "1"});
        }
        // Lines of kinds a later library adds are passed over.
    }
    if (!device)
        return false;
    ports = std::move(parsed);
    return true;
}

ZX_STATUS ListChipPorts(std::uint32_t locId, TChipPorts& ports) {
    // A chip with many ports and long names: asked again with the room it needs.
    std::vector<char> text(MostRoom / 4);
    std::uint32_t size = 0;
    const ZX_STATUS status =
        AskWithRoom(text, size, 1024 * 1024, [locId](char* room, std::uint32_t* n) {
            return ZX_GetDevicePorts(locId, room, n);
        });
    if (status != ZX_OK)
        return status;
    if (size == 0 || size > text.size() || text[size - 1] != '\0' ||
        !ParseChipPorts(std::string_view(text.data(), size - 1), ports))
        return ZX_INTERNAL_ERROR;
    return ZX_OK;
}
