#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

// Answers every modal message box that opens while it lives, recording its
// text, icon and text format, so window tests can run the real error boxes.
class ModalWatcher : public QObject {
public:
    ModalWatcher() {
        connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::Poll);
        m_timer.start(5);
    }

    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QList<Qt::TextFormat> formats;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        texts << box->text();
        icons << box->icon();
        formats << box->textFormat();
        box->done(QMessageBox::Ok);
    }

    QTimer m_timer;
};
