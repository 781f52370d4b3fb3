/*
 * Turns the command-line words into a TServerOptions that starts from its defaults, and holds the
 * usage text. The loop splits an argument into name and value, settles the flags that take none,
 * refuses unknown names, then checks a value before storing it. The checks throw TUsageError at
 * the first bad argument, so a caller gets complete options or none. Nothing is printed here; the
 * caller acts on Help and Version.
 */
#include "server/ServerOptions.h"

#include <arpa/inet.h>
#include <optional>

#include "server/Listeners.h"
#include "sys/Text.h"

namespace {

// ParseNumber refuses signs, blanks and trailing characters, so "+5", "5s" and an overflowing
// number end in the same message as one out of range. Both bounds are allowed: with 0 to 65535,
// "65535" passes and "65536" throws.
int ParseOption(const std::string& option, const std::string& text, int low, int high) {
    const std::optional<int> value = ParseNumber<int>(text);
    if (!value || *value < low || *value > high)
        throw TUsageError(option + " needs a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not '" + text + "'");
    return *value;
}

// The limit counts bytes, not characters, so non-ASCII text reaches it sooner. An empty text
// passes.
std::string CheckText(const std::string& option, const std::string& text) {
    if (text.size() > MaxReplyTextSize)
        throw TUsageError(option + " is longer than " + std::to_string(MaxReplyTextSize) +
                          " bytes");
    return text;
}

std::string CheckAddress(const std::string& text, const std::vector<std::string>& earlier) {
    const std::optional<TListenAddress> address = ParseListenAddress(text);
    if (!address)
        throw TUsageError("--listen needs an IPv4 or IPv6 address, not '" + text + "'");
    for (const std::string& before : earlier) {
        // Compared as parsed, not as spelled. The earlier addresses have passed this same check,
        // so an empty result on the left cannot occur.
        if (ParseListenAddress(before) == address)
            throw TUsageError("--listen " + text + " is given twice");
    }
    return text;
}

} // namespace

TServerOptions ParseServerOptions(const std::vector<std::string>& args) {
    TServerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // Split at the first '=', so "--version-text=a=b" gives the value "a=b". The value is
        // copied out before the name is cut short.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        // Parsing goes on after a flag, so a bad option later in the line still throws.
        if (name == "--help" || name == "-h") {
            options.Help = true;
            continue;
        }
        if (name == "--version") {
            options.Version = true;
            continue;
        }
        const bool known = name == "--listen" || name == "--port" || name == "--idle-timeout" ||
                           name == "--frame-timeout" || name == "--queue-limit" ||
                           name == "--version-text" || name == "--encryption-text";
        if (!known)
            throw TUsageError("unknown option '" + name + "'");
        // hasValue decides, not an empty value: "--version-text=" sets an empty text and leaves
        // the next argument alone.
        if (!hasValue) {
            if (i + 1 >= args.size())
                throw TUsageError(name + " needs a value");
            // Moves i past the value, so that the loop does not read it as an option.
            value = args[++i];
        }
        // The last branch takes --encryption-text by elimination: a name added to known needs its
        // own branch here, or its value lands there.
        if (name == "--listen")
            options.ListenAddresses.push_back(CheckAddress(value, options.ListenAddresses));
        else if (name == "--port")
            options.Port = ParseOption(name, value, 0, 65535);
        else if (name == "--idle-timeout")
            options.IdleTimeoutSeconds = ParseOption(name, value, 0, 86400);
        else if (name == "--frame-timeout")
            options.FrameTimeoutSeconds = ParseOption(name, value, 0, 86400);
        else if (name == "--queue-limit")
            options.QueueLimitMiB = ParseOption(name, value, 1, 65536);
        else if (name == "--version-text")
            options.Texts.Version = CheckText(name, value);
        else
            options.Texts.EncryptionVersion = CheckText(name, value);
    }
    return options;
}

// Names, ranges and defaults are written out by hand, so a change to the parser or to
// TServerOptions has to be repeated here.
std::string ServerUsage() {
    return "Usage: tagmark-server [OPTION]...\n"
           "A reference server for the tagmark diagnostics: it answers the server-version\n"
           "request (type 1) with type 2, the encryption-version request (type 3) with\n"
           "type 4 and the link-speed request (type 11) with type 12 echoing its payload.\n"
           "A client that sends a length below 8 or above 5000 or an unknown type is\n"
           "disconnected. Runs until SIGINT or SIGTERM.\n"
           "\n"
           "  --listen ADDRESS        IPv4 or IPv6 address to listen on; may be given more\n"
           "                          than once (default 127.0.0.1 and ::1, where the\n"
           "                          machine has IPv6)\n"
           "  --port N                port to listen on, the same on every address, 0 for\n"
           "                          any free one (default 5000); the first lines printed\n"
           "                          are \"listening on ADDRESS:PORT\", one per address\n"
           "                          (\"listening on [::1]:PORT\" for IPv6)\n"
           "  --version-text TEXT     the server version sent back\n"
           "                          (default \"tagmark-server 1.0\")\n"
           "  --encryption-text TEXT  the encryption version sent back (default \"none 1.0\")\n"
           "  --idle-timeout SECONDS  drop a client silent this long, 0 never (default 60)\n"
           "  --frame-timeout SECONDS drop a client that takes longer to send one whole\n"
           "                          request, from its first byte, 0 never (default 10)\n"
           "  --queue-limit MIB       memory for the replies queued for all clients\n"
           "                          together (default 64); at the limit the clients\n"
           "                          with the most waiting are not read until it drains\n"
           "  --version               show the version and exit\n"
           "  -h, --help              show this text and exit\n";
}
