#pragma once

#include <string>

// Text for a terminal line: control characters (C0, DEL and the C1 controls
// U+0080 to U+009F), the backslash and every byte that is not part of
// well-formed UTF-8 are written as \xNN, so no byte can end the line, split
// a field or drive the terminal. Every other character passes as it is.
std::string PlainText(const std::string& text);
