#pragma once

#include <cstdint>
#include <string>

#include "net/Connection.h"

// The reply time-out of "Get Details": 500 seconds.
inline constexpr int DetailsReadTimeoutMs = 500000;

// The three answers of "Get Details", and how each reply matched.
struct TServerDetails {
    std::uint32_t LinkSpeedMs = 0;
    std::string ServerVersion;
    std::string EncryptionVersion;
    TReplyCheck LinkSpeedCheck = TReplyCheck::Matched;
    TReplyCheck ServerVersionCheck = TReplyCheck::Matched;
    TReplyCheck EncryptionVersionCheck = TReplyCheck::Matched;
};

// "Get Details" for every front end: connects (a failure is reported by
// ConnectToServer and ends it there), measures the link speed, asks for the
// server version and the encryption version on the one connection, and
// disconnects. An error of the client during an exchange disconnects first
// and then passes on, so the next call connects afresh. details is filled
// only when every exchange ran. connectReason, when given, gets the client's
// own text of a connect failure.
TConnectOutcome GetServerDetails(TServerLink& link, int connectTimeoutMs, TServerDetails& details,
                                 std::string* connectReason = nullptr);
