/*
 * Turns the state of a chip's serial ports into findings, each with a code, a severity, an
 * explanation and a fix. ReadCheckContext first gathers the processes, the udev rules and the
 * command line to quote; the checks then share that context, while the nodes themselves are looked
 * up afresh. CheckChipPorts puts what concerns the chip's interfaces beside the findings of each
 * port, and StandsInTheWay reduces them to one answer. Open files are matched to nodes by device
 * and inode, which links the process list to the ports.
 */
#include "PortFindings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "ShownText.h"
#include "sys/ExecutableFolder.h"
#include "sys/Text.h"
#include "device/ChipListing.h"

namespace {

// Where the fixes point for the rule that settles access, names and
// ModemManager in one go.
std::string RuleWhere(const TCheckContext& context) {
    return "the udev rule that Check Port's \"Copy udev Rule\" (or \"" + context.Cli.User +
           " rule\" with the chip's serial number) gives";
}

TFinding Make(const char* code, TSeverity severity, std::string words, std::string fix) {
    return {code, severity, std::move(words), std::move(fix)};
}

// An inode number is unique only within its device, so both have to match. The path plays no part
// in the comparison.
bool SameFile(const TNodeInfo& a, const TNodeInfo& b) {
    return a.Device == b.Device && a.Inode == b.Inode;
}

// The pointers lead into context.Processes, so they are valid only as long as that list lives
// unchanged. A process that has the node open several times is listed once.
std::vector<const TProcessInfo*> Holders(const TCheckContext& context, const TNodeInfo& node) {
    std::vector<const TProcessInfo*> holders;
    for (const TProcessInfo& process : context.Processes) {
        if (std::any_of(process.Files.begin(), process.Files.end(),
                        [&](const TNodeInfo& file) { return SameFile(file, node); }))
            holders.push_back(&process);
    }
    return holders;
}

// When this is true, an empty result from Holders does not prove that nobody has the node open.
bool OthersHidden(const TCheckContext& context) {
    return std::any_of(context.Processes.begin(), context.Processes.end(),
                       [](const TProcessInfo& process) { return !process.FilesSeen; });
}

// "minicom (process 4321)", with its user when it is not this one.
std::string ProcessWords(const TProcessInfo& process, uid_t self) {
    // For a process of user 0 looked at by user 1000 the words are "minicom (process 4321 of user
    // 0)".
    std::string words = process.Name + " (process " + std::to_string(process.Pid);
    if (process.User != self)
        words += " of user " + std::to_string(process.User);
    return words + ")";
}

TFinding OthersHiddenFinding(const TCheckContext& context) {
    return Make("others-hidden", TSeverity::Note,
                "Processes of other users cannot be seen, so one of them that holds the port or "
                "the chip open would not be named here.",
                "Run the check as root to see every process (as root: " + context.Cli.Root +
                    " check).");
}

// The file name a rules file is masked by in /etc/udev/rules.d.
std::string BaseName(const std::string& path) {
    // For "/usr/lib/udev/rules.d/60-x.rules" this gives "60-x.rules"; a path without a slash is
    // returned whole.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InterfaceWords(const std::string& number) {
    return number.empty() ? std::string("an unnumbered interface") : "interface " + number;
}

// Explains each interface that has no port by the driver bound to it: none at all, or usbfs, which
// means a program drives the chip directly. The severity is chosen once for the whole chip, so
// with one working port a second interface without a driver is a warning, and with no port it
// blocks.
std::vector<TFinding> InterfaceFindings(const DeviceInfoNode& chip, const TChipPorts& ports,
                                        const TCheckContext& context) {
    std::vector<TFinding> findings;
    // An interface without a port is in the way only when the chip has no port at all.
    const TSeverity severity = ports.Ports.empty() ? TSeverity::Blocking : TSeverity::Warning;
    const uid_t self = context.Identity->Identity().User;
    bool usbfsSeen = false;
    for (const TChipInterface& interface : ports.Interfaces) {
        const bool hasPort =
            std::any_of(ports.Ports.begin(), ports.Ports.end(), [&](const TChipPortInfo& port) {
                // Port and interface are paired by the interface number as text, so two empty
                // numbers match as well.
                return port.Interface == interface.Number;
            });
        if (hasPort)
            continue;
        const std::string which = InterfaceWords(interface.Number);
        if (interface.Driver.empty()) {
            findings.push_back(Make(
                "no-driver", severity,
                "The chip's " + which + " has no driver bound, so it has no serial port.",
                "Load the chip's kernel driver (dmesg tells which one the kernel looked for when "
                "the chip was plugged in), then unplug the chip and plug it in again."));
        } else if (interface.Driver == "usbfs") {
            usbfsSeen = true;
            std::string words =
                "The chip's " + which +
                " is claimed through usbfs by another program, so it has no serial port";
            std::vector<std::string> fixes;
            std::vector<std::string> holders;
            // If the node cannot be looked up, holders stays empty and the words below say that no
            // visible process has it open.
            if (const auto node = StatNode(ports.UsbNode)) {
                for (const TProcessInfo* holder : Holders(context, *node)) {
                    holders.push_back(ProcessWords(*holder, self));
                    fixes.push_back("end " + holder->Name + " (kill " +
                                    std::to_string(holder->Pid) +
                                    ") or stop the service that runs it");
                }
            }
            words +=
                holders.empty()
                    ? ". No process that can be seen here holds " +
                          (ports.UsbNode.empty() ? std::string("the chip's node") : ports.UsbNode) +
                          " open."
                    : ": " + Join(holders, ", ") + " holds " + ports.UsbNode + " open.";
            // The vendor id is the upper half of the 32-bit ID and the product id the lower:
            // 0x12345678 gives 0x1234 and 0x5678.
            const auto vendor = static_cast<std::uint16_t>(chip.ID >> 16);
            const auto product = static_cast<std::uint16_t>(chip.ID & 0xFFFF);
            const std::vector<std::string> files = RulesNamingChip(context.Rules, vendor, product);
            if (!files.empty())
                words += " The udev rules in " + Join(files, ", ") + " name this chip's ids (" +
                         HexText(vendor, 4) + ":" + HexText(product, 4) + ") and may hand it to that program.";
            for (const std::string& file : files) {
                // udev lets a file in /etc/udev/rules.d replace one of the same name from its
                // other folders. A rules file outside that folder can therefore be masked by a
                // link to /dev/null, while one already inside it has to be edited. When ShellWord
                // gives no word for the link's path, the last branch describes the link instead of
                // quoting a command.
                if (file.starts_with("/etc/udev/rules.d/"))
                    fixes.push_back(
                        "if this chip is not for that program, take the chip's ids out of " + file);
                else if (const auto link = ShellWord("/etc/udev/rules.d/" + BaseName(file)))
                    fixes.push_back("if that program is not needed, mask " + file +
                                    " (as root: ln -s /dev/null " + *link + ")");
                else
                    fixes.push_back("if that program is not needed, mask " + file +
                                    " with a link to /dev/null of the same name in "
                                    "/etc/udev/rules.d");
            }
            // fixes is empty when neither a holder nor a rules file was found. Without this entry
            // the joined text would begin with "; then unplug".
            if (fixes.empty())
                fixes.push_back("find the program that uses the chip and end it");
            std::string fix = Join(fixes, "; ") + "; then unplug the chip and plug it in again.";
            // The parts begin in lower case because any of them may come first or follow another;
            // only the finished sentence gets a capital. The cast is needed because toupper is
            // undefined for a negative char.
            fix[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(fix[0])));
            findings.push_back(Make("usbfs-claimed", severity, words, fix));
        }
        // An interface bound to another driver is some other function of the
        // chip: nothing to say.
    }
    // Hidden processes matter here only for a usbfs claim, where the holder is looked for. The
    // note comes after the loop so that it appears once, however many interfaces are claimed.
    if (usbfsSeen && OthersHidden(context))
        findings.push_back(OthersHiddenFinding(context));
    // With no ports, findings is still empty only if the chip has no interfaces or each one is
    // bound to a driver other than usbfs. This entry keeps a chip without any port from passing
    // without a word.
    if (ports.Ports.empty() && findings.empty())
        findings.push_back(Make("no-port", TSeverity::Blocking,
                                ports.Interfaces.empty()
                                    ? "The chip shows no USB interface, so it has no serial port."
                                    : "No interface of the chip has a serial port.",
                                "Unplug the chip and plug it in again; if that does not help, see "
                                "what dmesg says when it is plugged in."));
    return findings;
}

