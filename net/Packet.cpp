/*
 * Builds and reads packets in a TPacketBuffer. Building runs from ClearPacket through PutInt32 to
 * FinishPacket, and until that last call the length field doubles as the write offset into the
 * payload. Reading uses ReadPosition instead, which GetString moves forward text by text up to the
 * end that the length field gives.
 */
#include "net/Packet.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

std::uint8_t PacketIdCounter = 0;

namespace {

constexpr std::size_t TextWorkArea = 1024;

// Payload bytes that actually arrived: none for a header of 8 or less.
std::uint32_t ReceivedPayloadSize(const TPacketBuffer& packet) {
    // The cap keeps the end inside Payload: a length field of 6000 counts as 5000 and gives 4992
    // payload bytes.
    const std::uint32_t length = std::min(PacketLength(packet), MaxPacketSize);
    return length > PacketHeaderSize ? length - PacketHeaderSize : 0;
}

} // namespace

std::uint32_t PacketLength(const TPacketBuffer& packet) {
    const std::uint8_t* b = packet.LengthBytes;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void SetPacketLength(TPacketBuffer& packet, std::uint32_t length) {
    for (int i = 0; i < 4; ++i)
        packet.LengthBytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
}

void ClearPacket(TPacketBuffer& packet) {
    // The payload keeps its old bytes; the length of 0 makes the next PutInt32 write over them
    // from the start.
    packet.Type = 0;
    packet.PacketId = 0;
    packet.Reserved[0] = 0;
    packet.Reserved[1] = 0;
    SetPacketLength(packet, 0);
    packet.ReadPosition = 0;
}

void PutInt32(TPacketBuffer& packet, std::uint32_t value) {
    const std::uint32_t offset = PacketLength(packet);
    // The limit is 4992 - 4 = 4988, the last offset at which 4 bytes fit. Subtracting from the
    // constant means that a large offset cannot wrap the sum.
    if (offset > MaxPayloadSize - 4)
        throw std::length_error("Packet payload is full");
    for (std::uint32_t i = 0; i < 4; ++i)
        packet.Payload[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    SetPacketLength(packet, offset + 4);
}

void FinishPacket(TPacketBuffer& packet, std::uint8_t packetId, std::uint8_t type) {
    packet.Type = type;
    packet.PacketId = packetId;
    SetPacketLength(packet, PacketLength(packet) + PacketHeaderSize);
}

std::string GetString(TPacketBuffer& packet) {
    const std::uint32_t end = ReceivedPayloadSize(packet);
    std::uint32_t& pos = packet.ReadPosition;
    if (pos >= end)
        return {};
    const char* text = reinterpret_cast<const char*>(packet.Payload + pos);
    const std::size_t available = end - pos;
    const std::size_t window = std::min(available, TextWorkArea);

    if (const auto* zero = static_cast<const char*>(std::memchr(text, 0, window))) {
        const auto length = static_cast<std::size_t>(zero - text);
        pos += static_cast<std::uint32_t>(length + 1);
        return std::string(text, length);
    }
    if (window < TextWorkArea) {
        // The payload ends before the text's zero byte.
        pos = end;
        return std::string(text, window);
    }
    // Too long for the work area: keep what fits with its terminator and
    // skip to the text's own zero byte, leaving that for the next read.
    const auto* zero = static_cast<const char*>(std::memchr(text + window, 0, available - window));
    // A text of 1500 characters read from position 0 returns its first 1023 and sets the position
    // to 1500. The next read finds the zero byte there at once, returns an empty text and moves to
    // 1501.
    pos = zero != nullptr ? pos + static_cast<std::uint32_t>(zero - text) : end;
    return std::string(text, TextWorkArea - 1);
}

std::uint8_t NextPacketId() {
    return ++PacketIdCounter;
}
