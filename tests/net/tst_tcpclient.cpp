/*
 * Tests the real TCP client and the packet exchanges above it over loopback, against servers that
 * follow a small script. A test gives the server its script, aims the client at its port,
 * connects, runs an exchange, disconnects and joins the server. Disconnecting comes before joining
 * because many scripts end by waiting for the client to close, and what a script records is read
 * only after the join. The read time-out, the identifier counter and the millisecond clock are
 * shared by the process, so they are set again around each test or by connecting.
 */
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <QtTest>

#include "ErrorBoxRecorder.h"
#include "Frames.h"
#include "LoopbackSockets.h"
#include "ScriptServer.h"
#include "TempLog.h"
#include "log/DebugFile.h"
#include "net/Connection.h"

namespace {

// These three texts are compared with the message box and with the log, so they must equal the
// program's character for character.
const QString LookupFailed = "Server not responding - check you have connection to internet";
const QString TimedOut = "Connect timed out - check your connections or possibly increase timout "
                         "valie in ini file (requires application restart)";
const QString ConnectFailed =
    "Connection Error network not connected or timeout value in ini file too low";

// Texts travel with a closing zero byte, which is where GetString stops reading.
QByteArray Text(const QByteArray& text) {
    return text + '\0';
}

// Points a client at the script server on loopback.
void AimAt(TTcpClient& client, const TScriptServer& server) {
    // The server listens from its construction on, so its port is known even before Serve is
    // called.
    client.Host = "127.0.0.1";
    client.Port = server.Port();
}

// Answers one request with the given reply, then waits for the client to go.
TScriptServer::TScript ReplyOnce(QByteArray& request, int type, int idDelta,
                                 const QByteArray& payload) {
    // The request is captured by reference: it must outlive the script and be read only after
    // Join. The other values are copied, because this function has returned by the time the script
    // runs.
    return [&request, type, idDelta, payload](TScriptServer& server, int fd) {
        request = server.ReadRequest(fd);
        // An empty request means that none arrived, and there is no identifier byte to answer
        // with.
        if (request.isEmpty())
            return;
        // An idDelta of 0 echoes the request's identifier; with 1, a request numbered 1 is
        // answered as number 2.
        server.Send(fd, MakePacket(type, quint8(request[1]) + idDelta, payload));
        // Keeps the connection open until the client has read its reply and closed, so the client
        // never meets an early close by the server.
        server.WaitForClose(fd);
    };
}

// Closes with a reset instead of the usual close.
void Reset(int fd) {
    // Lingering switched on with a time of 0 makes the later close send a reset. This function
    // only sets the option; the close comes when the script ends.
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// Every open descriptor but the one that lists them.
std::set<int> OpenDescriptors() {
    std::set<int> fds;
    DIR* folder = opendir("/proc/self/fd");
    // Without the folder the set stays empty, which callers cannot tell from having no open
    // descriptors.
    if (folder == nullptr)
        return fds;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.')
            fds.insert(std::atoi(entry->d_name));
    }
    // Has to come before closedir, since dirfd needs the folder still open.
    fds.erase(dirfd(folder));
    closedir(folder);
    return fds;
}

// glibc names the field of a thread-directed timer signal only internally.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

// Written by the signal handler while the test reads it, hence atomic.
std::atomic<int> SignalsSeen{0};

// SIGALRM every 10 ms to this thread only, without SA_RESTART, so that each
// one interrupts the wait in progress; it stops by itself after Limit.
class TSignalRain {
public:
    // At one signal every 10 ms the rain lasts about 3 seconds, far longer than the 200 ms wait it
    // is used on. A wait that restarted at each signal would therefore see all 300.
    static constexpr int Limit = 300;

    TSignalRain() {
        SignalsSeen = 0;
        struct sigaction action {};
        // Only a lambda without captures converts to a plain signal handler, which is why the
        // timer and the stopping value are static members.
        action.sa_handler = [](int) {
            if (++SignalsSeen == Limit)
                timer_settime(s_timer, 0, &Stop, nullptr);
        };
        sigemptyset(&action.sa_mask);
        // Installed before the timer is armed: with the default action, the first SIGALRM would
        // end the process.
        sigaction(SIGALRM, &action, &m_old);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        // Signals go to the thread that constructs the object, so it must be the same thread that
        // then waits.
        event.sigev_notify_thread_id = gettid();
        m_armed = timer_create(CLOCK_MONOTONIC, &event, &s_timer) == 0;
        const itimerspec every10ms{{0, 10'000'000}, {0, 10'000'000}};
        m_armed = m_armed && timer_settime(s_timer, 0, &every10ms, nullptr) == 0;
    }
    // The timer goes first. With the old action back in place while the timer still ran, a late
    // signal could end the process.
    ~TSignalRain() {
        timer_delete(s_timer);
        sigaction(SIGALRM, &m_old, nullptr);
    }
    // A copy would delete the same timer twice and restore the signal action twice.
    TSignalRain(const TSignalRain&) = delete;
    TSignalRain& operator=(const TSignalRain&) = delete;

