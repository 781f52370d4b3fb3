#pragma once

#include <memory>

#include <QDialog>
#include <QSize>

#include "config/Config.h"
#include "net/Connection.h"
#include "net/LinkStats.h"

class QLabel;
class QTimer;
class TLinkWatch;
class TLinkGraph;

namespace Ui {
class TForm1;
}

// The diagnostics window: checks the link to the server at the press of
// "Get Details". Created hidden at start-up by main, which owns it for the
// whole run and hands it to the main window.
class TForm1 : public QDialog {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    // The window without its controls yet: they are made by Build, which
    // showing the window or using its controls calls first. Start-up makes
    // the window so and builds it once the main window has been painted.
    enum TLaterBuild { LaterBuild };
    TForm1(TLaterBuild, QWidget* parent = nullptr);
    ~TForm1() override;

    void Build();
    void setVisible(bool visible) override;

    void btnGetDetailsClick();

    TTcpClient IdTCPClient1;
    // Where the link's connection problems are shown: an error box over
    // this window unless set otherwise.
    TErrorReporter ReportLinkError;
    // How often "Keep Checking" probes and how far back its graph goes.
    TKeepCheckingSettings KeepChecking;

    // "Keep Checking": repeats the link-speed measurement over one kept
    // connection and draws it under the answers; off whenever the window
    // opens.
    void chkKeepCheckingToggled(bool on);

protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Made when Keep Checking is first ticked: a window opened only for
    // "Get Details" never pays for them.
    void MakeKeepChecking();
    void ProbeDone(const TLinkProbe& probe);
    // Asks for the graph and figures to be shown afresh: at once when they
    // were last shown a while ago, else once that while has passed, so
    // fast probes share one repaint.
    void Refresh();
    void ShowFigures();
    void PlaceMonitor();
    void FitKeepChecking();

    std::unique_ptr<Ui::TForm1> ui;
    TLinkStats m_stats;
    TLinkWatch* m_keepChecking = nullptr;
    QWidget* m_monitor = nullptr;
    TLinkGraph* m_graph = nullptr;
    QLabel* m_figures = nullptr;
    QTimer* m_redraw = nullptr;
    QTimer* m_refresh = nullptr;
    std::int64_t m_shownUs = 0;
    // When the probes began to fail, as the monitor's clock and the wall
    // clock tell it; -1 while the link is up.
    std::int64_t m_downSinceUs = -1;
    QString m_downSince;
    QSize m_sizeBeforeChecking;
    // The form's own font arrives while setupUi still builds the controls.
    bool m_built = false;
};

// The diagnostics window of the running program, set by main; null before.
extern TForm1* Form1;

// Connect time-out for "Get Details", in milliseconds.
extern int DiagConnectTimeoutMs;

// Hands the server settings to the window and shows it modally; returns
// when the user closes it.
void OpenDiagnostics(TForm1& form);

// The same for Form1; raises std::logic_error when main made none, so a
// missing window is reported instead of the command doing nothing.
void OpenDiagnostics();
