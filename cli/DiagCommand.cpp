#include <nlohmann/json.hpp>

#include "Commands.h"
#include "PlainText.h"
#include "config/Config.h"
#include "net/NetErrors.h"
#include "net/Packet.h"
#include "net/ServerDetails.h"

namespace {

// The line after the error box's text: what was tried and why it failed,
// which the box's text (written for the window's settings) does not say.
std::string ConnectFailureLine(TConnectOutcome outcome, const std::string& host, int port,
                               int connectTimeoutMs, const std::string& reason) {
    if (outcome == TConnectOutcome::LookupFailed)
        return "tagmark-cli: cannot look up " + host + ": " + reason;
    const std::string address = (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                                ":" + std::to_string(port);
    const std::string why = outcome == TConnectOutcome::TimedOut && connectTimeoutMs > 0
                                ? "no connection within " + std::to_string(connectTimeoutMs) + " ms"
                                : reason;
    return "tagmark-cli: cannot connect to " + address + ": " + why;
}

// A wrong identifier has shown its box already; a wrong type passes
// silently in the window, so here it gets a line of its own.
bool Matched(TReplyCheck check, const char* request, std::ostream& err) {
    if (check == TReplyCheck::WrongType)
        err << "Reply of the wrong type to the " << request << " request\n";
    return check == TReplyCheck::Matched;
}

} // namespace

TExitStatus RunDiag(const TOptions& options, std::ostream& out, std::ostream& err) {
    ReadServerSettings();
    TTcpClient client;
    client.Host = options.Server.value_or(ServerSettings.Host);
    client.Port = options.Port.value_or(ServerSettings.Port);
    ReadTimeoutMs = options.ReadTimeoutMs.value_or(DetailsReadTimeoutMs);
    const int connectTimeoutMs = options.ConnectTimeoutMs.value_or(ServerSettings.ConnectTimeoutMs);
    // The texts the window shows in its error box go to standard error. A
    // reply over the cap the window reads as 5000 bytes and says nothing;
    // the replies after it are then read from its rest and seem of the wrong
    // type, so the cause is named first.
    TServerLink link{client, [&err](const std::string& text) { err << PlainText(text) << '\n'; },
                     [&err](std::uint8_t type, std::uint32_t length) {
                         err << "tagmark-cli: a reply of type " << unsigned{type} << " announced "
                             << length << " bytes, above the cap of " << MaxPacketSize
                             << "; the bytes beyond the cap were left unread\n";
                     }};
    TServerDetails details;
    try {
        std::string reason;
        const TConnectOutcome outcome = GetServerDetails(link, connectTimeoutMs, details, &reason);
        if (outcome != TConnectOutcome::Connected) {
            err << PlainText(ConnectFailureLine(outcome, client.Host, client.Port, connectTimeoutMs,
                                                reason))
                << '\n';
            return FailureStatus(FailureKind(outcome));
        }
    } catch (const TNetError& e) {
        // What the window's default error report would show.
        err << PlainText(e.what()) << '\n';
        return ExitExchangeFailed;
    }

    if (options.Json) {
        const nlohmann::ordered_json object = {{"linkSpeedMs", details.LinkSpeedMs},
                                               {"serverVersion", details.ServerVersion},
                                               {"encryptionVersion", details.EncryptionVersion}};
        out << object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    } else {
        out << "Link Speed: " << details.LinkSpeedMs << '\n'
            << "Server Version: " << PlainText(details.ServerVersion) << '\n'
            << "Encryption Version: " << PlainText(details.EncryptionVersion) << '\n';
    }
    // Each check runs, so that every wrong type gets its line.
    const bool speedMatched = Matched(details.LinkSpeedCheck, "link speed", err);
    const bool serverMatched = Matched(details.ServerVersionCheck, "server version", err);
    const bool encryptionMatched =
        Matched(details.EncryptionVersionCheck, "encryption version", err);
    return speedMatched && serverMatched && encryptionMatched ? ExitDone : ExitWrongReply;
}
