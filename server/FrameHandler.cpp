/*
 * Cuts a client's byte stream into frames by the length in their headers and builds the reply to
 * each. Feed first works off what m_pending holds, then answers frames straight from the new bytes
 * and keeps the unfinished tail; AnswerLone is a shortcut for one exact frame that changes only
 * the count. Both get the reply from ReplyTo. A bad header met by Feed sets m_error, which stays
 * set and ends all answering.
 */
#include "server/FrameHandler.h"

#include <algorithm>
#include <cstring>

namespace {

using Protocol::HeaderSize;
using Protocol::MaxPacketSize;

// The same tests as CheckHeader without recording a failure, so that AnswerLone and FrameWaiting
// can look at a header and leave the error for Feed to set.
bool ValidHeader(const std::uint8_t* header) {
    const std::uint32_t length = Protocol::HeaderLength(header);
    return length >= HeaderSize && length <= MaxPacketSize &&
           Protocol::IsRequestType(header[Protocol::TypeOffset]);
}

// One reply at the end, from its header and payload (and a zero byte after
// a text): appended, not made room for and then filled, so that no byte is
// written twice.
void PutReply(std::vector<std::uint8_t>& replies, std::uint8_t type, std::uint8_t id,
              const std::uint8_t* payload, std::size_t size, bool zeroAfter) {
    std::uint8_t header[HeaderSize];
    // The length counts the header itself and the zero byte: a 5-byte text gives HeaderSize + 6.
    const std::size_t length = HeaderSize + size + (zeroAfter ? 1 : 0);
    Protocol::PutHeader(header, type, id, static_cast<std::uint32_t>(length));
    replies.insert(replies.end(), header, header + HeaderSize);
    replies.insert(replies.end(), payload, payload + size);
    if (zeroAfter)
        replies.push_back(0);
}

} // namespace

// Records why a header is refused, length before type. The result is read from m_error, so it
// holds only while no earlier error is set; Feed returns early otherwise.
bool TFrameHandler::CheckHeader(const std::uint8_t* header) {
    const std::uint32_t length = Protocol::HeaderLength(header);
    if (length < HeaderSize) {
        m_error = TError::LengthBelow;
        m_errorValue = length;
    } else if (length > MaxPacketSize) {
        m_error = TError::LengthAbove;
        m_errorValue = length;
    } else if (!Protocol::IsRequestType(header[Protocol::TypeOffset])) {
        m_error = TError::UnknownType;
        m_errorValue = header[Protocol::TypeOffset];
    }
    return m_error == TError::None;
}

std::string TFrameHandler::Error() const {
    switch (m_error) {
    case TError::None:
        return {};
    case TError::LengthBelow:
        return "length " + std::to_string(m_errorValue) + " below " + std::to_string(HeaderSize);
    case TError::LengthAbove:
        return "length " + std::to_string(m_errorValue) + " above " +
               std::to_string(MaxPacketSize);
    case TError::UnknownType:
        break;
    }
    return "unknown type " + std::to_string(m_errorValue);
}

// Payload points into the frame or the shared texts, so the reply must be written out before the
// frame's bytes move. A length below HeaderSize would wrap the echo's size; callers check the
// header first.
TFrameHandler::TReply TFrameHandler::ReplyTo(const std::uint8_t* frame,
                                             std::uint32_t length) const {
    const std::uint8_t type = Protocol::ReplyTypeOf(frame[Protocol::TypeOffset]);
    const std::uint8_t id = frame[Protocol::IdOffset];
    // The payload is echoed as it came.
    if (type == Protocol::LinkSpeedReply)
        return {type, id, frame + HeaderSize, length - HeaderSize, false};
    const std::string& text =
        type == Protocol::ServerVersionReply ? m_texts->Version : m_texts->EncryptionVersion;
    // The longest text, with its zero byte, makes a packet of exactly MaxPacketSize.
    return {type, id, reinterpret_cast<const std::uint8_t*>(text.data()),
            std::min(text.size(), MaxReplyTextSize), true};
}

void TFrameHandler::Answer(const std::uint8_t* frame, std::uint32_t length,
                           std::vector<std::uint8_t>& replies) {
    const TReply reply = ReplyTo(frame, length);
    PutReply(replies, reply.Type, reply.Id, reply.Payload, reply.Size, reply.ZeroAfter);
}

