/*
 * Drives the client side of the packet exchanges over a fake TCP client and checks the bytes
 * written, the time-outs asked for, the log lines and the error boxes. A test gives TFakeTcpClient
 * an error to throw on connect, or a responder that turns a written request into reply bytes,
 * joins it with an error reporter in a TServerLink, and calls the exchange functions on that link.
 * ReadTimeoutMs, PacketIdCounter and the millisecond clock are global, so init() and cleanup()
 * keep one test's settings from reaching the next. The later tests cover GetServerDetails, which
 * runs connect, three exchanges and disconnect as one call.
 */
#include <QtTest>

#include <optional>

#include "ErrorBoxRecorder.h"
#include "FakeTcpClient.h"
#include "Frames.h"
#include "ScriptedReplies.h"
#include "TempLog.h"
#include "log/DebugFile.h"
#include "net/Connection.h"
#include "net/ServerDetails.h"

// addColumn and QFETCH pass values by their Qt meta-type, so both enums have to be known to it.
Q_DECLARE_METATYPE(TConnectOutcome)
Q_DECLARE_METATYPE(TReplyCheck)

namespace {

// Answers as a well-behaved server would, except that the reply to badType
// gets another type and the one to badIdType another identifier.
TScriptedReplies RepliesWith(int badType, int badIdType) {
    // A type of -1 matches none of the requests sent here (11, 1 and 3), so passing it leaves that
    // fault out.
    TScriptedReplies replies;
    replies.WrongTypeFor = badType;
    replies.WrongIdFor = badIdType;
    return replies;
}

} // namespace

class TestExchanges : public QObject {
    Q_OBJECT
private slots:
    // Runs before each row of a data-driven test, too. The recorder gets a pointer to the log, so
    // that it can note which messages were already there when a box came up.
    void init() {
        QVERIFY(m_log.Reset());
        ReadTimeoutMs = 0;
        m_boxes.emplace(&m_log);
    }
    // Runs even when a failed check made the test return early. sessionOverAnyByteStream installs
    // a clock that refers to one of its local variables, so the clock has to be replaced before a
    // later test measures time.
    void cleanup() {
        m_boxes.reset();
        SetMillisecondClock({});
    }

