#include "Config.h"
#include "ConfigInteger.h"
#include "ProfileLine.h"
#include "ProfileText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <unistd.h>

#include "sys/RegularFile.h"
#include "sys/Text.h"

namespace {

// Follows the lines of the file: the value of the wanted key is taken from
// the first section of the wanted name only, and from its first such key.
class TKeySearch {
public:
    // The empty section name stands for the keys before the first header.
    TKeySearch(std::string_view section, std::string_view key)
        : m_line(section, key), m_inSection(section.empty()) {}

    // Ends the current line; true once the search is decided.
    bool EndLine() {
        const TLineKind kind = m_line.Kind();
        if (kind == TLineKind::Section) {
            if (m_inSection) {
                m_result = std::string();
            } else {
                m_inSection = m_line.NamesWantedSection();
            }
        } else if (kind == TLineKind::Key && m_inSection && m_line.NamesWantedKey()) {
            m_result = m_line.Value();
        }
        m_line.Reset();
        return m_result.has_value();
    }

    void Push(char c) { m_line.Push(c); }
    std::string Result() const { return m_result.value_or(std::string()); }

private:
    TProfileLine m_line;
    bool m_inSection;
    std::optional<std::string> m_result;
};

// True when a byte follows at the file's current position; a failed read
// counts as one, so that nothing is read on the strength of an error.
bool FileGoesOn(int fd) {
    char byte;
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n != 0;
    }
}

} // namespace

std::string ReadConfigString(const std::string& path, const std::string& section,
                             const std::string& key) {
    const std::string_view wantedSection = Trim(section, ProfileBlanks);
    const std::string_view wantedKey = Trim(key, ProfileBlanks);
    if (wantedKey.empty())
        return std::string();

    // Only a regular file is read at all, so a FIFO cannot stall the start.
    const TFileDescriptor file = OpenRegularFile(path);
    if (!file.Valid())
        return std::string();

    TKeySearch search(wantedSection, wantedKey);
    TProfileText text;
    // True once the search is decided.
    const auto feed = [&search](std::string_view chars) {
        for (const char c : chars) {
            if (c == '\r' || c == '\n') {
                if (search.EndLine())
                    return true;
            } else {
                search.Push(c);
            }
        }
        return false;
    };
    const auto result = [&search, &text] {
        std::string value = search.Result();
        if (text.IsUtf16())
            DropPartialUtf8Tail(value);
        return value;
    };

    std::array<char, 16384> buffer;
    std::uint64_t left = MaxProfileBytes;
    while (left > 0) {
        const ssize_t n =
            ::read(file.Get(), buffer.data(), std::min<std::uint64_t>(buffer.size(), left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::string();
        if (n == 0)
            break;
        left -= static_cast<std::uint64_t>(n);
        if (feed(text.Decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)))))
            return result();
    }
    // A line that the limit cuts is not read at all: its head alone could be
    // another value ("Port=6008" cut to "Port=600").
    if (left == 0 && FileGoesOn(file.Get()))
        return result();
    if (!feed(text.Finish()))
        search.EndLine();
    return result();
}

std::int32_t ReadConfigInteger(const std::string& path, const std::string& section,
                               const std::string& key) {
    return ConfigTextToInteger(ReadConfigString(path, section, key));
}
