#include "server/Listeners.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>

namespace {

// What localhost means: both loopbacks, IPv4 first as the lines name them.
const char* const DefaultAddresses[] = {"127.0.0.1", "::1"};

// Fresh ports tried with port 0 when the one the first address got is
// taken on another: a few, since each clash is a matter of chance.
constexpr int PortAttempts = 8;

struct TWanted {
    std::string Text;
    TListenAddress Address;
    bool Optional; // a default the machine may lack
};

// The errors of an address family or an address this machine does not
// have, as opposed to one it has and cannot give.
bool Unavailable(int error) {
    return error == EAFNOSUPPORT || error == EADDRNOTAVAIL || error == EPROTONOSUPPORT ||
           error == EPFNOSUPPORT;
}

sockaddr_storage SocketAddress(const TListenAddress& address, int port) {
    sockaddr_storage storage{};
    if (address.Family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&v4->sin_addr, address.Bytes.data(), sizeof v4->sin_addr);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&v6->sin6_addr, address.Bytes.data(), sizeof v6->sin6_addr);
    }
    return storage;
}

socklen_t SocketAddressSize(int family) {
    return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

int BoundPort(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

[[noreturn]] void ThrowListenError(const std::string& endpoint, int error) {
    throw std::runtime_error("cannot listen on " + endpoint + ": " + std::strerror(error));
}

enum class TOutcome { Listening, Unavailable, PortTaken };

// One address on the port asked for (0: any); the error is left in `error`.
TOutcome ListenOne(const TWanted& wanted, int port, TListening& listening, int& error) {
    TFileDescriptor socket(::socket(wanted.Address.Family,
                                    SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const sockaddr_storage address = SocketAddress(wanted.Address, port);
    if (!socket.Valid()) {
        error = errno;
        if (wanted.Optional && Unavailable(error))
            return TOutcome::Unavailable;
        ThrowListenError(FormatEndpoint(address), error);
    }
    const int on = 1;
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // An IPv6 address stands for itself only, so that "::" and "0.0.0.0"
    // can both be asked for.
    if (wanted.Address.Family == AF_INET6)
        ::setsockopt(socket.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address),
               SocketAddressSize(wanted.Address.Family)) != 0) {
        error = errno;
        if (wanted.Optional && Unavailable(error))
            return TOutcome::Unavailable;
        if (error == EADDRINUSE)
            return TOutcome::PortTaken;
        ThrowListenError(FormatEndpoint(address), error);
    }
    if (::listen(socket.Get(), SOMAXCONN) != 0)
        ThrowListenError(FormatEndpoint(address), errno);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0)
        ThrowListenError(FormatEndpoint(address), errno);
    listening.Listeners.push_back({std::move(socket), FormatEndpoint(bound)});
    return TOutcome::Listening;
}

} // namespace

std::optional<TListenAddress> ParseListenAddress(const std::string& text) {
    TListenAddress address;
    if (::inet_pton(AF_INET, text.c_str(), address.Bytes.data()) == 1)
        address.Family = AF_INET;
    else if (::inet_pton(AF_INET6, text.c_str(), address.Bytes.data()) == 1)
        address.Family = AF_INET6;
    else
        return std::nullopt;
    return address;
}

std::string FormatEndpoint(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    std::string endpoint;
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                    sizeof text);
        endpoint.append(text);
    } else {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                    sizeof text);
        // Brackets, so that the port's colon is not read as the address's.
        endpoint.append("[").append(text).append("]");
    }
    endpoint.append(":").append(std::to_string(BoundPort(address)));
    return endpoint;
}

TListening ListenOn(const std::vector<std::string>& addresses, int port) {
    std::vector<TWanted> wanted;
    const bool defaults = addresses.empty();
    if (defaults) {
        for (const char* text : DefaultAddresses)
            wanted.push_back({text, *ParseListenAddress(text), true});
    } else {
        for (const std::string& text : addresses) {
            const std::optional<TListenAddress> address = ParseListenAddress(text);
            if (!address)
                throw std::runtime_error("not an IPv4 or IPv6 address: " + text);
            wanted.push_back({text, *address, false});
        }
    }

    const int attempts = port == 0 ? PortAttempts : 1;
    std::string taken;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        TListening listening;
        int chosen = port;
        bool clash = false;
        for (const TWanted& one : wanted) {
            int error = 0;
            const TOutcome outcome = ListenOne(one, chosen, listening, error);
            if (outcome == TOutcome::Unavailable) {
                listening.Notes.push_back(one.Text + " not available: " + std::strerror(error));
                continue;
            }
            if (outcome == TOutcome::PortTaken) {
                taken = FormatEndpoint(SocketAddress(one.Address, chosen));
                // A port the first address chose freely may be another's on
                // the next one: start again with a fresh port.
                if (port != 0 || chosen == 0)
                    ThrowListenError(taken, EADDRINUSE);
                clash = true;
                break;
            }
            if (chosen == 0) {
                sockaddr_storage bound{};
                socklen_t size = sizeof bound;
                ::getsockname(listening.Listeners.back().Socket.Get(),
                              reinterpret_cast<sockaddr*>(&bound), &size);
                chosen = BoundPort(bound);
            }
        }
        if (clash)
            continue;
        if (listening.Listeners.empty())
            throw std::runtime_error("no loopback address to listen on: " +
                                     listening.Notes.front() + ", " + listening.Notes.back());
        return listening;
    }
    ThrowListenError(taken, EADDRINUSE);
}
