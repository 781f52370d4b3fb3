#pragma once

#include <umockdev.h>

#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>

// One simulated USB device: a name unique in the test bed (it becomes the
// last part of its sysfs path), its ids and location attributes, and its
// optional strings.
struct TUsbDevice {
    QByteArray name;
    QByteArray vendor;
    QByteArray product;
    QByteArray busnum;
    QByteArray devpath;
    std::optional<QByteArray> serial;
    std::optional<QByteArray> productName;
    QByteArray devtype = "usb_device";
};

// A umockdev test bed holding simulated USB devices for libudev to find.
// It redirects only while the process runs with libumockdev-preload.
class TMockUsb {
public:
    TMockUsb() : m_bed(umockdev_testbed_new()) {}
    ~TMockUsb() { g_object_unref(m_bed); }
    TMockUsb(const TMockUsb&) = delete;
    TMockUsb& operator=(const TMockUsb&) = delete;

    // Returns the device's sysfs path.
    QByteArray add(const TUsbDevice& device) {
        std::vector<const gchar*> attributes;
        const auto attribute = [&](const char* key, const QByteArray& value) {
            attributes.push_back(key);
            attributes.push_back(value.constData());
        };
        attribute("idVendor", device.vendor);
        attribute("idProduct", device.product);
        if (!device.busnum.isEmpty())
            attribute("busnum", device.busnum);
        if (!device.devpath.isEmpty())
            attribute("devpath", device.devpath);
        if (device.serial)
            attribute("serial", *device.serial);
        if (device.productName)
            attribute("product", *device.productName);
        attributes.push_back(nullptr);
        const gchar* properties[] = {"DEVTYPE", device.devtype.constData(), nullptr};

        gchar* path = umockdev_testbed_add_devicev(m_bed, "usb", device.name.constData(), nullptr,
                                                   const_cast<gchar**>(attributes.data()),
                                                   const_cast<gchar**>(properties));
        const QByteArray result(path);
        g_free(path);
        return result;
    }

    // Adds the devices of a umockdev recording; false when it cannot be read.
    bool addRecording(const char* path) {
        GError* error = nullptr;
        const bool added = umockdev_testbed_add_from_file(m_bed, path, &error);
        if (error != nullptr)
            g_error_free(error);
        return added;
    }

    void add(const QList<TUsbDevice>& devices) {
        for (const TUsbDevice& device : devices)
            add(device);
    }

private:
    UMockdevTestbed* m_bed;
};
