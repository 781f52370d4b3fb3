#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>

// Output lines written by a thread of their own, so that a stdout that is
// slow, stuck or closed never holds up the event loop. Lines wait in a queue
// of bounded size; a line that finds it full is dropped, and once writing
// works again a line "dropped N log lines" says how many were lost there. A
// line that cannot be written (the reader has gone) counts as dropped too.
class TLineLog {
public:
    // With ownTable, the writing thread keeps a descriptor table of its own
    // holding only fd (see ServerLog()); fd is then the log's for good.
    explicit TLineLog(int fd, std::size_t capacity = 64 * 1024, bool ownTable = false);
    // Writes what is queued first; may wait for a stuck output for ever, so a
    // log that may meet one is left to the end of the process instead.
    ~TLineLog();
    TLineLog(const TLineLog&) = delete;
    TLineLog& operator=(const TLineLog&) = delete;

    // Queues the line; a newline is added. Never waits for the output.
    void Write(std::string line);

    // Waits until every queued line is written or dropped, or the time is up;
    // true if it is done.
    bool Flush(std::chrono::milliseconds wait);

private:
    struct TEntry {
        std::string Text;    // with its newline; empty for a drop marker
        std::size_t Dropped; // lines dropped after the one before
    };

    void WriteLoop(bool ownTable, std::promise<void>* started);
    bool WriteAll(const std::string& text);
    void WriteNote();

    const int m_fd;
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<TEntry> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_writing = false;
    bool m_stop = false;
    std::size_t m_lost = 0; // the writer's own: dropped and not yet told
    std::thread m_writer;
};

// The server's one log, on stdout. It lives to the end of the process.
TLineLog& ServerLog();
