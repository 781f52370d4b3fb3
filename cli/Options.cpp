#include "Options.h"

#include <algorithm>
#include <cstdint>

#include "sys/Text.h"

namespace {

// What each option is for; an option given to the other command is bad usage.
enum TFor : unsigned { ForList = 1, ForDiag = 2, ForBoth = ForList | ForDiag };

struct TOptionSpec {
    const char* Name;
    bool TakesValue;
    unsigned For;
};

constexpr TOptionSpec OptionSpecs[] = {
    {"--json", false, ForBoth},           {"--no-log", false, ForBoth},
    {"--server", true, ForDiag},          {"--port", true, ForDiag},
    {"--connect-timeout", true, ForDiag}, {"--read-timeout", true, ForDiag},
    {"--port-of", true, ForList},
};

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

bool SetValue(TOptions& options, const std::string& name, const std::string& value,
              std::string& error) {
    if (name == "--server") {
        if (!IsPrintable(value)) {
            error = "--server needs a host name";
            return false;
        }
        options.Server = value;
        return true;
    }
    if (name == "--port-of") {
        if (!IsPrintable(value)) {
            error = "--port-of needs a serial number";
            return false;
        }
        options.PortOf = value;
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

} // namespace

std::optional<TOptions> ParseOptions(const std::vector<std::string>& args, std::string& error) {
    TOptions options;
    options.Text = "tagmark-cli";
    for (const std::string& arg : args)
        options.Text += " " + arg;

    // --help and --version answer whatever else is given.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h")
            return options;
    }
    for (const std::string& arg : args) {
        if (arg == "--version") {
            options.Command = TCommand::Version;
            return options;
        }
    }

    if (args.empty()) {
        error = "no command given";
        return std::nullopt;
    }
    unsigned command = 0;
    if (args[0] == "list") {
        options.Command = TCommand::List;
        command = ForList;
    } else if (args[0] == "diag") {
        options.Command = TCommand::Diag;
        command = ForDiag;
    } else {
        error = "unknown command \"" + args[0] + "\"";
        return std::nullopt;
    }

    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        const std::size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const TOptionSpec* spec = FindSpec(name);
        if (spec == nullptr || (spec->For & command) == 0) {
            error = "unknown option \"" + name + "\" for " + args[0];
            return std::nullopt;
        }
        if (!spec->TakesValue) {
            if (value) {
                error = name + " takes no value";
                return std::nullopt;
            }
            (name == "--json" ? options.Json : options.NoLog) = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }
        if (!SetValue(options, name, *value, error))
            return std::nullopt;
    }
    if (options.PortOf && options.Json) {
        error = "--port-of prints a device node, not JSON";
        return std::nullopt;
    }
    return options;
}

std::string HelpText() {
    return R"help(Usage: tagmark-cli COMMAND [OPTIONS]

The command-line companion of Zarnex Tagmark example. It works on the files
beside it, as the program does: it reads the server settings from
Vantrel.ini and writes each step to LogFile.txt.

Commands:
  list [--json]      List the attached K9R chips as "Find Devices" does, one
                     per line: serial number, description, location (a
                     decimal number), socket ("1-1.5.2.3") and serial port
                     ("/dev/ttyUSB0", empty when it has none), separated by
                     tabs. Control characters and backslashes in a device's
                     texts are written as \xNN. With --json: one JSON array
                     of objects with "serial", "description", "location",
                     "socket" and "port" (null when it has none).
  list --port-of SERIAL
                     Print only the serial port of the chip with that serial
                     number (the first in the listing's order), for scripts:
                       stty -F "$(tagmark-cli list --port-of ZX9R0001A)" 115200
  diag [OPTIONS]     Check the server link as "Get Details" does: print the
                     link speed (ms), the server version and the encryption
                     version, or with --json one JSON object with
                     "linkSpeedMs", "serverVersion" and "encryptionVersion".
                     A failure prints the text of the program's error box on
                     standard error.

Options of diag (each overrides Vantrel.ini):
  --server HOST             server host name or dotted address
  --port N                  server port, 1 to 65535
  --connect-timeout MS      longest wait for the connection (0: the system's)
  --read-timeout MS         longest wait for the whole of one reply
                            (0: no limit; default 500000)

Options of both:
  --json                    print JSON instead of text
  --no-log                  leave LogFile.txt alone

  -h, --help                print this text
  --version                 print the program's version

Exit status:
  0  done
  1  list: no K9R chip attached
  2  bad usage: unknown command or option, a port outside 1..65535, a
     time-out that is not a number
  3  the driver library failed (its status is in the log)
  4  the server's host name could not be resolved
  5  the connect timed out
  6  the connection was refused or failed otherwise
  7  the connection closed, a write failed or a reply timed out during an
     exchange
  8  a reply of the wrong type or with a wrong identifier
  9  the log file could not be written
  10 list --port-of: no K9R chip has that serial number
  11 list --port-of: the chip has no serial port
  12 standard output could not be written
)help";
}
