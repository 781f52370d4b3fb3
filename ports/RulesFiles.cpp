/*
 * Gathers the udev rules files from a list of folders and picks out those with a rule that matches
 * a USB chip by its vendor and product numbers. The order of the folders matters: for a file name
 * found in several, the first usable entry decides, and a mask there hides the later ones. The
 * texts are then split into logical rule lines, the quoted values after "==" are taken out of
 * each, and those values are compared with the chip's numbers as udev patterns with "|"
 * alternatives. The code reads text only and does not evaluate rules: GOTO, assignments and "!="
 * have no influence on the result.
 */
#include "RulesFiles.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>

#include "ShownText.h"
#include "SystemView.h"
#include "sys/RegularFile.h"
#include "sys/Text.h"

namespace {

// A longer file is left out as a whole, not cut short.
constexpr std::size_t MostRulesBytes = 1024 * 1024;

std::vector<std::string> RulesNames(const std::string& folder) {
    std::vector<std::string> names = FolderEntries(folder);
    // ".rules" itself has six characters, so a name must have something before the suffix.
    std::erase_if(names, [](const std::string& name) {
        return name.size() <= 6 || !name.ends_with(".rules");
    });
    return names;
}

// Device 1:3 is /dev/null. The caller uses stat, which follows links, so a link to /dev/null
// counts as a mask just as an empty file does.
bool IsMask(const struct stat& info) {
    return (S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3)) ||
           (S_ISREG(info.st_mode) && info.st_size == 0);
}

// The whole file, or nothing when it cannot be read or is too long.
std::optional<std::string> ReadWhole(const std::string& path) {
    std::uint64_t size = 0;
    const TFileDescriptor file = OpenRegularFile(path, &size);
    if (!file.Valid() || size > MostRulesBytes)
        return std::nullopt;
    return ReadRest(file, MostRulesBytes);
}

// The values a rule line matches one of the keys with: KEY=="value", blanks
// allowed around "==". A key must stand alone ("SUBSYSTEM" is not found in
// "SUBSYSTEMS").
std::vector<std::string> MatchValues(std::string_view line,
                                     std::initializer_list<std::string_view> keys) {
    std::vector<std::string> values;
    const auto isKeyCharacter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '}';
    };
    for (const std::string_view key : keys) {
        // The search goes on after a rejected hit, so a key that occurs several times in a line
        // yields several values. They come out grouped by key, not in line order.
        for (std::size_t at = line.find(key); at != std::string_view::npos;
             at = line.find(key, at + 1)) {
            if (at > 0 && isKeyCharacter(line[at - 1]))
                continue;
            std::size_t next = line.find_first_not_of(" \t", at + key.size());
            // Demanding "==" right after the key and its blanks drops assignments ("=") and
            // negations ("!="), and also longer keys such as SUBSYSTEMS, where an "S" follows.
            if (next == std::string_view::npos || line.compare(next, 2, "==") != 0)
                continue;
            next = line.find_first_not_of(" \t", next + 2);
            if (next == std::string_view::npos || line[next] != '"')
                continue;
            const std::size_t close = line.find('"', next + 1);
            if (close == std::string_view::npos)
                continue;
            values.emplace_back(line.substr(next + 1, close - next - 1));
        }
    }
    return values;
}

bool OneValueMatches(const std::string& one, std::string_view text) {
    if (one.find_first_of("*?[") == std::string::npos)
        return one == text;
    // With no flags "*" matches a "/" too. The view is copied because fnmatch needs a terminated
    // string.
    return ::fnmatch(one.c_str(), std::string(text).c_str(), 0) == 0;
}

// ENV{PRODUCT} is "vendor/product/release" in hexadecimal without leading
// zeros: each alternative's vendor and product part against the chip's.
bool NamesProduct(std::string_view pattern, const std::string& ids) {
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = pattern.find('|', start);
        const std::string one(pattern.substr(start, bar - start));
        const std::size_t first = one.find('/');
        const std::size_t second = first == std::string::npos ? first : one.find('/', first + 1);
        if (OneValueMatches(one.substr(0, second), ids))
            return true;
        if (bar == std::string_view::npos)
            return false;
        start = bar + 1;
    }
}

