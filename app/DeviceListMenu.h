#pragma once

#include <string>
#include <vector>

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QPoint;
class QTreeWidget;
class QTreeWidgetItem;

#include "device/ChipPortList.h"
#include "device/ZXK9RChip.h"

// Adds the row of a listed chip to the list: its serial number,
// description and location, the port for "Copy Port Name" and the chip's
// record for "Check Port...". Its tooltip says where the chip is plugged
// and which serial ports it has (one a line: its node and a short status),
// or that it has none; it is put together when it is shown, from the
// ports the listing found.
QTreeWidgetItem* AddChipRow(QTreeWidget& list, const DeviceInfoNode& chip,
                            const TListedChipPorts& ports);

// The tooltip's lines for a chip's ports, each "serial port <node>: <short
// status>" (with the interface when it has several); none without a port.
std::vector<std::string> PortStatusLines(const TChipPorts& ports);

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
