#include "server/LineLog.h"

#include <cerrno>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

TLineLog::TLineLog(int fd, std::size_t capacity, bool ownTable) : m_fd(fd), m_capacity(capacity) {
    std::promise<void> started;
    m_writer = std::thread([this, ownTable, &started] { WriteLoop(ownTable, &started); });
    started.get_future().wait();
}

TLineLog::~TLineLog() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

void TLineLog::Write(std::string line) {
    line += '\n';
    {
        const std::lock_guard lock(m_mutex);
        if (m_queuedBytes + line.size() > m_capacity) {
            if (m_queue.empty() || !m_queue.back().Text.empty())
                m_queue.push_back(TEntry{{}, 0});
            ++m_queue.back().Dropped;
            return;
        }
        m_queuedBytes += line.size();
        m_queue.push_back(TEntry{std::move(line), 0});
    }
    m_wake.notify_one();
}

bool TLineLog::Flush(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    return m_done.wait_for(lock, wait, [this] { return m_queue.empty() && !m_writing; });
}

void TLineLog::WriteLoop(bool ownTable, std::promise<void>* started) {
    if (ownTable && unshare(CLONE_FILES) == 0) {
        // A copy of the table as it is now, of which only the output is
        // needed: the rest would hold the others' files open.
        if (m_fd > 0)
            close_range(0, static_cast<unsigned>(m_fd) - 1, 0);
        close_range(static_cast<unsigned>(m_fd) + 1, ~0U, 0);
    }
    started->set_value();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        TEntry entry = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= entry.Text.size();
        m_writing = true;
        lock.unlock();

        m_lost += entry.Dropped;
        if (!entry.Text.empty()) {
            WriteNote();
            if (!WriteAll(entry.Text))
                ++m_lost;
        }
        WriteNote();

        lock.lock();
        m_writing = false;
        if (m_queue.empty())
            m_done.notify_all();
    }
}

void TLineLog::WriteNote() {
    if (m_lost > 0 && WriteAll("dropped " + std::to_string(m_lost) + " log lines\n"))
        m_lost = 0;
}

bool TLineLog::WriteAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // An output left non-blocking by whoever opened it.
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

TLineLog& ServerLog() {
    // Never destroyed: a stuck stdout must not hold up the end of the process.
    // Its thread has a descriptor table of its own: while a table is shared
    // by threads, each system call on a descriptor takes and drops a
    // reference to the file, and the event loop makes three per exchange.
    static TLineLog* const log = new TLineLog(STDOUT_FILENO, 64 * 1024, true);
    return *log;
}
