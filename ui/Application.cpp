#include "ui/Application.h"

#include <exception>

#include <QFile>
#include <QFontDatabase>

#include "ui/ErrorBox.h"

namespace {

// The windows are laid out for MS Sans Serif at 8 point; Wine's free
// rendition of it has the same metrics, so no caption is clipped. Without
// it the system's substitute is used.
constexpr const char* DesignFontFile = "/usr/share/wine/fonts/ms_sans_serif.ttf";

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    if (QFile::exists(QString::fromLatin1(DesignFontFile)))
        QFontDatabase::addApplicationFont(QString::fromLatin1(DesignFontFile));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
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
