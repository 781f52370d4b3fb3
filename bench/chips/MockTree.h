#pragma once

#include <umockdev.h>

#include <string>
#include <vector>

namespace bench {

// A umockdev test bed with count simulated USB devices: four in five are
// K9R chips (fff0:0001), the rest another model of the maker (fff0:0002),
// spread over buses and hub ports, each with a serial and a product string.
class TMockTree {
public:
    explicit TMockTree(int count) : m_bed(umockdev_testbed_new()) {
        for (int i = 0; i < count; ++i) {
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
            g_free(umockdev_testbed_add_devicev(m_bed, "usb", name.c_str(), nullptr,
                                                const_cast<gchar**>(attributes),
                                                const_cast<gchar**>(properties)));
        }
    }
    ~TMockTree() { g_object_unref(m_bed); }
    TMockTree(const TMockTree&) = delete;
    TMockTree& operator=(const TMockTree&) = delete;

private:
    UMockdevTestbed* m_bed;
};

} // namespace bench
