#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a udev rule for a chip is made from.
struct TRuleRequest {
    std::string Serial;
    std::uint16_t Vendor = 0;
    std::uint16_t Product = 0;
    // The interfaces of the chip's ports, in order ("00", "01"): with
    // several, each rule names its interface.
    std::vector<std::string> Interfaces;
    // The stable name asked for (a file name in /dev); "k9r-<serial>" when not.
    std::optional<std::string> Name;
    // The one interface the rule is for (hexadecimal, "1" or "01").
    std::optional<std::string> Interface;
};

// The rule as a rules file's text: a comment saying what it is for, the
// three commands that install it, and one rule line per port it names.
// When it cannot be made safely, Made is false and Refusal says why.
// Notes say what was escaped or changed to make it safe.
struct TUdevRule {
    bool Made = false;
    std::string Text;
    std::string FileName;
    std::string Refusal;
    std::vector<std::string> Notes;
};

TUdevRule MakeUdevRule(const TRuleRequest& request);

// A stable name the rule may give: 1 to 64 letters, digits, '.', '_' or
// '-', not beginning with '.' or '-', so it stays one file right in /dev.
bool IsSafeLinkName(std::string_view name);
