#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "TermSettingsStore.h"
#include "TermView.h"
#include "device/ZXK9RChip.h"
#include "serial/ChipFollower.h"
#include "serial/ReceiveFormat.h"

class TFileSend;
class TTermInput;
class TTermLink;
class TTermScreen;

namespace Ui {
class TTermForm;
}

// Which port a terminal is for: a listed chip's (its serial number, the
// port's interface, the node it has now, the chip's record for the port
// check's fixes) or, with no serial number, a device path followed never.
struct TTermTarget {
    std::string Serial;
    std::string Interface;
    std::string Node;
    std::optional<DeviceInfoNode> Chip;
    // The chip has several ports: the title names the interface too.
    bool NameInterface = false;
};

// The seams a test puts in: where a chip's port is found, the modem lines,
// the finding for a port that will not open, the settings file.
struct TTermSeams {
    std::shared_ptr<IPortFinder> Finder;
    std::shared_ptr<IModemControl> Modem;
    TChipFollower::TExplain Explain;
    std::optional<std::string> SettingsPath;
};

// The terminal window on one chip's port: its settings, the view of what
// comes, the line or keys that go, the modem lines, a log file, a file
// sent; it follows the chip across replugs. The port opens only with
// Open(), when the person asked for the terminal, and closes with the
// window.
class TTermForm : public QWidget {
    Q_OBJECT
public:
    TTermForm(TTermTarget target, QWidget* parent = nullptr, TTermSeams seams = {});
    ~TTermForm() override;

    void Open();
    const TTermTarget& Target() const { return m_target; }
    // Whether this window is the one for the port.
    bool IsFor(const TTermTarget& target) const;

    // The handlers, apart from the file dialogs that come before two of them.
    void SettingsChanged();
    void SendLine();
    void SendBytes(const std::string& bytes);
    void btnSendBreakClick();
    void btnClearClick();
    void StartLog(const std::string& path);
    void StopLog();
    void StartSendFile(const std::string& path);
    void CancelSendFile();
    // Writes what waits for the view now.
    void FlushView();
    TChipFollower& Follower();
    // Bytes received over the session, every opening of the port counted.
    std::uint64_t BytesReceived() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Received(std::string_view bytes, TViewClock::time_point when);
    void News(const TFollowNews& news);
    // A line of the window's own in the view (and the log), apart from the
    // device's.
    void Say(const std::string& line);
    void Show(std::vector<std::string>& lines);
    void ViewOptionsChanged();
    void ShowSettings(const TSerialSettings& settings);
    std::optional<TSerialSettings> ChosenSettings(std::string* reason) const;
    void PumpFile();
    void PollModemLines();
    void ShowStatus();
    void UpdateTitle();
    void UpdateControls();
    void btnLogToFileClick();
    void LogFailed();
    void btnSendFileClick();

    std::unique_ptr<Ui::TTermForm> ui;
    TTermTarget m_target;
    TTermSettingsStore m_store;
    TTermView m_view;
    TTermScreen* m_screen = nullptr;
    TTermLink* m_link = nullptr;
    TTermInput* m_input = nullptr;
    std::unique_ptr<TFileSend> m_file;
    TSessionLog m_log;
    std::string m_logPath;
    QTimer m_modemPoll;
    QTimer m_statusTick;
    std::uint64_t m_receivedAtTick = 0;
    double m_rate = 0;
};
