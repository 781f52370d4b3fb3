#include "DeviceListMenu.h"

#include <cstring>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QStringList>
#include <QTreeWidget>

#include "CheckPort.h"
#include "device/ChipListing.h"
#include "device/ChipPort.h"
#include "ports/PortFindings.h"
#include "term/TermWindows.h"
#include "ui/Application.h"
#include "zxdrv/Location.h"

namespace {

QString SelectedText(const QTreeWidget* list, int columns) {
    QStringList lines;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = list->topLevelItem(i);
        if (!row->isSelected())
            continue;
        QStringList fields;
        for (int column = 0; column < columns; ++column)
            fields << row->text(column);
        lines << fields.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

// Nothing selected leaves the clipboard as it was.
void ToClipboard(const QTreeWidget* list, const QString& text) {
    if (!list->selectedItems().isEmpty())
        QApplication::clipboard()->setText(text);
}

// Where a row keeps its chip's serial port; empty when it has none.
constexpr int PortRole = Qt::UserRole;
// Where a row keeps its chip's record, for "Check Port...".
constexpr int ChipRole = Qt::UserRole + 1;

QString RowPort(const QTreeWidgetItem& row) {
    return row.data(0, PortRole).toString();
}

std::optional<DeviceInfoNode> RowChip(const QTreeWidgetItem* row) {
    if (row == nullptr)
        return std::nullopt;
    const QByteArray record = row->data(0, ChipRole).toByteArray();
    if (record.size() != sizeof(DeviceInfoNode))
        return std::nullopt;
    DeviceInfoNode chip;
    std::memcpy(&chip, record.constData(), sizeof chip);
    return chip;
}

} // namespace

namespace {

// A chip's row: its tooltip's words are found when someone looks at it,
// not for every row at every refresh.
class TChipRow : public QTreeWidgetItem {
public:
    TChipRow(const DeviceInfoNode& chip, const TListedChipPorts& ports)
        : QTreeWidgetItem(UserType), m_locId(chip.LocId),
          m_ports(ports.Status == ZX_OK ? ports.Ports.Ports : std::vector<TChipPortInfo>{}) {}

    QVariant data(int column, int role) const override {
        if (role == Qt::ToolTipRole)
            return ToolTip();
        return QTreeWidgetItem::data(column, role);
    }

private:
    QString ToolTip() const {
        QStringList lines{QString::fromStdString(zxdrv::LocationWords(m_locId)).toHtmlEscaped()};
        TChipPorts ports;
        ports.Ports = m_ports;
        for (const std::string& line : PortStatusLines(ports))
            lines << QString::fromLocal8Bit(line).toHtmlEscaped();
        if (m_ports.empty())
            lines << QString::fromLatin1(NoSerialPortText).toHtmlEscaped();
        // The port's name comes from the system: shown as plain text.
        return QStringLiteral("<p style='white-space:pre'>%1</p>")
            .arg(lines.join(QStringLiteral("<br>")));
    }

