#pragma once

#include <string>

#include "DeviceScan.h"

namespace zxdrv {

// The device node of the serial port the kernel made for a listed device:
// the tty below one of its USB interfaces, the lowest interface number
// first. ZX_OK and the node, ZX_DEVICE_GONE when the device is no longer
// where it was listed, or ZX_NO_PORT when no interface has a port.
ZX_STATUS FindDevicePort(udev* context, const TListedDevice& device, std::string& node);

} // namespace zxdrv
