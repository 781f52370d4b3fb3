#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

#include "TempLog.h"
#include "net/Connection.h"

// Records the error boxes of the links given its reporter instead of
// showing them, each with the log's messages as they stood when the box came
// up. It must outlive those links.
class TErrorBoxRecorder {
public:
    explicit TErrorBoxRecorder(const TTempLog* log = nullptr) : m_log(log) {}
    TErrorReporter Reporter() {
        return [this](const std::string& text) {
            m_boxes << QString::fromStdString(text);
            m_logAtBox << (m_log != nullptr ? m_log->Messages() : QStringList());
        };
    }
    TErrorBoxRecorder(const TErrorBoxRecorder&) = delete;
    TErrorBoxRecorder& operator=(const TErrorBoxRecorder&) = delete;

    const QStringList& Boxes() const { return m_boxes; }
    const QList<QStringList>& LogAtBox() const { return m_logAtBox; }

private:
    const TTempLog* m_log;
    QStringList m_boxes;
    QList<QStringList> m_logAtBox;
};
