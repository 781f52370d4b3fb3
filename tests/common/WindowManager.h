#pragma once

#include <QByteArray>
#include <QProcess>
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

private:
    bool Announced() const {
        QProcess xprop;
        xprop.setProcessEnvironment(m_display.environment());
        xprop.start(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"});
        if (!xprop.waitForFinished(ProgramWaitMs))
            xprop.kill();
        return xprop.readAllStandardOutput().contains('#');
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
