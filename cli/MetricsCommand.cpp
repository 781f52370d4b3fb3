/*
 * Prints the attached chips and the state of the server link as gauges in Prometheus's text
 * format. RunMetrics reads the settings first, since CheckLink falls back on them, then lists the
 * chips, checks the link and gathers the lines in one string stream. Only the finished text goes
 * to out or, with a text file given, to WriteFileAtomically. A failed driver or a server out of
 * reach does not change the exit status; each shows as 0 in a gauge of its own.
 */
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>

#include "ChipList.h"
#include "Commands.h"
#include "Metrics.h"
#include "PlainText.h"
#include "config/Config.h"
#include "device/ChipListing.h"
#include "device/ChipPort.h"
#include "log/DebugFile.h"
#include "net/Connection.h"
#include "net/ServerDetails.h"
#include "zxdrv/Location.h"

namespace {

// Numbers as the format reads them, whatever the locale.
std::string Number(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    // snprintf writes the decimal point of the C locale in force, so 0.25 may come out as "0,25".
    // The formats used here ask for no grouping of digits, so a comma can only be that point.
    for (char* c = text; *c != '\0'; ++c)
        if (*c == ',')
            *c = '.';
    return text;
}

// Called once for a metric name and ahead of its samples, as the format wants its TYPE line.
void Family(std::ostream& out, const char* name, const char* help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n";
}

std::string Label(const char* name, const std::string& value) {
    return std::string(name) + "=\"" + PrometheusLabelValue(value) + '"';
}

// Get Details without the windows' error boxes: up only when all three
// replies matched; the round trip measured to the microsecond.
struct TLinkCheck {
    // The other fields count only when this is true: a failure partway can leave some of them
    // filled in.
    bool Up = false;
    double RoundTripSeconds = 0;
    std::string Version;
    std::string EncryptionVersion;
};

TLinkCheck CheckLink(const TOptions& options, std::ostream& err) {
    TTcpClient client;
    client.Host = options.Server.value_or(ServerSettings.Host);
    client.Port = options.Port.value_or(ServerSettings.Port);
    // Set before the first request, since the reads of the replies are bound by it.
    ReadTimeoutMs = options.ReadTimeoutMs.value_or(DetailsReadTimeoutMs);
    const int connectTimeoutMs = options.ConnectTimeoutMs.value_or(ServerSettings.ConnectTimeoutMs);
    TServerLink link{client, [&err](const std::string& text) { err << PlainText(text) << '\n'; }};
    TLinkCheck check;
    std::string reason;
    if (ConnectToServerOutcome(link, connectTimeoutMs, &reason) != TConnectOutcome::Connected) {
        err << "tagmark-cli: cannot connect to " << PlainText(client.Host) << ':' << client.Port
            << ": " << PlainText(reason) << '\n';
        return check;
    }
    try {
        TReplyCheck speed = TReplyCheck::Matched;
        TReplyCheck version = TReplyCheck::Matched;
        TReplyCheck encryption = TReplyCheck::Matched;
        // The clock starts after the connect, so the figure holds the one request and its reply.
        // It is a steady clock, which a change of the system's time does not move.
        const auto start = std::chrono::steady_clock::now();
        MeasureLinkSpeed(link, &speed);
        check.RoundTripSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        check.Version = GetServerVersion(link, &version);
        check.EncryptionVersion = GetEncryptionVersion(link, &encryption);
        check.Up = speed == TReplyCheck::Matched && version == TReplyCheck::Matched &&
                   encryption == TReplyCheck::Matched;
        if (!check.Up)
            err << "tagmark-cli: the server gave a reply of the wrong type or identifier\n";
    } catch (const TNetError& e) {
        err << "tagmark-cli: " << PlainText(e.what()) << '\n';
        check.Up = false;
    }
    // Reached after good replies, wrong ones and a TNetError alike; only a failed connect returns
    // earlier.
    DisconnectFromServer(link);
    return check;
}

} // namespace

TExitStatus RunMetrics(const TOptions& options, std::ostream& out, std::ostream& err) {
    ReadServerSettings();
    std::ostringstream text;

    const TListedChips listed = ListChipsToLog();
    // A driver that failed gives no chip figures at all rather than a 0
    // that would read as "none attached".
    Family(text, "tagmark_chips_listed", "1 when the driver library listed the chips, else 0.");
    text << "tagmark_chips_listed " << (listed.Outcome == TChipListOutcome::DriverFailed ? 0 : 1)
         << '\n';
    if (listed.Outcome != TChipListOutcome::DriverFailed) {
        Family(text, "tagmark_chips", "K9R chips attached.");
        text << "tagmark_chips " << listed.Chips.size() << '\n';
        if (!listed.Chips.empty())
            Family(text, "tagmark_chip_info",
                   "One attached K9R chip: serial number, description, socket and serial port.");
        // Chips and Ports run side by side, one entry a chip, so one index serves both. The
        // sample's value is a constant 1; the facts are in its labels.
        for (std::size_t i = 0; i < listed.Chips.size(); ++i) {
            const DeviceInfoNode& chip = listed.Chips[i];
            text << "tagmark_chip_info{" << Label("serial", SerialNumberText(chip)) << ','
                 << Label("description", DescriptionText(chip)) << ','
                 << Label("socket", zxdrv::LocationName(chip.LocId)) << ','
                 << Label("port", listed.Ports[i].FirstPort().value_or("")) << "} 1\n";
        }
    }

    const TLinkCheck link = CheckLink(options, err);
    Family(text, "tagmark_server_up", "1 when the server answered the three requests of Get Details.");
    text << "tagmark_server_up " << (link.Up ? 1 : 0) << '\n';
    // With the link down these families are left out, since a round trip of 0 would read as a very
    // fast one.
    if (link.Up) {
        Family(text, "tagmark_link_rtt_seconds", "Round trip of the link-speed request.");
        text << "tagmark_link_rtt_seconds " << Number("%.9g", link.RoundTripSeconds) << '\n';
        Family(text, "tagmark_server_info", "The server's version and encryption version.");
        text << "tagmark_server_info{" << Label("version", link.Version) << ','
             << Label("encryption_version", link.EncryptionVersion) << "} 1\n";
    }
    Family(text, "tagmark_check_timestamp_seconds", "When the check ended, in seconds since 1970.");
    text << "tagmark_check_timestamp_seconds "
         << Number("%.3f", std::chrono::duration<double>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count())
         << '\n';

    if (!options.TextFile) {
        out << text.str();
        return ExitDone;
    }
    try {
        // The text is renamed into place as the last step, so after a failure the file of an
        // earlier run is still there.
        WriteFileAtomically(*options.TextFile, text.str());
    } catch (const TInOutError& e) {
        err << "tagmark-cli: " << PlainText(e.what()) << '\n';
        return ExitTextFileFailed;
    }
    return ExitDone;
}
