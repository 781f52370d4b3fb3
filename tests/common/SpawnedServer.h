#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>

// The built reference server (TAGMARK_SERVER_PATH) on a free port of the
// loopbacks (127.0.0.1 and ::1 by default, or what --listen names), started with fork and exec for what QProcess cannot set up: a
// descriptor limit of its own, and a stdout that is a file (never blocks,
// whatever the test does meanwhile) or a pipe the test holds.
class TSpawnedServer {
public:
    enum class TOutput { File, Pipe };

    explicit TSpawnedServer(const QStringList& args, TOutput output = TOutput::File,
                            rlim_t openFiles = 0)
        : m_output(output) {
        int childOut = -1;
        if (output == TOutput::File) {
            if (!m_file.open())
                return;
            childOut = m_file.handle();
        } else {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                return;
            m_readEnd = fds[0];
            childOut = fds[1];
        }
        std::vector<std::string> argv{TAGMARK_SERVER_PATH, "--port", "0"};
        for (const QString& arg : args)
            argv.push_back(arg.toStdString());
        std::vector<char*> cargv;
        for (std::string& arg : argv)
            cargv.push_back(arg.data());
        cargv.push_back(nullptr);

        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(childOut, 1);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            if (openFiles > 0) {
                const rlimit limit{openFiles, openFiles};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        if (output == TOutput::Pipe)
            ::close(childOut);
        if (m_pid < 0)
            return;
        // The first line names the port it chose, the same on every address.
        if (!WaitForLine("listening on"))
            return;
        const auto match =
            QRegularExpression(QStringLiteral(R"(^listening on (127\.0\.0\.1|\[::1\]):(\d+)$)"))
                .match(m_lines.first());
        if (match.hasMatch())
            m_port = match.captured(2).toInt();
    }
    ~TSpawnedServer() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        CloseReadEnd();
    }
    TSpawnedServer(const TSpawnedServer&) = delete;
    TSpawnedServer& operator=(const TSpawnedServer&) = delete;

    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }
    int ReadEnd() const { return m_readEnd; }
    void CloseReadEnd() {
        if (m_readEnd >= 0)
            ::close(m_readEnd);
        m_readEnd = -1;
    }

    // False once the server has ended, by signal or exit.
    bool Running() {
        if (m_reaped)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            m_status = status;
        }
        return !m_reaped;
    }
    int WaitStatus() const { return m_status; }

    // Waits for the server to end; false if it still runs after the wait.
    bool WaitForExit(int waitMs = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (Running()) {
            if (timer.elapsed() > waitMs)
                return false;
            QThread::msleep(10);
        }
        return true;
    }
    // The exit code of a server that ended by exit, -1 otherwise.
    int ExitCode() const { return m_reaped && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }

    // The lines printed so far; with a pipe, only what the test has read.
    QStringList Lines() {
        QByteArray text;
        if (m_output == TOutput::File) {
            QFile file(m_file.fileName());
            if (file.open(QIODevice::ReadOnly))
                text = file.readAll();
            m_partial.clear();
            m_lines.clear();
        } else {
            char buffer[65536];
            pollfd p{m_readEnd, POLLIN, 0};
            while (m_readEnd >= 0 && ::poll(&p, 1, 0) == 1) {
                const ssize_t n = ::read(m_readEnd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                text.append(buffer, n);
            }
        }
        m_partial += text;
        for (qsizetype end; (end = m_partial.indexOf('\n')) >= 0;) {
            m_lines << QString::fromLocal8Bit(m_partial.left(end));
            m_partial.remove(0, end + 1);
        }
        return m_lines;
    }

    int CountLines(const QString& text) { return static_cast<int>(Lines().filter(text).size()); }

    // Waits until count printed lines contain the text.
    bool WaitForLine(const QString& text, int count = 1, int waitMs = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (CountLines(text) < count) {
            if (timer.elapsed() > waitMs)
                return false;
            if (m_output == TOutput::Pipe) {
                pollfd p{m_readEnd, POLLIN, 0};
                ::poll(&p, 1, 50);
            } else {
                QThread::msleep(10);
            }
        }
        return true;
    }

    // How often the server's event loop came back from its wait while
    // during() ran, counted by strace on its main thread: a loop that spins
    // comes back thousands of times a second, one that waits for its events
    // and timers a handful, however fast the machine is. -1 if it could not
    // be traced.
    template <typename TDuring> int CountWakeUps(TDuring during) {
        QTemporaryFile trace;
        if (!trace.open())
            return -1;
        QProcess strace;
        strace.start("strace", {"-qq", "-e", "trace=epoll_wait,epoll_pwait", "-o", trace.fileName(),
                                "-p", QString::number(m_pid)});
        if (!strace.waitForStarted())
            return -1;
        QElapsedTimer timer;
        timer.start();
        while (StatusKb("TracerPid") <= 0) {
            if (timer.elapsed() > 20000 || strace.state() == QProcess::NotRunning)
                return -1;
            QThread::msleep(10);
        }
        during();
        ::kill(static_cast<pid_t>(strace.processId()), SIGINT);
        if (!strace.waitForFinished(20000))
            return -1;
        const QStringList calls = QString::fromLocal8Bit(trace.readAll()).split('\n');
        static const QRegularExpression returned(QStringLiteral(R"(^epoll_p?wait\(.*\)\s+= \d+)"));
        return static_cast<int>(calls.filter(returned).size());
    }

    // A field of /proc/PID/status in kB, such as "VmHWM"; -1 if absent.
    long StatusKb(const std::string& name) const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(name + ":", 0) == 0)
                return std::stol(line.substr(name.size() + 1));
        }
        return -1;
    }

private:
    TOutput m_output;
    QTemporaryFile m_file;
    int m_readEnd = -1;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    int m_port = 0;
    QByteArray m_partial;
    QStringList m_lines;
};
