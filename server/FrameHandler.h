#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the server answers to the two text requests.
struct TServerTexts {
    std::string Version;
    std::string EncryptionVersion;
};

// The longest reply text: text, its zero byte and the header fit in one
// 5000-byte packet.
inline constexpr std::size_t MaxReplyTextSize = 5000 - 8 - 1;

// The protocol of one client connection, apart from any socket: bytes in,
// replies out. Frames may arrive split or several at once. A length below 8
// or above 5000, or a type other than 1, 3 or 11, is a protocol error after
// which the connection is to be closed. The server frames packets itself on
// purpose, not with the program's packet code: an encoder of its own catches
// faults a shared one would hide.
class TFrameHandler {
public:
    // The texts are shared, not copied: every client of a server answers
    // with the same ones.
    explicit TFrameHandler(std::shared_ptr<const TServerTexts> texts);
    explicit TFrameHandler(TServerTexts texts);

    // Consumes size bytes and appends the replies to every frame they
    // complete. Once replies holds replyLimit bytes it stops answering: the
    // frames left wait for a later call, which may bring no bytes. Returns
    // false on a protocol error (see Error()); every later call returns false
    // as well.
    bool Feed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& replies,
              std::size_t replyLimit = SIZE_MAX);

    // True while a whole frame (or a bad header) waits to be answered.
    bool FrameWaiting() const;

    const std::string& Error() const { return m_error; }

    // Bytes of an incomplete frame held back for the next Feed.
    std::size_t Pending() const { return m_pending.size(); }
    // The memory those bytes take.
    std::size_t PendingCapacity() const { return m_pending.capacity(); }

    // Frames answered so far: a change tells that a new frame has begun.
    std::uint64_t FramesAnswered() const { return m_framesAnswered; }

private:
    bool CheckHeader(const std::uint8_t* header);
    void Answer(const std::uint8_t* frame, std::uint32_t length,
                std::vector<std::uint8_t>& replies);

    std::shared_ptr<const TServerTexts> m_texts;
    std::vector<std::uint8_t> m_pending;
    std::string m_error;
    std::uint64_t m_framesAnswered = 0;
};
