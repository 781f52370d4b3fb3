#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QtTest>

#include "ModalWatcher.h"
#include "diag/Debug.h"

// The diagnostics window shown with its client aimed at a server on
// loopback, Keep Checking probing every 100 ms and every error box answered
// and recorded: what each Keep Checking case starts from.
class TKeepCheckingWindow {
public:
    explicit TKeepCheckingWindow(int port, const std::string& host = "127.0.0.1") {
        Form.KeepChecking.IntervalMs = 100;
        Form.IdTCPClient1.Host = host;
        Form.IdTCPClient1.Port = port;
        Form.show();
    }

    QCheckBox* Box() { return Form.findChild<QCheckBox*>(QStringLiteral("chkKeepChecking")); }
    void Tick(bool on) { Box()->setChecked(on); }
    // Made at the first tick; null before.
    QLabel* Figures() { return Form.findChild<QLabel*>(QStringLiteral("lblFigures")); }
    QWidget* Graph() { return Form.findChild<QWidget*>(QStringLiteral("grfRoundTrip")); }
    QWidget* Panel() { return Form.findChild<QWidget*>(QStringLiteral("pnlKeepChecking")); }

    TForm1 Form;
    ModalWatcher Boxes;
};
