#include "ChangeMonitor.h"

#include <fcntl.h>

#include <cstring>

#include "ModelTableFile.h"

namespace zxdrv {

namespace {

ZX_DEVICE_CHANGE ChangeOf(std::uint32_t kind, const ZX_DEVICE_LIST_INFO_NODE& node) {
    return {kind, node.Type, node.ID, node.LocId};
}

// The named device an event's device is, or sits below (an interface, a
// serial port): the longest sysfs path of a known device that heads it.
std::map<std::string, ZX_DEVICE_CHANGE>::iterator OwnerOf(ZX_CHANGE_MONITOR& monitor,
                                                          std::string path) {
    while (true) {
        if (const auto found = monitor.known.find(path); found != monitor.known.end())
            return found;
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return monitor.known.end();
        path.resize(slash);
    }
}

bool IsAction(const char* action, const char* name) {
    return action != nullptr && std::strcmp(action, name) == 0;
}

// What one event says about the named devices; false when nothing.
bool Interpret(ZX_CHANGE_MONITOR& monitor, udev_device* device, ZX_DEVICE_CHANGE& change) {
    const char* syspath = udev_device_get_syspath(device);
    if (syspath == nullptr)
        return false;
    const char* action = udev_device_get_action(device);
    const auto owner = OwnerOf(monitor, syspath);
    if (owner != monitor.known.end() && owner->first != syspath) {
        change = owner->second;
        change.Kind = ZX_DEVICE_CHANGED;
        return true;
    }
    if (IsAction(action, "remove")) {
        if (owner == monitor.known.end())
            return false;
        change = owner->second;
        change.Kind = ZX_DEVICE_REMOVED;
        monitor.known.erase(owner);
        return true;
    }
    // An add of a device already known means its removal was missed: it
    // may be another chip in the same socket now.
    if (owner != monitor.known.end() && !IsAction(action, "add")) {
        change = owner->second;
        change.Kind = ZX_DEVICE_CHANGED;
        return true;
    }
    ZX_DEVICE_LIST_INFO_NODE node;
    if (!DescribeDevice(monitor.table, device, node)) {
        if (owner != monitor.known.end())
            monitor.known.erase(owner);
        return false;
    }
    change = ChangeOf(ZX_DEVICE_ADDED, node);
    monitor.known.insert_or_assign(syspath, change);
    return true;
}

} // namespace

ZX_STATUS OpenChangeMonitor(ZX_CHANGE_MONITOR& monitor) {
    std::optional<TModelTable> table = ReadModelTable(ModelTablePath());
    if (!table)
        return ZX_NO_MODEL_TABLE;
    monitor.table = std::move(*table);
    monitor.context.reset(udev_new());
    if (!monitor.context)
        return ZX_NO_UDEV;
    monitor.monitor.reset(udev_monitor_new_from_netlink(monitor.context.get(), "udev"));
    if (!monitor.monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.monitor.get(), "usb", nullptr) <
            0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.monitor.get(), "tty", nullptr) <
            0 ||
        udev_monitor_enable_receiving(monitor.monitor.get()) < 0)
        return ZX_MONITOR_FAILED;
    // Reading must never wait, whatever the socket was made with.
    const int fd = udev_monitor_get_fd(monitor.monitor.get());
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return ZX_MONITOR_FAILED;

    TDeviceList attached;
    if (const ZX_STATUS status = ScanDevices(monitor.context.get(), monitor.table, attached);
        status != ZX_OK)
        return status;
    for (const TListedDevice& device : attached)
        monitor.known.insert_or_assign(device.syspath, ChangeOf(ZX_DEVICE_ADDED, device.node));
    return ZX_OK;
}

ZX_STATUS ReadChange(ZX_CHANGE_MONITOR& monitor, ZX_DEVICE_CHANGE& change) {
    while (true) {
        // Null when nothing is waiting: the descriptor is non-blocking.
        const TUdevDevice device(udev_monitor_receive_device(monitor.monitor.get()));
        if (!device)
            return ZX_NO_CHANGE;
        if (Interpret(monitor, device.get(), change))
            return ZX_OK;
    }
}

} // namespace zxdrv
