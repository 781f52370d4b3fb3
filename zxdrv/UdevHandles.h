/*
 * Lets std::unique_ptr hold libudev's reference-counted handles: one deleter serves the four
 * aliases, and the handle's type picks the matching unref call.
 */
#pragma once

#include <libudev.h>

#include <memory>

namespace zxdrv {

// Owners of libudev handles, each dropping its reference when it goes.
struct TUdevDeleter {
    // unique_ptr skips its deleter for null, so when udev_new() gives nothing, no unref follows.
    void operator()(udev* handle) const { udev_unref(handle); }
    void operator()(udev_enumerate* handle) const { udev_enumerate_unref(handle); }
    void operator()(udev_device* handle) const { udev_device_unref(handle); }
    void operator()(udev_monitor* handle) const { udev_monitor_unref(handle); }
};

using TUdev = std::unique_ptr<udev, TUdevDeleter>;
using TUdevEnumerate = std::unique_ptr<udev_enumerate, TUdevDeleter>;
using TUdevDevice = std::unique_ptr<udev_device, TUdevDeleter>;
using TUdevMonitor = std::unique_ptr<udev_monitor, TUdevDeleter>;

} // namespace zxdrv
