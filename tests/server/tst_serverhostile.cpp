// The reference server under hostile conditions: out of descriptors, a stdout
// that is closed or never drained, clients that never read, half-closed
// clients, thousands of idle connections. Each case is bounded in count and
// time, and none depends on the machine's speed: bench/ measures that.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <QtTest>

#include "RawClient.h"
#include "ServerEnvironment.h"
#include "SpawnedServer.h"

namespace {

QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

const QByteArray Ping = Hex("0B0100000C000000EFBEADDE");
const QByteArray PingReply = Hex("0C0100000C000000EFBEADDE");

QByteArray VersionRequests(int count) {
    QByteArray requests;
    for (int i = 0; i < count; ++i) {
        QByteArray request = Hex("0100000008000000");
        request[1] = static_cast<char>(i);
        requests += request;
    }
    return requests;
}

// How many of the replies to VersionRequests(count) arrive whole and in
// order, each a 5000-byte version reply carrying its request's identifier.
int VersionRepliesRead(TRawClient& client, int count) {
    int replies = 0;
    for (; replies < count; ++replies) {
        const QByteArray reply = client.Read(5000);
        if (reply.size() != 5000 || reply[0] != 2 ||
            static_cast<quint8>(reply[1]) != (replies & 0xFF))
            break;
    }
    return replies;
}

// One ping and its reply on a fresh connection.
bool Served(int port) {
    TRawClient client(port);
    return client.Connected() && client.Send(Ping) && client.Read(PingReply.size()) == PingReply;
}

// Stops the server and waits until it has stopped, so that what is sent
// meanwhile waits for it whole.
bool Stop(pid_t pid) {
    if (::kill(pid, SIGSTOP) != 0)
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        QFile stat(QString("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const qsizetype end = text.lastIndexOf(')');
            if (end >= 0 && text.mid(end + 2, 1) == "T")
                return true;
        }
        QThread::msleep(1);
    }
    return false;
}

// The epoll_ctl fault library preloaded, with the fault given. Under the
// sanitizers the preloaded library comes before their runtime.
std::vector<TServerEnvironment::TSetting> EpollFaults(const QString& fault) {
    return {{"LD_PRELOAD", TAGMARK_EPOLL_FAULTS_PATH},
            {"TAGMARK_EPOLL_FAULT", fault.toLatin1()},
            {"ASAN_OPTIONS", ":verify_asan_link_order=0", true}};
}

// Each client's socket in the server gets a send buffer of `size` bytes.
std::vector<TServerEnvironment::TSetting> SmallSendBuffers(int size) {
    return {{"LD_PRELOAD", TAGMARK_SMALL_SEND_BUFFERS_PATH},
            {"TAGMARK_SEND_BUFFER", QByteArray::number(size)},
            {"ASAN_OPTIONS", ":verify_asan_link_order=0", true}};
}

// For a bound on the server's memory: under AddressSanitizer freed blocks
// are kept back for a while, which would count as the server's.
std::vector<TServerEnvironment::TSetting> FreedMemoryReused() {
    return {{"ASAN_OPTIONS", ":quarantine_size_mb=0", true}};
}

// The server's children and this process share the machine's descriptors:
// let this side hold the thousands of client sockets some cases open.
void RaiseOpenFilesLimit() {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

} // namespace

class TestServerHostile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { RaiseOpenFilesLimit(); }

    void refusesClientsWithoutSpinningWhenOutOfDescriptors() {
        // 32 descriptors: the server's own few and room for about 25 clients.
        TSpawnedServer server({"--idle-timeout", "0"}, TSpawnedServer::TOutput::File, 32);
        QVERIFY(server.Port() > 0);
        for (int episode = 1; episode <= 2; ++episode) {
            std::vector<std::unique_ptr<TRawClient>> clients;
            for (int i = 0; i < 60; ++i) {
                clients.push_back(std::make_unique<TRawClient>(server.Port()));
                QVERIFY(clients.back()->Connected());
            }
            // The last ones are refused: closed, not left waiting.
            QVERIFY(clients.back()->ClosedByServer());
            QVERIFY(server.WaitForLine("refusing clients", episode));
            QVERIFY(clients.front()->Send(Ping));
            QCOMPARE(clients.front()->Read(PingReply.size()), PingReply);

            // While the connections stay, the server waits instead of spinning
            // and says so once: over a second with one exchange in it, it
            // wakes for that exchange and little else.
            const int wakeUps = server.CountWakeUps([&] {
                QTest::qWait(500);
                QVERIFY(clients.front()->Send(Ping));
                QCOMPARE(clients.front()->Read(PingReply.size()), PingReply);
                QTest::qWait(500);
            });
            QVERIFY2(wakeUps >= 1 && wakeUps <= 10,
                     qPrintable(QString("%1 wake-ups").arg(wakeUps)));
            QCOMPARE(server.CountLines("refusing clients"), episode);
            QCOMPARE(server.CountLines("accept failed"), 0);

            // Once the clients are gone, the next one is served.
            clients.clear();
            QElapsedTimer timer;
            timer.start();
            while (server.CountLines("closed by the peer") < server.CountLines("connected from"))
                QVERIFY(timer.elapsed() < 20000);
            QVERIFY(Served(server.Port()));
            QVERIFY(server.WaitForLine("accepting clients again", episode));
        }
    }

