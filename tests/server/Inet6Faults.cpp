// Preloaded into the reference server to give it a machine without IPv6, or
// one whose IPv6 port is taken: TAGMARK_INET6_FAULT=socket fails every
// IPv6 socket() with EAFNOSUPPORT (a kernel started with IPv6 off),
// bind fails every IPv6 bind() with EADDRNOTAVAIL (IPv6 switched off on
// the loopback, so it has no ::1), inuse:N fails the first N IPv6 binds
// with EADDRINUSE (another program holds that port on ::1). Other calls
// pass through.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using TSocket = int (*)(int, int, int);
using TBind = int (*)(int, const sockaddr*, socklen_t);

enum class TFault { None, Socket, Bind, InUse };

struct TSetting {
    TFault Fault = TFault::None;
    long Count = 0;
};

TSetting ReadSetting() {
    TSetting setting;
    const char* text = std::getenv("TAGMARK_INET6_FAULT");
    if (text == nullptr)
        return setting;
    if (std::strcmp(text, "socket") == 0) {
        setting.Fault = TFault::Socket;
    } else if (std::strcmp(text, "bind") == 0) {
        setting.Fault = TFault::Bind;
    } else if (std::strncmp(text, "inuse:", 6) == 0) {
        setting.Fault = TFault::InUse;
        setting.Count = std::strtol(text + 6, nullptr, 10);
    }
    return setting;
}

const TSetting& Setting() {
    static const TSetting setting = ReadSetting();
    return setting;
}

std::atomic<long> Binds{0};

} // namespace

extern "C" int socket(int domain, int type, int protocol) {
    static const auto real = reinterpret_cast<TSocket>(::dlsym(RTLD_NEXT, "socket"));
    if (domain == AF_INET6 && Setting().Fault == TFault::Socket) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return real(domain, type, protocol);
}

extern "C" int bind(int fd, const sockaddr* address, socklen_t size) {
    static const auto real = reinterpret_cast<TBind>(::dlsym(RTLD_NEXT, "bind"));
    if (address != nullptr && address->sa_family == AF_INET6) {
        if (Setting().Fault == TFault::Bind) {
            errno = EADDRNOTAVAIL;
            return -1;
        }
        if (Setting().Fault == TFault::InUse && Binds++ < Setting().Count) {
            errno = EADDRINUSE;
            return -1;
        }
    }
    return real(fd, address, size);
}
