#include "ui/DesignPlace.h"

#include <algorithm>

#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QWidget>

namespace {

int FitSpan(int design, int length, int start, int room) {
    return std::max(start, std::min(design, start + room - length));
}

} // namespace

QPoint FitOnScreen(const QPoint& design, const QSize& outer, const QRect& screen) {
    return {FitSpan(design.x(), outer.width(), screen.left(), screen.width()),
            FitSpan(design.y(), outer.height(), screen.top(), screen.height())};
}

void UseDesignPlace(QWidget* window) {
    const QPoint design = window->pos();
    QScreen* screen = QGuiApplication::screenAt(design);
    if (screen == nullptr)
        screen = window->screen();
    if (screen == nullptr)
        return;
    // A window's position is that of its frame, and its design size is its
    // outer size (UseOuterDesignSize), so the frame's extent is known now,
    // before the window manager has drawn it.
    window->move(FitOnScreen(design, window->size(), screen->availableGeometry()));
}
