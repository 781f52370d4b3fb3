/*
 * Runs a terminal window that joins a followed serial port to a text view, an input field, a log
 * and a file sender. Bytes from the link go through Received() into m_view, which makes lines of
 * them, and Show() passes these to the log and the screen; the window's own messages join that
 * path in Say(). Typed data leaves through SendBytes(), a file through PumpFile(), which the link
 * calls again as its queue drains. The constructor connects it all, Open() starts the link, and
 * News() brings the file, modem lines and controls into step when the port comes or goes.
 */
#include "TermForm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include "FileSend.h"
#include "TermInput.h"
#include "TermLink.h"
#include "TermScreen.h"
#include "serial/PortTrouble.h"
#include "ui/Application.h"
#include "ui/DesignFont.h"
#include "ui_TermForm.h"

namespace {

// ChosenSettings() indexes these arrays with the combo box's row, and ShowSettings() goes the
// other way by casting the enum value to a row. The arrays, the enums and the rows in the form
// must therefore keep the same order.
const TParity Parities[] = {TParity::None, TParity::Even, TParity::Odd, TParity::Mark,
                            TParity::Space};
const TFlow Flows[] = {TFlow::None, TFlow::RtsCts, TFlow::XonXoff};
const TLineEnd LineEnds[] = {TLineEnd::Cr, TLineEnd::Lf, TLineEnd::CrLf, TLineEnd::None};

QString FromLocal(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// Units are decimal: 1500 bytes per second gives "1.5 kB/s", and 999 stays "999 B/s".
std::string RateText(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
    else if (bytesPerSecond >= 1e3)
        std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    return text;
}

} // namespace

TTermForm::TTermForm(TTermTarget target, QWidget* parent, TTermSeams seams)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::TTermForm>()),
      m_target(std::move(target)),
      m_store(seams.SettingsPath ? TTermSettingsStore(*seams.SettingsPath)
                                 : TTermSettingsStore::Usual()) {
    ui->setupUi(this);
    UseDesignFont(this);
    // The view's font is fixed-width, so hex columns line up.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    ui->memView->setFont(fixed);
    m_screen = new TTermScreen(ui->memView);

    for (const std::uint32_t baud : StandardBauds())
        ui->cmbBaud->addItem(QString::number(baud));
    ui->cmbBaud->setValidator(new QIntValidator(1, static_cast<int>(MaxBaud), ui->cmbBaud));
    TSerialSettings settings;
    // Settings are remembered by serial number, so a target without one starts from the defaults,
    // as does a chip with nothing stored.
    if (!m_target.Serial.empty())
        settings = m_store.Load(m_target.Serial).value_or(TSerialSettings{});
    // The fields are filled before the signals below are connected, so loading does not count as a
    // change by the person.
    ShowSettings(settings);

    TFollowTarget follow{m_target.Serial, m_target.Interface, m_target.Node, true};
    TChipFollower::TExplain explain = seams.Explain;
    if (!explain) {
        // The chip's record is copied into the lambda, which then needs nothing from this window
        // when the follower calls it; without a record the check gets a null pointer.
        const std::optional<DeviceInfoNode> chip = m_target.Chip;
        explain = [chip](const std::string& node, const TOpenResult& result) {
            return WhyPortWillNotOpen(node, result, chip ? &*chip : nullptr);
        };
    }
    auto follower = std::make_unique<TChipFollower>(follow, settings, seams.Finder, seams.Modem,
                                                    std::move(explain));
    m_link = new TTermLink(
        this, std::move(follower),
        [this](std::string_view bytes, TViewClock::time_point when) { Received(bytes, when); },
        [this](const TFollowNews& news) { News(news); });
    m_link->Drained = [this] { PumpFile(); };
    // Both callbacks look up m_link when they run. A false from Send() makes Pump() end the
    // transfer, and a true from Full() makes it pause until Drained calls PumpFile() again.
    m_file = std::make_unique<TFileSend>(
        [this](std::string_view bytes) { return m_link->Send(bytes); },
        [this] { return m_link->Full(); });
    m_input = new TTermInput(ui->edtInput, [this](const std::string& bytes) { SendBytes(bytes); });

    // Settings apply as soon as they are chosen; a typed rate when its
    // field is left or Enter is pressed there.
    for (QComboBox* box : {ui->cmbDataBits, ui->cmbParity, ui->cmbStopBits, ui->cmbFlow})
        connect(box, &QComboBox::activated, this, Guarded([this] { SettingsChanged(); }));
    connect(ui->cmbBaud, &QComboBox::activated, this, Guarded([this] { SettingsChanged(); }));
    connect(ui->cmbBaud->lineEdit(), &QLineEdit::editingFinished, this,
            Guarded([this] { SettingsChanged(); }));
    // A toggle while no port is open stays silent, because News() puts the state of both boxes on
    // the port when it opens.
    connect(ui->chkDTR, &QCheckBox::toggled, this, [this](bool on) {
        RunGuarded([&] {
            if (!m_link->Follower().SetDtr(on) && m_link->Connected())
                Say("The port has no DTR line to set");
        });
    });
    connect(ui->chkRTS, &QCheckBox::toggled, this, [this](bool on) {
        RunGuarded([&] {
            if (!m_link->Follower().SetRts(on) && m_link->Connected())
                Say("The port has no RTS line to set");
        });
    });
    connect(ui->chkHex, &QCheckBox::toggled, this, Guarded([this] { ViewOptionsChanged(); }));
    connect(ui->chkTimestamps, &QCheckBox::toggled, this,
            Guarded([this] { ViewOptionsChanged(); }));
    connect(ui->spnScrollback, &QSpinBox::valueChanged, this,
            [this](int lines) { m_screen->SetLimit(lines); });
    connect(ui->btnClear, &QPushButton::clicked, this, Guarded([this] { btnClearClick(); }));
    connect(ui->edtInput, &QLineEdit::returnPressed, this, Guarded([this] { SendLine(); }));
    connect(ui->btnSend, &QPushButton::clicked, this, Guarded([this] { SendLine(); }));
    connect(ui->cmbLineEnd, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_input->SetLineEnd(LineEnds[std::clamp(index, 0, 3)]);
    });
    // The field is emptied so that no half-typed line stays behind when the mode changes. The Send
    // button is off in this mode, as keys go out one by one and there is no line for it to send.
    connect(ui->chkKeysAsTyped, &QCheckBox::toggled, this, [this](bool on) {
        m_input->SetKeysAsTyped(on);
        ui->edtInput->clear();
        ui->edtInput->setAccessibleName(on ? QStringLiteral("Keys to send as typed")
                                           : QStringLiteral("Line to send"));
        ui->btnSend->setEnabled(!on);
        ui->edtInput->setFocus();
    });
    connect(ui->btnSendBreak, &QPushButton::clicked, this,
            Guarded([this] { btnSendBreakClick(); }));
    connect(ui->btnSendFile, &QPushButton::clicked, this, Guarded([this] { btnSendFileClick(); }));
    connect(ui->btnCancelSend, &QPushButton::clicked, this, Guarded([this] { CancelSendFile(); }));
    connect(ui->btnLogToFile, &QPushButton::clicked, this,
            Guarded([this] { btnLogToFileClick(); }));
    connect(ui->btnClose, &QPushButton::clicked, this, &QWidget::close);

    m_modemPoll.setInterval(200);
    connect(&m_modemPoll, &QTimer::timeout, this, Guarded([this] { PollModemLines(); }));
    m_statusTick.setInterval(1000);
    connect(&m_statusTick, &QTimer::timeout, this, Guarded([this] {
                const std::uint64_t now = m_link->Received();
                // The tick is one second, so the difference between two counts is already bytes
                // per second: 5000 and then 6500 received gives a rate of 1500.
                m_rate = static_cast<double>(now - m_receivedAtTick);
                m_receivedAtTick = now;
                ShowStatus();
            }));
    m_statusTick.start();
    UpdateTitle();
    UpdateControls();
    ShowStatus();
    ui->edtInput->setFocus();
}

