#include "CheckPort.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>

#include "device/ChipListing.h"
#include "ports/PortFindings.h"
#include "ports/PortReport.h"
#include "ports/UdevRule.h"
#include "ui/Application.h"
#include "ui/DesignFont.h"
#include "ui/DesignSize.h"
#include "ui_CheckPort.h"
#include "zxdrv/Location.h"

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
    UseOuterDesignSize(this);
    // The serial number comes from the device: plain text in the title too.
    const QString serial = QString::fromLocal8Bit(SerialNumberText(chip));
    setWindowTitle(QStringLiteral("Check Port - ") + serial);
    ui->lblChip->setText(QStringLiteral("K9R ") + serial + QStringLiteral(", ") +
                         QString::fromStdString(zxdrv::LocationWords(chip.LocId)));
    connect(ui->btnRefresh, &QPushButton::clicked, this, Guarded([this] { btnRefreshClick(); }));
    connect(ui->btnCopyRule, &QPushButton::clicked, this, Guarded([this] { btnCopyRuleClick(); }));
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::close);
    btnRefreshClick();
    ui->memFindings->setFocus();
}

TCheckPortForm::~TCheckPortForm() = default;

void TCheckPortForm::btnRefreshClick() {
    const TCheckContext context = ReadCheckContext(*m_identity, *m_processes, m_rulesFolders);
    const TChipCheck check = CheckChip(m_chip, context);
    ui->memFindings->setPlainText(QString::fromLocal8Bit(CheckReportText(check, false)));
    const TUdevRule rule = MakeUdevRule(RuleRequestFor(check));
    m_ruleText = rule.Text;
    m_ruleRefusal = rule.Refusal;
    std::string notes;
    for (const std::string& note : rule.Notes) {
        if (!notes.empty())
            notes += ' ';
        notes += note;
    }
    ui->btnCopyRule->setEnabled(rule.Made);
    ui->lblRuleStatus->setText(QString::fromLocal8Bit(rule.Made ? notes : rule.Refusal));
}

void TCheckPortForm::btnCopyRuleClick() {
    if (m_ruleText.empty())
        return;
    QApplication::clipboard()->setText(QString::fromLocal8Bit(m_ruleText));
    ui->lblRuleStatus->setText(
        QStringLiteral("The udev rule is on the clipboard: save it as the file its comment "
                       "names and run the three commands there."));
}

TCheckPortForm* OpenCheckPort(const DeviceInfoNode& chip, QWidget* parent) {
    auto* form = new TCheckPortForm(chip, parent);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    return form;
}
