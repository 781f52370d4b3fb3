#include "Text.h"

#include <algorithm>

namespace {

bool IsContinuation(unsigned byte, unsigned low = 0x80, unsigned high = 0xbf) {
    return byte >= low && byte <= high;
}

// U+0080 to U+009F in UTF-8: C2 80 to C2 9F.
bool IsC1Control(std::string_view text, std::size_t at, std::size_t length) {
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
        for (std::size_t i = 0; i < bytes.size(); ++i)
            out += "\xef\xbf\xbd";
        break;
    }
}

} // namespace

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [text, at](std::size_t k) -> unsigned {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
    };
    if (at >= text.size())
        return 0;
    const unsigned lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return IsContinuation(byte(1)) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        const unsigned low = lead == 0xe0 ? 0xa0u : 0x80u;
        const unsigned high = lead == 0xed ? 0x9fu : 0xbfu;
        return IsContinuation(byte(1), low, high) && IsContinuation(byte(2)) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        const unsigned low = lead == 0xf0 ? 0x90u : 0x80u;
        const unsigned high = lead == 0xf4 ? 0x8fu : 0xbfu;
        return IsContinuation(byte(1), low, high) && IsContinuation(byte(2)) &&
                       IsContinuation(byte(3))
                   ? 4
                   : 0;
    }
    return 0;
}

bool HoldsAsciiControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), IsAsciiControl);
}

std::string HexText(unsigned long long value, std::size_t width) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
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
