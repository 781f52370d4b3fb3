#include "Main.h"
#include "config/Config.h"
#include "diag/Debug.h"
#include "ui/Application.h"

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TMainForm mainForm;
    ReadServerSettings();
    // Created hidden; it lives as long as the main window's loop runs.
    TForm1 diagnostics;
    diagnostics.KeepChecking = ReadKeepCheckingSettings(ConfigFilePath);
    Form1 = &diagnostics;
    mainForm.SetDiagnostics(diagnostics);
    if (ReadFollowPlugging(ConfigFilePath))
        RunGuarded([&] { mainForm.SetFollowPlugging(true); });
    mainForm.show();
    return app.exec();
}
