#include <nlohmann/json.hpp>

#include "Commands.h"
#include "PlainText.h"
#include "device/ChipListing.h"
#include "log/DebugFile.h"
#include "zxdrv/Location.h"

namespace {

// Device texts are bytes in the system's code page; JSON wants UTF-8, so a
// byte that is not is written as U+FFFD, as the window shows it.
std::string Json(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

TExitStatus RunList(const TOptions& options, std::ostream& out, std::ostream& err) {
    TADeviceInfoNode chips;
    std::int32_t n = 0;
    std::string outcomeText;
    const TChipListOutcome outcome =
        RetrieveDeviceList(chips, n, [&outcomeText](const std::string& message) {
            WriteLogLine(message);
            outcomeText = message;
        });
    if (n <= 0) {
        // What the window would show last: "No Devices found".
        err << outcomeText << '\n';
        if (options.Json)
            out << "[]\n";
    }
    if (outcome == TChipListOutcome::DriverFailed)
        return ExitDriverFailed;
    if (n <= 0)
        return ExitNoChip;

    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (std::int32_t i = 0; i < n && static_cast<std::size_t>(i) < chips.size(); ++i) {
        const DeviceInfoNode& chip = chips[static_cast<std::size_t>(i)];
        const std::string serial = SerialNumberText(chip);
        const std::string description = DescriptionText(chip);
        const std::string socket = zxdrv::LocationName(chip.LocId);
        if (options.Json) {
            array.push_back({{"serial", serial},
                             {"description", description},
                             {"location", chip.LocId},
                             {"socket", socket}});
        } else {
            out << PlainText(serial) << '\t' << PlainText(description) << '\t' << chip.LocId << '\t'
                << socket << '\n';
        }
    }
    if (options.Json)
        out << Json(array) << '\n';
    return ExitDone;
}
