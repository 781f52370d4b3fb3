// tagmark-cli's option parser. The input is the argument list, arguments
// apart by NUL bytes; a first byte from 0x01 to 0x22 stands for a command
// or an option name (the rest of the argument follows it, so "\x0a=5" is
// "--port=5"), which lets the fuzzer pair every option with every command.
//
// A command line the parser accepts gives values within their bounds, only
// for the commands they are for, and reads back to the same values when
// written out again; a refused one says why; the logged command line holds
// no control byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Options.h"
#include "cli/PlainText.h"
#include "serial/SerialSettings.h"

namespace {

// The place in this table is the meaning of an input byte: byte n stands for entry n - 1, so 0x01
// is "list" and 0x22, the 34th, is "--no-follow". A new entry belongs at the end, since one put in
// between would shift the bytes after it and change what saved inputs say.
constexpr const char* Tokens[] = {
    "list",
    "diag",
    "check",
    "rule",
    "ping",
    "metrics",
    "--json",
    "--no-log",
    "--server",
    "--port",
    "--connect-timeout",
    "--read-timeout",
    "--port-of",
    "--name",
    "--interface",
    "--count",
    "--interval",
    "--textfile",
    "--help",
    "-h",
    "--version",
    "--",
    "term",
    "--baud",
    "--data",
    "--parity",
    "--stop",
    "--flow",
    "--eol",
    "--timestamps",
    "--hex",
    "--log",
    "--timeout",
    "--no-follow",
};
constexpr std::size_t TokenCount = sizeof Tokens / sizeof Tokens[0];

// Splits at NUL bytes and expands a leading token byte: 0x05, NUL, 0x10, "=3" becomes "ping" and
// "--count=3". There is one argument more than there are NULs, so empty input gives a single empty
// argument and a NUL at the end adds an empty last one.
std::vector<std::string> Arguments(std::string_view input) {
    std::vector<std::string> args;
    while (true) {
        const std::size_t end = input.find('\0');
        std::string arg(input.substr(0, end));
        // Zero means no token; a real argument cannot start with that byte, as NUL is the
        // separator.
        const std::size_t first = arg.empty() ? 0 : static_cast<unsigned char>(arg[0]);
        if (first >= 1 && first <= TokenCount)
            arg = Tokens[first - 1] + arg.substr(1);
        args.push_back(std::move(arg));
        if (end == std::string_view::npos)
            return args;
        input.remove_prefix(end + 1);
    }
}

// Aborts by itself instead of using assert, which a build with NDEBUG would drop; the fuzzer takes
// the abort as a crash and reports the input.
void Require(bool holds) {
    if (!holds)
        std::abort();
}

// Which commands an option is for, as --help says.
enum TFor : unsigned {
    List = 1 << 0,
    Diag = 1 << 1,
    Check = 1 << 2,
    Rule = 1 << 3,
    Ping = 1 << 4,
    Metrics = 1 << 5,
    Term = 1 << 6,
};

// Help and Version have no bit and give 0. CheckValues refuses 0, so a command added to the parser
// but not here stops the fuzzer.
unsigned Bit(TCommand command) {
    switch (command) {
    case TCommand::List:
        return List;
    case TCommand::Diag:
        return Diag;
    case TCommand::Check:
        return Check;
    case TCommand::Rule:
        return Rule;
    case TCommand::Ping:
        return Ping;
    case TCommand::Metrics:
        return Metrics;
    case TCommand::Term:
        return Term;
    default:
        return 0;
    }
}

// The default stands for Metrics alone, because Written runs after CheckValues has refused
// commands without a bit. A command added to Bit but not here would be written as "metrics" and
// fail the comparison in SameValues.
const char* CommandWord(TCommand command) {
    switch (command) {
    case TCommand::List:
        return "list";
    case TCommand::Diag:
        return "diag";
    case TCommand::Check:
        return "check";
    case TCommand::Rule:
        return "rule";
    case TCommand::Ping:
        return "ping";
    case TCommand::Term:
        return "term";
    default:
        return "metrics";
    }
}

// One option with the commands that take it. Value has to be one the parser accepts, so that a
// refusal comes from the wrong command and not from a bad value.
struct TOptionFor {
    const char* Name;
    unsigned For;
    const char* Value; // a value it accepts; nullptr: a flag
};

constexpr unsigned ServerCommands = Diag | Ping | Metrics;
// This table and the masks in CheckValues state the same rules twice and have to change together:
// here for options that must be refused, there for values that were accepted. "--no-log" is in
// neither, as it is tied to no command.
constexpr TOptionFor OptionsFor[] = {
    {"--json", List | Diag | Check | Ping, nullptr},
    {"--server", ServerCommands, "127.0.0.1"},
    {"--port", ServerCommands, "5000"},
    {"--connect-timeout", ServerCommands, "100"},
    {"--read-timeout", ServerCommands, "100"},
    {"--port-of", List, "ZX1"},
    {"--name", Rule, "k9r"},
    {"--interface", Rule | Term, "00"},
    {"--count", Ping, "1"},
    {"--interval", Ping, "1"},
    {"--textfile", Metrics, "x.prom"},
    {"--baud", Term, "9600"},
    {"--data", Term, "7"},
    {"--parity", Term, "even"},
    {"--stop", Term, "2"},
    {"--flow", Term, "rtscts"},
    {"--eol", Term, "crlf"},
    {"--timestamps", Term, nullptr},
    {"--hex", Term, nullptr},
    {"--log", Term, "x.log"},
    {"--timeout", Term, "1"},
    {"--no-follow", Term, nullptr},
};

// Spaces and bytes from 0x80 up pass, so UTF-8 text is allowed. Without the unsigned cast those
// high bytes would be negative where char is signed, and be refused as control bytes.
bool IsPrintableWord(const std::string& text) {
    if (text.empty())
        return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

// One to 64 letters, digits, dots, underscores or dashes, with no dot or dash in front: "k9r"
// passes, "-k9r" does not. Emptiness is tested before the first character is read.
bool IsLinkName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-')
        return false;
    for (const char c : name) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!fits)
            return false;
    }
    return true;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The bounds and pairings of --help.
