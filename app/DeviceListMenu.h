#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QPoint;
class QTreeWidget;
class QTreeWidgetItem;

// The chip list's own commands: "Copy" (Ctrl+C) and "Copy Serial Number"
// put the selected rows on the clipboard, and the context menu over a row
// offers them above the window's own entries ("Diagnostics..."). Lives as
// long as the list.
class TDeviceListMenu : public QObject {
public:
    explicit TDeviceListMenu(QTreeWidget* list);

    // The selected rows in list order, one line a row: serial number,
    // description and location separated by tabs.
    QString SelectedRowsText() const;
    // The serial numbers of the selected rows, one a line.
    QString SelectedSerialsText() const;

private:
    void ShowMenu(const QPoint& position);
    // The one place the menu is put together: the entries for a row, or
    // the window's own when the pointer is off the rows.
    void FillMenu(QMenu& menu, const QTreeWidgetItem* row) const;
    void CopyRows() const;
    void CopySerials() const;

    QTreeWidget* m_list;
    QAction* m_copy;
    QAction* m_copySerial;
};
