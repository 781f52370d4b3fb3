/*
 * Turns configuration text into a number in one pass: blanks and sign are taken off first, the
 * marker then picks the base, and one of two converters reads the rest. Both give up with 0 at the
 * first character that is no digit, so "12a" is 0 and not 12.
 */
#include "ConfigInteger.h"

#include <cstddef>

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A hexadecimal number is its 32-bit pattern; a sign negates that pattern,
// so "-$FFFFFFFF" is 1 and "-$80000000" stays the lowest value.
std::int32_t HexToInteger(std::string_view digits, bool negative) {
    if (digits.empty())
        return 0;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return 0;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Tested after each digit, so the 64-bit value cannot wrap however long the text is;
        // leading zeros do no harm.
        if (value > 0xFFFFFFFFu)
            return 0;
    }
    std::uint32_t pattern = static_cast<std::uint32_t>(value);
    if (negative)
        pattern = 0u - pattern;
    // Without a sign, "$FFFFFFFF" comes out as -1.
    return static_cast<std::int32_t>(pattern);
}

std::int32_t DecimalToInteger(std::string_view digits, bool negative) {
    constexpr std::int64_t magnitudeLimit = std::int64_t{1} << 31;
    if (digits.empty())
        return 0;
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        // The limit itself, 2147483648, passes here because it is valid after a minus; without one
        // the last line turns it into 0.
        if (value > magnitudeLimit)
            return 0;
    }
    if (negative)
        return static_cast<std::int32_t>(-value);
    return value < magnitudeLimit ? static_cast<std::int32_t>(value) : 0;
}

} // namespace

std::int32_t ConfigTextToInteger(std::string_view text) {
    std::size_t i = 0;
    // Only spaces are skipped; a leading tab makes the result 0.
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::string_view rest = text.substr(i);
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X'))
        return HexToInteger(rest.substr(1), negative);
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        return HexToInteger(rest.substr(2), negative);
    return DecimalToInteger(rest, negative);
}
