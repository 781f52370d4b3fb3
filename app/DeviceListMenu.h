#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QPoint;
class QTreeWidget;
class QTreeWidgetItem;

// Says where a row's chip is plugged and which serial port it has: the
// socket in words and the port (or that it has none) as the row's tooltip;
// the port is kept for "Copy Port Name".
void DescribeRow(QTreeWidgetItem& row, std::uint32_t locId, const std::optional<std::string>& port);

// The chip list's own commands: "Copy" (Ctrl+C), "Copy Serial Number" and
// "Copy Port Name" put the selected rows on the clipboard, and the context
// menu over a row offers them above the window's own entries
// ("Diagnostics...", "Follow Plugging"). Lives as long as the list.
class TDeviceListMenu : public QObject {
public:
    explicit TDeviceListMenu(QTreeWidget* list);

    // The selected rows in list order, one line a row: serial number,
    // description and location separated by tabs.
    QString SelectedRowsText() const;
    // The serial numbers of the selected rows, one a line.
    QString SelectedSerialsText() const;
    // The serial ports of the selected rows that have one, one a line.
    QString SelectedPortsText() const;

private:
    void ShowMenu(const QPoint& position);
    // The one place the menu is put together: the entries for a row, or
    // the window's own when the pointer is off the rows.
    void FillMenu(QMenu& menu, const QTreeWidgetItem* row) const;
    void CopyRows() const;
    void CopySerials() const;
    void CopyPorts() const;

    QTreeWidget* m_list;
    QAction* m_copy;
    QAction* m_copySerial;
    QAction* m_copyPort;
};
