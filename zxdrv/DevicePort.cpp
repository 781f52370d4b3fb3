#include "DevicePort.h"

#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "sys/Text.h"

namespace zxdrv {

namespace {

// Whether the device at the listed place is still the listed one, and not
// another chip plugged into the same socket since.
bool IsListedDevice(udev_device* device, const ZX_DEVICE_LIST_INFO_NODE& listed) {
    const TModelTable model{{static_cast<std::uint16_t>(listed.ID >> 16),
                             static_cast<std::uint16_t>(listed.ID & 0xFFFF), listed.Type, "-"}};
    ZX_DEVICE_LIST_INFO_NODE now;
    return DescribeDevice(model, device, now) && std::memcmp(&now, &listed, sizeof now) == 0;
}

// The interface number of the USB interface a tty hangs below, when that
// interface belongs to the device itself and not to one further down a hub.
std::optional<unsigned> InterfaceOf(udev_device* tty, std::string_view device) {
    // Parents are owned by the child; they are not released here.
    udev_device* interface =
        udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
    if (interface == nullptr)
        return std::nullopt;
    udev_device* owner =
        udev_device_get_parent_with_subsystem_devtype(interface, "usb", "usb_device");
    const char* ownerPath = owner == nullptr ? nullptr : udev_device_get_syspath(owner);
    if (ownerPath == nullptr || device != ownerPath)
        return std::nullopt;
    const char* number = udev_device_get_sysattr_value(interface, "bInterfaceNumber");
    // An unnumbered interface still has its port; it only goes last.
    return number == nullptr
               ? std::numeric_limits<unsigned>::max()
               : ParseNumber<unsigned>(number, 16).value_or(std::numeric_limits<unsigned>::max());
}

} // namespace

ZX_STATUS FindDevicePort(udev* context, const TListedDevice& listed, std::string& node) {
    const TUdevDevice device(udev_device_new_from_syspath(context, listed.syspath.c_str()));
    if (!device || !IsListedDevice(device.get(), listed.node))
        return ZX_DEVICE_GONE;

    const TUdevEnumerate enumerate(udev_enumerate_new(context));
    if (!enumerate || udev_enumerate_add_match_parent(enumerate.get(), device.get()) < 0 ||
        udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return ZX_ENUMERATION_FAILED;

    std::optional<std::pair<unsigned, std::string>> best;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const char* syspath = udev_list_entry_get_name(entry);
        if (syspath == nullptr)
            continue;
        // A port that went since the scan is simply not taken.
        const TUdevDevice tty(udev_device_new_from_syspath(context, syspath));
        const char* devnode = tty ? udev_device_get_devnode(tty.get()) : nullptr;
        if (devnode == nullptr)
            continue;
        const std::optional<unsigned> interface = InterfaceOf(tty.get(), listed.syspath);
        if (!interface)
            continue;
        std::pair<unsigned, std::string> candidate{*interface, devnode};
        if (!best || candidate < *best)
            best = std::move(candidate);
    }
    if (!best)
        return ZX_NO_PORT;
    node = std::move(best->second);
    return ZX_OK;
}

} // namespace zxdrv
