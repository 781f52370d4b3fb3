/*
 * Checks the server's protocol core and its command line parsing without a socket or a process.
 * Request bytes go straight into a TFrameHandler, either through Feed, which keeps unfinished
 * input between calls, or through AnswerLone, which takes one complete frame or nothing, and the
 * replies are compared byte for byte. The handler carries held bytes, an answer count and an error
 * from call to call, so the order of calls on one handler matters and independent checks build a
 * new one. The option tests pass argument lists to ParseServerOptions and look at the resulting
 * fields or at the text of the TUsageError.
 */
#include <QtTest>

#include "server/FrameHandler.h"
#include "server/ServerOptions.h"

namespace {

// The lengths of these texts are built into the expected replies: a text reply is 8 header bytes,
// the text and a closing NUL, so 8 + 7 + 1 = 16 (hex 10) and 8 + 5 + 1 = 14 (hex 0E). Changing a
// text means changing those length fields too.
const TServerTexts Texts{"Ref 9.1", "Enc 4"};

// Returns the replies of this call alone, since the vector starts empty each time. Replies made
// before a protocol error are returned as well, so a caller that cares about failure must pass ok.
QByteArray Feed(TFrameHandler& frames, const QByteArray& bytes, bool* ok = nullptr) {
    std::vector<std::uint8_t> replies;
    const bool fed = frames.Feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                 static_cast<std::size_t>(bytes.size()), replies);
    if (ok != nullptr)
        *ok = fed;
    return QByteArray(reinterpret_cast<const char*>(replies.data()),
                      static_cast<qsizetype>(replies.size()));
}

// An empty result means that the handler declined the bytes, because a real reply has at least its
// 8-byte header. The buffer has a fixed size and must hold the largest reply; the "largest
// request" row puts 5000 bytes into it.
QByteArray AnswerLone(TFrameHandler& frames, const QByteArray& bytes) {
    std::uint8_t reply[TFrameHandler::LoneReplyRoom];
    const std::size_t size =
        frames.AnswerLone(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                          static_cast<std::size_t>(bytes.size()), reply);
    return QByteArray(reinterpret_cast<const char*>(reply), static_cast<qsizetype>(size));
}

QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot of the same name ending in _data exists,
// it runs first, and the test then runs once for each row, fetching the columns by name.
class TestFrameHandler : public QObject {
    Q_OBJECT
private slots:
    // In these frames byte 0 is the type, byte 1 an identifier that the reply repeats, bytes 2 and
    // 3 are reserved, and bytes 4 to 7 give the length, low byte first, with the header counted.
    // So 0C000000 is 12: 8 header bytes and 4 of payload.
    void replies_data() {
        QTest::addColumn<QByteArray>("requests");
        QTest::addColumn<QByteArray>("replies");
        // The NUL is added as a separate char because a C string appended to a QByteArray ends
        // before its own terminator.
        QTest::newRow("server version")
            << Hex("0101000008000000") << Hex("0201000010000000") + "Ref 9.1" + '\0';
        QTest::newRow("encryption version")
            << Hex("03C8000008000000") << Hex("04C800000E000000") + "Enc 4" + '\0';
        QTest::newRow("link speed echoes its payload")
            << Hex("0B0100000C000000EFBEADDE") << Hex("0C0100000C000000EFBEADDE");
        QTest::newRow("link speed without payload")
            << Hex("0B07000008000000") << Hex("0C07000008000000");
        // The length 0A is 10, so "AB" belongs to this frame. It has to be consumed though it is
        // unused, or Pending() would not be 0 afterwards.
        QTest::newRow("payload of a text request ignored")
            << Hex("010500000A0000004142") << Hex("0205000010000000") + "Ref 9.1" + '\0';
        // The reply has zeros where the request had FFFF, so the header is not simply copied back.
        // The length 0D is 13, which also shows that an odd length gets no padding.
        QTest::newRow("reserved bytes ignored")
            << Hex("0B09FFFF0D0000000102030405") << Hex("0C0900000D0000000102030405");
        // 88130000 is hex 1388, or 5000: the header and 4992 bytes of payload. This is the upper
        // edge, as 5001 is refused in protocolErrors_data.
        QTest::newRow("largest request") << Hex("0B02000088130000") + QByteArray(4992, 'z')
                                         << Hex("0C02000088130000") + QByteArray(4992, 'z');
        // The adjacent literals join into one string of 12 + 8 + 8 = 28 bytes. The replies must
        // come in the order of the requests, with no gap between them.
        QTest::newRow("three requests at once")
            << Hex("0B0100000C000000EFBEADDE"
                   "0102000008000000"
                   "0303000008000000")
            << Hex("0C0100000C000000EFBEADDE") + Hex("0202000010000000") + "Ref 9.1" + '\0' +
                   Hex("040300000E000000") + "Enc 4" + '\0';
    }
    void replies() {
        QFETCH(QByteArray, requests);
        QFETCH(QByteArray, replies);
        TFrameHandler whole(Texts);
        bool ok = false;
        QCOMPARE(Feed(whole, requests, &ok).toHex(' '), replies.toHex(' '));
        QVERIFY(ok);
        QCOMPARE(whole.Pending(), std::size_t{0});

        // The same bytes one at a time give the same replies.
        TFrameHandler split(Texts);
        QByteArray got;
        for (const char byte : requests) {
            // The flag is checked after every byte, because a frame that is merely incomplete must
            // not count as an error.
            got += Feed(split, QByteArray(1, byte), &ok);
            QVERIFY(ok);
        }
        QCOMPARE(got.toHex(' '), replies.toHex(' '));
        QCOMPARE(split.Pending(), std::size_t{0});

        // Answered alone, a lone frame gets the same reply and counts as
        // answered; several are left to Feed.
        TFrameHandler lone(Texts);
        // The row holds a single frame when the length in its first header equals the whole input.
        // For the three requests that is 12 against 28, so AnswerLone must decline them. Every row
        // has to contain at least a full header for this read.
        const bool single =
            Protocol::HeaderLength(reinterpret_cast<const std::uint8_t*>(requests.constData())) ==
            static_cast<std::uint32_t>(requests.size());
        QCOMPARE(AnswerLone(lone, requests).toHex(' '), single ? replies.toHex(' ') : QByteArray());
        QCOMPARE(lone.FramesAnswered(), single ? 1u : 0u);
        QCOMPARE(lone.Pending(), std::size_t{0});
    }

    // Part of a frame, or a frame and part of the next, is not answered alone.
    void answerLoneTakesExactlyOneFrame() {
        TFrameHandler frames(Texts);
        const QByteArray ping = Hex("0B0100000C000000EFBEADDE");
        // The ping is 12 bytes long, so these inputs are one byte short, three bytes too long
        // (15), and too short even to hold the length field.
        QCOMPARE(AnswerLone(frames, ping.left(11)), QByteArray());
        QCOMPARE(AnswerLone(frames, ping + ping.left(3)), QByteArray());
        QCOMPARE(AnswerLone(frames, ping.left(7)), QByteArray());
        QCOMPARE(frames.FramesAnswered(), 0u);
        // Nor while bytes of a frame begun earlier are held.
        QCOMPARE(Feed(frames, ping.left(5)), QByteArray());
        // The five held bytes come first in the stream, so answering this ping now would break the
        // order.
        QCOMPARE(AnswerLone(frames, ping), QByteArray());
        // The last seven bytes complete the held five. A correct reply here also shows that the
        // declined AnswerLone call stored nothing of its input.
        QCOMPARE(Feed(frames, ping.mid(5)).toHex(), Hex("0C0100000C000000EFBEADDE").toHex());
    }

