/*
 * Reports what stands in the way of the listed chips' ports, or makes a udev rule for one chip.
 * Both commands first let ChooseChips list and select, and return its status at once when it has
 * one. They then pass each chosen chip, with the ports found during that listing, to
 * CheckChipPorts. The check gives it a context that includes the running processes and prints text
 * or one JSON array, while the rule needs no processes and takes the first chosen chip. Results go
 * to out, messages and refusals to err.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include "ChipList.h"
#include "Commands.h"
#include "PlainText.h"
#include "device/ChipListing.h"
#include "log/DebugFile.h"
#include "ports/PortFindings.h"
#include "ports/PortReport.h"
#include "ports/UdevRule.h"
#include "zxdrv/Location.h"

namespace {

using TJson = nlohmann::ordered_json;

// Text that is not valid UTF-8 would make dump throw; with this handler the bad bytes become
// replacement characters. Other non-ASCII text is written as it is.
std::string Json(const TJson& value) {
    return value.dump(2, ' ', false, TJson::error_handler_t::replace);
}

TJson FindingsJson(const std::vector<TFinding>& findings) {
    // Starting from an explicit array makes an empty list print as [] and not as null.
    TJson array = TJson::array();
    for (const TFinding& finding : findings)
        array.push_back({{"code", finding.Code},
                         {"severity", SeverityName(finding.Severity)},
                         {"words", finding.Words},
                         {"fix", finding.Fix}});
    return array;
}

// Findings appear at two levels, those of a single port inside its entry and those of the chip at
// the end. The ordered JSON type keeps the keys in the order written here.
TJson CheckJson(const TChipCheck& check) {
    TJson ports = TJson::array();
    for (const TPortCheck& port : check.PortChecks)
        ports.push_back({{"node", port.Port.Node},
                         {"interface", port.Port.Interface},
                         {"driver", port.Port.Driver},
                         {"stableNames", port.Port.Links},
                         {"findings", FindingsJson(port.Findings)}});
    TJson interfaces = TJson::array();
    for (const TChipInterface& interface : check.Ports.Interfaces)
        interfaces.push_back({{"number", interface.Number}, {"driver", interface.Driver}});
    return {{"serial", check.Serial},
            {"description", check.Description},
            {"location", check.LocId},
            {"socket", zxdrv::LocationName(check.LocId)},
            {"standsInTheWay", StandsInTheWay(check)},
            {"interfaces", interfaces},
            {"ports", ports},
            {"findings", FindingsJson(check.Findings)}};
}

// The chips of a listing, or the one with the serial number given (the
// first in the listing's order); a status when there is none to work on.
struct TChosen {
    // Chips and Ports run in parallel: the same index means the same chip in both.
    std::vector<DeviceInfoNode> Chips;
    std::vector<TListedChipPorts> Ports; // one a chip, from the listing's look
    // When this is empty there is at least one chip, which RunRule relies on when it takes the
    // first. After a driver failure it is set even if chips were listed.
    std::optional<TExitStatus> Failed;
};

TChosen ChooseChips(const std::optional<std::string>& serial, bool json, std::ostream& out,
                    std::ostream& err) {
    const TListedChips listed = ListChipsToLog();
    TChosen chosen;
    for (std::size_t i = 0; i < listed.Chips.size(); ++i) {
        const DeviceInfoNode& chip = listed.Chips[i];
        if (!serial || SerialNumberText(chip) == *serial) {
            chosen.Chips.push_back(chip);
            chosen.Ports.push_back(listed.Ports[i]);
            // Should two chips share a serial number, only the first is taken. Without a serial
            // number the loop goes on and takes them all.
            if (serial)
                break;
        }
    }
    // A failed or empty listing is reported before the serial number is considered, since a
    // missing match would then say nothing about the number. In the branch after it serial surely
    // has a value: without one, every listed chip would have been chosen.
    if (listed.Outcome == TChipListOutcome::DriverFailed || listed.Chips.empty()) {
        err << PlainText(listed.LastReport) << '\n';
        chosen.Failed =
            listed.Outcome == TChipListOutcome::DriverFailed ? ExitDriverFailed : ExitNoChip;
    } else if (chosen.Chips.empty()) {
        err << "No K9R chip has the serial number " << PlainText(*serial) << '\n';
        chosen.Failed = ExitNoSuchChip;
    }
    // A program reading the JSON still gets a valid, empty document; the reason is on err and in
    // the exit status.
    if (chosen.Failed && json)
        out << "[]\n";
    return chosen;
}

} // namespace

TExitStatus RunCheck(const TOptions& options, std::ostream& out, std::ostream& err) {
    const TChosen chosen = ChooseChips(options.Serial, options.Json, out, err);
    if (chosen.Failed)
        return *chosen.Failed;
    const TSystemIdentity identity;
    const TProcTable processes;
    // Every chip's ports came with the listing, so one scan of the processes
    // serves them all.
    TNodeSet nodes;
    // Ports that could not be read add no nodes to the scan, but their chip is still checked below
    // with its status.
    for (const TListedChipPorts& ports : chosen.Ports)
        if (ports.Status == ZX_OK)
            nodes.merge(NodesOf(ports.Ports));
    const TCheckContext context =
        ReadCheckContext(identity, processes, DefaultRulesFolders(), nodes);
    bool inTheWay = false;
    TJson array = TJson::array();
    for (std::size_t i = 0; i < chosen.Chips.size(); ++i) {
        const TListedChipPorts& ports = chosen.Ports[i];
        const TChipCheck check =
            CheckChipPorts(chosen.Chips[i], ports.Status, ports.Ports, context);
        // One chip with something in the way decides the exit status, whatever the chips after it
        // show.
        inTheWay |= StandsInTheWay(check);
        if (options.Json)
            array.push_back(CheckJson(check));
        else
            out << (i == 0 ? "" : "\n") << CheckReportText(check, true, PlainText);
    }
    if (options.Json)
        out << Json(array) << '\n';
    return inTheWay ? ExitInTheWay : ExitDone;
}

TExitStatus RunRule(const TOptions& options, std::ostream& out, std::ostream& err) {
    // The JSON flag is false whatever the options say, so that no "[]" lands where rule text is
    // expected.
    const TChosen chosen = ChooseChips(options.Serial, false, out, err);
    if (chosen.Failed)
        return *chosen.Failed;
    const TSystemIdentity identity;
    // The rule needs the chip's ports only, not who holds them.
    const TCheckContext context{&identity, {}, {}, {}};
    // Without a serial number this is the first chip of the listing. The link name and interface
    // come from the options and are set afterwards, before the rule is made.
    TRuleRequest request = RuleRequestFor(
        CheckChipPorts(chosen.Chips[0], chosen.Ports[0].Status, chosen.Ports[0].Ports, context));
    request.Name = options.LinkName;
    request.Interface = options.Interface;
    const TUdevRule rule = MakeUdevRule(request);
    // Notes are printed before the outcome is looked at, so they also accompany a refusal.
    for (const std::string& note : rule.Notes)
        err << PlainText(note) << '\n';
    if (!rule.Made) {
        err << PlainText(rule.Refusal) << '\n';
        return ExitNoRule;
    }
    // Only the rule itself goes to out, so the output can be redirected into a rules file.
    out << rule.Text;
    return ExitDone;
}
