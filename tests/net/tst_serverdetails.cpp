/*
 * Runs GetServerDetails on a fake client and checks what it sends, what it fills in and which
 * message boxes appear. The fake passes each written request to its Responder and offers the
 * returned bytes as the reply; an empty reply makes the next read fail as a closed connection. A
 * failure to connect comes back as an outcome, a mismatched reply is recorded in its own check
 * while the sequence goes on, and an error during an exchange leaves as an exception. The log and
 * the box recorder are renewed before each test or data row.
 */
#include <memory>

#include <QtTest>

#include "ErrorBoxRecorder.h"
#include "FakeTcpClient.h"
#include "Frames.h"
#include "TempLog.h"
#include "net/ServerDetails.h"

// QtTest keeps data columns as QVariant values, which need these declarations for the two enums,
// made outside any namespace.
Q_DECLARE_METATYPE(TConnectOutcome)
Q_DECLARE_METATYPE(TReplyCheck)

namespace {

// Answers each request as a well-behaved server would, except that the
// reply to badType gets another type and the one to badIdType another id.
QByteArray Answer(const QByteArray& request, int badType, int badIdType) {
    const auto type = static_cast<quint8>(request[0]);
    int id = static_cast<quint8>(request[1]);
    // The link-speed request gets its own payload back, taken from behind the 8-byte header. The
    // two version requests get a text closed by a zero byte.
    QByteArray payload =
        type == 11 ? request.mid(8) : QByteArray(type == 1 ? "Server 4.7" : "Crypt 2") + '\0';
    // The right reply type is one above the request's: 11 gives 12, 1 gives 2, 3 gives 4. The 7
    // used for badType fits none of them.
    int replyType = type + 1;
    if (type == badType)
        replyType = 7;
    if (type == badIdType)
        id += 1;
    return MakePacket(replyType, id, payload);
}

} // namespace

// "Get Details" as one sequence for the window and the command line.
class TestServerDetails : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(m_log.Reset());
        m_boxes = std::make_unique<TErrorBoxRecorder>();
    }
    void cleanup() { m_boxes.reset(); }

    void connectFailureEndsIt_data() {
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
        // Held as exception pointers so that one array can carry four different types; the kind
        // column is the index into it.
        const std::exception_ptr errors[] = {
            std::make_exception_ptr(THostLookupError("Host not found")),
            std::make_exception_ptr(TConnectTimeoutError("Connect timed out.")),
            std::make_exception_ptr(TConnectionClosedError("Connection Closed Gracefully.")),
            std::make_exception_ptr(TConnectError("Connection refused")),
        };
        TFakeTcpClient client;
        client.ConnectError = errors[kind];
        TServerLink link{client};
        TServerDetails details;
        // A value set beforehand shows that a failed connection leaves the caller's details
        // untouched.
        details.ServerVersion = "kept";
        QCOMPARE(GetServerDetails(link, 321, details), outcome);
        QCOMPARE(client.ConnectTimeoutMs, 321);
        QCOMPARE(client.Writes.size(), 0);
        QCOMPARE(details.ServerVersion, std::string("kept"));
        QCOMPARE(m_boxes->Boxes().size(), 1);
    }

    void threeExchangesOnOneConnection_data() {
        // A value of -1 in the first two columns equals no request type, so every reply is then
        // right.
        QTest::addColumn<int>("badType");
        QTest::addColumn<int>("badIdType");
        QTest::addColumn<TReplyCheck>("speedCheck");
        QTest::addColumn<TReplyCheck>("versionCheck");
        QTest::addColumn<TReplyCheck>("encryptionCheck");
        QTest::addColumn<QStringList>("boxes");
        const auto ok = TReplyCheck::Matched;
        // Only a wrong identifier raises a box; a wrong type shows in the check value alone.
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
        client.Responder = [&](const QByteArray& request) {
            return Answer(request, badType, badIdType);
        };
        TServerLink link{client};
        TServerDetails details;
        QCOMPARE(GetServerDetails(link, 100, details), TConnectOutcome::Connected);
        QVERIFY(!client.IsConnected);
        // All three requests go out even when an earlier reply did not match.
        QCOMPARE(client.Writes.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(int(client.Writes[i][0]), (QList<int>{11, 1, 3})[i]);
            // Identifiers 1, 2 and 3 in every row mean that connecting restarts the shared
            // counter; otherwise the second row would begin at 4.
            QCOMPARE(int(client.Writes[i][1]), i + 1);
        }
        QCOMPARE(details.LinkSpeedCheck, speedCheck);
        QCOMPARE(details.ServerVersionCheck, versionCheck);
        QCOMPARE(details.EncryptionVersionCheck, encryptionCheck);
        QCOMPARE(details.ServerVersion,
                 std::string(versionCheck == TReplyCheck::Matched ? "Server 4.7" : ""));
        QCOMPARE(details.EncryptionVersion,
                 std::string(encryptionCheck == TReplyCheck::Matched ? "Crypt 2" : ""));
        // The time of a matched reply depends on the clock, so only a failed check has a fixed
        // value to compare.
        if (speedCheck != TReplyCheck::Matched)
            QCOMPARE(details.LinkSpeedMs, 0u);
        QCOMPARE(m_boxes->Boxes(), boxes);
    }

    // The server closes after the link-speed reply: the error passes on,
    // but only once the connection is closed, and nothing is filled in.
    void errorDuringAnExchangeDisconnectsFirst() {
        TFakeTcpClient client;
        int answered = 0;
        client.Responder = [&answered](const QByteArray& request) {
            // The counter is 0 only for the first request, so the link speed is answered and the
            // server version is not.
            return answered++ == 0 ? Answer(request, -1, -1) : QByteArray();
        };
        bool connectedWhenThrown = true;
        TServerLink link{client};
        TServerDetails details;
        details.LinkSpeedMs = 99;
        try {
            GetServerDetails(link, 100, details);
            QFAIL("no error passed on");
        } catch (const TConnectionClosedError&) {
            // Has to be read inside the handler, to catch the state at the moment the error
            // arrives. The variable starts as true so that it cannot pass without being set.
            connectedWhenThrown = client.IsConnected;
        }
        QVERIFY(!connectedWhenThrown);
        // The link-speed and server-version requests were written; the encryption version is never
        // asked for.
        QCOMPARE(client.Writes.size(), 2);
        // The link-speed exchange had succeeded, yet 99 remains: results reach the caller only
        // when the whole sequence has.
        QCOMPARE(details.LinkSpeedMs, 99u);
    }

private:
    TempLog m_log;
    std::unique_ptr<TErrorBoxRecorder> m_boxes;
};

QTEST_GUILESS_MAIN(TestServerDetails)
#include "tst_serverdetails.moc"
