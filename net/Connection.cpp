/*
 * Runs the client's side of a request-and-reply packet protocol over link.Client. A connect sorts
 * the client's exceptions into outcomes, while SendPacket and ReceivePacket let theirs pass
 * through to the caller. The queries send one request, take the next packet as its reply, and
 * accept it only when both type and identifier match. Two globals are shared by all links:
 * PacketIdCounter, which each connect attempt sets back to 0, and ReadTimeoutMs, which
 * ReceivePacket reads afresh for every reply.
 */
#include "net/Connection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

#include "log/DebugFile.h"

// Milliseconds allowed for one whole reply; 0 means no limit.
int ReadTimeoutMs = 0;

namespace {

using Protocol::EncryptionVersionReply;
using Protocol::EncryptionVersionRequest;
using Protocol::LinkSpeedProbe;
using Protocol::LinkSpeedReply;
using Protocol::LinkSpeedRequest;
using Protocol::ServerVersionReply;
using Protocol::ServerVersionRequest;

const char* const LookupFailedText =
    "Server not responding - check you have connection to internet";
const char* const ConnectTimedOutText =
    "Connect timed out - check your connections or possibly increase timout valie in ini file "
    "(requires application restart)";
const char* const ClosedGracefullyBox = "EIdConnClosedGracefully";
const char* const ConnectErrorText =
    "Connection Error network not connected or timeout value in ini file too low";
const char* const PacketIdMismatchText = "Packet ID mismatch";

// The callback is optional: with none set, the text is dropped.
void ShowErrorBox(const TServerLink& link, const std::string& text) {
    if (link.ReportError)
        link.ReportError(text);
}

// The log comes first: when WriteLogLine throws TInOutError, no box appears and the exception goes
// on to the caller.
void LogAndShow(const TServerLink& link, const std::string& text) {
    WriteLogLine(text);
    ShowErrorBox(link, text);
}

// A reply of another type is passed over silently; one with another
// identifier is shown in the "Packet ID mismatch" box.
TReplyCheck Check(const TServerLink& link, const TPacketBuffer& request, const TPacketBuffer& reply,
                  std::uint8_t replyType) {
    // Type is tested before identifier, so a reply wrong in both counts as WrongType and shows no
    // box.
    if (reply.Type != replyType)
        return TReplyCheck::WrongType;
    if (reply.PacketId != request.PacketId) {
        ShowErrorBox(link, PacketIdMismatchText);
        return TReplyCheck::WrongId;
    }
    return TReplyCheck::Matched;
}

// One request without payload and its reply text; empty when the reply is
// not the one asked for.
std::string QueryText(TServerLink& link, std::uint8_t requestType, std::uint8_t replyType,
                      TReplyCheck& check) {
    TPacketBuffer request;
    TPacketBuffer reply;
    ClearPacket(request);
    // A reply of a bare header leaves Payload as it was, so it has to be cleared beforehand.
    ClearPacket(reply);
    FinishPacket(request, NextPacketId(), requestType);

    SendPacket(link, request);
    ReceivePacket(link, reply);

    check = Check(link, request, reply, replyType);
    // An empty result can also be a matched reply with empty text; only check tells the two apart.
    if (check != TReplyCheck::Matched)
        return {};
    return GetString(reply);
}

} // namespace

bool ConnectToServer(TServerLink& link, int connectTimeoutMs) {
    return ConnectToServerOutcome(link, connectTimeoutMs) == TConnectOutcome::Connected;
}

TConnectOutcome ConnectToServerOutcome(TServerLink& link, int connectTimeoutMs,
                                       std::string* reason) {
    PacketIdCounter = 0;
    WriteLogLine("Connecting to server " + link.Client.Host + " at port " +
                 std::to_string(link.Client.Port));
    // Hands the caller the exception's own text, since the boxes show fixed wording. On success
    // *reason stays untouched.
    const auto keep = [reason](const TNetError& e) {
        if (reason != nullptr)
            *reason = e.what();
    };
    // The first three exceptions derive from TNetError, so its handler must stay last or it would
    // take them all.
    try {
        link.Client.Connect(connectTimeoutMs);
        return TConnectOutcome::Connected;
    } catch (const THostLookupError& e) {
        keep(e);
        LogAndShow(link, LookupFailedText);
        return TConnectOutcome::LookupFailed;
    } catch (const TConnectTimeoutError& e) {
        keep(e);
        LogAndShow(link, ConnectTimedOutText);
        return TConnectOutcome::TimedOut;
    } catch (const TConnectionClosedError& e) {
        keep(e);
        // This outcome is shown only, with no line in the log.
        ShowErrorBox(link, ClosedGracefullyBox);
        return TConnectOutcome::ClosedByPeer;
    } catch (const TNetError& e) {
        keep(e);
        LogAndShow(link, ConnectErrorText);
        return TConnectOutcome::Failed;
    }
}

