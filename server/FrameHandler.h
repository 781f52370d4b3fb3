#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/Protocol.h"
#include "server/Buffers.h"

// What the server answers to the two text requests.
struct TServerTexts {
    std::string Version;
    std::string EncryptionVersion;
};

// The longest reply text: text, its zero byte and the header fit in one
// packet of the largest size.
inline constexpr std::size_t MaxReplyTextSize =
    Protocol::MaxPacketSize - Protocol::HeaderSize - 1;

// The protocol of one client connection, apart from any socket: bytes in,
// replies out. Frames may arrive split or several at once. A length below
// the header's size or above the largest packet, or a type that is not a
// request, is a protocol error after which the connection is to be closed.
// Small on purpose, one per client: only the bytes of a frame not yet whole
// are kept, inline while they are few.
class TFrameHandler {
public:
    // The texts are the server's, shared by all its clients: they must
    // outlive the handler.
    explicit TFrameHandler(const TServerTexts& texts) : m_texts(&texts) {}
    explicit TFrameHandler(TServerTexts&&) = delete;

    // Consumes size bytes and appends the replies to every frame they
    // complete. Once replies holds replyLimit bytes it stops answering: the
    // frames left wait for a later call, which may bring no bytes. Returns
    // false on a protocol error (see Error()); every later call returns false
    // as well.
    bool Feed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& replies,
              std::size_t replyLimit = SIZE_MAX);

    // The usual exchange in one step: when nothing is pending and the bytes
    // are exactly one whole, valid frame, writes its reply to out (room for
    // LoneReplyRoom bytes) and returns the reply's size. Otherwise returns 0
    // and leaves everything as it was, for Feed to take the bytes.
    static constexpr std::size_t LoneReplyRoom = Protocol::MaxPacketSize;
    std::size_t AnswerLone(const std::uint8_t* data, std::size_t size, std::uint8_t* out);

    // True while a whole frame (or a bad header) waits to be answered.
    bool FrameWaiting() const;

    // Empty until a protocol error.
    std::string Error() const;

    // Bytes of an incomplete frame (or of frames waiting) held for the next Feed.
    std::size_t Pending() const { return m_pending.Size(); }
    // The heap memory those bytes take.
    std::size_t PendingCapacity() const { return m_pending.Capacity(); }

    // Frames answered so far, wrapping: a change tells that a new frame has begun.
    std::uint32_t FramesAnswered() const { return m_framesAnswered; }

private:
    enum class TError : std::uint8_t { None, LengthBelow, LengthAbove, UnknownType };

    // What a frame is answered with: the reply's type and identifier, and
    // its payload, which a zero byte follows for a text.
    struct TReply {
        std::uint8_t Type;
        std::uint8_t Id;
        const std::uint8_t* Payload;
        std::size_t Size;
        bool ZeroAfter;
    };
    TReply ReplyTo(const std::uint8_t* frame, std::uint32_t length) const;

    bool CheckHeader(const std::uint8_t* header);
    void Answer(const std::uint8_t* frame, std::uint32_t length,
                std::vector<std::uint8_t>& replies);
    std::size_t AnswerWhole(const std::uint8_t* data, std::size_t size,
                            std::vector<std::uint8_t>& replies, std::size_t replyLimit);

    const TServerTexts* m_texts;
    TInputBytes m_pending;
    std::uint32_t m_framesAnswered = 0;
    std::uint32_t m_errorValue = 0; // the length or type refused
    TError m_error = TError::None;
};
