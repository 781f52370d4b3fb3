#include "server/FrameHandler.h"

#include <algorithm>

namespace {

constexpr std::uint32_t HeaderSize = 8;
constexpr std::uint32_t MaxFrameSize = 5000;

std::uint32_t FrameLength(const std::uint8_t* header) {
    return static_cast<std::uint32_t>(header[4]) | static_cast<std::uint32_t>(header[5]) << 8 |
           static_cast<std::uint32_t>(header[6]) << 16 |
           static_cast<std::uint32_t>(header[7]) << 24;
}

bool ValidHeader(const std::uint8_t* header) {
    const std::uint32_t length = FrameLength(header);
    return length >= HeaderSize && length <= MaxFrameSize &&
           (header[0] == 1 || header[0] == 3 || header[0] == 11);
}

void PutHeader(std::vector<std::uint8_t>& replies, std::uint8_t type, std::uint8_t id,
               std::uint32_t length) {
    const std::uint8_t header[HeaderSize] = {
        type,
        id,
        0,
        0,
        static_cast<std::uint8_t>(length),
        static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 24),
    };
    replies.insert(replies.end(), header, header + HeaderSize);
}

void PutReply(std::vector<std::uint8_t>& replies, std::uint8_t type, std::uint8_t id,
              const std::uint8_t* payload, std::size_t size) {
    PutHeader(replies, type, id, static_cast<std::uint32_t>(HeaderSize + size));
    replies.insert(replies.end(), payload, payload + size);
}

// The text and its zero byte go straight into the replies, with no buffer of
// their own for each reply.
void PutTextReply(std::vector<std::uint8_t>& replies, std::uint8_t type, std::uint8_t id,
                  const std::string& text) {
    const auto size = std::min(text.size(), MaxReplyTextSize);
    PutHeader(replies, type, id, static_cast<std::uint32_t>(HeaderSize + size + 1));
    replies.insert(replies.end(), text.begin(), text.begin() + static_cast<long>(size));
    replies.push_back(0);
}

// What an emptied input buffer may keep for the next frames (one of the
// longest fits): a client that once sent a burst does not hold its memory
// once it is over.
constexpr std::size_t KeptCapacity = 8 * 1024;

} // namespace

TFrameHandler::TFrameHandler(std::shared_ptr<const TServerTexts> texts)
    : m_texts(std::move(texts)) {}

TFrameHandler::TFrameHandler(TServerTexts texts)
    : m_texts(std::make_shared<const TServerTexts>(std::move(texts))) {}

bool TFrameHandler::CheckHeader(const std::uint8_t* header) {
    const std::uint32_t length = FrameLength(header);
    if (length < HeaderSize)
        m_error = "length " + std::to_string(length) + " below 8";
    else if (length > MaxFrameSize)
        m_error = "length " + std::to_string(length) + " above 5000";
    else if (header[0] != 1 && header[0] != 3 && header[0] != 11)
        m_error = "unknown type " + std::to_string(header[0]);
    return m_error.empty();
}

void TFrameHandler::Answer(const std::uint8_t* frame, std::uint32_t length,
                           std::vector<std::uint8_t>& replies) {
    const std::uint8_t id = frame[1];
    switch (frame[0]) {
    case 1:
        PutTextReply(replies, 2, id, m_texts->Version);
        break;
    case 3:
        PutTextReply(replies, 4, id, m_texts->EncryptionVersion);
        break;
    default:
        PutReply(replies, 12, id, frame + HeaderSize, length - HeaderSize);
        break;
    }
}

bool TFrameHandler::FrameWaiting() const {
    return m_pending.size() >= HeaderSize &&
           (m_pending.size() >= FrameLength(m_pending.data()) || !ValidHeader(m_pending.data()));
}

bool TFrameHandler::Feed(const std::uint8_t* data, std::size_t size,
                         std::vector<std::uint8_t>& replies, std::size_t replyLimit) {
    if (!m_error.empty())
        return false;
    if (size > 0)
        m_pending.insert(m_pending.end(), data, data + size);

    std::size_t pos = 0;
    while (m_pending.size() - pos >= HeaderSize && replies.size() < replyLimit) {
        const std::uint8_t* frame = m_pending.data() + pos;
        if (!CheckHeader(frame)) {
            m_pending.clear();
            return false;
        }
        const std::uint32_t length = FrameLength(frame);
        if (m_pending.size() - pos < length)
            break;
        Answer(frame, length, replies);
        ++m_framesAnswered;
        pos += length;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(pos));
    if (m_pending.empty() && m_pending.capacity() > KeptCapacity)
        std::vector<std::uint8_t>().swap(m_pending);
    return true;
}
