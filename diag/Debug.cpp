#include "Debug.h"

#include <QPushButton>

#include "config/Config.h"
#include "net/ServerDetails.h"
#include "ui/Application.h"
#include "ui/ErrorBox.h"
#include "ui_Debug.h"

TForm1* Form1 = nullptr;
int DiagConnectTimeoutMs = 0;

TForm1::TForm1(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TForm1>()) {
    ui->setupUi(this);
    move(261, 504);
    // The value labels start as blanks, which a form file cannot hold.
    ui->lblLinkSpeed->setText(QString(40, QLatin1Char(' ')));
    ui->lblServerVersion->setText(QString(35, QLatin1Char(' ')));
    ui->lblEncryptionVersion->setText(QString(33, QLatin1Char(' ')));
    connect(ui->btnGetDetails, &QPushButton::clicked, this,
            Guarded([this] { btnGetDetailsClick(); }));
    SetErrorBoxHandler([](const std::string& text) { ShowErrorBox(QString::fromLocal8Bit(text)); });
    if (Form1 == nullptr)
        Form1 = this;
}

TForm1::~TForm1() {
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::btnGetDetailsClick() {
    TServerLink link{IdTCPClient1};
    TServerDetails details;
    if (GetServerDetails(link, DiagConnectTimeoutMs, details) != TConnectOutcome::Connected)
        return;

    ui->lblLinkSpeed->setText(QString::number(details.LinkSpeedMs));
    ui->lblServerVersion->setText(QString::fromLocal8Bit(details.ServerVersion));
    ui->lblEncryptionVersion->setText(QString::fromLocal8Bit(details.EncryptionVersion));
}

void OpenDiagnostics() {
    if (Form1 == nullptr)
        return;
    Form1->IdTCPClient1.Host = ServerSettings.Host;
    Form1->IdTCPClient1.Port = ServerSettings.Port;
    DiagConnectTimeoutMs = ServerSettings.ConnectTimeoutMs;
    ReadTimeoutMs = DetailsReadTimeoutMs;
    Form1->exec();
}
