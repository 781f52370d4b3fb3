/*
 * Turns a finished chip check into indented plain text, and into the request a udev rule is made
 * from. The text is built top down: an optional heading, a block for each port, then the chip's
 * own findings, with one escape function applied to the strings that came from the system. Both
 * functions work only from the check they are given and ask the system nothing.
 */
#include "PortReport.h"

#include <algorithm>

#include "ShownText.h"
#include "sys/Text.h"
#include "zxdrv/Location.h"

namespace {

using TPlain = std::function<std::string(const std::string&)>;

void AddFinding(std::string& text, const TFinding& finding, const char* indent,
                const TPlain& escape) {
    text += indent + finding.Code + ": " + escape(finding.Words) + "\n";
    if (!finding.Fix.empty())
        text += indent + std::string("  Fix: ") + escape(finding.Fix) + "\n";
}

} // namespace

std::string CheckReportText(const TChipCheck& check, bool withHeading, const TPlain& plain) {
    // An empty std::function throws when called, so a caller that gives none gets ShownText here.
    const TPlain escape = plain ? plain : TPlain([](const std::string& t) { return ShownText(t); });
    std::string text;
    if (withHeading) {
        text = "K9R " + escape(check.Serial.empty() ? "(no serial number)" : check.Serial);
        if (!check.Description.empty())
            text += ", " + escape(check.Description);
        text += ", " + zxdrv::LocationWords(check.LocId) + "\n";
    }
    for (const TPortCheck& port : check.PortChecks) {
        text += "  Port " + escape(port.Port.Node) + " (interface " +
                (port.Port.Interface.empty() ? std::string("unnumbered") : escape(port.Port.Interface)) +
                ", driver " +
                (port.Port.Driver.empty() ? std::string("none") : escape(port.Port.Driver)) + ")\n";
        const std::string links = Join(port.Port.Links, ", ", escape);
        // The whole list is searched because "ok" may stand beside other findings. A port without
        // findings counts as not fine and gets the line.
        const bool fine = std::any_of(port.Findings.begin(), port.Findings.end(),
                                      [](const TFinding& f) { return f.Code == "ok"; });
        if (!fine)
            text += "    Stable names: " + (links.empty() ? std::string("none") : links) + "\n";
        for (const TFinding& finding : port.Findings)
            AddFinding(text, finding, "    ", escape);
    }
    if (!check.Findings.empty()) {
        text += check.PortChecks.empty() ? "  No serial port\n" : "  The chip\n";
        for (const TFinding& finding : check.Findings)
            AddFinding(text, finding, "    ", escape);
    }
    return text;
}

TRuleRequest RuleRequestFor(const TChipCheck& check) {
    TRuleRequest request;
    request.Serial = check.Serial;
    // The vendor sits in the upper 16 bits and the product in the lower: 0x12345678 gives 0x1234
    // and 0x5678.
    request.Vendor = static_cast<std::uint16_t>(check.Id >> 16);
    request.Product = static_cast<std::uint16_t>(check.Id & 0xFFFF);
    for (const TPortCheck& port : check.PortChecks)
        request.Interfaces.push_back(port.Port.Interface);
    return request;
}
