#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

inline ZX_DEVICE_LIST_INFO_NODE MakeNode(std::uint32_t type, std::uint32_t loc,
                                         const std::string& serial,
                                         const std::string& description) {
    ZX_DEVICE_LIST_INFO_NODE node{};
    node.Type = type;
    node.LocId = loc;
    std::memcpy(node.SerialNumber, serial.data(),
                std::min(serial.size(), sizeof node.SerialNumber));
    std::memcpy(node.Description, description.data(),
                std::min(description.size(), sizeof node.Description));
    return node;
}
