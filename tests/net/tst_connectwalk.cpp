// Reaching the server however its name resolves, and never waiting on a
// look-up past the connect time-out: the blocking client (Get Details, diag,
// metrics) and the link monitor (Keep Checking, ping) alike.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include <QtTest>

#include "ErrorBoxRecorder.h"
#include "LoopbackSockets.h"
#include "MonitorLoop.h"
#include "PingServer.h"
#include "ScriptServer.h"
#include "SilentResolver.h"
#include "TempLog.h"
#include "net/ConnectWalk.h"
#include "net/Connection.h"
#include "net/LinkMonitor.h"

namespace {

const QString LookupFailed = "Server not responding - check you have connection to internet";

// Probes come 100 ms apart and BackOff is off, so a test that waits for two or three of them stays
// short even when they fail.
TLinkMonitorSettings Aimed(const std::string& host, int port, int connectTimeoutMs) {
    TLinkMonitorSettings settings;
    settings.Host = host;
    settings.Port = port;
    settings.IntervalMs = 100;
    settings.ConnectTimeoutMs = connectTimeoutMs;
    settings.ReplyTimeoutMs = 2000;
    settings.BackOff = false;
    return settings;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One address as family/type/protocol/bytes, to compare with the system's.
QByteArray AddressEntry(int family, int type, int protocol, const void* address, std::size_t size) {
    return QByteArray::number(family) + "/" + QByteArray::number(type) + "/" +
           QByteArray::number(protocol) + "/" +
           QByteArray(static_cast<const char*>(address), static_cast<qsizetype>(size));
}

// F_GETFD fails on a closed descriptor and changes nothing on an open one. It sees only the
// number, so a new socket that took the same number would count as open.
bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

// Checks connecting at three levels: NumericAddresses() alone, TConnectWalk stepped by hand, and
// the two clients, TTcpClient and TLinkMonitor. Tests steer name look-up by creating a resolver
// object in their own scope. The clients are not handed it, so it has to exist before they connect
// and stay alive while they look names up.
class TestConnectWalk : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(m_log.Reset());
        // A new recorder for each test starts with no boxes, so a test can compare the whole list.
        // cleanup() destroys it even when a check has failed.
        m_boxes.emplace();
    }
    void cleanup() { m_boxes.reset(); }

