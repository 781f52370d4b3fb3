#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/Protocol.h"

inline constexpr std::uint32_t PacketHeaderSize = Protocol::HeaderSize;
inline constexpr std::uint32_t MaxPacketSize = Protocol::MaxPacketSize;

// The most payload a packet can carry: a packet is at most MaxPacketSize
// bytes long, header included.
inline constexpr std::uint32_t MaxPayloadSize = MaxPacketSize - PacketHeaderSize;

// One packet being built or received. The first 8 bytes are the wire header
// exactly (the length little-endian), so a finished packet is sent as the
// first PacketLength() bytes of the buffer.
struct TPacketBuffer {
    std::uint8_t Type;
    std::uint8_t PacketId;
    std::uint8_t Reserved[2];
    std::uint8_t LengthBytes[4];
    std::uint8_t Payload[MaxPacketSize];
    std::uint32_t ReadPosition;
};

static_assert(offsetof(TPacketBuffer, LengthBytes) == 4);
static_assert(offsetof(TPacketBuffer, Payload) == PacketHeaderSize);

// While building: payload bytes put so far, plus 8 once finished. After
// receipt: the header's length after the 5000-byte cap.
std::uint32_t PacketLength(const TPacketBuffer& packet);
void SetPacketLength(TPacketBuffer& packet, std::uint32_t length);

// Type, identifier, reserved bytes, length and read position := 0.
void ClearPacket(TPacketBuffer& packet);

// Appends the value's 4 bytes, least significant first. Throws
// std::length_error, leaving the buffer as it was, when the value would take
// the packet past MaxPacketSize.
void PutInt32(TPacketBuffer& packet, std::uint32_t value);

// Sets type and identifier and counts the header in the length; called once,
// after the last payload value.
void FinishPacket(TPacketBuffer& packet, std::uint8_t packetId, std::uint8_t type);

// Reads one zero-terminated text at the read position: at most 1023
// characters, never past the end of the received payload.
std::string GetString(TPacketBuffer& packet);

// The process-wide packet identifier counter; ConnectToServer resets it.
extern std::uint8_t PacketIdCounter;

// Advances the counter, 255 wrapping to 0, and returns the new value.
std::uint8_t NextPacketId();
