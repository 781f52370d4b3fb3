/*
 * Starts the server program as a process of its own and checks it from outside, through its
 * replies, its log lines, its exit code and what it prints. TSpawnedServer runs it with extra
 * arguments, and each test checks that Port() is above 0 before it connects. TRawClient then sends
 * handmade packets, whose 8-byte header holds the type, a byte the reply repeats, two zero bytes
 * and the total length with its low byte first. Qt Test calls a function once for each row of the
 * function named like it with _data, and QFETCH reads that row.
 */
#include <csignal>
#include <memory>
#include <vector>

#include <QTemporaryDir>
#include <QtTest>

#include "RawClient.h"
#include "SpawnedServer.h"
#include "log/DebugFile.h"
#include "net/Connection.h"

namespace {

// Two digits make one byte, so "0C000000" becomes 0C 00 00 00, which a length field reads as 12.
QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

} // namespace

class TestServerProcess : public QObject {
    Q_OBJECT
private slots:
    void answersEachRequestByteForByte() {
        TSpawnedServer server({"--version-text", "Ref 2.0", "--encryption-text", "XTEA 1"});
        QVERIFY(server.Port() > 0);
        TRawClient client(server.Port());
        QVERIFY(client.Connected());
        QVERIFY(client.Send(Hex("0B0100000C000000EFBEADDE")));
        QCOMPARE(client.Read(12).toHex(' '), Hex("0C0100000C000000EFBEADDE").toHex(' '));
        QVERIFY(client.Send(Hex("0102000008000000")));
        // The length in a text reply counts the closing NUL: 8 header bytes, 7 for "Ref 2.0" and 1
        // make 16, or 10 in hex. The encryption reply below comes to 8 + 6 + 1 = 15, or 0F.
        QCOMPARE(client.Read(16), Hex("0202000010000000") + "Ref 2.0" + '\0');
        QVERIFY(client.Send(Hex("0303000008000000")));
        QCOMPARE(client.Read(15), Hex("040300000F000000") + "XTEA 1" + '\0');
        // Nothing more than the replies.
        QCOMPARE(client.Read(1, 200), QByteArray());
    }

    void diagnosticsSessionAgainstTheServer() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LogFilePath = dir.filePath("LogFile.txt").toStdString();
        // Declared before link, whose callback holds a reference to it, so the list outlives the
        // callback.
        QStringList boxes;
        TSpawnedServer server({"--version-text", "Ref 2.0", "--encryption-text", "XTEA 1"});
        QVERIFY(server.Port() > 0);

