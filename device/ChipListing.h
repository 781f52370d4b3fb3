#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "device/ZXK9RChip.h"

// A record's text field: its bytes up to the first zero byte or the field's
// width, whichever comes first.
std::string FieldText(const char* field, std::size_t width);
std::string SerialNumberText(const DeviceInfoNode& chip);
std::string DescriptionText(const DeviceInfoNode& chip);

// What is said of a listed chip without a serial port.
inline constexpr char NoSerialPortText[] = "no serial port: is its driver loaded?";

// The listing behind "Find Devices", for every front end: reports
// "Retrieving device list", lists the K9R chips (ListAttachedChips, which
// logs its own steps), then reports "No Devices found" or "Retrieved device
// list OK". The window reports to its text box and the log, the command line
// to the log. count is left alone unless chips were listed.
TChipListOutcome RetrieveDeviceList(TADeviceInfoNode& chips, std::int32_t& count,
                                    const std::function<void(const std::string&)>& report);
