#include "ModelTable.h"

#include <charconv>

namespace zxdrv {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Takes the next blank-separated field off the front of s.
std::string_view NextField(std::string_view& s) {
    s = Trim(s);
    std::size_t end = 0;
    while (end < s.size() && !IsBlank(s[end]))
        ++end;
    const std::string_view field = s.substr(0, end);
    s.remove_prefix(end);
    return field;
}

bool ParseHexId(std::string_view field, std::uint16_t& value) {
    if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X'))
        field.remove_prefix(2);
    if (field.empty() || field.size() > 4)
        return false;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
    return ec == std::errc{} && end == field.data() + field.size();
}

bool ParseTypeCode(std::string_view field, std::uint32_t& value) {
    if (field.empty())
        return false;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 10);
    return ec == std::errc{} && end == field.data() + field.size();
}

bool ParseLine(std::string_view line, TModelEntry& entry) {
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    const std::string_view vendor = NextField(line);
    const std::string_view product = NextField(line);
    const std::string_view type = NextField(line);
    const std::string_view name = Trim(line);
    if (!ParseHexId(vendor, entry.vendorId) || !ParseHexId(product, entry.productId) ||
        !ParseTypeCode(type, entry.typeCode) || name.empty())
        return false;
    entry.name.assign(name);
    return true;
}

bool IsCommentOrBlank(std::string_view line) {
    line = Trim(line);
    return line.empty() || line.front() == '#';
}

} // namespace

TModelTable ParseModelTable(std::string_view text) {
    TModelTable table;
    while (!text.empty() && table.size() < MaxModelEntries) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);

        // A CR before the LF belongs to the line end, not to the line.
        const std::size_t length =
            !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size();
        if (length > MaxModelLineLength || IsCommentOrBlank(line))
            continue;
        TModelEntry entry;
        if (ParseLine(line, entry))
            table.push_back(std::move(entry));
    }
    return table;
}

const TModelEntry* FindModel(const TModelTable& table, std::uint16_t vendorId,
                             std::uint16_t productId) {
    for (const TModelEntry& entry : table) {
        if (entry.vendorId == vendorId && entry.productId == productId)
            return &entry;
    }
    return nullptr;
}

} // namespace zxdrv
