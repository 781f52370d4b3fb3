#pragma once

#include <sys/stat.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The messages of a log file, time stamps taken off. Tests run in the C
// locale, where a time stamp is "MM/DD/YY HH:MM:SS" (or the date alone in
// the first second after midnight). A line that does not have that shape,
// or does not end in CR LF, is returned whole, so a comparison shows it.
inline QStringList LogMessages(const QString& path) {
    // Only a file: a FIFO a test put in the log's place would hold the read.
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    static const QRegularExpression stamp(
        QStringLiteral(R"(^\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)? (.*)\r$)"));
    QStringList messages;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == lines.size() - 1 && lines[i].isEmpty())
            break;
        const QString line = QString::fromLocal8Bit(lines[i]);
        const auto m = stamp.match(line);
        messages << (m.hasMatch() ? m.captured(2) : QStringLiteral("<malformed> ") + line);
    }
    return messages;
}
