#include "Options.h"

#include <algorithm>
#include <cstdint>

#include "PlainText.h"
#include "config/Config.h"
#include "log/DebugFile.h"
#include "ports/UdevRule.h"
#include "sys/Text.h"

namespace {

// What each option is for; an option given to the other command is bad usage.
enum TFor : unsigned {
    ForList = 1,
    ForDiag = 2,
    ForBoth = ForList | ForDiag,
    ForCheck = 4,
    ForRule = 8,
    ForPing = 16,
    ForMetrics = 32,
    ForServer = ForDiag | ForPing | ForMetrics,
    ForAll = ForBoth | ForCheck | ForRule | ForPing | ForMetrics,
};

struct TCommandName {
    const char* Name;
    TCommand Command;
    unsigned For;
};

constexpr TCommandName CommandNames[] = {
    {"list", TCommand::List, ForList},
    {"diag", TCommand::Diag, ForDiag},
    {"check", TCommand::Check, ForCheck},
    {"rule", TCommand::Rule, ForRule},
    {"ping", TCommand::Ping, ForPing},
    {"metrics", TCommand::Metrics, ForMetrics},
};

const TCommandName* FindCommand(const std::string& name) {
    for (const TCommandName& command : CommandNames) {
        if (name == command.Name)
            return &command;
    }
    return nullptr;
}

struct TOptionSpec {
    const char* Name;
    bool TakesValue;
    unsigned For;
};

constexpr TOptionSpec OptionSpecs[] = {
    {"--json", false, ForBoth | ForCheck | ForPing},
    {"--no-log", false, ForAll},
    {"--server", true, ForServer},
    {"--port", true, ForServer},
    {"--connect-timeout", true, ForServer},
    {"--read-timeout", true, ForServer},
    {"--port-of", true, ForList},
    {"--name", true, ForRule},
    {"--interface", true, ForRule},
    {"--count", true, ForPing},
    {"--interval", true, ForPing},
    {"--textfile", true, ForMetrics},
};

// Seconds with up to three decimals ("1", "0.25") as milliseconds within
// [low, high].
std::optional<int> ParseSecondsAsMs(const std::string& text, int low, int high) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if ((whole.empty() && fraction.empty()) || fraction.size() > 3 || whole.size() > 7 ||
        !digits(whole) || !digits(fraction))
        return std::nullopt;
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
    const auto value = ParseNumber<std::int64_t>(text);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return static_cast<int>(*value);
}