    void survivesItsStdoutClosing() {
        // As in "tagmark-server | head -1".
        TSpawnedServer server({}, TSpawnedServer::TOutput::Pipe);
        QVERIFY(server.Port() > 0);
        server.CloseReadEnd();
        for (int i = 0; i < 3; ++i)
            QVERIFY(Served(server.Port()));
        QVERIFY(server.Running());
    }

    void goesOnWhenNobodyReadsItsStdout() {
        TSpawnedServer server({}, TSpawnedServer::TOutput::Pipe);
        QVERIFY(server.Port() > 0);
        QVERIFY(::fcntl(server.ReadEnd(), F_SETPIPE_SZ, 4096) > 0);
        // Each client makes two lines that nobody reads for now.
        const int clients = 2000;
        for (int i = 0; i < clients; ++i)
            QVERIFY2(Served(server.Port()), qPrintable(QString("client %1").arg(i + 1)));

        // Read again: every line is there, or counted as dropped.
        QVERIFY(server.WaitForLine("dropped"));
        QVERIFY(Served(server.Port()));
        QVERIFY(server.WaitForLine(QString("client %1 closed by the peer").arg(clients + 1)));
        int dropped = 0;
        const QRegularExpression note(QStringLiteral(R"(^dropped (\d+) log lines)"));
        for (const QString& line : server.Lines()) {
            if (const auto match = note.match(line); match.hasMatch())
                dropped += match.captured(1).toInt();
        }
        QVERIFY(dropped > 0);
        int written = 0;
        for (int i = 1; i <= clients; ++i) {
            written += server.CountLines(QString("client %1 connected from").arg(i));
            written += server.CountLines(QString("client %1 closed by the peer").arg(i));
        }
        QCOMPARE(written + dropped, 2 * clients);
    }

    // A client that sends a byte now and then but never a whole request is
    // dropped once one frame has taken the frame time-out, however often its
    // bytes come; one whose requests come whole in time stays.
    void dropsAClientThatTricklesItsRequests() {
        TSpawnedServer server({"--frame-timeout", "1", "--idle-timeout", "600"});
        QVERIFY(server.Port() > 0);
        TRawClient trickling(server.Port());
        TRawClient steady(server.Port());
        QVERIFY(trickling.Connected() && steady.Connected());
        QVERIFY(server.WaitForLine("client 2 connected"));
        // A byte of a ping every 300 ms, each far inside the idle time.
        QElapsedTimer timer;
        timer.start();
        for (int sent = 0; timer.elapsed() < 5000 && server.CountLines("dropped") == 0; ++sent) {
            trickling.Send(Ping.mid(sent % Ping.size(), 1));
            QVERIFY(steady.Send(Ping));
            QCOMPARE(steady.Read(PingReply.size()), PingReply);
            QTest::qWait(300);
        }
        QVERIFY(server.WaitForLine("client 1 dropped: no whole request within 1 s"));
        QVERIFY(trickling.ClosedByServer());
        QCOMPARE(server.CountLines("client 1 dropped"), 1);
        QCOMPARE(server.CountLines("client 2 dropped"), 0);
    }

    // The frame clock runs from a frame's first byte for exactly the frame
    // time-out, however often more bytes come: a client that trickles one
    // long request, a byte every 100 ms, is dropped for it before a client
    // connected just before it is dropped for being silent a second longer.
    // Timed by the server's own clock on both sides, the order holds on a
    // busy machine; a clock started again at each read, or a longer limit,
    // lets the silent client go first.
    void timesAFrameFromItsFirstByte() {
        TSpawnedServer server({"--frame-timeout", "2", "--idle-timeout", "3"});
        QVERIFY(server.Port() > 0);
        TRawClient silent(server.Port());
        TRawClient trickling(server.Port());
        QVERIFY(silent.Connected() && trickling.Connected());
        // A link-speed request with a 100-byte payload: 10.8 s at this pace.
        QByteArray request = Hex("0B0100006C000000") + QByteArray(100, 'p');
        for (int sent = 0; sent < request.size(); ++sent) {
            if (server.CountLines("dropped") >= 2 || !trickling.Send(request.mid(sent, 1)))
                break;
            QTest::qWait(100);
        }
        QVERIFY(server.WaitForLine("dropped", 2));
        const QStringList drops = server.Lines().filter("dropped");
        QCOMPARE(drops.value(0), "client 2 dropped: no whole request within 2 s");
        QCOMPARE(drops.value(1), "client 1 dropped: idle for 3 s");
        QVERIFY(trickling.ClosedByServer());
    }

