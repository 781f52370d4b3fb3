#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "ChipList.h"
#include "Commands.h"
#include "PlainText.h"
#include "device/ChipListing.h"
#include "device/ChipPortList.h"
#include "log/DebugFile.h"
#include "zxdrv/Location.h"

namespace {

// Device texts are bytes in the system's code page; JSON wants UTF-8, so a
// byte that is not is written as U+FFFD, as the window shows it.
std::string Json(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// list --port-of: the node alone, so that a script can hand it on. The
// first chip in the listing's order with that serial number counts.
TExitStatus PrintPortOf(const std::string& serial, const TListedChips& listed, std::ostream& out,
                        std::ostream& err) {
    for (std::size_t i = 0; i < listed.Chips.size(); ++i) {
        if (SerialNumberText(listed.Chips[i]) != serial)
            continue;
        const std::optional<std::string> port = listed.Ports[i].FirstPort();
        if (!port) {
            err << PlainText(serial) << ": " << NoSerialPortText << '\n';
            return ExitNoPort;
        }
        out << PlainText(*port) << '\n';
        return ExitDone;
    }
    err << "No K9R chip has the serial number " << PlainText(serial) << '\n';
    return ExitNoSuchChip;
}

} // namespace

TExitStatus RunList(const TOptions& options, std::ostream& out, std::ostream& err) {
    const TListedChips listed = ListChipsToLog();
    if (listed.Chips.empty()) {
        // What the window would show last: "No Devices found".
        err << PlainText(listed.LastReport) << '\n';
        if (options.Json)
            out << "[]\n";
    }
    if (listed.Outcome == TChipListOutcome::DriverFailed)
        return ExitDriverFailed;
    if (options.PortOf)
        return PrintPortOf(*options.PortOf, listed, out, err);
    if (listed.Chips.empty())
        return ExitNoChip;

    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < listed.Chips.size(); ++i) {
        const DeviceInfoNode& chip = listed.Chips[i];
        const std::string serial = SerialNumberText(chip);
        const std::string description = DescriptionText(chip);
        const std::string socket = zxdrv::LocationName(chip.LocId);
        const std::optional<std::string> port = listed.Ports[i].FirstPort();
        if (options.Json) {
            // Every port beside the first one's "port", which keeps its meaning.
            nlohmann::ordered_json ports = nlohmann::ordered_json::array();
            if (listed.Ports[i].Status == ZX_OK) {
                for (const TChipPortInfo& each : listed.Ports[i].Ports.Ports)
                    ports.push_back({{"node", each.Node},
                                     {"interface", each.Interface},
                                     {"stableNames", each.Links}});
            }
            array.push_back({{"serial", serial},
                             {"description", description},
                             {"location", chip.LocId},
                             {"socket", socket},
                             {"port", port ? nlohmann::ordered_json(*port) : nullptr},
                             {"ports", ports}});
        } else {
            out << PlainText(serial) << '\t' << PlainText(description) << '\t' << chip.LocId << '\t'
                << socket << '\t' << PlainText(port.value_or("")) << '\n';
        }
    }
    if (options.Json)
        out << Json(array) << '\n';
    return ExitDone;
}