// False for no patterns, so a line that lacks a vendor or a product match cannot name the chip by
// its attributes.
bool AnyMatches(const std::vector<std::string>& patterns, const std::string& text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return UdevValueMatches(pattern, text); });
}

bool LineNamesChip(const std::string& line, std::uint16_t vendor, std::uint16_t product) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#')
        return false;
    // A rule whose SUBSYSTEM value is exactly "tty" is passed over, even when it carries the
    // chip's numbers.
    const std::vector<std::string> subsystems = MatchValues(line, {"SUBSYSTEM"});
    if (std::find(subsystems.begin(), subsystems.end(), "tty") != subsystems.end())
        return false;
    const std::string ids = HexText(vendor) + "/" + HexText(product);
    const std::vector<std::string> products = MatchValues(line, {"ENV{PRODUCT}"});
    return (AnyMatches(
                MatchValues(line, {"ATTRS{idVendor}", "ATTR{idVendor}", "ENV{ID_VENDOR_ID}"}),
                HexText(vendor, 4)) &&
            AnyMatches(
                MatchValues(line, {"ATTRS{idProduct}", "ATTR{idProduct}", "ENV{ID_MODEL_ID}"}),
                HexText(product, 4))) ||
           std::any_of(products.begin(), products.end(),
                       [&](const std::string& p) { return NamesProduct(p, ids); });
}

} // namespace

// Highest precedence first, as ReadRulesFiles expects.
std::vector<std::string> DefaultRulesFolders() {
    return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
            "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
}

std::vector<TRulesFile> ReadRulesFiles(const std::vector<std::string>& folders) {
    // By file name, as udev orders them (byte by byte); empty for a mask.
    std::map<std::string, std::string> chosen;
    for (const std::string& folder : folders) {
        for (const std::string& name : RulesNames(folder)) {
            if (chosen.contains(name))
                continue;
            const std::string path = folder + "/" + name;
            struct stat info {};
            // Nothing is recorded for an entry that cannot be examined, so the same name in a
            // later folder can still be chosen.
            if (::stat(path.c_str(), &info) != 0)
                continue;
            // Must come before the regular-file test, which an empty file would pass as well. The
            // empty path keeps the name taken.
            if (IsMask(info))
                chosen[name] = std::string();
            else if (S_ISREG(info.st_mode))
                chosen[name] = path;
        }
    }
    std::vector<TRulesFile> files;
    for (const auto& [name, path] : chosen) {
        if (path.empty())
            continue;
        // An unreadable or oversized file is dropped here, yet it has already kept its namesakes
        // in later folders out.
        if (std::optional<std::string> text = ReadWhole(path))
            files.push_back({path, std::move(*text)});
    }
    return files;
}

// For example "0abc|12*" matches "12ff" through its second alternative. When no bar is left, the
// length passed to substr is large enough to take the rest.
bool UdevValueMatches(std::string_view value, std::string_view text) {
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = value.find('|', start);
        if (OneValueMatches(std::string(value.substr(start, bar - start)), text))
            return true;
        if (bar == std::string_view::npos)
            return false;
        start = bar + 1;
    }
}

// Lists a file once at most, in the order given, since the scan of a file stops at its first
// matching line.
std::vector<std::string> RulesNamingChip(const std::vector<TRulesFile>& rules, std::uint16_t vendor,
                                         std::uint16_t product) {
    std::vector<std::string> files;
    for (const TRulesFile& file : rules) {
        std::string line;
        bool named = false;
        std::size_t start = 0;
        while (start < file.Text.size() && !named) {
            std::size_t end = file.Text.find('\n', start);
            if (end == std::string::npos)
                end = file.Text.size();
            std::string part = file.Text.substr(start, end - start);
            start = end + 1;
            // A backslash at the end of a line carries the rule on.
            if (!part.empty() && part.back() == '\\') {
                part.pop_back();
                line += part;
                continue;
            }
            // Completes the rule: "line" holds the earlier continued parts, or nothing for a rule
            // on one line.
            line += part;
            named = LineNamesChip(line, vendor, product);
            line.clear();
        }
        // Reached with text left over only when the file's last line ended in a backslash.
        if (!named && !line.empty())
            named = LineNamesChip(line, vendor, product);
        if (named)
            files.push_back(file.Path);
    }
    return files;
}
