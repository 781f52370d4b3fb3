/*
 * Turns the command line into a TOptions, or into an error text and no result. ParseOptions has
 * SplitArguments cut the arguments into options and words, answers --help and --version, then goes
 * over the pieces twice: first to find the command and its serial number, then to check each
 * option against that command and store its value through SetValue. Two passes are needed because
 * options may stand before the command. The tables CommandNames and OptionSpecs are tied together
 * by the bits of TFor, which say what command takes what option.
 */
#include "Options.h"

#include <algorithm>
#include <cstdint>

#include "PlainText.h"
#include "ports/UdevRule.h"
#include "sys/Text.h"

namespace {

// What each option is for; an option given to the other command is bad usage.
enum TFor : unsigned {
    // Each command has one bit of its own, so that a set of commands is an OR of them and a test
    // is one AND. A new command takes the next free bit, 128, and has to be added to ForAll, or
    // --no-log would be refused for it.
    ForList = 1,
    ForDiag = 2,
    ForBoth = ForList | ForDiag,
    ForCheck = 4,
    ForRule = 8,
    ForPing = 16,
    ForMetrics = 32,
    ForTerm = 64,
    ForServer = ForDiag | ForPing | ForMetrics,
    ForAll = ForBoth | ForCheck | ForRule | ForPing | ForMetrics | ForTerm,
};

struct TCommandName {
    const char* Name;
    TCommand Command;
    // The command's single bit, tested against the For of each option given.
    unsigned For;
};

constexpr TCommandName CommandNames[] = {
    {"list", TCommand::List, ForList},
    {"diag", TCommand::Diag, ForDiag},
    {"check", TCommand::Check, ForCheck},
    {"rule", TCommand::Rule, ForRule},
    {"ping", TCommand::Ping, ForPing},
    {"metrics", TCommand::Metrics, ForMetrics},
    {"term", TCommand::Term, ForTerm},
};

// The result points into the constant table, so it stays valid for the whole run; null means no
// such command. Names must match in full and in case.
const TCommandName* FindCommand(const std::string& name) {
    for (const TCommandName& command : CommandNames) {
        if (name == command.Name)
            return &command;
    }
    return nullptr;
}

struct TOptionSpec {
    const char* Name;
    // Decides whether SplitArguments takes the next argument as the value, so a wrong entry here
    // shifts the meaning of what follows on the command line.
    bool TakesValue;
    unsigned For;
};

// An entry here is not enough for a new option. One with a value needs its branch in SetValue or
// SetTermValue, and one without needs its branch in ParseOptions, because the last branch in each
// place takes whatever is left.
constexpr TOptionSpec OptionSpecs[] = {
    {"--json", false, ForBoth | ForCheck | ForPing},
    {"--no-log", false, ForAll},
    {"--server", true, ForServer},
    {"--port", true, ForServer},
    {"--connect-timeout", true, ForServer},
    {"--read-timeout", true, ForServer},
    {"--port-of", true, ForList},
    {"--name", true, ForRule},
    {"--interface", true, ForRule | ForTerm},
    {"--count", true, ForPing},
    {"--interval", true, ForPing},
    {"--textfile", true, ForMetrics},
    {"--baud", true, ForTerm},
    {"--data", true, ForTerm},
    {"--parity", true, ForTerm},
    {"--stop", true, ForTerm},
    {"--flow", true, ForTerm},
    {"--eol", true, ForTerm},
    {"--timestamps", false, ForTerm},
    {"--hex", false, ForTerm},
    {"--log", true, ForTerm},
    {"--timeout", true, ForTerm},
    {"--no-follow", false, ForTerm},
};

// Seconds with up to three decimals ("1", "0.25") as milliseconds within
// [low, high].
std::optional<int> ParseSecondsAsMs(const std::string& text, int low, int high) {
    // Without a point, find gives npos and substr(0, npos) is the whole text, so "12" has no
    // fraction.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // "5." and ".5" pass, "." and the empty text do not. Signs fail the digit test, and so does a
    // second point, which would land in the fraction. With at most 7 digits before the point,
    // neither stoll nor the product below can overflow.
    if ((whole.empty() && fraction.empty()) || fraction.size() > 3 || whole.size() > 7 ||
        !digits(whole) || !digits(fraction))
        return std::nullopt;
    // Padding on the right makes the fraction thousandths: "0.25" gives "250", so 0 * 1000 + 250 =
    // 250 ms, and "5." gives 5000 ms.
    fraction.resize(3, '0');
    const std::int64_t ms = (whole.empty() ? 0 : std::stoll(whole)) * 1000 + std::stoll(fraction);
    if (ms < low || ms > high)
        return std::nullopt;
    return static_cast<int>(ms);
}

const TOptionSpec* FindSpec(const std::string& name) {
    for (const TOptionSpec& spec : OptionSpecs) {
        if (name == spec.Name)
            return &spec;
    }
    return nullptr;
}

// A non-negative decimal number within [low, high].
std::optional<int> ParseBounded(const std::string& text, int low, int high) {
    // Read as 64 bits so that a number too large for an int, such as 3000000000, is still read and
    // then refused by the range. The cast below is sound because both bounds are ints.
    const auto value = ParseNumber<std::int64_t>(text);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return static_cast<int>(*value);
}

// Host names and serial numbers from the command line are printable text:
// they reach the log's own lines, such as "Connecting to server", as they are.
bool IsPrintable(const std::string& text) {
    return !text.empty() && !HoldsAsciiControl(text);
}

// The largest 32-bit int, the type the time-outs are kept in.
constexpr int MaxTimeoutMs = 2147483647;

// --server's value: HOST, HOST:PORT, [IPv6]:PORT or [IPv6]; a value with more
// than one colon and no brackets is a bare IPv6 address. Sets the host, and
// the port when one is given.
bool SetServer(const std::string& value, TOptions& options, std::optional<int>& port,
               std::string& error) {
    std::string host = value;
    std::optional<std::string> portText;
    // For "[::1]:80" the bracket closes at index 4, so the host is substr(1, 3), "::1", and the
    // port's text starts at index 6, "80". After the bracket only a colon or the end is accepted.
    if (!value.empty() && value[0] == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string::npos || (close + 1 < value.size() && value[close + 1] != ':')) {
            error = "--server needs [IPv6] or [IPv6]:PORT, not \"" + value + "\"";
            return false;
        }
        host = value.substr(1, close - 1);
        if (close + 1 < value.size())
            portText = value.substr(close + 2);
    } else if (const std::size_t colon = value.find(':');
               colon != std::string::npos && value.find(':', colon + 1) == std::string::npos) {
        host = value.substr(0, colon);
        portText = value.substr(colon + 1);
    }
    if (!IsPrintable(host)) {
        error = "--server needs a host name";
        return false;
    }
    // Forgets the port of an earlier --server: after "--server a:80 --server b" no port is left
    // over from a.
    port.reset();
    if (portText) {
        port = ParseBounded(*portText, 1, 65535);
        if (!port) {
            error =
                "--server needs a port from 1 to 65535 after the colon, not \"" + *portText + "\"";
            return false;
        }
    }
    // Stored only once the whole value has passed, so a refused port leaves the host as it was.
    options.Server = host;
    return true;
}

