/*
 * Sets up fonts, accessibility, style and the key filter once in the constructor, then runs each
 * event given to notify() through RunGuarded, so an exception from a handler ends in an error box.
 */
#include "ui/Application.h"

#include <exception>

#include "ui/Accessibility.h"
#include "ui/ContextMenuKey.h"
#include "ui/DesignFont.h"
#include "ui/ErrorBox.h"
#include "ui/PlainDialogStyle.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    RegisterDesignFonts();
    RegisterWindowAccessibility();
    setStyle(new TPlainDialogStyle);
    UseDesignFontForPopups();
    installEventFilter(new TContextMenuKey(this));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // Stays false when the handler throws, so Qt takes the event as not handled.
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

void ShowErrorReport(const char* text) {
    ShowErrorBox(QString::fromLocal8Bit(text));
}

void RunGuarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        ShowErrorReport(e.what());
    } catch (...) {
        ShowErrorReport("Unknown error");
    }
}
