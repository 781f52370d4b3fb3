#pragma once

class QPoint;
class QRect;
class QSize;
class QWidget;

// Where a window of the given outer size goes on a screen's free area: at
// its design place where it fits there, otherwise moved as little as needed
// for all of it to be on the screen (to its top-left corner when it is
// larger than the screen).
QPoint FitOnScreen(const QPoint& design, const QSize& outer, const QRect& screen);

// Moves the window from its design place (its position now, its size being
// its outer size) so that it is whole on the screen it opens on.
void UseDesignPlace(QWidget* window);
