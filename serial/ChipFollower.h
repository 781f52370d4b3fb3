#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SerialPort.h"
#include "SerialSettings.h"
#include "device/ChipChanges.h"
#include "ports/PortFindings.h"

// Follows a chip, not a port name: a terminal opened on a chip's port
// (known by its serial number and interface) that loses the port when the
// chip is unplugged waits for a chip with the same serial number and
// interface and opens its port again, on whatever ttyUSB number the kernel
// gives it, with the same settings and DTR/RTS. It never opens another
// chip's port. A terminal opened on a device path follows nothing.
//
// The owner drives it from its own loop: it calls Start() once (the person
// asked for the terminal), OnPortLost() when the port's Read or Flush says
// Lost (or poll gives POLLHUP/POLLERR), OnChipChanges() with what the
// library's change monitor (TChipChangeMonitor) read, and OnRetry() when
// RetryInMs() has passed. Each call says what happened, for the owner to
// show; the port to watch is Port(), which changes on a reopen.

// Where a chip's port is now: behind a seam so tests can plug chips.
class IPortFinder {
public:
    virtual ~IPortFinder() = default;
    // The node of the port of the attached K9R chip with this serial number
    // on this interface ("00"; empty: the chip's first port); nothing when
    // no such chip or port is attached. Opens nothing.
    virtual std::optional<std::string> FindPort(const std::string& serial,
                                                const std::string& interface) = 0;
};

// On the driver library: a fresh listing (ListAttachedChips), then the
// chip's ports (ListChipPorts).
class TLibraryPortFinder : public IPortFinder {
public:
    std::optional<std::string> FindPort(const std::string& serial,
                                        const std::string& interface) override;
};

enum class TFollowState {
    Closed,    // not open: before Start(), after Close(), or lost and not followed
    Connected, // the port is open
    Waiting,   // the chip is away (or its port would not open): waiting for it
};

// What a call did, for the owner to show.
struct TFollowNews {
    enum class TKind {
        Nothing,    // no change
        Opened,     // Start() opened the port
        OpenFailed, // the port would not open (at Start(), or on a reopen)
        Unplugged,  // the port was lost; waiting for the chip
        Reopened,   // the chip is back and its port open again
        Lost,       // the port was lost and is not followed: closed for good
    };
    TKind Kind = TKind::Nothing;
    // One line for a person: "K9R chip SERIAL unplugged - waiting for it",
    // "K9R chip SERIAL back on /dev/ttyUSB3 - reopened (115200 8N1)", ...
    std::string Message;
    // OpenFailed: how the open failed, and the port check's findings for
    // that port (what stands in the way and its fix).
    TOpenError Error = TOpenError::None;
    std::vector<TFinding> Findings;
};

// What the follower is told to follow.
struct TFollowTarget {
    // The chip's serial number and the port's interface ("00"; empty: the
    // first port). Empty serial: a device path, followed never.
    std::string Serial;
    std::string Interface;
    // The node to open at Start(): the chip's port as found when the person
    // chose it, or the device path given.
    std::string Node;
    // false (--no-follow): a lost port closes the terminal.
    bool Follow = true;
};

class TChipFollower {
public:
    // The seams: where ports are found (null: TLibraryPortFinder), the
    // modem lines (null: the system's), and the finding for a port that
    // will not open (empty: WhyPortWillNotOpen on the system).
    using TExplain =
        std::function<std::vector<TFinding>(const std::string& node, const TOpenResult& result)>;
    TChipFollower(TFollowTarget target, TSerialSettings settings,
                  std::shared_ptr<IPortFinder> finder = nullptr,
                  std::shared_ptr<IModemControl> modem = nullptr, TExplain explain = {});
    ~TChipFollower();
    TChipFollower(const TChipFollower&) = delete;
    TChipFollower& operator=(const TChipFollower&) = delete;

    // Opens the port. OpenFailed leaves the follower Closed: a terminal the
    // person just asked for that cannot open says why and is not kept
    // waiting.
    TFollowNews Start();
    // The port's Read or Flush said Lost.
    TFollowNews OnPortLost();
    // The change monitor read these; nothing that concerns K9R chips is
    // ignored.
    TFollowNews OnChipChanges(const TChipChanges& changes);
    // The wait RetryInMs() asked for has passed.
    TFollowNews OnRetry();
    // Closes the port; the follower is Closed.
    void Close();

    // While Waiting and a port was found that would not open yet (udev may
    // not have set its group a moment after the plug, or another program
    // holds it): how long until OnRetry(); nothing when there is nothing to
    // retry (the change monitor will tell of the chip's return).
    std::optional<int> RetryInMs() const;

    TFollowState State() const { return m_state; }
    // The open port while Connected, null otherwise.
    TSerialPort* Port() { return m_port.get(); }
    const TFollowTarget& Target() const { return m_target; }
    // The node last opened (or tried).
    const std::string& Node() const { return m_target.Node; }

    // Settings and DTR/RTS, applied at once to the open port and kept for
    // a reopen. Apply() is false, with the reason, when the port refuses
    // them (the settings kept are then the old ones).
    bool Apply(const TSerialSettings& settings, std::string* reason = nullptr);
    const TSerialSettings& Settings() const { return m_settings; }
    bool SetDtr(bool on);
    bool SetRts(bool on);
    bool Dtr() const { return m_dtr; }
    bool Rts() const { return m_rts; }

    // "K9R chip ZX9R0001A" or the device path, for the messages and a title.
    std::string Name() const;

private:
    TFollowNews TryReopen();
    TFollowNews LoseAndWait(bool chipGone);
    TFollowNews CheckStillThere();

    TFollowTarget m_target;
    TSerialSettings m_settings;
    std::shared_ptr<IPortFinder> m_finder;
    std::shared_ptr<IModemControl> m_modem;
    TExplain m_explain;
    std::unique_ptr<TSerialPort> m_port;
    TFollowState m_state = TFollowState::Closed;
    bool m_dtr = true;
    bool m_rts = true;
    // Waiting: a found port that would not open, retried, told once.
    bool m_retrying = false;
    bool m_failureTold = false;
    // Connected: looks left after an unplugging that still found the chip
    // (the remove event comes while the device is still in sysfs).
    int m_rechecks = 0;
};
