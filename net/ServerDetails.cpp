#include "net/ServerDetails.h"

TConnectOutcome GetServerDetails(TServerLink& link, int connectTimeoutMs, TServerDetails& details,
                                 std::string* connectReason) {
    const TConnectOutcome outcome = ConnectToServerOutcome(link, connectTimeoutMs, connectReason);
    if (outcome != TConnectOutcome::Connected)
        return outcome;

    TServerDetails answers;
    try {
        answers.LinkSpeedMs = MeasureLinkSpeed(link, &answers.LinkSpeedCheck);
        answers.ServerVersion = GetServerVersion(link, &answers.ServerVersionCheck);
        answers.EncryptionVersion = GetEncryptionVersion(link, &answers.EncryptionVersionCheck);
    } catch (...) {
        // Close before the error is reported, so the next call connects
        // afresh instead of finding the client still connected.
        DisconnectFromServer(link);
        throw;
    }
    DisconnectFromServer(link);
    details = answers;
    return outcome;
}
