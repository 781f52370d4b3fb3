#pragma once

#include <string>
#include <vector>

#include "DeviceScan.h"

namespace zxdrv {

// The device node of the serial port the kernel made for a listed device:
// the first of ListDevicePorts' ports. ZX_OK and the node, ZX_DEVICE_GONE when the device is no longer
// where it was listed, or ZX_NO_PORT when no interface has a port.
ZX_STATUS FindDevicePort(udev* context, const TListedDevice& device, std::string& node);

// The text of ZX_GetDevicePorts for a listed device (zxdrv.h describes its
// lines): ZX_OK and the text, or ZX_DEVICE_GONE.
ZX_STATUS ListDevicePorts(udev* context, const TListedDevice& device, std::string& text);

// The text of ZX_GetDevicePortList for the devices of a listing made with
// their interfaces (ScanDevices with otherInterfaces): one enumeration of
// the serial ports for all of them. ZX_OK and the text, or
// ZX_ENUMERATION_FAILED.
ZX_STATUS ListEveryDevicePorts(udev* context, const TDeviceList& devices,
                               const std::vector<std::string>& otherInterfaces, std::string& text);

} // namespace zxdrv
