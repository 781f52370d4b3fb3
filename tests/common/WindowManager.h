#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QtTest>

#include "Waits.h"
#include "XDisplay.h"

// A window manager (openbox) on a private display, which draws frames and
// moves the keyboard focus as a desktop does. Ready once it has announced
// itself on the root window. An openbox that ends or stays silent before
// that is started again (three starts in all, each given a third of the
// program wait), and what it printed is shown when it never gets ready, so
// a failure says why.
class TWindowManager {
public:
    explicit TWindowManager(const XDisplay& display) : m_display(display) {
        if (!m_display.isValid())
            return;
        constexpr int Starts = 3;
        for (int start = 0; start < Starts && !m_ready; ++start) {
            m_manager.setProcessEnvironment(m_display.environment());
            m_manager.setProcessChannelMode(QProcess::MergedChannels);
            m_manager.start(QStringLiteral("openbox"), {});
            if (!m_manager.waitForStarted(10000))
                break;
            m_ready = QTest::qWaitFor(
                [this] {
                    return m_manager.state() == QProcess::NotRunning || Announced();
                },
                ProgramWaitMs / Starts);
            m_ready = m_ready && m_manager.state() != QProcess::NotRunning;
            if (!m_ready) {
                m_output += m_manager.readAll();
                Stop();
            }
        }
        if (!m_ready)
            qWarning("openbox did not get ready on %s: %s", qPrintable(m_display.name()),
                     m_output.isEmpty() ? "it printed nothing" : m_output.constData());
    }
    ~TWindowManager() { Stop(); }
    TWindowManager(const TWindowManager&) = delete;
    TWindowManager& operator=(const TWindowManager&) = delete;

    bool isReady() const { return m_ready; }

    // For a failure's record: whether openbox still runs, and what it said.
    QString Account() {
        m_output += m_manager.readAll();
        const QString said = m_output.isEmpty() ? QStringLiteral("nothing")
                                                : QString::fromLocal8Bit(m_output);
        if (m_manager.state() != QProcess::NotRunning)
            return QStringLiteral("openbox still runs; it printed: ") + said;
        return QStringLiteral("openbox ended (exit code %1); it printed: %2")
            .arg(m_manager.exitCode())
            .arg(said);
    }

    // A window's outer rectangle, frame and title bar included, in device
    // pixels; empty until the window manager has framed it.
    QRect FrameOf(const QString& window) const {
        const QString extents = m_display.Tool("xprop", {"-id", window, "_NET_FRAME_EXTENTS"});
        static const QRegularExpression numbers(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"));
        const QRegularExpressionMatch frame = numbers.match(extents);
        if (!frame.hasMatch())
            return {};
        const QString info = m_display.Tool("xwininfo", {"-id", window});
        const auto value = [&info](const char* key) {
            const QRegularExpression pattern(QLatin1String(key) + QStringLiteral(":\\s+(-?\\d+)"));
            return pattern.match(info).captured(1).toInt();
        };
        const int left = frame.captured(1).toInt();
        const int right = frame.captured(2).toInt();
        const int top = frame.captured(3).toInt();
        const int bottom = frame.captured(4).toInt();
        return {value("Absolute upper-left X") - left, value("Absolute upper-left Y") - top,
                value("Width") + left + right, value("Height") + top + bottom};
    }

private:
    bool Announced() const {
        return m_display.Tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains('#');
    }
    void Stop() {
        if (m_manager.state() == QProcess::NotRunning)
            return;
        m_manager.terminate();
        if (!m_manager.waitForFinished(10000)) {
            m_manager.kill();
            m_manager.waitForFinished(10000);
        }
    }

    const XDisplay& m_display;
    QProcess m_manager;
    QByteArray m_output;
    bool m_ready = false;
};
