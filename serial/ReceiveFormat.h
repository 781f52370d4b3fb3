#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// What was received, as a terminal, a view or a log shows it: the bytes as
// they came, or hex lines like hexdump -C's, each with time stamps or not.
//
// Text: the bytes unchanged; with time stamps, "[12:34:56.789] " (local
// time) starts each line, stamped when its first byte came.
// Hex: "00000010  41 54 49 0d 0a 4f 4b 0d  0a 00 ff 20 20 20 20 20  |ATI..OK.... ....|"
// (offset of the line's first byte since the open, 16 bytes, the printable
// ones); with time stamps each chunk starts a line of its own with its
// stamp before the offset. Without them a line waits for its 16 bytes until
// the owner calls EndChunk() when the port has gone quiet. A switch of mode
// starts a new line; a half hex line is written as hex first.

using TReceiveClock = std::chrono::system_clock;

// "[12:34:56.789] ": local time, milliseconds.
std::string TimestampText(TReceiveClock::time_point when);

// One hexdump -C line of up to 16 bytes at this offset, ending in "\n".
std::string HexLine(std::uint64_t offset, std::string_view bytes);

class TReceiveFormatter {
public:
    void SetHex(bool on);
    void SetTimestamps(bool on);
    bool Hex() const { return m_hex; }
    bool Timestamps() const { return m_timestamps; }

    // Appends what a chunk received at when looks like to out.
    void Format(std::string_view chunk, TReceiveClock::time_point when, std::string& out);
    // The port has gone quiet: a hex line waiting for bytes is written as it
    // is, and the next bytes start a new line. Nothing in text mode.
    void EndChunk(std::string& out);

private:
    void WritePartial(std::string& out);

    bool m_hex = false;
    bool m_timestamps = false;
    // Text mode: the last byte ended a line (or nothing came yet).
    bool m_atLineStart = true;
    // Hex after text that ended mid-line: its first line starts afresh.
    bool m_breakLine = false;
    std::uint64_t m_offset = 0;
    std::string m_partial;
};

// A log of a session, written as it comes, flushed per line (each Write is
// written through to the file at once). A log that cannot be written says
// so once, in Error(), and writes nothing more: the terminal goes on.
class TSessionLog {
public:
    // Creates or appends to the file; false with Error() set when it cannot.
    bool Open(const std::string& path);
    bool Write(std::string_view text);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Error() const { return m_error; }
    ~TSessionLog() { Close(); }

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_error;
};
