#pragma once

#include "TermForm.h"

class QMenu;

// The open terminals, one a port: opening one for a port that has a
// window raises that window instead. A new one opens centred over the
// given window, whole on its screen, and opens its port.
TTermForm* OpenTerminal(const TTermTarget& target, QWidget* over, TTermSeams seams = {});
// The open terminal for the port, or null.
TTermForm* FindTerminal(const TTermTarget& target);

// The main window's entries for a listed chip: "Open Terminal..." for its
// one port, or one entry a port by interface; greyed out with none. The
// ports are asked of the library when the menu opens; nothing is opened.
void AddTerminalEntries(QMenu& menu, const DeviceInfoNode& chip, QWidget* over);
// A double-click on a chip's row: its first port.
void OpenFirstTerminal(const DeviceInfoNode& chip, QWidget* over);
