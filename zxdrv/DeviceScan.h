#pragma once

#include <vector>

#include "ModelTable.h"
#include "zxdrv/zxdrv.h"

namespace zxdrv {

using TDeviceList = std::vector<ZX_DEVICE_LIST_INFO_NODE>;

// Enumerates the attached USB devices that the model table names, one
// record each, ordered by sysfs path. Returns ZX_OK and fills devices, or a
// failure status and leaves devices alone.
ZX_STATUS ScanDevices(const TModelTable& table, TDeviceList& devices);

} // namespace zxdrv
