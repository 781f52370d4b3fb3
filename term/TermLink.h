#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <QObject>
#include <QTimer>

#include "TermView.h"
#include "serial/ChipFollower.h"

class QSocketNotifier;
class TChipChangeMonitor;

// A terminal's port on the window's event loop: the follower's port under
// a read and a write notifier, the library's change monitor under a third,
// the follower's retries on a timer. Reads are taken in slices and the
// loop comes back between them, so a flood never holds the window.
class TTermLink : public QObject {
public:
    using TReceived = std::function<void(std::string_view bytes, TViewClock::time_point when)>;
    using TNewsHandler = std::function<void(const TFollowNews& news)>;

    // What one read takes before the loop runs again.
    static constexpr std::size_t ReadSlice = 64 * 1024;

    TTermLink(QObject* parent, std::unique_ptr<TChipFollower> follower, TReceived received,
              TNewsHandler news);
    ~TTermLink() override;

    // Opens the port: the person asked for the terminal.
    void Start();
    void Close();

    TChipFollower& Follower() { return *m_follower; }
    bool Connected() const { return m_follower->State() == TFollowState::Connected; }

    // Output goes to the open port's queue; false (nothing taken) while the
    // port is not open.
    bool Send(std::string_view bytes);
    // Whether a sender of much (a file) should hold back now.
    bool Full() const;
    // Forgets output queued and not yet written.
    void DropQueued();
    // Called whenever output was written and the queue has room again.
    std::function<void()> Drained;

    // Totals over every opening of the session.
    std::uint64_t Received() const { return m_received; }
    std::uint64_t Sent() const;

private:
    void Watch();
    void Unwatch();
    void ReadReady();
    void WriteReady();
    void ChangesReady();
    void Drive(const std::function<TFollowNews()>& call);
    void Handle(const TFollowNews& news);
    void Lost();

    std::unique_ptr<TChipFollower> m_follower;
    TReceived m_receivedHandler;
    TNewsHandler m_news;
    QSocketNotifier* m_reader = nullptr;
    QSocketNotifier* m_writer = nullptr;
    std::unique_ptr<TChipChangeMonitor> m_monitor;
    QSocketNotifier* m_changes = nullptr;
    QTimer m_retry;
    std::unique_ptr<char[]> m_buffer;
    std::uint64_t m_received = 0;
    // Written by ports of earlier openings.
    std::uint64_t m_sentBefore = 0;
};
