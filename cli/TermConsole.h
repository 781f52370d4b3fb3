#pragma once

#include <signal.h>
#include <termios.h>

#include <optional>

// The terminal on standard input while term runs interactively: raw mode
// on, and the settings it had put back on every way out (the guard's end,
// or a signal the loop reads through Signals()).
class TRawConsole {
public:
    // Raw mode on descriptor fd; false (and nothing changed) when it is no
    // terminal or its settings cannot be set.
    bool Enter(int fd);
    // The settings as they were; harmless when not in raw mode.
    void Restore();
    ~TRawConsole() { Restore(); }

private:
    int m_fd = -1;
    std::optional<termios> m_saved;
};

// SIGTERM, SIGHUP and SIGINT as a descriptor for poll (signalfd), so that
// the loop ends by its own way out, and SIGPIPE ignored, so that a closed
// standard output is an error of the write. The mask is put back at the end.
class TSignalWatch {
public:
    TSignalWatch();
    ~TSignalWatch();
    TSignalWatch(const TSignalWatch&) = delete;
    TSignalWatch& operator=(const TSignalWatch&) = delete;
    int Descriptor() const { return m_fd; }
    // The signal waiting, or 0.
    int Read();
    // Ends the process by the signal, as its default action would, after
    // the caller has put everything back.
    [[noreturn]] void Die(int signal);

private:
    int m_fd = -1;
    sigset_t m_old{};
};
