/*
 * Turns received chunks into finished lines, appended to the caller's done, and one open line that
 * OpenLine renders on demand. Receive passes a chunk to TextBytes or HexBytes; both open a line
 * with StartLine and finish it with EndLine, and text reaches the line through Visible, which
 * limits its width. State carries over between chunks, so a character, a CR LF pair or a hex row
 * may be split anywhere. Changing the mode or the stamps ends the open line first.
 */
#include "TermView.h"

#include "sys/Text.h"

namespace {

// Characters that would act rather than show: C0 and C1 controls, DEL,
// and the separators that start a new paragraph in a text widget.
bool ActsRatherThanShows(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

bool PlainAscii(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F;
}

} // namespace

void TTermView::SetMode(TViewMode mode, std::vector<std::string>& done) {
    // The line must end before m_mode changes, because EndLine and OpenLine use the mode to choose
    // between m_line and m_row.
    EndLine(done);
    m_mode = mode;
}

void TTermView::SetTimestamps(bool on, std::vector<std::string>& done) {
    EndLine(done);
    m_timestamps = on;
}

void TTermView::Receive(std::string_view bytes, TViewClock::time_point when,
                        std::vector<std::string>& done) {
    // In hex with time stamps even an empty chunk would otherwise end the open line.
    if (bytes.empty())
        return;
    if (m_mode == TViewMode::Hex)
        HexBytes(bytes, when, done);
    else
        TextBytes(bytes, when, done);
}

// The bytes waiting in m_partial are not included; they show once the character is whole, found
// broken or cut off by EndLine.
std::string TTermView::OpenLine() const {
    if (!m_open)
        return {};
    if (m_mode == TViewMode::Hex) {
        std::string line = m_stamp + HexLine(m_rowOffset, m_row);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }
    return m_stamp + m_line;
}

void TTermView::EndLine(std::vector<std::string>& done) {
    if (m_mode == TViewMode::Text && !m_partial.empty()) {
        // A character cut off for good shows as the bytes it had.
        const std::string partial = std::move(m_partial);
        // m_partial must be empty before Escaped runs: a full line makes Visible call EndLine
        // again, which would write the same bytes a second time.
        m_partial.clear();
        for (const char byte : partial)
            Escaped(static_cast<unsigned char>(byte), TViewClock::now(), done);
    }
    if (m_open)
        done.push_back(OpenLine());
    // m_afterCr and m_offset stay as they are, so an LF after a CR still ends no second line and
    // hex offsets run on from row to row.
    m_open = false;
    m_line.clear();
    m_width = 0;
    m_row.clear();
    m_stamp.clear();
}

// The open line is dropped without going to any done list. Mode and time stamps are settings and
// stay.
void TTermView::Reset() {
    m_open = false;
    m_stamp.clear();
    m_line.clear();
    m_width = 0;
    m_partial.clear();
    m_afterCr = false;
    m_row.clear();
    m_rowOffset = 0;
    m_offset = 0;
}

void TTermView::StartLine(TViewClock::time_point when) {
    // A line already open keeps the stamp and offset of its first byte.
    if (m_open)
        return;
    m_open = true;
    m_stamp = m_timestamps ? TimestampText(when) : std::string();
    m_rowOffset = m_offset;
}

void TTermView::HexBytes(std::string_view bytes, TViewClock::time_point when,
                         std::vector<std::string>& done) {
    // Time-stamped, each chunk is a line of its own: the stamp says when
    // every byte of it came.
    if (m_timestamps)
        EndLine(done);
    while (!bytes.empty()) {
        StartLine(when);
        // With 10 bytes in the row and 20 arriving, 6 fill this row and the next round puts 14 in
        // a new one. StartLine has to come before m_offset moves, since it records where the row
        // begins.
        const std::size_t take = std::min<std::size_t>(16 - m_row.size(), bytes.size());
        m_row.append(bytes.substr(0, take));
        m_offset += take;
        bytes.remove_prefix(take);
        if (m_row.size() == 16)
            EndLine(done);
    }
}

// Width counts characters shown, not bytes: 1 for a multi-byte character, 4 for an escape. Text
// that does not fit goes whole to the next line, so an escape is never split: at width 1022 its 4
// would make 1026, over the 1024 allowed. The caller must not pass more than LongestLine at once.
void TTermView::Visible(std::string_view shown, std::size_t width, TViewClock::time_point when,
                        std::vector<std::string>& done) {
    if (m_width + width > LongestLine)
        EndLine(done);
    StartLine(when);
    m_line.append(shown);
    m_width += width;
}

void TTermView::Escaped(unsigned char byte, TViewClock::time_point when,
                        std::vector<std::string>& done) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    const char text[4] = {'\\', 'x', Digits[byte >> 4], Digits[byte & 0x0F]};
    Visible(std::string_view(text, 4), 4, when, done);
}