// Defined here because the header only declares Ui::TTermForm and TFileSend, and unique_ptr needs
// the complete types to delete them.
TTermForm::~TTermForm() = default;

// The node is left out of the comparison when either side has a serial number, since a chip can
// get another node after a replug. A target with a serial number and one without never match, even
// on the same node.
bool TTermForm::IsFor(const TTermTarget& target) const {
    if (!m_target.Serial.empty() || !target.Serial.empty())
        return m_target.Serial == target.Serial && m_target.Interface == target.Interface;
    return m_target.Node == target.Node;
}

std::uint64_t TTermForm::BytesReceived() const {
    return m_link->Received();
}

TChipFollower& TTermForm::Follower() {
    return m_link->Follower();
}

// The constructor leaves the link unstarted, so the modem lines are polled from here on and not
// before.
void TTermForm::Open() {
    m_link->Start();
    m_modemPoll.start();
    UpdateControls();
    ShowStatus();
}

// The file is cancelled first, so a Drained call that comes while the link closes finds nothing to
// pump. A line the device has not ended was never handed to the log by Show(), so it is written
// here, before the log closes.
void TTermForm::closeEvent(QCloseEvent* event) {
    m_file->Cancel();
    m_modemPoll.stop();
    m_link->Close();
    m_screen->Flush();
    if (m_log.IsOpen() && m_view.HasOpenLine())
        m_log.Write(m_view.OpenLine() + '\n');
    m_log.Close();
    QWidget::closeEvent(event);
}

