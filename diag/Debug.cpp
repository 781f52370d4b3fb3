#include "Debug.h"

#include <algorithm>
#include <stdexcept>

#include <QCheckBox>
#include <QEvent>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QTimer>

#include "LinkWatch.h"
#include "LinkGraph.h"

#include "config/Config.h"
#include "net/ServerDetails.h"
#include "ui/Application.h"
#include "ui/DesignFont.h"
#include "ui/DesignPlace.h"
#include "ui/DesignSize.h"
#include "ui/ErrorBox.h"
#include "ui_Debug.h"

namespace {

// A value label is as wide as its text, as on the platform the window was
// drawn for, so a long server text shows whole once the window is widened;
// the tooltip holds the whole text too. Server text is shown as plain text:
// the tooltip, which would read markup, gets it escaped.
void ShowValue(QLabel* label, const QString& text) {
    label->setText(text);
    label->resize(label->sizeHint().width(), label->height());
    label->setToolTip(
        text.isEmpty()
            ? QString()
            : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped()));
    label->setAccessibleDescription(text);
    // A label that is only selectable takes focus from a click alone; an
    // answer is reached by Tab too, once there is one to select and copy.
    label->setFocusPolicy(text.isEmpty() ? Qt::ClickFocus : Qt::StrongFocus);
}

} // namespace

TForm1* Form1 = nullptr;
int DiagConnectTimeoutMs = 0;

TForm1::TForm1(QWidget* parent) : TForm1(LaterBuild, parent) {
    Build();
}

TForm1::TForm1(TLaterBuild, QWidget* parent) : QDialog(parent) {
    // Modal over the main window: minimised, it would leave that window
    // ignoring every click with nothing on screen to say why. Title and
    // close only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    ReportLinkError = [](const std::string& text) { ShowErrorBox(QString::fromLocal8Bit(text)); };
}

void TForm1::Build() {
    if (ui != nullptr)
        return;
    ui = std::make_unique<Ui::TForm1>();
    ui->setupUi(this);
    move(261, 504);
    UseDesignPlace(this);
    UseDesignFont(this);
    UseOuterDesignSize(this);
    // The value labels start as blanks, which a form file cannot hold.
    ui->lblLinkSpeed->setText(QString(40, QLatin1Char(' ')));
    ui->lblServerVersion->setText(QString(35, QLatin1Char(' ')));
    ui->lblEncryptionVersion->setText(QString(33, QLatin1Char(' ')));
    connect(ui->btnGetDetails, &QPushButton::clicked, this,
            Guarded([this] { btnGetDetailsClick(); }));
    m_built = true;
    FitKeepChecking();
    connect(ui->chkKeepChecking, &QCheckBox::toggled, this,
            [this](bool on) { RunGuarded([&] { chkKeepCheckingToggled(on); }); });
}

void TForm1::setVisible(bool visible) {
    if (visible)
        Build();
    QDialog::setVisible(visible);
}

void TForm1::MakeKeepChecking() {
    if (m_keepChecking != nullptr)
        return;
    // The graph and figures show only while it runs, so until it is ticked
    // the window is the one designed.
    m_keepChecking = new TLinkWatch(this, [this](const TLinkProbe& probe) { ProbeDone(probe); });
    m_monitor = new QWidget(this);
    m_monitor->setObjectName(QStringLiteral("pnlKeepChecking"));
    m_monitor->hide();
    m_graph = new TLinkGraph(m_monitor, m_stats);
    m_figures = new QLabel(m_monitor);
    m_figures->setObjectName(QStringLiteral("lblFigures"));
    m_figures->setTextFormat(Qt::PlainText);
    m_figures->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain, not selectable: its text changes with every showing, which
    // would drop any selection at once, and a selectable label lays its
    // text out as a whole document each time. Screen readers have the text
    // and its accessible description.
    m_figures->setAccessibleName(QStringLiteral("Round trip figures"));
    // Time runs on in the graph while a pause between reconnects sends no
    // probe.
    m_redraw = new QTimer(this);
    m_redraw->setInterval(1000);
    connect(m_redraw, &QTimer::timeout, this, [this] { Refresh(); });
    m_refresh = new QTimer(this);
    m_refresh->setSingleShot(true);
    connect(m_refresh, &QTimer::timeout, this, [this] {
        m_shownUs = TLinkMonitor::NowUs();
        m_stats.Prune(m_shownUs);
        ShowFigures();
        m_graph->update();
    });
}

void TForm1::chkKeepCheckingToggled(bool on) {
    if (!on && m_keepChecking == nullptr)
        return;
    Build();
    if (!on) {
        // At once: the probes stop and the connection closes now.
        m_keepChecking->Stop();
        m_redraw->stop();
        m_refresh->stop();
        m_monitor->hide();
        if (m_sizeBeforeChecking.isValid())
            resize(m_sizeBeforeChecking);
        return;
    }
    MakeKeepChecking();
    m_stats = TLinkStats(std::int64_t{KeepChecking.SpanSeconds} * 1000000);
    m_downSinceUs = -1;
    m_graph->SetStartUs(TLinkMonitor::NowUs());
    const int minutes = KeepChecking.SpanSeconds / 60;
    m_graph->setAccessibleName(KeepChecking.SpanSeconds % 60 == 0
                                   ? QStringLiteral("Round trip of the last %1 min").arg(minutes)
                                   : QStringLiteral("Round trip of the last %1 s")
                                         .arg(KeepChecking.SpanSeconds));
    ShowFigures();
    m_sizeBeforeChecking = size();
    // Room for the graph under the answers, in the window's own units.
    resize(std::max(width(), 480), std::max(height(), 330));
    PlaceMonitor();
    m_monitor->show();

    TLinkMonitorSettings settings;
    settings.Host = IdTCPClient1.Host;
    settings.Port = IdTCPClient1.Port;
    settings.IntervalMs = KeepChecking.IntervalMs;
    // A probe not connected or answered within twice the interval (at least
    // 2 s, at most the ini's connect time-out for the connect) counts as
    // failed, so the graph marks a dead link within seconds; the connection
    // is then made again.
    settings.ReplyTimeoutMs = std::max(2000, 2 * KeepChecking.IntervalMs);
    settings.ConnectTimeoutMs = DiagConnectTimeoutMs > 0
                                    ? std::min(DiagConnectTimeoutMs, settings.ReplyTimeoutMs)
                                    : settings.ReplyTimeoutMs;
    m_keepChecking->Start(settings);
    m_redraw->start();
}

