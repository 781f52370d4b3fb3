#pragma once

#include <memory>

#include "net/ITcpClient.h"
#include "net/NetErrors.h"

class QTcpSocket;

// The blocking client on QTcpSocket: every call waits on the socket itself,
// so no event loop needs to run.
class TTcpClient : public ITcpClient {
public:
    TTcpClient();
    ~TTcpClient() override;
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // A time-out of 0 or less waits as long as the system does.
    void Connect(int timeoutMs) override;
    void WriteBuffer(const std::uint8_t* data, std::size_t count) override;
    void ReadBuffer(std::uint8_t* data, int count) override;
    void Disconnect() override;

    bool Connected() const;

private:
    std::unique_ptr<QTcpSocket> m_socket;
};
