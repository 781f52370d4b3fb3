#include "DeviceScan.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Location.h"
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

// The longest head of text that fits the width without splitting a UTF-8
// character. The kernel gives USB strings in UTF-8: a byte 10xxxxxx only
// continues a character, whose first byte tells its length (2 to 4).
std::string_view CutAtCharacter(std::string_view text, std::size_t width) {
    if (text.size() <= width)
        return text;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    std::size_t start = width;
    while (start > 0 && width - start < 3 && (byte(start) & 0xC0) == 0x80)
        --start;
    const unsigned char lead = byte(start);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Bytes that are not UTF-8 are kept as far as they fit.
    return text.substr(0, start + length > width ? start : width);
}

// Cut to the field's width; the record's zero fill terminates shorter texts.
template <std::size_t Width> void CopyText(char (&field)[Width], std::string_view text) {
    const std::string_view kept = CutAtCharacter(text, Width);
    std::copy(kept.begin(), kept.end(), field);
}

bool IsUsbDevice(udev_device* device) {
    const char* type = udev_device_get_devtype(device);
    return type != nullptr && std::strcmp(type, "usb_device") == 0;
}

bool IsUsbInterface(udev_device* device) {
    const char* type = udev_device_get_devtype(device);
    return type != nullptr && std::strcmp(type, "usb_interface") == 0;
}

std::string_view Text(const char* value) {
    return value == nullptr ? std::string_view{} : std::string_view{value};
}

// The device's bus number and port chain ("1" and "2.3"): its "busnum" and
// "devpath" attributes, or its sysfs name ("1-2.3", "usb1") where a kernel
// gives no "devpath", as older ones do.
struct TPlace {
    std::string_view busnum;
    std::string_view devpath;
};

TPlace PlaceOf(udev_device* device) {
    TPlace place{Attribute(device, "busnum"), Attribute(device, "devpath")};
    if (!place.devpath.empty())
        return place;
    const char* sysname = udev_device_get_sysname(device);
    const std::string_view name = sysname == nullptr ? std::string_view{} : sysname;
    std::string_view bus;
    if (name.starts_with("usb")) {
        bus = name.substr(3);
        place.devpath = "0";
    } else if (const std::size_t dash = name.find('-'); dash != std::string_view::npos) {
        bus = name.substr(0, dash);
        place.devpath = name.substr(dash + 1);
    }
    if (place.busnum.empty())
        place.busnum = bus;
    return place;
}

// The bus number and then each port number from the root hub down, as
// numbers; nothing when the attributes do not read as such.
std::optional<std::vector<std::uint32_t>> PhysicalOrder(udev_device* device) {
    const TPlace place = PlaceOf(device);
    const auto bus = ParseNumber<std::uint32_t>(place.busnum);
    std::string_view path = place.devpath;
    if (!bus || path.empty())
        return std::nullopt;
    std::vector<std::uint32_t> key{*bus};
    while (true) {
        const std::size_t dot = path.find('.');
        const auto port = ParseNumber<std::uint32_t>(path.substr(0, dot));
        if (!port)
            return std::nullopt;
        key.push_back(*port);
        if (dot == std::string_view::npos)
            return key;
        path.remove_prefix(dot + 1);
    }
}

struct TFound {
    // Devices whose place cannot be read go last, by sysfs path.
    std::optional<std::vector<std::uint32_t>> order;
    TListedDevice device;

    bool operator<(const TFound& other) const {
        if (order.has_value() != other.order.has_value())
            return order.has_value();
        if (order && *order != *other.order)
            return *order < *other.order;
        return device.syspath < other.device.syspath;
    }
};

} // namespace

bool DescribeDevice(const TModelTable& table, udev_device* device, ZX_DEVICE_LIST_INFO_NODE& node) {
    if (!IsUsbDevice(device))
        return false;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    if (!ParseUsbId(Attribute(device, "idVendor"), vendor) ||
        !ParseUsbId(Attribute(device, "idProduct"), product))
        return false;
    const TModelEntry* model = FindModel(table, vendor, product);
    if (model == nullptr)
        return false;

    node = ZX_DEVICE_LIST_INFO_NODE{};
    node.Type = model->typeCode;
    node.ID = static_cast<std::uint32_t>(vendor) << 16 | product;
    const TPlace place = PlaceOf(device);
    node.LocId = LocationId(place.busnum, place.devpath);
    CopyText(node.SerialNumber, Attribute(device, "serial"));
    CopyText(node.Description, Attribute(device, "product"));
    return true;
}

ZX_STATUS ScanDevices(udev* context, const TModelTable& table, TDeviceList& devices,
                      std::vector<std::string>* otherInterfaces) {
    const TUdevEnumerate enumerate(udev_enumerate_new(context));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return ZX_ENUMERATION_FAILED;

    std::vector<TFound> found;
    std::vector<TListedInterface> interfaces;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const char* syspath = udev_list_entry_get_name(entry);
        if (syspath == nullptr)
            continue;
        // A device unplugged since the scan is simply not listed.
        const TUdevDevice device(udev_device_new_from_syspath(context, syspath));
        if (!device)
            continue;
        if (otherInterfaces != nullptr && IsUsbInterface(device.get())) {
            interfaces.push_back({syspath, std::string(Attribute(device.get(), "bInterfaceNumber")),
                                  std::string(Text(udev_device_get_driver(device.get())))});
            continue;
        }
        ZX_DEVICE_LIST_INFO_NODE node;
        if (!DescribeDevice(table, device.get(), node))
            continue;
        TListedDevice listed{syspath, node, {}, {}};
        if (otherInterfaces != nullptr)
            listed.usbNode = Text(udev_device_get_devnode(device.get()));
        found.push_back({PhysicalOrder(device.get()), std::move(listed)});
    }

    std::sort(found.begin(), found.end());
    TDeviceList result;
    result.reserve(found.size());
    for (auto& item : found)
        result.push_back(std::move(item.device));

    if (otherInterfaces != nullptr) {
        // An interface hangs right below its device in sysfs.
        std::unordered_map<std::string_view, std::size_t> bySyspath;
        for (std::size_t i = 0; i < result.size(); ++i)
            bySyspath.emplace(result[i].syspath, i);
        std::vector<std::string> others;
        for (TListedInterface& interface : interfaces) {
            const std::string_view path = interface.syspath;
            const std::size_t slash = path.rfind('/');
            const auto owner = slash == std::string_view::npos
                                   ? bySyspath.end()
                                   : bySyspath.find(path.substr(0, slash));
            if (owner == bySyspath.end())
                others.push_back(std::move(interface.syspath));
            else
                result[owner->second].interfaces.push_back(std::move(interface));
        }
        *otherInterfaces = std::move(others);
    }
    devices = std::move(result);
    return ZX_OK;
}

} // namespace zxdrv
