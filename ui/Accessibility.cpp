#include "ui/Accessibility.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace {

QAccessibleInterface* PlainWindowInterface(const QString& className, QObject* object) {
    // Asked once per class up the hierarchy; only the first Qt class matters.
    if (className != QLatin1String("QWidget"))
        return nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !widget->isWindow() ||
        widget->metaObject()->className() == QLatin1String("QWidget"))
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

} // namespace

void RegisterWindowAccessibility() {
    static bool installed = false;
    if (!installed)
        QAccessible::installFactory(PlainWindowInterface);
    installed = true;
}