// Host names and serial numbers from the command line are printable text: a
// control character in one would also reach the log and could forge a line
// there.
bool IsPrintable(const std::string& text) {
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

constexpr int MaxTimeoutMs = 2147483647;

// --server's value: HOST, HOST:PORT, [IPv6]:PORT or [IPv6]; a value with more
// than one colon and no brackets is a bare IPv6 address. Sets the host, and
// the port when one is given.
bool SetServer(const std::string& value, TOptions& options, std::optional<int>& port,
               std::string& error) {
    std::string host = value;
    std::optional<std::string> portText;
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
    port.reset();
    if (portText) {
        port = ParseBounded(*portText, 1, 65535);
        if (!port) {
            error =
                "--server needs a port from 1 to 65535 after the colon, not \"" + *portText + "\"";
            return false;
        }
    }
    options.Server = host;
    return true;
}

bool SetValue(TOptions& options, const std::string& name, const std::string& value,
              std::optional<int>& serverPort, std::string& error) {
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
    std::optional<int>& target =
        name == "--connect-timeout" ? options.ConnectTimeoutMs : options.ReadTimeoutMs;
    target = ParseBounded(value, 0, MaxTimeoutMs);
    if (!target)
        error = name + " needs a number of milliseconds, not \"" + value + "\"";
    return target.has_value();
}

// One argument taken apart: an option with its value, or a word.
struct TArgument {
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
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            option.Value = arg.substr(equals + 1);
            option.Name.resize(equals);
        }
        const TOptionSpec* spec = FindSpec(option.Name);
        if (spec != nullptr && spec->TakesValue && !option.Value) {
            if (i + 1 >= args.size()) {
                error = option.Name + " needs a value";
                break;
            }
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
    options.Text = "tagmark-cli";
    for (const std::string& arg : args)
        options.Text += " " + arg;

    const std::vector<TArgument> split = SplitArguments(args, error);
    // --help and --version answer whatever else is given.
    const auto given = [&split](const char* name) {
        return std::any_of(split.begin(), split.end(),
                           [name](const TArgument& a) { return IsOption(a, name); });
    };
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
            const bool takesSerial = command->For & (ForCheck | ForRule);
            if (!takesSerial || options.Serial) {
                error = "unexpected argument \"" + argument.Word + "\" after " + command->Name;
                return std::nullopt;
            }
            if (!IsPrintable(argument.Word)) {
                error = std::string(command->Name) + " needs a serial number";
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
    if (options.Command == TCommand::Rule && !options.Serial) {
        error = "rule needs the chip's serial number";
        return std::nullopt;
    }

    // The port of the last --server, apart from --port's.
    std::optional<int> serverPort;
    for (const TArgument& argument : split) {
        if (argument.Name.empty())
            continue;
        const std::string& name = argument.Name;
        const TOptionSpec* spec = FindSpec(name);
        if ((spec->For & command->For) == 0) {
            error = "unknown option \"" + name + "\" for " + commandName;
            return std::nullopt;
        }
        if (!spec->TakesValue) {
            if (argument.Value) {
                error = name + " takes no value";
                return std::nullopt;
            }
            (name == "--json" ? options.Json : options.NoLog) = true;
            continue;
        }
        if (!SetValue(options, name, *argument.Value, serverPort, error))
            return std::nullopt;
    }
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

std::string HelpText() {
    // The paths from the routines the program itself finds its files with.
    std::string text = "Usage: tagmark-cli [OPTIONS] COMMAND [OPTIONS]\n"
                       "\n"
                       "The command-line companion of Zarnex Tagmark example. It works on the\n"
                       "program's files: it reads the server settings from\n  ";
    text += PlainText(FindConfigFilePath());
    text += "\nand writes each step to\n  ";
    text += PlainText(FindLogFilePath());
    text += "\n";
    return text + R"help(
Commands:
  list [--json]      List the attached K9R chips as "Find Devices" does, one
                     per line: serial number, description, location (a
                     decimal number), socket ("1-1.5.2.3") and serial port
                     ("/dev/ttyUSB0", empty when it has none), separated by
                     tabs. With --json: one JSON array of objects with
                     "serial", "description", "location", "socket" and
                     "port" (null when it has none).
  list --port-of SERIAL
                     Print only the serial port of the chip with that serial
                     number (the first in the listing's order), for scripts:
                       stty -F "$(tagmark-cli list --port-of ZX9R0001A)" 115200
  check [SERIAL] [--json]
                     Say for each serial port of each attached K9R chip (or
                     of the one with that serial number) what stands in the
                     way of using it and how to fix that, without opening
                     it: no port (no driver, or an interface claimed through
                     usbfs by another program), no access for this user (not
                     in the node's group, or added but not logged in again),
                     held open by a process, ModemManager probing it; or
                     that all is fine, with the port's stable names. One
                     block of text per chip, or with --json one JSON array of
                     chips with "ports", each with "findings" of "code",
                     "severity", "words" and "fix". Exit status 13 when a
                     finding stands in the way.
  rule SERIAL [--name NAME] [--interface N]
                     Print a udev rules file for the chip: a stable name
                     (/dev/k9r-SERIAL, or /dev/NAME), access for the person
                     at the seat and no probing by ModemManager; for a chip
                     with several ports one rule per port (or the one on
                     interface N), and in its comments the three commands
                     that install it. A serial number that udev could not
                     match safely gives no rule (exit status 14).
  diag [OPTIONS]     Check the server link as "Get Details" does: print the
                     link speed (ms), the server version and the encryption
                     version, or with --json one JSON object with
                     "linkSpeedMs", "serverVersion" and "encryptionVersion".
                     A failure prints the text of the program's error box on
                     standard error; a failed connect adds a line naming
                     the address tried and the system's reason, a reply
                     longer than a packet may be one giving its length.
  ping [--count N] [--interval SECONDS] [OPTIONS]
                     Repeat the link-speed request over one kept connection
                     (made again after a failure) and print one line per
                     probe, as ping does: its number and the round trip in
                     ms, or the failure in words. On the end of the count,
                     or on Ctrl+C, a summary: probes sent and received,
                     the loss in per cent, min/avg/max/mdev of the round
                     trips. --interval (default 1) spaces the starts of
                     the probes; each waits as long for its connect and
                     reply unless --connect-timeout or --read-timeout say
                     otherwise. With --json one JSON object per probe
                     ("sequence", "answered", "roundTripMs", "failure"), one
                     a line, then one for the summary ("sent", "received",
                     "lossPercent", "timeMs", "minMs", "avgMs", "maxMs",
                     "mdevMs"). Status 0 when a reply came, otherwise that
                     of the last failure (4 to 8).
  metrics [--textfile PATH] [OPTIONS]
                     Print the chips and the server link in Prometheus's
                     text format: tagmark_chips, tagmark_chip_info,
                     tagmark_server_up, tagmark_link_rtt_seconds,
                     tagmark_server_info and the time of the check. With
                     --textfile the text replaces PATH whole (written
                     beside it, then renamed), for node_exporter's textfile
                     collector. Status 0 when it was written, whatever the
                     link.

Options of diag, ping and metrics (each overrides Vantrel.ini):
  --server HOST[:PORT]      server host name or dotted address, with the
                            port after a colon if --port is not given;
                            an IPv6 address as [ADDRESS]:PORT or alone
  --port N                  server port, 1 to 65535
  --connect-timeout MS      longest wait for the name's look-up and the
                            connection together (0: the system's)
  --read-timeout MS         longest wait for the whole of one reply
                            (0: no limit; default 500000)

Options of rule:
  --name NAME               the stable name: letters, digits, ".", "_", "-"
  --interface N             the port's interface, as check shows it (00-ff)

Options of list, diag, check and ping:
  --json                    print JSON instead of text

Options of every command:
  --no-log                  leave LogFile.txt alone

  -h, --help                print this text
  --version                 print the program's version

Options may come before or after the command, their values after "=" or as
the next argument; "--" ends the options.

In all text it prints (not JSON), control characters (C0, DEL, C1),
backslashes and bytes that are not UTF-8 are written as \xNN, whether they
come from a device, the server or the command line.

Exit status:
  0  done
  1  list, check: no K9R chip attached
  2  bad usage: unknown command or option, a port outside 1..65535 or
     given twice, a time-out that is not a number
  3  the driver library failed (its status is in the log)
  4  the server's host name could not be resolved
  5  the connect timed out
  6  the connection was refused or failed otherwise
  7  the connection closed, a write failed or a reply timed out during an
     exchange
  8  a reply of the wrong type or with a wrong identifier
  9  the log file could not be written
  10 list --port-of, check, rule: no K9R chip has that serial number
  11 list --port-of: the chip has no serial port
  12 standard output could not be written
  13 check: a finding stands in the way of using a port
  14 rule: the chip's serial number cannot be matched safely, or it has no
     port on that interface
  15 metrics --textfile: the file could not be written
)help";
}
