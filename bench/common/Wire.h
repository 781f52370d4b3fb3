/*
 * Speaks the client side of the protocol over plain blocking sockets: a caller connects to
 * loopback, sends a ping or a text request with SendAll, then takes the answer with RecvReply. A
 * frame is an 8-byte header, holding type, id and a little-endian length, followed by its payload.
 * Nothing is kept between calls, so the order of requests and the closing of the descriptor rest
 * with the caller.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

// The protocol's frames written by hand, for the floors: no library of the
// project is used on this side.
namespace bench {

inline constexpr std::uint32_t FrameHeaderSize = 8;
inline constexpr std::uint32_t FrameMaxSize = 5000;

// The length counts the header too: bytes 12, 0, 0, 0 give 12, a header and 4 bytes of payload.
// Widening before the shift keeps the top byte out of a sign bit.
inline std::uint32_t FrameLength(const std::uint8_t* header) {
    return static_cast<std::uint32_t>(header[4]) | static_cast<std::uint32_t>(header[5]) << 8 |
           static_cast<std::uint32_t>(header[6]) << 16 |
           static_cast<std::uint32_t>(header[7]) << 24;
}

inline std::array<std::uint8_t, 12> PingFrame(std::uint8_t id) {
    return {11, id, 0, 0, 12, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE};
}

inline std::array<std::uint8_t, 8> TextRequestFrame(std::uint8_t type, std::uint8_t id) {
    return {type, id, 0, 0, 8, 0, 0, 0};
}

inline bool SendAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A stream socket may take fewer bytes than asked, so the next pass goes on from there.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool RecvAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed before the whole size had come.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one reply frame; false when the connection fails or the type is not
// the one expected.
inline bool RecvReply(int fd, std::uint8_t expectedType) {
    std::uint8_t frame[FrameMaxSize];
    if (!RecvAll(fd, frame, FrameHeaderSize))
        return false;
    std::uint32_t length = FrameLength(frame);
    // Keeps the read below inside frame, whatever length the header claims.
    if (length > FrameMaxSize)
        length = FrameMaxSize;
    if (length > FrameHeaderSize && !RecvAll(fd, frame + FrameHeaderSize, length - FrameHeaderSize))
        return false;
    return frame[0] == expectedType;
}

inline sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A blocking socket connected to 127.0.0.1:port, or -1.
inline int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace bench
