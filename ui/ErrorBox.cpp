/*
 * Builds the box on the stack over the active window, without a parent when none is active.
 */
#include "ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

void ShowErrorBox(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
