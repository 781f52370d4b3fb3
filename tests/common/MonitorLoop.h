#pragma once

#include <poll.h>

#include <algorithm>
#include <functional>

#include "net/LinkMonitor.h"

// Runs a link monitor as an event loop would, until done() or the limit;
// false when the limit came first.
inline bool RunUntil(TLinkMonitor& monitor, const std::function<bool()>& done,
                     int limitMs = 20000) {
    const std::int64_t end = TLinkMonitor::NowUs() + std::int64_t{limitMs} * 1000;
    while (!done()) {
        const std::int64_t now = TLinkMonitor::NowUs();
        if (now >= end)
            return false;
        // Short steps: done() may turn on another thread's doing.
        std::int64_t waitUs = std::min<std::int64_t>(end - now, 10000);
        if (monitor.NextDueUs() >= 0)
            waitUs = std::min(waitUs, std::max<std::int64_t>(0, monitor.NextDueUs() - now));
        pollfd p{monitor.Descriptor(),
                 static_cast<short>((monitor.WantsRead() ? POLLIN : 0) |
                                    (monitor.WantsWrite() ? POLLOUT : 0)),
                 0};
        ::poll(&p, p.fd >= 0 && p.events != 0 ? 1 : 0, static_cast<int>((waitUs + 999) / 1000));
        monitor.Service();
    }
    return true;
}
