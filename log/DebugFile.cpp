#include "DebugFile.h"

#include "sys/FileLocations.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

std::string LogFilePath;

namespace {

using TClock = std::chrono::steady_clock;

// The longest a line waits, in all, for a pipe's reader to make room.
constexpr auto MaxPipeWait = std::chrono::seconds(5);

[[noreturn]] void ThrowIoError(const std::string& what, int err) {
    throw TInOutError(what + " " + LogFilePath + ": " + std::strerror(err));
}

// 0 once fd takes bytes again; EAGAIN when the end passed with it still
// full, or the error of the wait.
int WaitUntilWritable(int fd, TClock::time_point end) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - TClock::now());
        if (left.count() <= 0)
            return EAGAIN;
        pollfd ready{fd, POLLOUT, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (n > 0)
            return 0;
        if (n < 0 && errno != EINTR)
            return errno;
    }
}

} // namespace

std::string FormatTimestamp(const std::tm& when) {
    char buf[256];
    const bool midnight = when.tm_hour == 0 && when.tm_min == 0 && when.tm_sec == 0;
    const size_t n = std::strftime(buf, sizeof buf, midnight ? "%x" : "%x %X", &when);
    return std::string(buf, n);
}

namespace {

// Messages come in bursts within one second: each second is formatted once.
const std::string& StampOfThisSecond() {
    static std::time_t lastSecond = -1;
    static std::string lastStamp;
    const std::time_t now = std::time(nullptr);
    if (now != lastSecond) {
        std::tm local{};
        localtime_r(&now, &local);
        lastStamp = FormatTimestamp(local);
        lastSecond = now;
    }
    return lastStamp;
}

// The line put together where it is written: on the stack when it fits,
// as nearly every line does, so that writing one allocates nothing.
class TLogLine {
public:
    explicit TLogLine(const std::string& message) {
        const std::string& stamp = StampOfThisSecond();
        m_size = stamp.size() + 1 + message.size() + 2;
        if (m_size > sizeof m_inline) {
            m_long.reserve(m_size);
            m_long.append(stamp).append(1, ' ').append(message).append("\r\n");
            m_data = m_long.data();
            return;
        }
        char* out = m_inline;
        out = std::copy(stamp.begin(), stamp.end(), out);
        *out++ = ' ';
        out = std::copy(message.begin(), message.end(), out);
        *out++ = '\r';
        *out = '\n';
    }
    TLogLine(const TLogLine&) = delete;
    TLogLine& operator=(const TLogLine&) = delete;

    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    char m_inline[512];
    std::string m_long;
    const char* m_data = m_inline;
    std::size_t m_size = 0;
};

} // namespace

std::string FormatTimestamp() {
    return StampOfThisSecond();
}

void WriteLogLine(const std::string& message) {
    const TLogLine line(message);

    // Without blocking, so that a FIFO nobody reads standing in the log's
    // place fails at once instead of holding the program.
    const int fd =
        ::open(LogFilePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        ThrowIoError("Cannot open", errno);

    const char* p = line.data();
    size_t left = line.size();
    std::optional<TClock::time_point> waitEnd;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // Only a pipe with a reader says "later": wait for it, but no longer
        // than a reader that reads at all would take, so one that never does
        // makes the log unwritable instead of holding the program.
        if (n < 0 && errno == EAGAIN) {
            if (!waitEnd)
                waitEnd = TClock::now() + MaxPipeWait;
            const int err = WaitUntilWritable(fd, *waitEnd);
            if (err == 0)
                continue;
            ::close(fd);
            ThrowIoError("Cannot write", err);
        }
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ThrowIoError("Cannot write", err);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        ThrowIoError("Cannot close", errno);
}

std::string FindLogFilePath() {
    return LogFileLocation(BuiltFileLayout(), "LogFile.txt");
}

std::string PrepareLogFilePath() {
    const std::string path = FindLogFilePath();
    // The folder beside the executable is there already.
    if (BuiltFileLayout() == TFileLayout::Installed)
        MakeFoldersOf(path);
    return path;
}
