#pragma once

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

// Copies of the files a child run as a user without rights needs, in a
// temporary folder that user may enter: the build folder may sit under a
// home folder only its owner may enter (root's is 0700), so a child run
// from there could not even load its program.
class TReachableCopy {
public:
    TReachableCopy() {
        if (m_dir.isValid())
            m_valid = ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0;
    }

    bool IsValid() const { return m_valid; }
    QString Folder() const { return m_dir.path(); }

    // Copies `source` to `relative` below the folder (each folder on the way
    // made and opened to all) and returns the copy's path, or nothing.
    QString Place(const QString& source, const QString& relative) {
        const QString target = m_dir.filePath(relative);
        QString folder = m_dir.path();
        for (const QString& part : QFileInfo(relative).path().split('/', Qt::SkipEmptyParts)) {
            folder += '/' + part;
            if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0755) != 0)
                return {};
        }
        QFile::remove(target);
        if (!QFile::copy(source, target) ||
            ::chmod(QFile::encodeName(target).constData(), 0755) != 0)
            return {};
        return target;
    }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};