void CheckValues(const TOptions& options) {
    const unsigned command = Bit(options.Command);
    Require(command != 0);
    // A value that was given needs a command in its mask; one not given passes. For "--json" the
    // mask is 1 + 2 + 4 + 16 = 23, so with Term, which is 64, the two share no bit and the run
    // aborts.
    const auto givenFor = [command](bool given, unsigned allowed) {
        Require(!given || (command & allowed) != 0);
    };
    givenFor(options.Json, List | Diag | Check | Ping);
    givenFor(options.Server.has_value() || options.Port.has_value() ||
                 options.ConnectTimeoutMs.has_value() || options.ReadTimeoutMs.has_value(),
             ServerCommands);
    givenFor(options.PortOf.has_value(), List);
    givenFor(options.Serial.has_value(), Check | Rule | Term);
    givenFor(options.LinkName.has_value(), Rule);
    givenFor(options.Interface.has_value(), Rule | Term);
    // TermSettings is no optional, so only a difference from the defaults shows that it was given.
    // A serial option set to its default beside another command goes unseen here; the loop over
    // OptionsFor tries those options by name.
    givenFor(options.TermSettings != TSerialSettings{} || options.LineEnd.has_value() ||
                 options.Timestamps || options.Hex || options.TermLog.has_value() ||
                 options.QuietTimeoutMs.has_value() || options.NoFollow,
             Term);
    givenFor(options.Count.has_value() || options.IntervalMs.has_value(), Ping);
    givenFor(options.TextFile.has_value(), Metrics);

    // Rule and Term cannot do without a serial number; Check may have one or not.
    Require(options.Command != TCommand::Rule || options.Serial.has_value());
    Require(options.Command != TCommand::Term || options.Serial.has_value());
    // Asked for whatever the command is, so the default settings have to be valid as well.
    Require(ValidSettings(options.TermSettings));
    if (options.QuietTimeoutMs)
        Require(*options.QuietTimeoutMs >= 0 && *options.QuietTimeoutMs <= 86400000);
    if (options.TermLog)
        Require(!options.TermLog->empty());
    // Both are for "list", so the masks alone would let this pair through.
    Require(!(options.PortOf && options.Json));
    if (options.Server)
        Require(IsPrintableWord(*options.Server));
    if (options.Port)
        Require(*options.Port >= 1 && *options.Port <= 65535);
    if (options.ConnectTimeoutMs)
        Require(*options.ConnectTimeoutMs >= 0);
    if (options.ReadTimeoutMs)
        Require(*options.ReadTimeoutMs >= 0);
    if (options.PortOf)
        Require(IsPrintableWord(*options.PortOf));
    if (options.Serial)
        Require(IsPrintableWord(*options.Serial));
    if (options.LinkName)
        Require(IsLinkName(*options.LinkName));
    // One or two hex digits. The size is tested first, so neither index reads past the text.
    if (options.Interface)
        Require(!options.Interface->empty() && options.Interface->size() <= 2 &&
                IsHexDigit((*options.Interface)[0]) &&
                (options.Interface->size() == 1 || IsHexDigit((*options.Interface)[1])));
    if (options.Count)
        Require(*options.Count >= 1);
    // From 10 ms to an hour.
    if (options.IntervalMs)
        Require(*options.IntervalMs >= 10 && *options.IntervalMs <= 3600000);
    if (options.TextFile)
        Require(!options.TextFile->empty());
}