void TTermForm::ShowSettings(const TSerialSettings& settings) {
    ui->cmbBaud->setCurrentText(QString::number(settings.Baud));
    // Rows 0 to 3 stand for 5 to 8 data bits, so 8 becomes row 3; ChosenSettings() adds the 5
    // back.
    ui->cmbDataBits->setCurrentIndex(std::clamp(settings.DataBits - 5, 0, 3));
    ui->cmbParity->setCurrentIndex(static_cast<int>(settings.Parity));
    ui->cmbStopBits->setCurrentIndex(settings.StopBits == 2 ? 1 : 0);
    ui->cmbFlow->setCurrentIndex(static_cast<int>(settings.Flow));
}

std::optional<TSerialSettings> TTermForm::ChosenSettings(std::string* reason) const {
    // The text is parsed again despite the field's validator, which does not keep an empty or
    // half-typed number from being read here.
    const auto baud = ParseBaud(ui->cmbBaud->currentText().trimmed().toStdString());
    if (!baud) {
        *reason = "the rate must be a whole number from 1 to 4000000";
        return std::nullopt;
    }
    TSerialSettings settings;
    settings.Baud = *baud;
    settings.DataBits = ui->cmbDataBits->currentIndex() + 5;
    // With no row selected currentIndex() is -1, and the clamp turns that into the first entry
    // instead of an index before the array.
    settings.Parity = Parities[std::clamp(ui->cmbParity->currentIndex(), 0, 4)];
    settings.StopBits = ui->cmbStopBits->currentIndex() + 1;
    settings.Flow = Flows[std::clamp(ui->cmbFlow->currentIndex(), 0, 2)];
    if (!ValidSettings(settings, reason))
        return std::nullopt;
    return settings;
}

// Applies the fields to the port, then remembers them. On a bad value or a refusal the fields go
// back to what the follower reports, so the window does not show settings that are not in use.
void TTermForm::SettingsChanged() {
    std::string reason;
    const auto settings = ChosenSettings(&reason);
    TChipFollower& follower = m_link->Follower();
    if (!settings) {
        Say("Settings not changed: " + reason);
        ShowSettings(follower.Settings());
        return;
    }
    // Pressing Enter in the rate field and then leaving it can both lead here; the second time
    // finds equal settings and does nothing.
    if (*settings == follower.Settings())
        return;
    if (!follower.Apply(*settings, &reason)) {
        Say("The port refused " + SettingsText(*settings) + ": " + reason);
        ShowSettings(follower.Settings());
        return;
    }
    // Saved after Apply() has succeeded, so refused settings are not stored. A failed save is
    // reported, but the port keeps the new settings.
    if (!m_target.Serial.empty() && !m_store.Save(m_target.Serial, *settings, &reason))
        Say("The settings cannot be remembered (" + m_store.Path() + "): " + reason);
    ShowStatus();
}

