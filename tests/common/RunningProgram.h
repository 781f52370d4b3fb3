#pragma once

#include <algorithm>

#include <QElapsedTimer>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTest>

#include "LogReader.h"
#include "ProgramCopy.h"
#include "Waits.h"
#include "XDisplay.h"

// The built program running from a copy on a private X display, worked
// through xdotool the way a user works it. Places are the controls' centres:
// "Find Devices" (120, 384; 97 x 25) and "Close" (432, 384; 75 x 25) in the
// main window, "Get Details" (112, 16; 75 x 25) in "Debug".
class TRunningProgram {
    static constexpr const char* MainTitle = "Zarnex Tagmark example";
    // The status the program ends with when it cannot open its display.
    static constexpr int NoDisplayStatus = 3;

public:
    static constexpr int WaitMs = ProgramWaitMs;
    // How long a clicked error box may take to close before it is clicked again.
    static constexpr int ReclickMs = 10000;

    TRunningProgram(const ProgramCopy& copy, const XDisplay& display,
                    const QProcessEnvironment& extra = {})
        : m_copy(copy), m_display(display) {
        QProcessEnvironment env = display.environment();
        env.insert(extra);
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(QDir::tempPath());
        m_process.start(copy.program(), {});
    }
    ~TRunningProgram() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QProcess& Process() { return m_process; }
    bool Running() const { return m_process.state() == QProcess::Running; }
    QString LogPath() const { return m_copy.path(QStringLiteral("LogFile.txt")); }
    QStringList Log() const { return LogMessages(LogPath()); }

    // Waits for the main window and gives it the keyboard focus.
    bool WaitForMainWindow() {
        // The window is found before it is mapped, and cannot take the
        // focus until it is.
        const bool shown = WaitAfterStart("main window", [this] {
            m_main = m_display.window(MainTitle);
            return !m_main.isEmpty() && m_display.xdotool({"windowfocus", m_main});
        });
        if (!shown)
            qWarning("main window: %s", m_main.isEmpty() ? "none found"
                                        : m_display.viewable(MainTitle, m_main)
                                            ? "found and mapped, but it did not take the focus"
                                            : "found, never mapped");
        return shown;
    }

    bool ClickFindDevices() { return Click(m_main, 168, 396); }
    bool ClickClose() { return Click(m_main, 469, 396); }
    bool ClickGetDetails() { return Click(m_debug, 149, 28); }

    // Ctrl+D in the main window; until it has the focus a key may go nowhere.
    bool OpenDebug() {
        return QTest::qWaitFor(
            [this] {
                m_display.xdotool({"key", "--clearmodifiers", "ctrl+d"});
                return !(m_debug = m_display.window("Debug")).isEmpty();
            },
            WaitMs);
    }

    // Escape closes "Debug", which it does only once its handler has returned.
    bool CloseDebug() {
        return QTest::qWaitFor(
            [this] {
                m_display.xdotool({"windowfocus", m_debug});
                m_display.xdotool({"key", "Escape"});
                return m_display.window("Debug").isEmpty();
            },
            WaitMs);
    }

    // An error box may be the program's first window, shown before the main
    // one, so its wait is a wait after the start as well.
    bool WaitForErrorBox() {
        return WaitAfterStart("error box", [this] { return ErrorBoxShown(); });
    }
    // For a box that may or may not come: whether one is there within the time.
    bool ErrorBoxWithin(int timeoutMs) {
        return QTest::qWaitFor([this] { return ErrorBoxShown(); }, timeoutMs);
    }
    bool ErrorBoxShown() const { return !m_display.window("Error").isEmpty(); }

    // Clicks OK in the error box and waits until it is gone. With the mouse,
    // not Return: a Return typed at a box just shown has been seen to reach
    // the window behind it once the box had gone, and press its default
    // button (Get Details, in "Debug": a click nobody made). OK is the box's
    // one button, in its bottom right corner. One click for each box, made
    // once it is on screen: a click where a box has just closed would land on
    // the window behind. A box still there long after its click gets another.
    bool CloseErrorBox() {
        QString clicked;
        QElapsedTimer sinceClick;
        return QTest::qWaitFor(
            [&] {
                const QString box = m_display.window("Error");
                if (box.isEmpty())
                    return true;
                if ((box == clicked && !sinceClick.hasExpired(ReclickMs)) ||
                    !m_display.viewable("Error", box))
                    return false;
                const QSize size = m_display.size(box);
                if (size.isEmpty())
                    return false;
                if (Click(box, size.width() - 45, size.height() - 24)) {
                    clicked = box;
                    sinceClick.start();
                }
                return false;
            },
            WaitMs);
    }

    // "Close", then the exit code; -1 when the program does not end normally.
    int Close() {
        if (!ClickClose() || !m_process.waitForFinished(WaitMs) ||
            m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

private:
    // Waits until `shown` holds while the program runs.
    template <typename TShown> bool WaitAfterStart(const char* what, TShown shown) {
        if (!m_process.waitForStarted(10000))
            return false;
        const auto wait = [&] {
            return QTest::qWaitFor([&] { return !Running() || shown(); }, WaitMs) && Running();
        };
        bool seen = wait();
        // On a busy machine a fresh private X server has now and then turned
        // a connection away; the program then ends at once, before its log
        // or any window, saying it found no display. Started once more, it
        // meets a server that has settled; a second refusal is the failure.
        if (!seen && !Running() && !m_restarted && m_process.exitCode() == NoDisplayStatus) {
            m_restarted = true;
            qWarning("the program found no display on %s, started once more: %s",
                     qPrintable(m_display.name()), m_process.readAllStandardError().constData());
            m_process.start(m_copy.program(), {});
            seen = m_process.waitForStarted(10000) && wait();
        }
        // What the program was doing instead, for the failure's record.
        if (!seen) {
            const QStringList log = Log();
            qWarning("no %s: the program %s (exit code %d), its log ends \"%s\", standard "
                     "error: %s",
                     what, Running() ? "still runs" : "ended", Running() ? 0 : m_process.exitCode(),
                     qPrintable(log.mid(std::max<qsizetype>(0, log.size() - 4)).join(" | ")),
                     m_process.readAllStandardError().constData());
        }
        return seen;
    }

    bool Click(const QString& window, int x, int y) {
        return !window.isEmpty() &&
               m_display.xdotool({"mousemove", "--window", window, QString::number(x),
                                  QString::number(y), "click", "1"});
    }

    const ProgramCopy& m_copy;
    const XDisplay& m_display;
    QProcess m_process;
    QString m_main;
    QString m_debug;
    bool m_restarted = false;
};
