#include "net/AddressLookup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "net/Deadline.h"
#include "net/NetErrors.h"
#include "sys/FileDescriptor.h"

namespace {

std::mutex ResolverLock;
TResolver Resolver;

struct TAddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// getaddrinfo with the given flags; nullopt for EAI_NONAME when the flags
// asked for a numeric host, so that a name goes on to the resolver.
std::optional<TAddressList> GetAddrInfo(const std::string& host, int port, int flags) {
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* first = nullptr;
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &first);
    if (status == EAI_NONAME && (flags & AI_NUMERICHOST) != 0)
        return std::nullopt;
    if (status != 0)
        throw THostLookupError(status == EAI_SYSTEM ? std::strerror(errno)
                                                    : ::gai_strerror(status));
    const std::unique_ptr<addrinfo, TAddrInfoFree> owner(first);
    TAddressList list;
    for (const addrinfo* a = first; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        TAddress address;
        address.Family = a->ai_family;
        address.SocketType = a->ai_socktype;
        address.Protocol = a->ai_protocol;
        std::memcpy(&address.Address, a->ai_addr, a->ai_addrlen);
        address.Length = a->ai_addrlen;
        list.push_back(address);
    }
    if (list.empty())
        throw THostLookupError(::gai_strerror(EAI_NONAME));
    return list;
}

// A strict dotted quad or a plain IPv6 address, read without getaddrinfo,
// whose parse of the host and of the port's text is most of a connect's own
// work. What inet_pton takes, getaddrinfo reads the same way; the rest (a
// scope, inet_aton's older forms such as "127.1") is left to getaddrinfo.
std::optional<TAddress> PlainAddress(const std::string& host, int port) {
    if (port < 0 || port > 65535)
        return std::nullopt;
    TAddress address;
    address.SocketType = SOCK_STREAM;
    address.Protocol = IPPROTO_TCP;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.Address);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        address.Family = AF_INET;
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        address.Length = sizeof(sockaddr_in);
        return address;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.Address);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        address.Family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        address.Length = sizeof(sockaddr_in6);
        return address;
    }
    return std::nullopt;
}

TAddressList SystemResolver(const std::string& host, int port) {
    return *GetAddrInfo(host, port, 0);
}

TResolver CurrentResolver() {
    const std::lock_guard lock(ResolverLock);
    return Resolver ? Resolver : TResolver(SystemResolver);
}

} // namespace

void SetResolver(TResolver resolver) {
    const std::lock_guard lock(ResolverLock);
    Resolver = std::move(resolver);
}

TAddressList NumericAddresses(const std::string& host, int port) {
    if (std::optional<TAddress> plain = PlainAddress(host, port))
        return {*plain};
    return GetAddrInfo(host, port, AI_NUMERICHOST).value_or(TAddressList{});
}

TAddressList ResolveAddresses(const std::string& host, int port) {
    TAddressList numeric = NumericAddresses(host, port);
    if (!numeric.empty())
        return numeric;
    return CurrentResolver()(host, port);
}

// What the look-up thread and its owner share; whichever lets go last
// frees it.
struct TLookup::TShared {
    std::mutex Lock;
    TAddressList Addresses;
    std::string Error;
};

TLookup::TLookup(const std::string& host, int port) : m_numeric(NumericAddresses(host, port)) {
    if (!m_numeric.empty())
        return;
    m_shared = std::make_shared<TShared>();
    // The thread says it is done by closing its end of a pipe: by the time
    // the owner hears of it, the thread holds no descriptor any more.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw TNetError(std::strerror(errno));
    m_ready.Reset(ends[0]);
    auto done = std::make_shared<TFileDescriptor>(ends[1]);
    std::thread([shared = m_shared, done, resolver = CurrentResolver(), host, port] {
        TAddressList addresses;
        std::string error;
        try {
            addresses = resolver(host, port);
        } catch (const THostLookupError& e) {
            error = e.what();
        } catch (const std::exception& e) {
            error = e.what();
        }
        {
            const std::lock_guard lock(shared->Lock);
            shared->Addresses = std::move(addresses);
            shared->Error = std::move(error);
        }
        done->Reset();
    }).detach();
}

TLookup::~TLookup() = default;

int TLookup::Descriptor() const {
    return m_ready.Get();
}

bool TLookup::Done() const {
    if (!m_ready.Valid())
        return true;
    pollfd p{m_ready.Get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
}

bool TLookup::Wait(int timeoutMs) const {
    const TDeadline deadline(timeoutMs);
    while (!Done()) {
        const int left = deadline.Remaining();
        if (left == 0)
            return false;
        pollfd p{Descriptor(), POLLIN, 0};
        if (::poll(&p, 1, left) < 0 && errno != EINTR)
            throw TNetError(std::strerror(errno));
    }
    return true;
}

TAddressList TLookup::Take() {
    TAddressList addresses;
    if (!m_shared) {
        addresses = std::move(m_numeric);
    } else {
        const std::lock_guard lock(m_shared->Lock);
        if (!m_shared->Error.empty())
            throw THostLookupError(m_shared->Error);
        addresses = std::move(m_shared->Addresses);
    }
    if (addresses.empty())
        throw THostLookupError(::gai_strerror(EAI_NONAME));
    return addresses;
}
