#include "ui/ContextMenuKey.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWidget>

namespace {

// The widget Qt gives the Menu key's event: a keyboard grabber, the open
// popup's focus, or the focus widget.
QWidget* MenuKeyTarget(QWidget* window) {
    if (QWidget* grabber = QWidget::keyboardGrabber())
        return grabber;
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    if (QWidget* focus = QApplication::focusWidget())
        return focus;
    return window;
}

} // namespace

bool TContextMenuKey::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only Shift: Ctrl+Shift+F10 and the like stay free for shortcuts.
    if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier)
        return QObject::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr)
        return QObject::eventFilter(watched, event);
    QWidget* target = MenuKeyTarget(widget->window());
    if (target == nullptr || !target->isEnabled())
        return QObject::eventFilter(watched, event);
    const QPoint at = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at),
                           key->modifiers());
    QApplication::sendEvent(target, &menu);
    return true;
}