        TTcpClient client;
        client.Host = "127.0.0.1";
        client.Port = server.Port();
        TServerLink link{client, [&boxes](const std::string& text) { boxes << text.c_str(); }};
        ReadTimeoutMs = 10000;
        // The second round uses the same client and link, so a disconnect has to leave both fit
        // for a new connection.
        for (int click = 0; click < 2; ++click) {
            QVERIFY(ConnectToServer(link, 5000));
            MeasureLinkSpeed(link);
            QCOMPARE(GetServerVersion(link), std::string("Ref 2.0"));
            QCOMPARE(GetEncryptionVersion(link), std::string("XTEA 1"));
            DisconnectFromServer(link);
        }
        QCOMPARE(boxes, QStringList());
    }

    void dropsAMalformedClientOnly_data() {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("reason");
        // Each row breaks one rule and keeps the others, so the reason logged can be foreseen:
        // types 1 and 0B are accepted elsewhere in these tests, and type 5 comes with the valid
        // length 8. The bytes 89 13 are 0x1389, or 5001.
        QTest::newRow("length below 8") << Hex("0101000003000000") << "length 3 below 8";
        QTest::newRow("length above 5000") << Hex("0B01000089130000") << "length 5001 above 5000";
        QTest::newRow("unknown type") << Hex("0501000008000000") << "unknown type 5";
    }
    void dropsAMalformedClientOnly() {
        QFETCH(QByteArray, bad);
        QFETCH(QString, reason);
        TSpawnedServer server({});
        QVERIFY(server.Port() > 0);
        TRawClient good(server.Port());
        QVERIFY(good.Connected());
        // The server numbers its clients, and the check below looks for "client 2". Waiting for
        // this line makes sure the good client has number 1 before the other one connects.
        QVERIFY(server.WaitForLine("client 1 connected from 127.0.0.1:"));
        // The good client is mid-request when the other one misbehaves.
        const QByteArray ping = Hex("0B0700000C0000000A0B0C0D");
        // Five bytes end inside the length field, after its lowest byte. The server has to keep
        // this beginning for client 1 while it drops client 2, or the remaining 7 bytes would make
        // no valid request.
        QVERIFY(good.Send(ping.left(5)));

        TRawClient bad_client(server.Port());
        QVERIFY(bad_client.Connected());
        QVERIFY(bad_client.Send(bad));
        QVERIFY(bad_client.ClosedByServer());
        QVERIFY(server.WaitForLine("client 2 dropped: protocol error: " + reason));

        QVERIFY(good.Send(ping.mid(5)));
        QCOMPARE(good.Read(12).toHex(' '), Hex("0C0700000C0000000A0B0C0D").toHex(' '));
    }

    // The size limit exactly: the largest request is answered whole, one
    // byte more is refused on its header.
    void answersTheLargestRequestAndRefusesOneByteMore() {
        TSpawnedServer server({});
        QVERIFY(server.Port() > 0);
        TRawClient client(server.Port());
        QVERIFY(client.Connected());
        // 4992 bytes and the 8 of the header make 5000, which is 0x1388 and goes out as 88 13. The
        // second request has one more byte of payload and the length 89 13.
        const QByteArray payload(4992, 'L');
        QVERIFY(client.Send(Hex("0B01000088130000") + payload));
        QCOMPARE(client.Read(5000), Hex("0C01000088130000") + payload);
        QVERIFY(client.Send(Hex("0B02000089130000") + payload + 'L'));
        QVERIFY(client.ClosedByServer());
        QVERIFY(server.WaitForLine("client 1 dropped: protocol error: length 5001 above 5000"));
    }

    void servesManyClientsAtOnce() {
        TSpawnedServer server({});
        QVERIFY(server.Port() > 0);
        // Declared after the server, so the clients are destroyed before it.
        std::vector<std::unique_ptr<TRawClient>> clients;
        for (int i = 0; i < 40; ++i) {
            clients.push_back(std::make_unique<TRawClient>(server.Port()));
            QVERIFY(clients.back()->Connected());
        }
        // Builds the same packet each time it is called with the same number, so the two halves
        // and the expected reply can be made separately. Length and letter vary with the client,
        // so bytes mixed up between clients would show. The largest, for client 39, has 1 + 39 *
        // 97 = 3784 bytes of payload, well below the limit.
        const auto ping = [](int i) {
            QByteArray payload(1 + i * 97, static_cast<char>('A' + i % 26));
            const auto length = static_cast<quint32>(8 + payload.size());
            QByteArray packet = Hex("0B00000000000000");
            packet[1] = static_cast<char>(i);
            // Writes the length low byte first. Client 3 has 292 bytes of payload, so its length
            // 300, or 0x12C, becomes 2C 01 00 00.
            for (int b = 0; b < 4; ++b)
                packet[4 + b] = static_cast<char>(length >> (8 * b));
            return packet + payload;
        };
        // Every client sends its first half, then every client the rest.
        for (int i = 0; i < 40; ++i)
            QVERIFY(clients[i]->Send(ping(i).left(ping(i).size() / 2)));
        // The cut falls at a different place for different sizes: client 0 has 9 bytes in all and
        // sent 4 of them, so its whole length field comes with this half.
        for (int i = 0; i < 40; ++i)
            QVERIFY(clients[i]->Send(ping(i).mid(ping(i).size() / 2)));
        for (int i = 0; i < 40; ++i) {
            QByteArray expected = ping(i);
            // The reply is the request with type 0C, which is 12, in place of 0B.
            expected[0] = 12;
            QCOMPARE(clients[i]->Read(static_cast<int>(expected.size())), expected);
        }
    }

    // The client connects and never sends a byte, so the idle time has to count from the
    // connection and not from a first request.
    void dropsAnIdleClient() {
        TSpawnedServer server({"--idle-timeout", "1"});
        QVERIFY(server.Port() > 0);
        TRawClient idle(server.Port());
        QVERIFY(idle.Connected());
        QVERIFY(idle.ClosedByServer(20000));
        QVERIFY(server.WaitForLine("dropped: idle for 1 s"));
    }

    void stopsCleanlyOnSignal_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGINT") << SIGINT << "SIGINT";
        QTest::newRow("SIGTERM") << SIGTERM << "SIGTERM";
    }
    void stopsCleanlyOnSignal() {
        QFETCH(int, signal);
        QFETCH(QString, name);
        TSpawnedServer server({});
        QVERIFY(server.Port() > 0);
        TRawClient client(server.Port());
        QVERIFY(client.Connected());
        // A signal sent earlier could stop the server before it took the client in, and the close
        // checked at the end would then prove nothing about connected clients.
        QVERIFY(server.WaitForLine("client 1 connected"));
        QCOMPARE(::kill(server.Pid(), signal), 0);
        QVERIFY(server.WaitForExit());
        QCOMPARE(server.ExitCode(), 0);
        // Read after the exit, when no further line can follow, so this also checks that the stop
        // message is the last one.
        QCOMPARE(server.Lines().last(), "stopped by " + name);
        QVERIFY(client.ClosedByServer());
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--idle-timeout SECONDS"
                              << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "--idle-timeout SECONDS" << "";
        // The line break right after the version makes the match exact at its end: a longer
        // version that only begins the same would fail.
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << "Zarnex Tagmark example version " TAGMARK_VERSION "\n" << "";
        QTest::newRow("bad port") << QStringList{"--port", "70000"} << 2 << ""
                                  << "--port needs a whole number from 0 to 65535";
        QTest::newRow("unknown option") << QStringList{"--fast"} << 2 << ""
                                        << "Try 'tagmark-server --help'.";
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        QProcess process;
        process.start(QStringLiteral(TAGMARK_SERVER_PATH), args);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), exitCode);
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(out.contains(stdoutHas), qPrintable(out));
        QVERIFY2(err.contains(stderrHas), qPrintable(err));
        // An empty text is contained in any output, so the checks above pass for it whatever was
        // printed. These two make an empty column mean that the stream stays silent: help must
        // leave stderr empty, and a bad option must leave stdout empty.
        QCOMPARE(out.isEmpty(), stdoutHas.isEmpty());
        QCOMPARE(err.isEmpty(), stderrHas.isEmpty());
    }

    // The first server holds its port for the whole test. The second ends with 1, which tells a
    // failed start from the 2 of a mistake on the command line.
    void refusesAPortInUse() {
        TSpawnedServer first({});
        QVERIFY(first.Port() > 0);
        QProcess second;
        second.start(QStringLiteral(TAGMARK_SERVER_PATH),
                     {"--port", QString::number(first.Port())});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(QString::fromLocal8Bit(second.readAllStandardError())
                    .contains("Address already in use"));
    }
};

// Makes a main with a QCoreApplication and no GUI. The moc file is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_serverprocess.moc"
