#pragma once

#include <charconv>
#include <optional>
#include <string>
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

// The character that starts at text[at], by the table of well-formed UTF-8
// sequences (no overlong forms, no surrogates, nothing above U+10FFFF):
// whole, with its length and code point; broken; or short, a well-formed
// beginning that the text ends in (what a reader of chunks holds back for
// the next one).
enum class TUtf8Kind { Whole, Broken, Short };
struct TUtf8Char {
    TUtf8Kind Kind;
    std::size_t Length; // bytes of a whole character, else 0
    char32_t Code;
};
TUtf8Char ReadUtf8Char(std::string_view text, std::size_t at);

// The length of the well-formed UTF-8 sequence that starts at text[at], or 0
// when none starts there: a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a sequence cut short.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// C0 and DEL: the bytes that end a line, split a field or start a terminal's
// control sequence in any text.
constexpr bool IsAsciiControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}
bool HoldsAsciiControl(std::string_view text);

// The value in lower-case hexadecimal, at least width digits (zeros in front).
std::string HexText(unsigned long long value, std::size_t width = 1);

// How EscapedText shows the characters of a text meant for people: each
// output (the terminal, the window, JSON, metrics) has its own rule.
struct TTextRule {
    enum class TShow {
        AsIs,       // the bytes as they are
        Hex,        // each byte as HexPrefix and two hexadecimal digits
        Replacement // U+FFFD, once per byte
    };
    // The control characters: C0, DEL and the C1 controls U+0080 to U+009F.
    TShow Controls = TShow::Hex;
    // The bytes that are not part of well-formed UTF-8.
    TShow Malformed = TShow::Hex;
    // What comes before the two digits: \x, or \\x where the output
    // doubles a backslash.
    std::string_view HexPrefix = "\\x";
    // ASCII characters with a text of their own in the output (a backslash,
    // a double quote): the text for c, or empty for none. Checked first.
    std::string_view (*Own)(char c) = nullptr;
};

// The text as the rule shows it; every other character passes as it is.
std::string EscapedText(std::string_view text, const TTextRule& rule);

// The parts with the separator between them; shown(part) gives each
// part's text.
template <typename TParts, typename TShown>
std::string Join(const TParts& parts, std::string_view separator, TShown shown) {
    std::string text;
    bool first = true;
    for (const auto& part : parts) {
        if (!first)
            text += separator;
        first = false;
        text += shown(part);
    }
    return text;
}
template <typename TParts> std::string Join(const TParts& parts, std::string_view separator) {
    return Join(parts, separator, [](const auto& part) -> std::string_view { return part; });
}
