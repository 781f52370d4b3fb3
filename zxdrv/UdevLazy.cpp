// libudev is bound when the library first asks for a device, not when the
// program starts: a program that links this library pays for mapping
// libudev only once it lists, looks up or watches devices. Each call below
// stands in for libudev's own and passes straight through to it. Without
// libudev, udev_new() gives nothing, which the library reports as ZX_NO_UDEV;
// no other call is reached then.
#include <dlfcn.h>
#include <libudev.h>

#include <cerrno>

namespace {

void* Libudev() {
    static void* const library = ::dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
    return library;
}

template <typename TFunction> TFunction Bound(const char* name) {
    void* const library = Libudev();
    return library == nullptr ? nullptr : reinterpret_cast<TFunction>(::dlsym(library, name));
}

} // namespace

// One call of libudev: its real function is looked up once, at its first use.
#define TAGMARK_UDEV_CALL(result, failed, name, params, args)                                      \
    extern "C" result name params {                                                                \
        static const auto real = Bound<result(*) params>(#name);                                   \
        return real == nullptr ? failed : real args;                                               \
    }

TAGMARK_UDEV_CALL(struct udev*, nullptr, udev_new, (void), ())
TAGMARK_UDEV_CALL(struct udev*, nullptr, udev_unref, (struct udev * u), (u))

TAGMARK_UDEV_CALL(const char*, nullptr, udev_device_get_action, (struct udev_device * d), (d))
TAGMARK_UDEV_CALL(const char*, nullptr, udev_device_get_devnode, (struct udev_device * d), (d))
TAGMARK_UDEV_CALL(const char*, nullptr, udev_device_get_devtype, (struct udev_device * d), (d))
TAGMARK_UDEV_CALL(const char*, nullptr, udev_device_get_driver, (struct udev_device * d), (d))
TAGMARK_UDEV_CALL(const char*, nullptr, udev_device_get_sysname, (struct udev_device * d), (d))
TAGMARK_UDEV_CALL(const char*, nullptr, udev_device_get_sysnum, (struct udev_device * d), (d))
TAGMARK_UDEV_CALL(const char*, nullptr, udev_device_get_property_value,
                  (struct udev_device * d, const char* key), (d, key))
TAGMARK_UDEV_CALL(const char*, nullptr, udev_device_get_syspath, (struct udev_device * d), (d))
TAGMARK_UDEV_CALL(const char*, nullptr, udev_device_get_sysattr_value,
                  (struct udev_device * d, const char* attribute), (d, attribute))
TAGMARK_UDEV_CALL(struct udev_device*, nullptr, udev_device_get_parent_with_subsystem_devtype,
                  (struct udev_device * d, const char* subsystem, const char* devtype),
                  (d, subsystem, devtype))
TAGMARK_UDEV_CALL(struct udev_device*, nullptr, udev_device_new_from_syspath,
                  (struct udev * u, const char* syspath), (u, syspath))
TAGMARK_UDEV_CALL(struct udev_device*, nullptr, udev_device_unref, (struct udev_device * d), (d))

TAGMARK_UDEV_CALL(struct udev_enumerate*, nullptr, udev_enumerate_new, (struct udev * u), (u))
TAGMARK_UDEV_CALL(struct udev_enumerate*, nullptr, udev_enumerate_unref,
                  (struct udev_enumerate * e), (e))
TAGMARK_UDEV_CALL(int, -ENOSYS, udev_enumerate_add_match_parent,
                  (struct udev_enumerate * e, struct udev_device* parent), (e, parent))
TAGMARK_UDEV_CALL(int, -ENOSYS, udev_enumerate_add_match_subsystem,
                  (struct udev_enumerate * e, const char* subsystem), (e, subsystem))
TAGMARK_UDEV_CALL(int, -ENOSYS, udev_enumerate_scan_devices, (struct udev_enumerate * e), (e))
TAGMARK_UDEV_CALL(struct udev_list_entry*, nullptr, udev_enumerate_get_list_entry,
                  (struct udev_enumerate * e), (e))
TAGMARK_UDEV_CALL(const char*, nullptr, udev_list_entry_get_name, (struct udev_list_entry * l), (l))
TAGMARK_UDEV_CALL(struct udev_list_entry*, nullptr, udev_list_entry_get_next,
                  (struct udev_list_entry * l), (l))

TAGMARK_UDEV_CALL(struct udev_monitor*, nullptr, udev_monitor_new_from_netlink,
                  (struct udev * u, const char* name), (u, name))
TAGMARK_UDEV_CALL(struct udev_monitor*, nullptr, udev_monitor_unref, (struct udev_monitor * m), (m))
TAGMARK_UDEV_CALL(int, -ENOSYS, udev_monitor_filter_add_match_subsystem_devtype,
                  (struct udev_monitor * m, const char* subsystem, const char* devtype),
                  (m, subsystem, devtype))
TAGMARK_UDEV_CALL(int, -ENOSYS, udev_monitor_enable_receiving, (struct udev_monitor * m), (m))
TAGMARK_UDEV_CALL(int, -ENOSYS, udev_monitor_get_fd, (struct udev_monitor * m), (m))
TAGMARK_UDEV_CALL(struct udev_device*, nullptr, udev_monitor_receive_device,
                  (struct udev_monitor * m), (m))
