#pragma once

#include <string>

#include "device/ChipListing.h"

// The chips as a command lists them: the listing's reports go to the log,
// and the last of them is kept, as the window would show it last.
struct TListedChips {
    TChipListOutcome Outcome{};
    TADeviceInfoNode Chips; // only the chips listed
    std::string LastReport;
};
TListedChips ListChipsToLog();
