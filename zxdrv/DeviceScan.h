#pragma once

#include <string>
#include <vector>

#include "ModelTable.h"
#include "UdevHandles.h"
#include "zxdrv/zxdrv.h"

namespace zxdrv {

// One USB interface of a listed device as the listing found it: its
// bInterfaceNumber and driver as sysfs gives them (checked when used).
struct TListedInterface {
    std::string syspath;
    std::string number;
    std::string driver;
};

// One listed device: its record and where udev keeps it, so that later
// calls can find it again; its own node and its interfaces when the scan
// was asked for them.
struct TListedDevice {
    std::string syspath;
    ZX_DEVICE_LIST_INFO_NODE node;
    std::string usbNode;
    std::vector<TListedInterface> interfaces;
};

using TDeviceList = std::vector<TListedDevice>;

// The record of a USB device when the model table names it; false for any
// other device, including USB interfaces.
bool DescribeDevice(const TModelTable& table, udev_device* device, ZX_DEVICE_LIST_INFO_NODE& node);

// Enumerates the attached USB devices that the model table names, one
// record each, in physical order: by bus, then by the port numbers from
// the root hub down ("1-1.2" before "1-1.10"). Returns ZX_OK and fills
// devices, or a failure status and leaves devices alone.
//
// The same enumeration gives the USB interfaces: when otherInterfaces is
// given, each listed device gets its own, and the syspaths of every other
// device's interfaces go to otherInterfaces, so that a serial port below
// them is not taken for one of a listed device.
ZX_STATUS ScanDevices(udev* context, const TModelTable& table, TDeviceList& devices,
                      std::vector<std::string>* otherInterfaces = nullptr);

} // namespace zxdrv
