// Before Qt, whose "signals" keyword glib's headers use as a name.
#include "MockUsb.h"

#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include "LogReader.h"
#include "app/Main.h"
#include "log/DebugFile.h"
#include "ui/Application.h"

namespace {

TUsbDevice Chip() {
    return {"1-1", "fff0", "0001", "1", "1", QByteArray("K9R-A"), QByteArray("K9R USB serial")};
}

} // namespace

// Follow Plugging with the real driver library on umockdev's test bed: a
// plugging or unplugging whose events come over a few hundred milliseconds
// gives one refresh and one account line for the whole of it, and an
// unplugged chip leaves the list although its remove events come while it
// is still in sysfs.
class TestPlugging : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        const QString table = m_dir.filePath(QStringLiteral("zxdrv.conf"));
        QFile file(table);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("fff0 0001 5 K9R\n");
        file.close();
        qputenv("ZXDRV_CONF", table.toLocal8Bit());
        m_log = m_dir.filePath(QStringLiteral("LogFile.txt"));
    }
    void init() {
        QFile::remove(m_log);
        m_usb = std::make_unique<TMockUsb>();
    }
    void cleanup() { m_usb.reset(); }

    // The pause between the events of one plugging, as the kernel spreads
    // them: the device, its interface, the driver binding its serial port.
    // Each is far enough from the next that the window reads it on its own.
    void oneRefreshPerPlugging_data() {
        QTest::addColumn<int>("betweenEventsMs");
        for (int ms : {20, 60, 100})
            QTest::newRow(qPrintable(QStringLiteral("%1 ms apart").arg(ms))) << ms;
    }
    void oneRefreshPerPlugging() {
        QFETCH(int, betweenEventsMs);
        TMainForm form;
        LogFilePath = m_log.toStdString();
        form.SetFollowPlugging(true);
        const auto list = form.findChild<QTreeWidget*>("lstvDevices");
        const auto text = form.findChild<QPlainTextEdit*>("memProgress");

        // Plugged in: device, then interface, then serial port.
        const QByteArray chip = m_usb->add(Chip());
        QTest::qWait(betweenEventsMs);
        const QByteArray interface = m_usb->addInterface(chip, "1-1:1.0", "00");
        QTest::qWait(betweenEventsMs);
        const QByteArray port = m_usb->addPort(interface, "ttyUSB0");
        QTRY_COMPARE(list->topLevelItemCount(), 1);
        WaitPastABurst();
        QCOMPARE(Refreshes(), 1);
        QCOMPARE(text->toPlainText().split(QLatin1Char('\n')).first(),
                 QStringLiteral("K9R chip plugged in"));
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("K9R-A"));

        // Unplugged: each remove event comes while its device is still in
        // sysfs, the port's first and the device's last; all of them leave
        // sysfs a moment after the device's own event.
        QFile::remove(m_log);
        for (const QByteArray& path : {port, interface}) {
            m_usb->Announce(path, "remove");
            QTest::qWait(betweenEventsMs);
        }
        m_usb->Announce(chip, "remove");
        QTest::qWait(20);
        for (const QByteArray& path : {port, interface, chip})
            m_usb->Drop(path);
        QTRY_COMPARE(Refreshes(), 1);
        WaitPastABurst();
        QCOMPARE(Refreshes(), 1);
        QCOMPARE(list->topLevelItemCount(), 0);
        QCOMPARE(text->toPlainText().split(QLatin1Char('\n')),
                 (QStringList{"K9R chip unplugged", "Retrieving device list", "No Devices found"}));
    }

private:
    // Long enough for a second refresh of the same burst to show, were one
    // to come.
    static void WaitPastABurst() { QTest::qWait(1000); }

    int Refreshes() const { return LogMessages(m_log).count(QStringLiteral("Retrieving device list")); }

    QTemporaryDir m_dir;
    QString m_log;
    std::unique_ptr<TMockUsb> m_usb;
};

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TestPlugging test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_plugging.moc"
