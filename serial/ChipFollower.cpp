/*
 * Keeps a terminal on one serial port, and for a followed chip brings the port back after an
 * unplugging. Start() opens the port; a loss, seen by the owner or by comparing a fresh listing
 * with the node in use, goes through LoseAndWait() and then TryReopen(). The state, the retry flag
 * and the recheck count decide what the next event does, so the calls are to come one at a time
 * from the owner's loop. Each answers at once with news and leaves any waiting to the owner,
 * through RetryInMs().
 */
#include "ChipFollower.h"

#include "PortTrouble.h"
#include "device/ChipListing.h"
#include "device/ChipPort.h"

namespace {

// How often a found port that would not open is tried again while waiting.
constexpr int RetryMs = 500;
// How often a chip still listed after an unplugging is looked for again.
constexpr int Rechecks = 8;

} // namespace

// A failed listing gives nothing, just as an absent chip does. A chip of that serial whose ports
// cannot be listed is passed over and the search goes on.
std::optional<std::string> TLibraryPortFinder::FindPort(const std::string& serial,
                                                        const std::string& interface) {
    TADeviceInfoNode chips;
    std::int32_t count = 0;
    if (!ListAttachedChips(chips, count))
        return std::nullopt;
    for (const DeviceInfoNode& chip : chips) {
        if (SerialNumberText(chip) != serial)
            continue;
        TChipPorts ports;
        if (ListChipPorts(chip.LocId, ports) != ZX_OK)
            continue;
        for (const TChipPortInfo& port : ports.Ports) {
            if (interface.empty() || port.Interface == interface)
                return port.Node;
        }
    }
    return std::nullopt;
}

TChipFollower::TChipFollower(TFollowTarget target, TSerialSettings settings,
                             std::shared_ptr<IPortFinder> finder,
                             std::shared_ptr<IModemControl> modem, TExplain explain)
    : m_target(std::move(target)), m_settings(settings), m_finder(std::move(finder)),
      m_modem(std::move(modem)), m_explain(std::move(explain)) {
    // The members are tested, not the parameters, which have been moved from by now.
    if (!m_finder)
        m_finder = std::make_shared<TLibraryPortFinder>();
    if (!m_explain)
        m_explain = [](const std::string& node, const TOpenResult& result) {
            return WhyPortWillNotOpen(node, result);
        };
}

TChipFollower::~TChipFollower() = default;

std::string TChipFollower::Name() const {
    return m_target.Serial.empty() ? m_target.Node : "K9R chip " + m_target.Serial;
}

TFollowNews TChipFollower::Start() {
    // An earlier port is let go before the node is opened again, and a failed open then leaves the
    // state Closed.
    Close();
    TOpenResult result = TSerialPort::Open(m_target.Node, m_settings, m_modem);
    TFollowNews news;
    if (!result.Port) {
        news.Kind = TFollowNews::TKind::OpenFailed;
        news.Message = m_target.Node + " would not open: " + result.Words;
        news.Error = result.Error;
        news.Findings = m_explain(m_target.Node, result);
        return news;
    }
    m_port = std::move(result.Port);
    m_state = TFollowState::Connected;
    // Lines set low before Start() are forgotten here, to agree with the freshly opened port;
    // TryReopen() keeps them instead.
    m_dtr = m_rts = true;
    news.Kind = TFollowNews::TKind::Opened;
    news.Message = "Connected to " +
                   (m_target.Serial.empty() ? m_target.Node : Name() + " on " + m_target.Node) +
                   " (" + SettingsText(m_settings) + ")";
    return news;
}

void TChipFollower::Close() {
    m_port.reset();
    m_state = TFollowState::Closed;
    m_retrying = false;
    m_failureTold = false;
}

// Lets the port go, then either closes for good or waits. chipGone says that the finder no longer
// lists the port: then only a chip change wakes the follower, else the retry timer runs as well.
TFollowNews TChipFollower::LoseAndWait(bool chipGone) {
    m_port.reset();
    TFollowNews news;
    if (!m_target.Follow || m_target.Serial.empty()) {
        Close();
        news.Kind = TFollowNews::TKind::Lost;
        news.Message = Name() +
                       (chipGone                  ? " unplugged"
                        : m_target.Serial.empty() ? std::string(" lost")
                                                  : ": " + m_target.Node + " lost") +
                       " - not following it";
        return news;
    }
    m_state = TFollowState::Waiting;
    m_failureTold = false;
    // The port may be gone before the chip is: look again soon in any case.
    m_retrying = !chipGone;
    news.Kind = TFollowNews::TKind::Unplugged;
    news.Message = "K9R chip " + m_target.Serial + " unplugged - waiting for it";
    return news;
}

