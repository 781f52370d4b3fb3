// Before Qt, whose "signals" keyword glib's headers use as a name.
#include "MockUsb.h"

#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include "app/Main.h"
#include "device/ChipListing.h"
#include "log/DebugFile.h"
#include "term/TermWindows.h"
#include "tests/common/PortsFixture.h"
#include "tests/common/Waits.h"
#include "ui/Application.h"

namespace {

TUsbDevice Chip(const char* name, const char* devpath, const char* serial) {
    return {name, "fff0", "0001", "1", devpath, QByteArray(serial), QByteArray("K9R USB serial")};
}

// A plugged chip: the device, its interface 00 and its serial port, a pty
// node in the test bed.
struct TPlugged {
    QByteArray Device, Interface, Port;
};

TPlugged Plug(TMockUsb& usb, const char* name, const char* devpath, const char* serial,
              const char* tty) {
    TPlugged plugged;
    plugged.Device = usb.add(Chip(name, devpath, serial));
    plugged.Interface = usb.addInterface(plugged.Device, QByteArray(name) + ":1.0", "00");
    plugged.Port = usb.addPortNode(plugged.Interface, tty, true, {});
    for (const QByteArray& path : {plugged.Device, plugged.Interface, plugged.Port})
        usb.Announce(path, "add");
    return plugged;
}

void Unplug(TMockUsb& usb, const TPlugged& plugged) {
    for (const QByteArray& path : {plugged.Port, plugged.Interface, plugged.Device})
        usb.remove(path);
}

QString ViewText(TTermForm& form) {
    form.FlushView();
    return form.findChild<QPlainTextEdit*>("memView")->toPlainText();
}

} // namespace

// Following the chip through the real library on umockdev's test bed: the
// chip unplugged, then another chip plugged in (whose port the terminal
// must leave alone), then the chip back on another ttyUSB number.
class TestTermFollow : public QObject {
    Q_OBJECT
private slots:
    // The model table, and the session log that the listings finding the
    // chip again write.
    void initTestCase() { QVERIFY(m_fixture.Set()); }

    void unplugAndReplugOnAnotherNode() {
        auto usb = std::make_unique<TMockUsb>();
        const TPlugged first = Plug(*usb, "1-1", "1", "K9R-A", "ttyUSB0");
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        QVERIFY(ListAttachedChips(chips, count));
        QCOMPARE(count, 1);

        TTermSeams seams;
        seams.SettingsPath =
            m_fixture.FilePath(QStringLiteral("TerminalSettings.txt")).toStdString();
        TTermForm& form =
            *OpenTerminal({"K9R-A", "00", "/dev/ttyUSB0", chips[0], false}, nullptr, seams);
        QVERIFY2(form.Follower().State() == TFollowState::Connected, qPrintable(ViewText(form)));

        Unplug(*usb, first);
        QTRY_VERIFY_WITH_TIMEOUT(
            ViewText(form).contains(QStringLiteral("K9R chip K9R-A unplugged - waiting for it")),
            ProgramWaitMs);
        QVERIFY(form.findChild<QLabel*>("lblStatus")->text().startsWith("Waiting"));

        // Another chip: its port is not this terminal's.
        Plug(*usb, "1-2", "2", "K9R-B", "ttyUSB1");
        QTest::qWait(1000);
        QCOMPARE(form.Follower().State(), TFollowState::Waiting);
        QVERIFY(!ViewText(form).contains(QStringLiteral("ttyUSB1")));

        // The chip back, on another node.
        Plug(*usb, "1-3", "3", "K9R-A", "ttyUSB3");
        QTRY_VERIFY_WITH_TIMEOUT(form.Follower().State() == TFollowState::Connected, ProgramWaitMs);
        QVERIFY2(ViewText(form).contains(QStringLiteral("back on /dev/ttyUSB3 - reopened")),
                 qPrintable(ViewText(form)));
        QVERIFY(form.windowTitle().contains(QStringLiteral("/dev/ttyUSB3")));
        form.close();
    }

    // A chip with two ports: one entry a port, by interface, each opening
    // its own window, the second time raising it; a double-click on the
    // main window's row opens the first port's.
    void entriesPerPort() {
        auto usb = std::make_unique<TMockUsb>();
        const QByteArray device = usb->add(Chip("1-4", "4", "K9R-D"));
        for (const char* number : {"00", "01"}) {
            const QByteArray interface =
                usb->addInterface(device, QByteArray("1-4:1.") + number, number);
            usb->addPortNode(interface, QByteArray("ttyUSB") + (number[1] == '0' ? "4" : "5"), true,
                             {});
        }
        TMainForm main;
        main.btnFindDevicesClick();
        auto* list = main.findChild<QTreeWidget*>("lstvDevices");
        QCOMPARE(list->topLevelItemCount(), 1);
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        QVERIFY(ListAttachedChips(chips, count));

        QMenu menu;
        AddTerminalEntries(menu, chips[0], &main);
        QStringList entries;
        for (QAction* entry : menu.actions())
            entries << entry->text();
        QCOMPARE(entries, (QStringList{"Open Terminal on Interface 00 (/dev/ttyUSB4)...",
                                       "Open Terminal on Interface 01 (/dev/ttyUSB5)..."}));
        menu.actions()[1]->trigger();
        TTermForm* second = FindTerminal({"K9R-D", "01", "", std::nullopt, false});
        QVERIFY(second != nullptr);
        QVERIFY2(second->windowTitle().contains(QStringLiteral("/dev/ttyUSB5 (interface 01)")),
                 qPrintable(second->windowTitle()));
        menu.actions()[1]->trigger();
        QCOMPARE(Terminals(), 1);

        emit list->itemDoubleClicked(list->topLevelItem(0), 0);
        TTermForm* first = FindTerminal({"K9R-D", "00", "", std::nullopt, false});
        QVERIFY(first != nullptr && first != second);
        QVERIFY(first->windowTitle().startsWith(QStringLiteral("K9R-D - /dev/ttyUSB4")));
        QCOMPARE(Terminals(), 2);
        first->close();
        second->close();
    }

private:
    static int Terminals() {
        int count = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            count += qobject_cast<TTermForm*>(window) != nullptr && window->isVisible();
        return count;
    }

    TPortsFixture m_fixture;
};

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TestTermFollow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_termfollow.moc"
