#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

// The targets of a Markdown page's relative links and pictures,
// "](target)", outside comments.
inline QStringList RelativeLinks(QString text) {
    static const QRegularExpression comment(QStringLiteral("<!--.*?-->"),
                                            QRegularExpression::DotMatchesEverythingOption);
    text.remove(comment);
    static const QRegularExpression link(QStringLiteral(R"(\]\(([^)\s#]+)(?:#[^)]*)?\))"));
    QStringList targets;
    for (auto it = link.globalMatch(text); it.hasNext();) {
        const QString target = it.next().captured(1);
        if (!target.contains(QLatin1String("://")) && !target.startsWith(QLatin1String("mailto:")))
            targets << target;
    }
    return targets;
}

// "page: target" for each relative link of a Markdown page under folder
// that leads to no file; empty when every link leads somewhere.
inline QStringList BrokenLinks(const QString& folder) {
    QStringList broken;
    QDirIterator it(folder, {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString page = it.next();
        QFile file(page);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QDir beside = QFileInfo(page).dir();
        for (const QString& target : RelativeLinks(QString::fromUtf8(file.readAll())))
            if (!QFileInfo::exists(beside.filePath(target)))
                broken << QDir(folder).relativeFilePath(page) + QStringLiteral(": ") + target;
    }
    return broken;
}