// Has three ends: no port found stops the timer, a port that will not open keeps it running, and
// an opened one makes the follower Connected. The node is looked up each time, as the chip may
// return under another number.
TFollowNews TChipFollower::TryReopen() {
    const std::optional<std::string> node = m_finder->FindPort(m_target.Serial, m_target.Interface);
    if (!node) {
        // Gone: the change monitor tells of its return.
        m_retrying = false;
        return {};
    }
    TOpenResult result = TSerialPort::Open(*node, m_settings, m_modem);
    if (!result.Port) {
        m_retrying = true;
        TFollowNews news;
        // A node that is not there yet is the plug still going on.
        if (m_failureTold || result.Error == TOpenError::NotThere)
            return news;
        // Later failures give Nothing until the port opens, is closed or is lost anew, so a port
        // held by another program is not reported every 500 ms.
        m_failureTold = true;
        news.Kind = TFollowNews::TKind::OpenFailed;
        news.Message = Name() + " is back on " + *node +
                       ", but its port would not open: " + result.Words + " - trying again";
        news.Error = result.Error;
        news.Findings = m_explain(*node, result);
        return news;
    }
    m_port = std::move(result.Port);
    // CheckStillThere() compares against this node: with the old one kept, a chip moved from
    // ttyUSB0 to ttyUSB1 would look lost at the next check.
    m_target.Node = *node;
    m_state = TFollowState::Connected;
    m_retrying = false;
    m_failureTold = false;
    // The open raised both lines; put back what the person had.
    if (!m_dtr)
        m_port->SetDtr(false);
    if (!m_rts)
        m_port->SetRts(false);
    TFollowNews news;
    news.Kind = TFollowNews::TKind::Reopened;
    news.Message = Name() + " back on " + *node + " - reopened (" + SettingsText(m_settings) + ")";
    return news;
}

TFollowNews TChipFollower::OnPortLost() {
    // Read and the change monitor may both tell of one unplugging; the second finds the state
    // Waiting and does nothing.
    if (m_state != TFollowState::Connected)
        return {};
    return LoseAndWait(false);
}

TFollowNews TChipFollower::OnChipChanges(const TChipChanges& changes) {
    if (!changes.Any() || m_target.Serial.empty())
        return {};
    if (m_state == TFollowState::Waiting)
        return TryReopen();
    if (m_state != TFollowState::Connected)
        return {};
    // Sets the count back to 8 rather than adding to it: at 500 ms each, the looks go on for about
    // 4 seconds after the last such event.
    if (changes.removed || changes.changed)
        m_rechecks = Rechecks;
    return CheckStillThere();
}

TFollowNews TChipFollower::CheckStillThere() {
    const std::optional<std::string> node = m_finder->FindPort(m_target.Serial, m_target.Interface);
    if (node && *node == m_target.Node)
        return {};
    m_rechecks = 0;
    TFollowNews lost = LoseAndWait(!node);
    // A chip that is not followed ends here even when it is listed on another node.
    if (lost.Kind != TFollowNews::TKind::Unplugged || !node)
        return lost;
    // Gone and back within one burst, on another node.
    TFollowNews back = TryReopen();
    // The new node is not ready or has gone again, so only the loss is told; the retry or the next
    // change goes on from there.
    if (back.Kind == TFollowNews::TKind::Nothing)
        return lost;
    // Two lines in one message, under the kind of the second step: Reopened or OpenFailed.
    back.Message = lost.Message + "\n" + back.Message;
    return back;
}

// Serves both timers: a look at a connected port, which uses up one recheck, or another try at a
// port that would not open.
TFollowNews TChipFollower::OnRetry() {
    if (m_state == TFollowState::Connected && m_rechecks > 0) {
        --m_rechecks;
        return CheckStillThere();
    }
    if (m_state != TFollowState::Waiting || !m_retrying)
        return {};
    return TryReopen();
}

// These conditions must match those in OnRetry(): a case missing here would never be retried.
std::optional<int> TChipFollower::RetryInMs() const {
    if ((m_state == TFollowState::Waiting && m_retrying) ||
        (m_state == TFollowState::Connected && m_rechecks > 0))
        return RetryMs;
    return std::nullopt;
}

// Without an open port the settings are only checked for validity and kept for the next open.
bool TChipFollower::Apply(const TSerialSettings& settings, std::string* reason) {
    if (m_port) {
        if (!m_port->Apply(settings, reason))
            return false;
    } else if (!ValidSettings(settings, reason)) {
        return false;
    }
    m_settings = settings;
    return true;
}

bool TChipFollower::SetDtr(bool on) {
    // Kept even if the port then refuses it, so a reopen uses the value last asked for. Without a
    // port the answer is true.
    m_dtr = on;
    return !m_port || m_port->SetDtr(on);
}

bool TChipFollower::SetRts(bool on) {
    m_rts = on;
    return !m_port || m_port->SetRts(on);
}
