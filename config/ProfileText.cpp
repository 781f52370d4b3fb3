/*
 * Turns file bytes into 8-bit text as a stream. Decode gathers bytes in m_start until DetectMark
 * settles m_encoding; after that it passes bytes through, or pairs them into units for DecodeUnit,
 * which appends UTF-8 to m_out. Half a unit or half a surrogate pair is kept in members between
 * calls, so the places where the input is split do not change the text. Finish belongs after the
 * last Decode, to release what is still held. It leaves m_encoding set, so one object serves one
 * file.
 */
#include "ProfileText.h"

namespace {

constexpr std::uint32_t Replacement = 0xFFFD;

// Each byte after the lead carries six bits. 0x20AC takes the three-byte branch: 0xE0 | 2, 0x80 |
// 0x02 and 0x80 | 0x2C give E2 82 AC.
void AppendUtf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | code >> 18));
        out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool IsHighSurrogate(std::uint16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(std::uint16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::string_view TProfileText::Decode(std::string_view bytes) {
    m_out.clear();
    while (!bytes.empty() && m_encoding == TEncoding::Unknown) {
        m_start.push_back(bytes.front());
        bytes.remove_prefix(1);
        DetectMark();
    }
    // The bytes so far stay in m_start; a later Decode or Finish hands them on.
    if (m_encoding == TEncoding::Unknown)
        return {};
    if (m_encoding == TEncoding::Bytes) {
        // The common case reads straight from the caller's buffer.
        if (m_out.empty())
            return bytes;
        // m_out already holds the bytes DetectMark found to be text and not a mark, so the rest
        // must follow them to keep the file's order.
        m_out.append(bytes);
        return m_out;
    }
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (m_oddByte < 0) {
            m_oddByte = byte;
            continue;
        }
        // After a little-endian mark the bytes AC 20 make the unit 0x20AC, after a big-endian one
        // 0xAC20.
        const auto first = static_cast<std::uint16_t>(m_oddByte);
        m_oddByte = -1;
        DecodeUnit(m_encoding == TEncoding::Utf16Le
                       ? static_cast<std::uint16_t>(byte << 8 | first)
                       : static_cast<std::uint16_t>(first << 8 | byte));
    }
    return m_out;
}

std::string_view TProfileText::Finish() {
    m_out.clear();
    if (m_encoding == TEncoding::Unknown) {
        // A file that ends while a mark is still possible, such as one holding just EF BB, is
        // given out as plain bytes. The swap also empties m_start.
        m_encoding = TEncoding::Bytes;
        m_out.swap(m_start);
    }
    // A lone high surrogate at the end stands for a character that is not
    // there; an odd last byte is no character at all.
    if (m_highSurrogate != 0)
        AppendUtf8(Replacement, m_out);
    m_highSurrogate = 0;
    m_oddByte = -1;
    return m_out;
}

// Runs after each byte added to m_start, so byte(0) exists and no length is skipped; that is why a
// test for exactly three bytes is enough.
void TProfileText::DetectMark() {
    const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(m_start[i]); };
    const std::size_t have = m_start.size();
    if (have >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        m_encoding = TEncoding::Utf16Le;
    } else if (have >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        m_encoding = TEncoding::Utf16Be;
    } else if (have == 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        m_encoding = TEncoding::Bytes;
    } else {
        // Undecided only while the bytes so far can still begin a mark.
        bool mayBeMark = false;
        // EF alone or EF BB keeps waiting, while EF 41 is settled at once as plain bytes.
        if (byte(0) == 0xFF || byte(0) == 0xFE)
            mayBeMark = have < 2;
        else if (byte(0) == 0xEF)
            mayBeMark = have < 2 || (have < 3 && byte(1) == 0xBB);
        if (mayBeMark)
            return;
        m_encoding = TEncoding::Bytes;
        // These bytes are text and must be kept; a recognised mark skips this step and is dropped
        // by the clear below.
        m_out.append(m_start);
    }
    m_start.clear();
}

void TProfileText::DecodeUnit(std::uint16_t unit) {
    if (m_highSurrogate != 0) {
        const std::uint16_t high = m_highSurrogate;
        // Cleared before the test, so a unit that does not complete the pair is then handled on
        // its own: D83D followed by 0041 gives the replacement character and then "A".
        m_highSurrogate = 0;
        if (IsLowSurrogate(unit)) {
            // Ten bits come from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            AppendUtf8(0x10000 + ((std::uint32_t{high} - 0xD800) << 10) + (unit - 0xDC00u), m_out);
            return;
        }
        AppendUtf8(Replacement, m_out);
    }
    if (IsHighSurrogate(unit))
        m_highSurrogate = unit;
    else if (IsLowSurrogate(unit))
        AppendUtf8(Replacement, m_out);
    else
        AppendUtf8(unit, m_out);
}

void DropPartialUtf8Tail(std::string& text) {
    // The last character begins at most three bytes before the end.
    std::size_t start = text.size();
    // Walks back over continuation bytes to the nearest lead byte. If the last four bytes are all
    // continuations, start keeps its first value and the text is left as it is.
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) != 0x80) {
            start = text.size() - back;
            break;
        }
    }
    if (start == text.size())
        return;
    const auto lead = static_cast<unsigned char>(text[start]);
    // The lead byte tells how long the character should be: a text ending in E2 82 has two bytes
    // of three and loses both, while E2 82 AC stays.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (text.size() - start < length)
        text.resize(start);
}