std::size_t TFrameHandler::AnswerLone(const std::uint8_t* data, std::size_t size,
                                      std::uint8_t* out) {
    // The size is tested before the header is read, and ValidHeader is used because a refusal here
    // must not set m_error.
    if (m_error != TError::None || !m_pending.Empty() || size < HeaderSize ||
        Protocol::HeaderLength(data) != size || !ValidHeader(data))
        return 0;
    const TReply reply = ReplyTo(data, static_cast<std::uint32_t>(size));
    // Never past the largest packet: an echo is no longer than its frame,
    // a text is cut as Answer cuts it.
    const std::size_t length = HeaderSize + reply.Size + (reply.ZeroAfter ? 1 : 0);
    Protocol::PutHeader(out, reply.Type, reply.Id, static_cast<std::uint32_t>(length));
    // out must not overlap data: an echo's payload is still read from the frame after the header
    // is written.
    std::memcpy(out + HeaderSize, reply.Payload, reply.Size);
    if (reply.ZeroAfter)
        out[length - 1] = 0;
    ++m_framesAnswered;
    return length;
}

// A bad header counts as waiting, since no further bytes would make it answerable.
bool TFrameHandler::FrameWaiting() const {
    const std::uint8_t* header = m_pending.Data();
    return m_pending.Size() >= HeaderSize &&
           (m_pending.Size() >= Protocol::HeaderLength(header) || !ValidHeader(header));
}

// Answers the whole frames at the front of the bytes while there is room;
// returns the bytes they took. Stops at a bad header with m_error set.
std::size_t TFrameHandler::AnswerWhole(const std::uint8_t* data, std::size_t size,
                                       std::vector<std::uint8_t>& replies,
                                       std::size_t replyLimit) {
    std::size_t pos = 0;
    // The limit is tested before a frame, so one reply may pass it: at 99 of 100 bytes another
    // frame is still answered.
    while (size - pos >= HeaderSize && replies.size() < replyLimit) {
        const std::uint8_t* frame = data + pos;
        if (!CheckHeader(frame))
            break;
        const std::uint32_t length = Protocol::HeaderLength(frame);
        if (size - pos < length)
            break;
        Answer(frame, length, replies);
        ++m_framesAnswered;
        pos += length;
    }
    return pos;
}

bool TFrameHandler::Feed(const std::uint8_t* data, std::size_t size,
                         std::vector<std::uint8_t>& replies, std::size_t replyLimit) {
    if (m_error != TError::None)
        return false;
    if (!m_pending.Empty()) {
        // Frames held back first, then the one begun earlier, completed
        // from the new bytes: only that one frame is copied.
        m_pending.DropFront(AnswerWhole(m_pending.Data(), m_pending.Size(), replies, replyLimit));
        if (m_error != TError::None) {
            m_pending.Clear();
            return false;
        }
        // Older frames still wait or there is no room, so the new bytes queue behind them to keep
        // the order.
        if (FrameWaiting() || replies.size() >= replyLimit) {
            m_pending.Append(data, size);
            return true;
        }
        if (!m_pending.Empty()) {
            std::size_t wanted = HeaderSize;
            // AnswerWhole has already passed this header: there was room, so it stopped only for
            // missing bytes.
            if (m_pending.Size() >= HeaderSize)
                wanted = Protocol::HeaderLength(m_pending.Data());
            else {
                const std::size_t part = std::min(HeaderSize - m_pending.Size(), size);
                m_pending.Append(data, part);
                data += part;
                size -= part;
                if (m_pending.Size() < HeaderSize)
                    return true;
                if (!CheckHeader(m_pending.Data())) {
                    m_pending.Clear();
                    return false;
                }
                wanted = Protocol::HeaderLength(m_pending.Data());
            }
            // With 40 bytes of a 50-byte frame held and 30 arriving, 10 complete it and 20 stay
            // for the direct pass below.
            const std::size_t part = std::min(wanted - m_pending.Size(), size);
            m_pending.Append(data, part);
            data += part;
            size -= part;
            if (m_pending.Size() < wanted)
                return true;
            Answer(m_pending.Data(), static_cast<std::uint32_t>(wanted), replies);
            ++m_framesAnswered;
            m_pending.Clear();
        }
    }
    // The rest straight from the bytes given; only what is left is kept.
    const std::size_t used = AnswerWhole(data, size, replies, replyLimit);
    if (m_error != TError::None)
        return false;
    // m_pending is empty here on every path, so what it now holds starts at a frame boundary.
    m_pending.Append(data + used, size - used);
    return true;
}
