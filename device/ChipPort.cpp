#include "ChipPort.h"

#include <vector>

#include "zxdrv/zxdrv.h"

namespace {

// Room for any sane node name; a longer one is asked for once more.
constexpr std::uint32_t FirstRoom = 64;
constexpr std::uint32_t MostRoom = 4096;

} // namespace

std::optional<std::string> FindChipPort(std::uint32_t locId) {
    std::vector<char> name(FirstRoom);
    std::uint32_t size = FirstRoom;
    ZX_STATUS status = ZX_GetDevicePort(locId, name.data(), &size);
    if (status == ZX_BUFFER_TOO_SMALL && size > FirstRoom && size <= MostRoom) {
        name.resize(size);
        status = ZX_GetDevicePort(locId, name.data(), &size);
    }
    if (status != ZX_OK || size == 0 || size > name.size() || name[size - 1] != '\0')
        return std::nullopt;
    return std::string(name.data(), size - 1);
}
