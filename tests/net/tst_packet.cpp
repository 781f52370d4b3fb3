/*
 * Checks how packets are built and read in memory, with no socket involved. The building tests
 * clear a buffer, append values, finish it with an identifier and a type, and compare the struct's
 * raw bytes with the expected wire bytes. The reading tests copy a payload in, set the length and
 * read position by hand, and follow both the text returned and the new position. The length field
 * counts only payload bytes while a packet is built, but includes the 8-byte header once it is
 * finished or received. The identifier counter is shared by the whole process, so its test sets it
 * first.
 */
#include <cstring>
#include <stdexcept>

#include <QtTest>

#include "net/Packet.h"

namespace {

// The buffer's memory from its first byte: the wire form of a finished packet.
QByteArray LeadingBytes(const TPacketBuffer& packet, std::uint32_t count) {
    // Holds only while type, identifier, length and payload lie in the struct in wire order from
    // offset 0, without extra gaps between them.
    return QByteArray(reinterpret_cast<const char*>(&packet), static_cast<qsizetype>(count));
}

} // namespace

class TestPacket : public QObject {
    Q_OBJECT
private slots:
    void builtRequestIsWireExact_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("id");
        QTest::addColumn<QList<quint32>>("values");
        QTest::addColumn<QByteArray>("wire");
        // Traced by byte: 0B is type 11, 01 the identifier, then two zero bytes, 0C000000 the
        // length 12 (8 header bytes plus one value of 4) with its low byte first, and 0xDEADBEEF
        // as EF BE AD DE.
        QTest::newRow("link speed, identifier 1")
            << 11 << 1 << QList<quint32>{0xDEADBEEF}
            << QByteArray::fromHex("0B0100000C000000EFBEADDE");
        QTest::newRow("server version, identifier 2")
            << 1 << 2 << QList<quint32>{} << QByteArray::fromHex("0102000008000000");
        QTest::newRow("encryption version, identifier 255")
            << 3 << 255 << QList<quint32>{} << QByteArray::fromHex("03FF000008000000");
        QTest::newRow("two values keep their order")
            << 11 << 7 << QList<quint32>{0x01020304, 0x80000000}
            << QByteArray::fromHex("0B0700001000000004030201"
                                   "00000080");
    }
    void builtRequestIsWireExact() {
        QFETCH(int, type);
        QFETCH(int, id);
        QFETCH(QList<quint32>, values);
        QFETCH(QByteArray, wire);
        TPacketBuffer packet;
        // Leftovers of an earlier packet must not show through.
        std::memset(&packet, 0xA5, sizeof packet);
        ClearPacket(packet);
        for (const quint32 value : values)
            PutInt32(packet, value);
        FinishPacket(packet, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(type));
        QCOMPARE(PacketLength(packet), static_cast<std::uint32_t>(wire.size()));
        QCOMPARE(LeadingBytes(packet, PacketLength(packet)).toHex(' '), wire.toHex(' '));
        // The 0xA5 fill covered the read position too, so 0 shows that it was reset and that
        // appending values does not move it.
        QCOMPARE(packet.ReadPosition, 0u);
    }

    void lengthCountsPayloadWhileBuilding() {
        TPacketBuffer packet;
        ClearPacket(packet);
        QCOMPARE(PacketLength(packet), 0u);
        PutInt32(packet, 1);
        PutInt32(packet, 2);
        QCOMPARE(PacketLength(packet), 8u);
        SetPacketLength(packet, 0x12345678);
        // The length sits in bytes 4 to 7 of the header, so the first four bytes are skipped.
        QCOMPARE(LeadingBytes(packet, 8).mid(4).toHex(), QByteArray("78563412"));
        QCOMPARE(PacketLength(packet), 0x12345678u);
    }

    void putInt32StopsAtTheFullPacket() {
        TPacketBuffer packet;
        std::memset(&packet, 0x5A, sizeof packet);
        ClearPacket(packet);
        // Fills the payload to its last byte; the length check after the loop can hold only
        // because MaxPayloadSize is a multiple of 4.
        for (std::uint32_t i = 0; i < MaxPayloadSize / 4; ++i)
            PutInt32(packet, i);
        QCOMPARE(PacketLength(packet), MaxPayloadSize);
        QVERIFY_THROWS_EXCEPTION(std::length_error, PutInt32(packet, 0xFFFFFFFF));
        // A refused value must leave the length as it was, so the packet can still be finished and
        // sent.
        QCOMPARE(PacketLength(packet), MaxPayloadSize);
        // The array reaches beyond the payload limit. The 0x5A fill there must survive both the
        // clearing and the refused write.
        for (std::uint32_t i = MaxPayloadSize; i < MaxPacketSize; ++i)
            QCOMPARE(packet.Payload[i], std::uint8_t{0x5A});
        QCOMPARE(packet.ReadPosition, 0u);
        // Finishing adds the 8 header bytes to the length, which takes a full payload to exactly
        // MaxPacketSize.
        FinishPacket(packet, 1, 11);
        QCOMPARE(PacketLength(packet), MaxPacketSize);
    }

    void putInt32RefusesAnyLengthBeyondThePayload() {
        TPacketBuffer packet;
        ClearPacket(packet);
        // Adding 4 to 0xFFFFFFFE in 32 bits wraps to 2, so a limit check made on that sum would
        // let the write through, far outside the array.
        SetPacketLength(packet, 0xFFFFFFFE);
        QVERIFY_THROWS_EXCEPTION(std::length_error, PutInt32(packet, 1));
        QCOMPARE(PacketLength(packet), 0xFFFFFFFEu);
    }

    void identifierWrapsAfter255() {
        PacketIdCounter = 0;
        std::uint8_t last = 0;
        for (int i = 1; i <= 255; ++i) {
            last = NextPacketId();
            QCOMPARE(int(last), i);
        }
        // The counter is 8 bits wide: 255 + 1 gives 0, and 0 is handed out like any other
        // identifier before 1 comes round again.
        QCOMPARE(int(NextPacketId()), 0);
        QCOMPARE(int(NextPacketId()), 1);
        QCOMPARE(int(PacketIdCounter), 1);
    }

    void getString_data() {
        // The length column is the header's value, so the received payload is length - 8 bytes.
        // The position column is where ReadPosition must stand after the call.
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<quint32>("length");
        QTest::addColumn<quint32>("start");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<quint32>("position");

        const QByteArray a2000(2000, 'a');
        const QByteArray b1023(1023, 'b');
        const QByteArray c1024(1024, 'c');
        const QByteArray d1500(1500, 'd');
        const QByteArray full(4992, 'e');
        const auto len = [](const QByteArray& payload) { return quint32(8 + payload.size()); };
        const auto z = [](QByteArray bytes) { return bytes.append('\0'); };

        QTest::newRow("short text")
            << z("1.2.3") << len(z("1.2.3")) << 0u << QByteArray("1.2.3") << 6u;
        QTest::newRow("empty payload") << QByteArray() << 8u << 0u << QByteArray("") << 0u;
        // A length of 3 is less than the header itself; 3 - 8 in unsigned arithmetic would be a
        // huge payload, so it has to count as none.
        QTest::newRow("length below 8") << z("abc") << 3u << 0u << QByteArray("") << 0u;
        QTest::newRow("length 0") << z("abc") << 0u << 0u << QByteArray("") << 0u;
        QTest::newRow("zero byte first")
            << z(QByteArray(1, '\0') + "x") << 11u << 0u << QByteArray("") << 1u;
        QTest::newRow("no zero before the end")
            << QByteArray("abcd") << 12u << 0u << QByteArray("abcd") << 4u;
        QTest::newRow("stops at the received end")
            << z("abcdef") << 11u << 0u << QByteArray("abc") << 3u;
        QTest::newRow("8-bit characters unchanged")
            << z("\xE9t\xE9") << 12u << 0u << QByteArray("\xE9t\xE9") << 4u;
        // A text is cut to 1023 characters but skipped as a whole. The position stops on its zero
        // byte, at 2000, whereas a text that fits has its zero byte consumed too, as in the next
        // row: 1023 + 1 = 1024.
        QTest::newRow("2000 characters")
            << z(a2000) << len(z(a2000)) << 0u << a2000.left(1023) << 2000u;
        QTest::newRow("exactly 1023 characters")
            << z(b1023) << len(z(b1023)) << 0u << b1023 << 1024u;
        QTest::newRow("1024 characters")
            << z(c1024) << len(z(c1024)) << 0u << c1024.left(1023) << 1024u;
        QTest::newRow("1500 characters without zero")
            << d1500 << len(d1500) << 0u << d1500.left(1023) << 1500u;
        // The length is capped to the 4992 payload bytes. From 3000 that leaves 1992 characters,
        // of which 1023 are returned while the position goes to the end.
        QTest::newRow("long text without zero in a capped packet")
            << full << 0xFFFFFFFFu << 3000u << full.left(1023) << 4992u;
        QTest::newRow("from the read position")
            << z("ab") + z("cd") << 14u << 3u << QByteArray("cd") << 6u;
        QTest::newRow("read position at the end") << z("ab") << 11u << 3u << QByteArray("") << 3u;
        QTest::newRow("read position past the end")
            << z("abcdef") << 12u << 9u << QByteArray("") << 9u;
    }
    void getString() {
        QFETCH(QByteArray, payload);
        QFETCH(quint32, length);
        QFETCH(quint32, start);
        QFETCH(QByteArray, expected);
        QFETCH(quint32, position);
        TPacketBuffer packet;
        // Bytes beyond the received payload are never text.
        std::memset(&packet, 'X', sizeof packet);
        ClearPacket(packet);
        std::memcpy(packet.Payload, payload.constData(), static_cast<size_t>(payload.size()));
        SetPacketLength(packet, length);
        packet.ReadPosition = start;
        QCOMPARE(QByteArray::fromStdString(GetString(packet)), expected);
        QCOMPARE(packet.ReadPosition, position);
    }

    void textsFollowOneAnother() {
        const QByteArray payload =
            QByteArray("first") + '\0' + QByteArray(1100, 'L') + '\0' + QByteArray("third") + '\0';
        TPacketBuffer packet;
        ClearPacket(packet);
        std::memcpy(packet.Payload, payload.constData(), static_cast<size_t>(payload.size()));
        SetPacketLength(packet, static_cast<std::uint32_t>(8 + payload.size()));
        // Each call goes on from the position the one before left, so these checks depend on their
        // order.
        QCOMPARE(GetString(packet), std::string("first"));
        QCOMPARE(GetString(packet), std::string(1023, 'L'));
        // The long text's zero byte is left for the next read: an empty text.
        QCOMPARE(GetString(packet), std::string());
        QCOMPARE(GetString(packet), std::string("third"));
        QCOMPARE(GetString(packet), std::string());
    }
};

QTEST_GUILESS_MAIN(TestPacket)
#include "tst_packet.moc"
