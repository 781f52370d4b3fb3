#include "FakeZxdrv.h"

#include <algorithm>

FakeZxdrvScript& FakeZxdrv() {
    static FakeZxdrvScript script;
    return script;
}

extern "C" ZX_STATUS ZX_CreateDeviceInfoList(uint32_t* numDevs) {
    auto& s = FakeZxdrv();
    ++s.createCalls;
    if (s.createStatus != ZX_OK)
        return s.createStatus;
    *numDevs = static_cast<uint32_t>(s.devices.size());
    return ZX_OK;
}

extern "C" ZX_STATUS ZX_GetDeviceInfoList(ZX_DEVICE_LIST_INFO_NODE* dest, uint32_t* numDevs) {
    auto& s = FakeZxdrv();
    ++s.getCalls;
    if (s.getStatus != ZX_OK)
        return s.getStatus;
    // Writes no more than the room it was given (the count it reported),
    // but may claim otherwise.
    const std::size_t room = std::min<std::size_t>(*numDevs, s.devices.size());
    std::copy_n(s.devices.begin(), room, dest);
    *numDevs = s.claimedWritten >= 0 ? static_cast<uint32_t>(s.claimedWritten)
                                     : static_cast<uint32_t>(room);
    return ZX_OK;
}