bool Contains(const std::vector<gid_t>& groups, gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Called once MayReadWrite has refused the node, to name the likeliest cause. It tries the group
// first, because that is what the user can change, and falls back to no-access when membership
// would not help or is already in force.
TFinding AccessFinding(const TChipPortInfo& port, const TNodeInfo& node,
                       const TCheckContext& context) {
    const IIdentity& seam = *context.Identity;
    const TIdentity identity = seam.Identity();
    const std::string group = seam.GroupName(node.Group);
    const std::string what = "You may not open " + port.Node + " for reading and writing (" +
                             ModeText(node.Mode) + ", group " + group + ")";
    // The shift brings the group's bits to the bottom: 0660 becomes 066, and masking leaves 06,
    // read and write. For 0640 it leaves 04, so joining the group would not be enough. The owner
    // is left out below because the system judges an owner by the owner bits alone, whatever
    // groups he is in.
    const bool groupMay = ((node.Mode >> 3) & 06) == 06;
    // Joining root's group is no fix to offer.
    if (node.Owner != identity.User && groupMay && node.Group != 0) {
        // A group added to an account reaches only sessions started afterwards, so the two lists
        // can differ. In neither list, the user has to be added; in the database alone, a new
        // login is enough. A user whose session already has the group is refused for another
        // reason and falls through to no-access.
        const bool inSession = Contains(identity.ProcessGroups, node.Group);
        const bool inDatabase = Contains(seam.DatabaseGroups(identity), node.Group);
        // Names go into the commands quoted for the shell, or no command is given.
        const std::optional<std::string> groupWord = ShellWord(group);
        const std::optional<std::string> userWord = ShellWord(identity.UserName);
        if (!inSession && !inDatabase)
            return Make("not-in-group", TSeverity::Blocking,
                        what + ": you are not in group " + group + ".",
                        (groupWord && userWord
                             ? "As root: usermod -aG " + *groupWord + " " + *userWord +
                                   ", then log out and in again."
                             : "Ask the administrator to add you to group " + group +
                                   ", then log out and in again.") +
                            " Or install " + RuleWhere(context) +
                            ", which lets the person at the seat open it.");
        if (!inSession)
            return Make("group-not-active", TSeverity::Blocking,
                        what + ": you are in group " + group +
                            ", but this session started before you were added.",
                        groupWord ? "Log out and in again (a new login has the group; \"newgrp " +
                                        *groupWord + "\" gives it to one shell)."
                                  : std::string("Log out and in again: a new login has the group."));
    }
    return Make("no-access", TSeverity::Blocking,
                what + ": neither its owner, its group nor its access list lets you.",
                "Install " + RuleWhere(context) +
                    ", which lets the person at the seat open it; or ask the administrator.");
}

// Looks at the node, the access to it, the programs that hold it and ModemManager, in that order.
// A missing node ends the check at once, since the later steps need its device, inode and mode.
std::vector<TFinding> PortFindings(const TChipPortInfo& port, const TCheckContext& context) {
    std::vector<TFinding> findings;
    const std::optional<TNodeInfo> node = StatNode(port.Node);
    if (!node) {
        findings.push_back(Make("node-missing", TSeverity::Blocking,
                                "The port's node " + port.Node + " is not there.",
                                "Unplug the chip and plug it in again; if the node stays missing, "
                                "see journalctl -u systemd-udevd."));
        return findings;
    }
    const IIdentity& seam = *context.Identity;
    const uid_t self = seam.Identity().User;
    // A refusal does not end the check: the port may be in use as well, and both troubles are then
    // told in one run.
    if (!seam.MayReadWrite(port.Node, *node))
        findings.push_back(AccessFinding(port, *node, context));

    const std::vector<const TProcessInfo*> holders = Holders(context, *node);
    if (!holders.empty()) {
        std::vector<std::string> names;
        std::vector<std::string> kills;
        for (const TProcessInfo* holder : holders) {
            names.push_back(ProcessWords(*holder, self));
            kills.push_back("kill " + std::to_string(holder->Pid));
        }
        findings.push_back(
            Make("busy", TSeverity::Blocking,
                 port.Node + " is open in " + Join(names, ", ") +
                     ": a second program that opens it garbles what both read.",
                 "Close the port in that program, or end it (" + Join(kills, ", ") + ")."));
    }
    // Added even when a holder was found, because a process that cannot be looked into may hold
    // the node too.
    if (OthersHidden(context))
        findings.push_back(OthersHiddenFinding(context));

    if (!port.ModemManagerIgnores) {
        // Any user may name a process ModemManager: only the system service
        // (root's, or its own account's) probes ports.
        const std::optional<uid_t> account = seam.UserNamed("ModemManager");
        for (const TProcessInfo& process : context.Processes) {
            // Without a ModemManager account the optional is empty and unequal to every user id,
            // so only a process of root passes.
            if (process.Name != "ModemManager" || (process.User != 0 && process.User != account))
                continue;
            findings.push_back(Make(
                "modem-manager", TSeverity::Warning,
                "ModemManager runs (process " + std::to_string(process.Pid) + ", user " +
                    seam.UserName(process.User) +
                    ") and the port's udev properties do not carry ID_MM_DEVICE_IGNORE=1: it may "
                    "probe the port for up to half a minute after every plug.",
                "Install " + RuleWhere(context) +
                    ": it sets ENV{ID_MM_DEVICE_IGNORE}=\"1\", which keeps ModemManager away."));
            // One match is enough: the fix would be the same for any further process.
            break;
        }
    }

    // Notes do not count as trouble, so a port that is fine can still carry the note about hidden
    // processes.
    const bool fine = std::none_of(findings.begin(), findings.end(), [](const TFinding& f) {
        return f.Severity == TSeverity::Blocking || f.Severity == TSeverity::Warning;
    });
    if (fine) {
        std::string words =
            "You can open " + port.Node + " (" + InterfaceWords(port.Interface) + ")";
        words += port.Links.empty() ? "; udev made no stable name for it."
                                    : "; its stable names: " + Join(port.Links, ", ") + ".";
        // Inserted at the front so that the good news comes before any note. The fix stays empty
        // when the port already has a stable name, as nothing is left to do.
        findings.insert(findings.begin(),
                        Make("ok", TSeverity::Fine, words,
                             port.Links.empty()
                                 ? "For a name that stays from plug to plug, install " +
                                       RuleWhere(context) + "."
                                 : std::string()));
    }
    return findings;
}

} // namespace

