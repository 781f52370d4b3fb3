/*
 * Reads UTF-8 strictly and makes text fit to show. ReadUtf8Char is the base: Utf8SequenceLength
 * reduces its answer to a length, and EscapedText walks a text by those lengths, choosing for each
 * piece whether AppendShown copies, hex-escapes or replaces it. No state is kept between calls.
 */
#include "Text.h"

#include <algorithm>

namespace {

bool IsContinuation(unsigned byte, unsigned low = 0x80, unsigned high = 0xbf) {
    return byte >= low && byte <= high;
}

// U+0080 to U+009F in UTF-8: C2 80 to C2 9F.
bool IsC1Control(std::string_view text, std::size_t at, std::size_t length) {
    // The length test comes first and guards the read of text[at + 1].
    return length == 2 && static_cast<unsigned char>(text[at]) == 0xc2 &&
           static_cast<unsigned char>(text[at + 1]) < 0xa0;
}

void AppendShown(std::string& out, std::string_view bytes, TTextRule::TShow show,
                 std::string_view hexPrefix) {
    switch (show) {
    case TTextRule::TShow::AsIs:
        out += bytes;
        break;
    case TTextRule::TShow::Hex:
        for (const char c : bytes) {
            out += hexPrefix;
            out += HexText(static_cast<unsigned char>(c), 2);
        }
        break;
    case TTextRule::TShow::Replacement:
        // One U+FFFD per byte, so the count of marks tells how many bytes were replaced.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            out += "\xef\xbf\xbd";
        break;
    }
}

} // namespace

TUtf8Char ReadUtf8Char(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return {TUtf8Kind::Short, 0, 0};
    const unsigned lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {TUtf8Kind::Whole, 1, lead};
    std::size_t length = 0;
    unsigned low = 0x80; // the bounds of the second byte
    unsigned high = 0xbf;
    char32_t code = 0;
    // C0 and C1 could only start overlong forms and F5 upwards only codes above U+10FFFF, so they
    // fall through to Broken along with stray continuation bytes.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
        // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
        // surrogate. F0 and F4 are narrowed likewise, against overlong forms and codes above
        // U+10FFFF.
        low = lead == 0xe0 ? 0xa0u : 0x80u;
        high = lead == 0xed ? 0x9fu : 0xbfu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
        low = lead == 0xf0 ? 0x90u : 0x80u;
        high = lead == 0xf4 ? 0x8fu : 0xbfu;
    } else {
        return {TUtf8Kind::Broken, 0, 0};
    }
    for (std::size_t k = 1; k < length; ++k) {
        // Short is reached only when the bytes so far were valid; a wrong byte before the end
        // gives Broken instead.
        if (at + k >= text.size())
            return {TUtf8Kind::Short, 0, 0};
        const unsigned byte = static_cast<unsigned char>(text[at + k]);
        if (!(k == 1 ? IsContinuation(byte, low, high) : IsContinuation(byte)))
            return {TUtf8Kind::Broken, 0, 0};
        // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 << 6 | 0x29 is U+00E9.
        code = (code << 6) | (byte & 0x3fu);
    }
    return {TUtf8Kind::Whole, length, code};
}

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    const TUtf8Char c = ReadUtf8Char(text, at);
    return c.Kind == TUtf8Kind::Whole ? c.Length : 0;
}

bool HoldsAsciiControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), IsAsciiControl);
}

std::string HexText(unsigned long long value, std::size_t width) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    // The body runs once even for 0, which gives "0". Digits come lowest first and go in front; 10
    // at width 2 becomes "a", then "0a".
    do {
        text.insert(text.begin(), Digits[value & 0xf]);
        value >>= 4;
    } while (value != 0);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

std::string EscapedText(std::string_view text, const TTextRule& rule) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (rule.Own != nullptr) {
            if (const std::string_view own = rule.Own(text[i]); !own.empty()) {
                out += own;
                ++i;
                continue;
            }
        }
        const std::size_t length = Utf8SequenceLength(text, i);
        // Steps over a single byte and tries again, so a good character after a broken start
        // survives: E2 82 41 shows as \xe2\x82A under the default rule.
        if (length == 0) {
            AppendShown(out, text.substr(i, 1), rule.Malformed, rule.HexPrefix);
            ++i;
            continue;
        }
        const std::string_view character = text.substr(i, length);
        const bool control =
            (length == 1 && IsAsciiControl(text[i])) || IsC1Control(text, i, length);
        AppendShown(out, character, control ? rule.Controls : TTextRule::TShow::AsIs,
                    rule.HexPrefix);
        i += length;
    }
    return out;
}
