#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QMenu>
#include <QMessageBox>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>

#include "FakeZxdrv.h"
#include "XDisplay.h"
#include "app/Main.h"
#include "ui/Application.h"
#include "ui/DesignFont.h"
#include "ui/ErrorBox.h"

// The program's menus, tooltips and error box on a real X display (a
// desktop's theme, not the offscreen one, decides their faces and button
// icons there): they use the windows' design face, bitmap at scale 1 and
// scalable at others, and the box's button carries no icon. CTest runs it
// at scale 1 and 2.
class TestPopupFaces : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        m_family = QString::fromLatin1(DesignFontFamily(qApp->devicePixelRatio()));
        QCOMPARE(qApp->devicePixelRatio(), qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble());
    }

    void errorBox() {
        QFont face;
        QList<QIcon> icons;
        QTimer::singleShot(0, this, [&] {
            QVERIFY(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            face = box->font();
            for (QAbstractButton* button : box->buttons())
                icons << button->icon();
            box->done(QMessageBox::Ok);
        });
        ShowErrorBox(QStringLiteral("Connection refused"));
        QCOMPARE(icons.size(), 1);
        QVERIFY(icons.first().isNull());
        QCOMPARE(QFontInfo(face).family(), m_family);
        QCOMPARE(face.pointSize(), 8);
    }

    // The window's own menu and the chip list's, as a right click opens them.
    void contextMenus_data() {
        QTest::addColumn<bool>("onList");
        QTest::newRow("the window's menu") << false;
        QTest::newRow("the chip list's menu") << true;
    }
    void contextMenus() {
        QFETCH(bool, onList);
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QWidget* target = &form;
        QPoint at(500, 450);
        if (onList) {
            auto* list = form.findChild<QTreeWidget*>("lstvDevices");
            target = list->viewport();
            at = QPoint(20, 20);
        }
        QFont face;
        QTimer::singleShot(0, this, [&] {
            QVERIFY(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu != nullptr);
            face = menu->font();
            menu->close();
        });
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &click);
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
        QCOMPARE(QFontInfo(face).family(), m_family);
        QCOMPARE(face.pointSize(), 8);
    }

    void toolTips() {
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QToolTip::showText(form.mapToGlobal(QPoint(100, 100)), QStringLiteral("USB bus 1, port 1"),
                           &form);
        QWidget* tip = nullptr;
        QTRY_VERIFY((tip = ToolTipLabel()) != nullptr);
        QCOMPARE(QFontInfo(tip->font()).family(), m_family);
        QCOMPARE(tip->font().pointSize(), 8);
        QToolTip::hideText();
    }

private:
    static QWidget* ToolTipLabel() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible())
                return widget;
        return nullptr;
    }

    QString m_family;
};

int main(int argc, char** argv) {
    // A display of its own, before the application object connects to it.
    XDisplay display;
    if (!display.isValid())
        return 1;
    const QProcessEnvironment env = display.environment();
    for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM"})
        qputenv(name, env.value(QLatin1String(name)).toLocal8Bit());
    TApplication app(argc, argv);
    TestPopupFaces test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_popupfaces.moc"
