/*
 * Refills each line that is too wide for the given pixel width greedily, word by word; lines that
 * fit pass through unchanged.
 */
#include "CheckPortWrap.h"

#include <QStringList>

namespace {

QString WrapLine(const QString& line, const QFontMetrics& metrics, int width) {
    qsizetype lead = 0;
    while (lead < line.size() && line[lead] == QLatin1Char(' '))
        ++lead;
    const QString rest = line.mid(lead);
    // After two leading blanks, a "Fix: " line goes on behind 7 blanks, any other behind 4.
    const qsizetype goesOn = rest.startsWith(QLatin1String("Fix: ")) ? lead + 5 : lead + 2;
    // Doubled blanks give empty words here, so joining the words again keeps the spacing.
    const QStringList words = rest.split(QLatin1Char(' '));
    QString wrapped;
    QString current = QString(lead, QLatin1Char(' ')) + words.front();
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString longer = current + QLatin1Char(' ') + words[i];
        if (metrics.horizontalAdvance(longer) <= width) {
            current = longer;
            continue;
        }
        wrapped += current + QLatin1Char('\n');
        current = QString(goesOn, QLatin1Char(' ')) + words[i];
    }
    return wrapped + current;
}

} // namespace

QString WrapAtBlanks(const QString& text, const QFontMetrics& metrics, int width) {
    // With no room at all, every word would end up on its own line.
    if (width <= 0)
        return text;
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (metrics.horizontalAdvance(line) > width)
            line = WrapLine(line, metrics, width);
    }
    return lines.join(QLatin1Char('\n'));
}