    // A host typed as an address is read without a look-up; it must come out
    // exactly as getaddrinfo reads it, older forms and scopes included, and a
    // name must not be taken for one.
    void numericHostsReadAsTheSystemReadsThem_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("dotted quad") << "127.0.0.1" << 5000;
        QTest::newRow("IPv6 loopback") << "::1" << 5000;
        QTest::newRow("IPv4-mapped") << "::ffff:127.0.0.1" << 1;
        QTest::newRow("highest port") << "127.0.0.1" << 65535;
        QTest::newRow("port past 16 bits") << "127.0.0.1" << 70000;
        QTest::newRow("short form") << "127.1" << 5000;
        QTest::newRow("hexadecimal part") << "0x7f.0.0.1" << 5000;
        QTest::newRow("leading zero") << "010.0.0.1" << 5000;
        QTest::newRow("IPv6 with scope") << "fe80::1%lo" << 5000;
        QTest::newRow("part over 255") << "256.0.0.1" << 5000;
        QTest::newRow("trailing space") << "127.0.0.1 " << 5000;
        QTest::newRow("name") << "localhost" << 5000;
        QTest::newRow("empty") << "" << 5000;
    }
    void numericHostsReadAsTheSystemReadsThem() {
        QFETCH(QString, host);
        QFETCH(int, port);
        const std::string name = host.toStdString();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        // These flags forbid any look-up, so getaddrinfo refuses a name such as localhost. Socket
        // type and protocol are fixed above, or one address could come back once for each type.
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* first = nullptr;
        const bool system =
            ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &first) == 0;
        std::vector<QByteArray> expected;
        for (const addrinfo* a = first; a != nullptr; a = a->ai_next)
            expected.push_back(AddressEntry(a->ai_family, a->ai_socktype, a->ai_protocol,
                                            a->ai_addr, a->ai_addrlen));
        if (first != nullptr)
            ::freeaddrinfo(first);

        std::vector<QByteArray> ours;
        for (const TAddress& a : NumericAddresses(name, port))
            ours.push_back(AddressEntry(a.Family, a.SocketType, a.Protocol, &a.Address, a.Length));
        QCOMPARE(ours.empty(), !system);
        QCOMPARE(ours, expected);
    }

    // A stock Debian hosts file gives ::1 first for localhost; a server may
    // listen on one loopback only.
    void everyClientReachesTheServerWhateverTheOrder_data() {
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<int>("family");
        QTest::newRow("::1 first, server on 127.0.0.1 only")
            << QStringList{"::1", "127.0.0.1"} << int(AF_INET);
        QTest::newRow("127.0.0.1 first, server on ::1 only")
            << QStringList{"127.0.0.1", "::1"} << int(AF_INET6);
    }
    void everyClientReachesTheServerWhateverTheOrder() {
        QFETCH(QStringList, order);
        QFETCH(int, family);
        TPingServer server(family);
        QVERIFY(server.Start());
        std::vector<std::string> addresses;
        for (const QString& address : order)
            addresses.push_back(address.toStdString());
        const TListResolver resolver(addresses);

        // Get Details, diag and metrics: the blocking client.
        TTcpClient client;
        client.Host = "localhost";
        client.Port = server.Port();
        TServerLink link{client, m_boxes->Reporter()};
        // The first address in the list has no listener in the server's family, so this succeeds
        // only if the client goes on to the second.
        QVERIFY(ConnectToServer(link, 5000));
        ReadTimeoutMs = 5000;
        // Starts as a failure value, so that a measurement which never sets it cannot pass as
        // Matched.
        TReplyCheck check = TReplyCheck::WrongType;
        MeasureLinkSpeed(link, &check);
        QCOMPARE(check, TReplyCheck::Matched);
        DisconnectFromServer(link);
        // The refused first address must not reach the user as an error box.
        QCOMPARE(m_boxes->Boxes(), QStringList());

        // Keep Checking and ping: the monitor.
        QList<TLinkProbe> probes;
        TLinkMonitor monitor(Aimed("localhost", server.Port(), 5000),
                             [&](const TLinkProbe& probe) { probes << probe; }, {});
        monitor.Start();
        QVERIFY(RunUntil(monitor, [&] { return probes.size() >= 2; }));
        for (const TLinkProbe& probe : probes)
            QVERIFY2(probe.Answered, probe.Failure.c_str());
        // One connection from the blocking client and one from the monitor: the monitor's probes
        // share a connection, and attempts at the other loopback never arrive here.
        QCOMPARE(server.Accepted(), 2);
    }

    void blockingConnectEndsWithinTheTimeOutWhenTheLookUpNeverAnswers() {
        const TSilentResolver resolver;
        TTcpClient client;
        client.Host = "silent.tagmark.test";
        client.Port = 4000;
        TServerLink link{client, m_boxes->Reporter()};
        const auto start = std::chrono::steady_clock::now();
        std::string reason;
        // The box and the log get the general text, while the name server and the 300 ms are told
        // only through reason.
        QCOMPARE(ConnectToServerOutcome(link, 300, &reason), TConnectOutcome::LookupFailed);
        // Generous: far below the minutes a silent name server holds a caller.
        QVERIFY2(SecondsSince(start) < 5, qPrintable(QString::number(SecondsSince(start))));
        QCOMPARE(m_boxes->Boxes(), QStringList{LookupFailed});
        QCOMPARE(m_log.Messages().last(), LookupFailed);
        QCOMPARE(QString::fromStdString(reason),
                 QStringLiteral("no answer from the name server within 300 ms"));
        QVERIFY(!client.Connected());
    }

    void monitorWaitsForOneLookUpAcrossProbesAndDropsItWhenStopped() {
        auto resolver = std::make_unique<TSilentResolver>();
        QList<TLinkProbe> probes;
        TLinkMonitor monitor(Aimed("silent.tagmark.test", 4000, 300),
                             [&](const TLinkProbe& probe) { probes << probe; }, {});
        const auto start = std::chrono::steady_clock::now();
        monitor.Start();
        // Three probes that give up after 300 ms each fit well inside the 5 seconds checked next;
        // a look-up waited for without limit would not.
        QVERIFY(RunUntil(monitor, [&] { return probes.size() >= 3; }));
        QVERIFY2(SecondsSince(start) < 5, qPrintable(QString::number(SecondsSince(start))));
        for (const TLinkProbe& probe : probes) {
            QCOMPARE(probe.Kind, TLinkFailure::Lookup);
            QCOMPARE(probe.Failure,
                     std::string("cannot resolve silent.tagmark.test: no answer within 300 ms"));
        }
        // One look-up under way, not one more for every probe.
        QCOMPARE(resolver->Calls(), 1);
        monitor.Stop();
        // Its answer comes after the stop and goes nowhere.
        resolver->LetGo();
        // Waiting for the look-up to return gives a late answer its chance to add a probe; checked
        // earlier, the count of 3 would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(resolver->AllReturned(), 20000);
        QCOMPARE(probes.size(), 3);
    }

    // Each attempt's descriptor is told of while it is still open, so that
    // an event loop lets go of it before a new socket takes its number.
    void eachAttemptIsToldOfBeforeItCloses() {
        // Two ports with no listener make two refused attempts, so the walk has to give up one
        // socket and go on to the next before it fails.
        TClosedPort first;
        TClosedPort second;
        TAddressList list;
        for (const int port : {first.Port(), second.Port()})
            for (const TAddress& a : NumericAddresses("127.0.0.1", port))
                list.push_back(a);
        QList<int> told;
        QList<bool> open;
        TConnectWalk walk(list, [&](int fd) {
            told << fd;
            open << IsOpen(fd);
        });
        TConnectWalk::TState state = walk.Begin();
        // A pending connect makes its socket writable when it ends, also when it is refused.
        // Descriptor() is asked again on each turn, because Step() may have moved on to the next
        // address with another socket. If Begin() already returns an end state, the loop does not
        // run.
        while (state == TConnectWalk::TState::InProgress) {
            pollfd p{walk.Descriptor(), POLLOUT, 0};
            ::poll(&p, 1, 5000);
            state = walk.Step();
        }
        QCOMPARE(state, TConnectWalk::TState::Failed);
        QCOMPARE(walk.LastError(), ECONNREFUSED);
        // With nothing told, the next comparison would match two empty lists and pass.
        QVERIFY(!told.isEmpty());
        QCOMPARE(open, QList<bool>(told.size(), true));
    }

    void monitorTellsOfItsSocketBeforeClosingIt() {
        TPingServer server;
        QVERIFY(server.Start());
        QList<TLinkProbe> probes;
        TLinkMonitor monitor(Aimed("127.0.0.1", server.Port(), 5000),
                             [&](const TLinkProbe& probe) { probes << probe; }, {});
        QList<bool> open;
        monitor.SetBeforeClose([&](int fd) { open << IsOpen(fd); });
        monitor.Start();
        QVERIFY(RunUntil(monitor, [&] { return probes.size() >= 1; }));
        const int fd = monitor.Descriptor();
        QVERIFY(fd >= 0);
        monitor.Stop();
        // A single true entry means one call, made while the socket was open; by the time Stop()
        // has returned, the socket is closed.
        QCOMPARE(open, QList<bool>{true});
        QVERIFY(!IsOpen(fd));
    }

private:
    TTempLog m_log;
    std::optional<TErrorBoxRecorder> m_boxes;
};

QTEST_GUILESS_MAIN(TestConnectWalk)
#include "tst_connectwalk.moc"
