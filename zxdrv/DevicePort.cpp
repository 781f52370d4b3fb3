/*
 * Turns listed USB devices into tab-separated text about their interfaces and serial ports, or
 * into the node of one device's first port. FindAll reopens a single device, confirms its identity
 * and enumerates what lies below it, while ListEveryDevicePorts starts from interfaces already
 * listed and assigns ports to them by walking up sysfs paths. Both fill a TDeviceFound, which has
 * to pass through SortFound before PortsText writes it or its first port is taken. Values holding
 * a control character are blanked or dropped before they reach the text.
 */
#include "DevicePort.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "sys/Text.h"

namespace zxdrv {

namespace {

// Whether the device at the listed place is still the listed one, and not
// another chip plugged into the same socket since.
bool IsListedDevice(udev_device* device, const ZX_DEVICE_LIST_INFO_NODE& listed) {
    // A table of one entry, rebuilt from the listed ID: 0x12345678 splits into vendor 0x1234 and
    // product 0x5678. DescribeDevice then refuses a device with other IDs, and a matching one gets
    // the listed type back.
    const TModelTable model{{static_cast<std::uint16_t>(listed.ID >> 16),
                             static_cast<std::uint16_t>(listed.ID & 0xFFFF), listed.Type, "-"}};
    ZX_DEVICE_LIST_INFO_NODE now;
    // The whole record is compared, so a device of the same model with another serial number,
    // description or location is refused too. The record is read only after DescribeDevice has
    // filled it.
    return DescribeDevice(model, device, now) && std::memcmp(&now, &listed, sizeof now) == 0;
}

// The USB interface a device hangs below, when that interface belongs to
// the listed device itself and not to one further down a hub. Parents are
// owned by the child; they are not released here.
udev_device* OwnInterface(udev_device* child, std::string_view device) {
    udev_device* interface =
        udev_device_get_parent_with_subsystem_devtype(child, "usb", "usb_interface");
    if (interface == nullptr)
        return nullptr;
    udev_device* owner =
        udev_device_get_parent_with_subsystem_devtype(interface, "usb", "usb_device");
    const char* ownerPath = owner == nullptr ? nullptr : udev_device_get_syspath(owner);
    // The paths must be equal, a common head is not enough: a port on device 1-2.3 also lies below
    // hub 1-2, but its interface's owner is 1-2.3, so asking for the hub gives null.
    return ownerPath != nullptr && device == ownerPath ? interface : nullptr;
}

// An unnumbered interface still has its ports; it only goes last.
constexpr unsigned Unnumbered = std::numeric_limits<unsigned>::max();

unsigned InterfaceNumber(udev_device* interface) {
    const char* number = udev_device_get_sysattr_value(interface, "bInterfaceNumber");
    // The attribute is hexadecimal text, so "0a" gives 10. A missing or unreadable one gives
    // Unnumbered, the largest value, which sorts last.
    return number == nullptr ? Unnumbered : ParseNumber<unsigned>(number, 16).value_or(Unnumbered);
}

// What the text of the port list may carry: a control byte would end a
// line or split a field.
bool IsPlainValue(std::string_view value) {
    return !HoldsAsciiControl(value);
}

// A string_view must not be built from a null pointer, and udev returns null for a value that is
// absent; here that becomes an empty view.
std::string_view Text(const char* value) {
    return value == nullptr ? std::string_view{} : std::string_view{value};
}

struct TInterfaceFound {
    unsigned number = Unnumbered;
    std::string driver;
};

// One port line in the making. The driver is that of the USB interface above the port, and the
// last two strings come from udev properties of the port itself.
struct TPortFound {
    unsigned interface = Unnumbered;
    // "ttyUSB" and 10 of "ttyUSB10": ports of one interface by number.
    std::string stem;
    unsigned long long number = 0;
    std::string node;
    std::string driver;
    std::string links;
    std::string modemManagerIgnore;