const char* SeverityName(TSeverity severity) {
    switch (severity) {
    case TSeverity::Fine:
        return "fine";
    case TSeverity::Note:
        return "note";
    case TSeverity::Warning:
        return "warning";
    case TSeverity::Blocking:
        return "blocking";
    }
    // A value outside the enumeration is reported as the gravest severity rather than passed over.
    return "blocking";
}

// The context keeps the address of identity, not a copy, so the object passed in must outlive
// every check made with the result; a temporary would leave the pointer dangling.
TCheckContext ReadCheckContext(const IIdentity& identity, const IProcessTable& processes,
                               const std::vector<std::string>& rulesFolders,
                               const std::optional<TNodeSet>& wanted) {
    return {&identity, processes.Processes(wanted), ReadRulesFiles(rulesFolders), ThisCliCommand()};
}

// Collects the files whose holders the checks ask for: the chip's USB node for usbfs claims and
// the node of each port. A path that cannot be looked up is left out.
TNodeSet NodesOf(const TChipPorts& ports) {
    TNodeSet nodes;
    const auto add = [&](const std::string& path) {
        if (const std::optional<TNodeInfo> node = StatNode(path))
            nodes.insert({node->Device, node->Inode});
    };
    add(ports.UsbNode);
    for (const TChipPortInfo& port : ports.Ports)
        add(port.Node);
    return nodes;
}

