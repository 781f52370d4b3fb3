/*
 * Turns received bytes into plain text or hexdump-style lines, and appends text to a log file. The
 * formatter carries state from chunk to chunk: Format and EndChunk share a buffer of fewer than 16
 * pending hex bytes and a running offset, which moves in text mode too, so hex lines after a
 * switch count the text bytes before them. Output is appended to the caller's string, never
 * cleared. The log treats a negative descriptor as closed and closes itself on the first write
 * that fails.
 */
#include "ReceiveFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

std::string TimestampText(TReceiveClock::time_point when) {
    const std::time_t seconds = TReceiveClock::to_time_t(when);
    // The remainder keeps the part within the second: 1234567 ms since the epoch gives 567.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "[%02d:%02d:%02d.%03d] ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis < 0 ? millis + 1000 : millis));
    return text;
}

// Each absent byte is padded with three spaces, so the text column of a 3-byte line starts where a
// full line's does. Bytes past the sixteenth are ignored.
std::string HexLine(std::uint64_t offset, std::string_view bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    char line[80];
    std::snprintf(line, sizeof line, "%08llx  ", static_cast<unsigned long long>(offset));
    std::string text(line);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i < bytes.size()) {
            // Where char is signed, 0xff would be negative without this cast and index outside
            // Digits.
            const auto byte = static_cast<unsigned char>(bytes[i]);
            text += Digits[byte >> 4];
            text += Digits[byte & 15];
            text += ' ';
        } else {
            text += "   ";
        }
        if (i == 7)
            text += ' ';
    }
    text += " |";
    for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
    }
    text += "|\n";
    return text;
}

void TReceiveFormatter::SetHex(bool on) {
    if (on == m_hex)
        return;
    // Each mode starts on a line of its own; a half hex line is still
    // written as hex, by the next Format or EndChunk.
    m_breakLine = on && !m_atLineStart;
    m_atLineStart = true;
    m_hex = on;
}

void TReceiveFormatter::SetTimestamps(bool on) {
    m_timestamps = on;
}

void TReceiveFormatter::Format(std::string_view chunk, TReceiveClock::time_point when,
                               std::string& out) {
    if (chunk.empty())
        return;
    // A half hex line goes before text, or before a stamped chunk.
    if (!m_hex || m_timestamps)
        WritePartial(out);
    if (m_breakLine) {
        out += '\n';
        m_breakLine = false;
    }
    if (!m_hex) {
        if (!m_timestamps) {
            out.append(chunk);
        } else {
            const std::string stamp = TimestampText(when);
            for (char c : chunk) {
                if (m_atLineStart)
                    out += stamp;
                out += c;
                m_atLineStart = c == '\n';
            }
        }
        m_offset += chunk.size();
        return;
    }
    if (m_timestamps) {
        // Each chunk on lines of its own, the first with the stamp.
        out += TimestampText(when);
        for (std::size_t at = 0; at < chunk.size(); at += 16) {
            // The indent is as wide as the stamp, 15 characters, so later offsets line up under
            // the first.
            if (at > 0)
                out.append(15, ' ');
            out += HexLine(m_offset, chunk.substr(at, 16));
            m_offset += std::min<std::size_t>(16, chunk.size() - at);
        }
        return;
    }
    while (!chunk.empty()) {
        // With 10 bytes pending and a chunk of 20, the first pass takes 6 and completes a line;
        // the second takes 14 and leaves them pending.
        const std::size_t take = std::min(chunk.size(), 16 - m_partial.size());
        m_partial.append(chunk.substr(0, take));
        chunk.remove_prefix(take);
        if (m_partial.size() == 16) {
            out += HexLine(m_offset, m_partial);
            m_offset += 16;
            m_partial.clear();
        }
    }
}

void TReceiveFormatter::EndChunk(std::string& out) {
    WritePartial(out);
}

void TReceiveFormatter::WritePartial(std::string& out) {
    if (m_partial.empty())
        return;
    out += HexLine(m_offset, m_partial);
    // The offset moves by what was written, not by 16: 5 bytes from 0x10 put the next line at
    // 0x15.
    m_offset += m_partial.size();
    m_partial.clear();
}

bool TSessionLog::Open(const std::string& path) {
    Close();
    m_error.clear();
    m_path = path;
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (m_fd < 0) {
        m_error = "The log " + path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool TSessionLog::Write(std::string_view text) {
    if (m_fd < 0)
        return false;
    while (!text.empty()) {
        // The system may take only part of the text; the loop goes on with the rest.
        const ssize_t put = ::write(m_fd, text.data(), text.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // The message is built before Close, which could change errno. Close leaves m_error
            // alone, so the reason outlives the descriptor.
            m_error = "The log " + m_path + " cannot be written (" +
                      (put < 0 ? std::string(std::strerror(errno)) : std::string("no room")) +
                      "): logging stopped.";
            Close();
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

void TSessionLog::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
