#pragma once

#include <functional>
#include <string>
#include <vector>

#include "SerialPort.h"
#include "device/ZXK9RChip.h"
#include "ports/PortFindings.h"

// Why a port will not open (or was lost), in the port check's words: the
// findings of Check Port for that one port (no access and how to get it,
// held by process N, ModemManager, the node missing), not a bare
// "Permission denied". Nothing is opened to find out.
//
// chip is the chip's record when the port is a listed chip's (null for a
// device path): its ids name the udev rule of the fixes. When the check
// finds nothing that explains the failure, one finding "open-failed" gives
// the system's words.
std::vector<TFinding> WhyPortWillNotOpen(const std::string& node, const TOpenResult& result,
                                         const TCheckContext& context,
                                         const DeviceInfoNode* chip = nullptr);

// The same with this process's user, the process table and udev's rules.
std::vector<TFinding> WhyPortWillNotOpen(const std::string& node, const TOpenResult& result,
                                         const DeviceInfoNode* chip = nullptr);

// The findings as lines for a terminal or a text box:
//     no-access: You may not open /dev/ttyUSB0 ...
//       Fix: sudo usermod -aG dialout $USER, ...
// plain, when given, makes each text safe for where it goes (the command
// line writes control characters as \xNN); a window shows plain text.
std::string FindingsText(const std::vector<TFinding>& findings,
                         const std::function<std::string(const std::string&)>& plain = {});
