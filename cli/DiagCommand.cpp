#include <nlohmann/json.hpp>

#include "Commands.h"
#include "PlainText.h"
#include "config/Config.h"
#include "net/NetErrors.h"
#include "net/ServerDetails.h"

namespace {

TExitStatus ConnectStatus(TConnectOutcome outcome) {
    switch (outcome) {
    case TConnectOutcome::Connected:
        return ExitDone;
    case TConnectOutcome::LookupFailed:
        return ExitLookupFailed;
    case TConnectOutcome::TimedOut:
        return ExitConnectTimedOut;
    case TConnectOutcome::ClosedByPeer:
    case TConnectOutcome::Failed:
        break;
    }
    return ExitConnectFailed;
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
    // The texts the window shows in its error box go to standard error.
    TServerLink link{client, [&err](const std::string& text) { err << PlainText(text) << '\n'; }};
    TServerDetails details;
    try {
        const TConnectOutcome outcome = GetServerDetails(link, connectTimeoutMs, details);
        if (outcome != TConnectOutcome::Connected)
            return ConnectStatus(outcome);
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
    const bool matched = Matched(details.LinkSpeedCheck, "link speed", err) &
                         Matched(details.ServerVersionCheck, "server version", err) &
                         Matched(details.EncryptionVersionCheck, "encryption version", err);
    return matched ? ExitDone : ExitWrongReply;
}
