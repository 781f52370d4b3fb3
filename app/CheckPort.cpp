#include "CheckPort.h"

#include <atomic>
#include <exception>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QPushButton>
#include <QThread>

#include "CheckPortWrap.h"
#include "device/ChipListing.h"
#include "device/ChipPort.h"
#include "ports/PortFindings.h"
#include "ports/PortReport.h"
#include "ports/UdevRule.h"
#include "sys/Text.h"
#include "ui/Application.h"
#include "ui/DesignFont.h"
#include "ui/DesignPlace.h"
#include "ui/DesignSize.h"
#include "ui_CheckPort.h"
#include "zxdrv/Location.h"

namespace {

std::atomic<int> RunningChecks{0};

// Counts a check from its start to the end of its thread's work.
struct TRunningCheck {
    TRunningCheck() { ++RunningChecks; }
    ~TRunningCheck() { --RunningChecks; }
    TRunningCheck(const TRunningCheck&) = delete;
    TRunningCheck& operator=(const TRunningCheck&) = delete;
};

// How long "Copied" stays beside the button.
constexpr int CopiedShownMs = 3000;

} // namespace

// What a check's thread hands back to the window.
struct TCheckPortForm::TResult {
    std::string Report;
    TUdevRule Rule;
    std::string Failure;
};

TCheckPortForm::TCheckPortForm(const DeviceInfoNode& chip, QWidget* parent,
                               std::shared_ptr<const IIdentity> identity,
                               std::shared_ptr<const IProcessTable> processes,
                               std::vector<std::string> rulesFolders)
    : QDialog(parent), ui(std::make_unique<Ui::TCheckPortForm>()), m_chip(chip),
      m_identity(identity ? std::move(identity) : std::make_shared<TSystemIdentity>()),
      m_processes(processes ? std::move(processes) : std::make_shared<TProcTable>()),
      m_rulesFolders(rulesFolders.empty() ? DefaultRulesFolders() : std::move(rulesFolders)) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    UseDesignFont(this);
    // Over the window it was opened from, centred on it, and whole on the
    // screen; placed before the outer size is kept, which keeps the place.
    if (parent != nullptr) {
        const QRect over = parent->window()->frameGeometry();
        move(over.center() - QPoint(width() / 2, height() / 2));
    }
    UseDesignPlace(this);
    UseOuterDesignSize(this);
    // The serial number comes from the device: plain text in the title too.
    const QString serial = QString::fromLocal8Bit(SerialNumberText(chip));
    setWindowTitle(QStringLiteral("Check Port - ") + serial);
    ui->lblChip->setText(QStringLiteral("K9R ") + serial + QStringLiteral(", ") +
                         QString::fromStdString(zxdrv::LocationWords(chip.LocId)));
    // Lines are wrapped here, at blanks only, so that no path is broken.
    ui->memFindings->setLineWrapMode(QPlainTextEdit::NoWrap);
    ui->memFindings->viewport()->installEventFilter(this);
    m_copiedShown.setSingleShot(true);
    m_copiedShown.setInterval(CopiedShownMs);
    connect(&m_copiedShown, &QTimer::timeout, this, [this] {
        ui->lblCopied->clear();
        ui->btnCopyRule->setAccessibleDescription(QString());
    });
    connect(ui->btnRefresh, &QPushButton::clicked, this, Guarded([this] { btnRefreshClick(); }));
    connect(ui->btnCopyRule, &QPushButton::clicked, this, Guarded([this] { btnCopyRuleClick(); }));
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::close);
    btnRefreshClick();
    ui->memFindings->setFocus();
}

TCheckPortForm::~TCheckPortForm() = default;

int TCheckPortForm::ChecksRunning() {
    return RunningChecks.load();
}

void TCheckPortForm::btnRefreshClick() {
    // The library is asked here, on the thread that lists the chips; only
    // the slow part, the scan of every process, goes to a thread.
    TChipPorts ports;
    const ZX_STATUS status = ListChipPorts(m_chip.LocId, ports);
    const TNodeSet nodes = status == ZX_OK ? NodesOf(ports) : TNodeSet();
    const std::uint64_t generation = ++m_generation;
    m_report.clear();
    ui->memFindings->setPlainText(QStringLiteral("Checking..."));
    ui->btnCopyRule->setEnabled(false);
    ui->lblRuleStatus->clear();

    auto result = std::make_shared<TResult>();
    auto running = std::make_shared<TRunningCheck>();
    QThread* thread = QThread::create([result, running, chip = m_chip, status, ports, nodes,
                                       identity = m_identity, processes = m_processes,
                                       folders = m_rulesFolders]() mutable {
        const std::shared_ptr<TRunningCheck> counted = std::move(running);
        try {
            const TCheckContext context = ReadCheckContext(*identity, *processes, folders, nodes);
            const TChipCheck check = CheckChipPorts(chip, status, ports, context);
            result->Report = CheckReportText(check, false);
            result->Rule = MakeUdevRule(RuleRequestFor(check));
        } catch (const std::exception& error) {
            result->Failure = error.what();
        }
    });
    // The window may be closed before the check ends: the result then goes
    // with the connection, and the thread deletes itself when done.
    connect(thread, &QThread::finished, this,
            [this, generation, result] { ShowResult(generation, *result); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void TCheckPortForm::ShowResult(std::uint64_t generation, const TResult& result) {
    // A check that a later Refresh replaced is not shown.
    if (generation != m_generation)
        return;
    m_shownGeneration = generation;
    if (!result.Failure.empty()) {
        ui->memFindings->setPlainText(QStringLiteral("The check failed."));
        ShowErrorReport(result.Failure.c_str());
        emit CheckShown();
        return;
    }
    m_report = result.Report;
    ShowReport();
    m_ruleText = result.Rule.Text;
    m_ruleRefusal = result.Rule.Refusal;
    const std::string notes = Join(result.Rule.Notes, " ");
    ui->btnCopyRule->setEnabled(result.Rule.Made);
    ui->lblRuleStatus->setText(
        QString::fromLocal8Bit(result.Rule.Made ? notes : result.Rule.Refusal));
    emit CheckShown();
}

void TCheckPortForm::ShowReport() {
    if (m_report.empty())
        return;
    QPlainTextEdit* box = ui->memFindings;
    const int room = box->viewport()->width() - 2 * int(box->document()->documentMargin());
    box->setPlainText(WrapAtBlanks(QString::fromLocal8Bit(m_report), box->fontMetrics(), room));
}

bool TCheckPortForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->memFindings->viewport() && event->type() == QEvent::Resize)
        ShowReport();
    return QDialog::eventFilter(watched, event);
}

void TCheckPortForm::btnCopyRuleClick() {
    if (m_ruleText.empty())
        return;
    QApplication::clipboard()->setText(QString::fromLocal8Bit(m_ruleText));
    ui->lblRuleStatus->setText(
        QStringLiteral("The udev rule is on the clipboard: save it as the file its comment "
                       "names and run the three commands there."));
    // For a moment beside the button, and to a screen reader through the
    // label's name and the button's description.
    ui->lblCopied->setText(QStringLiteral("Copied"));
    ui->btnCopyRule->setAccessibleDescription(QStringLiteral("Copied"));
    m_copiedShown.start();
}

TCheckPortForm* OpenCheckPort(const DeviceInfoNode& chip, QWidget* parent) {
    auto* form = new TCheckPortForm(chip, parent);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    return form;
}
