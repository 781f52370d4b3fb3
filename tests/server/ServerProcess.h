#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// The built reference server, started on a free port.
class TServerProcess {
public:
    explicit TServerProcess(const QStringList& args) {
        m_process.setProgram(QStringLiteral(TAGMARK_SERVER_PATH));
        m_process.setArguments(QStringList{"--port", "0"} + args);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return;
        // The first line names the port it chose.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        const QString first = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        m_output << first;
        const auto match =
            QRegularExpression(QStringLiteral(R"(^listening on 127\.0\.0\.1:(\d+)$)")).match(first);
        if (match.hasMatch())
            m_port = match.captured(1).toInt();
    }
    ~TServerProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    int Port() const { return m_port; }
    QProcess& Process() { return m_process; }

    // The lines printed so far, the first included.
    QStringList Output() {
        m_process.waitForReadyRead(100);
        while (m_process.canReadLine())
            m_output << QString::fromLocal8Bit(m_process.readLine()).trimmed();
        return m_output;
    }

    // Waits until a printed line contains the text.
    bool WaitForLine(const QString& text) {
        for (int i = 0; i < 100; ++i) {
            if (Output().filter(text).size() > 0)
                return true;
        }
        return false;
    }

private:
    QProcess m_process;
    QStringList m_output;
    int m_port = 0;
};