void TForm1::ProbeDone(const TLinkProbe& probe) {
    m_stats.Add(probe);
    if (probe.Answered) {
        m_downSinceUs = -1;
    } else if (m_downSinceUs < 0) {
        m_downSinceUs = probe.StartUs;
        const qint64 agoMs = (TLinkMonitor::NowUs() - probe.StartUs) / 1000;
        m_downSince = QTime::currentTime().addMSecs(static_cast<int>(-agoMs)).toString(
            QStringLiteral("HH:mm:ss"));
    }
    Refresh();
}

void TForm1::Refresh() {
    if (m_refresh->isActive())
        return;
    // At most two showings a second, however fast the probes come: a probe
    // a second or slower still shows at once.
    constexpr std::int64_t GapUs = 500000;
    const std::int64_t next = m_shownUs + GapUs - TLinkMonitor::NowUs();
    m_refresh->start(static_cast<int>(std::clamp<std::int64_t>(next, 0, GapUs) / 1000));
}

void TForm1::ShowFigures() {
    const QString text =
        LinkFiguresText(m_stats.Figures(), m_downSinceUs >= 0 ? m_downSince : QString());
    if (text == m_figures->text())
        return;
    m_figures->setText(text);
    m_figures->setAccessibleDescription(text);
    m_graph->setAccessibleDescription(text);
}

void TForm1::PlaceMonitor() {
    // Under the answers, the figures at the right, the graph taking the rest.
    const int top = ui->lblEncryptionVersion->geometry().bottom() + 12;
    m_monitor->setGeometry(8, top, width() - 16, height() - top - 8);
    const QFontMetrics metrics = m_figures->fontMetrics();
    const int figuresWidth =
        std::max(metrics.horizontalAdvance(QStringLiteral("Failed: 100.0 % (9999 of 9999)")),
                 metrics.horizontalAdvance(QStringLiteral("Current: down since 00:00:00"))) +
        8;
    m_figures->setGeometry(m_monitor->width() - figuresWidth, 0, figuresWidth, m_monitor->height());
    m_graph->setGeometry(0, 0, m_monitor->width() - figuresWidth - 8, m_monitor->height());
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (m_monitor != nullptr && m_monitor->isVisible())
        PlaceMonitor();
}

void TForm1::hideEvent(QHideEvent* event) {
    // Closing the window ends Keep Checking; it is off when the window opens.
    // (A window manager's minimising is undone in changeEvent.)
    if (!event->spontaneous() && ui != nullptr)
        ui->chkKeepChecking->setChecked(false);
    QDialog::hideEvent(event);
}

void TForm1::FitKeepChecking() {
    // As wide as its text in the face of the moment, ending just left of
    // "Get Details".
    QCheckBox* box = ui->chkKeepChecking;
    const int width = box->sizeHint().width();
    box->setGeometry(std::max(4, ui->btnGetDetails->x() - 4 - width), box->y(), width,
                     box->height());
}

void TForm1::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The form's own font arrives while setupUi still builds the controls.
    if (event->type() == QEvent::FontChange && m_built)
        FitKeepChecking();
    // Some window managers offer to minimise any window, whatever its
    // hints; this one comes straight back.
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            activateWindow();
        });
}

TForm1::~TForm1() {
    // Before the figures and graph the probe handler draws on are gone.
    if (m_keepChecking != nullptr)
        m_keepChecking->Stop();
    // Form1 never names a window that is gone.
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::btnGetDetailsClick() {
    Build();
    TServerLink link{IdTCPClient1, ReportLinkError};
    TServerDetails details;
    if (GetServerDetails(link, DiagConnectTimeoutMs, details) != TConnectOutcome::Connected)
        return;

    ShowValue(ui->lblLinkSpeed, QString::number(details.LinkSpeedMs));
    ShowValue(ui->lblServerVersion, QString::fromLocal8Bit(details.ServerVersion));
    ShowValue(ui->lblEncryptionVersion, QString::fromLocal8Bit(details.EncryptionVersion));
}

void OpenDiagnostics(TForm1& form) {
    form.IdTCPClient1.Host = ServerSettings.Host;
    form.IdTCPClient1.Port = ServerSettings.Port;
    DiagConnectTimeoutMs = ServerSettings.ConnectTimeoutMs;
    ReadTimeoutMs = DetailsReadTimeoutMs;
    form.exec();
}

void OpenDiagnostics() {
    if (Form1 == nullptr)
        throw std::logic_error("The diagnostics window has not been created");
    OpenDiagnostics(*Form1);
}
