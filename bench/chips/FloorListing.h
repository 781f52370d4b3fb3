#pragma once

// The floor of listing the chips with their ports, shared by the window's
// rows (in process) and the floor process of the command rows.
#include <dirent.h>
#include <libudev.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace bench {

// The least that lists the chips with their ports: the device type and six
// attributes of each USB device, the number of each interface, and the node
// and stable names of each serial port, with the interface it hangs below.
inline std::size_t FloorListing() {
    udev* context = udev_new();
    std::size_t devices = 0;
    std::vector<std::string> interfaces;
    {
        udev_enumerate* enumerate = udev_enumerate_new(context);
        udev_enumerate_add_match_subsystem(enumerate, "usb");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            udev_device* device =
                udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (device == nullptr)
                continue;
            const char* type = udev_device_get_devtype(device);
            if (type != nullptr && std::strcmp(type, "usb_device") == 0) {
                for (const char* name :
                     {"idVendor", "idProduct", "busnum", "devpath", "serial", "product"})
                    udev_device_get_sysattr_value(device, name);
                ++devices;
            } else if (type != nullptr && std::strcmp(type, "usb_interface") == 0) {
                if (udev_device_get_sysattr_value(device, "bInterfaceNumber") != nullptr)
                    interfaces.emplace_back(udev_device_get_syspath(device));
            }
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
    }
    std::size_t ports = 0;
    {
        udev_enumerate* enumerate = udev_enumerate_new(context);
        udev_enumerate_add_match_subsystem(enumerate, "tty");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            udev_device* tty =
                udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (tty == nullptr)
                continue;
            if (udev_device_get_devnode(tty) != nullptr &&
                udev_device_get_property_value(tty, "DEVLINKS") != nullptr)
                ++ports;
            udev_device_unref(tty);
        }
        udev_enumerate_unref(enumerate);
    }
    udev_unref(context);
    return devices + ports + interfaces.size();
}

// One pass over every process's open descriptors, as check needs.
inline std::size_t FloorProcPass() {
    std::size_t links = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return 0;
    while (const dirent* pid = ::readdir(proc)) {
        if (pid->d_name[0] < '0' || pid->d_name[0] > '9')
            continue;
        const std::string fdFolder = std::string("/proc/") + pid->d_name + "/fd";
        DIR* fds = ::opendir(fdFolder.c_str());
        if (fds == nullptr)
            continue;
        while (const dirent* fd = ::readdir(fds)) {
            char target[256];
            if (fd->d_name[0] != '.' &&
                ::readlink((fdFolder + "/" + fd->d_name).c_str(), target, sizeof target) > 0)
                ++links;
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return links;
}

} // namespace bench
