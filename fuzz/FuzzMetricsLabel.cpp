// A label value of the metrics text, from any bytes a device or a server
// sends. The value between its quotes is valid exposition text (UTF-8, no
// control character, only the format's escapes, no quote that ends it
// early), and decoding the format's escapes gives the input under the
// program's rule: each control character (C0, DEL, C1) as the text \xNN of
// its bytes, each byte that is not UTF-8 as U+FFFD, all else as it is.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/Metrics.h"

namespace {

void Require(bool holds) {
    if (!holds)
        std::abort();
}

// The code point of the well-formed UTF-8 sequence at text[at] and its
// length, or a length of 0: decoded first, then held against the shortest
// form, the surrogates and U+10FFFF.
struct TDecoded {
    char32_t CodePoint = 0;
    std::size_t Length = 0;
};

TDecoded Decode(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        value = lead & 0x1fu;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        value = lead & 0x0fu;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return {};
    }
    if (at + length > text.size())
        return {};
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xc0) != 0x80)
            return {};
        value = (value << 6) | (next & 0x3fu);
    }
    constexpr char32_t Shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < Shortest[length] || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff)
        return {};
    return {value, length};
}

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

std::string Expected(std::string_view input) {
    std::string out;
    for (std::size_t i = 0; i < input.size();) {
        const TDecoded decoded = Decode(input, i);
        if (decoded.Length == 0) {
            out += "\xef\xbf\xbd";
            ++i;
            continue;
        }
        if (IsControl(decoded.CodePoint)) {
            for (std::size_t k = 0; k < decoded.Length; ++k) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(input[i + k]));
                out += hex;
            }
        } else {
            out.append(input.substr(i, decoded.Length));
        }
        i += decoded.Length;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string value = PrometheusLabelValue(input);

    // Valid text between the quotes: UTF-8 throughout, no control character
    // (a line end included), a backslash only before a backslash or a quote
    // (the format's \n is never needed), a quote only after a backslash.
    std::string decoded;
    for (std::size_t i = 0; i < value.size();) {
        const TDecoded character = Decode(value, i);
        Require(character.Length != 0 && !IsControl(character.CodePoint));
        Require(value[i] != '"');
        if (value[i] == '\\') {
            Require(i + 1 < value.size() && (value[i + 1] == '\\' || value[i + 1] == '"'));
            decoded += value[i + 1];
            i += 2;
            continue;
        }
        decoded.append(value, i, character.Length);
        i += character.Length;
    }
    Require(decoded == Expected(input));
    return 0;
}
