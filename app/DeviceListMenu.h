#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QPoint;
class QTreeWidget;
class QTreeWidgetItem;

#include "device/ZXK9RChip.h"

// Says where a row's chip is plugged and which serial port it has: the
// socket in words and the port (or that it has none) as the row's tooltip;
// the port is kept for "Copy Port Name" and the chip's record for "Check
// Port...". When portLines are given (one a port: its node and a short
// status), the tooltip shows them instead of the one port.
void DescribeRow(QTreeWidgetItem& row, const DeviceInfoNode& chip,
                 const std::optional<std::string>& port,
                 const std::vector<std::string>& portLines = {});

// The tooltip's lines for a chip's ports from the library's port call, each
// "serial port <node>: <short status>" (with the interface when it has
// several); none when the call fails or gives no port.
std::vector<std::string> PortStatusLines(std::uint32_t locId);

// The chip list's own commands: "Copy" (Ctrl+C), "Copy Serial Number" and
// "Copy Port Name" put the selected rows on the clipboard, "Check Port..."
// opens the port check of the row under the pointer, "Open Terminal..."
// (one entry a port) and a double-click on a row open a terminal on the
// chip's port, and the context menu over a row offers them above the
// window's own entries ("Diagnostics...", "Follow Plugging"). Lives as long
// as the list.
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
    void CheckPort() const;

    QTreeWidget* m_list;
    QAction* m_copy;
    QAction* m_copySerial;
    QAction* m_copyPort;
    QAction* m_checkPort;
};
