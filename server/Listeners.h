#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "sys/FileDescriptor.h"

// An address to listen on, without its port.
struct TListenAddress {
    int Family = 0; // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> Bytes{};
    bool operator==(const TListenAddress&) const = default;
};

// A numeric IPv4 or IPv6 address ("127.0.0.1", "::1"); none for anything
// else, names included: the server never looks a name up.
std::optional<TListenAddress> ParseListenAddress(const std::string& text);

// "127.0.0.1:5000", or "[::1]:5000" for IPv6.
std::string FormatEndpoint(const sockaddr_storage& address);

struct TListener {
    TFileDescriptor Socket;
    std::string Endpoint; // as FormatEndpoint writes it
};

struct TListening {
    std::vector<TListener> Listeners;
    // One line for each default address the machine does not have.
    std::vector<std::string> Notes;
};

// Non-blocking listening sockets, one per address, all on one port. No
// addresses means both loopbacks, and then one the machine lacks (::1 with
// IPv6 switched off) is left out with a note instead of failing. Port 0
// takes the port the first address gets for the others, and starts again
// with a fresh one a few times when that port is taken on another address.
// Throws std::runtime_error with the address and the system's reason.
TListening ListenOn(const std::vector<std::string>& addresses, int port);
