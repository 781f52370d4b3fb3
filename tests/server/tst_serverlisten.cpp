// Where the reference server listens: both loopbacks by default, which is
// what the name localhost means on a stock Debian (::1 first); the addresses
// given with --listen otherwise; one port on all of them; and a machine
// without IPv6 still served on 127.0.0.1.
#include <QtTest>

#include "RawClient.h"
#include "ServerEnvironment.h"
#include "SpawnedServer.h"

namespace {

const QByteArray Ping = QByteArray::fromHex("0B0100000C000000EFBEADDE");
const QByteArray PingReply = QByteArray::fromHex("0C0100000C000000EFBEADDE");

bool ServedOn(const char* address, int port) {
    TRawClient client(port, false, address);
    return client.Connected() && client.Send(Ping) && client.Read(PingReply.size()) == PingReply;
}

// The "listening on" lines, in their order.
QStringList ListeningLines(TSpawnedServer& server) {
    return server.Lines().filter(QRegularExpression(QStringLiteral("^listening on ")));
}

// The IPv6 fault library preloaded with the fault given (see Inet6Faults.cpp).
std::vector<TServerEnvironment::TSetting> Inet6Fault(const QByteArray& fault) {
    return {{"LD_PRELOAD", TAGMARK_INET6_FAULTS_PATH},
            {"TAGMARK_INET6_FAULT", fault},
            {"ASAN_OPTIONS", ":verify_asan_link_order=0", true}};
}

} // namespace

class TestServerListen : public QObject {
    Q_OBJECT
private slots:
    // By default, and with --port 0: one port for both loopbacks, each line
    // naming its address, 127.0.0.1 first where the readers of the first
    // line look for it.
    void answersOnBothLoopbacksByDefault() {
        TSpawnedServer server({});
        QVERIFY(server.Port() > 0);
        const QString port = QString::number(server.Port());
        QCOMPARE(ListeningLines(server),
                 QStringList({"listening on 127.0.0.1:" + port, "listening on [::1]:" + port}));
        QCOMPARE(server.CountLines("not available"), 0);
        QVERIFY(ServedOn("::1", server.Port()));
        QVERIFY(ServedOn("127.0.0.1", server.Port()));
        QVERIFY(server.WaitForLine("client 1 connected from [::1]:"));
        QVERIFY(server.WaitForLine("client 2 connected from 127.0.0.1:"));
    }

