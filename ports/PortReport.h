#pragma once

#include <functional>
#include <string>

#include "PortFindings.h"
#include "UdevRule.h"

// A chip's check as plain text, one block per port and one for the chip's
// own findings, each finding with its fix:
//     K9R ZX9R0001A, K9R USB serial converter, USB bus 1, port 1
//       Port /dev/ttyUSB1 (interface 00, driver k9r)
//         Stable names: /dev/serial/by-id/...
//         ok: You can open /dev/ttyUSB1 ...
//         not-in-group: You may not open ...
//           Fix: As root: usermod -aG dialout pat, ...
// A control character from the system (a serial number, a process name) is
// written as \xNN, so it cannot end a line or drive a terminal (plain, when
// given, writes the system's texts instead). The
// stable names have a line of their own unless the "ok" finding names them.
// Without the heading, the first line is left out (a window shows the chip
// apart).
std::string CheckReportText(const TChipCheck& check, bool withHeading = true,
                            const std::function<std::string(const std::string&)>& plain = {});

// What a udev rule for the checked chip is made from: its serial number,
// ids and the interfaces of its ports.
TRuleRequest RuleRequestFor(const TChipCheck& check);