void DisconnectFromServer(TServerLink& link) {
    link.Client.Disconnect();
}

void SendPacket(TServerLink& link, const TPacketBuffer& packet) {
    const std::uint32_t length = PacketLength(packet);
    // The length comes from the packet itself and counts the header. The check runs before any
    // byte is sent, so WriteBuffer cannot be told to read past the packet.
    if (length > PacketHeaderSize + MaxPacketSize)
        throw std::length_error("Packet length beyond its buffer");
    // The buffer starts with the wire header, so the packet goes out as is.
    link.Client.WriteBuffer(reinterpret_cast<const std::uint8_t*>(&packet), length);
}

void ReceivePacket(TServerLink& link, TPacketBuffer& packet) {
    // The time-out bounds the whole reply, header and payload together, so a
    // server that trickles its bytes cannot hold the caller any longer.
    const auto start = std::chrono::steady_clock::now();
    // Set again for every packet, because the payload read below leaves a shortened value behind.
    link.Client.ReadTimeout = ReadTimeoutMs;

    std::array<std::uint8_t, PacketHeaderSize> header;
    link.Client.ReadBuffer(header.data(), static_cast<int>(header.size()));
    packet.Type = header[0];
    packet.PacketId = header[1];
    packet.Reserved[0] = header[2];
    packet.Reserved[1] = header[3];
    for (std::size_t i = 0; i < 4; ++i)
        packet.LengthBytes[i] = header[4 + i];

    std::uint32_t length = PacketLength(packet);
    if (length > MaxPacketSize) {
        if (link.ReportLongReply)
            link.ReportLongReply(packet.Type, length);
        length = MaxPacketSize;
        // The cut length is written back, so the packet's length agrees with what is read into it.
        SetPacketLength(packet, length);
    }
    // Nothing follows a bare header. This also keeps a length below the header's size, such as 0,
    // from wrapping around in the unsigned subtraction below.
    if (length <= PacketHeaderSize)
        return;
    // With a limit of 5000 and 1200 ms spent on the header, the payload gets 3800; with 5003
    // spent, the difference of -3 becomes 1.
    if (ReadTimeoutMs > 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        // At least 1 ms, as 0 would mean no limit: a payload already here is
        // still taken, one still to come times out.
        link.Client.ReadTimeout =
            static_cast<int>(std::max<long long>(1, ReadTimeoutMs - spent));
    }
    link.Client.ReadBuffer(packet.Payload, static_cast<int>(length - PacketHeaderSize));
}

std::uint32_t MeasureLinkSpeed(TServerLink& link, TReplyCheck* check) {
    TPacketBuffer request;
    TPacketBuffer reply;
    ClearPacket(request);
    ClearPacket(reply);
    PutInt32(request, LinkSpeedProbe);
    FinishPacket(request, NextPacketId(), LinkSpeedRequest);

    const std::uint32_t t0 = MillisecondClock();
    SendPacket(link, request);
    ReceivePacket(link, reply);

    const TReplyCheck result = Check(link, request, reply, LinkSpeedReply);
    // Stored for the caller because a result of 0 is ambiguous: no matching reply, or a round trip
    // of under a millisecond.
    if (check != nullptr)
        *check = result;
    if (result != TReplyCheck::Matched)
        return 0;
    // Unsigned subtraction stays right when the 32-bit count wraps once: from 4294967290 to 4
    // gives 10.
    return MillisecondClock() - t0;
}

std::string GetServerVersion(TServerLink& link, TReplyCheck* check) {
    TReplyCheck result = TReplyCheck::Matched;
    std::string text = QueryText(link, ServerVersionRequest, ServerVersionReply, result);
    // Not reached when the exchange throws, so *check then keeps its old value.
    if (check != nullptr)
        *check = result;
    return text;
}

std::string GetEncryptionVersion(TServerLink& link, TReplyCheck* check) {
    TReplyCheck result = TReplyCheck::Matched;
    std::string text = QueryText(link, EncryptionVersionRequest, EncryptionVersionReply, result);
    if (check != nullptr)
        *check = result;
    return text;
}
