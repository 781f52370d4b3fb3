#include "Application.h"
#include "Main.h"

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TMainForm mainForm;
    mainForm.show();
    return app.exec();
}
