// The program's icon: every size the desktop may ask for, each drawn as the
// SVG in package/ draws it.
#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include "ui/ProgramIcon.h"

namespace {

bool Near(QRgb pixel, QRgb expected) {
    return qAbs(qRed(pixel) - qRed(expected)) <= 12 && qAbs(qGreen(pixel) - qGreen(expected)) <= 12 &&
           qAbs(qBlue(pixel) - qBlue(expected)) <= 12 && qAlpha(pixel) >= 240;
}

// Counts the pixels of the text's ink in the band the SVG's "K9R" takes.
int InkIn(const QImage& image) {
    const double unit = image.width() / 64.0;
    int ink = 0;
    for (int y = static_cast<int>(41 * unit); y < static_cast<int>(50 * unit); ++y)
        for (int x = static_cast<int>(20 * unit); x < static_cast<int>(44 * unit); ++x)
            if (qGray(image.pixel(x, y)) > 180 && qAlpha(image.pixel(x, y)) > 200)
                ++ink;
    return ink;
}

} // namespace

class TProgramIconTest : public QObject {
    Q_OBJECT

private slots:
    void offersEverySize() {
        const QIcon icon = ProgramIcon();
        QList<QSize> expected;
        for (const int side : {16, 24, 32, 48, 64, 128, 256})
            expected.append(QSize(side, side));
        QCOMPARE(icon.availableSizes(), expected);
    }

    void drawsTheSvg_data() {
        QTest::addColumn<int>("side");
        for (const int side : {16, 32, 48, 64, 128, 256})
            QTest::addRow("%d", side) << side;
    }

    void drawsTheSvg() {
        QFETCH(int, side);
        const QImage image =
            ProgramIcon().pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(side, side));
        const auto at = [&](double x, double y) {
            return image.pixel(static_cast<int>(x * side / 64), static_cast<int>(y * side / 64));
        };
        QCOMPARE(qAlpha(at(1, 1)), 0);                    // the corner is clear
        QVERIFY(Near(at(7, 17.5), qRgb(0x8a, 0x91, 0x99))); // a lead
        QVERIFY(Near(at(16, 38), qRgb(0x2b, 0x34, 0x40)));  // the body
        QVERIFY(Near(at(33, 16), qRgb(0xe8, 0xa2, 0x1b)));  // the tag mark
        if (side >= 32)
            QVERIFY2(InkIn(image) > side * side / 200, "no text on the chip");
    }

    // The same pixmap each time a size is asked for again.
    void drawsEachSizeOnce() {
        const QIcon icon = ProgramIcon();
        QCOMPARE(icon.pixmap(QSize(48, 48)).cacheKey(), icon.pixmap(QSize(48, 48)).cacheKey());
    }
};

QTEST_MAIN(TProgramIconTest)
#include "tst_programicon.moc"
