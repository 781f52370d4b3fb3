#pragma once

#include <memory>

#include <QDialog>

#include "net/Connection.h"

namespace Ui {
class TForm1;
}

// The diagnostics window: checks the link to the server at the press of
// "Get Details". Created hidden at start-up, it lives until the program ends.
class TForm1 : public QDialog {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void btnGetDetailsClick();

    TTcpClient IdTCPClient1;

protected:
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<Ui::TForm1> ui;
};

// The diagnostics window of the running program, or null before it exists.
extern TForm1* Form1;

// Connect time-out for "Get Details", in milliseconds.
extern int DiagConnectTimeoutMs;

// Hands the server settings to the window and shows it modally; returns
// when the user closes it.
void OpenDiagnostics();
