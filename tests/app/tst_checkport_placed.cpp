#include <QProcessEnvironment>
#include <QScreen>
#include <QtTest>

#include "WindowManager.h"
#include "XDisplay.h"
#include "app/CheckPort.h"
#include "ui/Application.h"

namespace {

TWindowManager* Manager = nullptr;

QRect Frame(const QWidget& window) {
    return Manager->FrameOf(QString::number(window.winId()));
}

} // namespace

// Where Check Port opens on a display with a window manager that frames
// and places windows (openbox): centred on the window it was opened from,
// its frame wholly on the screen. CTest runs it at scale 1 and 2.
class TestCheckPortPlaced : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(Manager != nullptr && Manager->isReady());
        // The first window mapped just after openbox announced itself may
        // wait for an expose that never comes: shown again, it gets one.
        QWidget first;
        bool exposed = false;
        for (int attempt = 0; attempt < 3 && !exposed; ++attempt) {
            first.show();
            exposed = QTest::qWaitForWindowExposed(&first, 5000);
            first.hide();
        }
        QVERIFY(exposed);
    }

    // The main window's place as a fraction of the room the screen leaves it.
    void opensOverTheMainWindow_data() {
        QTest::addColumn<double>("across");
        QTest::addColumn<double>("down");
        QTest::addColumn<bool>("centred");
        QTest::newRow("main window in the middle") << 0.5 << 0.5 << true;
        QTest::newRow("main window at the top left") << 0.0 << 0.0 << true;
        QTest::newRow("main window at the bottom right") << 1.0 << 1.0 << false;
    }
    void opensOverTheMainWindow() {
        QFETCH(double, across);
        QFETCH(double, down);
        QFETCH(bool, centred);
        QWidget main;
        main.setWindowTitle(QStringLiteral("main"));
        main.resize(500, 420);
        const QRect screen = main.screen()->availableGeometry();
        main.move(screen.left() + int(across * (screen.width() - 520)),
                  screen.top() + int(down * (screen.height() - 460)));
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main, 20000));
        QVERIFY(QTest::qWaitFor([&] { return !Frame(main).isEmpty(); }, 10000));
        TCheckPortForm* form = OpenCheckPort(DeviceInfoNode{}, &main);
        QVERIFY(QTest::qWaitForWindowExposed(form, 20000));
        QVERIFY(QTest::qWaitFor([&] { return !Frame(*form).isEmpty(); }, 10000));
        // The window manager and the window settle on a frame.
        QTest::qWait(500);
        const qreal ratio = form->devicePixelRatio();
        const QRect frame = Frame(*form);
        const QRect mainFrame = Frame(main);
        const QRect room(screen.topLeft() * ratio, screen.size() * ratio);
        const QString where = QStringLiteral("Check Port at %1,%2 %3x%4, main at %5,%6 %7x%8")
                                  .arg(frame.x()).arg(frame.y()).arg(frame.width())
                                  .arg(frame.height()).arg(mainFrame.x()).arg(mainFrame.y())
                                  .arg(mainFrame.width()).arg(mainFrame.height());
        QVERIFY2(room.contains(frame), qPrintable(where));
        if (centred)
            QVERIFY2((frame.center() - mainFrame.center()).manhattanLength() <= 8 * ratio,
                     qPrintable(where));
        form->close();
    }
};

int main(int argc, char** argv) {
    // A display of its own with a window manager, before the application
    // object connects to it.
    XDisplay display;
    if (!display.isValid())
        return 1;
    const QProcessEnvironment env = display.environment();
    for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM"})
        qputenv(name, env.value(QLatin1String(name)).toLocal8Bit());
    TWindowManager manager(display);
    Manager = &manager;
    TApplication app(argc, argv);
    TestCheckPortPlaced test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_checkport_placed.moc"
