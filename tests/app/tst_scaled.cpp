#include <QAbstractButton>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QtTest>

#include "FakeZxdrv.h"
#include "app/Main.h"
#include "diag/Debug.h"
#include "ui/Application.h"
#include "ui/DesignFont.h"

// Both windows on a screen scaled by QT_SCALE_FACTOR (set per run by
// CTest, 1 among them): every caption is drawn in the face of the scale
// (scalable above 1), fits its control at the design size and place, and
// keeps a gap before the control it names.
class TestScaled : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        bool ok = false;
        m_scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
        QVERIFY2(ok && m_scale >= 1.0, "run with QT_SCALE_FACTOR set");
    }

    void captionsFit_data() {
        QTest::addColumn<bool>("diagnostics");
        QTest::newRow("main window") << false;
        QTest::newRow("diagnostics window") << true;
    }
    void captionsFit() {
        QFETCH(bool, diagnostics);
        TMainForm mainForm;
        TForm1 debug;
        QWidget* window = diagnostics ? static_cast<QWidget*>(&debug) : &mainForm;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->devicePixelRatioF(), m_scale);
        QCOMPARE(window->size(), diagnostics ? QSize(228, 180) : QSize(664, 481));

        int captions = 0;
        for (QWidget* control : window->findChildren<QWidget*>()) {
            QString caption;
            int room = control->width();
            if (auto* label = qobject_cast<QLabel*>(control))
                caption = label->text().trimmed();
            if (auto* button = qobject_cast<QAbstractButton*>(control)) {
                caption = button->text();
                room -= 8; // the button's bevel and padding
            }
            if (caption.isEmpty())
                continue;
            ++captions;
            const QFontInfo face(control->font());
            // Unscaled, the bitmap face the windows were laid out in.
            QCOMPARE(face.family(), QString::fromLatin1(DesignFontFamily(m_scale)));
            if (m_scale > 1.0)
                QVERIFY2(QFontDatabase::isSmoothlyScalable(face.family(), face.styleName()),
                         qPrintable(face.family()));
            QCOMPARE(control->font().pointSize(), 8);
            QVERIFY2(control->fontMetrics().horizontalAdvance(caption) <= room,
                     qPrintable(QStringLiteral("%1: %2 in %3")
                                    .arg(caption)
                                    .arg(control->fontMetrics().horizontalAdvance(caption))
                                    .arg(room)));
            QVERIFY2(control->fontMetrics().height() <= control->height(), qPrintable(caption));
        }
        // The diagnostics: three captions, "Get Details" and "Keep Checking".
        QCOMPARE(captions, diagnostics ? 5 : 3);

        if (!diagnostics) {
            QTreeWidget* list = mainForm.findChild<QTreeWidget*>("lstvDevices");
            const QFontMetrics header = list->header()->fontMetrics();
            for (int column : {0, 1})
                QVERIFY(header.horizontalAdvance(list->headerItem()->text(column)) <
                        list->columnWidth(column) - 4);
            QCOMPARE(list->columnWidth(0) + list->columnWidth(1), list->viewport()->width());
            QVERIFY(list->isColumnHidden(2));
        }
    }

    // Every caption keeps a gap before the control it names on its row, in
    // the face of the scale, with the answers of Get Details shown.
    void captionsKeepAGap_data() {
        QTest::addColumn<bool>("diagnostics");
        QTest::addColumn<int>("pairs");
        QTest::newRow("main window") << false << 1;
        QTest::newRow("diagnostics window") << true << 3;
    }
    void captionsKeepAGap() {
        QFETCH(bool, diagnostics);
        QFETCH(int, pairs);
        TMainForm mainForm;
        TForm1 debug;
        QWidget* window = diagnostics ? static_cast<QWidget*>(&debug) : &mainForm;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->devicePixelRatioF(), m_scale);
        int found = 0;
        for (QLabel* caption : window->findChildren<QLabel*>()) {
            QWidget* named = caption->buddy();
            if (named == nullptr)
                continue;
            ++found;
            const int textEnd = caption->mapTo(window, QPoint(0, 0)).x() +
                                caption->fontMetrics().horizontalAdvance(caption->text());
            const int start = named->mapTo(window, QPoint(0, 0)).x();
            QVERIFY2(start - textEnd >= 4, qPrintable(QStringLiteral("%1 %2 px before %3")
                                                          .arg(caption->text())
                                                          .arg(start - textEnd)
                                                          .arg(named->objectName())));
            QVERIFY2(named->geometry().right() < window->width(), qPrintable(named->objectName()));
        }
        QCOMPARE(found, pairs);
    }

private:
    double m_scale = 0;
};

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TestScaled test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_scaled.moc"
