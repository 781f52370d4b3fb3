#include "zxdrv/zxdrv.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "ChangeMonitor.h"
#include "DevicePort.h"
#include "DeviceScan.h"
#include "ModelTableFile.h"

// The record layout callers were built against.
static_assert(sizeof(ZX_DEVICE_LIST_INFO_NODE) == 100);

namespace {

// The listing of the last successful create call and what the calls after
// it ask of it. It is one per process because the C interface has no
// handle: the original library's callers get and give no list, so every
// call means the list of the last create call, whichever thread made it.
struct TProcessListing {
    std::mutex mutex;
    std::optional<zxdrv::TDeviceList> devices;
    // Interfaces of unlisted devices, so their ports are not taken for ours.
    std::vector<std::string> otherInterfaces;
    // The answer of ZX_CreateDevicePortList for this listing.
    std::optional<std::string> portList;
    // The listing's udev context, for the port list's look at the same
    // devices; used under the lock only, as a context is not thread-safe.
    zxdrv::TUdev context;
};

TProcessListing& ProcessListing() {
    static TProcessListing listing;
    return listing;
}

ZX_STATUS CreateList(uint32_t& numDevs) {
    TProcessListing& listing = ProcessListing();
    const std::lock_guard lock(listing.mutex);
    listing.devices.reset();
    listing.otherInterfaces.clear();
    listing.portList.reset();
    listing.context.reset();

    const std::optional<zxdrv::TModelTable> table = zxdrv::ReadModelTable(zxdrv::ModelTablePath());
    if (!table)
        return ZX_NO_MODEL_TABLE;
    zxdrv::TUdev context(udev_new());
    if (!context)
        return ZX_NO_UDEV;
    // The interfaces come with the same enumeration, for the port list.
    zxdrv::TDeviceList devices;
    std::vector<std::string> otherInterfaces;
    if (const ZX_STATUS status =
            zxdrv::ScanDevices(context.get(), *table, devices, &otherInterfaces);
        status != ZX_OK)
        return status;
    if (devices.size() > std::numeric_limits<uint32_t>::max())
        return ZX_INTERNAL_ERROR;
    numDevs = static_cast<uint32_t>(devices.size());
    listing.devices = std::move(devices);
    listing.otherInterfaces = std::move(otherInterfaces);
    listing.context = std::move(context);
    return ZX_OK;
}

ZX_STATUS CopyList(ZX_DEVICE_LIST_INFO_NODE* dest, uint32_t& numDevs) {
    TProcessListing& listing = ProcessListing();
    const std::lock_guard lock(listing.mutex);
    if (!listing.devices)
        return ZX_NO_LIST;
    const std::size_t written = std::min<std::size_t>(numDevs, listing.devices->size());
    for (std::size_t i = 0; i < written; ++i)
        dest[i] = (*listing.devices)[i].node;
    numDevs = static_cast<uint32_t>(written);
    return ZX_OK;
}

// A device of the last listing by its LocId, copied out so that udev can be
// asked without holding the lock.
ZX_STATUS FindListed(uint32_t locId, zxdrv::TListedDevice& listed) {
    TProcessListing& listing = ProcessListing();
    const std::lock_guard lock(listing.mutex);
    if (!listing.devices)
        return ZX_NO_LIST;
    const auto found =
        std::find_if(listing.devices->begin(), listing.devices->end(),
                     [&](const zxdrv::TListedDevice& d) { return d.node.LocId == locId; });
    // 0 is the location of every device whose place does not fit.
    if (locId == 0 || found == listing.devices->end())
        return ZX_DEVICE_NOT_FOUND;
    listed = *found;
    return ZX_OK;
}

// The answer of a call that gives text into the caller's room.
ZX_STATUS CopyOut(const std::string& text, char* dest, uint32_t& size) {
    if (text.size() >= size) {
        size = static_cast<uint32_t>(
            std::min<std::size_t>(text.size() + 1, std::numeric_limits<uint32_t>::max()));
        return ZX_BUFFER_TOO_SMALL;
    }
    std::memcpy(dest, text.c_str(), text.size() + 1);
    size = static_cast<uint32_t>(text.size() + 1);
    return ZX_OK;
}

using TLookup = ZX_STATUS (*)(udev*, const zxdrv::TListedDevice&, std::string&);

ZX_STATUS LookUp(uint32_t locId, TLookup lookup, char* dest, uint32_t& size) {
    zxdrv::TListedDevice listed;
    if (const ZX_STATUS status = FindListed(locId, listed); status != ZX_OK)
        return status;
    const zxdrv::TUdev context(udev_new());
    if (!context)
        return ZX_NO_UDEV;
    std::string text;
    if (const ZX_STATUS status = lookup(context.get(), listed, text); status != ZX_OK)
        return status;
    return CopyOut(text, dest, size);
}

ZX_STATUS CreatePortList(uint32_t& size) {
    TProcessListing& listing = ProcessListing();
    const std::lock_guard lock(listing.mutex);
    if (!listing.devices || !listing.context)
        return ZX_NO_LIST;
    std::string text;
    if (const ZX_STATUS status = zxdrv::ListEveryDevicePorts(
            listing.context.get(), *listing.devices, listing.otherInterfaces, text);
        status != ZX_OK)
        return status;
    if (text.size() >= std::numeric_limits<uint32_t>::max())
        return ZX_INTERNAL_ERROR;
    size = static_cast<uint32_t>(text.size() + 1);
    listing.portList = std::move(text);
    return ZX_OK;
}

ZX_STATUS CopyPortList(char* dest, uint32_t& size) {
    TProcessListing& listing = ProcessListing();
    const std::lock_guard lock(listing.mutex);
    if (!listing.portList)
        return ZX_NO_LIST;
    return CopyOut(*listing.portList, dest, size);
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

extern "C" ZX_STATUS ZX_GetDevicePort(uint32_t locId, char* portName, uint32_t* size) {
    if (portName == nullptr || size == nullptr)
        return ZX_INVALID_ARGUMENT;
    try {
        return LookUp(locId, zxdrv::FindDevicePort, portName, *size);
    } catch (...) {
        return ZX_INTERNAL_ERROR;
    }
}

extern "C" ZX_STATUS ZX_GetDevicePorts(uint32_t locId, char* text, uint32_t* size) {
    if (text == nullptr || size == nullptr)
        return ZX_INVALID_ARGUMENT;
    try {
        return LookUp(locId, zxdrv::ListDevicePorts, text, *size);
    } catch (...) {
        return ZX_INTERNAL_ERROR;
    }
}

extern "C" ZX_STATUS ZX_CreateDevicePortList(uint32_t* size) {
    if (size == nullptr)
        return ZX_INVALID_ARGUMENT;
    try {
        return CreatePortList(*size);
    } catch (...) {
        return ZX_INTERNAL_ERROR;
    }
}

extern "C" ZX_STATUS ZX_GetDevicePortList(char* text, uint32_t* size) {
    if (text == nullptr || size == nullptr)
        return ZX_INVALID_ARGUMENT;
    try {
        return CopyPortList(text, *size);
    } catch (...) {
        return ZX_INTERNAL_ERROR;
    }
}

extern "C" ZX_STATUS ZX_OpenChangeMonitor(ZX_CHANGE_MONITOR** monitor, int* descriptor) {
    if (monitor == nullptr || descriptor == nullptr)
        return ZX_INVALID_ARGUMENT;
    try {
        auto opened = std::make_unique<ZX_CHANGE_MONITOR>();
        if (const ZX_STATUS status = zxdrv::OpenChangeMonitor(*opened); status != ZX_OK)
            return status;
        *descriptor = udev_monitor_get_fd(opened->monitor.get());
        *monitor = opened.release();
        return ZX_OK;
    } catch (...) {
        return ZX_INTERNAL_ERROR;
    }
}

extern "C" ZX_STATUS ZX_ReadChange(ZX_CHANGE_MONITOR* monitor, ZX_DEVICE_CHANGE* change) {
    if (monitor == nullptr || change == nullptr)
        return ZX_INVALID_ARGUMENT;
    try {
        return zxdrv::ReadChange(*monitor, *change);
    } catch (...) {
        return ZX_INTERNAL_ERROR;
    }
}

extern "C" ZX_STATUS ZX_CloseChangeMonitor(ZX_CHANGE_MONITOR* monitor) {
    if (monitor == nullptr)
        return ZX_INVALID_ARGUMENT;
    delete monitor;
    return ZX_OK;
}
