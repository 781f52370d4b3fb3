#pragma once

#include <netdb.h>

#include <memory>
#include <string>

struct TAddressesFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using TAddresses = std::unique_ptr<addrinfo, TAddressesFree>;

// The stream addresses of host and port. A numeric address is used as it
// is, with no look-up; only a name goes to the resolver. Raises the host
// look-up error with the resolver's reason when there are none.
TAddresses ResolveAddresses(const std::string& host, int port);
