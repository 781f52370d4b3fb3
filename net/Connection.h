#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/ITcpClient.h"
#include "net/MillisecondClock.h"
#include "net/NetErrors.h"
#include "net/Packet.h"
#include "net/TcpClient.h"

// Shows a connection problem to the person: a modal error box in a window,
// a line on standard error in the command line. Empty shows nothing.
using TErrorReporter = std::function<void(const std::string&)>;

// Told of each reply whose header announced more than 5000 bytes, with its
// type and the length announced, before its payload is read; for a front
// end that explains what follows. Empty does nothing.
using TLongReplyReporter = std::function<void(std::uint8_t type, std::uint32_t length)>;

// The TCP client an exchange runs on, which the window that uses it owns,
// and where that front end shows the connect step's error boxes.
struct TServerLink {
    ITcpClient& Client;
    TErrorReporter ReportError;
    TLongReplyReporter ReportLongReply = {};
};

// Longest wait, in ms, for the whole of one reply; 0 means no limit.
extern int ReadTimeoutMs;

// How a connect ended; each failure is one row of ConnectToServer's table.
enum class TConnectOutcome {
    Connected,
    LookupFailed,
    TimedOut,
    ClosedByPeer,
    Failed, // refused, unreachable, already connected
};

// Opens the connection; reports a failure in the log and through the link's
// reporter itself and returns false.
bool ConnectToServer(TServerLink& link, int connectTimeoutMs);

// The same, telling which failure it reported. reason, when given, gets the
// client's own text of a failure (the system's reason), which neither the
// log nor the box shows.
TConnectOutcome ConnectToServerOutcome(TServerLink& link, int connectTimeoutMs,
                                       std::string* reason = nullptr);
void DisconnectFromServer(TServerLink& link);

// Writes a finished packet in one piece.
void SendPacket(TServerLink& link, const TPacketBuffer& packet);

// Reads one whole packet into a cleared buffer, header and payload within
// ReadTimeoutMs together. A header length above 5000 is taken as 5000; the
// bytes beyond stay unread on the connection.
void ReceivePacket(TServerLink& link, TPacketBuffer& packet);

// How an exchange's reply matched its request.
enum class TReplyCheck { Matched, WrongType, WrongId };

// The exchanges. A reply of another type gives 0 or the empty text silently,
// one with another identifier the "Packet ID mismatch" box as well; check,
// when given, says which. Errors of the client (TNetError) pass to the caller.
std::uint32_t MeasureLinkSpeed(TServerLink& link, TReplyCheck* check = nullptr);
std::string GetServerVersion(TServerLink& link, TReplyCheck* check = nullptr);
std::string GetEncryptionVersion(TServerLink& link, TReplyCheck* check = nullptr);
