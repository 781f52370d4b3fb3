#include "Config.h"
#include "ConfigInteger.h"
#include "ProfileLine.h"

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
    TKeySearch(std::string_view section, std::string_view key) : m_line(section, key) {}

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
    bool m_inSection = false;
    std::optional<std::string> m_result;
};

} // namespace

std::string ReadConfigString(const std::string& path, const std::string& section,
                             const std::string& key) {
    const std::string_view wantedSection = Trim(section, ProfileBlanks);
    const std::string_view wantedKey = Trim(key, ProfileBlanks);
    if (wantedSection.empty() || wantedKey.empty())
        return std::string();

    // Only a regular file is read at all, so a FIFO cannot stall the start.
    const TFileDescriptor file = OpenRegularFile(path);
    if (!file.Valid())
        return std::string();

    TKeySearch search(wantedSection, wantedKey);
    std::array<char, 16384> buffer;
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::string();
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[static_cast<std::size_t>(i)];
            if (c == '\r' || c == '\n') {
                if (search.EndLine())
                    return search.Result();
            } else {
                search.Push(c);
            }
        }
    }
    search.EndLine();
    return search.Result();
}

std::int32_t ReadConfigInteger(const std::string& path, const std::string& section,
                               const std::string& key) {
    return ConfigTextToInteger(ReadConfigString(path, section, key));
}
