#include "UdevRule.h"

#include <algorithm>
#include "ShownText.h"
#include "sys/Text.h"

namespace {

constexpr std::size_t MostNameLength = 64;

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// A serial number as a udev match value, or why it cannot be one. udev
// reads the rules file as bytes and takes the value between double quotes,
// reading "\"" as a quote and keeping every other backslash; a value with
// *, ? or [ is an fnmatch pattern (no case folding), where a backslash makes
// the next character plain; any other value is compared byte for byte, so
// it must be written as it is; "|" separates alternatives and cannot be
// made plain. The rule is text for people too: a byte that would have to
// stand raw in it as a control character, or that is not UTF-8, gets no
// rule.
std::optional<std::string> SerialPattern(std::string_view serial, std::string& refusal,
                                         std::vector<std::string>& notes) {
    if (serial.empty()) {
        refusal = "The chip has no serial number: a rule without one would match every chip "
                  "of this model.";
        return std::nullopt;
    }
    for (const char c : serial) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            refusal = "The serial number holds a line end or another control character, which "
                      "would break the rules file: no rule is made.";
            return std::nullopt;
        }
        if (c == '"' || c == '\\' || c == '|') {
            refusal = std::string("The serial number holds ") +
                      (c == '"'    ? "a double quote, which would end udev's value"
                       : c == '\\' ? "a backslash, which udev and its matching read as an escape"
                                   : "a \"|\", which udev's matching reads as between two "
                                     "alternatives") +
                      ": no rule is made, as it could match other devices or break the file.";
            return std::nullopt;
        }
    }
    if (!IsShownAsItIs(serial)) {
        refusal = "The serial number holds a control character or bytes that are not UTF-8 (the driver library's "
                  "16 bytes may have cut a character in two): udev compares the serial byte for "
                  "byte and its rules know no escape for these, so no rule is made.";
        return std::nullopt;
    }
    if (serial.find_first_of("*?[") == std::string_view::npos)
        return std::string(serial);
    std::string pattern;
    std::string escaped;
    for (const char c : serial) {
        if (c == '*' || c == '?' || c == '[' || c == ']') {
            if (escaped.find(c) == std::string::npos)
                escaped += c;
            pattern += '\\';
        }
        pattern += c;
    }
    notes.push_back("The serial number's " +
                    Join(escaped, " ", [](char c) { return std::string(1, c); }) +
                    " are written with a backslash before them, so the rule matches them as "
                    "they are and no other chip.");
    return pattern;
}

// "k9r-<serial>" with each character a file name may not hold as "_".
std::string DefaultName(std::string_view serial, std::vector<std::string>& notes) {
    std::string name = "k9r-";
    bool changed = false;
    for (const char c : serial) {
        changed |= !IsNameCharacter(c);
        name += IsNameCharacter(c) ? c : '_';
    }
    if (name.size() > MostNameLength) {
        name.resize(MostNameLength);
        changed = true;
    }
    if (changed)
        notes.push_back("The stable name " + name +
                        " stands for the serial number with each character a file name may not "
                        "hold as \"_\".");
    return name;
}

std::optional<std::string> InterfaceNumber(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X"))
        text.remove_prefix(2);
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    const auto number = ParseNumber<unsigned>(text, 16);
    return number ? std::optional(HexText(*number, 2)) : std::nullopt;
}

} // namespace

bool IsSafeLinkName(std::string_view name) {
    return !name.empty() && name.size() <= MostNameLength && name.front() != '.' &&
           name.front() != '-' && std::all_of(name.begin(), name.end(), IsNameCharacter);
}

TUdevRule MakeUdevRule(const TRuleRequest& request) {
    TUdevRule rule;
    const std::optional<std::string> serial =
        SerialPattern(request.Serial, rule.Refusal, rule.Notes);
    if (!serial)
        return rule;

    std::string name;
    if (request.Name) {
        if (!IsSafeLinkName(*request.Name)) {
            rule.Refusal = "The name must be 1 to 64 letters, digits, \".\", \"_\" or \"-\", not "
                           "beginning with \".\" or \"-\": no rule is made.";
            return rule;
        }
        name = *request.Name;
    } else {
        name = DefaultName(request.Serial, rule.Notes);
    }

    std::vector<std::string> interfaces;
    for (const std::string& interface : request.Interfaces) {
        if (std::find(interfaces.begin(), interfaces.end(), interface) == interfaces.end())
            interfaces.push_back(interface);
    }
    // Each line: the interface it names (none for a chip with one port) and its link.
    std::vector<std::pair<std::string, std::string>> lines;
    if (request.Interface) {
        const std::optional<std::string> number = InterfaceNumber(*request.Interface);
        if (!number) {
            rule.Refusal = "The interface must be a number from 00 to ff, as check shows it.";
            return rule;
        }
        if (!interfaces.empty() &&
            std::find(interfaces.begin(), interfaces.end(), *number) == interfaces.end()) {
            const std::string have = Join(interfaces, ", ");
            rule.Refusal = "The chip has no port on interface " + *number + " (its ports are on " +
                           have + "): no rule is made.";
            return rule;
        }
        lines.emplace_back(*number, name);
    } else if (interfaces.size() > 1) {
        // udev gives a port on an interface without a number no
        // ID_USB_INTERFACE_NUM: a rule for it could not tell it from the others.
        for (const std::string& interface : interfaces) {
            if (interface.empty())
                rule.Notes.push_back("The port on the chip's unnumbered interface gets no rule: "
                                     "nothing udev sees tells it from the chip's other ports.");
            else
                lines.emplace_back(interface, name + "-if" + interface);
        }
    } else {
        lines.emplace_back(std::string(), name);
    }

    rule.FileName = "70-" + name + ".rules";
    std::string links;
    for (const auto& line : lines) {
        links += links.empty() ? "/dev/" : ", /dev/";
        links += line.second;
    }
    std::string text;
    text += "# Zarnex K9R, serial number " + ShownText(request.Serial) + ": the stable name" +
            (lines.size() > 1 ? "s " : " ") + links +
            ", access for the person at the seat and no probing by ModemManager.\n";
    // 70: after 60-serial.rules sets ID_USB_INTERFACE_NUM, before
    // 73-seat-late.rules turns the uaccess tag into access.
    text += "# Install it (as 70-, between udev's serial names and its seat access):\n";
    text +=
        "#   sudo install -m 644 " + rule.FileName + " /etc/udev/rules.d/" + rule.FileName + "\n";
    text += "#   sudo udevadm control --reload\n";
    text += "#   sudo udevadm trigger --action=add --subsystem-match=tty\n";
    for (const auto& [interface, link] : lines) {
        text += "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + HexText(request.Vendor, 4) +
                "\", ATTRS{idProduct}==\"" + HexText(request.Product, 4) + "\", ATTRS{serial}==\"" +
                *serial + "\"";
        if (!interface.empty())
            text += ", ENV{ID_USB_INTERFACE_NUM}==\"" + interface + "\"";
        text += ", SYMLINK+=\"" + link + "\", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    }
    if (request.Serial.size() >= 16)
        rule.Notes.push_back("The serial number fills the 16 bytes the driver library gives and "
                             "may be cut: if the rule does not take, compare it with the serial "
                             "that \"udevadm info -a\" shows for the port.");
    rule.Text = std::move(text);
    rule.Made = true;
    return rule;
}
