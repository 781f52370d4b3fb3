#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QTimer>

#include "device/ChipChanges.h"

class QSocketNotifier;

// Follows plugging on the window's own event loop: the driver library's
// watch descriptor under a QSocketNotifier, so nothing blocks and nothing
// polls. A plugging is a burst of events spread over time (the device, its
// interfaces, the driver binding, the serial port), and an unplugging
// announces itself while the device is still there; so the changes of a
// burst are gathered until the events have been quiet for QuietMs (or the
// burst has lasted LongestMs, so a storm cannot hold the refresh off for
// ever) and handed on once.
class TPlugWatch : public QObject {
public:
    using THandler = std::function<void(const TChipChanges&)>;

    static constexpr int QuietMs = 250;
    static constexpr int LongestMs = 2000;

    TPlugWatch(QObject* parent, THandler handler);
    ~TPlugWatch() override;

    // Starts watching; false with the library's status when it cannot.
    bool Start(ZX_STATUS* status);
    void Stop();
    bool Active() const { return m_monitor != nullptr; }

private:
    void Read();
    void HandOn();

    THandler m_handler;
    std::unique_ptr<TChipChangeMonitor> m_monitor;
    QSocketNotifier* m_notifier = nullptr;
    TChipChanges m_gathered;
    QTimer m_quiet;
    QTimer m_longest;
};
