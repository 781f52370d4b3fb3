#include "LinkWatch.h"

#include <algorithm>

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

TLinkWatch::TLinkWatch(QObject* parent, TLinkMonitor::TProbeHandler onProbe)
    : QObject(parent), m_onProbe(std::move(onProbe)) {
    m_due.setSingleShot(true);
    m_due.setTimerType(Qt::PreciseTimer);
    connect(&m_due, &QTimer::timeout, this, [this] { Service(); });
}

TLinkWatch::~TLinkWatch() {
    Stop();
}

void TLinkWatch::Start(const TLinkMonitorSettings& settings) {
    Stop();
    m_monitor = std::make_unique<TLinkMonitor>(settings, m_onProbe, LogQuietly);
    // A notifier lets go before its descriptor closes: a new socket may get
    // the same number at once, and must not inherit the old one's watch.
    m_monitor->SetBeforeClose([this](int fd) {
        if (fd == m_fd)
            DropNotifiers();
    });
    m_monitor->Start();
    Rearm();
}

void TLinkWatch::Stop() {
    m_due.stop();
    DropNotifiers();
    // The monitor closes its descriptors as it goes; none is watched now.
    if (m_monitor)
        m_monitor->SetBeforeClose({});
    m_monitor.reset();
}

void TLinkWatch::Service() {
    if (!m_monitor)
        return;
    m_monitor->Service();
    // The probe handler may have stopped the monitor.
    if (m_monitor)
        Rearm();
}

void TLinkWatch::DropNotifiers() {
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

void TLinkWatch::Rearm() {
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
    if (due < 0 || due == TLinkMonitor::NoDueUs) {
        m_due.stop();
        return;
    }
    // At most a minute at a time: a timer takes an int of milliseconds.
    const std::int64_t waitUs =
        std::clamp<std::int64_t>(due - TLinkMonitor::NowUs(), 0, 60000000);
    m_due.start(static_cast<int>((waitUs + 999) / 1000));
}