// Lines that the view hands back while its options change are gathered from both calls and shown
// together, so they reach the log as well as the screen.
void TTermForm::ViewOptionsChanged() {
    std::vector<std::string> lines;
    m_view.SetMode(ui->chkHex->isChecked() ? TViewMode::Hex : TViewMode::Text, lines);
    m_view.SetTimestamps(ui->chkTimestamps->isChecked(), lines);
    Show(lines);
}

void TTermForm::Received(std::string_view bytes, TViewClock::time_point when) {
    std::vector<std::string> lines;
    m_view.Receive(bytes, when, lines);
    Show(lines);
}

// Finished lines go to the log and the screen, the line still being built to the screen alone,
// because it may yet grow. When a write fails, LogFailed() closes the log and comes back into this
// method through Say(); with the log closed that inner call cannot fail the same way again.
void TTermForm::Show(std::vector<std::string>& lines) {
    if (m_log.IsOpen()) {
        for (const std::string& line : lines) {
            if (!m_log.Write(line + '\n')) {
                LogFailed();
                break;
            }
        }
    }
    // Read after the loop, since a message from LogFailed() ends the open line on its way through
    // Say().
    const std::string open = m_view.OpenLine();
    m_screen->Add(lines, m_view.HasOpenLine() ? &open : nullptr);
}

// Ends the device's unfinished line first, so the message starts on a line of its own. The text is
// split at newlines: "a\nb" gives two lines, an empty text gives one empty line, and "a\n" gives
// "a" and an empty line.
void TTermForm::Say(const std::string& text) {
    std::vector<std::string> lines;
    m_view.EndLine(lines);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    Show(lines);
}

void TTermForm::FlushView() {
    m_screen->Flush();
}

// Bytes that the link refuses are neither logged nor echoed. The "[sent]" entry is written
// straight to the log and does not appear in the view, while the echo passes through Received()
// like device data and so can reach both.
void TTermForm::SendBytes(const std::string& bytes) {
    if (!m_link->Send(bytes)) {
        Say("Not sent: the port is not open");
        return;
    }
    if (m_log.IsOpen() && ui->chkLogSent->isChecked()) {
        const std::string stamp = ui->chkTimestamps->isChecked() ? TimestampText(TViewClock::now())
                                                                 : std::string();
        if (!m_log.Write(stamp + "[sent] " + VisibleBytes(bytes) + '\n'))
            LogFailed();
    }
    if (ui->chkEcho->isChecked())
        Received(bytes, TViewClock::now());
}

void TTermForm::SendLine() {
    const std::string line = ui->edtInput->text().toStdString();
    const TLineEnd end = LineEnds[std::clamp(ui->cmbLineEnd->currentIndex(), 0, 3)];
    // Stored and cleared before sending, so a line that could not be sent is still there to recall
    // with Up. An empty line is not stored, but its line ending is still sent.
    m_input->History().Add(line);
    ui->edtInput->clear();
    SendBytes(line + std::string(LineEndBytes(end)));
}

void TTermForm::btnSendBreakClick() {
    TSerialPort* port = m_link->Follower().Port();
    if (port == nullptr) {
        Say("No break sent: the port is not open");
        return;
    }
    if (!port->SendBreak())
        Say(std::string("No break sent: ") + std::strerror(errno));
}

void TTermForm::btnClearClick() {
    m_screen->Clear();
    m_view.Reset();
    // Sets mode and timestamps from the check boxes again after the reset, and Show() then brings
    // the emptied view to the screen.
    ViewOptionsChanged();
}

