// What an idle client costs the reference server, counted in the bytes it
// allocates rather than measured: every allocation of the server's thread
// goes through the counting operator new below (the server's buffers take
// their memory from it too), so a node, a string or a buffer kept per
// client shows in the count, however fast or loaded the machine is.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

#include <QtTest>

#include "server/LineLog.h"
#include "server/Server.h"

namespace {

// Each block carries its size and whether the counted thread made it, so a
// block freed on another thread (a log line) is taken off all the same.
struct alignas(std::max_align_t) TBlockHeader {
    std::size_t Size;
    bool Counted;
};

thread_local bool CountingThread = false;
std::atomic<long long> LiveBytes{0};

void* Allocate(std::size_t size) {
    auto* header = static_cast<TBlockHeader*>(std::malloc(sizeof(TBlockHeader) + size));
    if (header == nullptr)
        throw std::bad_alloc();
    header->Size = size;
    header->Counted = CountingThread;
    if (CountingThread)
        LiveBytes += static_cast<long long>(size);
    return header + 1;
}

void Release(void* block) noexcept {
    if (block == nullptr)
        return;
    TBlockHeader* header = static_cast<TBlockHeader*>(block) - 1;
    if (header->Counted)
        LiveBytes -= static_cast<long long>(header->Size);
    std::free(header);
}

} // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }

namespace {

constexpr int IdleClients = 1000;
// Half as much again as a bare epoll server's ~105 bytes per connection
// (two vectors and a pointer).
constexpr double BoundBytes = 1.5 * 105;

const unsigned char Ping[] = {0x0B, 0x01, 0, 0, 0x0C, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE};

// A client that has had one exchange, its descriptor moved far up so that
// the server's descriptors stay as close together as in a process of its own.
bool ConnectIdleClient(int port, int highFd) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    unsigned char reply[sizeof Ping];
    std::size_t got = 0;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, Ping, sizeof Ping, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof Ping);
    while (ok && got < sizeof reply) {
        const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
        ok = n > 0;
        got += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && ::fcntl(fd, F_DUPFD_CLOEXEC, highFd) >= highFd;
    ::close(fd);
    return ok;
}

// Runs in a child of its own (its stdout, signals and descriptors apart
// from the test's): a server on a thread, the idle clients on this one.
// Returns the bytes per idle client, or a negative number on failure.
double CountBytesPerIdleClient() {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    const int highFd = 4 * IdleClients + 100;
    if (files.rlim_cur < static_cast<rlim_t>(highFd + IdleClients + 10))
        return -1;

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    TServerOptions options;
    options.ListenAddresses = {"127.0.0.1"};
    options.Port = 0;
    options.IdleTimeoutSeconds = 0;
    std::promise<int> portPromise;
    std::future<int> portFuture = portPromise.get_future();
    std::thread serving([&] {
        CountingThread = true;
        try {
            TServer server(options);
            const std::string endpoint = server.Endpoints().front();
            portPromise.set_value(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
            server.Run();
        } catch (...) {
            portPromise.set_value(-1);
        }
    });
    const int port = portFuture.get();
    double perClient = -1;
    // The first client settles the server's own buffers.
    if (port > 0 && ConnectIdleClient(port, highFd - 1) && ServerLog().Flush(std::chrono::seconds(10))) {
        const long long before = LiveBytes;
        bool ok = true;
        for (int i = 0; i < IdleClients && ok; ++i)
            ok = ConnectIdleClient(port, highFd + i);
        // The connect lines written, so only the clients' state is left.
        if (ok && ServerLog().Flush(std::chrono::seconds(10)))
            perClient = static_cast<double>(LiveBytes - before) / IdleClients;
    }
    ::kill(::getpid(), SIGTERM);
    serving.join();
    return perClient;
}

} // namespace

class TestServerMemory : public QObject {
    Q_OBJECT
private slots:
    void idleClientCostsNoMoreThanInABareServer() {
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            const double perClient = CountBytesPerIdleClient();
            const bool written = ::write(fds[1], &perClient, sizeof perClient) ==
                                 static_cast<ssize_t>(sizeof perClient);
            ::_exit(written ? 0 : 1);
        }
        ::close(fds[1]);
        double perClient = -2;
        const ssize_t n = ::read(fds[0], &perClient, sizeof perClient);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        QCOMPARE(n, static_cast<ssize_t>(sizeof perClient));
        QVERIFY2(perClient >= 0, "the idle clients could not be set up");
        qInfo("%.1f bytes per idle client", perClient);
        QVERIFY2(perClient <= BoundBytes, qPrintable(QString("%1 bytes").arg(perClient)));
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

QTEST_GUILESS_MAIN(TestServerMemory)
#include "tst_servermemory.moc"
