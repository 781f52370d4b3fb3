#pragma once

#include <QIcon>

// The program's icon for its windows (the one the desktop shows in its task
// bar and window switcher), drawn as package/tagmark.svg draws it: the
// program links no SVG renderer.
QIcon ProgramIcon();
