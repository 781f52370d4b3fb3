#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RulesFiles.h"
#include "SystemView.h"
#include "device/ChipPort.h"
#include "device/ZXK9RChip.h"

// How much a finding stands in the way of using the port.
enum class TSeverity {
    Fine,     // everything is as it should be
    Note,     // something the check could not see
    Warning,  // the port can be used, but something may get between
    Blocking, // the port cannot be used until it is fixed
};

// "fine", "note", "warning", "blocking": as check --json writes it.
const char* SeverityName(TSeverity severity);

// One thing the check found: a stable code for scripts, what it is in plain
// words, and what fixes it (empty when nothing needs doing).
//     no-port          the chip has no interface with a port, no cause known
//     no-driver        an interface has no driver bound
//     usbfs-claimed    another program claimed an interface through usbfs
//     chip-gone        the chip is no longer where it was listed
//     node-missing     the port's device node is not there
//     not-in-group     the node's group would let the user in; the user is
//                      not in it
//     group-not-active the user is in the group in the group database, but
//                      this session started before that
//     no-access        the user may not open the node for another reason
//     busy             a process holds the node open
//     others-hidden    processes of other users cannot be seen
//     modem-manager    ModemManager runs and may probe the port
//     ok               the user can open the port
struct TFinding {
    std::string Code;
    TSeverity Severity = TSeverity::Fine;
    std::string Words;
    std::string Fix;
};

struct TPortCheck {
    TChipPortInfo Port;
    std::vector<TFinding> Findings;
};

// The check of one chip: what it is, its ports with their findings, and
// the findings of the chip itself (its interfaces, its being there).
struct TChipCheck {
    std::string Serial;
    std::string Description;
    std::uint32_t LocId = 0;
    std::uint32_t Id = 0;
    TChipPorts Ports;
    std::vector<TFinding> Findings;
    std::vector<TPortCheck> PortChecks;
};

// How the fixes name tagmark-cli: as this user runs it, and as root runs it.
struct TCliCommand {
    std::string User = "tagmark-cli";
    std::string Root = "tagmark-cli";
};

// tagmark-cli as a command line that runs as shown: its name when the
// search path finds the one beside this program, "./tagmark-cli" for the
// user when the working folder is the program's, its full path otherwise
// (for root always, whose login starts elsewhere). The folder holding
// this program, the search path and the working folder are given.
TCliCommand CliCommandFor(const std::string& folder, const std::string& searchPath,
                          const std::string& workingFolder);

// The same for this process.
TCliCommand ThisCliCommand();

// What the checks look at, read once for all the chips of a check.
struct TCheckContext {
    const IIdentity* Identity = nullptr;
    std::vector<TProcessInfo> Processes;
    std::vector<TRulesFile> Rules;
    TCliCommand Cli;
};

// The processes are scanned once for the files given (for every file
// when none are: a check of ports not yet listed).
TCheckContext ReadCheckContext(const IIdentity& identity, const IProcessTable& processes,
                               const std::vector<std::string>& rulesFolders,
                               const std::optional<TNodeSet>& wanted = std::nullopt);

// The files a check of these ports looks for: each port's node and the
// chip's own USB node, as they are now.
TNodeSet NodesOf(const TChipPorts& ports);

// The findings of one port: its node, who may open it, who holds it open,
// ModemManager. The context's scan must have looked for the port's node.
std::vector<TFinding> CheckOnePort(const TChipPortInfo& port, const TCheckContext& context);

// The same for a port known by its node alone (a terminal that could not
// open it), as this process's user sees it, with one scan of /proc for
// that node. Its udev properties are not known here, so ModemManager is
// named when it runs.
std::vector<TFinding> CheckPortNode(const std::string& node);

// Checks a chip of the last listing through the library's port call.
TChipCheck CheckChip(const DeviceInfoNode& chip, const TCheckContext& context);

// The same on ports already asked for (status as ListChipPorts gave it).
TChipCheck CheckChipPorts(const DeviceInfoNode& chip, ZX_STATUS status, const TChipPorts& ports,
                          const TCheckContext& context);

// Whether any finding of the chip or its ports is blocking.
bool StandsInTheWay(const TChipCheck& check);

// One short status of a port for a tooltip, from the access check alone:
// "you can open it" or "you may not open it: see Check Port...".
std::string ShortPortStatus(const TChipPortInfo& port, const IIdentity& identity);
