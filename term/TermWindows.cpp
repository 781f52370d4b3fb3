/*
 * Keeps the terminal windows and opens them from a chip's menu or its row. Both ways in turn the
 * chip into one target a port, and hand a target to OpenTerminal, which raises a visible window
 * for it or builds a new form. Lookup and opening share one static list whose pointers turn null
 * when a form is deleted.
 */
#include "TermWindows.h"

#include <vector>

#include <QAction>
#include <QGuiApplication>
#include <QMargins>
#include <QMenu>
#include <QPointer>
#include <QScreen>

#include "device/ChipListing.h"
#include "device/ChipPort.h"
#include "ui/Application.h"
#include "ui/DesignPlace.h"

namespace {

std::vector<QPointer<TTermForm>>& Windows() {
    static std::vector<QPointer<TTermForm>> windows;
    return windows;
}

void PlaceOver(QWidget* window, QWidget* over) {
    QRect around = over != nullptr ? over->frameGeometry() : QRect();
    QScreen* screen = over != nullptr ? over->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect room = screen->availableGeometry();
    // Without a window to open over, the rectangle is invalid and the new window is centred on the
    // screen's free area.
    if (!around.isValid())
        around = room;
    // The new window's frame is not known before it is shown: the main
    // window's stands in for it, so that all of it is on the screen.
    QMargins frame;
    if (over != nullptr && over->isVisible())
        frame = QMargins(over->geometry().left() - over->frameGeometry().left(),
                         over->geometry().top() - over->frameGeometry().top(),
                         over->frameGeometry().right() - over->geometry().right(),
                         over->frameGeometry().bottom() - over->geometry().bottom());
    // Room is left for the frame: in 800x600 with margins of 1, 30, 1 and 1 the client area is
    // held to 798x569.
    const QSize client = window->size().boundedTo(room.size().shrunkBy(frame));
    window->resize(client);
    const QSize outer = client.grownBy(frame);
    const QPoint place = around.center() - QPoint(outer.width() / 2, outer.height() / 2);
    window->move(FitOnScreen(place, outer, room));
}

std::vector<TTermTarget> ChipTargets(const DeviceInfoNode& chip) {
    std::vector<TTermTarget> targets;
    TChipPorts ports;
    // A failed listing looks the same as a chip without ports: the menu entry is greyed out and a
    // double-click does nothing.
    if (ListChipPorts(chip.LocId, ports) != ZX_OK)
        return targets;
    for (const TChipPortInfo& port : ports.Ports)
        targets.push_back({SerialNumberText(chip), port.Interface, port.Node, chip,
                           ports.Ports.size() > 1});
    return targets;
}

} // namespace

TTermForm* FindTerminal(const TTermTarget& target) {
    for (const QPointer<TTermForm>& window : Windows()) {
        // A closed form is hidden at once but deleted later, so the visibility test keeps a dying
        // window from being raised.
        if (window != nullptr && window->isVisible() && window->IsFor(target))
            return window;
    }
    return nullptr;
}

TTermForm* OpenTerminal(const TTermTarget& target, QWidget* over, TTermSeams seams) {
    if (TTermForm* open = FindTerminal(target)) {
        // A minimized window still counts as visible, so it is restored before it is raised.
        open->showNormal();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto& windows = Windows();
    // Drops the entries of deleted forms, which would otherwise pile up with every terminal opened
    // and closed.
    std::erase_if(windows, [](const QPointer<TTermForm>& window) { return window == nullptr; });
    auto* form = new TTermForm(target, over != nullptr ? over->window() : nullptr,
                               std::move(seams));
    form->setAttribute(Qt::WA_DeleteOnClose);
    PlaceOver(form, over != nullptr ? over->window() : nullptr);
    windows.emplace_back(form);
    form->show();
    form->Open();
    return form;
}

void AddTerminalEntries(QMenu& menu, const DeviceInfoNode& chip, QWidget* over) {
    const std::vector<TTermTarget> targets = ChipTargets(chip);
    if (targets.empty()) {
        QAction* entry = menu.addAction(QStringLiteral("Open Terminal..."));
        entry->setObjectName(QStringLiteral("actOpenTerminal"));
        entry->setEnabled(false);
        return;
    }
    for (const TTermTarget& target : targets) {
        const QString text =
            targets.size() == 1
                ? QStringLiteral("Open Terminal...")
                : QStringLiteral("Open Terminal on Interface %1 (%2)...")
                      .arg(QString::fromLocal8Bit(target.Interface),
                           QString::fromLocal8Bit(target.Node));
        QAction* entry = menu.addAction(text);
        entry->setObjectName(QStringLiteral("actOpenTerminal"));
        // The target is captured by value because the vector is gone when the entry is picked.
        // With over as the context object, the connection ends when that window is destroyed.
        QObject::connect(entry, &QAction::triggered, over,
                         Guarded([target, over] { OpenTerminal(target, over); }));
    }
}

void OpenFirstTerminal(const DeviceInfoNode& chip, QWidget* over) {
    const std::vector<TTermTarget> targets = ChipTargets(chip);
    if (!targets.empty())
        OpenTerminal(targets.front(), over);
}
