/*
 * Ties a chip follower and its serial port to the Qt event loop. Port loss, chip changes and
 * retries all go through Drive, which takes the port's notifiers down, lets the follower act and
 * hands its news to Handle. Handle then fits notifiers and timer to the follower's state before it
 * passes the news on. Received bytes go from the read buffer straight to the handler, while output
 * waits in the port's queue until WriteReady flushes it.
 */
#include "TermLink.h"

#include <QSocketNotifier>

#include "device/ChipChanges.h"
#include "ui/Application.h"

TTermLink::TTermLink(QObject* parent, std::unique_ptr<TChipFollower> follower,
                     TReceived received, TNewsHandler news)
    : QObject(parent), m_follower(std::move(follower)), m_receivedHandler(std::move(received)),
      m_news(std::move(news)), m_buffer(std::make_unique<char[]>(ReadSlice)) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, Guarded([this] { Drive([this] { return m_follower->OnRetry(); }); }));
}

TTermLink::~TTermLink() {
    // The notifiers are children of this object, and QObject deletes children only after
    // m_follower and m_monitor are destroyed. Closing here removes them while the descriptors they
    // watch still exist.
    Close();
}

void TTermLink::Start() {
    // The chip's comings and goings are watched from before the open, so a
    // replug at once after it is not missed.
    if (m_follower->Target().Follow && !m_follower->Target().Serial.empty() && !m_monitor) {
        m_monitor = TChipChangeMonitor::Open();
        // Without a monitor the port is still opened; only the watch for chip changes is absent.
        if (m_monitor) {
            m_changes = new QSocketNotifier(m_monitor->Descriptor(), QSocketNotifier::Read, this);
            connect(m_changes, &QSocketNotifier::activated, this,
                    Guarded([this] { ChangesReady(); }));
        }
    }
    Handle(m_follower->Start());
}

void TTermLink::Close() {
    // Each notifier goes before the owner of its descriptor: reader and writer before the follower
    // closes the port, m_changes before the monitor.
    Unwatch();
    m_retry.stop();
    delete m_changes;
    m_changes = nullptr;
    m_monitor.reset();
    if (m_follower->Port() != nullptr)
        m_sentBefore += m_follower->Port()->BytesWritten();
    m_follower->Close();
}

bool TTermLink::Send(std::string_view bytes) {
    TSerialPort* port = m_follower->Port();
    if (port == nullptr)
        return false;
    port->Queue(bytes);
    // Flushing now saves a wait for the loop. It also means that Drained, or the news of a lost
    // port, can arrive before Send returns.
    WriteReady();
    return true;
}

bool TTermLink::Full() const {
    const TSerialPort* port = m_follower->Port();
    // No open port counts as full, so a sender of a file waits.
    return port == nullptr || port->QueueFull();
}

void TTermLink::DropQueued() {
    if (TSerialPort* port = m_follower->Port()) {
        port->DropQueued();
        if (m_writer != nullptr)
            m_writer->setEnabled(false);
    }
}

std::uint64_t TTermLink::Sent() const {
    const TSerialPort* port = m_follower->Port();
    return m_sentBefore + (port != nullptr ? port->BytesWritten() : 0);
}

void TTermLink::Watch() {
    Unwatch();
    TSerialPort* port = m_follower->Port();
    if (port == nullptr)
        return;
    m_reader = new QSocketNotifier(port->Descriptor(), QSocketNotifier::Read, this);
    connect(m_reader, &QSocketNotifier::activated, this, Guarded([this] { ReadReady(); }));
    m_writer = new QSocketNotifier(port->Descriptor(), QSocketNotifier::Write, this);
    // A writable descriptor would wake the loop again and again, so this notifier is on only while
    // output waits.
    m_writer->setEnabled(port->WantsWrite());
    connect(m_writer, &QSocketNotifier::activated, this, Guarded([this] { WriteReady(); }));
}

void TTermLink::Unwatch() {
    // The notifiers go before the descriptor they watch is closed.
    delete m_reader;
    m_reader = nullptr;
    delete m_writer;
    m_writer = nullptr;
}

void TTermLink::ReadReady() {
    TSerialPort* port = m_follower->Port();
    if (port == nullptr)
        return;
    std::size_t count = 0;
    const TIoStatus status = port->Read(m_buffer.get(), ReadSlice, &count);
    if (status == TIoStatus::Lost || status == TIoStatus::Failed) {
        Lost();
        return;
    }
    if (count == 0)
        return;
    m_received += count;
    // The view points into m_buffer, which the next read overwrites, so the handler must copy what
    // it keeps.
    m_receivedHandler(std::string_view(m_buffer.get(), count), TViewClock::now());
}

void TTermLink::WriteReady() {
    TSerialPort* port = m_follower->Port();
    if (port == nullptr)
        return;
    const bool wasFull = port->QueueFull();
    const TIoStatus status = port->Flush();
    if (status == TIoStatus::Lost || status == TIoStatus::Failed) {
        // The follower may close the port in here, so port must not be used afterwards.
        Lost();
        return;
    }
    if (m_writer != nullptr)
        m_writer->setEnabled(port->WantsWrite());
    // A sender that held back is called when a full queue has gained room or when nothing is left
    // to write, not after each partial write in between.
    if ((wasFull || !port->WantsWrite()) && !port->QueueFull() && Drained)
        Drained();
}

void TTermLink::Lost() {
    Drive([this] { return m_follower->OnPortLost(); });
}

void TTermLink::ChangesReady() {
    if (!m_monitor)
        return;
    const TChipChanges changes = m_monitor->ReadChanges();
    // With no change to report, the port's notifiers are left in place.
    if (!changes.Any())
        return;
    Drive([&] { return m_follower->OnChipChanges(changes); });
}

void TTermLink::Drive(const std::function<TFollowNews()>& call) {
    // The follower may close the port: its notifiers go first, and what it
    // wrote is counted before it goes.
    const TSerialPort* before = m_follower->Port();
    const std::uint64_t written = before != nullptr ? before->BytesWritten() : 0;
    Unwatch();
    const TFollowNews news = call();
    if (before != nullptr && (m_follower->Port() == nullptr || news.Kind != TFollowNews::TKind::Nothing))
        m_sentBefore += written;
    Handle(news);
}

void TTermLink::Handle(const TFollowNews& news) {
    if (m_follower->State() == TFollowState::Connected) {
        // After Drive the reader is gone, so a port still or newly connected gets fresh notifiers
        // for its current descriptor.
        if (m_reader == nullptr)
            Watch();
    } else {
        Unwatch();
    }
    // A retry already counting down keeps its time, so later news cannot push it back.
    if (const auto wait = m_follower->RetryInMs(); wait && !m_retry.isActive())
        m_retry.start(*wait);
    // The handler runs last, so it finds notifiers and timer settled if it calls back into the
    // link.
    if (news.Kind != TFollowNews::TKind::Nothing)
        m_news(news);
}