std::vector<TFinding> CheckOnePort(const TChipPortInfo& port, const TCheckContext& context) {
    return PortFindings(port, context);
}

// Checks a port known by its path alone, without a chip. No rules folders are passed because only
// InterfaceFindings uses the rules, and it does not run here.
std::vector<TFinding> CheckPortNode(const std::string& node) {
    TChipPortInfo port;
    port.Node = node;
    TNodeSet nodes;
    // For a missing node the set stays empty, which is still a set and not the absence of one.
    // PortFindings then reports node-missing before it looks at any process.
    if (const std::optional<TNodeInfo> info = StatNode(node))
        nodes.insert({info->Device, info->Inode});
    const TSystemIdentity identity;
    const TProcTable processes;
    return PortFindings(port, ReadCheckContext(identity, processes, {}, nodes));
}

// Decides how the fixes should spell the command-line program so that typing it starts the one in
// folder. The default spelling is kept if there is no such program, or if the search path leads to
// that very file. Otherwise the spelling is a path, relative for the first field when the working
// folder is the program's own.
TCliCommand CliCommandFor(const std::string& folder, const std::string& searchPath,
                          const std::string& workingFolder) {
    const std::string beside = folder + "/tagmark-cli";
    const std::optional<TNodeInfo> program = StatNode(beside);
    TCliCommand command;
    if (!program)
        return command;
    std::size_t start = 0;
    // Running up to and including the size makes the loop visit an empty last entry too. For
    // "/usr/bin:/bin", 13 characters long, start goes from 0 to 9 and then to 14, which ends the
    // loop; an empty search path gives one empty entry, which is skipped.
    while (start <= searchPath.size()) {
        std::size_t colon = searchPath.find(':', start);
        if (colon == std::string::npos)
            colon = searchPath.size();
        const std::string entry = searchPath.substr(start, colon - start);
        start = colon + 1;
        // An empty or relative entry finds it only from one folder.
        if (entry.empty() || entry[0] != '/')
            continue;
        // The first folder that has the name decides. If its file is a different one, a look-up
        // through the search path would lead there, so both fields get the full path, and later
        // folders are not tried.
        const std::optional<TNodeInfo> found = StatNode(entry + "/tagmark-cli");
        if (found)
            return found->Device == program->Device && found->Inode == program->Inode
                       ? command
                       : TCliCommand{ShellWord(beside).value_or(beside), ShellWord(beside).value_or(beside)};
    }
    const std::string full = ShellWord(beside).value_or(beside);
    const std::optional<TNodeInfo> here = StatNode(workingFolder);
    const std::optional<TNodeInfo> there = StatNode(folder);
    // Comparing device and inode instead of text makes two spellings of one folder equal. If
    // either folder cannot be looked up, the full path is used.
    const bool inFolder = here && there && here->Device == there->Device && here->Inode == there->Inode;
    return {inFolder ? std::string("./tagmark-cli") : full, full};
}

