#include "net/Packet.h"

#include <algorithm>
#include <array>
#include <stdexcept>

std::uint8_t PacketIdCounter = 0;

namespace {

constexpr std::size_t TextWorkArea = 1024;

// Payload bytes that actually arrived: none for a header of 8 or less.
std::uint32_t ReceivedPayloadSize(const TPacketBuffer& packet) {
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
    packet.Type = 0;
    packet.PacketId = 0;
    packet.Reserved[0] = 0;
    packet.Reserved[1] = 0;
    SetPacketLength(packet, 0);
    packet.ReadPosition = 0;
}

void PutInt32(TPacketBuffer& packet, std::uint32_t value) {
    const std::uint32_t offset = PacketLength(packet);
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
    std::array<char, TextWorkArea> work;
    std::size_t copied = 0;
    std::size_t read = 0;
    std::uint32_t& pos = packet.ReadPosition;

    while (read < TextWorkArea && pos < end) {
        const std::uint8_t byte = packet.Payload[pos++];
        ++read;
        if (byte == 0)
            return std::string(work.data(), copied);
        work[copied++] = static_cast<char>(byte);
    }

    if (read == TextWorkArea) {
        // Too long for the work area: keep what fits with its terminator and
        // skip to the text's own zero byte, leaving that for the next read.
        while (pos < end && packet.Payload[pos] != 0)
            ++pos;
        return std::string(work.data(), TextWorkArea - 1);
    }
    return std::string(work.data(), copied);
}

std::uint8_t NextPacketId() {
    return ++PacketIdCounter;
}
