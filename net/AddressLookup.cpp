#include "net/AddressLookup.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/NetErrors.h"

TAddresses ResolveAddresses(const std::string& host, int port) {
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (status == EAI_NONAME) {
        hints.ai_flags = AI_NUMERICSERV;
        status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    }
    if (status != 0)
        throw THostLookupError(status == EAI_SYSTEM ? std::strerror(errno)
                                                    : ::gai_strerror(status));
    return TAddresses(list);
}
