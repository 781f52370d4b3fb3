/*
 * Turns a failed open into findings a person can act on. The node becomes a list of ports to
 * check, the port check runs on it against what is known of the system, and the open's own error
 * is put in front when the check does not account for the failure. One entry point takes that
 * knowledge from its caller, the other reads it from the running system; both end in FindingsOf().
 * FindingsText() then makes plain lines of the result.
 */
#include "PortTrouble.h"

#include <algorithm>
#include <cstring>

#include "device/ChipPort.h"
#include "ports/SystemView.h"

namespace {

// What the open's own error says when the check found nothing in the way.
TFinding OpenFailedFinding(const std::string& node, const TOpenResult& result) {
    // The general words stand unless a case below replaces them. Fix stays empty for NoAccess,
    // Other and None, and FindingsText() then prints no fix line.
    TFinding finding;
    finding.Code = "open-failed";
    finding.Severity = TSeverity::Blocking;
    finding.Words = node + " would not open: " + result.Words + ".";
    switch (result.Error) {
    case TOpenError::Locked:
        finding.Words =
            node + " is locked by another program" +
            (result.Holders.empty() ? std::string() : " (" + HoldersText(result.Holders) + ")") +
            ".";
        finding.Fix = "Close the port in that program, or end it.";
        break;
    case TOpenError::NotThere:
        finding.Fix = "Plug the chip in again; check with \"tagmark-cli check\".";
        break;
    case TOpenError::NotSerial:
        finding.Words = node + " is not a serial port.";
        finding.Fix = "Give a serial port's node, such as /dev/ttyUSB0, or a chip's serial number.";
        break;
    case TOpenError::BadSettings:
        finding.Words = node + " does not take these settings: " + result.Words + ".";
        finding.Fix = "Choose other settings.";
        break;
    case TOpenError::NoAccess:
    case TOpenError::Other:
    case TOpenError::None:
        break;
    }
    return finding;
}

// The port to check: as the listing knows it when the chip is known (its
// interface and the chip's USB node too), else by its node alone.
TChipPorts PortsToCheck(const std::string& node, const DeviceInfoNode* chip) {
    TChipPorts ports;
    if (chip) {
        TChipPorts listed;
        if (ListChipPorts(chip->LocId, listed) == ZX_OK) {
            ports.UsbNode = listed.UsbNode;
            for (const TChipPortInfo& port : listed.Ports) {
                // The chip's other ports are left out, so that their troubles are not given as
                // reasons for this one.
                if (port.Node == node)
                    ports.Ports.push_back(port);
            }
        }
    }
    // Reached without a chip, when its listing failed, or when the listing does not hold this
    // node. The result thus has at least one port, and the check has something to look at.
    if (ports.Ports.empty())
        ports.Ports.push_back(TChipPortInfo{node, {}, {}, {}, false});
    return ports;
}

std::vector<TFinding> FindingsOf(const std::string& node, const TOpenResult& result,
                                 const TCheckContext& context, const DeviceInfoNode* chip,
                                 const TChipPorts& ports) {
    const DeviceInfoNode record = chip ? *chip : DeviceInfoNode{};
    // ZX_OK is passed even if the listing failed, as PortsToCheck() has already put the bare node
    // in its place.
    const TChipCheck check = CheckChipPorts(record, ZX_OK, ports, context);
    std::vector<TFinding> findings;
    for (const TPortCheck& port : check.PortChecks) {
        for (const TFinding& finding : port.Findings) {
            if (finding.Severity != TSeverity::Fine)
                findings.push_back(finding);
        }
    }
    // Only a Blocking finding counts as an explanation. With nothing but milder ones,
    // "open-failed" comes first and they follow it.
    const bool explained = std::any_of(findings.begin(), findings.end(), [](const TFinding& f) {
        return f.Severity == TSeverity::Blocking;
    });
    // The settings are the terminal's own business: nothing of the check's explains them.
    if (!explained || result.Error == TOpenError::BadSettings)
        findings.insert(findings.begin(), OpenFailedFinding(node, result));
    return findings;
}

} // namespace

std::vector<TFinding> WhyPortWillNotOpen(const std::string& node, const TOpenResult& result,
                                         const TCheckContext& context, const DeviceInfoNode* chip) {
    // The context is the caller's, but with a chip given its ports are still listed afresh here.
    return FindingsOf(node, result, context, chip, PortsToCheck(node, chip));
}

std::vector<TFinding> WhyPortWillNotOpen(const std::string& node, const TOpenResult& result,
                                         const DeviceInfoNode* chip) {
    const TSystemIdentity identity;
    const TProcTable processes;
    // The scan of the processes keeps only the descriptors of this port
    // and of its chip.
    const TChipPorts ports = PortsToCheck(node, chip);
    const TCheckContext context =
        ReadCheckContext(identity, processes, DefaultRulesFolders(), NodesOf(ports));
    // The same ports go to the check as to the scan: a second listing could name nodes whose
    // holders the scan did not keep.
    return FindingsOf(node, result, context, chip, ports);
}

// Gives one line for each finding and an indented one for its fix, such as "open-failed:
// /dev/ttyUSB0 is not a serial port."; no findings give an empty text. The plain function, when
// set, is applied to the words and the fix but not to the code.
std::string FindingsText(const std::vector<TFinding>& findings,
                         const std::function<std::string(const std::string&)>& plain) {
    const auto text = [&](const std::string& words) { return plain ? plain(words) : words; };
    std::string out;
    for (const TFinding& finding : findings) {
        out += finding.Code + ": " + text(finding.Words) + "\n";
        if (!finding.Fix.empty())
            out += "  Fix: " + text(finding.Fix) + "\n";
    }
    return out;
}
