#include "zxdrv/zxdrv.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include "DeviceScan.h"
#include "ModelTableFile.h"

// The record layout callers were built against.
static_assert(sizeof(ZX_DEVICE_LIST_INFO_NODE) == 100);

namespace {

// The list of the last successful create call, kept for the listing calls.
struct TLibraryState {
    std::mutex mutex;
    std::optional<zxdrv::TDeviceList> devices;
};

TLibraryState& State() {
    static TLibraryState state;
    return state;
}

ZX_STATUS CreateList(uint32_t& numDevs) {
    TLibraryState& state = State();
    const std::lock_guard lock(state.mutex);
    state.devices.reset();

    const std::optional<zxdrv::TModelTable> table = zxdrv::ReadModelTable(zxdrv::ModelTablePath());
    if (!table)
        return ZX_NO_MODEL_TABLE;
    zxdrv::TDeviceList devices;
    if (const ZX_STATUS status = zxdrv::ScanDevices(*table, devices); status != ZX_OK)
        return status;
    if (devices.size() > std::numeric_limits<uint32_t>::max())
        return ZX_INTERNAL_ERROR;
    numDevs = static_cast<uint32_t>(devices.size());
    state.devices = std::move(devices);
    return ZX_OK;
}

ZX_STATUS CopyList(ZX_DEVICE_LIST_INFO_NODE* dest, uint32_t& numDevs) {
    TLibraryState& state = State();
    const std::lock_guard lock(state.mutex);
    if (!state.devices)
        return ZX_NO_LIST;
    const std::size_t written = std::min<std::size_t>(numDevs, state.devices->size());
    std::copy_n(state.devices->begin(), written, dest);
    numDevs = static_cast<uint32_t>(written);
    return ZX_OK;
}

} // namespace

// Nothing may be thrown across the C interface.
extern "C" ZX_STATUS ZX_CreateDeviceInfoList(uint32_t* numDevs) {
    if (numDevs == nullptr)
        return ZX_INVALID_ARGUMENT;
    try {
        return CreateList(*numDevs);
    } catch (...) {
        return ZX_INTERNAL_ERROR;
    }
}

extern "C" ZX_STATUS ZX_GetDeviceInfoList(ZX_DEVICE_LIST_INFO_NODE* dest, uint32_t* numDevs) {
    if (dest == nullptr || numDevs == nullptr)
        return ZX_INVALID_ARGUMENT;
    try {
        return CopyList(dest, *numDevs);
    } catch (...) {
        return ZX_INTERNAL_ERROR;
    }
}
