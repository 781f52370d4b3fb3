#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/ChipPort.h"
#include "device/ZXK9RChip.h"

// What one look at the ports of every listed chip found of one chip.
struct TListedChipPorts {
    // ZX_OK when Ports holds what was found; otherwise the library's status
    // (ZX_DEVICE_GONE, or the failure of the whole look).
    ZX_STATUS Status = ZX_DEVICE_NOT_FOUND;
    TChipPorts Ports;

    // The first serial port's node, as FindChipPort gives it for one chip.
    std::optional<std::string> FirstPort() const;
};

// The ports of every chip of the last listing from one look of the library
// (ZX_CreateDevicePortList): one answer a chip, in the order of chips,
// which are the K9R records of that listing in its order, as
// ListAttachedChips gives them. When the look fails every answer carries
// its status. Nothing is logged and nothing is opened.
std::vector<TListedChipPorts> ListPortsOfChips(const TADeviceInfoNode& chips);

// The same from the library's text (zxdrv.h); false when it does not read.
bool ParseChipPortList(std::string_view text, const TADeviceInfoNode& chips,
                       std::vector<TListedChipPorts>& answers);
