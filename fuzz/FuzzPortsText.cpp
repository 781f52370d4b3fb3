// The library's ports text, read as the checks read it, and the report
// and JSON made of it: one port line per port, no control byte, UTF-8
// throughout, and JSON that reads back to the same ports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "device/ChipPort.h"
#include "ports/PortReport.h"
#include "ports/ShownText.h"

namespace {

// Which invariant failed, on standard error, before the abort libFuzzer reports.
void Check(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "%s:%d: invariant does not hold\n", __FILE__, line);
        std::abort();
    }
}

bool IsHex2(const std::string& text) {
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return text.empty() || (text.size() == 2 && hex(text[0]) && hex(text[1]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TChipPorts ports;
    if (!ParseChipPorts(text, ports))
        return 0;
    TChipCheck check;
    check.Serial = "ZX\x9b" "1";
    check.Id = 0xfff00001;
    check.Ports = ports;
    for (const TChipInterface& interface : ports.Interfaces)
        Check(IsHex2(interface.Number), __LINE__);
    for (const TChipPortInfo& port : ports.Ports) {
        Check(IsHex2(port.Interface) && !port.Node.empty(), __LINE__);
        check.PortChecks.push_back(
            {port, {{"busy", TSeverity::Blocking, port.Node + " is open in " + port.Driver, ""}}});
    }
    const std::string report = CheckReportText(check);
    std::size_t portLines = 0;
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = report.find('\n', start);
        Check(end != std::string::npos, __LINE__);
        const std::string_view line = std::string_view(report).substr(start, end - start);
        Check(IsShownAsItIs(line), __LINE__);
        portLines += line.starts_with("  Port ") ? 1 : 0;
        start = end + 1;
    }
    Check(portLines == ports.Ports.size(), __LINE__);

    // As check --json writes it: what is not UTF-8 replaced, then read back.
    using TJson = nlohmann::ordered_json;
    TJson array = TJson::array();
    for (const TChipPortInfo& port : ports.Ports)
        array.push_back({{"node", port.Node}, {"interface", port.Interface},
                         {"driver", port.Driver}, {"stableNames", port.Links}});
    const std::string json = array.dump(2, ' ', false, TJson::error_handler_t::replace);
    const TJson back = TJson::parse(json, nullptr, false);
    Check(!back.is_discarded() && back.is_array() && back.size() == ports.Ports.size(), __LINE__);
    for (std::size_t i = 0; i < ports.Ports.size(); ++i) {
        const TChipPortInfo& port = ports.Ports[i];
        Check(back[i]["interface"] == port.Interface, __LINE__);
        Check(back[i]["stableNames"].size() == port.Links.size(), __LINE__);
        if (IsShownAsItIs(port.Node))
            Check(back[i]["node"] == port.Node, __LINE__);
    }
    return 0;
}
