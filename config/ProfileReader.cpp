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
#include <vector>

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

std::vector<std::string> ReadConfigStrings(const std::string& path,
                                           const std::vector<TConfigKey>& keys) {
    std::vector<std::string> values(keys.size());
    // Each key is looked for as if alone: its own search over the same
    // characters, so one read of the file answers all of them.
    std::vector<TKeySearch> searches;
    std::vector<std::size_t> searched;
    searches.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string_view wantedKey = Trim(keys[i].Key, ProfileBlanks);
        if (wantedKey.empty())
            continue;
        searches.emplace_back(Trim(keys[i].Section, ProfileBlanks), wantedKey);
        searched.push_back(i);
    }
    if (searches.empty())
        return values;

    // Only a regular file is read at all, so a FIFO cannot stall the start.
    const TFileDescriptor file = OpenRegularFile(path);
    if (!file.Valid())
        return values;

    std::vector<bool> decided(searches.size(), false);
    std::size_t open = searches.size();
    TProfileText text;
    // True once every search is decided.
    const auto feed = [&](std::string_view chars) {
        for (const char c : chars) {
            const bool lineEnd = c == '\r' || c == '\n';
            for (std::size_t i = 0; i < searches.size(); ++i) {
                if (decided[i])
                    continue;
                if (!lineEnd) {
                    searches[i].Push(c);
                } else if (searches[i].EndLine()) {
                    decided[i] = true;
                    --open;
                }
            }
            if (open == 0)
                return true;
        }
        return false;
    };
    const auto results = [&](bool all) {
        for (std::size_t i = 0; i < searches.size(); ++i) {
            if (!all && !decided[i])
                continue;
            std::string value = searches[i].Result();
            if (text.IsUtf16())
                DropPartialUtf8Tail(value);
            values[searched[i]] = std::move(value);
        }
        return values;
    };

    std::array<char, 16384> buffer;
    std::uint64_t left = MaxProfileBytes;
    while (left > 0) {
        const ssize_t n =
            ::read(file.Get(), buffer.data(), std::min<std::uint64_t>(buffer.size(), left));
        if (n < 0 && errno == EINTR)
            continue;
        // A failed read answers only what was decided before it.
        if (n < 0)
            return results(false);
        if (n == 0)
            break;
        left -= static_cast<std::uint64_t>(n);
        if (feed(text.Decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)))))
            return results(true);
    }
    // A line that the limit cuts is not read at all: its head alone could be
    // another value ("Port=6008" cut to "Port=600").
    if (left == 0 && FileGoesOn(file.Get()))
        return results(true);
    if (!feed(text.Finish())) {
        for (std::size_t i = 0; i < searches.size(); ++i)
            if (!decided[i])
                searches[i].EndLine();
    }
    return results(true);
}

std::string ReadConfigString(const std::string& path, const std::string& section,
                             const std::string& key) {
    return ReadConfigStrings(path, {{section, key}}).front();
}

std::int32_t ReadConfigInteger(const std::string& path, const std::string& section,
                               const std::string& key) {
    return ConfigTextToInteger(ReadConfigString(path, section, key));
}
