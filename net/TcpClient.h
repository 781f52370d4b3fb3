#pragma once

#include "net/ITcpClient.h"
#include "net/NetErrors.h"
#include "sys/FileDescriptor.h"

// The blocking client on POSIX sockets. The socket itself is non-blocking:
// every wait is a poll bounded by the time-out that applies, so a call
// returns, raises or times out on its own without any event loop.
class TTcpClient : public ITcpClient {
public:
    TTcpClient() = default;
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // A time-out of 0 or less waits as long as the system does.
    void Connect(int timeoutMs) override;
    void WriteBuffer(const std::uint8_t* data, std::size_t count) override;
    void ReadBuffer(std::uint8_t* data, int count) override;
    void Disconnect() override;

    bool Connected() const { return m_socket.Valid(); }

private:
    // Closes the socket and raises the error the peer's ending of the
    // connection stands for: its close, or the system's text for a reset.
    [[noreturn]] void Lost(int error);

    TFileDescriptor m_socket;
};
