#pragma once

#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// The test bed redirects libudev only inside its preload library: a
// program not started under it runs itself again with it. Returns false
// (having said why) when that cannot be done; true when it runs under it.
inline bool RunUnderTestBedPreload(char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr)
        return true;
    if (std::getenv("TAGMARK_BENCH_REEXEC") != nullptr) {
        std::fprintf(stderr, "libumockdev-preload.so.0 could not be preloaded\n");
        return false;
    }
    ::setenv("TAGMARK_BENCH_REEXEC", "1", 1);
    ::setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
    ::execv("/proc/self/exe", argv);
    std::perror("re-running under libumockdev-preload");
    return false;
}

// A umockdev test bed with count simulated USB devices: four in five are
// K9R chips (fff0:0001), the rest another model of the maker (fff0:0002),
// spread over buses and hub ports, each with a serial and a product string;
// with ports, each has an interface and a serial port below it
// (/dev/ttyUSB<i>) with a stable name.
class TMockTree {
public:
    explicit TMockTree(int count, bool ports = false) : m_bed(umockdev_testbed_new()) {
        for (int i = 0; i < count; ++i)
            AddDevice(i, ports);
    }
    ~TMockTree() { g_object_unref(m_bed); }
    TMockTree(const TMockTree&) = delete;
    TMockTree& operator=(const TMockTree&) = delete;

    // Plugs in device number i (beyond those made) and returns its sysfs
    // path; its uevents go to every preloaded process.
    std::string Plug(int i, bool ports) { return AddDevice(i, ports, true); }
    void Unplug(const std::string& path) {
        umockdev_testbed_uevent(m_bed, path.c_str(), "remove");
        umockdev_testbed_remove_device(m_bed, path.c_str());
    }
    std::string Root() const {
        gchar* dir = umockdev_testbed_get_root_dir(m_bed);
        const std::string root(dir);
        g_free(dir);
        return root;
    }

private:
    std::string AddDevice(int i, bool ports, bool announce = false) {
        const std::string name = "bench-usb-" + std::to_string(i);
        const std::string product = i % 5 == 4 ? "0002" : "0001";
        const std::string bus = std::to_string(1 + i / 200);
        const std::string path =
            std::to_string(1 + i % 200 / 15) + "." + std::to_string(1 + i % 15);
        const std::string serial = "ZX" + std::to_string(100000 + i);
        const gchar* attributes[] = {"idVendor",      "fff0",       "idProduct",
                                     product.c_str(), "busnum",     bus.c_str(),
                                     "devpath",       path.c_str(), "serial",
                                     serial.c_str(),  "product",    "K9R serial converter",
                                     nullptr};
        const gchar* properties[] = {"DEVTYPE", "usb_device", nullptr};
        const std::string device = Add("usb", name, "", attributes, properties);
        if (announce)
            umockdev_testbed_uevent(m_bed, device.c_str(), "add");
        if (!ports)
            return device;
        const gchar* interfaceAttributes[] = {"bInterfaceNumber", "00", nullptr};
        const gchar* interfaceProperties[] = {"DEVTYPE", "usb_interface", nullptr};
        const std::string interface =
            Add("usb", name + ":1.0", device, interfaceAttributes, interfaceProperties);
        const std::string tty = "ttyUSB" + std::to_string(i);
        const std::string node = "/dev/" + tty;
        const std::string link = "/dev/serial/by-id/usb-K9R_" + serial + "-if00-port0";
        const gchar* ttyAttributes[] = {nullptr};
        const gchar* ttyProperties[] = {"DEVNAME", node.c_str(), "DEVLINKS", link.c_str(), nullptr};
        const std::string port = Add("tty", tty, interface, ttyAttributes, ttyProperties);
        if (announce) {
            umockdev_testbed_uevent(m_bed, interface.c_str(), "add");
            umockdev_testbed_uevent(m_bed, port.c_str(), "add");
        }
        return device;
    }

    std::string Add(const char* subsystem, const std::string& name, const std::string& parent,
                    const gchar** attributes, const gchar** properties) {
        gchar* path = umockdev_testbed_add_devicev(
            m_bed, subsystem, name.c_str(), parent.empty() ? nullptr : parent.c_str(),
            const_cast<gchar**>(attributes), const_cast<gchar**>(properties));
        const std::string result(path);
        g_free(path);
        return result;
    }

    UMockdevTestbed* m_bed;
};

} // namespace bench
