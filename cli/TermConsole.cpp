/*
 * Keeps two pieces of process state, the terminal settings and the signal mask, and puts each back
 * from a saved copy.
 */
#include "TermConsole.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

bool TRawConsole::Enter(int fd) {
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0)
        return false;
    termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0)
        return false;
    m_fd = fd;
    m_saved = saved;
    return true;
}

void TRawConsole::Restore() {
    if (!m_saved)
        return;
    tcsetattr(m_fd, TCSANOW, &*m_saved);
    m_saved.reset();
}

TSignalWatch::TSignalWatch() {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    // Blocked before the descriptor exists: an unblocked signal would take its normal action
    // instead of waiting to be read.
    sigprocmask(SIG_BLOCK, &set, &m_old);
    m_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

TSignalWatch::~TSignalWatch() {
    if (m_fd >= 0)
        ::close(m_fd);
    sigprocmask(SIG_SETMASK, &m_old, nullptr);
}

int TSignalWatch::Read() {
    signalfd_siginfo info{};
    if (m_fd < 0 || ::read(m_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
        return 0;
    return static_cast<int>(info.ssi_signo);
}

void TSignalWatch::Die(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // Still blocked by the constructor, the raised signal would otherwise stay pending.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Reached only if raise did not end the process; SIGTERM (15) then gives status 143.
    std::_Exit(128 + signal);
}
