#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serial/ReceiveFormat.h"

// What the terminal shows of the bytes a port sends, as lines of UTF-8
// text, apart from any widget: the window's view and its log file both take
// their lines from here, so the log holds what the view showed.
//
// Text: UTF-8 as it comes; a byte that is not part of a well-formed
// character, and a control character other than tab and the line ends, is
// written as \xNN, so nothing the device sends is taken as a terminal
// escape or breaks the view's line count. CR, LF and CR LF end a line.
// Hex: lines as hexdump -C writes them (offset, 16 bytes, printable
// characters). With time stamps each line starts with the local time of its
// first byte; in hex each chunk received starts a line of its own.
enum class TViewMode { Text, Hex };

// The stamps and hex lines are the command line's (serial/ReceiveFormat.h),
// so a window's log reads like tagmark-cli term's.
using TViewClock = TReceiveClock;

class TTermView {
public:
    // A line longer than this is carried on in the next, so that a device
    // that never ends a line cannot grow one line without bound.
    static constexpr std::size_t LongestLine = 1024;

    TViewMode Mode() const { return m_mode; }
    bool Timestamps() const { return m_timestamps; }
    // Each ends the line being built first.
    void SetMode(TViewMode mode, std::vector<std::string>& done);
    void SetTimestamps(bool on, std::vector<std::string>& done);

    // Adds what arrived at one moment; completed lines are appended to done.
    void Receive(std::string_view bytes, TViewClock::time_point when,
                 std::vector<std::string>& done);

    // The line being built as it shows now; empty with none open.
    bool HasOpenLine() const { return m_open; }
    std::string OpenLine() const;
    // Ends the line being built, if any (before a line of the program's own).
    void EndLine(std::vector<std::string>& done);
    // Forgets everything, the hex offset too (the view was cleared).
    void Reset();

private:
    void StartLine(TViewClock::time_point when);
    void TextBytes(std::string_view bytes, TViewClock::time_point when,
                   std::vector<std::string>& done);
    void HexBytes(std::string_view bytes, TViewClock::time_point when,
                  std::vector<std::string>& done);
    void Visible(std::string_view shown, std::size_t width, TViewClock::time_point when,
                 std::vector<std::string>& done);
    void Escaped(unsigned char byte, TViewClock::time_point when, std::vector<std::string>& done);
    // A character that began in an earlier chunk, completed or found broken.
    std::size_t FinishPending(std::string_view bytes, TViewClock::time_point when,
                              std::vector<std::string>& done);

    TViewMode m_mode = TViewMode::Text;
    bool m_timestamps = false;
    bool m_open = false;
    std::string m_stamp;
    // Text: the line so far and its width in characters; the bytes of a
    // character not yet whole; whether the last byte was a CR, so that an
    // LF after it ends no second line.
    std::string m_line;
    std::size_t m_width = 0;
    std::string m_partial;
    bool m_afterCr = false;
    // Hex: the row's bytes so far and its offset; the offset of the next byte.
    std::string m_row;
    std::uint64_t m_rowOffset = 0;
    std::uint64_t m_offset = 0;
};

// Bytes as one line of text with nothing acting: every byte that the view
// would not show as itself, line ends included, as \xNN. For the sent
// bytes a log marks.
std::string VisibleBytes(std::string_view bytes);
