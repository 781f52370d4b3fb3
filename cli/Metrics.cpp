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
#include "sys/Text.h"

namespace {

// The escapes of the format's label values. A line end is a control
// character and never gets here.
std::string_view LabelOwn(char c) {
    switch (c) {
    case '\\':
        return "\\\\";
    case '"':
        return "\\\"";
    default:
        return "";
    }
}

std::string SystemText(int error) {
    return std::strerror(error);
}

} // namespace

std::string PrometheusLabelValue(const std::string& text) {
    // A control character as the other outputs show it, \xNN, whose
    // backslash the format doubles; the format is UTF-8.
    static constexpr TTextRule Label{TTextRule::TShow::Hex, TTextRule::TShow::Replacement,
                                     "\\\\x", LabelOwn};
    return EscapedText(text, Label);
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
