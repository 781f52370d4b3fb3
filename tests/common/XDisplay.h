#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include "Waits.h"

// A private X server (Xvfb) for driving the built program the way a user
// does: keys and clicks through xdotool. Xvfb picks a free display itself.
// The screen is WIDTHxHEIGHTxDEPTH.
class XDisplay {
public:
    explicit XDisplay(const QString& screen = QStringLiteral("1024x768x24")) {
        m_server.start(QStringLiteral("Xvfb"),
                       {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
        if (!m_server.waitForStarted(10000))
            return;
        while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) {
        }
        const QString number = QString::fromLatin1(m_server.readLine()).trimmed();
        if (!number.isEmpty())
            m_display = QLatin1Char(':') + number;
    }
    ~XDisplay() {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(10000))
                m_server.kill();
        }
    }

    bool isValid() const { return !m_display.isEmpty(); }
    // The display's name, ":N".
    QString name() const { return m_display; }

    // The environment of a Qt program on this display.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        return env;
    }

    // What an X tool (xprop, xwininfo) run on this display prints.
    QString Tool(const char* name, const QStringList& args) const {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QLatin1String(name), args);
        if (!tool.waitForFinished(ProgramWaitMs))
            tool.kill();
        return QString::fromLocal8Bit(tool.readAllStandardOutput());
    }

    // Runs xdotool on this display; false when it fails.
    bool xdotool(const QStringList& args, QString* output = nullptr) const {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral("xdotool"), args);
        if (!tool.waitForFinished(ProgramWaitMs) || tool.exitStatus() != QProcess::NormalExit ||
            tool.exitCode() != 0)
            return false;
        if (output != nullptr)
            *output = QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
        return true;
    }

    // The id of the first window whose title is exactly the given one, or
    // an empty text.
    QString window(const QString& title) const { return Windows(title, false).value(0); }

    // Whether the window of that title and id is mapped: one is found before
    // it is, and a click at its place would land on the window behind.
    bool viewable(const QString& title, const QString& id) const {
        return Windows(title, true).contains(id);
    }

    // A window's size, or an empty one when it cannot be read.
    QSize size(const QString& id) const {
        QString shell;
        if (!xdotool({"getwindowgeometry", "--shell", id}, &shell))
            return {};
        QSize size;
        for (const QString& line : shell.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("WIDTH=")))
                size.setWidth(line.mid(6).toInt());
            else if (line.startsWith(QLatin1String("HEIGHT=")))
                size.setHeight(line.mid(7).toInt());
        }
        return size;
    }

private:
    // The ids of the windows whose title is exactly the given one, the
    // mapped ones only or all of them.
    QStringList Windows(const QString& title, bool mappedOnly) const {
        QStringList args{"search", "--name", QLatin1Char('^') + title + QLatin1Char('$')};
        if (mappedOnly)
            args.insert(1, QStringLiteral("--onlyvisible"));
        QString ids;
        if (!xdotool(args, &ids) || ids.isEmpty())
            return {};
        return ids.split(QLatin1Char('\n'));
    }

    QProcess m_server;
    QString m_display;
};
