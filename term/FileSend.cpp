/*
 * Feeds a file to a send callback one slice at a time. Start() opens it, and the owner calls
 * Pump() repeatedly; the descriptor stays open between calls, so each resumes at the position the
 * last one reached. A valid descriptor means reading goes on, while m_done marks that the end of
 * the file was met.
 */
#include "FileSend.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "sys/RegularFile.h"

TFileSend::TFileSend(std::function<bool(std::string_view)> send, std::function<bool()> full)
    : m_send(std::move(send)), m_full(std::move(full)) {}

bool TFileSend::Start(const std::string& path, std::string* reason) {
    Cancel();
    // Cleared so that a refusal which sets no errno is told apart from a system error.
    errno = 0;
    m_fd = OpenRegularFile(path, &m_size);
    if (!m_fd.Valid()) {
        *reason = errno != 0 ? std::strerror(errno) : "not a regular file";
        return false;
    }
    m_queued = 0;
    m_done = false;
    return true;
}

bool TFileSend::Pump(std::string* reason) {
    std::vector<char> buffer(Slice);
    while (m_fd.Valid() && !m_full()) {
        const ssize_t n = ::read(m_fd.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *reason = std::strerror(errno);
            m_fd.Reset();
            return false;
        }
        if (n == 0) {
            m_done = true;
            m_fd.Reset();
            break;
        }
        if (!m_send(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            *reason = "the port is not open";
            m_fd.Reset();
            return false;
        }
        m_queued += static_cast<std::uint64_t>(n);
    }
    return true;
}

void TFileSend::Cancel() {
    m_fd.Reset();
    m_done = false;
}

int TFileSend::Percent() const {
    if (m_size == 0)
        return m_done ? 100 : 0;
    // Capped because a file can grow after its size was taken.
    return static_cast<int>(std::min<std::uint64_t>(100, m_queued * 100 / m_size));
}