    // To be checked before the wait, because without signals the test would prove nothing.
    bool Armed() const { return m_armed; }

private:
    // An expiry time of all zeros disarms a timer.
    static constexpr itimerspec Stop{};
    // One timer for the whole class, so only one object may exist at a time.
    static inline timer_t s_timer{};
    struct sigaction m_old {};
    bool m_armed = false;
};

} // namespace

class TestTcpClient : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(m_log.Reset());
        // Zero means no limit. Other tests leave 150 or 300 in this shared variable, which would
        // otherwise carry over.
        ReadTimeoutMs = 0;
        m_boxes.emplace();
    }
    void cleanup() {
        m_boxes.reset();
        // The clock set by exchangeReplies refers to a local variable of that test, so it must not
        // stay installed after it.
        SetMillisecondClock({});
    }

    void exchangeReplies_data() {
        // The exchange column picks the request: 0 measures the link speed, 1 asks for the server
        // version, 2 for the encryption version. The idDelta column is added to the identifier in
        // the reply.
        QTest::addColumn<int>("exchange");
        QTest::addColumn<int>("replyType");
        QTest::addColumn<int>("idDelta");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QStringList>("boxes");
        const QStringList none;
        const QStringList mismatch{"Packet ID mismatch"};
        const QByteArray probe = QByteArray::fromHex("EFBEADDE");
        const QByteArray long2000(2000, 'v');
        QTest::newRow("ping, right reply") << 0 << 12 << 0 << probe << QByteArray("7") << none;
        QTest::newRow("ping, wrong identifier")
            << 0 << 12 << 1 << probe << QByteArray("0") << mismatch;
        QTest::newRow("ping answered with type 4")
            << 0 << 4 << 0 << probe << QByteArray("0") << none;
        QTest::newRow("version, right reply")
            << 1 << 2 << 0 << Text("Srv 3.1") << QByteArray("Srv 3.1") << none;
        QTest::newRow("version, wrong identifier")
            << 1 << 2 << 5 << Text("Srv") << QByteArray("") << mismatch;
        QTest::newRow("version, empty payload")
            << 1 << 2 << 0 << QByteArray() << QByteArray("") << none;
        QTest::newRow("version of 2000 characters")
            << 1 << 2 << 0 << Text(long2000) << long2000.left(1023) << none;
        QTest::newRow("encryption, right reply")
            << 2 << 4 << 0 << Text("AES-1") << QByteArray("AES-1") << none;
        QTest::newRow("encryption answered with type 2")
            << 2 << 2 << 0 << Text("Srv 3.1") << QByteArray("") << none;
        // Both are wrong, yet no box is expected: the type is judged first, and the identifier of
        // a reply of the wrong type raises no complaint.
        QTest::newRow("wrong type and wrong identifier")
            << 2 << 12 << 3 << Text("x") << QByteArray("") << none;
    }
    void exchangeReplies() {
        QFETCH(int, exchange);
        QFETCH(int, replyType);
        QFETCH(int, idDelta);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, result);
        QFETCH(QStringList, boxes);
        // The clock moves on by 7 at each call, so one reading before and one after the ping, 107
        // and 114 for instance, give 7 whatever the real speed. A further reading in between would
        // make it 14.
        std::uint32_t now = 100;
        SetMillisecondClock([&now] { return now += 7; });

        QByteArray request;
        TScriptServer server;
        server.Serve(ReplyOnce(request, replyType, idDelta, payload));
        TTcpClient client;
        AimAt(client, server);
        TServerLink link{client, m_boxes->Reporter()};
        QVERIFY(ConnectToServer(link, 5000));

        QByteArray got;
        if (exchange == 0)
            got = QByteArray::number(MeasureLinkSpeed(link));
        else if (exchange == 1)
            got = QByteArray::fromStdString(GetServerVersion(link));
        else
            got = QByteArray::fromStdString(GetEncryptionVersion(link));
        DisconnectFromServer(link);
        server.Join();

        QVERIFY2(server.Error().empty(), server.Error().c_str());
        // Indexed by the exchange column. All three carry identifier 1, because connecting
        // restarts the counter.
        const char* requests[] = {"0B0100000C000000EFBEADDE", "0101000008000000",
                                  "0301000008000000"};
        QCOMPARE(request.toHex(), QByteArray(requests[exchange]).toLower());
        QCOMPARE(got, result);
        QCOMPARE(m_boxes->Boxes(), boxes);
    }

    void oversizedReplyLeavesTheRestUnread_data() {
        QTest::addColumn<quint32>("announced");
        QTest::addColumn<int>("beyond");
        // Here the header is truthful: 8 + 4992 + 1000 = 6000. The next row announces far more
        // than is sent, so reading on to the announced end would wait for bytes that never come.
        QTest::newRow("header of 6000 bytes") << 6000u << 1000;
        QTest::newRow("header of 0xFFFFFFFF bytes") << 0xFFFFFFFFu << 300;
    }
    void oversizedReplyLeavesTheRestUnread() {
        QFETCH(quint32, announced);
        QFETCH(int, beyond);
        QByteArray body;
        // The product alone repeats every 256 bytes; the slowly growing second term breaks that
        // up, so that bytes taken from a wrong offset show.
        for (int i = 0; i < 4992 + beyond; ++i)
            body.append(static_cast<char>(i * 7 + i / 251));
        TScriptServer server;
        server.Serve([&](TScriptServer& s, int fd) {
            s.Send(fd, MakeHeader(12, 1, announced) + body);
            s.WaitForClose(fd);
        });
        TTcpClient client;
        AimAt(client, server);
        TServerLink link{client, m_boxes->Reporter()};
        QVERIFY(ConnectToServer(link, 5000));

        TPacketBuffer reply;
        ClearPacket(reply);
        ReceivePacket(link, reply);
        // The stored length is capped to what was kept, 8 + 4992 bytes, and is no longer the
        // announced one.
        QCOMPARE(PacketLength(reply), 5000u);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(reply.Payload), 4992), body.left(4992));
        // The surplus is neither dropped nor lost but stays next in the stream. A further
        // ReceivePacket at this point would take it for a header.
        QByteArray rest(beyond, '\0');
        client.ReadBuffer(reinterpret_cast<std::uint8_t*>(rest.data()), beyond);
        QCOMPARE(rest, body.mid(4992));

        DisconnectFromServer(link);
        server.Join();
        QVERIFY2(server.Error().empty(), server.Error().c_str());
    }

    void shortHeaderReadsNoPayload_data() {
        QTest::addColumn<quint32>("announced");
        QTest::newRow("length 0") << 0u;
        QTest::newRow("length 3") << 3u;
        QTest::newRow("length 7") << 7u;
        QTest::newRow("length 8") << 8u;
    }
    void shortHeaderReadsNoPayload() {
        QFETCH(quint32, announced);
        TScriptServer server;
        server.Serve([&](TScriptServer& s, int fd) {
            // The next packet follows at once. Had the short length been turned into a payload
            // size, by wrapping below 8 for instance, the read would have eaten into it.
            s.Send(fd, MakeHeader(2, 1, announced) + MakePacket(4, 2, Text("next")));
            s.WaitForClose(fd);
        });
        TTcpClient client;
        AimAt(client, server);
        TServerLink link{client, m_boxes->Reporter()};
        QVERIFY(ConnectToServer(link, 5000));

        TPacketBuffer first;
        ClearPacket(first);
        ReceivePacket(link, first);
        // A length that is too small is kept as received, unlike one that is too large, so code
        // that subtracts 8 from it has to check first.
        QCOMPARE(PacketLength(first), announced);
        QCOMPARE(GetString(first), std::string());
        TPacketBuffer second;
        ClearPacket(second);
        ReceivePacket(link, second);
        QCOMPARE(int(second.Type), 4);
        QCOMPARE(int(second.PacketId), 2);
        QCOMPARE(GetString(second), std::string("next"));

        DisconnectFromServer(link);
        server.Join();
        QVERIFY2(server.Error().empty(), server.Error().c_str());
    }

    // The socket keeps the receive time-out of the reply before: a shorter
    // one must still hold, not the longer one the socket had.
    void silentServerTimesOutEachWait_data() {
        // Zero skips the earlier exchange altogether, and -1 stands for an earlier exchange
        // without a limit.
        QTest::addColumn<int>("earlierTimeoutMs");
        QTest::newRow("silent from the start") << 0;
        QTest::newRow("silent after a reply under a long time-out") << 60000;
        QTest::newRow("silent after a reply with no limit") << -1;
    }
    void silentServerTimesOutEachWait() {
        QFETCH(int, earlierTimeoutMs);
        TScriptServer server;
        server.Serve([&](TScriptServer& s, int fd) {
            if (earlierTimeoutMs != 0) {
                const QByteArray request = s.ReadRequest(fd);
                if (request.isEmpty())
                    return;
                s.Send(fd, MakePacket(2, quint8(request[1]), Text("first")));
            }
            // Takes the request and never answers it, while the connection stays open.
            s.ReadRequest(fd);
            s.WaitForClose(fd);
        });
        TTcpClient client;
        AimAt(client, server);
        TServerLink link{client, m_boxes->Reporter()};
        QVERIFY(ConnectToServer(link, 5000));
        if (earlierTimeoutMs != 0) {
            // Turns -1 into 0, the value that means no limit; 60000 passes unchanged.
            ReadTimeoutMs = std::max(0, earlierTimeoutMs);
            QCOMPARE(GetServerVersion(link), std::string("first"));
        }
        ReadTimeoutMs = 150;

        const auto start = std::chrono::steady_clock::now();
        try {
            GetServerVersion(link);
            QFAIL("no error raised");
        } catch (const TReadTimeoutError& e) {
            QCOMPARE(QString(e.what()), QString("Read timed out"));
        }
        // Far below the earlier time-out, whatever the machine's load.
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(30));
        // The exchange has copied the shared setting into the client before reading.
        QCOMPARE(client.ReadTimeout, 150);
        // A time-out leaves the connection open and shows no box, so closing it is up to the
        // caller.
        QVERIFY(client.Connected());
        QCOMPARE(m_boxes->Boxes(), QStringList());
        DisconnectFromServer(link);
        QVERIFY(!client.Connected());
        server.Join();
        QVERIFY2(server.Error().empty(), server.Error().c_str());
    }

    // Every wait is short, the reply as a whole is not: the time-out bounds
    // the whole reply, so a trickling server cannot hold the caller.
    void tricklingReplyTimesOut_data() {
        QTest::addColumn<QList<int>>("pieces");
        QTest::addColumn<int>("gapMs");
        const int header = 8;
        const int reply = header + 11; // "trickle me" and its zero byte
        QList<int> bytes(reply, 1);
        // Eight single bytes and then the other 11 make nine pieces with eight gaps: 8 x 60 = 480
        // ms, over the limit of 300 although each gap is far below it.
        QTest::newRow("header a byte at a time")
            << (QList<int>(header, 1) << reply - header) << 60;
        // Twelve pieces have eleven gaps, 660 ms in all, and every one of them falls after the
        // complete header.
        QTest::newRow("payload a byte at a time") << (QList<int>{header} + bytes.mid(header)) << 60;
        // Pieces of 8, 5 and 6 bytes with two gaps of 200 ms: the last would arrive after about
        // 400 ms.
        QTest::newRow("header, then the payload in two late halves")
            << QList<int>{header, 5, reply - header - 5} << 200;
        // Each read alone is within the time-out, the two together are not:
        // only the whole reply's deadline stops it.
        QTest::newRow("header late, then the payload within a wait of its own")
            << QList<int>{4, header - 4, reply - header} << 200;
    }
    void tricklingReplyTimesOut() {
        QFETCH(QList<int>, pieces);
        QFETCH(int, gapMs);
        TScriptServer server;
        server.Serve([&](TScriptServer& s, int fd) {
            const QByteArray request = s.ReadRequest(fd);
            if (request.isEmpty())
                return;
            const QByteArray reply = MakePacket(2, quint8(request[1]), Text("trickle me"));
            qsizetype at = 0;
            for (const int size : pieces) {
                // The first piece goes out at once, so the number of gaps is one less than the
                // number of pieces.
                if (at > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
                // The client gives up half-way: its close ends the script.
                if (::send(fd, reply.constData() + at, size, MSG_NOSIGNAL) != size)
                    return;
                at += size;
            }
            s.WaitForClose(fd);
        });
        TTcpClient client;
        AimAt(client, server);
        TServerLink link{client, m_boxes->Reporter()};
        QVERIFY(ConnectToServer(link, 5000));
        ReadTimeoutMs = 300;

        try {
            const std::string text = GetServerVersion(link);
            QFAIL(qPrintable("the whole reply was waited for: " + QString::fromStdString(text)));
        } catch (const TReadTimeoutError& e) {
            QCOMPARE(QString(e.what()), QString("Read timed out"));
        }
        QVERIFY(client.Connected());
        QCOMPARE(m_boxes->Boxes(), QStringList());
        DisconnectFromServer(link);
        server.Join();
        QVERIFY2(server.Error().empty(), server.Error().c_str());
    }

    void readBufferReturnsExactCount() {
        TScriptServer server;
        server.Serve([](TScriptServer& s, int fd) {
            // Fifteen bytes in pieces of 4, 3 and 8, whose borders do not match the reads below.
            for (const char* piece : {"0123", "456", "789ABCDE"}) {
                s.Send(fd, piece);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            s.WaitForClose(fd);
        });
        TTcpClient client;
        AimAt(client, server);
        client.Connect(5000);

        QByteArray bytes(16, '-');
        auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
        // A count of zero or less returns without waiting and leaves the buffer alone.
        client.ReadBuffer(data, 0);
        client.ReadBuffer(data, -4);
        QCOMPARE(bytes, QByteArray(16, '-'));
        // Has to gather 4 + 3 bytes and then 3 of the last piece; the other 5 must remain for the
        // next read.
        client.ReadBuffer(data, 10);
        QCOMPARE(bytes, QByteArray("0123456789------"));
        // Writes from the start of the buffer again, so only the first five characters change.
        client.ReadBuffer(data, 5);
        QCOMPARE(bytes, QByteArray("ABCDE56789------"));

        client.Disconnect();
        server.Join();
        QVERIFY2(server.Error().empty(), server.Error().c_str());
        // Nothing to read needs no connection.
        client.ReadBuffer(data, 0);
    }

    void writeBufferSendsEverythingBeforeReturning() {
        // More than a socket commonly buffers, so the write has to keep going while the server
        // reads.
        QByteArray big(3 * 1024 * 1024, '\0');
        // The shifted term changes every 512 bytes, so a lost or swapped block does not look like
        // its neighbour.
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i ^ (i >> 9));
        QByteArray received;
        TScriptServer server;
        server.Serve([&](TScriptServer& s, int fd) {
            received = s.ReadExactly(fd, static_cast<int>(big.size()));
            s.WaitForClose(fd);
        });
        TTcpClient client;
        AimAt(client, server);
        client.Connect(5000);
        client.WriteBuffer(reinterpret_cast<const std::uint8_t*>(big.constData()),
                           static_cast<std::size_t>(big.size()));
        // Closing at once would lose whatever was still queued in the client.
        client.Disconnect();
        server.Join();
        QVERIFY2(server.Error().empty(), server.Error().c_str());
        QVERIFY(received == big);
    }

    void writeWithoutConnectionFails() {
        TTcpClient client;
        const std::uint8_t byte = 1;
        QVERIFY_THROWS_EXCEPTION(TWriteError, client.WriteBuffer(&byte, 1));
    }

    void connectFailures_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("message");
        const QString loopback = "127.0.0.1";
        // A DNS label holds at most 63 characters, so this one of 64 fails whatever network the
        // machine is on.
        QTest::newRow("host name cannot be resolved") << QString(64, 'x') + ".example"
                                                      << "listener" << 5000 << LookupFailed;
        QTest::newRow("nothing listens") << loopback << "closed" << 5000 << ConnectFailed;
        QTest::newRow("no connection in time") << loopback << "full" << 300 << TimedOut;
        QTest::newRow("port 0") << loopback << "0" << 5000 << ConnectFailed;
        QTest::newRow("port -1") << loopback << "-1" << 5000 << ConnectFailed;
        QTest::newRow("port 70000") << loopback << "70000" << 5000 << ConnectFailed;
        // A port number is 16 bits wide: the listener's port plus 65536, once narrowed, is that
        // port again and would connect. The range must be checked on the full int.
        QTest::newRow("port that would wrap onto a listener")
            << loopback << "listener+65536" << 5000 << ConnectFailed;
        QTest::newRow("negative port that would wrap onto a listener")
            << loopback << "listener-65536" << 5000 << ConnectFailed;
    }
    void connectFailures() {
        QFETCH(QString, host);
        QFETCH(QString, target);
        QFETCH(int, timeoutMs);
        QFETCH(QString, message);
        TScriptServer listener; // listens, never accepts
        TClosedPort closed;
        // Made only for the row that needs it, since its queue has to be filled with connections
        // first.
        std::optional<TFullListener> full;
        int port = 0;
        if (target == "listener") {
            port = listener.Port();
        } else if (target == "closed") {
            port = closed.Port();
        } else if (target == "full") {
            full.emplace();
            // A precondition: with its queue full the listener leaves a new connection unanswered,
            // which is what makes the time-out happen.
            QVERIFY(full->Full());
            port = full->Port();
        } else if (target == "listener+65536") {
            port = listener.Port() + 65536;
        } else if (target == "listener-65536") {
            port = listener.Port() - 65536;
        } else {
            port = target.toInt();
        }

        TTcpClient client;
        client.Host = host.toStdString();
        client.Port = port;
        TServerLink link{client, m_boxes->Reporter()};
        // Any value but 0 will do, to show that even a failed attempt resets the counter.
        PacketIdCounter = 9;
        QVERIFY(!ConnectToServer(link, timeoutMs));

        QVERIFY(!client.Connected());
        QCOMPARE(int(PacketIdCounter), 0);
        QCOMPARE(m_boxes->Boxes(), QStringList{message});
        // The log holds the attempt with the port as given, even one out of range, followed by the
        // same text as the box.
        QCOMPARE(m_log.Messages(),
                 (QStringList{QString("Connecting to server %1 at port %2").arg(host).arg(port),
                              message}));
    }

    void nonPositiveConnectTimeoutHasNoLimit_data() {
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("0") << 0;
        QTest::newRow("-5") << -5;
    }
    void nonPositiveConnectTimeoutHasNoLimit() {
        QFETCH(int, timeoutMs);
        QByteArray request;
        TScriptServer server;
        server.Serve(ReplyOnce(request, 2, 0, Text("up")));
        TTcpClient client;
        AimAt(client, server);
        TServerLink link{client, m_boxes->Reporter()};
        // Zero or less must not mean giving up at once, nor reach the wait as a time-out that has
        // already passed.
        QVERIFY(ConnectToServer(link, timeoutMs));
        QCOMPARE(GetServerVersion(link), std::string("up"));
        DisconnectFromServer(link);
        server.Join();
        QCOMPARE(m_boxes->Boxes(), QStringList());
    }

    void connectWhileConnectedKeepsTheConnection() {
        QByteArray request;
        TScriptServer server;
        server.Serve(ReplyOnce(request, 2, 0, Text("still here")));
        TTcpClient client;
        AimAt(client, server);
        TServerLink link{client, m_boxes->Reporter()};
        QVERIFY(ConnectToServer(link, 5000));
        // Uses up identifier 1. The request further down carries 1 again, which shows that the
        // refused second connect reset the counter as well.
        NextPacketId();

        // The second attempt is reported as a failure, but the connection already open must go on
        // working.
        QVERIFY(!ConnectToServer(link, 5000));
        QCOMPARE(m_boxes->Boxes(), QStringList{ConnectFailed});
        QVERIFY(client.Connected());
        QCOMPARE(GetServerVersion(link), std::string("still here"));
        QCOMPARE(request.toHex(), QByteArray("0101000008000000"));

        DisconnectFromServer(link);
        QVERIFY(!client.Connected());
        server.Join();
        QVERIFY2(server.Error().empty(), server.Error().c_str());
        const QString connecting =
            QString("Connecting to server 127.0.0.1 at port %1").arg(server.Port());
        QCOMPARE(m_log.Messages(), (QStringList{connecting, connecting, ConnectFailed}));
    }

    void peerEndsTheConnectionDuringReply_data() {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("message");
        const QString graceful = "Connection Closed Gracefully.";
        // The text of a reset comes from the system, so it is asked for here and not spelled out.
        const QString reset = QString::fromLocal8Bit(std::strerror(ECONNRESET));
        QTest::newRow("close before the reply") << false << QByteArray() << graceful;
        QTest::newRow("close mid-header") << false << MakeHeader(2, 1, 20).left(3) << graceful;
        // The header announces 30 - 8 = 22 payload bytes and only 10 follow, so the client is
        // still waiting when the connection ends.
        QTest::newRow("close mid-payload")
            << false << MakeHeader(2, 1, 30) + "0123456789" << graceful;
        QTest::newRow("reset before the reply") << true << QByteArray() << reset;
        QTest::newRow("reset mid-payload") << true << MakeHeader(2, 1, 30) + "0123456789" << reset;
    }
    void peerEndsTheConnectionDuringReply() {
        QFETCH(bool, reset);
        QFETCH(QByteArray, sent);
        QFETCH(QString, message);
        TScriptServer server;
        server.Serve([&](TScriptServer& s, int fd) {
            // The request has to be read first: closing a socket with unread data makes the system
            // send a reset, and the rows for a plain close would fail.
            s.ReadRequest(fd);
            s.Send(fd, sent);
            if (reset)
                Reset(fd);
        });
        TTcpClient client;
        AimAt(client, server);
        TServerLink link{client, m_boxes->Reporter()};
        QVERIFY(ConnectToServer(link, 5000));

        try {
            GetServerVersion(link);
            QFAIL("no error raised");
        } catch (const TConnectionClosedError& e) {
            QCOMPARE(QString(e.what()), message);
        }
        server.Join();
        QVERIFY2(server.Error().empty(), server.Error().c_str());
        // Unlike a time-out, an end by the peer drops the connection on the client's side at once.
        QVERIFY(!client.Connected());
        QCOMPARE(m_boxes->Boxes(), QStringList());

        // The same client connects again.
        QByteArray request;
        TScriptServer again;
        again.Serve(ReplyOnce(request, 2, 0, Text("back")));
        // The second server has a port of its own, and the client reads Port anew at each connect.
        client.Port = again.Port();
        QVERIFY(ConnectToServer(link, 5000));
        QCOMPARE(GetServerVersion(link), std::string("back"));
        DisconnectFromServer(link);
        again.Join();
    }

    void writeToAPeerThatReset() {
        TScriptServer server;
        server.Serve([](TScriptServer&, int fd) { Reset(fd); });
        TTcpClient client;
        AimAt(client, server);
        client.Connect(5000);
        // Waits until the script is over, so the peer has gone before the first write.
        server.Join();

        // A byte that reaches the gone socket is answered with a reset too,
        // so one of the first writes sees it, and never as SIGPIPE.
        const std::uint8_t byte = 7;
        try {
            for (int i = 0; i < 100; ++i)
                client.WriteBuffer(&byte, 1);
            QFAIL("no error raised");
        } catch (const TConnectionClosedError& e) {
            QCOMPARE(QString(e.what()), QString::fromLocal8Bit(std::strerror(ECONNRESET)));
        }
        QVERIFY(!client.Connected());
    }

    void signalsDoNotStretchTheWait_data() {
        QTest::addColumn<bool>("connecting");
        QTest::newRow("read time-out") << false;
        QTest::newRow("connect time-out") << true;
    }
    void signalsDoNotStretchTheWait() {
        QFETCH(bool, connecting);
        // About 20 signals fit into this wait, far from the 300 at which they stop.
        constexpr int LimitMs = 200;
        TScriptServer server;
        std::optional<TFullListener> full;
        TTcpClient client;
        if (connecting) {
            full.emplace();
            QVERIFY(full->Full());
            client.Host = "127.0.0.1";
            client.Port = full->Port();
        } else {
            // Accepts and then stays silent, so the one-byte read can end only by its time-out.
            server.Serve([](TScriptServer& s, int fd) { s.WaitForClose(fd); });
            AimAt(client, server);
            client.Connect(5000);
            // Set on the client itself, because ReadBuffer is called directly here and no exchange
            // copies the shared setting.
            client.ReadTimeout = LimitMs;
        }

        std::uint8_t byte = 0;
        // Started last, so that the signals fall on the wait being measured and not on the
        // preparations.
        const TSignalRain rain;
        QVERIFY(rain.Armed());
        const auto start = std::chrono::steady_clock::now();
        try {
            if (connecting)
                client.Connect(LimitMs);
            else
                client.ReadBuffer(&byte, 1);
            QFAIL("no error raised");
        } catch (const TConnectTimeoutError&) {
            // Each kind of wait must end with its own error type.
            QVERIFY(connecting);
        } catch (const TReadTimeoutError&) {
            QVERIFY(!connecting);
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        // Copied once, because the timer goes on and the counter may rise between the checks.
        const int seen = SignalsSeen;
        // Interrupted, and still ended at its own limit: not earlier, and not
        // only once the signals stopped, as a wait that starts afresh would.
        QVERIFY(seen > 0);
        QVERIFY(waited >= std::chrono::milliseconds(LimitMs));
        QVERIFY2(seen < TSignalRain::Limit, qPrintable(QString::number(seen)));
        client.Disconnect();
    }

    void noDescriptorLeftOpen_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("look-up fails") << "name";
        QTest::newRow("refused") << "closed";
        QTest::newRow("time-out") << "full";
        QTest::newRow("port out of range") << "70000";
        QTest::newRow("already connected") << "twice";
        QTest::newRow("connect, disconnect") << "listener";
        QTest::newRow("peer closes during a read") << "closes";
    }
    void noDescriptorLeftOpen() {
        QFETCH(QString, target);
        // All servers exist before the first count, whatever the row, so their own descriptors are
        // in both sets.
        TScriptServer listener; // listens, never accepts
        TScriptServer closing;
        TClosedPort closed;
        std::optional<TFullListener> full;
        TTcpClient client;
        client.Host = "127.0.0.1";
        client.Port = listener.Port();
        if (target == "name") {
            client.Host = std::string(64, 'x') + ".example";
            // The resolver's first use may keep files of its own open.
            QVERIFY_THROWS_EXCEPTION(THostLookupError, client.Connect(5000));
        } else if (target == "closed") {
            client.Port = closed.Port();
        } else if (target == "full") {
            full.emplace();
            QVERIFY(full->Full());
            client.Port = full->Port();
        } else if (target == "70000") {
            client.Port = 70000;
        } else if (target == "closes") {
            // The script returns at once, which closes the connection from the server's side.
            closing.Serve([](TScriptServer&, int) {});
            client.Port = closing.Port();
        }

        const std::set<int> before = OpenDescriptors();
        // Whether the attempt succeeds is of no interest here. Every network error is swallowed,
        // and only the descriptors are compared.
        try {
            client.Connect(300);
            // The second connect fails and must leave the first socket owned by the client, so
            // that the disconnect below still closes it.
            if (target == "twice")
                client.Connect(300);
            if (target == "closes") {
                // The server runs in this process, so its accepted socket would be counted too.
                // The read ends only once the peer has closed that socket.
                std::uint8_t byte = 0;
                client.ReadBuffer(&byte, 1);
            }
        } catch (const TNetError&) {
        }
        // Also reached after a failed connect, where there is nothing to close.
        client.Disconnect();
        QCOMPARE(OpenDescriptors(), before);
    }

    void socketIsClosedOnExec() {
        TScriptServer listener; // the kernel completes the connection alone
        TTcpClient client;
        AimAt(client, listener);
        const std::set<int> before = OpenDescriptors();
        client.Connect(5000);
        std::set<int> added = OpenDescriptors();
        for (const int fd : before)
            added.erase(fd);
        // The client's socket is found as the one descriptor that connecting added; the peer's
        // port below confirms that it is the right one.
        QCOMPARE(added.size(), std::size_t(1));
        const int fd = *added.begin();
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        QCOMPARE(getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size), 0);
        QCOMPARE(int(ntohs(peer.sin_port)), listener.Port());
        // Without this flag a program started later would inherit the socket and could keep the
        // connection open after the client has closed it.
        QVERIFY(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        client.Disconnect();
    }

    void connectFirstTriesEachAddressInTurn_data() {
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QString>("outcome");
        const QString refused = QString::fromLocal8Bit(std::strerror(ECONNREFUSED));
        QTest::newRow("listener") << QStringList{"listener"} << "listener";
        QTest::newRow("refused, then listener")
            << QStringList{"closed", "closed", "listener"} << "listener";
        // The first address that answers ends the search, so the refused one after it does no
        // harm.
        QTest::newRow("listener before a refused one")
            << QStringList{"listener", "closed"} << "listener";
        QTest::newRow("all refused") << QStringList{"closed", "closed"} << refused;
        // The one time-out covers them all: the first spends it.
        QTest::newRow("no answer, then listener")
            << QStringList{"full", "listener"} << "Connect timed out.";
    }
    void connectFirstTriesEachAddressInTurn() {
        QFETCH(QStringList, targets);
        QFETCH(QString, outcome);
        TScriptServer listener; // the kernel completes the connection alone
        TClosedPort closed;
        std::optional<TFullListener> full;
        if (targets.contains("full")) {
            full.emplace();
            QVERIFY(full->Full());
        }
        TAddressList list(static_cast<std::size_t>(targets.size()));
        for (std::size_t i = 0; i < list.size(); ++i) {
            const QString& target = targets[static_cast<qsizetype>(i)];
            // The last branch is reached only for "full", where the optional has been filled
            // above.
            const int port = target == "listener" ? listener.Port()
                             : target == "closed" ? closed.Port()
                                                  : full->Port();
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            list[i].Family = AF_INET;
            list[i].SocketType = SOCK_STREAM;
            list[i].Protocol = IPPROTO_TCP;
            // The list entry has room for any address family; Length says how many of its bytes
            // are in use.
            std::memcpy(&list[i].Address, &address, sizeof address);
            list[i].Length = sizeof address;
        }

        const std::set<int> before = OpenDescriptors();
        QString result;
        try {
            // The returned object owns the socket and closes it at the end of this block, before
            // the descriptors are compared.
            const TFileDescriptor socket = ConnectFirst(list, 300);
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            QCOMPARE(getpeername(socket.Get(), reinterpret_cast<sockaddr*>(&peer), &size), 0);
            // The peer's port tells which address was reached. For any other one the result stays
            // empty and the comparison fails.
            if (ntohs(peer.sin_port) == listener.Port())
                result = "listener";
        } catch (const TConnectTimeoutError& e) {
            result = e.what();
        } catch (const TConnectError& e) {
            result = e.what();
        }
        QCOMPARE(result, outcome);
        QCOMPARE(OpenDescriptors(), before);
    }

private:
    TTempLog m_log;
    // Optional so that init can build a new recorder and cleanup can end it, for each data row.
    std::optional<TErrorBoxRecorder> m_boxes;
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestTcpClient)
#include "tst_tcpclient.moc"
