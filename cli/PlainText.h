#pragma once

#include <string>

// Text from a device or a server for a terminal line: control characters
// and the backslash are written as \xNN, so no byte can end the line, split
// a field or drive the terminal. Every other byte passes as it is.
std::string PlainText(const std::string& text);
