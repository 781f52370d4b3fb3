/*
 * Copies fixed-width record fields into strings and wraps the chip listing in progress messages
 * for the caller's report function.
 */
#include "device/ChipListing.h"

#include <cstring>

std::string FieldText(const char* field, std::size_t width) {
    // strnlen stops at the width, so a field filled to its last byte without a zero is not read
    // past its end.
    return std::string(field, strnlen(field, width));
}

std::string SerialNumberText(const DeviceInfoNode& chip) {
    return FieldText(chip.SerialNumber, sizeof chip.SerialNumber);
}

std::string DescriptionText(const DeviceInfoNode& chip) {
    return FieldText(chip.Description, sizeof chip.Description);
}

TChipListOutcome RetrieveDeviceList(TADeviceInfoNode& chips, std::int32_t& count,
                                    const std::function<void(const std::string&)>& report) {
    report("Retrieving device list");
    // Kept apart from count, which changes only on success.
    std::int32_t listed = 0;
    const TChipListOutcome outcome = ListAttachedChipsOutcome(chips, listed);
    if (outcome != TChipListOutcome::Listed || listed <= 0) {
        report("No Devices found");
        return outcome;
    }
    report("Retrieved device list OK");
    count = listed;
    return outcome;
}
