#pragma once

#include <exception>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QList>

#include "net/Connection.h"
#include "net/NetErrors.h"

// An in-memory byte stream under the exchanges, failing as TTcpClient does.
// Each write is recorded and handed to the responder, whose bytes become
// readable. A read that finds too few bytes waits for a server that has
// stopped answering: it times out and the connection stays open; with
// PeerCloses, the server has closed instead, and the client is disconnected.
// Connecting while connected fails and leaves the connection as it is.
class TFakeTcpClient : public ITcpClient {
public:
    std::exception_ptr ConnectError;
    std::function<QByteArray(const QByteArray& written)> Responder;
    bool PeerCloses = false;

    QByteArray Incoming;
    QList<QByteArray> Writes;
    QList<int> ReadCounts;
    QList<int> ReadTimeouts;
    bool IsConnected = false;
    int ConnectTimeoutMs = 0;

    void Connect(int timeoutMs) override {
        ConnectTimeoutMs = timeoutMs;
        if (IsConnected)
            throw TConnectError("Already connected.");
        if (ConnectError)
            std::rethrow_exception(ConnectError);
        IsConnected = true;
    }

    void WriteBuffer(const std::uint8_t* data, std::size_t count) override {
        const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
        Writes << bytes;
        if (Responder)
            Incoming += Responder(bytes);
    }

    void ReadBuffer(std::uint8_t* data, int count) override {
        ReadCounts << count;
        ReadTimeouts << ReadTimeout;
        if (count <= 0)
            return;
        if (Incoming.size() < count) {
            Incoming.clear();
            if (!PeerCloses)
                throw TReadTimeoutError("Read timed out");
            IsConnected = false;
            throw TConnectionClosedError("Connection Closed Gracefully.");
        }
        std::copy(Incoming.begin(), Incoming.begin() + count, data);
        Incoming.remove(0, count);
    }

    void Disconnect() override { IsConnected = false; }
};
