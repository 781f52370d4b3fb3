#include "Debug.h"

#include <stdexcept>

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "config/Config.h"
#include "net/ServerDetails.h"
#include "ui/Application.h"
#include "ui/DesignFont.h"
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

TForm1::TForm1(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TForm1>()) {
    ui->setupUi(this);
    // Modal over the main window: minimised, it would leave that window
    // ignoring every click with nothing on screen to say why. Title and
    // close only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    move(261, 504);
    UseDesignFont(this);
    UseOuterDesignSize(this);
    // The value labels start as blanks, which a form file cannot hold.
    ui->lblLinkSpeed->setText(QString(40, QLatin1Char(' ')));
    ui->lblServerVersion->setText(QString(35, QLatin1Char(' ')));
    ui->lblEncryptionVersion->setText(QString(33, QLatin1Char(' ')));
    connect(ui->btnGetDetails, &QPushButton::clicked, this,
            Guarded([this] { btnGetDetailsClick(); }));
    ReportLinkError = [](const std::string& text) { ShowErrorBox(QString::fromLocal8Bit(text)); };
}

void TForm1::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Some window managers offer to minimise any window, whatever its
    // hints; this one comes straight back.
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            activateWindow();
        });
}

TForm1::~TForm1() {
    // Form1 never names a window that is gone.
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::btnGetDetailsClick() {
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
