#pragma once

#include <functional>
#include <utility>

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

// Runs one piece of work under the default error report: an exception it
// raises is shown, and the caller goes on. The program's one error boundary.
void RunGuarded(const std::function<void()>& work);

// A handler for connect() that runs under the default error report. The
// exception is caught before it reaches Qt's event delivery, which is not
// built to be unwound; notify() is only the last resort.
template <class Handler> auto Guarded(Handler handler) {
    return [handler = std::move(handler)]() { RunGuarded(handler); };
}
