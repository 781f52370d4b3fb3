#include "DebugFile.h"

#include "sys/ExecutableFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

std::string LogFilePath;

namespace {

[[noreturn]] void ThrowIoError(const std::string& what, int err) {
    throw TInOutError(what + " " + LogFilePath + ": " + std::strerror(err));
}

} // namespace

std::string FormatTimestamp(const std::tm& when) {
    char buf[256];
    const bool midnight = when.tm_hour == 0 && when.tm_min == 0 && when.tm_sec == 0;
    const size_t n = std::strftime(buf, sizeof buf, midnight ? "%x" : "%x %X", &when);
    return std::string(buf, n);
}

std::string FormatTimestamp() {
    // Messages come in bursts within one second: format each second once.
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

void WriteLogLine(const std::string& message) {
    const std::string line = FormatTimestamp() + " " + message + "\r\n";

    // Without blocking, so that a FIFO nobody reads standing in the log's
    // place fails at once instead of holding the program.
    const int fd =
        ::open(LogFilePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        ThrowIoError("Cannot open", errno);

    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // Only a pipe with a reader says "later": wait for it as a plain
        // write would have.
        if (n < 0 && errno == EAGAIN) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR)
                continue;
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
    return ExecutableFolder() + "/LogFile.txt";
}
