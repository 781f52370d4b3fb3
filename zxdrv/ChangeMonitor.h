#pragma once

#include <map>
#include <string>

#include "DeviceScan.h"

// A watch on USB plugging, behind the C interface's opaque handle. It
// remembers the named devices attached, so that a removal, whose device is
// gone from sysfs by the time it is read, can still be told apart.
struct ZX_CHANGE_MONITOR {
    zxdrv::TUdev context;
    zxdrv::TUdevMonitor monitor;
    zxdrv::TModelTable table;
    // Sysfs path of each named device attached, and what a change reports of it.
    std::map<std::string, ZX_DEVICE_CHANGE> known;
};

namespace zxdrv {

// Starts watching: the udev monitor receives before the devices attached
// are listed, so no plugging falls between the two.
ZX_STATUS OpenChangeMonitor(ZX_CHANGE_MONITOR& monitor);

// The next change of a named device, from the events waiting; ZX_NO_CHANGE
// when the waiting events (if any) concern no named device.
ZX_STATUS ReadChange(ZX_CHANGE_MONITOR& monitor, ZX_DEVICE_CHANGE& change);

} // namespace zxdrv