    // The sort key, made of references into this port, so it is to be used only while the port
    // lives. The node comes last to settle ties between ports that agree in the rest.
    auto Key() const { return std::tie(interface, stem, number, node); }
};

// Each link of udev's space-separated DEVLINKS that the text may carry.
std::string PlainLinks(std::string_view devlinks) {
    std::string links;
    while (!devlinks.empty()) {
        const std::size_t space = devlinks.find(' ');
        const std::string_view link = devlinks.substr(0, space);
        // Two spaces in a row give an empty link, which is skipped. A link with a control byte is
        // left out alone; the others stay.
        if (!link.empty() && IsPlainValue(link)) {
            if (!links.empty())
                links += ' ';
            links += link;
        }
        // The last link has no space after it. Without this exit npos + 1 would wrap to 0, nothing
        // would be removed and the loop would not end.
        if (space == std::string_view::npos)
            break;
        devlinks.remove_prefix(space + 1);
    }
    return links;
}

// A serial port below an interface of the listed device, with that
// interface's number and driver.
std::optional<TPortFound> DescribePortOf(udev_device* tty, unsigned interface,
                                         std::string_view driver) {
    const std::string_view node = Text(udev_device_get_devnode(tty));
    // The node is what identifies a port to the caller, so a port without a usable one is dropped.
    // An unusable driver or property further down only leaves its field empty.
    if (node.empty() || !IsPlainValue(node))
        return std::nullopt;
    TPortFound port;
    port.interface = interface;
    const std::string_view sysname = Text(udev_device_get_sysname(tty));
    const std::string_view sysnum = Text(udev_device_get_sysnum(tty));
    // Cuts the number off the end: "ttyUSB10" with "10" keeps 8 - 2 = 6 characters, "ttyUSB". The
    // min keeps the subtraction from wrapping below zero. Without a number the whole name is the
    // stem and the number is 0.
    port.stem = sysname.substr(0, sysname.size() - std::min(sysname.size(), sysnum.size()));
    port.number = ParseNumber<unsigned long long>(sysnum).value_or(0);
    port.node = node;
    port.driver = IsPlainValue(driver) ? driver : std::string_view{};
    port.links = PlainLinks(Text(udev_device_get_property_value(tty, "DEVLINKS")));
    const std::string_view ignore =
        Text(udev_device_get_property_value(tty, "ID_MM_DEVICE_IGNORE"));
    port.modemManagerIgnore = IsPlainValue(ignore) ? ignore : std::string_view{};
    return port;
}

// Finds the interface by climbing udev's parents, for a caller that has no interface map; gives
// nothing when the port hangs below another device's interface.
std::optional<TPortFound> DescribePort(udev_device* tty, std::string_view device) {
    udev_device* interface = OwnInterface(tty, device);
    if (interface == nullptr)
        return std::nullopt;
    return DescribePortOf(tty, InterfaceNumber(interface), Text(udev_device_get_driver(interface)));
}

// The syspaths of the devices below the listed one in a subsystem.
ZX_STATUS Below(udev* context, udev_device* device, const char* subsystem,
                std::vector<std::string>& syspaths) {
    const TUdevEnumerate enumerate(udev_enumerate_new(context));
    if (!enumerate || udev_enumerate_add_match_parent(enumerate.get(), device) < 0 ||
        udev_enumerate_add_match_subsystem(enumerate.get(), subsystem) < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return ZX_ENUMERATION_FAILED;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        // The path is copied, as the list entry belongs to the enumeration, which ends with this
        // function.
        if (const char* syspath = udev_list_entry_get_name(entry))
            syspaths.emplace_back(syspath);
    }
    return ZX_OK;
}

// At least two hexadecimal digits, as in sysfs: 10 becomes "0a". Unnumbered becomes an empty
// field, so its placeholder value does not show in the text.
std::string NumberText(unsigned number) {
    if (number == Unnumbered)
        return {};
    char text[16];
    std::snprintf(text, sizeof text, "%02x", number);
    return text;
}

struct TDeviceFound {
    std::string usbNode;
    std::vector<TInterfaceFound> interfaces;
    std::vector<TPortFound> ports;
};

// Interfaces by number, ports by interface and then by number.
void SortFound(TDeviceFound& found) {
    // Interfaces with equal numbers keep the order they were found in. For ports the numeric key
    // puts ttyUSB9 before ttyUSB10, which a comparison of names would reverse.
    std::stable_sort(found.interfaces.begin(), found.interfaces.end(),
                     [](const auto& a, const auto& b) { return a.number < b.number; });
    std::sort(found.ports.begin(), found.ports.end(),
              [](const auto& a, const auto& b) { return a.Key() < b.Key(); });
}

// Identity is checked before anything is gathered. Failure to enumerate ends the search with an
// error, whereas a single interface or port that has vanished is passed over.
ZX_STATUS FindAll(udev* context, const TListedDevice& listed, TDeviceFound& found) {
    const TUdevDevice device(udev_device_new_from_syspath(context, listed.syspath.c_str()));
    if (!device || !IsListedDevice(device.get(), listed.node))
        return ZX_DEVICE_GONE;

    std::vector<std::string> interfacePaths;
    std::vector<std::string> ttyPaths;
    if (const ZX_STATUS status = Below(context, device.get(), "usb", interfacePaths);
        status != ZX_OK)
        return status;
    if (const ZX_STATUS status = Below(context, device.get(), "tty", ttyPaths); status != ZX_OK)
        return status;

    for (const std::string& syspath : interfacePaths) {
        // A device that went since the scan is simply not taken.
        const TUdevDevice interface(udev_device_new_from_syspath(context, syspath.c_str()));
        // The "usb" subsystem holds whole devices as well as interfaces; only interfaces are
        // wanted here.
        if (!interface || Text(udev_device_get_devtype(interface.get())) != "usb_interface")
            continue;
        udev_device* owner =
            udev_device_get_parent_with_subsystem_devtype(interface.get(), "usb", "usb_device");
        // Below a hub the enumeration also reaches the interfaces of devices plugged into it;
        // those have another owner and are left out.
        if (owner == nullptr || Text(udev_device_get_syspath(owner)) != listed.syspath)
            continue;
        const std::string_view driver = Text(udev_device_get_driver(interface.get()));
        found.interfaces.push_back(
            {InterfaceNumber(interface.get()),
             std::string(IsPlainValue(driver) ? driver : std::string_view{})});
    }

    for (const std::string& syspath : ttyPaths) {
        const TUdevDevice tty(udev_device_new_from_syspath(context, syspath.c_str()));
        if (!tty)
            continue;
        if (auto port = DescribePort(tty.get(), listed.syspath))
            found.ports.push_back(std::move(*port));
    }
    SortFound(found);

    const std::string_view usbNode = Text(udev_device_get_devnode(device.get()));
    if (IsPlainValue(usbNode))
        found.usbNode = usbNode;
    return ZX_OK;
}

// The lines of ZX_GetDevicePorts for what was found of one device.
std::string PortsText(const TDeviceFound& found) {
    // The device line is written even when the node is empty, so the fields keep their places.
    std::string result = "device\t" + found.usbNode + '\n';
    for (const TInterfaceFound& interface : found.interfaces)
        result += "interface\t" + NumberText(interface.number) + '\t' + interface.driver + '\n';
    for (const TPortFound& port : found.ports)
        result += "port\t" + NumberText(port.interface) + '\t' + port.node + '\t' + port.driver +
                  '\t' + port.links + '\t' + port.modemManagerIgnore + '\n';
    return result;
}

// Where a listed device's interface is kept while the ports are gathered.
struct TInterfaceOwner {
    // Index into both the listing and the results gathered beside it. The driver is a view into
    // the listing, which must outlive this record.
    std::size_t device;
    unsigned number;
    std::string_view driver;
};

bool StillAttached(const std::string& syspath) {
    // Only the existence of the file is asked for, so permission to read it does not matter.
    return ::access((syspath + "/uevent").c_str(), F_OK) == 0;
}

} // namespace

ZX_STATUS ListDevicePorts(udev* context, const TListedDevice& listed, std::string& text) {
    TDeviceFound found;
    if (const ZX_STATUS status = FindAll(context, listed, found); status != ZX_OK)
        return status;
    // The caller's text is replaced only on success.
    text = PortsText(found);
    return ZX_OK;
}

ZX_STATUS ListEveryDevicePorts(udev* context, const TDeviceList& devices,
                               const std::vector<std::string>& otherInterfaces, std::string& text) {
    // found[i] belongs to devices[i] throughout. The map's keys are views of the paths in both
    // arguments, so neither may change while it is in use.
    std::vector<TDeviceFound> found(devices.size());
    std::unordered_map<std::string_view, std::optional<TInterfaceOwner>> interfaces;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string_view usbNode = devices[i].usbNode;
        if (IsPlainValue(usbNode))
            found[i].usbNode = usbNode;
        for (const TListedInterface& interface : devices[i].interfaces) {
            const unsigned number =
                interface.number.empty()
                    ? Unnumbered
                    : ParseNumber<unsigned>(interface.number, 16).value_or(Unnumbered);
            const std::string_view driver = interface.driver;
            found[i].interfaces.push_back(
                {number, std::string(IsPlainValue(driver) ? driver : std::string_view{})});
            // The driver goes in unfiltered; DescribePortOf blanks it for the port lines if it
            // holds a control byte.
            interfaces.emplace(interface.syspath, TInterfaceOwner{i, number, driver});
        }
    }
    // An empty owner marks an interface of a device that is not listed, so that the climb below
    // can stop there.
    for (const std::string& other : otherInterfaces)
        interfaces.emplace(other, std::nullopt);

