#include "KeepChecking.h"

#include <QSocketNotifier>

#include "log/DebugFile.h"

namespace {

// The monitor's two lines go to the log only. A log that cannot be written
// is shown at the person's next action, not by a box in the middle of
// watching the link.
void LogQuietly(const std::string& line) {
    try {
        WriteLogLine(line);
    } catch (const TInOutError&) {
    }
}

} // namespace

TKeepChecking::TKeepChecking(QObject* parent, TLinkMonitor::TProbeHandler onProbe)
    : QObject(parent), m_onProbe(std::move(onProbe)) {
    m_due.setSingleShot(true);
    m_due.setTimerType(Qt::PreciseTimer);
    connect(&m_due, &QTimer::timeout, this, [this] { Service(); });
}

TKeepChecking::~TKeepChecking() {
    Stop();
}

void TKeepChecking::Start(const TLinkMonitorSettings& settings) {
    Stop();
    m_monitor = std::make_unique<TLinkMonitor>(settings, m_onProbe, LogQuietly);
    m_monitor->Start();
    Rearm();
}

void TKeepChecking::Stop() {
    m_due.stop();
    DropNotifiers();
    m_monitor.reset();
}

void TKeepChecking::Service() {
    if (!m_monitor)
        return;
    m_monitor->Service();
    // The probe handler may have stopped the monitor.
    if (m_monitor)
        Rearm();
}

void TKeepChecking::DropNotifiers() {
    // Never deleted inside their own signal: disabled now, gone later.
    for (QSocketNotifier* notifier : {m_read, m_write}) {
        if (notifier != nullptr) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_read = nullptr;
    m_write = nullptr;
    m_fd = -1;
}

void TKeepChecking::Rearm() {
    const int fd = m_monitor->Descriptor();
    if (fd != m_fd) {
        DropNotifiers();
        if (fd >= 0) {
            m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            connect(m_read, &QSocketNotifier::activated, this, [this] { Service(); });
            connect(m_write, &QSocketNotifier::activated, this, [this] { Service(); });
            m_fd = fd;
        }
    }
    if (m_read != nullptr)
        m_read->setEnabled(m_monitor->WantsRead());
    if (m_write != nullptr)
        m_write->setEnabled(m_monitor->WantsWrite());
    const std::int64_t due = m_monitor->NextDueUs();
    if (due < 0) {
        m_due.stop();
        return;
    }
    const std::int64_t waitUs = std::max<std::int64_t>(0, due - TLinkMonitor::NowUs());
    m_due.start(static_cast<int>((waitUs + 999) / 1000));
}
