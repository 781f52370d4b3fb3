#pragma once

#include <string>
#include <vector>

#include "ModelTable.h"
#include "UdevHandles.h"
#include "zxdrv/zxdrv.h"

namespace zxdrv {

// One listed device: its record and where udev keeps it, so that later
// calls can find it again.
struct TListedDevice {
    std::string syspath;
    ZX_DEVICE_LIST_INFO_NODE node;
};

using TDeviceList = std::vector<TListedDevice>;

// The record of a USB device when the model table names it; false for any
// other device, including USB interfaces.
bool DescribeDevice(const TModelTable& table, udev_device* device, ZX_DEVICE_LIST_INFO_NODE& node);

// Enumerates the attached USB devices that the model table names, one
// record each, in physical order: by bus, then by the port numbers from
// the root hub down ("1-1.2" before "1-1.10"). Returns ZX_OK and fills
// devices, or a failure status and leaves devices alone.
ZX_STATUS ScanDevices(udev* context, const TModelTable& table, TDeviceList& devices);

} // namespace zxdrv
