#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Turns the bytes of an initialisation file into the program's 8-bit text,
// as the profile reader of Windows reads what its editors save: a UTF-8
// byte-order mark is skipped; a UTF-16 mark (either byte order) makes the
// rest UTF-16 text, handed on as UTF-8; any other file is taken byte for
// byte. Bytes may arrive in pieces of any size.
class TProfileText {
public:
    // The text of the next bytes; valid until the next call.
    std::string_view Decode(std::string_view bytes);
    // The end of the file: what a short file held back.
    std::string_view Finish();

    bool IsUtf16() const {
        return m_encoding == TEncoding::Utf16Le || m_encoding == TEncoding::Utf16Be;
    }

private:
    enum class TEncoding { Unknown, Bytes, Utf16Le, Utf16Be };

    void DetectMark();
    void DecodeUnit(std::uint16_t unit);

    TEncoding m_encoding = TEncoding::Unknown;
    std::string m_start; // the first bytes, until the mark is known
    int m_oddByte = -1;  // first byte of a UTF-16 unit, -1 when none
    std::uint16_t m_highSurrogate = 0;
    std::string m_out;
};

// A UTF-8 text cut at a byte limit may end inside a character; drops such a
// partial character so that only whole ones remain.
void DropPartialUtf8Tail(std::string& text);

// The reader reads at most this much of a file: far beyond any settings
// file, small enough that a huge file cannot hold the start.
inline constexpr std::uint64_t MaxProfileBytes = 16u * 1024 * 1024;
