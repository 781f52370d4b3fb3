#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text from the system (a serial number, a process or group name) as the
// port checks show it to people: each control character (C0, DEL and the
// C1 controls U+0080 to U+009F) and each byte that is not part of
// well-formed UTF-8 as \xNN, so no byte can end a line or drive a terminal
// (sys/Text's escaper with its default rule).
std::string ShownText(std::string_view text);

// Whether the text is well-formed UTF-8 without a control character.
bool IsShownAsItIs(std::string_view text);

// The text as one word of a shell command: as it is when it holds only
// characters no shell treats specially, in single quotes otherwise;
// nothing when it cannot be shown as it is (a control character or bytes
// that are not UTF-8), as a command holding \xNN would name something else.
std::optional<std::string> ShellWord(std::string_view text);
