#include "ui/ProgramIcon.h"

#include <algorithm>

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QIconEngine>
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

    // The bold face would load a second font file for three letters:
    // the regular face, already loaded for the windows, outlined a little
    // wider gives the SVG's weight.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    const QFontMetricsF metrics(font);
    QPainterPath text;
    const QString letters = QStringLiteral("K9R");
    // Centred on x = 32 with its base line at y = 50, as the SVG's text.
    text.addText(32 - metrics.horizontalAdvance(letters) / 2, 50, font, letters);
    const QColor ink(0xe6, 0xe9, 0xec);
    painter.setBrush(ink);
    painter.setPen(QPen(ink, 0.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(text);
    return pixmap;
}

constexpr int IconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Draws each size when it is first asked for: with no desktop to show it
// (the offscreen platform) none is drawn, and a task bar that takes the
// small sizes never pays for the large ones.
class TProgramIconEngine : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::max(1, std::min(size.width(), size.height()));
        auto drawn = m_drawn.find(side);
        if (drawn == m_drawn.end())
            drawn = m_drawn.insert(side, DrawIcon(side));
        return *drawn;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const int side : IconSizes)
            sizes.append(QSize(side, side));
        return sizes;
    }

    QIconEngine* clone() const override { return new TProgramIconEngine(*this); }

private:
    QHash<int, QPixmap> m_drawn;
};

} // namespace

QIcon ProgramIcon() {
    return QIcon(new TProgramIconEngine);
}