    void listensOnEachAddressGiven_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("addresses"); // as the lines name them
        QTest::addColumn<QStringList>("answering");
        QTest::addColumn<QStringList>("silent");
        QTest::newRow("IPv6 only") << QStringList{"--listen", "::1"} << QStringList{"[::1]"}
                                   << QStringList{"::1"} << QStringList{"127.0.0.1"};
        QTest::newRow("IPv4 only") << QStringList{"--listen", "127.0.0.1"}
                                   << QStringList{"127.0.0.1"} << QStringList{"127.0.0.1"}
                                   << QStringList{"::1"};
        QTest::newRow("given twice, IPv6 first")
            << QStringList{"--listen", "::1", "--listen=127.0.0.2"}
            << QStringList{"[::1]", "127.0.0.2"} << QStringList{"::1", "127.0.0.2"}
            << QStringList{"127.0.0.1"};
        QTest::newRow("IPv6 written long")
            << QStringList{"--listen", "0:0:0:0:0:0:0:1"} << QStringList{"[::1]"}
            << QStringList{"::1"} << QStringList{"127.0.0.1"};
    }
    void listensOnEachAddressGiven() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, answering);
        QFETCH(QStringList, silent);
        TSpawnedServer server(args);
        QVERIFY(server.Port() > 0);
        QStringList expected;
        for (const QString& address : addresses)
            expected << "listening on " + address + ":" + QString::number(server.Port());
        QCOMPARE(ListeningLines(server), expected);
        for (const QString& address : answering)
            QVERIFY2(ServedOn(qPrintable(address), server.Port()), qPrintable(address));
        for (const QString& address : silent) {
            TRawClient client(server.Port(), false, qPrintable(address));
            QVERIFY2(!client.Connected(), qPrintable(address));
        }
    }

    // A machine without IPv6, as a kernel with it switched off or a loopback
    // without ::1 shows it: the server starts on 127.0.0.1 and says so once.
    void startsOnIpv4WhereIpv6IsMissing_data() {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no IPv6 sockets") << QByteArray("socket") << QString(strerror(EAFNOSUPPORT));
        QTest::newRow("no ::1 on the loopback") << QByteArray("bind") << QString(strerror(EADDRNOTAVAIL));
    }
    void startsOnIpv4WhereIpv6IsMissing() {
        QFETCH(QByteArray, fault);
        QFETCH(QString, reason);
        std::unique_ptr<TSpawnedServer> server;
        {
            const TServerEnvironment faults(Inet6Fault(fault));
            server = std::make_unique<TSpawnedServer>(QStringList{});
        }
        QVERIFY(server->Port() > 0);
        QCOMPARE(ListeningLines(*server),
                 QStringList{"listening on 127.0.0.1:" + QString::number(server->Port())});
        QCOMPARE(server->Lines().value(1), "::1 not available: " + reason);
        QCOMPARE(server->CountLines("not available"), 1);
        QVERIFY(ServedOn("127.0.0.1", server->Port()));
        QVERIFY(server->Running());
    }

    // The same on a real kernel: a network namespace of its own whose
    // loopback has IPv6 switched off, so it has no ::1.
    void startsOnIpv4InANamespaceWithoutIpv6() {
        QProcess probe;
        probe.start("unshare", {"-n", "true"});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            QSKIP("network namespaces are not allowed here (unshare -n failed)");
        QProcess server;
        server.start("unshare",
                     {"-n", "sh", "-c",
                      "ip link set lo up && echo 1 > /proc/sys/net/ipv6/conf/lo/disable_ipv6 && "
                      "exec \"$0\" --port 0",
                      QStringLiteral(TAGMARK_SERVER_PATH)});
        QVERIFY(server.waitForStarted());
        QStringList lines;
        QElapsedTimer timer;
        timer.start();
        while (lines.size() < 2 && timer.elapsed() < 20000) {
            server.waitForReadyRead(100);
            while (server.canReadLine())
                lines << QString::fromLocal8Bit(server.readLine()).trimmed();
        }
        const QString errors = QString::fromLocal8Bit(server.readAllStandardError());
        server.terminate();
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].contains(QRegularExpression(R"(^listening on 127\.0\.0\.1:\d+$)")),
                 qPrintable(lines[0] + errors));
        QCOMPARE(lines[1], "::1 not available: " + QString(strerror(EADDRNOTAVAIL)));
        QCOMPARE(server.exitCode(), 0); // stopped by SIGTERM, as a server that ran
    }

    // Asked for outright, a missing address is an error, not a note.
    void refusesToStartOnAMissingAddressGiven() {
        const TServerEnvironment faults(Inet6Fault("bind"));
        QProcess server;
        server.start(QStringLiteral(TAGMARK_SERVER_PATH), {"--port", "0", "--listen", "::1"});
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(server.readAllStandardError());
        QVERIFY2(errors.contains("cannot listen on [::1]:0: " + QString(strerror(EADDRNOTAVAIL))),
                 qPrintable(errors));
        QCOMPARE(QString::fromLocal8Bit(server.readAllStandardOutput()), QString());
    }

    // With --port 0 the port 127.0.0.1 got may be another program's on ::1:
    // the server takes a fresh one for both rather than two ports or none.
    void takesAFreshPortWhenTheFirstIsTakenOnIpv6() {
        std::unique_ptr<TSpawnedServer> server;
        {
            const TServerEnvironment faults(Inet6Fault("inuse:2"));
            server = std::make_unique<TSpawnedServer>(QStringList{});
        }
        QVERIFY(server->Port() > 0);
        const QString port = QString::number(server->Port());
        QCOMPARE(ListeningLines(*server),
                 QStringList({"listening on 127.0.0.1:" + port, "listening on [::1]:" + port}));
        QVERIFY(ServedOn("127.0.0.1", server->Port()));
        QVERIFY(ServedOn("::1", server->Port()));
    }

    // A port named outright is that port or nothing.
    void refusesANamedPortTakenOnIpv6() {
        const TServerEnvironment faults(Inet6Fault("inuse:1"));
        TSpawnedServer probe({"--listen", "127.0.0.1"});
        QVERIFY(probe.Port() > 0);
        const int port = probe.Port();
        QVERIFY(::kill(probe.Pid(), SIGTERM) == 0);
        QVERIFY(probe.WaitForExit());
        QProcess server;
        server.start(QStringLiteral(TAGMARK_SERVER_PATH), {"--port", QString::number(port)});
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(server.readAllStandardError());
        QVERIFY2(errors.contains(QString("cannot listen on [::1]:%1: ").arg(port) +
                                 strerror(EADDRINUSE)),
                 qPrintable(errors));
    }

    void helpNamesBothLoopbacks() {
        QProcess server;
        server.start(QStringLiteral(TAGMARK_SERVER_PATH), {"--help"});
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 0);
        const QString help = QString::fromLocal8Bit(server.readAllStandardOutput());
        QVERIFY2(help.contains("--listen ADDRESS        IPv4 or IPv6 address to listen on; may be "
                               "given more\n"),
                 qPrintable(help));
        QVERIFY2(help.contains("(default 127.0.0.1 and ::1"), qPrintable(help));
        QVERIFY2(help.contains("\"listening on [::1]:PORT\""), qPrintable(help));
    }
};

QTEST_GUILESS_MAIN(TestServerListen)
#include "tst_serverlisten.moc"
