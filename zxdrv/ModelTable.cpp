/*
 * Reads the text of a model table into entries and looks models up by their USB ids.
 * ParseModelTable cuts the text into lines, and ParseLine takes vendor, product and type off the
 * front of each, leaving the rest as the name. A bad line is skipped, while too many good ones
 * refuse the table.
 */
#include "ModelTable.h"

#include "sys/Text.h"

namespace zxdrv {

namespace {

constexpr std::string_view Blanks = " \t\r";

bool IsBlank(char c) {
    return Blanks.find(c) != std::string_view::npos;
}

// Takes the next blank-separated field off the front of s.
std::string_view NextField(std::string_view& s) {
    s = Trim(s, Blanks);
    std::size_t end = 0;
    while (end < s.size() && !IsBlank(s[end]))
        ++end;
    const std::string_view field = s.substr(0, end);
    s.remove_prefix(end);
    return field;
}

bool ParseHexId(std::string_view field, std::uint16_t& value) {
    // "0x1234" and "1234" read the same. A bare "0x" keeps its prefix.
    if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X'))
        field.remove_prefix(2);
    // Counts digits, not value, so "00001" is refused.
    if (field.size() > 4)
        return false;
    const auto parsed = ParseNumber<std::uint16_t>(field, 16);
    value = parsed.value_or(0);
    return parsed.has_value();
}

bool ParseTypeCode(std::string_view field, std::uint32_t& value) {
    const auto parsed = ParseNumber<std::uint32_t>(field);
    value = parsed.value_or(0);
    return parsed.has_value();
}

bool ParseLine(std::string_view line, TModelEntry& entry) {
    // A '#' anywhere starts a comment, so a name cannot contain one.
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    const std::string_view vendor = NextField(line);
    const std::string_view product = NextField(line);
    const std::string_view type = NextField(line);
    // The name is all that remains, so it may have blanks inside.
    const std::string_view name = Trim(line, Blanks);
    // On failure entry may be partly filled; the caller drops it.
    if (!ParseHexId(vendor, entry.vendorId) || !ParseHexId(product, entry.productId) ||
        !ParseTypeCode(type, entry.typeCode) || name.empty())
        return false;
    entry.name.assign(name);
    return true;
}

bool IsCommentOrBlank(std::string_view line) {
    line = Trim(line, Blanks);
    return line.empty() || line.front() == '#';
}

} // namespace

std::optional<TModelTable> ParseModelTable(std::string_view text) {
    TModelTable table;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        // A last line without a newline uses up the text and ends the loop.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);

        // A CR before the LF belongs to the line end, not to the line.
        const std::size_t length =
            !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size();
        if (length > MaxModelLineLength || IsCommentOrBlank(line))
            continue;
        TModelEntry entry;
        if (!ParseLine(line, entry))
            continue;
        // Checked only once a line has parsed, so comments and malformed lines after the 1024th
        // entry do no harm.
        if (table.size() == MaxModelEntries)
            return std::nullopt;
        table.push_back(std::move(entry));
    }
    return table;
}

const TModelEntry* FindModel(const TModelTable& table, std::uint16_t vendorId,
                             std::uint16_t productId) {
    // With duplicate ids the earlier line wins.
    for (const TModelEntry& entry : table) {
        if (entry.vendorId == vendorId && entry.productId == productId)
            return &entry;
    }
    return nullptr;
}

} // namespace zxdrv