void TTermForm::btnLogToFileClick() {
    if (m_log.IsOpen()) {
        StopLog();
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Log to File"));
    if (!path.isEmpty())
        StartLog(path.toLocal8Bit().toStdString());
}

// Ends a running log before opening the next. The path is stored before the first message, because
// that message already goes to the new log, and a failed write there makes LogFailed() use the
// path.
void TTermForm::StartLog(const std::string& path) {
    StopLog();
    if (!m_log.Open(path)) {
        Say("Cannot log: " + m_log.Error());
        return;
    }
    m_logPath = path;
    Say("Logging to " + path);
    UpdateControls();
}

void TTermForm::LogFailed() {
    // Closed first: the message itself is not for the log that failed.
    const std::string error = m_log.Error();
    m_log.Close();
    UpdateControls();
    Say("Logging stopped: " + (error.empty() ? m_logPath : error));
}

void TTermForm::StopLog() {
    const bool was = m_log.IsOpen();
    // The line still being built goes to the log as it stands.
    if (was && m_view.HasOpenLine())
        m_log.Write(m_view.OpenLine() + '\n');
    // Closed before Say(), which ends the open line and would otherwise pass it to the log a
    // second time.
    m_log.Close();
    if (was)
        Say("Logging to " + m_logPath + " ended");
    UpdateControls();
}

void TTermForm::btnSendFileClick() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Send File"));
    if (!path.isEmpty())
        StartSendFile(path.toLocal8Bit().toStdString());
}

void TTermForm::StartSendFile(const std::string& path) {
    std::string reason;
    if (!m_link->Connected()) {
        Say("Not sent: the port is not open");
        return;
    }
    if (!m_file->Start(path, &reason)) {
        Say("Cannot send " + path + ": " + reason);
        return;
    }
    Say("Sending " + path + " (" + std::to_string(m_file->Size()) + " bytes)");
    ui->progSendFile->setValue(0);
    UpdateControls();
    // The first slices are queued at once; later ones follow as the link reports room through
    // Drained.
    PumpFile();
}

// A send has two phases: Active() while the file is being read, then AllQueued() while the port
// still writes its queue. For a 40000-byte file, slices of 16384, 16384 and 7232 bytes are read;
// if the queue fills after the second, the bar stands at 81 until the next call.
void TTermForm::PumpFile() {
    if (!m_file->Active() && !m_file->AllQueued())
        return;
    std::string reason;
    if (m_file->Active() && !m_file->Pump(&reason)) {
        Say("Sending stopped: " + reason);
        m_file->Cancel();
        UpdateControls();
        return;
    }
    ui->progSendFile->setValue(m_file->Percent());
    TSerialPort* port = m_link->Follower().Port();
    if (m_file->AllQueued() && (port == nullptr || !port->WantsWrite())) {
        Say("Sent the file (" + std::to_string(m_file->Queued()) + " bytes)");
        // Cancel() also clears the end-of-file mark, without which each later Drained call would
        // report the file as sent again.
        m_file->Cancel();
        UpdateControls();
    }
}

// Cancelling still works after the whole file was read, while its last bytes wait. Stopping the
// reading is not enough then, so the link's queue is dropped too.
void TTermForm::CancelSendFile() {
    if (!m_file->Active() && !m_file->AllQueued())
        return;
    m_file->Cancel();
    m_link->DropQueued();
    Say("Sending the file cancelled");
    UpdateControls();
}

