#include "DeviceScan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "Location.h"
#include "UdevHandles.h"
#include "sys/Text.h"

namespace zxdrv {

namespace {

// A missing attribute reads as empty.
std::string_view Attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
}

bool ParseUsbId(std::string_view text, std::uint16_t& value) {
    if (text.size() > 4)
        return false;
    const auto parsed = ParseNumber<std::uint16_t>(text, 16);
    value = parsed.value_or(0);
    return parsed.has_value();
}

// Cut to the field's width; the record's zero fill terminates shorter texts.
template <std::size_t Width> void CopyText(char (&field)[Width], std::string_view text) {
    std::copy_n(text.begin(), std::min(text.size(), Width), field);
}

bool IsUsbDevice(udev_device* device) {
    const char* type = udev_device_get_devtype(device);
    return type != nullptr && std::strcmp(type, "usb_device") == 0;
}

} // namespace

ZX_STATUS ScanDevices(const TModelTable& table, TDeviceList& devices) {
    const TUdev context(udev_new());
    if (!context)
        return ZX_NO_UDEV;
    const TUdevEnumerate enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return ZX_ENUMERATION_FAILED;

    std::vector<std::pair<std::string, ZX_DEVICE_LIST_INFO_NODE>> found;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const char* syspath = udev_list_entry_get_name(entry);
        if (syspath == nullptr)
            continue;
        // A device unplugged since the scan is simply not listed.
        const TUdevDevice device(udev_device_new_from_syspath(context.get(), syspath));
        if (!device || !IsUsbDevice(device.get()))
            continue;
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        if (!ParseUsbId(Attribute(device.get(), "idVendor"), vendor) ||
            !ParseUsbId(Attribute(device.get(), "idProduct"), product))
            continue;
        const TModelEntry* model = FindModel(table, vendor, product);
        if (model == nullptr)
            continue;

        ZX_DEVICE_LIST_INFO_NODE node{};
        node.Type = model->typeCode;
        node.ID = static_cast<std::uint32_t>(vendor) << 16 | product;
        node.LocId =
            LocationId(Attribute(device.get(), "busnum"), Attribute(device.get(), "devpath"));
        CopyText(node.SerialNumber, Attribute(device.get(), "serial"));
        CopyText(node.Description, Attribute(device.get(), "product"));
        found.emplace_back(syspath, node);
    }

    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    TDeviceList result;
    result.reserve(found.size());
    for (const auto& item : found)
        result.push_back(item.second);
    devices = std::move(result);
    return ZX_OK;
}

} // namespace zxdrv
