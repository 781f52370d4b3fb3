#include "DeviceListMenu.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QStringList>
#include <QTreeWidget>

#include "ui/Application.h"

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

} // namespace

TDeviceListMenu::TDeviceListMenu(QTreeWidget* list)
    : QObject(list), m_list(list), m_copy(new QAction(QStringLiteral("Copy"), this)),
      m_copySerial(new QAction(QStringLiteral("Copy Serial Number"), this)) {
    m_copy->setObjectName(QStringLiteral("actCopy"));
    m_copy->setShortcut(QKeySequence::Copy);
    // Ctrl+C copies rows only while the list has the focus; in the text box
    // it still copies the text box's selection.
    m_copy->setShortcutContext(Qt::WidgetShortcut);
    m_list->addAction(m_copy);
    m_copySerial->setObjectName(QStringLiteral("actCopySerialNumber"));
    connect(m_copy, &QAction::triggered, this, Guarded([this] { CopyRows(); }));
    connect(m_copySerial, &QAction::triggered, this, Guarded([this] { CopySerials(); }));

    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { RunGuarded([&] { ShowMenu(position); }); });
}

QString TDeviceListMenu::SelectedRowsText() const {
    return SelectedText(m_list, 3);
}

QString TDeviceListMenu::SelectedSerialsText() const {
    return SelectedText(m_list, 1);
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