    void incompleteFrameIsHeldBack() {
        TFrameHandler frames(Texts);
        QCOMPARE(Feed(frames, Hex("0B0400000C000000EF")), QByteArray());
        // Nine bytes are held: the full header and one of the four payload bytes. The next call
        // brings the other three and the first byte of another frame, which stays pending.
        QCOMPARE(frames.Pending(), std::size_t{9});
        QCOMPARE(Feed(frames, Hex("BEADDE01")).toHex(), QByteArray("0c0400000c000000efbeadde"));
        QCOMPARE(frames.Pending(), std::size_t{1});
    }

    void replyLimitHoldsFramesBack() {
        // Three requests read at once; replies of 16, 12 and 15 bytes.
        const QByteArray requests = Hex("0101000008000000"
                                        "0B0200000C000000EFBEADDE"
                                        "0303000008000000");
        const QByteArray all = Hex("0201000010000000") + "Ref 9.1" + '\0' +
                               Hex("0C0200000C000000EFBEADDE") + Hex("040300000E000000") + "Enc 4" +
                               '\0';
        TFrameHandler frames(Texts);
        // One vector serves all three calls, because the limit applies to its total size and not
        // to what a single call adds.
        std::vector<std::uint8_t> replies;
        // Answering stops once the replies reach the limit.
        QVERIFY(frames.Feed(reinterpret_cast<const std::uint8_t*>(requests.constData()),
                            static_cast<std::size_t>(requests.size()), replies, 1));
        // The limit is tested before a frame is answered, so a reply may go past it: 0 is below 1,
        // the 16-byte reply is added, and 16 then stops the loop.
        QCOMPARE(replies.size(), std::size_t{16});
        QVERIFY(frames.FrameWaiting());
        // With no new bytes, the held frames are answered as room comes.
        QVERIFY(frames.Feed(nullptr, 0, replies, 20));
        // 16 is below 20, so the 12-byte reply is added and 28 stops the loop. If only new bytes
        // counted, 12 would still be under 20 and the third request would be answered too.
        QCOMPARE(replies.size(), std::size_t{28});
        QVERIFY(frames.FrameWaiting());
        QVERIFY(frames.Feed(nullptr, 0, replies));
        QVERIFY(!frames.FrameWaiting());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(replies.data()),
                            static_cast<qsizetype>(replies.size()))
                     .toHex(' '),
                 all.toHex(' '));
        QCOMPARE(frames.Pending(), std::size_t{0});
    }

    // A frame is waiting when Feed could act on it without more input, whether by answering or by
    // refusing it.
    void frameWaiting_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("waiting");
        QTest::newRow("nothing") << QByteArray() << false;
        QTest::newRow("part of a header") << Hex("0B01000010") << false;
        QTest::newRow("part of a frame") << Hex("0B0100000C000000EF") << false;
        QTest::newRow("whole frame") << Hex("0B0100000C000000EFBEADDE") << true;
        // Eight bytes are enough here and in the next row: a bad length or type can be refused
        // from the header, so the absent payload is not waited for.
        QTest::newRow("header too long") << Hex("0B01000089130000") << true;
        QTest::newRow("unknown type") << Hex("050100000C000000") << true;
    }
    void frameWaiting() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, waiting);
        TFrameHandler frames(Texts);
        std::vector<std::uint8_t> replies;
        // Limit 0: nothing is answered, every byte is held.
        QVERIFY(frames.Feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size()), replies, 0));
        // With the limit at 0 even the bad headers were taken without an error, so FrameWaiting is
        // what tells the caller that another Feed has work to do.
        QCOMPARE(frames.FrameWaiting(), waiting);
        QVERIFY(replies.empty());
    }

    void protocolErrors_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("error");
        QTest::newRow("length 0") << Hex("0101000000000000") << "length 0 below 8";
        QTest::newRow("length 7") << Hex("0101000007000000") << "length 7 below 8";
        QTest::newRow("length 5001") << Hex("0B01000089130000") << "length 5001 above 5000";
        // The length is read as unsigned. Taken as a signed number it would be -1 and be reported
        // as below 8 instead.
        QTest::newRow("length 0xFFFFFFFF")
            << Hex("0B010000FFFFFFFF") << "length 4294967295 above 5000";
        QTest::newRow("reply type sent as a request")
            << Hex("0201000008000000") << "unknown type 2";
        QTest::newRow("type 0") << Hex("0001000008000000") << "unknown type 0";
        QTest::newRow("type 12") << Hex("0C0100000C000000") << "unknown type 12";
    }
    void protocolErrors() {
        QFETCH(QByteArray, header);
        QFETCH(QString, error);
        TFrameHandler frames(Texts);
        bool ok = true;
        // The request before the bad frame is still answered; the bad one is
        // refused on its header alone.
        const QByteArray replies = Feed(frames, Hex("0B0100000C000000EFBEADDE") + header, &ok);
        // Failure and replies come together: the caller still gets the answer to the good request
        // and must not discard it because Feed returned false.
        QVERIFY(!ok);
        QCOMPARE(replies.toHex(), QByteArray("0c0100000c000000efbeadde"));
        QCOMPARE(QString::fromStdString(frames.Error()), error);
        // The error is final for this handler: even a valid request gets no reply and false again.
        QCOMPARE(Feed(frames, Hex("0101000008000000"), &ok), QByteArray());
        QVERIFY(!ok);

        // Alone, the bad frame is left to Feed, which refuses it.
        TFrameHandler lone(Texts);
        QCOMPARE(AnswerLone(lone, header), QByteArray());
        QCOMPARE(Feed(lone, header, &ok), QByteArray());
        QVERIFY(!ok);
        QCOMPARE(QString::fromStdString(lone.Error()), error);
    }

    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("idle");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<bool>("help");
        // The expected texts come from a default-constructed options object, so the default
        // wording can change without touching the rows. The port 5000 and the idle time 60 are
        // written out and are checked as fixed values.
        const TServerOptions d;
        const QString v = QString::fromStdString(d.Texts.Version);
        const QString e = QString::fromStdString(d.Texts.EncryptionVersion);
        // No address named: both loopbacks, chosen when the server listens.
        QTest::newRow("defaults") << QStringList() << "" << 5000 << 60 << v << e << false;
        // An empty next argument is a value and not a missing one, and 0 is accepted both for the
        // port and for the idle time.
        QTest::newRow("values as next arguments")
            << QStringList{"--listen",          "127.0.0.2", "--port",         "0",
                           "--idle-timeout",    "0",         "--version-text", "V 2",
                           "--encryption-text", ""}
            << "127.0.0.2" << 0 << 0 << "V 2"
            << "" << false;
        QTest::newRow("IPv6 and IPv4, in their order")
            << QStringList{"--listen", "::1", "--listen=127.0.0.1", "--listen", "fe80::2"}
            << "::1 127.0.0.1 fe80::2" << 5000 << 60 << v << e << false;
        // Only the first = separates name from value, so the text is "a=b". 65535 is the highest
        // port accepted.
        QTest::newRow("values after =")
            << QStringList{"--port=65535", "--idle-timeout=5", "--version-text=a=b"} << ""
            << 65535 << 5 << "a=b" << e << false;
        // 4991 characters, the closing NUL and the 8-byte header make exactly the 5000 bytes a
        // packet may have.
        QTest::newRow("longest text")
            << QStringList{"--version-text", QString(4991, 'x')} << "" << 5000 << 60
            << QString(4991, 'x') << e << false;
        QTest::newRow("help") << QStringList{"-h"} << "" << 5000 << 60 << v << e << true;
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(int, idle);
        QFETCH(QString, version);
        QFETCH(QString, encryption);
        QFETCH(bool, help);
        // The list holds the arguments alone, without a program name in front; the defaults row
        // passes an empty one.
        std::vector<std::string> argv;
        for (const QString& arg : args)
            argv.push_back(arg.toStdString());
        const TServerOptions options = ParseServerOptions(argv);
        QStringList addresses;
        for (const std::string& one : options.ListenAddresses)
            addresses << QString::fromStdString(one);
        QCOMPARE(addresses.join(' '), address);
        QCOMPARE(options.Port, port);
        QCOMPARE(options.IdleTimeoutSeconds, idle);
        QCOMPARE(QString::fromStdString(options.Texts.Version), version);
        QCOMPARE(QString::fromStdString(options.Texts.EncryptionVersion), encryption);
        QCOMPARE(options.Help, help);
    }

    void limitOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("frameTimeout");
        QTest::addColumn<int>("queueLimit");
        QTest::newRow("defaults") << QStringList{} << 10 << 64;
        QTest::newRow("frame time-out") << QStringList{"--frame-timeout", "3"} << 3 << 64;
        // Zero is a valid frame time-out, whereas a queue limit of 0 is refused in
        // badOptions_data.
        QTest::newRow("no frame time-out") << QStringList{"--frame-timeout=0"} << 0 << 64;
        QTest::newRow("queue limit") << QStringList{"--queue-limit", "512"} << 10 << 512;
    }
    void limitOptions() {
        QFETCH(QStringList, args);
        QFETCH(int, frameTimeout);
        QFETCH(int, queueLimit);
        std::vector<std::string> argv;
        for (const QString& arg : args)
            argv.push_back(arg.toStdString());
        const TServerOptions options = ParseServerOptions(argv);
        QCOMPARE(options.FrameTimeoutSeconds, frameTimeout);
        QCOMPARE(options.QueueLimitMiB, queueLimit);
    }

    // Each reason is only a part of the expected message, so the rest of the wording is free to
    // change.
    void badOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        QTest::newRow("port above 65535") << QStringList{"--port", "65536"} << "--port needs";
        QTest::newRow("negative port") << QStringList{"--port", "-1"} << "--port needs";
        // The whole value has to be a number; leading digits are not enough.
        QTest::newRow("port not a number") << QStringList{"--port", "50x"} << "--port needs";
        QTest::newRow("host name to listen on")
            << QStringList{"--listen", "localhost"} << "--listen needs an IPv4 or IPv6 address";
        QTest::newRow("IPv6 in brackets")
            << QStringList{"--listen", "[::1]"} << "--listen needs an IPv4 or IPv6 address";
        QTest::newRow("IPv4 address with a port")
            << QStringList{"--listen", "127.0.0.1:5000"} << "--listen needs an IPv4 or IPv6";
        // Duplicates are found by comparing the addresses themselves and not their spelling, while
        // the message quotes the second one as it was typed.
        QTest::newRow("one address twice, written two ways")
            << QStringList{"--listen", "::1", "--listen", "0:0::1"} << "--listen 0:0::1 is given twice";
        QTest::newRow("missing value") << QStringList{"--idle-timeout"} << "needs a value";
        QTest::newRow("unknown option") << QStringList{"--verbose"} << "unknown option";
        QTest::newRow("queue limit 0") << QStringList{"--queue-limit", "0"} << "--queue-limit needs";
        QTest::newRow("negative frame time-out")
            << QStringList{"--frame-timeout", "-1"} << "--frame-timeout needs";
        // One character more than the longest text accepted: 8 + 4992 + 1 is 5001.
        QTest::newRow("text too long for a packet")
            << QStringList{"--encryption-text", QString(4992, 'x')} << "longer than 4991";
    }
    void badOptions() {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        std::vector<std::string> argv;
        for (const QString& arg : args)
            argv.push_back(arg.toStdString());
        // QFAIL is reached only if parsing did not throw. An exception of another type is not
        // caught here, so it cannot pass for a usage error.
        try {
            ParseServerOptions(argv);
            QFAIL("accepted");
        } catch (const TUsageError& e) {
            QVERIFY2(QString(e.what()).contains(reason), e.what());
        }
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFrameHandler)
#include "tst_framehandler.moc"
