#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// How a serial port talks: rate, character frame and flow control. The
// default is what most boards expect, 115200 8N1 without flow control.

enum class TParity { None, Even, Odd, Mark, Space };
enum class TFlow { None, RtsCts, XonXoff };

struct TSerialSettings {
    // Bits per second; any whole number from 1 to 4,000,000 (a rate the
    // termios table lacks is set as a custom rate through termios2).
    std::uint32_t Baud = 115200;
    int DataBits = 8; // 5 to 8
    TParity Parity = TParity::None;
    int StopBits = 1; // 1 or 2
    TFlow Flow = TFlow::None;

    bool operator==(const TSerialSettings&) const = default;
};

inline constexpr std::uint32_t MaxBaud = 4000000;

// The usual rates, 300 to 4,000,000, for a list to pick from; any other
// whole number in range is taken as well.
std::span<const std::uint32_t> StandardBauds();

// Whether the settings can be asked of a port at all (rate 1..MaxBaud,
// data bits 5-8, stop bits 1-2); why not in *reason.
bool ValidSettings(const TSerialSettings& settings, std::string* reason = nullptr);

// The command line's values, exactly as --help lists them; nothing for any
// other text (no sign, no spaces, no leading zero but "0" itself).
std::optional<std::uint32_t> ParseBaud(std::string_view text); // "1".."4000000"
std::optional<int> ParseDataBits(std::string_view text);       // "5".."8"
std::optional<int> ParseStopBits(std::string_view text);       // "1", "2"
std::optional<TParity> ParseParity(std::string_view text);     // none even odd mark space
std::optional<TFlow> ParseFlow(std::string_view text);         // none rtscts xonxoff

// The same names back: "none", "even", ...; "none", "rtscts", "xonxoff".
const char* ParityName(TParity parity);
const char* FlowName(TFlow flow);
// The frame's letter: N E O M S.
char ParityLetter(TParity parity);
// For a person: "none", "RTS/CTS", "XON/XOFF".
const char* FlowWords(TFlow flow);

// The settings as a status line shows them: "115200 8N1", with the flow
// control after it when there is one ("9600 7E2 RTS/CTS").
std::string SettingsText(const TSerialSettings& settings);

// What Enter (or the end of a piped line) sends after the line.
enum class TLineEnd { Cr, Lf, CrLf, None };

std::optional<TLineEnd> ParseLineEnd(std::string_view text); // cr lf crlf none
const char* LineEndName(TLineEnd end);
// The bytes: "\r", "\n", "\r\n", "".
std::string_view LineEndBytes(TLineEnd end);

// Input sent with a chosen line end: every line end of the input ("\n",
// "\r" as Enter gives it in raw mode, or "\r\n", each counted once)
// becomes the chosen one; None drops them. Without a chosen line end the
// owner sends the bytes unchanged and needs no translator. Stateful across
// chunks, so a "\r\n" split between two reads is one line end.
class TLineEndTranslator {
public:
    explicit TLineEndTranslator(TLineEnd end) : m_end(end) {}
    void SetLineEnd(TLineEnd end) { m_end = end; }
    // Appends the translated bytes of data to out.
    void Translate(std::string_view data, std::string& out);

private:
    TLineEnd m_end;
    bool m_afterCr = false;
};
