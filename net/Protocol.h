#pragma once

// The wire protocol in one place: the client, the link monitor and the
// reference server all speak it from here. Header-only and Qt-free, so the
// server can use it without the client's code.

#include <cstddef>
#include <cstdint>

namespace Protocol {

// Every packet starts with this header: type, identifier, two reserved
// bytes, then the whole packet's length (header included), little-endian.
inline constexpr std::uint32_t HeaderSize = 8;
inline constexpr std::uint32_t MaxPacketSize = 5000;
inline constexpr std::size_t TypeOffset = 0;
inline constexpr std::size_t IdOffset = 1;
inline constexpr std::size_t LengthOffset = 4;

enum TPacketType : std::uint8_t {
    ServerVersionRequest = 1,
    ServerVersionReply = 2,
    EncryptionVersionRequest = 3,
    EncryptionVersionReply = 4,
    LinkSpeedRequest = 11,
    LinkSpeedReply = 12,
};

// The test value a link-speed request carries; the reply echoes it.
inline constexpr std::uint32_t LinkSpeedProbe = 0xDEADBEEF;

// The reply a request is answered with; 0 for a type no one asks with.
constexpr std::uint8_t ReplyTypeOf(std::uint8_t requestType) {
    switch (requestType) {
    case ServerVersionRequest:
        return ServerVersionReply;
    case EncryptionVersionRequest:
        return EncryptionVersionReply;
    case LinkSpeedRequest:
        return LinkSpeedReply;
    default:
        return 0;
    }
}

constexpr bool IsRequestType(std::uint8_t type) { return ReplyTypeOf(type) != 0; }

// The length field of a header whose 8 bytes start at `header`.
constexpr std::uint32_t HeaderLength(const std::uint8_t* header) {
    const std::uint8_t* b = header + LengthOffset;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Writes a whole header into the 8 bytes at `header`.
constexpr void PutHeader(std::uint8_t* header, std::uint8_t type, std::uint8_t id,
                         std::uint32_t length) {
    header[TypeOffset] = type;
    header[IdOffset] = id;
    header[2] = 0;
    header[3] = 0;
    for (std::size_t i = 0; i < 4; ++i)
        header[LengthOffset + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

} // namespace Protocol
