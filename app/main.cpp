#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include <QEvent>
#include <QTimer>

#include "Main.h"
#include "config/Config.h"
#include "diag/Debug.h"
#include "ui/Application.h"
#include "ui/PlatformStart.h"
#include "ui/ProgramIcon.h"
#include "version/Version.h"

namespace {

constexpr int UsageStatus = 2;

// Runs what the first window does not need once that window has painted
// for the first time, after that paint: the icon, for the task bar, and the
// controls of the hidden diagnostics window.
class TAfterFirstPaint : public QObject {
public:
    TAfterFirstPaint(QWidget& window, std::function<void()> work)
        : QObject(&window), m_work(std::move(work)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                m_work();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_work;
};

constexpr const char* HelpText =
    "Usage: tagmark [--help | --version]\n"
    "Lists the attached K9R chips and keeps a session log, in a window; its\n"
    "diagnostics window (Ctrl+D) checks the link to the server.\n"
    "Without arguments it opens the window. It needs a desktop session\n"
    "(or xvfb-run -a tagmark).\n"
    "\n"
    "  -h, --help  show this text and end\n"
    "  --version   show the version and end\n"
    "\n"
    "The server settings, read at start and never written, come from the\n"
    "first of these that is there:\n";

constexpr const char* ExitText =
    "\n"
    "Exit status: 0 when the window was closed, 2 for an unknown argument,\n"
    "3 when no display could be opened.\n";

// The paths are the user's own (the home folder's name); printed as they
// are, as a shell prints them.
std::string AsItIs(const std::string& text) {
    return text;
}

bool IsHelp(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

// -1 when the window is to open; otherwise the program's exit status.
int ReadArguments(int argc, char** argv) {
    if (argc <= 1)
        return -1;
    if (argc == 2 && IsHelp(argv[1])) {
        std::fputs(HelpText, stdout);
        std::fputs(ConfigFilesHelp(AsItIs).c_str(), stdout);
        std::fputs(ExitText, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts(VersionText);
        return 0;
    }
    const char* unknown = argv[1];
    if (IsHelp(unknown) || std::strcmp(unknown, "--version") == 0)
        unknown = argv[2];
    std::fprintf(stderr, "tagmark: unknown argument '%s'\nTry 'tagmark --help'.\n", unknown);
    return UsageStatus;
}

} // namespace

int main(int argc, char** argv) {
    if (const int status = ReadArguments(argc, argv); status >= 0)
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? status : 1;
    TPlatformStart start;
    TApplication app(argc, argv);
    start.Done();
    // The menu entry is zarnex-tagmark.desktop: the same name as the
    // window's class on X11 (StartupWMClass) and its app id on Wayland lets
    // task bars and docks show the entry's icon and name for the window.
    QCoreApplication::setApplicationName(QStringLiteral("zarnex-tagmark"));
    QGuiApplication::setDesktopFileName(QStringLiteral("zarnex-tagmark"));
    TMainForm mainForm;
    // One read of the settings file gives the server settings and the
    // program's own options.
    const TProgramSettings settings = ReadProgramSettings();
    // Created hidden; it lives as long as the main window's loop runs. Its
    // controls are made after the main window's first paint (or when it is
    // first opened, should that come sooner).
    TForm1 diagnostics(TForm1::LaterBuild);
    diagnostics.KeepChecking = settings.KeepChecking;
    Form1 = &diagnostics;
    mainForm.SetDiagnostics(diagnostics);
    if (settings.FollowPlugging)
        RunGuarded([&] { mainForm.SetFollowPlugging(true); });
    new TAfterFirstPaint(mainForm, [&diagnostics] {
        QApplication::setWindowIcon(ProgramIcon());
        RunGuarded([&] { diagnostics.Build(); });
    });
    mainForm.show();
    return app.exec();
}
