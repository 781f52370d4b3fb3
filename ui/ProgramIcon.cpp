#include "ui/ProgramIcon.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// One rendering, in the SVG's 64 x 64 units scaled to the pixmap.
QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);

    painter.setBrush(QColor(0x8a, 0x91, 0x99));
    for (const int x : {4, 52})
        for (const int y : {16, 26, 36, 46})
            painter.drawRoundedRect(QRectF(x, y, 8, 4), 1, 1);
    painter.setBrush(QColor(0x2b, 0x34, 0x40));
    painter.drawRoundedRect(QRectF(10, 10, 44, 46), 4, 4);
    painter.setBrush(QColor(0x5b, 0x66, 0x73));
    painter.drawEllipse(QPointF(17, 17), 2.5, 2.5);

    QPainterPath mark;
    mark.moveTo(26, 8);
    mark.lineTo(40, 8);
    mark.lineTo(40, 34);
    mark.lineTo(33, 28);
    mark.lineTo(26, 34);
    mark.closeSubpath();
    painter.setBrush(QColor(0xe8, 0xa2, 0x1b));
    painter.drawPath(mark);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0xe6, 0xe9, 0xec));
    // Centred on x = 32 with its base line at y = 50, as the SVG's text.
    const QRectF line(0, 50 - painter.fontMetrics().ascent(), 64, painter.fontMetrics().height());
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("K9R"));
    return pixmap;
}

} // namespace

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(DrawIcon(size));
    return icon;
}
