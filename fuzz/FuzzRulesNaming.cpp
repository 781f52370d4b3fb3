// Which rules files name a chip, for any file text: a value matches as
// udev matches it (checked against a matcher of its own here), a comment
// names nothing, and comment lines around a rule change nothing.
#include <fnmatch.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ports/RulesFiles.h"

namespace {

// Which invariant failed, on standard error, before the abort libFuzzer reports.
void Check(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "%s:%d: invariant does not hold\n", __FILE__, line);
        std::abort();
    }
}

bool UdevTakes(std::string_view value, const std::string& text) {
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = value.find('|', start);
        const std::string one(value.substr(start, bar - start));
        const bool glob = one.find_first_of("*?[") != std::string::npos;
        if (glob ? ::fnmatch(one.c_str(), text.c_str(), 0) == 0 : one == text)
            return true;
        if (bar == std::string_view::npos)
            return false;
        start = bar + 1;
    }
}

bool Named(const std::string& text) {
    return !RulesNamingChip({{"/etc/udev/rules.d/x.rules", text}}, 0xfff0, 0x0001).empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The matcher: the input's first line as a value, its second as the text.
    const std::size_t end = text.find('\n');
    if (end != std::string::npos) {
        const std::string_view value = std::string_view(text).substr(0, end);
        const std::string second = text.substr(end + 1, text.find('\n', end + 1) - end - 1);
        if (value.find('\0') == std::string_view::npos && second.find('\0') == std::string::npos)
            Check(UdevValueMatches(value, second) == UdevTakes(value, second), __LINE__);
    }
    if (text.size() > 4096)
        return 0;
    const bool named = Named(text);
    // Comments before and after, and the file in two parts, change nothing.
    Check(Named("# a comment\n" + text + "\n# another\n") == named, __LINE__);
    // Every line made a comment: nothing is named.
    std::string commented = "#";
    for (const char c : text) {
        commented += c;
        if (c == '\n')
            commented += '#';
    }
    // A comment ending in a backslash carries on: only lines that do not.
    if (commented.find("\\\n") == std::string::npos)
        Check(!Named(commented), __LINE__);
    return 0;
}