    std::uint32_t m_locId;
    std::vector<TChipPortInfo> m_ports;
};

} // namespace

QTreeWidgetItem* AddChipRow(QTreeWidget& list, const DeviceInfoNode& chip,
                            const TListedChipPorts& ports) {
    // Filled before it joins the list: a row's fields then tell no view of
    // each change, and the list hears of the row once.
    auto* row = new TChipRow(chip, ports);
    row->setText(0, QString::fromLocal8Bit(SerialNumberText(chip)));
    row->setText(1, QString::fromLocal8Bit(DescriptionText(chip)));
    row->setText(2, QString::number(chip.LocId));
    const std::optional<std::string> port = ports.FirstPort();
    row->setData(0, PortRole, port ? QString::fromLocal8Bit(*port) : QString());
    row->setData(0, ChipRole, QByteArray(reinterpret_cast<const char*>(&chip), sizeof chip));
    list.addTopLevelItem(row);
    return row;
}

std::vector<std::string> PortStatusLines(const TChipPorts& ports) {
    if (ports.Ports.empty())
        return {};
    const TSystemIdentity identity;
    std::vector<std::string> lines;
    for (const TChipPortInfo& port : ports.Ports) {
        std::string line = "serial port " + port.Node;
        if (ports.Ports.size() > 1)
            line += " (interface " + port.Interface + ")";
        lines.push_back(line + ": " + ShortPortStatus(port, identity));
    }
    return lines;
}

TDeviceListMenu::TDeviceListMenu(QTreeWidget* list)
    : QObject(list), m_list(list), m_copy(new QAction(QStringLiteral("Copy"), this)),
      m_copySerial(new QAction(QStringLiteral("Copy Serial Number"), this)),
      m_copyPort(new QAction(QStringLiteral("Copy Port Name"), this)),
      m_checkPort(new QAction(QStringLiteral("Check Port..."), this)) {
    m_copy->setObjectName(QStringLiteral("actCopy"));
    m_copy->setShortcut(QKeySequence::Copy);
    // Ctrl+C copies rows only while the list has the focus; in the text box
    // it still copies the text box's selection.
    m_copy->setShortcutContext(Qt::WidgetShortcut);
    m_list->addAction(m_copy);
    m_copySerial->setObjectName(QStringLiteral("actCopySerialNumber"));
    connect(m_copy, &QAction::triggered, this, Guarded([this] { CopyRows(); }));
    connect(m_copySerial, &QAction::triggered, this, Guarded([this] { CopySerials(); }));
    m_copyPort->setObjectName(QStringLiteral("actCopyPortName"));
    connect(m_copyPort, &QAction::triggered, this, Guarded([this] { CopyPorts(); }));
    m_checkPort->setObjectName(QStringLiteral("actCheckPort"));
    connect(m_checkPort, &QAction::triggered, this, Guarded([this] { CheckPort(); }));

    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { RunGuarded([&] { ShowMenu(position); }); });
    // A double-click opens a terminal on the chip's first port.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) {
        RunGuarded([&] {
            if (const auto chip = RowChip(row))
                OpenFirstTerminal(*chip, m_list->window());
        });
    });
}

QString TDeviceListMenu::SelectedRowsText() const {
    return SelectedText(m_list, 3);
}

QString TDeviceListMenu::SelectedSerialsText() const {
    return SelectedText(m_list, 1);
}

QString TDeviceListMenu::SelectedPortsText() const {
    QStringList ports;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_list->topLevelItem(i);
        if (row->isSelected() && !RowPort(*row).isEmpty())
            ports << RowPort(*row);
    }
    return ports.join(QLatin1Char('\n'));
}

void TDeviceListMenu::ShowMenu(const QPoint& position) {
    QMenu menu(m_list);
    FillMenu(menu, m_list->itemAt(position));
    menu.exec(m_list->viewport()->mapToGlobal(position));
}

void TDeviceListMenu::FillMenu(QMenu& menu, const QTreeWidgetItem* row) const {
    if (row != nullptr) {
        menu.addAction(m_copy);
        menu.addAction(m_copySerial);
        // Only a chip whose driver made a port has a name to copy.
        m_copyPort->setEnabled(!SelectedPortsText().isEmpty());
        menu.addAction(m_copyPort);
        menu.addAction(m_checkPort);
        if (const auto chip = RowChip(row))
            AddTerminalEntries(menu, *chip, m_list->window());
        menu.addSeparator();
    }
    // The window's entries, as its own context menu shows them.
    menu.addActions(m_list->window()->actions());
}

void TDeviceListMenu::CopyRows() const {
    ToClipboard(m_list, SelectedRowsText());
}

void TDeviceListMenu::CopySerials() const {
    ToClipboard(m_list, SelectedSerialsText());
}

void TDeviceListMenu::CopyPorts() const {
    const QString ports = SelectedPortsText();
    if (!ports.isEmpty())
        QApplication::clipboard()->setText(ports);
}

void TDeviceListMenu::CheckPort() const {
    // The row the menu was opened over is the current one: a right click makes it so.
    const QTreeWidgetItem* row = m_list->currentItem();
    if (row == nullptr)
        return;
    const QByteArray record = row->data(0, ChipRole).toByteArray();
    if (record.size() != sizeof(DeviceInfoNode))
        return;
    DeviceInfoNode chip;
    std::memcpy(&chip, record.constData(), sizeof chip);
    OpenCheckPort(chip, m_list->window());
}
