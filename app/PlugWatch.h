#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "device/ChipChanges.h"

class QSocketNotifier;

// Follows plugging on the window's own event loop: the driver library's
// watch descriptor under a QSocketNotifier, so nothing blocks and no timer
// polls. Each burst of events that concerns K9R chips is handed on once.
class TPlugWatch : public QObject {
public:
    using THandler = std::function<void(const TChipChanges&)>;

    TPlugWatch(QObject* parent, THandler handler);
    ~TPlugWatch() override;

    // Starts watching; false with the library's status when it cannot.
    bool Start(ZX_STATUS* status);
    void Stop();
    bool Active() const { return m_monitor != nullptr; }

private:
    void Read();

    THandler m_handler;
    std::unique_ptr<TChipChangeMonitor> m_monitor;
    QSocketNotifier* m_notifier = nullptr;
};
