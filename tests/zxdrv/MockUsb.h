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
    // Sysfs path of the hub it hangs below; empty for the top.
    QByteArray parent{};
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

        gchar* path = umockdev_testbed_add_devicev(
            m_bed, "usb", device.name.constData(),
            device.parent.isEmpty() ? nullptr : device.parent.constData(),
            const_cast<gchar**>(attributes.data()), const_cast<gchar**>(properties));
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

    // An interface of the device at parent, numbered as its descriptor
    // numbers it (two hex digits); returns its sysfs path.
    QByteArray addInterface(const QByteArray& parent, const QByteArray& name,
                            const QByteArray& number) {
        const gchar* attributes[] = {"bInterfaceNumber", number.constData(), nullptr};
        const gchar* properties[] = {"DEVTYPE", "usb_interface", nullptr};
        return addChild("usb", name, parent, attributes, properties);
    }

    // Binds a driver to a device ("usbfs" as a program's claim makes it):
    // the kernel's "driver" link in sysfs.
    void bindDriver(const QByteArray& path, const QByteArray& driver) {
        const QByteArray target = "../../../../bus/usb/drivers/" + driver;
        umockdev_testbed_set_attribute_link(m_bed, path.constData(), "driver", target.constData());
    }

    // A serial port as addPort makes it, with udev properties of its own
    // (DEVLINKS, ID_MM_DEVICE_IGNORE, ...) as "KEY", "value" pairs.
    QByteArray addPortWith(const QByteArray& parent, const QByteArray& name, bool viaUsbSerial,
                           const QByteArrayList& extra) {
        QByteArray below = parent;
        if (viaUsbSerial) {
            const gchar* none[] = {nullptr};
            below = addChild("usb-serial", name, parent, none, none);
        }
        const QByteArray node = "/dev/" + name;
        const gchar* attributes[] = {nullptr};
        std::vector<const gchar*> properties{"DEVNAME", node.constData()};
        for (const QByteArray& item : extra)
            properties.push_back(item.constData());
        properties.push_back(nullptr);
        return addChild("tty", name, below, attributes, properties.data());
    }

    // The USB device's own node, /dev/bus/usb/BBB/DDD, set as udev has it.
    void setUsbNode(const QByteArray& path, const QByteArray& node) {
        umockdev_testbed_set_property(m_bed, path.constData(), "DEVNAME", node.constData());
    }

    // A serial port as addPortWith makes it, with its device node in the
    // test bed's /dev: a pty there, whose owner, group and mode are those
    // of the node. Returns the tty's sysfs path.
    QByteArray addPortNode(const QByteArray& parent, const QByteArray& name, bool viaUsbSerial,
                           const QByteArrayList& extra) {
        QByteArray below = parent;
        if (viaUsbSerial) {
            const gchar* none[] = {nullptr};
            below = addChild("usb-serial", name, parent, none, none);
        }
        const QByteArray path = below + "/tty/" + name;
        QByteArray text = "P: " + path.mid(4) + "\nN: " + name +
                          "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name + "\n";
        for (qsizetype i = 0; i + 1 < extra.size(); i += 2)
            text += "E: " + extra[i] + "=" + extra[i + 1] + "\n";
        text += "A: dev=188:" + QByteArray::number(m_nextMinor++) + "\n";
        GError* error = nullptr;
        umockdev_testbed_add_from_string(m_bed, text.constData(), &error);
        if (error != nullptr)
            g_error_free(error);
        return path;
    }

    // The USB device's own node in the test bed's /dev (a plain file), and
    // the DEVNAME that names it.
    void addUsbNode(const QByteArray& path, const QByteArray& node) {
        setUsbNode(path, node);
        const QByteArray file = rootDir() + node;
        g_mkdir_with_parents(QByteArray(file.left(file.lastIndexOf('/'))).constData(), 0755);
        g_file_set_contents(file.constData(), "", 0, nullptr);
    }

    // Where the test bed keeps /dev and /sys.
    QByteArray rootDir() const {
        gchar* dir = umockdev_testbed_get_root_dir(m_bed);
        const QByteArray result(dir);
        g_free(dir);
        return result;
    }

    // A serial port below parent with the device node /dev/<name>; with a
    // usb-serial bus device between, as usb-serial drivers make it (cdc-acm
    // puts the tty right below the interface), when viaUsbSerial.
    QByteArray addPort(const QByteArray& parent, const QByteArray& name,
                       bool viaUsbSerial = false) {
        QByteArray below = parent;
        if (viaUsbSerial) {
            const gchar* none[] = {nullptr};
            below = addChild("usb-serial", name, parent, none, none);
        }
        const QByteArray node = "/dev/" + name;
        const gchar* attributes[] = {nullptr};
        const gchar* properties[] = {"DEVNAME", node.constData(), nullptr};
        return addChild("tty", name, below, attributes, properties);
    }

    // Unplugging: the removal is announced while the device is still
    // there, as the kernel does.
    void remove(const QByteArray& path) {
        Announce(path, "remove");
        Drop(path);
    }

    // The two halves of a change, for spreading them over time: the event
    // of the given action, and the device leaving the test bed.
    void Announce(const QByteArray& path, const char* action) {
        umockdev_testbed_uevent(m_bed, path.constData(), action);
    }
    void Drop(const QByteArray& path) { umockdev_testbed_remove_device(m_bed, path.constData()); }

    // The test bed itself, for what the calls above do not cover (the far
    // end of an emulated tty: umockdev_testbed_get_dev_fd).
    UMockdevTestbed* Bed() const { return m_bed; }

private:
    QByteArray addChild(const char* subsystem, const QByteArray& name, const QByteArray& parent,
                        const gchar** attributes, const gchar** properties) {
        gchar* path = umockdev_testbed_add_devicev(
            m_bed, subsystem, name.constData(), parent.constData(), const_cast<gchar**>(attributes),
            const_cast<gchar**>(properties));
        const QByteArray result(path);
        g_free(path);
        return result;
    }

    UMockdevTestbed* m_bed;
    int m_nextMinor = 0;
};
