#pragma once

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "LogReader.h"
#include "log/DebugFile.h"

// A session log of its own in a temporary folder for each test function:
// Reset() empties it and points LogFilePath at it.
class TTempLog {
public:
    bool Reset() {
        if (!m_dir.isValid())
            return false;
        QFile::remove(Path());
        LogFilePath = Path().toStdString();
        return true;
    }
    QString Folder() const { return m_dir.path(); }
    // Another file in the log's folder.
    QString FilePath(const QString& name) const { return m_dir.filePath(name); }
    QString Path() const { return m_dir.filePath(QStringLiteral("LogFile.txt")); }
    QStringList Messages() const { return LogMessages(Path()); }

private:
    QTemporaryDir m_dir;
};