    // Many clients that send and never read: their replies together stay
    // within the queue limit, a client that reads is still answered, and
    // each greedy one gets every reply once it reads.
    void boundsTheRepliesOfAllClientsTogether() {
        std::unique_ptr<TSpawnedServer> spawned;
        {
            const TServerEnvironment reused(FreedMemoryReused());
            spawned = std::make_unique<TSpawnedServer>(QStringList{
                "--queue-limit", "1", "--idle-timeout", "600", "--version-text", QString(4991, 'q')});
        }
        TSpawnedServer& server = *spawned;
        QVERIFY(server.Port() > 0);
        QVERIFY(Served(server.Port()));
        const long before = server.StatusKb("VmRSS");

        // 2 MB of replies asked for by each, 160 MB by all.
        const int count = 80;
        const int requests = 400;
        const QByteArray burst = VersionRequests(requests);
        std::vector<std::unique_ptr<TRawClient>> clients;
        for (int i = 0; i < count; ++i) {
            // Narrow links: the replies queue in the server, not the kernel.
            clients.push_back(std::make_unique<TRawClient>(server.Port(), true));
            QVERIFY(clients.back()->Connected());
            QVERIFY(clients.back()->Send(burst));
        }
        QVERIFY(server.WaitForLine(QString("client %1 connected").arg(count + 1)));
        QVERIFY(server.WaitForLine("holding back the clients with the most waiting"));
        QVERIFY(Served(server.Port()));
        QVERIFY(Served(server.Port()));
        // Without the limit each would hold 256 kB of replies: 20 MB.
        const long boundKb = 8 * 1024;
        qInfo("peak memory grew by %ld kB", server.StatusKb("VmHWM") - before);
        QVERIFY2(server.StatusKb("VmHWM") - before < boundKb,
                 qPrintable(QString("grew by %1 kB").arg(server.StatusKb("VmHWM") - before)));

        for (auto& client : clients)
            QCOMPARE(VersionRepliesRead(*client, requests), requests);
        QVERIFY(server.WaitForLine("reading every client again"));
        QVERIFY2(server.StatusKb("VmHWM") - before < boundKb,
                 qPrintable(QString("grew by %1 kB").arg(server.StatusKb("VmHWM") - before)));
    }

    // One copy of the reply texts for all clients: with two 4991-character
    // texts, a copy for each of 2000 clients would take 20 MB.
    void clientsShareTheReplyTexts() {
        TSpawnedServer server({"--idle-timeout", "600", "--version-text", QString(4991, 's'),
                               "--encryption-text", QString(4991, 'e')});
        QVERIFY(server.Port() > 0);
        QVERIFY(Served(server.Port()));
        const long before = server.StatusKb("VmRSS");
        const int count = 2000;
        std::vector<std::unique_ptr<TRawClient>> idle;
        for (int i = 0; i < count; ++i) {
            idle.push_back(std::make_unique<TRawClient>(server.Port()));
            QVERIFY(idle.back()->Connected());
        }
        QVERIFY(server.WaitForLine(QString("client %1 connected").arg(count + 1)));
        const long grownKb = server.StatusKb("VmRSS") - before;
        QVERIFY2(grownKb < 4 * 1024, qPrintable(QString("grew by %1 kB").arg(grownKb)));
    }

