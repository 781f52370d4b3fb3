#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QTimer>

#include "net/LinkMonitor.h"

class QSocketNotifier;

// Runs the link monitor under the window's event loop: socket notifiers
// for its connection and a timer for its next due time, so no probe ever
// waits on the user-interface thread.
class TLinkWatch : public QObject {
    Q_OBJECT
public:
    TLinkWatch(QObject* parent, TLinkMonitor::TProbeHandler onProbe);
    ~TLinkWatch() override;

    void Start(const TLinkMonitorSettings& settings);
    // Stops the probes and closes the connection at once.
    void Stop();
    bool Running() const { return m_monitor != nullptr; }

private:
    void Service();
    void Rearm();
    void DropNotifiers();

    TLinkMonitor::TProbeHandler m_onProbe;
    std::unique_ptr<TLinkMonitor> m_monitor;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    int m_fd = -1;
    QTimer m_due;
};
