#include "Main.h"
#include "config/Config.h"
#include "diag/Debug.h"
#include "ui/Application.h"

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TMainForm mainForm;
    ReadServerSettings();
    // Created hidden and never named again: its constructor makes it the
    // window that OpenDiagnostics shows (Form1) and routes the server link's
    // error boxes to QMessageBox.
    TForm1 diagnostics;
    if (ReadFollowPlugging(ConfigFilePath))
        RunGuarded([&] { mainForm.SetFollowPlugging(true); });
    mainForm.show();
    return app.exec();
}
