/*
 * Asks the library for a device count, then for that many records, and keeps those of type
 * K9RChipType. The count comes first because it sizes both buffers. Each failing exit logs a line
 * and returns its own reason.
 */
#include "ZXK9RChip.h"

#include <algorithm>
#include <string>

#include "log/DebugFile.h"

bool ListAttachedChips(TADeviceInfoNode& chips, std::int32_t& count) {
    return ListAttachedChipsOutcome(chips, count) == TChipListOutcome::Listed;
}

TChipListOutcome ListAttachedChipsOutcome(TADeviceInfoNode& chips, std::int32_t& count) {
    WriteLogLine("Get K9R device count");
    std::uint32_t n = 0;
    ZX_STATUS status = ZX_CreateDeviceInfoList(&n);
    if (status != ZX_OK || n == 0) {
        WriteLogLine("Failed to get device count - err = " + std::to_string(status));
        // Both cases share the log line above; the outcome tells them apart.
        return status == ZX_OK ? TChipListOutcome::NothingAttached : TChipListOutcome::DriverFailed;
    }

    TADeviceInfoNode work(n);
    // Given full length now so chips[k++] stays in range; failures after this leave blank records
    // in it.
    chips.assign(n, DeviceInfoNode{});

    WriteLogLine("Get K9R device list ");
    std::uint32_t written = n;
    status = ZX_GetDeviceInfoList(work.data(), &written);
    if (status != ZX_OK) {
        WriteLogLine("Failed to get device list - err = " + std::to_string(status));
        return TChipListOutcome::DriverFailed;
    }

    // The library may claim more records than we gave it room for.
    const std::size_t listed = std::min<std::size_t>(written, work.size());
    std::size_t k = 0;
    // Types 5, 3, 5 fill chips[0] and chips[1], and the resize then drops the third.
    for (std::size_t i = 0; i < listed; ++i) {
        if (work[i].Type == K9RChipType)
            chips[k++] = work[i];
    }
    if (k == 0) {
        WriteLogLine("No K9 R devices attached");
        return TChipListOutcome::NoK9RChip;
    }
    chips.resize(k);
    count = static_cast<std::int32_t>(k);
    return TChipListOutcome::Listed;
}
