#pragma once

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sys/FileDescriptor.h"

// One stream address to connect to, as the resolver gave it.
struct TAddress {
    int Family = AF_UNSPEC;
    int SocketType = SOCK_STREAM;
    int Protocol = 0;
    sockaddr_storage Address{};
    socklen_t Length = 0;
};
using TAddressList = std::vector<TAddress>;

// Looks a name up: the addresses in the resolver's order, or
// THostLookupError with its reason. The system's getaddrinfo unless a test
// puts in one of its own (a list in another order, a look-up that never
// ends); it runs on a look-up thread, so it must not touch a caller's state.
using TResolver = std::function<TAddressList(const std::string& host, int port)>;

// Replaces the resolver for names; empty puts the system's back. Numeric
// addresses never reach it.
void SetResolver(TResolver resolver);

// The addresses of a numeric host at once, with no look-up; empty for a name.
TAddressList NumericAddresses(const std::string& host, int port);

// The stream addresses of host and port, waiting for the resolver as long as
// it takes. Raises THostLookupError with the resolver's reason.
TAddressList ResolveAddresses(const std::string& host, int port);

// A look-up under way on a thread of its own, so that nobody waits on a
// name server longer than they choose: a window watches Descriptor() in its
// event loop, a blocking caller waits with Wait(). A numeric address is
// done at once, with no thread. Dropped before it ended, its thread ends on
// its own later and its answer goes unread.
class TLookup {
public:
    TLookup(const std::string& host, int port);
    ~TLookup();
    TLookup(const TLookup&) = delete;
    TLookup& operator=(const TLookup&) = delete;

    // Readable (at its end) once the answer is in; -1 when it was there at once.
    int Descriptor() const;
    bool Done() const;
    // Waits for the answer up to timeoutMs (0 or less: no limit); false
    // when the time passed first.
    bool Wait(int timeoutMs) const;
    // The answer, once Done(): the addresses, or THostLookupError.
    TAddressList Take();

    struct TShared;

private:
    // A numeric host's addresses; the shared state exists only for a name.
    TAddressList m_numeric;
    std::shared_ptr<TShared> m_shared;
    TFileDescriptor m_ready;
};
