#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QRegularExpression>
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

    // The probes the figures count, from their last line "(F of N)": the
    // figures are shown a few times a second, not at every probe, so a test
    // waits for a count to be reached, not for one number.
    int Sent() { return Count(2); }
    int Failed() { return Count(1); }

    TForm1 Form;
    ModalWatcher Boxes;

private:
    int Count(int which) {
        if (Figures() == nullptr)
            return 0;
        static const QRegularExpression counts(QStringLiteral("\\((\\d+) of (\\d+)\\)$"));
        const auto match = counts.match(Figures()->text());
        return match.hasMatch() ? match.captured(which).toInt() : 0;
    }
};
