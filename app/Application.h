#pragma once

#include <QApplication>

// The application object. Its default error report shows an exception that
// leaves an event handler in an error box; the program then goes on.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the text of an exception in the default error report.
void ShowErrorReport(const char* text);