TCliCommand ThisCliCommand() {
    const char* path = std::getenv("PATH");
    char working[4096];
    // getcwd returns null when the path does not fit the buffer or the folder has been removed,
    // and getenv when the variable is unset. Both become empty text below, because a std::string
    // must not be built from a null pointer.
    const char* cwd = ::getcwd(working, sizeof working);
    return CliCommandFor(ExecutableFolder(), path != nullptr ? path : "", cwd != nullptr ? cwd : "");
}

// status is the result of the call that listed ports, and ports is used only when it is ZX_OK. The
// chip's own data is filled in before that test, so a failed listing still says which chip it
// concerns; its single finding then blocks.
TChipCheck CheckChipPorts(const DeviceInfoNode& chip, ZX_STATUS status, const TChipPorts& ports,
                          const TCheckContext& context) {
    TChipCheck check;
    check.Serial = SerialNumberText(chip);
    check.Description = DescriptionText(chip);
    check.LocId = chip.LocId;
    check.Id = chip.ID;
    if (status != ZX_OK) {
        check.Findings.push_back(
            Make("chip-gone", TSeverity::Blocking,
                 status == ZX_DEVICE_GONE || status == ZX_DEVICE_NOT_FOUND
                     ? "The chip is no longer where it was listed."
                     : "The driver library could not tell the chip's ports (status " +
                           std::to_string(status) + ").",
                 "Plug the chip in and check again."));
        return check;
    }
    check.Ports = ports;
    check.Findings = InterfaceFindings(chip, ports, context);
    for (const TChipPortInfo& port : ports.Ports)
        check.PortChecks.push_back({port, PortFindings(port, context)});
    return check;
}

// The ports are listed at the time of the call, so a chip unplugged since it was found shows up as
// a failed status and becomes a chip-gone finding.
TChipCheck CheckChip(const DeviceInfoNode& chip, const TCheckContext& context) {
    TChipPorts ports;
    const ZX_STATUS status = ListChipPorts(chip.LocId, ports);
    return CheckChipPorts(chip, status, ports, context);
}

// One blocking finding is enough, whether it concerns the chip or one of its ports: with two
// ports, a busy one makes this true though the other is fine. Warnings and notes do not count.
bool StandsInTheWay(const TChipCheck& check) {
    const auto blocking = [](const TFinding& f) { return f.Severity == TSeverity::Blocking; };
    return std::any_of(check.Findings.begin(), check.Findings.end(), blocking) ||
           std::any_of(check.PortChecks.begin(), check.PortChecks.end(),
                       [&](const TPortCheck& port) {
                           return std::any_of(port.Findings.begin(), port.Findings.end(), blocking);
                       });
}

// Answers only the question of access, without looking at processes, so it needs no context and
// says nothing about a program that has the port open. A node that is not there gets the second
// text, and the test for it comes first because MayReadWrite needs the node's data.
std::string ShortPortStatus(const TChipPortInfo& port, const IIdentity& identity) {
    const std::optional<TNodeInfo> node = StatNode(port.Node);
    return node && identity.MayReadWrite(port.Node, *node)
               ? "you can open it"
               : "you may not open it: see Check Port...";
}
