#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zxdrv/zxdrv.h"

// One record of the driver library's device list, exactly as it fills it.
using DeviceInfoNode = ZX_DEVICE_LIST_INFO_NODE;

static_assert(sizeof(DeviceInfoNode) == 100);
static_assert(offsetof(DeviceInfoNode, Type) == 4);
static_assert(offsetof(DeviceInfoNode, LocId) == 12);
static_assert(offsetof(DeviceInfoNode, SerialNumber) == 16);
static_assert(offsetof(DeviceInfoNode, Description) == 32);
static_assert(offsetof(DeviceInfoNode, Reserved) == 96);

using TADeviceInfoNode = std::vector<DeviceInfoNode>;

// The driver's type code of the K9R model.
inline constexpr std::uint32_t K9RChipType = 5;

// How a listing ended.
enum class TChipListOutcome {
    Listed,
    NothingAttached, // the library counted no device
    DriverFailed,    // counting or listing returned an error status
    NoK9RChip,       // devices attached, none of them a K9R
};

// Asks the driver library for the attached devices and keeps the K9R chips,
// in the library's order. On success chips holds exactly them and count is
// their number; on failure the reason is logged, count is left alone and
// chips is not to be used.
bool ListAttachedChips(TADeviceInfoNode& chips, std::int32_t& count);

// The same, telling how it ended.
TChipListOutcome ListAttachedChipsOutcome(TADeviceInfoNode& chips, std::int32_t& count);