// term's values: the port's settings, the line end, the log and the quiet time.
std::optional<bool> SetTermValue(TOptions& options, const std::string& name,
                                 const std::string& value, std::string& error) {
    // The result has three states: no value when the name is not one of term's, false when the
    // value was refused and error is set, true when it was stored. For the port's settings,
    // value_or puts back the old setting on a refusal.
    TSerialSettings& settings = options.TermSettings;
    bool set = true;
    if (name == "--baud") {
        const auto baud = ParseBaud(value);
        set = baud.has_value();
        settings.Baud = baud.value_or(settings.Baud);
        if (!set)
            error = "--baud needs a rate from 1 to 4000000, not \"" + value + "\"";
    } else if (name == "--data") {
        const auto bits = ParseDataBits(value);
        set = bits.has_value();
        settings.DataBits = bits.value_or(settings.DataBits);
        if (!set)
            error = "--data needs 5, 6, 7 or 8, not \"" + value + "\"";
    } else if (name == "--parity") {
        const auto parity = ParseParity(value);
        set = parity.has_value();
        settings.Parity = parity.value_or(settings.Parity);
        if (!set)
            error = "--parity needs none, even, odd, mark or space, not \"" + value + "\"";
    } else if (name == "--stop") {
        const auto bits = ParseStopBits(value);
        set = bits.has_value();
        settings.StopBits = bits.value_or(settings.StopBits);
        if (!set)
            error = "--stop needs 1 or 2, not \"" + value + "\"";
    } else if (name == "--flow") {
        const auto flow = ParseFlow(value);
        set = flow.has_value();
        settings.Flow = flow.value_or(settings.Flow);
        if (!set)
            error = "--flow needs none, rtscts or xonxoff, not \"" + value + "\"";
    } else if (name == "--eol") {
        options.LineEnd = ParseLineEnd(value);
        set = options.LineEnd.has_value();
        if (!set)
            error = "--eol needs cr, lf, crlf or none, not \"" + value + "\"";
    } else if (name == "--log") {
        set = !value.empty();
        if (set)
            options.TermLog = value;
        else
            error = "--log needs a path";
    } else if (name == "--timeout") {
        options.QuietTimeoutMs = ParseSecondsAsMs(value, 0, 86400000);
        set = options.QuietTimeoutMs.has_value();
        if (!set)
            error = "--timeout needs seconds from 0 to 86400, not \"" + value + "\"";
    } else {
        return std::nullopt;
    }
    return set;
}