// Returns how many of the new bytes were used, which is where TextBytes goes on reading.
std::size_t TTermView::FinishPending(std::string_view bytes, TViewClock::time_point when,
                                     std::vector<std::string>& done) {
    std::size_t used = 0;
    while (!m_partial.empty()) {
        // A UTF-8 character has at most 4 bytes, so no more than that is joined.
        const std::size_t room = 4 - m_partial.size();
        const std::string joined =
            m_partial + std::string(bytes.substr(used, std::min(room, bytes.size() - used)));
        const TUtf8Char c = ReadUtf8Char(joined, 0);
        // Still short means that all the new bytes fitted into the join, so the whole chunk is
        // used up.
        if (c.Kind == TUtf8Kind::Short) {
            used = bytes.size();
            m_partial = joined;
            return used;
        }
        if (c.Kind == TUtf8Kind::Whole) {
            // The bytes kept earlier are not part of this chunk. With E2 82 kept and AC arriving,
            // the length is 3 and 3 - 2 = 1 new byte is used.
            used += c.Length - m_partial.size();
            // Cleared before anything is shown, because an EndLine from Visible would write these
            // bytes out as a cut-off character.
            m_partial.clear();
            if (ActsRatherThanShows(c.Code)) {
                for (std::size_t i = 0; i < c.Length; ++i)
                    Escaped(static_cast<unsigned char>(joined[i]), when, done);
            } else {
                Visible(std::string_view(joined).substr(0, c.Length), 1, when, done);
            }
            return used;
        }
        // Broken: its first byte shows as such and the rest is read again.
        Escaped(static_cast<unsigned char>(m_partial[0]), when, done);
        m_partial.erase(0, 1);
    }
    return used;
}

void TTermView::TextBytes(std::string_view bytes, TViewClock::time_point when,
                          std::vector<std::string>& done) {
    std::size_t i = FinishPending(bytes, when, done);
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Plain runs are taken in one piece without decoding each character; a tab counts as one
        // character of width.
        if (PlainAscii(byte) || byte == '\t') {
            std::size_t end = i + 1;
            while (end < bytes.size() && end - i < LongestLine &&
                   (PlainAscii(static_cast<unsigned char>(bytes[end])) || bytes[end] == '\t'))
                ++end;
            m_afterCr = false;
            // A run that would overrun the longest line is split where it does.
            std::size_t run = end - i;
            // At width 1000 a run of 100 gives 24 to this line. The next round finds the line
            // full, so the other 76 go to Visible together, which starts a new line for them.
            if (m_width + run > LongestLine && m_width < LongestLine)
                run = LongestLine - m_width;
            Visible(bytes.substr(i, run), run, when, done);
            i += run;
            continue;
        }
        if (byte == '\n' || byte == '\r') {
            // A CR ends the line at once, and an LF right after it is skipped, even if it comes in
            // the next chunk.
            const bool second = byte == '\n' && m_afterCr;
            m_afterCr = byte == '\r';
            ++i;
            if (second)
                continue;
            // Opening first makes an empty line count: LF LF yields a line for the second LF too,
            // since EndLine adds nothing when no line is open.
            StartLine(when);
            EndLine(done);
            continue;
        }
        m_afterCr = false;
        const TUtf8Char c = ReadUtf8Char(bytes, i);
        if (c.Kind == TUtf8Kind::Short) {
            // The chunk ends inside a character; its first bytes wait here for FinishPending.
            m_partial.assign(bytes.substr(i));
            return;
        }
        if (c.Kind == TUtf8Kind::Broken) {
            // Only one byte is given up, and reading resumes at the next, so in E2 41 the A still
            // shows after \xE2.
            Escaped(byte, when, done);
            ++i;
            continue;
        }
        if (ActsRatherThanShows(c.Code)) {
            // The whole character is escaped byte by byte: U+0085 arrives as C2 85 and shows as
            // \xC2\x85.
            for (std::size_t k = 0; k < c.Length; ++k)
                Escaped(static_cast<unsigned char>(bytes[i + k]), when, done);
        } else {
            Visible(bytes.substr(i, c.Length), 1, when, done);
        }
        i += c.Length;
    }
}

// Keeps no state, so a character cut off at the end is escaped, not held back.
std::string VisibleBytes(std::string_view bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const TUtf8Char c = ReadUtf8Char(bytes, i);
        // Stricter than the text view: tab is escaped as well, and so is the backslash, so that a
        // typed \x1B cannot be confused with an escaped byte.
        if (c.Kind == TUtf8Kind::Whole && !ActsRatherThanShows(c.Code) && byte != '\\') {
            text.append(bytes.substr(i, c.Length));
            i += c.Length;
            continue;
        }
        text += "\\x";
        text += Digits[byte >> 4];
        text += Digits[byte & 0x0F];
        // Moving on by one byte is enough for a longer character too: its remaining bytes do not
        // begin a character, so each is escaped in its turn.
        ++i;
    }
    return text;
}
