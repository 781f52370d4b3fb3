#include "PlainText.h"

#include "sys/Text.h"

namespace {

// The backslash too, so every \x in a line stands for one byte.
std::string_view TerminalOwn(char c) {
    return c == '\\' ? "\\x5c" : "";
}

} // namespace

std::string PlainText(const std::string& text) {
    static constexpr TTextRule Terminal{TTextRule::TShow::Hex, TTextRule::TShow::Hex, "\\x",
                                        TerminalOwn};
    return EscapedText(text, Terminal);
}