// Writes milliseconds as seconds with three decimals, padding with zeros: 1050 gives "1.050" and
// 10 gives "0.010". Needs ms of zero or more, which CheckValues has made sure of: a remainder of
// "-500" has four characters, and 3 minus that size would wrap around.
std::string Seconds(int ms) {
    std::string fraction = std::to_string(ms % 1000);
    fraction.insert(0, 3 - fraction.size(), '0');
    return std::to_string(ms / 1000) + "." + fraction;
}

// The parsed values as a command line of their own: every option as
// --name=value, then the command and its serial number after "--".
std::vector<std::string> Written(const TOptions& options) {
    std::vector<std::string> args;
    // A value that was not given is left out, so the second parse has to find it missing too.
    const auto add = [&args](const char* name, const std::optional<std::string>& value) {
        if (value)
            args.push_back(std::string(name) + "=" + *value);
    };
    const auto number = [](const std::optional<int>& value) -> std::optional<std::string> {
        if (!value)
            return std::nullopt;
        return std::to_string(*value);
    };
    if (options.Json)
        args.push_back("--json");
    if (options.NoLog)
        args.push_back("--no-log");
    if (options.Server) {
        // Brackets hold any host without "]"; one with "]" came without them.
        const std::string& host = *options.Server;
        add("--server", host.find(']') == std::string::npos ? "[" + host + "]" : host);
    }
    add("--port", number(options.Port));
    add("--connect-timeout", number(options.ConnectTimeoutMs));
    add("--read-timeout", number(options.ReadTimeoutMs));
    add("--port-of", options.PortOf);
    add("--name", options.LinkName);
    add("--interface", options.Interface);
    add("--count", number(options.Count));
    // Held in milliseconds but written in seconds, as is "--timeout" below; the connect and read
    // time-outs are written as the plain number.
    if (options.IntervalMs)
        add("--interval", Seconds(*options.IntervalMs));
    add("--textfile", options.TextFile);
    // The serial settings are written even when they equal the defaults, so reading them back does
    // not lean on those. For another command they have to stay out, or the parser would refuse the
    // line.
    if (options.Command == TCommand::Term) {
        const TSerialSettings& settings = options.TermSettings;
        add("--baud", std::to_string(settings.Baud));
        add("--data", std::to_string(settings.DataBits));
        add("--parity", std::string(ParityName(settings.Parity)));
        add("--stop", std::to_string(settings.StopBits));
        add("--flow", std::string(FlowName(settings.Flow)));
        if (options.LineEnd)
            add("--eol", std::string(LineEndName(*options.LineEnd)));
        if (options.Timestamps)
            args.push_back("--timestamps");
        if (options.Hex)
            args.push_back("--hex");
        add("--log", options.TermLog);
        if (options.QuietTimeoutMs)
            add("--timeout", Seconds(*options.QuietTimeoutMs));
        if (options.NoFollow)
            args.push_back("--no-follow");
    }
    // What follows "--" is no longer read as an option, so a serial number that begins with a dash
    // comes back as it was.
    args.push_back("--");
    args.push_back(CommandWord(options.Command));
    if (options.Serial)
        args.push_back(*options.Serial);
    return args;
}

