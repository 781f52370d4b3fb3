/*
 * Checks serial settings, converts them to and from text, and rewrites line ends in outgoing data.
 * Each parser for a named choice compares the text with the matching name function, so a spelling
 * is written down once and both directions agree. The number parsers share one strict routine and
 * differ only in their ranges. Apart from the translator, which remembers a carriage return
 * between calls, nothing here keeps state.
 */
#include "SerialSettings.h"

#include <array>

namespace {

// The rates of the termios table from 300 up, as the lists of other
// terminals offer them.
constexpr std::array<std::uint32_t, 24> Bauds = {
    300,     600,     1200,    1800,    2400,    4800,    9600,    19200,
    38400,   57600,   115200,  230400,  460800,  500000,  576000,  921600,
    1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

// Digits only, no leading zero, within [low, high].
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t low,
                                         std::uint32_t high) {
    // Ten digits at most keep the sum far below the 64-bit limit, and the range is checked before
    // the value is narrowed to 32 bits. "0115200" is refused for its leading zero; a lone "0" gets
    // past this line and is left to the range.
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value < low || value > high)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

} // namespace

// These are rates to offer, not the only ones accepted: 250000 is absent, yet ValidSettings takes
// any rate from 1 to MaxBaud. The span points at static data and stays valid.
std::span<const std::uint32_t> StandardBauds() {
    return Bauds;
}

// The first rule broken gives the reason, in the order rate, data bits, stop bits. When the
// settings pass, *reason is left untouched, and a null reason is allowed.
bool ValidSettings(const TSerialSettings& settings, std::string* reason) {
    const char* why = nullptr;
    if (settings.Baud < 1 || settings.Baud > MaxBaud)
        why = "the rate must be a whole number from 1 to 4000000";
    else if (settings.DataBits < 5 || settings.DataBits > 8)
        why = "data bits must be 5, 6, 7 or 8";
    else if (settings.StopBits != 1 && settings.StopBits != 2)
        why = "stop bits must be 1 or 2";
    if (why && reason)
        *reason = why;
    return why == nullptr;
}

std::optional<std::uint32_t> ParseBaud(std::string_view text) {
    return ParseNumber(text, 1, MaxBaud);
}

std::optional<int> ParseDataBits(std::string_view text) {
    const auto value = ParseNumber(text, 5, 8);
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

std::optional<int> ParseStopBits(std::string_view text) {
    const auto value = ParseNumber(text, 1, 2);
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

// The match is exact, so "Even" is refused. A new parity must be added to this list as well as to
// ParityName, or its name will not parse.
std::optional<TParity> ParseParity(std::string_view text) {
    for (TParity parity :
         {TParity::None, TParity::Even, TParity::Odd, TParity::Mark, TParity::Space}) {
        if (text == ParityName(parity))
            return parity;
    }
    return std::nullopt;
}

std::optional<TFlow> ParseFlow(std::string_view text) {
    for (TFlow flow : {TFlow::None, TFlow::RtsCts, TFlow::XonXoff}) {
        if (text == FlowName(flow))
            return flow;
    }
    return std::nullopt;
}

// The switch has no default, which lets a compiler warn about an enumerator left out; such a value
// would come out as "none".
const char* ParityName(TParity parity) {
    switch (parity) {
    case TParity::Even:
        return "even";
    case TParity::Odd:
        return "odd";
    case TParity::Mark:
        return "mark";
    case TParity::Space:
        return "space";
    case TParity::None:
        break;
    }
    return "none";
}

// These are the spellings ParseFlow accepts; FlowWords gives the form for display, so changing one
// does not affect the other.
const char* FlowName(TFlow flow) {
    switch (flow) {
    case TFlow::RtsCts:
        return "rtscts";
    case TFlow::XonXoff:
        return "xonxoff";
    case TFlow::None:
        break;
    }
    return "none";
}

char ParityLetter(TParity parity) {
    switch (parity) {
    case TParity::Even:
        return 'E';
    case TParity::Odd:
        return 'O';
    case TParity::Mark:
        return 'M';
    case TParity::Space:
        return 'S';
    case TParity::None:
        break;
    }
    return 'N';
}

const char* FlowWords(TFlow flow) {
    switch (flow) {
    case TFlow::RtsCts:
        return "RTS/CTS";
    case TFlow::XonXoff:
        return "XON/XOFF";
    case TFlow::None:
        break;
    }
    return "none";
}

// 115200 baud with 8 data bits, no parity and 1 stop bit gives "115200 8N1"; RTS/CTS flow control
// makes it "115200 8N1 RTS/CTS".
std::string SettingsText(const TSerialSettings& settings) {
    std::string text = std::to_string(settings.Baud) + ' ' + std::to_string(settings.DataBits) +
                       ParityLetter(settings.Parity) + std::to_string(settings.StopBits);
    if (settings.Flow != TFlow::None)
        text += std::string(" ") + FlowWords(settings.Flow);
    return text;
}

std::optional<TLineEnd> ParseLineEnd(std::string_view text) {
    for (TLineEnd end : {TLineEnd::Cr, TLineEnd::Lf, TLineEnd::CrLf, TLineEnd::None}) {
        if (text == LineEndName(end))
            return end;
    }
    return std::nullopt;
}

const char* LineEndName(TLineEnd end) {
    switch (end) {
    case TLineEnd::Cr:
        return "cr";
    case TLineEnd::Lf:
        return "lf";
    case TLineEnd::CrLf:
        return "crlf";
    case TLineEnd::None:
        break;
    }
    return "none";
}

std::string_view LineEndBytes(TLineEnd end) {
    switch (end) {
    case TLineEnd::Cr:
        return "\r";
    case TLineEnd::Lf:
        return "\n";
    case TLineEnd::CrLf:
        return "\r\n";
    case TLineEnd::None:
        break;
    }
    return "";
}

// Appends to out, turning "\r", "\n" and "\r\n" each into one configured line end. Because
// m_afterCr outlives the call, a "\r" ending one piece and a "\n" starting the next still count as
// one.
void TLineEndTranslator::Translate(std::string_view data, std::string& out) {
    const std::string_view end = LineEndBytes(m_end);
    for (char c : data) {
        if (c == '\n' && m_afterCr) {
            // The second half of a "\r\n" already sent as one line end.
            m_afterCr = false;
            continue;
        }
        // Set anew for each byte, so only a "\n" directly after "\r" is swallowed: "\r\n\n" gives
        // two line ends, and so does "\rx\n", with the x between them.
        m_afterCr = c == '\r';
        if (c == '\r' || c == '\n')
            out += end;
        else
            out += c;
    }
}
