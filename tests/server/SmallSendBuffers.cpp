// Preloaded into the reference server to give each client it accepts a
// small send buffer (TAGMARK_SEND_BUFFER bytes), so that a reply of a few
// kilobytes fills it: the socket takes part of the reply and tells the
// server, edge-triggered, when it has room again, as a full one does.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cstdlib>

namespace {

using TAccept4 = int (*)(int, sockaddr*, socklen_t*, int);

} // namespace

extern "C" int accept4(int listener, sockaddr* address, socklen_t* size, int flags) {
    static const int buffer = [] {
        const char* text = std::getenv("TAGMARK_SEND_BUFFER");
        return text != nullptr ? std::atoi(text) : 0;
    }();
    static const auto real = reinterpret_cast<TAccept4>(::dlsym(RTLD_NEXT, "accept4"));
    const int fd = real(listener, address, size, flags);
    if (fd >= 0 && buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    return fd;
}
