#pragma once

// glib before Qt: Qt defines "signals" as a keyword, glib uses it as a name.
#include "MockUsb.h"

#include <memory>

#include <QFile>
#include <QTemporaryDir>

// The test's own model table; the shipped zxdrv.conf carries the same
// placeholder ids.
inline constexpr char BedTable[] = "fff0 0001 5 K9R\nfff0 0002 3 Other model\n";

inline TUsbDevice BedK9R(const QByteArray& name, const QByteArray& devpath,
                         const QByteArray& serial) {
    return {name, "fff0", "0001", "1", devpath, serial, "K9R"};
}

// A fresh test bed and model table for each test: make one in init().
class TZxdrvBed {
public:
    TZxdrvBed() : m_usb(std::make_unique<TMockUsb>()) {
        const QString table = m_dir.filePath(QStringLiteral("zxdrv.conf"));
        QFile file(table);
        if (file.open(QIODevice::WriteOnly))
            file.write(BedTable);
        qputenv("ZXDRV_CONF", table.toLocal8Bit());
    }

    bool Valid() const { return m_dir.isValid(); }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    TMockUsb& Usb() { return *m_usb; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TMockUsb> m_usb;
};
