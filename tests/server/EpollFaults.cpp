// Preloaded into the reference server to make its epoll_ctl calls fail:
// TAGMARK_EPOLL_FAULT=add:N fails every EPOLL_CTL_ADD after the first N,
// mod:N every EPOLL_CTL_MOD after the first N, with ENOMEM (what a full
// max_user_watches or a short kernel gives). Other calls pass through.
#include <dlfcn.h>
#include <sys/epoll.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using TEpollCtl = int (*)(int, int, int, epoll_event*);

struct TFault {
    int Op = 0;
    long After = -1; // -1: no fault
};

TFault ReadFault() {
    TFault fault;
    const char* text = std::getenv("TAGMARK_EPOLL_FAULT");
    if (text == nullptr)
        return fault;
    if (std::strncmp(text, "add:", 4) == 0)
        fault.Op = EPOLL_CTL_ADD;
    else if (std::strncmp(text, "mod:", 4) == 0)
        fault.Op = EPOLL_CTL_MOD;
    else
        return fault;
    fault.After = std::strtol(text + 4, nullptr, 10);
    return fault;
}

std::atomic<long> Calls{0};

} // namespace

extern "C" int epoll_ctl(int epfd, int op, int fd, epoll_event* event) {
    static const TFault fault = ReadFault();
    static const auto real = reinterpret_cast<TEpollCtl>(::dlsym(RTLD_NEXT, "epoll_ctl"));
    if (fault.After >= 0 && op == fault.Op && Calls++ >= fault.After) {
        errno = ENOMEM;
        return -1;
    }
    return real(epfd, op, fd, event);
}
