#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "log/DebugFile.h"

// What the port checks' test programs share: a temporary folder holding
// the log and a model table that names the K9R, the library pointed at the
// table, the C locale for the texts compared.
class TPortsFixture {
public:
    static constexpr char ModelTable[] = "fff0 0001 5 K9R\n";

    // Once, in initTestCase: false when the folder or the table could not be made.
    bool Set() {
        std::setlocale(LC_ALL, "C");
        if (!m_dir.isValid())
            return false;
        LogFilePath = FilePath(QStringLiteral("LogFile.txt")).toStdString();
        QFile file(FilePath(QStringLiteral("zxdrv.conf")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(ModelTable) != qint64(sizeof ModelTable - 1))
            return false;
        file.close();
        qputenv("ZXDRV_CONF", FilePath(QStringLiteral("zxdrv.conf")).toLocal8Bit());
        return true;
    }

    QString Folder() const { return m_dir.path(); }
    QString FilePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// The owner, group and mode of a node of the umockdev test bed rooted
// there: set on the pty it stands for.
inline bool SetTestBedNode(const QByteArray& root, const QByteArray& node, uid_t owner, gid_t group,
                           mode_t mode) {
    const QByteArray path = root + node;
    char target[4096];
    const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
    const QByteArray real = length > 0 ? QByteArray(target, length) : path;
    return ::chown(real.constData(), owner, group) == 0 && ::chmod(real.constData(), mode) == 0;
}
