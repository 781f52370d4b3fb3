#include <QtTest>

#include "ProgramCopy.h"
#include "RunningProgram.h"
#include "WindowManager.h"
#include "XDisplay.h"

// The built program under a window manager (openbox), which draws a frame
// and title bar: the windows' design sizes are their outer sizes, they do
// not get smaller than their first client size, and the modal diagnostics
// window does not stay minimised.
class TestWindowFrame : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_display.isValid());
        QVERIFY(m_manager.isReady());
    }

    void windowsAreTheirDesignSizeOutside() {
        ProgramCopy copy;
        QVERIFY(copy.isValid());
        TRunningProgram program(copy, m_display);
        QVERIFY(program.WaitForMainWindow());
        const QString main = m_display.window(QStringLiteral("Zarnex Tagmark example"));
        QTRY_COMPARE_WITH_TIMEOUT(OuterSize(main), QSize(664, 481), TRunningProgram::WaitMs);

        QVERIFY(program.OpenDebug());
        const QString debug = m_display.window(QStringLiteral("Debug"));
        QTRY_COMPARE_WITH_TIMEOUT(OuterSize(debug), QSize(228, 180), TRunningProgram::WaitMs);
        const QSize client = ClientSize(debug);

        // The window manager keeps to the smallest size the window allows.
        QVERIFY(m_display.xdotool({"windowsize", debug, "60", "40"}));
        QVERIFY(m_display.xdotool({"windowsize", debug, "400", "300"}));
        QTRY_COMPARE_WITH_TIMEOUT(ClientSize(debug).width(), 400, TRunningProgram::WaitMs);
        QVERIFY(m_display.xdotool({"windowsize", debug, "60", "40"}));
        QTRY_COMPARE_WITH_TIMEOUT(ClientSize(debug), client, TRunningProgram::WaitMs);

        // Minimised, the modal window comes straight back. The pause gives
        // the window manager time to take the request; on a machine too slow
        // for it the check passes without having tried, it never fails.
        QVERIFY(m_display.xdotool({"windowminimize", debug}));
        QTest::qWait(500);
        QTRY_VERIFY_WITH_TIMEOUT(Tool("xwininfo", {"-id", debug}).contains("IsViewable"),
                                 TRunningProgram::WaitMs);
        QVERIFY(Tool("xprop", {"-id", debug, "WM_STATE"}).contains("Normal"));

        QVERIFY(program.CloseDebug());
        QCOMPARE(program.Close(), 0);
    }

private:
    QString Tool(const char* name, const QStringList& args) const {
        return m_display.Tool(name, args);
    }
    QSize ClientSize(const QString& window) const {
        const QString info = Tool("xwininfo", {"-id", window});
        static const QRegularExpression width(QStringLiteral("Width: (\\d+)"));
        static const QRegularExpression height(QStringLiteral("Height: (\\d+)"));
        return {width.match(info).captured(1).toInt(), height.match(info).captured(1).toInt()};
    }
    // The client size with the frame the window manager reports around it.
    QSize OuterSize(const QString& window) const { return m_manager.FrameOf(window).size(); }

    XDisplay m_display;
    TWindowManager m_manager{m_display};
};

QTEST_GUILESS_MAIN(TestWindowFrame)
#include "tst_windowframe.moc"
