#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DeviceRecords.h"
#include "zxdrv/zxdrv.h"

// A scripted stand-in of the driver calls.
struct FakeZxdrvScript {
    ZX_STATUS createStatus = ZX_OK;
    ZX_STATUS getStatus = ZX_OK;
    std::vector<ZX_DEVICE_LIST_INFO_NODE> devices;
    // When set, the count the listing call claims to have written.
    std::int64_t claimedWritten = -1;
    int createCalls = 0;
    int getCalls = 0;

    // ZX_GetDevicePort: the node of each location that has a port; any
    // other location answers ZX_NO_PORT. A status other than ZX_OK is
    // answered for every location instead.
    std::map<std::uint32_t, std::string> ports;
    ZX_STATUS portStatus = ZX_OK;
    int portCalls = 0;
    // The first portGrowthCalls calls to ZX_GetDevicePort(s) each lengthen
    // every answer by portGrowth bytes first, as ports appearing between two
    // calls do.
    std::size_t portGrowth = 0;
    int portGrowthCalls = 0;

    // ZX_GetDevicePorts: the text of each location; any other answers
    // ZX_DEVICE_NOT_FOUND. portStatus, when not ZX_OK, is answered instead.
    std::map<std::uint32_t, std::string> portLists;
    int portListCalls = 0;

    // ZX_CreateDevicePortList: a block for each of devices, its lines those
    // of portLists for its location, or else one port of ports (no
    // interface number, driver or stable names), or else none.
    // portStatus, when not ZX_OK, is answered instead.
    int portPassCalls = 0;

    // ZX_OpenChangeMonitor answers this; a watch opens only on ZX_OK.
    ZX_STATUS openMonitorStatus = ZX_OK;
    int openMonitorCalls = 0;
};

FakeZxdrvScript& FakeZxdrv();

// Hands a burst of changes to every open watch and makes each watch's
// descriptor readable until they are all read; false when none is open.
// The watches live apart from the script, so resetting it leaves them.
bool FakeZxdrvNotify(const std::vector<ZX_DEVICE_CHANGE>& burst);
// How many watches are open now.
int FakeZxdrvOpenMonitors();

inline ZX_DEVICE_CHANGE MakeChange(std::uint32_t kind, std::uint32_t type, std::uint32_t loc) {
    return {kind, type, 0, loc};
}
