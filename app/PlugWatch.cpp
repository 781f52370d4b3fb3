#include "PlugWatch.h"

#include <QPointer>
#include <QSocketNotifier>

#include "ui/Application.h"

TPlugWatch::TPlugWatch(QObject* parent, THandler handler)
    : QObject(parent), m_handler(std::move(handler)) {
    for (QTimer* timer : {&m_quiet, &m_longest}) {
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, Guarded([this] { HandOn(); }));
    }
    m_quiet.setInterval(QuietMs);
    m_longest.setInterval(LongestMs);
}

TPlugWatch::~TPlugWatch() {
    Stop();
}

bool TPlugWatch::Start(ZX_STATUS* status) {
    if (Active())
        return true;
    m_monitor = TChipChangeMonitor::Open(status);
    if (m_monitor == nullptr)
        return false;
    m_notifier = new QSocketNotifier(m_monitor->Descriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, Guarded([this] { Read(); }));
    return true;
}

void TPlugWatch::Stop() {
    m_quiet.stop();
    m_longest.stop();
    m_gathered = {};
    // The notifier goes before the descriptor it watches is closed.
    delete m_notifier;
    m_notifier = nullptr;
    m_monitor.reset();
}

void TPlugWatch::Read() {
    if (!Active())
        return;
    const TChipChanges changes = m_monitor->ReadChanges();
    if (!changes.Any())
        return;
    m_gathered.added |= changes.added;
    m_gathered.removed |= changes.removed;
    m_gathered.changed |= changes.changed;
    m_quiet.start();
    if (!m_longest.isActive())
        m_longest.start();
}

void TPlugWatch::HandOn() {
    m_quiet.stop();
    m_longest.stop();
    if (!Active() || !m_gathered.Any())
        return;
    const TChipChanges changes = m_gathered;
    m_gathered = {};
    // While the refresh runs (and any error box it shows spins its own event
    // loop) a new burst waits unread, so refreshes never nest. The watch may
    // be stopped meanwhile.
    const QPointer<QSocketNotifier> notifier = m_notifier;
    notifier->setEnabled(false);
    const struct TReenable {
        const QPointer<QSocketNotifier>& notifier;
        ~TReenable() {
            if (notifier != nullptr)
                notifier->setEnabled(true);
        }
    } reenable{notifier};
    m_handler(changes);
}
