#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include "DeviceRecords.h"
#include "FakeZxdrv.h"
#include "app/Main.h"
#include "ui/Application.h"

// The main window from the keyboard alone: where the focus is can be seen,
// and the context menu opens from the keys people use for it.
class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    void init() { FakeZxdrv() = FakeZxdrvScript{}; }

    // The current row carries a mark while the list has the focus and none
    // once the focus has left; the other rows look the same either way.
    void focusMarkOnTheCurrentRow() {
        TMainForm form;
        FillTwoRows(form);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTreeWidget* list = form.findChild<QTreeWidget*>("lstvDevices");
        list->setCurrentItem(list->topLevelItem(0));
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list->hasFocus());
        const QImage focused = list->viewport()->grab().toImage();
        form.findChild<QPushButton*>("btnFindDevices")->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!list->hasFocus());
        const QImage unfocused = list->viewport()->grab().toImage();

        const qreal ratio = focused.devicePixelRatio();
        const auto rows = [&](const QImage& image, int row) {
            const QRect rect = list->visualItemRect(list->topLevelItem(row));
            // The whole row, from the left edge to the last column's end.
            const QRect wide(0, rect.top(), list->viewport()->width(), rect.height());
            return image.copy(QRect(wide.topLeft() * ratio, wide.size() * ratio));
        };
        QVERIFY2(rows(focused, 0) != rows(unfocused, 0), "no focus mark on the current row");
        QCOMPARE(rows(focused, 1), rows(unfocused, 1));
        // The mark spans the row: it shows in the Description column too.
        const int second = list->columnViewportPosition(1);
        const QRect row = list->visualItemRect(list->topLevelItem(0));
        const QRect description(second * ratio, row.top() * ratio,
                                (list->viewport()->width() - second) * ratio, row.height() * ratio);
        QVERIFY(focused.copy(description) != unfocused.copy(description));
    }

    // Shift+F10 opens the menu that the Menu key and the right button open,
    // over the list's current row and over the rest of the window, with the
    // key sent through the window as a keyboard sends it. (The Menu key's
    // own menu comes from the X11 platform, which the offscreen one lacks.)
    void shiftF10OpensTheContextMenu_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("the list's current row")
            << QStringLiteral("lstvDevices")
            << QStringList{"Copy",           "Copy Serial Number", "Copy Port Name",
                           "Check Port...", "Open Terminal...", "Diagnostics...", "Follow Plugging"};
        QTest::newRow("a button") << QStringLiteral("btnFindDevices")
                                  << QStringList{"Diagnostics...", "Follow Plugging"};
    }
    void shiftF10OpensTheContextMenu() {
        QFETCH(QString, focus);
        QFETCH(QStringList, entries);
        TMainForm form;
        FillTwoRows(form);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTreeWidget* list = form.findChild<QTreeWidget*>("lstvDevices");
        list->setCurrentItem(list->topLevelItem(1));
        auto* target = form.findChild<QWidget*>(focus);
        QVERIFY(target != nullptr);
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());

        QCOMPARE(MenuFrom(form, Qt::Key_F10, Qt::ShiftModifier), entries);
        // F10 alone and with Ctrl stay free.
        QCOMPARE(MenuFrom(form, Qt::Key_F10, Qt::NoModifier), QStringList());
        QCOMPARE(MenuFrom(form, Qt::Key_F10, Qt::ControlModifier | Qt::ShiftModifier),
                 QStringList());
    }

private:
    static void FillTwoRows(TMainForm& form) {
        FakeZxdrv().devices = {MakeNode(5, 0x01010000, "ZX9R0001A", "First K9R"),
                               MakeNode(5, 0x01030000, "ZX9R0002B", "Second K9R")};
        FakeZxdrv().ports = {{0x01010000, "/dev/ttyUSB1"}, {0x01030000, "/dev/ttyUSB2"}};
        QTest::mouseClick(form.findChild<QPushButton*>("btnFindDevices"), Qt::LeftButton);
    }

    // The entries of the menu that the key opens, sent through the window
    // as the window system sends it; empty when none opens.
    static QStringList MenuFrom(TMainForm& form, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QStringList shown;
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, &form, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return;
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    shown << action->text();
            menu->close();
        });
        watch.start();
        QTest::keyClick(form.windowHandle(), key, modifiers);
        // A menu opened runs its own loop until the watch closes it.
        QTest::qWait(100);
        return shown;
    }
};

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TestKeyboard test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_keyboard.moc"
