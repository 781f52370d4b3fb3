#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

// The text without the given blank characters at either end.
constexpr std::string_view Trim(std::string_view text, std::string_view blanks = " \t") {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The whole text read as a number in the given base: no sign, no blanks,
// nothing left over and no overflow of T, or nothing.
template <typename T> std::optional<T> ParseNumber(std::string_view text, int base = 10) {
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}
