#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

#include "TempLog.h"
#include "net/Connection.h"

// While it lives, the server link's error boxes are recorded instead of
// shown, each with the log's messages as they stood when the box came up.
class TErrorBoxRecorder {
public:
    explicit TErrorBoxRecorder(const TTempLog* log = nullptr) : m_log(log) {
        SetErrorBoxHandler([this](const std::string& text) {
            m_boxes << QString::fromStdString(text);
            m_logAtBox << (m_log != nullptr ? m_log->Messages() : QStringList());
        });
    }
    ~TErrorBoxRecorder() { SetErrorBoxHandler({}); }
    TErrorBoxRecorder(const TErrorBoxRecorder&) = delete;
    TErrorBoxRecorder& operator=(const TErrorBoxRecorder&) = delete;

    const QStringList& Boxes() const { return m_boxes; }
    const QList<QStringList>& LogAtBox() const { return m_logAtBox; }

private:
    const TTempLog* m_log;
    QStringList m_boxes;
    QList<QStringList> m_logAtBox;
};
