#include <QtTest>

#include <memory>

#include "ProgramCopy.h"
#include "RunningProgram.h"
#include "WindowManager.h"
#include "XDisplay.h"

namespace {

// A private screen with a window manager.
class TDesktop {
public:
    explicit TDesktop(const QString& screen) : m_display(screen), m_manager(m_display) {}

    bool isReady() const { return m_manager.isReady(); }
    const XDisplay& display() const { return m_display; }

    QString Tool(const char* name, const QStringList& args) const {
        return m_display.Tool(name, args);
    }
    QRect FrameOf(const QString& window) const { return m_manager.FrameOf(window); }
    QString Account() { return m_manager.Account(); }

private:
    XDisplay m_display;
    TWindowManager m_manager;
};

QProcessEnvironment Scaled(int scale) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    return env;
}

} // namespace

// The built program on a desktop, worked by keys and looked at from the
// window manager's side, at scale 1 and 2.
class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    // Tab and Shift+Tab pass on from the text box as from every other
    // control, so the keys cycle through the window; the last one presses
    // the button that has the focus then.
    void tabCyclesThroughTheWindow_data() {
        QTest::addColumn<int>("scale");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("pressed");
        for (int scale : {1, 2}) {
            const QByteArray at = " at scale " + QByteArray::number(scale);
            QTest::newRow("Tab past the text box" + at)
                << scale << QStringList{"Tab", "Tab", "Tab", "Tab", "space"}
                << "Pressed Find Devices";
            QTest::newRow("Shift+Tab out of the text box" + at)
                << scale << QStringList{"Tab", "Tab", "Tab", "shift+Tab", "shift+Tab", "space"}
                << "Pressed Close";
            QTest::newRow("Shift+Tab round the window" + at)
                << scale << QStringList{"shift+Tab", "shift+Tab", "shift+Tab", "space"}
                << "Pressed Close";
        }
    }
    void tabCyclesThroughTheWindow() {
        QFETCH(int, scale);
        QFETCH(QStringList, keys);
        QFETCH(QString, pressed);
        TDesktop desktop(QStringLiteral("1600x1200x24"));
        QVERIFY(desktop.isReady());
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        TRunningProgram program(copy, desktop.display(), Scaled(scale));
        QVERIFY2(program.WaitForMainWindow(), qPrintable(desktop.Account()));
        QTRY_COMPARE_WITH_TIMEOUT(program.Log().size(), 2, TRunningProgram::WaitMs);
        // Keys sent before the window manager has made the window active
        // would go nowhere.
        const QString window = desktop.display().window("Zarnex Tagmark example");
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QString active;
                desktop.display().xdotool({"getactivewindow"}, &active);
                return active == window;
            }(),
            TRunningProgram::WaitMs);
        for (const QString& key : keys)
            QVERIFY(desktop.display().xdotool({"key", "--clearmodifiers", key}));
        QTRY_COMPARE_WITH_TIMEOUT(program.Log().value(2), pressed, TRunningProgram::WaitMs);
    }

    // Each window keeps its design place where it fits on the screen, and
    // otherwise moves as little as needed for its whole frame to be on it.
    // Places and sizes are in the screen's own pixels.
    void windowsOpenOnTheScreen_data() {
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QRect>("debug");
        QTest::newRow("scale 1, both fit") << 1 << "1024x768x24" << QRect(282, 111, 664, 481)
                                           << QRect(261, 504, 228, 180);
        QTest::newRow("scale 1, a small screen")
            << 1 << "800x600x24" << QRect(800 - 664, 111, 664, 481)
            << QRect(261, 600 - 180, 228, 180);
        QTest::newRow("scale 2") << 2 << "1600x1200x24" << QRect(1600 - 1328, 222, 1328, 962)
                                 << QRect(522, 1200 - 360, 456, 360);
    }
    void windowsOpenOnTheScreen() {
        QFETCH(int, scale);
        QFETCH(QString, screen);
        QFETCH(QRect, main);
        QFETCH(QRect, debug);
        TDesktop desktop(screen);
        QVERIFY(desktop.isReady());
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        TRunningProgram program(copy, desktop.display(), Scaled(scale));
        QVERIFY2(program.WaitForMainWindow(), qPrintable(desktop.Account()));
        const QString mainWindow = desktop.display().window("Zarnex Tagmark example");
        // At scale 2 a frame of an odd number of pixels comes out a pixel or
        // two smaller than twice the design size.
        const auto near = [](const QRect& shown, const QRect& wanted) {
            return qAbs(shown.left() - wanted.left()) <= 2 &&
                   qAbs(shown.top() - wanted.top()) <= 2 &&
                   qAbs(shown.right() - wanted.right()) <= 2 &&
                   qAbs(shown.bottom() - wanted.bottom()) <= 2;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(near(desktop.FrameOf(mainWindow), main),
                                  qPrintable(Describe(desktop.FrameOf(mainWindow))),
                                  TRunningProgram::WaitMs);
        QVERIFY(program.OpenDebug());
        const QString debugWindow = desktop.display().window("Debug");
        QTRY_VERIFY2_WITH_TIMEOUT(near(desktop.FrameOf(debugWindow), debug),
                                  qPrintable(Describe(desktop.FrameOf(debugWindow))),
                                  TRunningProgram::WaitMs);
        QVERIFY(program.CloseDebug());
    }

    // The desktop links the window to its menu entry zarnex-tagmark.desktop
    // by the window's class, and shows the window's own icon.
    void desktopKnowsTheProgram() {
        TDesktop desktop(QStringLiteral("1024x768x24"));
        QVERIFY(desktop.isReady());
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        TRunningProgram program(copy, desktop.display());
        QVERIFY2(program.WaitForMainWindow(), qPrintable(desktop.Account()));
        const QString window = desktop.display().window("Zarnex Tagmark example");
        QCOMPARE(desktop.Tool("xprop", {"-id", window, "WM_CLASS"}).trimmed(),
                 QStringLiteral("WM_CLASS(STRING) = \"tagmark\", \"zarnex-tagmark\""));
        // The icon comes once the window has painted.
        const auto hasIcons = [&] {
            const QString icon = desktop.Tool("xprop", {"-id", window, "_NET_WM_ICON"});
            for (const char* size : {"16 x 16", "32 x 32", "48 x 48"})
                if (!icon.contains(QLatin1String(size)))
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(hasIcons(), TRunningProgram::WaitMs);

        QFile entry(QStringLiteral(TAGMARK_SOURCE_DIR "/package/tagmark.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
        QVERIFY(lines.contains(QStringLiteral("StartupWMClass=zarnex-tagmark")));
        QFile script(QStringLiteral(TAGMARK_SOURCE_DIR "/package/add-to-menu.sh"));
        QVERIFY(script.open(QIODevice::ReadOnly | QIODevice::Text));
        QVERIFY(script.readAll().contains("/zarnex-tagmark.desktop\""));
    }

private:
    static QString Describe(const QRect& r) {
        return QStringLiteral("%1, %2; %3 x %4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
    }
};

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
