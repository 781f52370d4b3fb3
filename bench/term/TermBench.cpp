// The terminal window receiving a flood on a pseudo-terminal, its view open:
// CPU per MB against a bare read loop on the same pty (what cat copying
// between its ends costs), the longest stall of its event loop while 1 MB/s
// arrives, and its memory after 100 MB against after 20 MB. The device's
// side is a child process, so only the window's own work is counted.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "common/Main.h"
#include "common/Measure.h"
#include "term/TermForm.h"

namespace {

constexpr std::size_t MB = 1024 * 1024;
// What a device sends: lines of 80 characters.
std::string Block() {
    std::string line(79, 'y');
    line += '\n';
    std::string block;
    while (block.size() < 64 * 1024)
        block += line;
    return block;
}

struct TPty {
    int Master = -1;
    int Slave = -1;
    std::string Node;
    TPty() {
        char name[64] = {};
        if (::openpty(&Master, &Slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("no pseudo-terminal");
        termios raw{};
        ::tcgetattr(Slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(Slave, TCSANOW, &raw);
        Node = name;
    }
    ~TPty() {
        if (Slave >= 0)
            ::close(Slave);
        ::close(Master);
    }
};

// The device: writes total bytes to the master, at most perSecond a second
// (0: as fast as the other end takes them), then waits to be ended.
pid_t Device(int master, std::size_t total, std::size_t perSecond) {
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const std::string block = Block();
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < total) {
        const std::size_t n = std::min(block.size(), total - sent);
        const ssize_t w = ::write(master, block.data(), n);
        if (w <= 0)
            break;
        sent += static_cast<std::size_t>(w);
        if (perSecond != 0) {
            const auto due = start + std::chrono::microseconds(sent * 1000000 / perSecond);
            std::this_thread::sleep_until(due);
        }
    }
    ::pause();
    ::_exit(0);
}

void EndDevice(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::unique_ptr<TTermForm> OpenWindow(const TPty& pty) {
    TTermSeams seams;
    seams.SettingsPath = "/dev/null/none";
    auto form = std::make_unique<TTermForm>(
        TTermTarget{"", "", pty.Node, std::nullopt, false}, nullptr, seams);
    form->show();
    form->Open();
    return form;
}

// Runs the window's loop until it has received total bytes.
void ReceiveAll(TTermForm& form, std::uint64_t total) {
    while (form.BytesReceived() < total)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    form.FlushView();
    QCoreApplication::processEvents();
}

// The window's CPU seconds for total bytes.
double WindowCpu(std::size_t total) {
    TPty pty;
    auto form = OpenWindow(pty);
    const double before = CpuSeconds();
    const pid_t device = Device(pty.Master, total, 0);
    ReceiveAll(*form, total);
    const double used = CpuSeconds() - before;
    EndDevice(device);
    form->close();
    return used;
}

// The same bytes read in a bare loop, as cat would.
double FloorCpu(std::size_t total) {
    TPty pty;
    const double before = CpuSeconds();
    const pid_t device = Device(pty.Master, total, 0);
    std::vector<char> buffer(64 * 1024);
    std::size_t got = 0;
    while (got < total) {
        pollfd wait{pty.Slave, POLLIN, 0};
        ::poll(&wait, 1, 1000);
        const ssize_t n = ::read(pty.Slave, buffer.data(), buffer.size());
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    const double used = CpuSeconds() - before;
    EndDevice(device);
    return used;
}

long RssKb() {
    return bench::StatusKb(static_cast<int>(::getpid()), "VmRSS");
}

long PeakKb() {
    return bench::StatusKb(static_cast<int>(::getpid()), "VmHWM");
}

} // namespace

static int Run(int argc, char** argv) {
    // The resident size every 20 MB, to see whether it levels off.
    if (argc > 1 && std::string(argv[1]) == "--memory-curve") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        TPty pty;
        auto form = OpenWindow(pty);
        const pid_t device = Device(pty.Master, 400 * MB, 0);
        for (std::size_t at = 20; at <= 400; at += 20) {
            ReceiveAll(*form, at * MB);
            std::printf("%zu MB: %ld kB\n", at, RssKb());
        }
        EndDevice(device);
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                     : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    // Memory: after 20 MB the view is full; 80 MB more must not grow it.
    // The peak resident size is compared: the text box's storage is
    // compacted now and then, so the size of a moment swings by a tenth
    // either way while its peak stays put.
    {
        bench::Progress("terminal: peak memory after 20 MB and after 100 MB");
        TPty pty;
        auto form = OpenWindow(pty);
        const pid_t device = Device(pty.Master, 100 * MB, 0);
        ReceiveAll(*form, 20 * MB);
        const long at20 = PeakKb();
        ReceiveAll(*form, 100 * MB);
        const long at100 = PeakKb();
        EndDevice(device);
        bench::PrintRow("terminal window, peak memory after 100 MB over after 20 MB", "kB",
                        static_cast<double>(at100), static_cast<double>(at20),
                        static_cast<double>(at100) / static_cast<double>(at20), "<= 1.1");
        form->close();
    }
    // CPU per MB received, the view open.
    constexpr std::size_t CpuBytes = 32 * MB;
    constexpr int Rounds = 6;
    bench::Progress("terminal: CPU per MB, " + std::to_string(Rounds) + " rounds of " +
                    std::to_string(CpuBytes / MB) + " MB");
    std::vector<double> ours, floor;
    bench::Alternate(
        Rounds, [] { return WindowCpu(CpuBytes) * 1000 / (CpuBytes / MB); },
        [] { return FloorCpu(CpuBytes) * 1000 / (CpuBytes / MB); }, ours, floor);
    const double oursMs = bench::Median(ours);
    const double floorMs = bench::Median(floor);
    bench::PrintRow("terminal window, CPU per MB received", "ms CPU/MB", oursMs, floorMs,
                    oursMs / floorMs, "-");
    // The bound stated for it: a 4 Mbaud port (400 kB/s) costs the window
    // no more than a tenth of a core.
    constexpr double BoundMs = 250;
    bench::PrintRow("terminal window, CPU per MB against its bound", "ms CPU/MB", oursMs, BoundMs,
                    oursMs / BoundMs, "<= 1");

    // The longest the loop is held while 1 MB/s arrives.
    {
        bench::Progress("terminal: event loop while 1 MB/s arrives, 8 s");
        TPty pty;
        auto form = OpenWindow(pty);
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.elapsed();
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        tick.start();
        constexpr std::size_t Total = 8 * MB;
        const pid_t device = Device(pty.Master, Total, MB);
        ReceiveAll(*form, Total);
        EndDevice(device);
        constexpr double LimitMs = 50;
        bench::PrintRow("terminal window, longest event-loop stall at 1 MB/s", "ms",
                        static_cast<double>(longest), LimitMs,
                        static_cast<double>(longest) / LimitMs, "<= 1");
        form->close();
    }

    return 0;
}

int main(int argc, char** argv) {
    return bench::GuardedMain(argv[0], [&] { return Run(argc, argv); });
}