bool SetValue(TOptions& options, const std::string& name, const std::string& value,
              std::optional<int>& serverPort, std::string& error) {
    // Tests whether there is an answer, not whether it is true: a refused value returns false here
    // and does not fall through to the names below.
    if (const auto set = SetTermValue(options, name, value, error))
        return *set;
    if (name == "--server")
        return SetServer(value, options, serverPort, error);
    if (name == "--port-of") {
        if (!IsPrintable(value)) {
            error = "--port-of needs a serial number";
            return false;
        }
        options.PortOf = value;
        return true;
    }
    if (name == "--count") {
        options.Count = ParseBounded(value, 1, 2147483647);
        if (!options.Count)
            error = "--count needs a number of probes from 1, not \"" + value + "\"";
        return options.Count.has_value();
    }
    if (name == "--interval") {
        options.IntervalMs = ParseSecondsAsMs(value, 10, 3600000);
        if (!options.IntervalMs)
            error = "--interval needs seconds from 0.01 to 3600, not \"" + value + "\"";
        return options.IntervalMs.has_value();
    }
    if (name == "--textfile") {
        if (value.empty()) {
            error = "--textfile needs a path";
            return false;
        }
        options.TextFile = value;
        return true;
    }
    if (name == "--name") {
        if (!IsSafeLinkName(value)) {
            error = "--name needs a file name of 1 to 64 letters, digits, \".\", \"_\" or \"-\", "
                    "not beginning with \".\" or \"-\"";
            return false;
        }
        options.LinkName = value;
        return true;
    }
    if (name == "--interface") {
        // The length is checked first, so two hexadecimal digits keep the number within 00 to ff.
        // The number only serves as a test; what is stored is the text as typed.
        const auto number = value.size() <= 2 ? ParseNumber<unsigned>(value, 16) : std::nullopt;
        if (!number) {
            error = "--interface needs an interface number from 00 to ff, as check shows it";
            return false;
        }
        options.Interface = value;
        return true;
    }
    if (name == "--port") {
        options.Port = ParseBounded(value, 1, 65535);
        if (!options.Port)
            error = "--port needs a number from 1 to 65535, not \"" + value + "\"";
        return options.Port.has_value();
    }
    // Only the two time-outs are expected to get this far. An option that takes a value but has no
    // branch above would end up in ReadTimeoutMs.
    std::optional<int>& target =
        name == "--connect-timeout" ? options.ConnectTimeoutMs : options.ReadTimeoutMs;
    target = ParseBounded(value, 0, MaxTimeoutMs);
    if (!target)
        error = name + " needs a number of milliseconds, not \"" + value + "\"";
    return target.has_value();
}

// One argument taken apart: an option with its value, or a word.
struct TArgument {
    // Never empty for an option, since that begins with "-"; ParseOptions tells the two kinds
    // apart by this field alone.
    std::string Name; // empty for a word
    std::optional<std::string> Value;
    std::string Word;
};

// Splits the command line the GNU way: options and words in any order, an
// option's value after "=" or as the next argument (whatever it looks like),
// and "--" ends the options, so every argument after it is a word. An option
// unknown here takes no value; it is refused later, in its place. A value
// missing at the end sets error and ends the split there.
std::vector<TArgument> SplitArguments(const std::vector<std::string>& args, std::string& error) {
    std::vector<TArgument> split;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument are words too, being shorter than two characters.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            split.push_back({{}, std::nullopt, arg});
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        TArgument option{arg, std::nullopt, {}};
        const std::size_t equals = arg.find('=');
        // Only names with two dashes are cut, and at the first "=", so "--log=a=b" has the value
        // "a=b". "--log=" has an empty value, which still counts as given and keeps the next
        // argument from being taken.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            option.Value = arg.substr(equals + 1);
            option.Name.resize(equals);
        }
        const TOptionSpec* spec = FindSpec(option.Name);
        if (spec != nullptr && spec->TakesValue && !option.Value) {
            if (i + 1 >= args.size()) {
                // The pieces so far are still returned, so ParseOptions can find a --help among
                // them and drop the error.
                error = option.Name + " needs a value";
                break;
            }
            // Moves the index past the value, so it is not looked at again: in "--name --json" the
            // second is the name, not an option.
            option.Value = args[++i];
        }
        split.push_back(std::move(option));
    }
    return split;
}

