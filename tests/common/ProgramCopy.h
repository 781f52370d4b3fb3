#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

// A copy of what the build puts in bin/ in a temporary folder, so the
// program finds its files (and writes its log) beside itself there. Files a
// run leaves in bin/ (a log, a configuration) are not copied.
class ProgramCopy {
public:
    ProgramCopy() {
        const QDir bin(QStringLiteral(TAGMARK_BIN_DIR));
        for (const char* file : {"tagmark", "libzxdrv.so", "zxdrv.conf", "tagmark-server"}) {
            const QString name = QString::fromLatin1(file);
            const QString target = m_dir.filePath(name);
            QFile::copy(bin.filePath(name), target);
            QFile::setPermissions(target, QFile(bin.filePath(name)).permissions());
        }
    }

    bool isValid() const { return m_dir.isValid() && QFile::exists(program()); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString program() const { return m_dir.filePath(QStringLiteral("tagmark")); }

    // The program on the offscreen platform in the C locale, so its log's
    // time stamps have a known shape.
    void start(QProcess& process, const QStringList& args = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QDir::tempPath());
        process.start(program(), args);
    }

private:
    QTemporaryDir m_dir;
};
