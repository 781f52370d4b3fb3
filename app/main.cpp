#include "Main.h"
#include "Application.h"
#include "config/Config.h"
#include "diag/Debug.h"

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TMainForm mainForm;
    ReadServerSettings();
    TForm1 diagnostics;
    mainForm.show();
    return app.exec();
}
