#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceRecords.h"
#include "zxdrv/zxdrv.h"

// A scripted stand-in of the two driver calls.
struct FakeZxdrvScript {
    ZX_STATUS createStatus = ZX_OK;
    ZX_STATUS getStatus = ZX_OK;
    std::vector<ZX_DEVICE_LIST_INFO_NODE> devices;
    // When set, the count the listing call claims to have written.
    std::int64_t claimedWritten = -1;
    int createCalls = 0;
    int getCalls = 0;
};

FakeZxdrvScript& FakeZxdrv();