bool IsOption(const TArgument& argument, const char* name) {
    return !argument.Name.empty() && argument.Name == name;
}

} // namespace

std::optional<TOptions> ParseOptions(const std::vector<std::string>& args, std::string& error) {
    error.clear();
    TOptions options;
    // Each argument as a terminal line shows it, so none can end the log's
    // line and forge one of its own.
    options.Text = "tagmark-cli";
    if (!args.empty()) {
        options.Text += ' ';
        options.Text += Join(args, " ", PlainText);
    }

    const std::vector<TArgument> split = SplitArguments(args, error);
    // --help and --version answer whatever else is given.
    const auto given = [&split](const char* name) {
        return std::any_of(split.begin(), split.end(),
                           [name](const TArgument& a) { return IsOption(a, name); });
    };
    // Looks at options only, so a "--help" after "--" or as another option's value does not count.
    // It comes before the check of error and the search for a command, so a faulty line still gets
    // its help. The command keeps its default value here.
    if (given("--help") || given("-h")) {
        error.clear();
        return options;
    }
    if (given("--version")) {
        error.clear();
        options.Command = TCommand::Version;
        return options;
    }
    if (!error.empty())
        return std::nullopt;

    // The command is the first word; check and rule take a serial number
    // after it. An option unknown to every command is refused where it stands.
    const TCommandName* command = nullptr;
    for (const TArgument& argument : split) {
        if (argument.Name.empty()) {
            if (command == nullptr) {
                command = FindCommand(argument.Word);
                if (command == nullptr) {
                    error = "unknown command \"" + argument.Word + "\"";
                    return std::nullopt;
                }
                continue;
            }
            const bool takesSerial = command->For & (ForCheck | ForRule | ForTerm);
            // A second word after the command is refused, as is the first one for a command that
            // takes no serial number.
            if (!takesSerial || options.Serial) {
                error = "unexpected argument \"" + argument.Word + "\" after " + command->Name;
                return std::nullopt;
            }
            if (!IsPrintable(argument.Word)) {
                error = std::string(command->Name) +
                        (command->For & ForTerm ? " needs a serial number or a device path"
                                                : " needs a serial number");
                return std::nullopt;
            }
            options.Serial = argument.Word;
        } else if (FindSpec(argument.Name) == nullptr) {
            error = "unknown option \"" + argument.Name + "\"";
            return std::nullopt;
        }
    }
    if (command == nullptr) {
        error = "no command given";
        return std::nullopt;
    }
    const std::string commandName = command->Name;
    options.Command = command->Command;
    // Tested after the loop, when all words have been seen. For check the serial number may be
    // left out.
    if (options.Command == TCommand::Rule && !options.Serial) {
        error = "rule needs the chip's serial number";
        return std::nullopt;
    }
    if (options.Command == TCommand::Term && !options.Serial) {
        error = "term needs a chip's serial number or a device path";
        return std::nullopt;
    }

    // The port of the last --server, apart from --port's.
    std::optional<int> serverPort;
    for (const TArgument& argument : split) {
        if (argument.Name.empty())
            continue;
        const std::string& name = argument.Name;
        const TOptionSpec* spec = FindSpec(name);
        // The spec cannot be null, as the first pass refused unknown names. For example, --json
        // has the bits 1, 2, 4 and 16, together 23; rule has 8, and 23 & 8 is 0, so "rule --json"
        // is refused.
        if ((spec->For & command->For) == 0) {
            error = "unknown option \"" + name + "\" for " + commandName;
            return std::nullopt;
        }
        if (!spec->TakesValue) {
            if (argument.Value) {
                error = name + " takes no value";
                return std::nullopt;
            }
            if (name == "--json")
                options.Json = true;
            else if (name == "--timestamps")
                options.Timestamps = true;
            else if (name == "--hex")
                options.Hex = true;
            else if (name == "--no-follow")
                options.NoFollow = true;
            else
                options.NoLog = true;
            continue;
        }
        // The value is there for certain: SplitArguments either gave this option one or set the
        // error that ended the parse above.
        if (!SetValue(options, name, *argument.Value, serverPort, error))
            return std::nullopt;
    }
    // Compared after all options are read, so the clash is found whichever came first. Repeating
    // --port is no clash; the last one counts.
    if (serverPort) {
        if (options.Port) {
            error = "the port is given twice: in --server and by --port";
            return std::nullopt;
        }
        options.Port = serverPort;
    }
    if (options.PortOf && options.Json) {
        error = "--port-of prints a device node, not JSON";
        return std::nullopt;
    }
    return options;
}
