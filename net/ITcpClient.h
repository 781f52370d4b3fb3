#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The four operations the exchanges rely on. Connect raises, in this order
// of precedence, THostLookupError, TConnectTimeoutError,
// TConnectionClosedError or TConnectError (also when already connected, which
// leaves the open connection as it is). WriteBuffer sends all bytes or raises
// TWriteError. ReadBuffer returns once exactly count bytes arrived (at once
// for a count of 0 or less); the whole call is bounded by ReadTimeout and
// raises TReadTimeoutError past it, and a peer close raises
// TConnectionClosedError.
class ITcpClient {
public:
    virtual ~ITcpClient() = default;
    virtual void Connect(int timeoutMs) = 0;
    virtual void WriteBuffer(const std::uint8_t* data, std::size_t count) = 0;
    virtual void ReadBuffer(std::uint8_t* data, int count) = 0;
    virtual void Disconnect() = 0;

    std::string Host;
    int Port = 0;
    int ReadTimeout = 0; // ms, 0: no limit
};
