/*
 * Prepares text from the system for people and for shell commands. ShownText escapes what cannot
 * be shown, while ShellWord refuses it by way of IsShownAsItIs and quotes the rest where needed.
 */
#include "ShownText.h"

#include "sys/Text.h"

std::string ShownText(std::string_view text) {
    return EscapedText(text, TTextRule{});
}

bool IsShownAsItIs(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Steps by whole sequences; a length of 0 must return, or the loop would never advance.
        // Bytes C2 85 are refused, C2 A0 pass.
        const std::size_t length = Utf8SequenceLength(text, i);
        const auto lead = static_cast<unsigned char>(text[i]);
        // Malformed, C0 or DEL, or a C1 control (U+0080 to U+009F).
        if (length == 0 || IsAsciiControl(text[i]) ||
            (length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0))
            return false;
        i += length;
    }
    return true;
}

std::optional<std::string> ShellWord(std::string_view text) {
    if (text.empty() || !IsShownAsItIs(text))
        return std::nullopt;
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || c == '/' || c == '+' || c == ':' || c == '@' ||
               c == '%' || c == ',';
    };
    bool allPlain = true;
    for (const char c : text)
        allPlain = allPlain && plain(c);
    if (allPlain && text.front() != '-')
        return std::string(text);
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    return word + "'";
}