void TTermForm::News(const TFollowNews& news) {
    // The file is given up and not resumed when the port returns; the person has to start it
    // again.
    if (news.Kind == TFollowNews::TKind::Unplugged || news.Kind == TFollowNews::TKind::Lost) {
        if (m_file->Active() || m_file->AllQueued()) {
            m_file->Cancel();
            Say("Sending the file stopped: the port was lost");
        }
    }
    if (!news.Message.empty())
        Say(news.Message);
    if (news.Kind == TFollowNews::TKind::OpenFailed && !news.Findings.empty()) {
        std::string text = FindingsText(news.Findings);
        // Trailing newlines are cut because Say() would show each as an empty line.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        Say(text);
    }
    if (news.Kind == TFollowNews::TKind::Opened || news.Kind == TFollowNews::TKind::Reopened) {
        // A reopened port gets the lines the person had chosen.
        m_link->Follower().SetDtr(ui->chkDTR->isChecked());
        m_link->Follower().SetRts(ui->chkRTS->isChecked());
    }
    UpdateTitle();
    UpdateControls();
    ShowStatus();
}

// Without a port, or when it cannot tell its lines, the labels show "-" and not "off". Labels are
// touched when their text differs, which spares a repaint and an accessibility update at each 200
// ms poll.
void TTermForm::PollModemLines() {
    TSerialPort* port = m_link->Follower().Port();
    const std::optional<TModemLines> lines = port != nullptr ? port->ModemLines() : std::nullopt;
    const auto show = [&](QLabel* label, const char* name, bool on) {
        const QString state = !lines ? QStringLiteral("unknown")
                              : on   ? QStringLiteral("on")
                                     : QStringLiteral("off");
        const QString text = QString::fromLatin1(name) + QStringLiteral(": ") +
                             (!lines ? QStringLiteral("-") : state);
        if (label->text() != text) {
            label->setText(text);
            label->setAccessibleDescription(state);
        }
    };
    show(ui->lblCTS, "CTS", lines && lines->Cts);
    show(ui->lblDSR, "DSR", lines && lines->Dsr);
    show(ui->lblDCD, "DCD", lines && lines->Dcd);
    show(ui->lblRI, "RI", lines && lines->Ri);
}

void TTermForm::ShowStatus() {
    const TChipFollower& follower = m_link->Follower();
    std::string text;
    switch (follower.State()) {
    case TFollowState::Connected:
        text = "Connected - " + follower.Node();
        break;
    case TFollowState::Waiting:
        text = "Waiting for " + follower.Name();
        break;
    case TFollowState::Closed:
        text = "Closed";
        break;
    }
    text += " - " + SettingsText(follower.Settings());
    text += " - received " + std::to_string(m_link->Received()) + " B, sent " +
            std::to_string(m_link->Sent()) + " B";
    // The rate is left out unless connected, as the last measured one would say nothing about a
    // port that is gone.
    if (follower.State() == TFollowState::Connected)
        text += " - " + RateText(m_rate);
    if (m_log.IsOpen())
        text += " - logging";
    const QString shown = FromLocal(text);
    if (ui->lblStatus->text() != shown)
        ui->lblStatus->setText(shown);
}

// With serial number A1, node /dev/ttyUSB0 and interface 01 to be named, the title is "A1 -
// /dev/ttyUSB0 (interface 01) - Terminal".
void TTermForm::UpdateTitle() {
    std::string title = m_target.Serial.empty() ? std::string() : m_target.Serial + " - ";
    title += m_link->Follower().Node();
    if (m_target.NameInterface && !m_target.Interface.empty())
        title += " (interface " + m_target.Interface + ")";
    setWindowTitle(FromLocal(title) + QStringLiteral(" - Terminal"));
}

void TTermForm::UpdateControls() {
    const bool connected = m_link->Connected();
    // Covers both phases of a send, so a second file cannot be started from the button while the
    // first one's tail is queued, and that tail can still be cancelled.
    const bool sending = m_file->Active() || m_file->AllQueued();
    ui->btnSendBreak->setEnabled(connected);
    ui->btnSendFile->setEnabled(connected && !sending);
    ui->btnCancelSend->setEnabled(sending);
    ui->progSendFile->setEnabled(sending);
    // Both texts mark the letter g, so the button's keyboard shortcut stays the same when its text
    // changes.
    ui->btnLogToFile->setText(m_log.IsOpen() ? QStringLiteral("Stop Lo&gging")
                                             : QStringLiteral("Lo&g to File..."));
}
