#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The udev rules files as udev reads them, and the rules among them that
// name a chip: what the usbfs finding points at.

// A udev rules file: its path and text.
struct TRulesFile {
    std::string Path;
    std::string Text;
};

// The folders udev reads rules from, the administrator's first.
std::vector<std::string> DefaultRulesFolders();

// The "*.rules" files as udev takes them from the folders: a file name in
// an earlier folder replaces the same name in a later one, and one that is
// a link to /dev/null (or empty) masks it; the rest come in one order by
// file name, whatever their folder. Files over 1 MiB and unreadable ones
// are left out (and still replace the same name further down).
std::vector<TRulesFile> ReadRulesFiles(const std::vector<std::string>& folders);

// Whether a rule's match value takes the text, as udev decides: "|"
// separates alternatives; one holding *, ? or [ is an fnmatch pattern
// without case folding, any other must equal the text byte for byte.
bool UdevValueMatches(std::string_view value, std::string_view text);

// The rules files among these that name the vendor and product id (as
// idVendor/idProduct, ID_VENDOR_ID/ID_MODEL_ID or PRODUCT matches) in a
// rule that is not for tty devices.
std::vector<std::string> RulesNamingChip(const std::vector<TRulesFile>& rules, std::uint16_t vendor,
                                         std::uint16_t product);
