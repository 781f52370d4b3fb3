// The udev rule text for any serial number, name and interfaces, checked
// against udev's own reading: every line a comment or one rule, and the
// serial value matches the serial as udev matches (the same bytes, or
// fnmatch without case folding for a pattern) and nothing one character
// off.
#include <fnmatch.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ports/UdevRule.h"

namespace {

// Which invariant failed, on standard error, before the abort libFuzzer reports.
void Check(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "%s:%d: invariant does not hold\n", __FILE__, line);
        std::abort();
    }
}

// One key of a rule line as udev reads it: KEY, operator, "value", where
// "\"" in the value is a quote and every other byte stands for itself.
struct TKey {
    std::string Name;
    std::string Operator;
    std::string Value;
};

// The line's keys, separated by ", "; false when udev would not read it so.
bool ReadKeys(const std::string& line, std::vector<TKey>& keys) {
    std::size_t i = 0;
    while (i < line.size()) {
        TKey key;
        while (i < line.size() && std::strchr("=!+:\"", line[i]) == nullptr)
            key.Name += line[i++];
        while (i < line.size() && std::strchr("=!+:", line[i]) != nullptr)
            key.Operator += line[i++];
        if (key.Name.empty() || key.Operator.empty() || i >= line.size() || line[i] != '"')
            return false;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '"')
                ++i;
            key.Value += line[i];
        }
        if (i >= line.size())
            return false;
        ++i;
        keys.push_back(key);
        if (i == line.size())
            return true;
        if (line.compare(i, 2, ", ") != 0)
            return false;
        i += 2;
    }
    return false;
}

bool UdevTakes(const std::string& value, const std::string& text) {
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = value.find('|', start);
        const std::string one = value.substr(start, bar - start);
        const bool glob = one.find_first_of("*?[") != std::string::npos;
        if (glob ? ::fnmatch(one.c_str(), text.c_str(), 0) == 0 : one == text)
            return true;
        if (bar == std::string::npos)
            return false;
        start = bar + 1;
    }
}

bool PlainLine(const std::string& line) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

} // namespace

// Input: one byte of choices (interfaces, a name, an interface asked for),
// then the serial number; after a zero byte, the name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t choices = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t zero = rest.find('\0');
    TRuleRequest request;
    request.Serial = std::string(rest.substr(0, zero));
    if (request.Serial.find('\0') != std::string::npos)
        return 0;
    request.Vendor = 0xfff0;
    request.Product = 0x0001;
    static const char* const Numbers[] = {"00", "01", "", "02"};
    for (int i = 0; i < (choices & 3) + 1; ++i)
        request.Interfaces.push_back(Numbers[(choices >> (2 + i)) & 3]);
    if ((choices & 0x40) != 0 && zero != std::string_view::npos)
        request.Name = std::string(rest.substr(zero + 1));
    if ((choices & 0x80) != 0)
        request.Interface.emplace(1, '1');

    const TUdevRule rule = MakeUdevRule(request);
    if (!rule.Made) {
        Check(!rule.Refusal.empty() && rule.Text.empty(), __LINE__);
        return 0;
    }
    Check(rule.Refusal.empty() && !rule.Text.empty() && rule.Text.back() == '\n', __LINE__);
    std::size_t rules = 0;
    std::size_t start = 0;
    while (start < rule.Text.size()) {
        const std::size_t end = rule.Text.find('\n', start);
        Check(end != std::string::npos, __LINE__);
        const std::string line = rule.Text.substr(start, end - start);
        start = end + 1;
        Check(PlainLine(line), __LINE__);
        // No line goes on to the next.
        Check(line.empty() || line.back() != '\\', __LINE__);
        if (line.starts_with("#"))
            continue;
        ++rules;
        std::vector<TKey> keys;
        Check(ReadKeys(line, keys), __LINE__);
        const bool numbered = keys.size() == 8;
        Check(keys.size() == 7 || numbered, __LINE__);
        const auto is = [&](std::size_t k, const char* name, const char* op) {
            return keys[k].Name == name && keys[k].Operator == op;
        };
        Check(is(0, "SUBSYSTEM", "==") && keys[0].Value == "tty", __LINE__);
        Check(is(1, "ATTRS{idVendor}", "==") && keys[1].Value == "fff0", __LINE__);
        Check(is(2, "ATTRS{idProduct}", "==") && keys[2].Value == "0001", __LINE__);
        Check(is(3, "ATTRS{serial}", "=="), __LINE__);
        if (numbered)
            Check(is(4, "ENV{ID_USB_INTERFACE_NUM}", "==") && keys[4].Value.size() == 2, __LINE__);
        const std::size_t link = numbered ? 5 : 4;
        Check(is(link, "SYMLINK", "+=") && is(link + 1, "TAG", "+=") &&
                  keys[link + 1].Value == "uaccess" &&
                  is(link + 2, "ENV{ID_MM_DEVICE_IGNORE}", "=") && keys[link + 2].Value == "1",
              __LINE__);
        const std::string& value = keys[3].Value;
        const std::string& serial = request.Serial;
        Check(UdevTakes(value, serial), __LINE__);
        Check(!UdevTakes(value, serial + "x"), __LINE__);
        Check(!UdevTakes(value, "x" + serial), __LINE__);
        Check(!UdevTakes(value, serial.substr(0, serial.size() - 1)), __LINE__);
        Check(!UdevTakes(value, serial.substr(1)), __LINE__);
        std::string changed = serial;
        changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
        Check(!UdevTakes(value, changed), __LINE__);
        // A name for one of several ports has "-ifNN" after the name asked for.
        std::string_view name = keys[link].Value;
        if (numbered && !request.Interface && name.size() > 5 &&
            name.substr(name.size() - 5, 3) == "-if")
            name.remove_suffix(5);
        Check(IsSafeLinkName(name), __LINE__);
    }
    Check(rules >= 1 && rules <= request.Interfaces.size(), __LINE__);
    return 0;
}