    // An epoll_ctl that fails for a client drops that client, logged, and the
    // server goes on; before, a failed add ended the server and a failed
    // change was taken as done.
    void dropsAClientItCannotWatch_data() {
        QTest::addColumn<QString>("fault");
        // The first four adds are the server's own: its signals, its
        // listeners on both loopbacks and its timer.
        QTest::newRow("adding the client fails") << "add:4";
        QTest::newRow("changing the client's events fails") << "mod:0";
    }
    void dropsAClientItCannotWatch() {
        QFETCH(QString, fault);
        std::unique_ptr<TSpawnedServer> server;
        {
            const TServerEnvironment faults(EpollFaults(fault));
            server = std::make_unique<TSpawnedServer>(
                QStringList{"--version-text", QString(4991, 'w')});
        }
        QVERIFY(server->Port() > 0);
        TRawClient client(server->Port(), true);
        QVERIFY(client.Connected());
        // Replies beyond what the narrow link takes at once make the server
        // watch for room to send.
        QVERIFY(client.Send(VersionRequests(200)));
        const QString dropped =
            QString("client 1 dropped: epoll_ctl: ") + QString::fromLocal8Bit(std::strerror(ENOMEM));
        QVERIFY(server->WaitForLine(dropped));
        QVERIFY(client.ClosedByServer());
        QCOMPARE(server->CountLines("client 1 dropped"), 1);
        QVERIFY(server->Running());
        if (fault.startsWith("mod")) {
            QVERIFY(Served(server->Port())); // a ping and its reply change nothing
        } else {
            QVERIFY(!Served(server->Port()));
            QVERIFY(server->WaitForLine("client 2 dropped: epoll_ctl"));
        }
        QVERIFY(server->Running());
    }

    void holdsLittleForClientsThatNeverRead() {
        TSpawnedServer server({"--version-text", QString(4991, 'v')});
        QVERIFY(server.Port() > 0);
        QVERIFY(Served(server.Port()));
        const long before = server.StatusKb("VmRSS");

        // Stopped, the server cannot answer until each client's 8192 requests
        // (41 MB of replies) wait whole in its receive buffer.
        const int count = 4;
        const int requests = 8192;
        const QByteArray burst = VersionRequests(requests);
        QCOMPARE(::kill(server.Pid(), SIGSTOP), 0);
        std::vector<std::unique_ptr<TRawClient>> clients;
        for (int i = 0; i < count; ++i) {
            // Narrow links: the replies queue in the server, not the kernel.
            clients.push_back(std::make_unique<TRawClient>(server.Port(), true));
            QVERIFY(clients.back()->Connected());
            QVERIFY(clients.back()->Send(burst));
        }
        QCOMPARE(::kill(server.Pid(), SIGCONT), 0);
        // Two exchanges after them: the server has read from each by then.
        QVERIFY(Served(server.Port()));
        QVERIFY(Served(server.Port()));
        const long boundKb = 16 * 1024;
        QVERIFY2(server.StatusKb("VmHWM") - before < boundKb,
                 qPrintable(QString("grew by %1 kB").arg(server.StatusKb("VmHWM") - before)));

        // Reading, each gets every reply, and the server still holds little.
        for (auto& client : clients)
            QCOMPARE(VersionRepliesRead(*client, requests), requests);
        QVERIFY2(server.StatusKb("VmHWM") - before < boundKb,
                 qPrintable(QString("grew by %1 kB").arg(server.StatusKb("VmHWM") - before)));
    }

    // More requests than one read takes, all waiting at once: their bytes
    // tell the server once that there is input, and every one is answered.
    // Before, the requests past the first read's were left unanswered.
    void answersABurstBeyondOneRead() {
        TSpawnedServer server({});
        QVERIFY(server.Port() > 0);
        TRawClient client(server.Port());
        QVERIFY(client.Connected());
        // Past the 64 KiB one read takes, and within what the kernel holds
        // for a server that does not read.
        const int count = 6000;
        QByteArray burst;
        QByteArray replies;
        for (int i = 0; i < count; ++i) {
            burst += Ping;
            replies += PingReply;
        }
        QVERIFY(Stop(server.Pid()));
        const bool sent = client.Send(burst);
        QCOMPARE(::kill(server.Pid(), SIGCONT), 0);
        QVERIFY(sent);
        QCOMPARE(client.Read(static_cast<int>(replies.size())), replies);
    }

    // The end of the input already there with the requests when the server
    // first reads: the read takes the requests, and the end is seen too.
    // Before, such a client was answered and then never closed.
    void closesAClientWhoseEndCameWithItsRequests() {
        TSpawnedServer server({});
        QVERIFY(server.Port() > 0);
        TRawClient client(server.Port());
        QVERIFY(client.Connected());
        QVERIFY(Stop(server.Pid()));
        const bool sent = client.Send(Ping + Ping + Ping) && client.ShutdownSending();
        QCOMPARE(::kill(server.Pid(), SIGCONT), 0);
        QVERIFY(sent);
        QCOMPARE(client.Read(static_cast<int>(3 * PingReply.size())), PingReply + PingReply + PingReply);
        QVERIFY(client.ClosedByServer());
        QVERIFY(server.WaitForLine("client 1 closed by the peer"));
    }

