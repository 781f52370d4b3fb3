#pragma once

#include <string>

#include <vector>

#include "device/ChipListing.h"
#include "device/ChipPortList.h"

// The chips as a command lists them: the listing's reports go to the log,
// and the last of them is kept, as the window would show it last. The
// ports of all of them come from one look, made with the listing.
struct TListedChips {
    TChipListOutcome Outcome{};
    TADeviceInfoNode Chips; // only the chips listed
    std::vector<TListedChipPorts> Ports; // one a chip
    std::string LastReport;
};
TListedChips ListChipsToLog();
