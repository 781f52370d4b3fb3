/*
 * Keeps one line of port settings for each chip in a text file, found by an escaped serial number
 * and a tab. Load scans for that key and parses the rest of the line; Save reads the whole file,
 * replaces the chip's line and renames a finished temporary file over the old one. Nothing is
 * cached between calls, so each one sees the file as it is then.
 */
#include "TermSettingsStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "sys/FileLocations.h"

namespace {

constexpr const char* FileName = "TerminalSettings.txt";

// A missing file gives no lines, so the first Load finds nothing and the first Save starts a new
// file.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
        lines.push_back(line);
    return lines;
}

// write may take only part of the text, so each round goes on from done. An interrupted call is
// repeated; a result of zero counts as failure, or the loop might never end.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// ParseStoredSettings splits at blanks and expects these five words in this order, so a parity or
// flow name must not contain a blank.
std::string StoredSettingsText(const TSerialSettings& settings) {
    return std::to_string(settings.Baud) + ' ' + std::to_string(settings.DataBits) + ' ' +
           ParityName(settings.Parity) + ' ' + std::to_string(settings.StopBits) + ' ' +
           FlowName(settings.Flow);
}

std::optional<TSerialSettings> ParseStoredSettings(const std::string& text) {
    std::istringstream in(text);
    std::string baud, data, parity, stop, flow, extra;
    // A sixth word spoils the line just as a missing one does.
    if (!(in >> baud >> data >> parity >> stop >> flow) || (in >> extra))
        return std::nullopt;
    const auto b = ParseBaud(baud);
    const auto d = ParseDataBits(data);
    const auto p = ParseParity(parity);
    const auto s = ParseStopBits(stop);
    const auto f = ParseFlow(flow);
    if (!b || !d || !p || !s || !f)
        return std::nullopt;
    // The values fill the struct by position, so they must follow the order of its fields.
    TSerialSettings settings{*b, *d, *p, *s, *f};
    if (!ValidSettings(settings))
        return std::nullopt;
    return settings;
}

// With blanks, controls and backslashes escaped, the tab after the serial is the first on its
// line. "A 1" becomes "A\x201", and a backslash becomes \x5C, so a serial that spells out \x20
// differs from one with a blank.
std::string StoredSerial(const std::string& serial) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : serial) {
        // A plain char may be negative, which would break both the range test and the index into
        // Digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == '\\' || byte >= 0x7F) {
            text += "\\x";
            text += Digits[byte >> 4];
            text += Digits[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text;
}

TTermSettingsStore::TTermSettingsStore(std::string path) : m_path(std::move(path)) {}

TTermSettingsStore TTermSettingsStore::Usual() {
    return TTermSettingsStore(LogFileLocation(BuiltFileLayout(), FileName));
}

std::optional<TSerialSettings> TTermSettingsStore::Load(const std::string& serial) const {
    if (m_path.empty())
        return std::nullopt;
    const std::string key = StoredSerial(serial) + '\t';
    for (const std::string& line : ReadLines(m_path)) {
        // The tab is part of the key, so "A1" does not match the line of "A12". The first match
        // decides, even when its settings do not parse.
        if (line.compare(0, key.size(), key) == 0)
            return ParseStoredSettings(line.substr(key.size()));
    }
    return std::nullopt;
}

bool TTermSettingsStore::Save(const std::string& serial, const TSerialSettings& settings,
                              std::string* reason) const {
    if (m_path.empty()) {
        if (reason != nullptr)
            *reason = "no home folder is known";
        return false;
    }
    const std::string key = StoredSerial(serial) + '\t';
    std::string text;
    for (const std::string& line : ReadLines(m_path)) {
        // Other chips' lines are copied as they stand, unparsed; the saved chip's line moves to
        // the end.
        if (line.compare(0, key.size(), key) != 0)
            text += line + '\n';
    }
    text += key + StoredSettingsText(settings) + '\n';
    MakeFoldersOf(m_path);
    // The temporary file lies in the same folder because rename cannot cross file systems.
    const std::string temporary = m_path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && WriteAll(fd, text);
    // errno is copied before close can change it, and a failed close counts only if the write went
    // well, so the first error is the one reported.
    int error = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), m_path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        if (fd >= 0)
            ::unlink(temporary.c_str());
        if (reason != nullptr)
            *reason = std::strerror(error);
    }
    return ok;
}