    // A request read alone is answered the short way: when the socket takes
    // only part of its reply, the rest must be queued, and every reply after
    // it arrive whole and in order.
    void answersLoneRequestsWholeWhenTheSocketTakesPart() {
        std::unique_ptr<TSpawnedServer> server;
        {
            const TServerEnvironment faults(SmallSendBuffers(2048));
            server = std::make_unique<TSpawnedServer>(
                QStringList{"--version-text", QString(4991, 'h')});
        }
        QVERIFY(server->Port() > 0);
        TRawClient client(server->Port(), true);
        QVERIFY(client.Connected());
        const QByteArray requests = VersionRequests(20);
        for (int i = 0; i < 20; ++i) {
            // Each reply read before the next request: every request is read alone.
            QVERIFY(client.Send(requests.mid(i * 8, 8)));
            const QByteArray reply = client.Read(5000);
            QCOMPARE(reply.size(), 5000);
            QCOMPARE(int(reply[1]), i);
            QCOMPARE(reply.mid(8), QByteArray(4991, 'h') + '\0');
        }
        QVERIFY(Served(server->Port()));
    }

    void answersEveryRequestOfAHalfClosedClient_data() {
        QTest::addColumn<int>("requests");
        QTest::newRow("replies within the queue's cap") << 40;
        QTest::newRow("replies far beyond it") << 2000;
    }
    void answersEveryRequestOfAHalfClosedClient() {
        QFETCH(int, requests);
        TSpawnedServer server({"--version-text", QString(4991, 'h')});
        QVERIFY(server.Port() > 0);
        TRawClient client(server.Port(), true);
        QVERIFY(client.Connected());
        QVERIFY(client.Send(VersionRequests(requests)));
        QVERIFY(client.ShutdownSending());
        // An exchange after it: the server has seen the end of the input by then.
        QVERIFY(Served(server.Port()));

        QCOMPARE(VersionRepliesRead(client, requests), requests);
        QVERIFY(client.ClosedByServer());
        QVERIFY(server.WaitForLine("client 1 closed by the peer"));
    }

    // What each exchange costs beside them is measured by make bench (the
    // reference server beside 10,000 idle connections); here, that they
    // change nothing of what the busy client and a new one get.
    void idleConnectionsLeaveExchangesWhole() {
        TSpawnedServer server({"--idle-timeout", "600"});
        QVERIFY(server.Port() > 0);
        const int idleCount = 8000;
        std::vector<std::unique_ptr<TRawClient>> idle;
        for (int i = 0; i < idleCount; ++i) {
            idle.push_back(std::make_unique<TRawClient>(server.Port()));
            QVERIFY(idle.back()->Connected());
        }
        QVERIFY(server.WaitForLine(QString("client %1 connected").arg(idleCount)));

        TRawClient busy(server.Port());
        QVERIFY(busy.Connected());
        for (int i = 0; i < 5000; ++i) {
            QVERIFY(busy.Send(Ping));
            QCOMPARE(busy.Read(PingReply.size()), PingReply);
        }
        QVERIFY(Served(server.Port()));
        // The new client's close is logged after its reply: wait for it.
        QVERIFY(server.WaitForLine(QString("client %1 closed by the peer").arg(idleCount + 2)));
        QCOMPARE(server.CountLines("closed by the peer"), 1);
        QCOMPARE(server.CountLines("dropped"), 0);
    }

    void dropsIdleClientsAndKeepsActiveOnes() {
        TSpawnedServer server({"--idle-timeout", "2"});
        QVERIFY(server.Port() > 0);
        TRawClient idle(server.Port());
        TRawClient active(server.Port());
        QVERIFY(idle.Connected() && active.Connected());
        QVERIFY(server.WaitForLine("client 2 connected"));
        // The active one, connected after the idle one, talks without a
        // pause until the idle one is gone; the wait is only an upper bound.
        QElapsedTimer timer;
        timer.start();
        while (server.CountLines("client 1 dropped") == 0) {
            QVERIFY(active.Send(Ping));
            QCOMPARE(active.Read(PingReply.size()), PingReply);
            QVERIFY(timer.elapsed() < 60000);
        }
        QCOMPARE(server.CountLines("client 1 dropped: idle for 2 s"), 1);
        QVERIFY(active.Send(Ping));
        QCOMPARE(active.Read(PingReply.size()), PingReply);
        QCOMPARE(server.CountLines("client 2 dropped"), 0);
        QVERIFY(idle.ClosedByServer());
    }
};

QTEST_GUILESS_MAIN(TestServerHostile)
#include "tst_serverhostile.moc"
