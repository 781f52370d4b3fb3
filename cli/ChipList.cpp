/*
 * Lists the chips and their ports, logging each message and keeping the last for the caller.
 */
#include "ChipList.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "log/DebugFile.h"

TListedChips ListChipsToLog() {
    TListedChips listed;
    std::int32_t n = 0;
    listed.Outcome = RetrieveDeviceList(listed.Chips, n, [&listed](const std::string& message) {
        WriteLogLine(message);
        listed.LastReport = message;
    });
    // A negative n counts as zero. Trimming comes before the ports are listed, so both lists cover
    // the same chips.
    const std::size_t count =
        n > 0 ? std::min(static_cast<std::size_t>(n), listed.Chips.size()) : 0;
    listed.Chips.resize(count);
    listed.Ports = ListPortsOfChips(listed.Chips);
    return listed;
}