    // kind is the index into the errors array of connectFailures(), so rows and array must keep
    // the same order. logged is the line expected after the connecting line, or empty for none: a
    // close by the peer shows a box but adds nothing to the log.
    void connectFailures_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("box");
        const QString lookup = "Server not responding - check you have connection to internet";
        const QString timeout = "Connect timed out - check your connections or possibly "
                                "increase timout valie in ini file (requires application restart)";
        const QString general =
            "Connection Error network not connected or timeout value in ini file too low";
        QTest::newRow("host look-up failed") << 0 << lookup << lookup;
        QTest::newRow("connect timed out") << 1 << timeout << timeout;
        QTest::newRow("closed by the peer") << 2 << QString() << "EIdConnClosedGracefully";
        QTest::newRow("general connect error") << 3 << general << general;
        // A write error has no text of its own and falls back on the general connect message.
        QTest::newRow("any other client error") << 4 << general << general;
    }
    void connectFailures() {
        QFETCH(int, kind);
        QFETCH(QString, logged);
        QFETCH(QString, box);
        TFakeTcpClient client;
        client.Host = "server.example";
        client.Port = 6001;
        // An exception_ptr lets one array hold errors of different types and keeps the concrete
        // type, which is what decides the message.
        const std::exception_ptr errors[] = {
            std::make_exception_ptr(THostLookupError("Host not found")),
            std::make_exception_ptr(TConnectTimeoutError("Connect timed out.")),
            std::make_exception_ptr(TConnectionClosedError("Connection Closed Gracefully.")),
            std::make_exception_ptr(TConnectError("Connection refused")),
            std::make_exception_ptr(TWriteError("Broken pipe")),
        };
        client.ConnectError = errors[kind];
        // A value as if left over from earlier packets: the check for 0 below shows that the
        // counter is reset even when the connect fails.
        PacketIdCounter = 200;
        TServerLink link{client, m_boxes->Reporter()};

        QVERIFY(!ConnectToServer(link, 750));

        QCOMPARE(client.ConnectTimeoutMs, 750);
        QCOMPARE(int(PacketIdCounter), 0);
        QStringList expectedLog{"Connecting to server server.example at port 6001"};
        if (!logged.isEmpty())
            expectedLog << logged;
        QCOMPARE(m_log.Messages(), expectedLog);
        QCOMPARE(m_boxes->Boxes(), QStringList{box});
        // The log line is on disk before the box shows.
        QCOMPARE(m_boxes->LogAtBox().first(), expectedLog);
    }

    void eachLinkReportsToItsOwnFrontEnd() {
        // Two front ends at once, each with its own way of showing an error:
        // neither sees the other's, and a link without one shows nothing.
        TErrorBoxRecorder other;
        TFakeTcpClient first;
        TFakeTcpClient second;
        TFakeTcpClient third;
        first.ConnectError = std::make_exception_ptr(TConnectError("Connection refused"));
        second.ConnectError =
            std::make_exception_ptr(THostLookupError("Host not found"));
        // Copying an exception_ptr shares the error, so the first and third links fail alike and
        // differ in their reporter: a box for the one, none for the other.
        third.ConnectError = first.ConnectError;
        TServerLink firstLink{first, m_boxes->Reporter()};
        TServerLink secondLink{second, other.Reporter()};
        // A null reporter is allowed: the connect still returns false, and neither recorder gains
        // a box from it.
        TServerLink silentLink{third, nullptr};
        QVERIFY(!ConnectToServer(firstLink, 100));
        QVERIFY(!ConnectToServer(secondLink, 100));
        QVERIFY(!ConnectToServer(silentLink, 100));
        QCOMPARE(m_boxes->Boxes(),
                 QStringList{"Connection Error network not connected or timeout value in ini "
                             "file too low"});
        QCOMPARE(other.Boxes(),
                 QStringList{"Server not responding - check you have connection to internet"});
    }

    void sessionOverAnyByteStream() {
        TFakeTcpClient client;
        client.Host = "127.0.0.9";
        client.Port = 5000;
        // A distinct value, so that the time-outs recorded below can be traced back to this
        // global.
        ReadTimeoutMs = 1234;
        // The clock wraps between the ping's send and its reply.
        std::uint32_t now = 0xFFFFFFF0u;
        // The clock moves only when the responder answers. The ping goes out at 0xFFFFFFF0, adding
        // 0x25 wraps the clock to 0x15, and the unsigned difference 0x15 - 0xFFFFFFF0 is 0x25
        // again.
        SetMillisecondClock([&now] { return now; });
        client.Responder = [&now](const QByteArray& request) {
            now += 0x25;
            return TScriptedReplies{}.Reply(request);
        };
        TServerLink link{client, m_boxes->Reporter()};

        QVERIFY(ConnectToServer(link, 100));
        QCOMPARE(MeasureLinkSpeed(link), 0x25u);
        QCOMPARE(GetServerVersion(link), std::string("Server 4.7"));
        QCOMPARE(GetEncryptionVersion(link), std::string("Crypt 2"));
        DisconnectFromServer(link);

        QVERIFY(!client.IsConnected);
        // Byte 0 is the type, byte 1 the identifier, and bytes 4 to 7 the whole length, low byte
        // first. The ping has 4 bytes after its 8-byte header, hence 0C; the two version requests
        // are bare headers of length 8. The identifiers count 1, 2, 3 from the connect.
        QCOMPARE(client.Writes, (QList<QByteArray>{
                                    QByteArray::fromHex("0B0100000C000000EFBEADDE"),
                                    QByteArray::fromHex("0102000008000000"),
                                    QByteArray::fromHex("0303000008000000"),
                                }));
        // Each header read has the whole time-out, each payload read what is
        // left of it.
        QCOMPARE(client.ReadTimeouts.size(), 6);
        // Reads come in pairs, one pair for each of the three replies: even entries are headers,
        // odd ones payloads.
        for (qsizetype i = 0; i < client.ReadTimeouts.size(); i += 2) {
            QCOMPARE(client.ReadTimeouts[i], 1234);
            QVERIFY(client.ReadTimeouts[i + 1] > 0 && client.ReadTimeouts[i + 1] <= 1234);
        }
        // Nothing may stay unread: bytes left over from one reply would be taken for the header of
        // the next.
        QCOMPARE(client.Incoming, QByteArray());
        QCOMPARE(m_boxes->Boxes(), QStringList());
        QCOMPARE(m_log.Messages(), QStringList{"Connecting to server 127.0.0.9 at port 5000"});
    }

    // The identifier is a single byte, so the 256 requests carry 1 to 255 and then 0, and replies
    // still have to match after the wrap.
    void identifierRestartsWithEveryConnect() {
        TFakeTcpClient client;
        client.Responder = [](const QByteArray& request) {
            return TScriptedReplies{}.Reply(request);
        };
        client.Port = 1;
        TServerLink link{client, m_boxes->Reporter()};
        QVERIFY(ConnectToServer(link, 0));
        for (int i = 0; i < 256; ++i)
            QCOMPARE(GetServerVersion(link), std::string("Server 4.7"));
        QCOMPARE(client.Writes.size(), 256);
        // Index 254 is the 255th request. The cast to quint8 is needed because QByteArray holds
        // char, which may be signed and would turn 255 into -1.
        QCOMPARE(int(quint8(client.Writes[254][1])), 255);
        QCOMPARE(int(quint8(client.Writes[255][1])), 0);
        DisconnectFromServer(link);

        QVERIFY(ConnectToServer(link, 0));
        QCOMPARE(GetEncryptionVersion(link), std::string("Crypt 2"));
        QCOMPARE(client.Writes.last(), QByteArray::fromHex("0301000008000000"));
        QCOMPARE(m_boxes->Boxes(), QStringList());
    }

    // reads lists the byte counts asked of the client: the 8-byte header, then min(announced,
    // 5000) - 8 if that leaves anything. 20 gives 12, while 5000, 6000 and 0xFFFFFFFF give 4992.
    // Lengths below 8 need care, as the unsigned subtraction would wrap to a huge count. length is
    // what the packet holds afterwards: 5000 where it was capped, otherwise the announced value,
    // even 0 or 5.
    void replyReadsCappedLength_data() {
        QTest::addColumn<quint32>("announced");
        QTest::addColumn<QList<int>>("reads");
        QTest::addColumn<quint32>("length");
        QTest::newRow("no payload") << 8u << QList<int>{8} << 8u;
        QTest::newRow("length below 8") << 5u << QList<int>{8} << 5u;
        QTest::newRow("length 0") << 0u << QList<int>{8} << 0u;
        QTest::newRow("short text") << 20u << QList<int>{8, 12} << 20u;
        QTest::newRow("exactly 5000") << 5000u << QList<int>{8, 4992} << 5000u;
        QTest::newRow("6000 bytes") << 6000u << QList<int>{8, 4992} << 5000u;
        QTest::newRow("0xFFFFFFFF bytes") << 0xFFFFFFFFu << QList<int>{8, 4992} << 5000u;
    }
    void replyReadsCappedLength() {
        QFETCH(quint32, announced);
        QFETCH(QList<int>, reads);
        QFETCH(quint32, length);
        TFakeTcpClient client;
        // The 6000 bytes behind the header are more than the cap lets through, so the sizes read
        // follow from the announced length and not from the data running out.
        client.Incoming = MakeHeader(2, 1, announced) + QByteArray(6000, 'p');
        // The length announced reaches a front end that asks, only when capped.
        QList<quint32> told;
        // The handler gets the length as announced, before the cap. Type and length go into one
        // flat list, so a 6000-byte reply is recorded as {2, 6000}.
        TServerLink link{client, m_boxes->Reporter(),
                         [&told](std::uint8_t type, std::uint32_t announcedLength) {
                             told << type << announcedLength;
                         }};
        TPacketBuffer reply;
        ClearPacket(reply);
        ReceivePacket(link, reply);
        const QList<quint32> expected =
            announced > 5000 ? QList<quint32>{2, announced} : QList<quint32>{};
        QCOMPARE(told, expected);
        QCOMPARE(client.ReadCounts, reads);
        QCOMPARE(PacketLength(reply), length);
        QCOMPARE(int(reply.Type), 2);
        QCOMPARE(int(reply.PacketId), 1);
        // Capped rows leave 6000 - 4992 = 1008 bytes unread, the 20-byte row leaves 5988, and the
        // header-only rows leave the full 6000.
        QCOMPARE(client.Incoming.size(), 6000 - (reads.size() > 1 ? reads[1] : 0));
    }

    // "Get Details" as one sequence for the window and the command line.
    void connectFailureEndsIt_data() {
        // kind indexes both texts and errors in the test below. A front end can tell the four
        // failures apart by the outcome, without looking at the box's text.
        QTest::addColumn<int>("kind");
        QTest::addColumn<TConnectOutcome>("outcome");
        QTest::newRow("look-up") << 0 << TConnectOutcome::LookupFailed;
        QTest::newRow("time-out") << 1 << TConnectOutcome::TimedOut;
        QTest::newRow("closed by the peer") << 2 << TConnectOutcome::ClosedByPeer;
        QTest::newRow("refused") << 3 << TConnectOutcome::Failed;
    }
    void connectFailureEndsIt() {
        QFETCH(int, kind);
        QFETCH(TConnectOutcome, outcome);
        const char* const texts[] = {"Host not found", "Connect timed out.",
                                     "Connection Closed Gracefully.", "Connection refused"};
        const std::exception_ptr errors[] = {
            std::make_exception_ptr(THostLookupError(texts[0])),
            std::make_exception_ptr(TConnectTimeoutError(texts[1])),
            std::make_exception_ptr(TConnectionClosedError(texts[2])),
            std::make_exception_ptr(TConnectError(texts[3])),
        };
        TFakeTcpClient client;
        client.ConnectError = errors[kind];
        TServerLink link{client, m_boxes->Reporter()};
        TServerDetails details;
        // Set beforehand to show that a failed connect leaves the caller's details as they were.
        details.ServerVersion = "kept";
        std::string reason;
        QCOMPARE(GetServerDetails(link, 321, details, &reason), outcome);
        // The client's own text, for a front end that names the reason.
        QCOMPARE(reason, std::string(texts[kind]));
        QCOMPARE(client.ConnectTimeoutMs, 321);
        // No request goes out after a failed connect, and the failure is shown in one box, not a
        // second time by the sequence around it.
        QCOMPARE(client.Writes.size(), 0);
        QCOMPARE(details.ServerVersion, std::string("kept"));
        QCOMPARE(m_boxes->Boxes().size(), 1);
    }

    // badType and badIdType name the request whose reply is spoilt: 11 link speed, 1 server
    // version, 3 encryption version. A bad reply marks its own exchange and leaves the other two
    // matched. A wrong identifier also puts up a box; a wrong type shows in the check value alone.
    void threeExchangesOnOneConnection_data() {
        QTest::addColumn<int>("badType");
        QTest::addColumn<int>("badIdType");
        QTest::addColumn<TReplyCheck>("speedCheck");
        QTest::addColumn<TReplyCheck>("versionCheck");
        QTest::addColumn<TReplyCheck>("encryptionCheck");
        QTest::addColumn<QStringList>("boxes");
        const auto ok = TReplyCheck::Matched;
        const QStringList mismatch{"Packet ID mismatch"};
        QTest::newRow("all answered") << -1 << -1 << ok << ok << ok << QStringList{};
        QTest::newRow("wrong type for the link speed")
            << 11 << -1 << TReplyCheck::WrongType << ok << ok << QStringList{};
        QTest::newRow("wrong type for the encryption version")
            << 3 << -1 << ok << ok << TReplyCheck::WrongType << QStringList{};
        QTest::newRow("wrong identifier for the link speed")
            << -1 << 11 << TReplyCheck::WrongId << ok << ok << mismatch;
        QTest::newRow("wrong identifier for the server version")
            << -1 << 1 << ok << TReplyCheck::WrongId << ok << mismatch;
    }
    void threeExchangesOnOneConnection() {
        QFETCH(int, badType);
        QFETCH(int, badIdType);
        QFETCH(TReplyCheck, speedCheck);
        QFETCH(TReplyCheck, versionCheck);
        QFETCH(TReplyCheck, encryptionCheck);
        QFETCH(QStringList, boxes);
        TFakeTcpClient client;
        client.Host = "127.0.0.1";
        client.Port = 5000;
        // The script is captured by value, so the responder owns its copy.
        client.Responder = [replies = RepliesWith(badType, badIdType)](const QByteArray& request) {
            return replies.Reply(request);
        };
        TServerLink link{client, m_boxes->Reporter()};
        TServerDetails details;
        QCOMPARE(GetServerDetails(link, 100, details), TConnectOutcome::Connected);
        QVERIFY(!client.IsConnected);
        // Three requests in each row, since a rejected reply does not end the sequence.
        // Identifiers running on from 1 to 3 fit a single connection, as connecting resets the
        // counter.
        QCOMPARE(client.Writes.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(int(client.Writes[i][0]), (QList<int>{11, 1, 3})[i]);
            QCOMPARE(int(client.Writes[i][1]), i + 1);
        }
        QCOMPARE(details.LinkSpeedCheck, speedCheck);
        QCOMPARE(details.ServerVersionCheck, versionCheck);
        QCOMPARE(details.EncryptionVersionCheck, encryptionCheck);
        QCOMPARE(details.ServerVersion,
                 std::string(versionCheck == TReplyCheck::Matched ? "Server 4.7" : ""));
        QCOMPARE(details.EncryptionVersion,
                 std::string(encryptionCheck == TReplyCheck::Matched ? "Crypt 2" : ""));
        // The link speed of a matched reply depends on the clock, so the value is compared only
        // where it must have stayed 0.
        if (speedCheck != TReplyCheck::Matched)
            QCOMPARE(details.LinkSpeedMs, 0u);
        QCOMPARE(m_boxes->Boxes(), boxes);
    }

    // The server stops answering, or closes, after the link-speed reply: the
    // error passes on, but only once the connection is closed, nothing is
    // filled in, and the next call connects afresh.
    void errorDuringAnExchangeDisconnectsFirst_data() {
        // peerCloses picks how the fake client fails a read that finds no bytes: with a time-out
        // or with a closed connection.
        QTest::addColumn<bool>("peerCloses");
        QTest::newRow("read times out") << false;
        QTest::newRow("server closes") << true;
    }
    void errorDuringAnExchangeDisconnectsFirst() {
        QFETCH(bool, peerCloses);
        TFakeTcpClient client;
        client.PeerCloses = peerCloses;
        int answered = 0;
        // The first request, the ping, is answered and later ones get no bytes, so the error falls
        // in the middle of the sequence.
        client.Responder = [&answered](const QByteArray& request) {
            return answered++ == 0 ? TScriptedReplies{}.Reply(request) : QByteArray();
        };
        // Starts as true, so the check after the handlers fails unless one of them ran and saw the
        // connection closed. The state is read inside the handler because that is where a caller
        // first meets the error.
        bool connectedWhenThrown = true;
        TServerLink link{client, m_boxes->Reporter()};
        TServerDetails details;
        // The ping succeeds, so 99 would be overwritten if results were stored as they came in. It
        // has to survive.
        details.LinkSpeedMs = 99;
        try {
            GetServerDetails(link, 100, details);
            QFAIL("no error passed on");
        } catch (const TReadTimeoutError&) {
            QVERIFY(!peerCloses);
            connectedWhenThrown = client.IsConnected;
        } catch (const TConnectionClosedError&) {
            QVERIFY(peerCloses);
            connectedWhenThrown = client.IsConnected;
        }
        QVERIFY(!connectedWhenThrown);
        // The ping and the server version request went out; the encryption request is not sent
        // after the error.
        QCOMPARE(client.Writes.size(), 2);
        QCOMPARE(details.LinkSpeedMs, 99u);

        client.Responder = [](const QByteArray& request) {
            return TScriptedReplies{}.Reply(request);
        };
        // The same client and link serve again, which works only if the failed call left neither
        // an open connection nor stale bytes behind.
        QCOMPARE(GetServerDetails(link, 100, details), TConnectOutcome::Connected);
        QCOMPARE(details.ServerVersion, std::string("Server 4.7"));
    }

private:
    // The recorder holds a pointer to the log, so it is declared after it and destroyed first.
    TTempLog m_log;
    std::optional<TErrorBoxRecorder> m_boxes;
};

// Runs on QCoreApplication, so no display is needed: the error boxes go to the recorders.
QTEST_GUILESS_MAIN(TestExchanges)
#include "tst_exchanges.moc"
