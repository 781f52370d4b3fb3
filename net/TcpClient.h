#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "net/AddressLookup.h"

#include "net/ITcpClient.h"
#include "net/NetErrors.h"
#include "sys/FileDescriptor.h"

class TDeadline;

// Connects to the first of the addresses that takes the connection, trying
// each in turn, all within the one time-out (0 or less: as long as the
// system takes). Raises TConnectTimeoutError when the time-out passes, else
// TConnectError with the system's text of the last failure.
TFileDescriptor ConnectFirst(const TAddressList& addresses, int timeoutMs);
TFileDescriptor ConnectFirst(const TAddressList& addresses, const TDeadline& deadline);

// Looks host up and connects to the first of its addresses that takes the
// connection, the look-up and the connect within the one time-out. A look-up
// still unanswered when it passes raises THostLookupError.
TFileDescriptor LookUpAndConnect(const std::string& host, int port, int timeoutMs);

// The blocking client on POSIX sockets. Each wait is the system call's own,
// bounded by the socket's time-out set to what is left of the time-out that
// applies (a poll only after a signal cut a connect short), so a call
// returns, raises or times out on its own without any event loop, and costs
// the system calls of a plain blocking client.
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
    // Waits, until the deadline of the read in progress, for bytes to
    // arrive and takes what is there into the buffer.
    void Fill(const TDeadline& deadline);
    // Sets the socket's receive time-out to what is left of the deadline
    // when that differs from the one set; false once nothing is left.
    bool LimitReceive(const TDeadline& deadline);
    // Closes the socket and raises the error the peer's ending of the
    // connection stands for: its close, or the system's text for a reset.
    [[noreturn]] void Lost(int error);

    TFileDescriptor m_socket;
    // The receive time-out the socket has, in ms; -1 for none. Replies read
    // under the same time-out set it once per connection.
    int m_receiveLimitMs = -1;
    // A whole reply usually arrives at once: one wait and one read take it,
    // and the reads of its header and payload are served from here.
    std::array<std::uint8_t, 8192> m_buffer{};
    std::size_t m_start = 0;
    std::size_t m_end = 0;
};
