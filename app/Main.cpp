#include "Main.h"

#include <QAction>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

#include "DeviceListMenu.h"
#include "PlugWatch.h"
#include "device/ChipListing.h"
#include "device/ChipPortList.h"
#include "diag/Debug.h"
#include "log/DebugFile.h"
#include "ui/Application.h"
#include "ui/DesignFont.h"
#include "ui/DesignPlace.h"
#include "ui/DesignSize.h"
#include "ui_Main.h"
#include "version/Version.h"

TMainForm::TMainForm(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TMainForm>()) {
    ui->setupUi(this);
    move(282, 111);
    UseDesignPlace(this);
    UseDesignFont(this);
    UseOuterDesignSize(this);
    connect(ui->btnFindDevices, &QPushButton::clicked, this,
            Guarded([this] { btnFindDevicesClick(); }));
    connect(ui->btnClose, &QPushButton::clicked, this, Guarded([this] { btnCloseClick(); }));

    // The window has no control for the diagnostics: a shortcut and the
    // context menu open them.
    m_diagnostics = new QAction(QStringLiteral("Diagnostics..."), this);
    m_diagnostics->setObjectName(QStringLiteral("actDiagnostics"));
    m_diagnostics->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    m_diagnostics->setEnabled(false);
    connect(m_diagnostics, &QAction::triggered, this, Guarded([this] {
                if (m_diagnosticsForm != nullptr)
                    OpenDiagnostics(*m_diagnosticsForm);
            }));
    addAction(m_diagnostics);
    m_followPlugging = new QAction(QStringLiteral("Follow Plugging"), this);
    m_followPlugging->setObjectName(QStringLiteral("actFollowPlugging"));
    m_followPlugging->setCheckable(true);
    connect(m_followPlugging, &QAction::toggled, this,
            [this](bool on) { RunGuarded([&] { SetFollowPlugging(on); }); });
    addAction(m_followPlugging);
    m_plugWatch =
        new TPlugWatch(this, [this](const TChipChanges& changes) { PluggingChanged(changes); });
    setContextMenuPolicy(Qt::ActionsContextMenu);
    // The chip list's copy commands and its context menu.
    new TDeviceListMenu(ui->lstvDevices);
    // The focus mark on the whole current row, drawn while the list has the
    // focus: otherwise a selected row looks the same focused or not.
    ui->lstvDevices->setAllColumnsShowFocus(true);
    ui->btnFindDevices->setFocus();

    // A failure here skips the remaining steps; the window is still shown.
    RunGuarded([this] { FormCreate(); });
}

TMainForm::~TMainForm() = default;

void TMainForm::SetDiagnostics(TForm1& diagnostics) {
    m_diagnosticsForm = &diagnostics;
    m_diagnostics->setEnabled(true);
}

// A refresh's lines go into the text box in one piece when it ends: added
// one by one, each would lay the text out again, and nothing is drawn
// before the refresh returns anyway. The lines and their blocks are the same.
class TMainForm::TTextBoxBatch {
public:
    explicit TTextBoxBatch(TMainForm& form) : m_form(form) { m_form.m_batchedLines.emplace(); }
    ~TTextBoxBatch() {
        if (!m_form.m_batchedLines->isEmpty())
            m_form.ui->memProgress->appendPlainText(m_form.m_batchedLines->join(QLatin1Char('\n')));
        m_form.m_batchedLines.reset();
    }
    TTextBoxBatch(const TTextBoxBatch&) = delete;
    TTextBoxBatch& operator=(const TTextBoxBatch&) = delete;

private:
    TMainForm& m_form;
};

void TMainForm::DebugOutput(const std::string& message, bool toTextBox, bool toLog) {
    if (toTextBox && !m_batchedLines) {
        ui->memProgress->appendPlainText(QString::fromLocal8Bit(message));
    } else if (toTextBox &&
               // An empty line added to an empty text box leaves it empty.
               (!m_batchedLines->isEmpty() || !message.empty() ||
                !ui->memProgress->document()->isEmpty())) {
        m_batchedLines->append(QString::fromLocal8Bit(message));
    }
    if (toLog)
        WriteLogLine(message);
}

void TMainForm::FormCreate() {
    InitialiseControls();
    LogFilePath = PrepareLogFilePath();
    DebugOutput("+++++++++++++++++++New Session++++++++++++++", false, true);
    DebugOutput(VersionText, false, true);
    DebugOutput("Press Find devices to locate and K9R chips", true, false);
}

void TMainForm::InitialiseControls() {
    setWindowTitle(QStringLiteral("Zarnex Tagmark example"));
    InitDeviceListBox();
}

void TMainForm::InitDeviceListBox() {
    QTreeWidget* list = ui->lstvDevices;
    const int w = list->width() / 3 - 1;
    list->setColumnCount(3);
    list->setHeaderLabels({QStringLiteral("Serial Number"), QStringLiteral("Description"),
                           QStringLiteral("Location")});
    QHeaderView* header = list->header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    // Without this the last section would stretch and show the hidden column.
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(0);
    list->setColumnWidth(0, w);
    list->setColumnWidth(1, w);
    list->setColumnWidth(2, 0);
    list->setColumnHidden(2, true);
    // The design widths are where the columns start; Description takes
    // whatever the list has left, so it is not cut beside blank space, and
    // follows the border between the two as the user drags it.
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
}

void TMainForm::ListAttachedDevices() {
    ui->lstvDevices->clear();
    TADeviceInfoNode chips;
    std::int32_t n = 0;
    RetrieveDeviceList(chips, n,
                       [this](const std::string& message) { DebugOutput(message, true, true); });
    if (n <= 0)
        return;

    const int step = ui->progCurrent->maximum() / n;
    chips.resize(std::min(chips.size(), static_cast<std::size_t>(n)));
    // Every chip's ports in one look, not one look a row.
    const std::vector<TListedChipPorts> ports = ListPortsOfChips(chips);
    for (std::size_t i = 0; i < chips.size(); ++i) {
        ui->progCurrent->setValue(ui->progCurrent->value() + step);
        AddChipRow(*ui->lstvDevices, chips[i], ports[i]);
    }
}

void TMainForm::RefreshDeviceList(const std::string& cause) {
    ui->memProgress->clear();
    const TTextBoxBatch batch(*this);
    DebugOutput(cause, true, true);
    ListAttachedDevices();
    ui->progCurrent->setValue(0);
}

void TMainForm::btnFindDevicesClick() {
    RefreshDeviceList("Pressed Find Devices");
}

void TMainForm::SetFollowPlugging(bool on) {
    if (!on) {
        m_plugWatch->Stop();
    } else if (!m_plugWatch->Active()) {
        ZX_STATUS status = ZX_OK;
        if (!m_plugWatch->Start(&status)) {
            m_followPlugging->setChecked(false);
            DebugOutput("Cannot follow plugging - err = " + std::to_string(status), true, true);
            return;
        }
    }
    // Quietly, so that switching it from the program does not come back here.
    const QSignalBlocker quiet(m_followPlugging);
    m_followPlugging->setChecked(on);
}

void TMainForm::PluggingChanged(const TChipChanges& changes) {
    const char* what = changes.added && changes.removed ? "K9R chips plugged in and unplugged"
                       : changes.added                  ? "K9R chip plugged in"
                       : changes.removed                ? "K9R chip unplugged"
                                                        : "K9R chip's serial port came or went";
    RefreshDeviceList(what);
}

void TMainForm::btnCloseClick() {
    DebugOutput("Pressed Close", false, true);
    close();
}