// Text is left out on purpose: it holds the command line as typed, and Written spells the same
// values differently. A new field of TOptions has to be added here and to Written, or its loss
// between the two parses goes unnoticed.
bool SameValues(const TOptions& a, const TOptions& b) {
    return a.Command == b.Command && a.Json == b.Json && a.NoLog == b.NoLog &&
           a.Server == b.Server && a.Port == b.Port && a.ConnectTimeoutMs == b.ConnectTimeoutMs &&
           a.ReadTimeoutMs == b.ReadTimeoutMs && a.PortOf == b.PortOf && a.Serial == b.Serial &&
           a.LinkName == b.LinkName && a.Interface == b.Interface && a.Count == b.Count &&
           a.IntervalMs == b.IntervalMs && a.TextFile == b.TextFile &&
           a.TermSettings == b.TermSettings && a.LineEnd == b.LineEnd &&
           a.Timestamps == b.Timestamps && a.Hex == b.Hex && a.TermLog == b.TermLog &&
           a.QuietTimeoutMs == b.QuietTimeoutMs && a.NoFollow == b.NoFollow;
}

// The logged line has to be the program name and each argument passed through PlainText, one space
// apart. As Text equals that, the loop below in effect tests that PlainText lets no control byte
// through.
void CheckLogged(const std::vector<std::string>& args, const TOptions& options) {
    std::string expected = "tagmark-cli";
    for (const std::string& arg : args)
        expected += " " + PlainText(arg);
    Require(options.Text == expected);
    for (const char c : options.Text) {
        const auto byte = static_cast<unsigned char>(c);
        Require(byte >= 0x20 && byte != 0x7f);
    }
}

} // namespace

// Runs one input through the parser: a refusal needs a reason, an acceptance none. Accepted
// options then go through the bounds, a second parse of their written form, and one more parse for
// each option that belongs to other commands. CheckValues has to come before Written, which relies
// on its bounds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> args =
        Arguments(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string error;
    const std::optional<TOptions> options = ParseOptions(args, error);
    if (!options) {
        Require(!error.empty());
        return 0;
    }
    Require(error.empty());
    CheckLogged(args, *options);
    // These two have no bit in TFor, so CheckValues would abort on them.
    if (options->Command == TCommand::Help || options->Command == TCommand::Version)
        return 0;
    CheckValues(*options);

    const std::optional<TOptions> again = ParseOptions(Written(*options), error);
    Require(again.has_value() && SameValues(*options, *again));

    // Every option that is not for this command is refused beside it.
    for (const TOptionFor& option : OptionsFor) {
        if ((option.For & Bit(options->Command)) != 0)
            continue;
        // Written(*options) was accepted just above, so the added option is the one thing that can
        // cause a refusal. It goes in front because after "--" it would no longer count as an
        // option. For "ping", "--name=k9r" is tried this way and "--count" is skipped.
        std::vector<std::string> more = Written(*options);
        more.insert(more.begin(), option.Value == nullptr
                                      ? std::string(option.Name)
                                      : std::string(option.Name) + "=" + option.Value);
        Require(!ParseOptions(more, error).has_value() && !error.empty());
    }
    return 0;
}