    // One enumeration of the serial ports for all the devices: a port
    // belongs to the interface nearest above it in sysfs.
    const TUdevEnumerate enumerate(udev_enumerate_new(context));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return ZX_ENUMERATION_FAILED;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const char* name = udev_list_entry_get_name(entry);
        if (name == nullptr)
            continue;
        std::string_view path = name;
        const TInterfaceOwner* owner = nullptr;
        // Cuts one path component at a time until a known interface is met: from
        // ".../1-2:1.0/ttyUSB0/tty/ttyUSB0" the third cut leaves ".../1-2:1.0". The root slash
        // ends the climb for ports below no known interface.
        for (std::size_t slash = path.rfind('/'); slash != 0 && slash != std::string_view::npos;
             slash = path.rfind('/')) {
            path = path.substr(0, slash);
            if (const auto interface = interfaces.find(path); interface != interfaces.end()) {
                owner = interface->second ? &*interface->second : nullptr;
                break;
            }
        }
        if (owner == nullptr)
            continue;
        // Opened only once the path has shown an owner, so terminals unrelated to the listed
        // devices cost no more than the string search.
        const TUdevDevice tty(udev_device_new_from_syspath(context, name));
        if (!tty)
            continue;
        if (auto port = DescribePortOf(tty.get(), owner->number, owner->driver))
            found[owner->device].ports.push_back(std::move(*port));
    }

    std::string result;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const ZX_DEVICE_LIST_INFO_NODE& node = devices[i].node;
        // A port read below the device in this look shows it still there.
        const bool attached = !found[i].ports.empty() || StillAttached(devices[i].syspath);
        // Every listed device gets a record line, in listing order. One that is gone carries
        // ZX_DEVICE_GONE there and has no further lines.
        result += "record\t" + std::to_string(node.LocId) + '\t' + std::to_string(node.Type) +
                  '\t' + std::to_string(attached ? ZX_OK : ZX_DEVICE_GONE) + '\n';
        if (attached) {
            SortFound(found[i]);
            result += PortsText(found[i]);
        }
    }
    text = std::move(result);
    return ZX_OK;
}

ZX_STATUS FindDevicePort(udev* context, const TListedDevice& listed, std::string& node) {
    TDeviceFound found;
    if (const ZX_STATUS status = FindAll(context, listed, found); status != ZX_OK)
        return status;
    if (found.ports.empty())
        return ZX_NO_PORT;
    // The front is the port of the lowest interface number, not of the lowest tty: with ttyUSB1 on
    // interface 00 and ttyUSB0 on interface 02, ttyUSB1 is given.
    node = std::move(found.ports.front().node);
    return ZX_OK;
}

} // namespace zxdrv
