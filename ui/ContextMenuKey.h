#pragma once

#include <QObject>

// Shift+F10 opens the context menu wherever the Menu key does, as on the
// desktops whose keyboards have no Menu key. Installed on the application,
// it turns the key press into the keyboard context-menu event that Qt makes
// from the Menu key, sent to the same widget with the same position.
class TContextMenuKey : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
