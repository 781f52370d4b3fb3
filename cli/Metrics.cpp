#include "Metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log/DebugFile.h"
#include "sys/FileDescriptor.h"

namespace {

// The length of the well-formed UTF-8 sequence at text[i], 0 when there is
// none (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char first = byte(i);
    if (first < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0)
            low = 0xA0;
        if (first == 0xED)
            high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0)
            low = 0x90;
        if (first == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

std::string SystemText(int error) {
    return std::strerror(error);
}

} // namespace

std::string PrometheusLabelValue(const std::string& text) {
    std::string value;
    value.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '"') {
            value += "\\\"";
        } else if (c == '\n') {
            value += "\\n";
        } else {
            const std::size_t length = Utf8Length(text, i);
            if (length == 0) {
                value += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
            value.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
    }
    return value;
}

void WriteFileAtomically(const std::string& path, const std::string& text) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A dot first: node_exporter reads only names ending in ".prom".
    std::string pattern = folder + (slash == std::string::npos ? "/" : "") + "." + name + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    TFileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.Valid())
        throw TInOutError("cannot create a temporary file beside " + path + ": " +
                          SystemText(errno));
    const std::string temporaryPath(temporary.data());
    const auto fail = [&](const std::string& what) {
        const int error = errno;
        ::unlink(temporaryPath.c_str());
        throw TInOutError(what + " " + path + ": " + SystemText(error));
    };
    // Readable as a file written by the user would be, not mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(file.Get(), 0666 & ~mask) != 0)
        fail("cannot set the mode of");
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(file.Get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("cannot write");
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.Get()) != 0)
        fail("cannot write");
    if (::close(file.Release()) != 0)
        fail("cannot write");
    if (::rename(temporaryPath.c_str(), path.c_str()) != 0)
        fail("cannot replace");
}
