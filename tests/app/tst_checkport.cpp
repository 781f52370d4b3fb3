// glib before Qt: Qt defines "signals" as a keyword, glib uses it as a name.
#include "MockUsb.h"

#include "FakeSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>

#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTreeWidget>
#include <QtTest>

#include "app/CheckPort.h"
#include "app/Main.h"
#include "device/ZXK9RChip.h"
#include "log/DebugFile.h"
#include "ports/SystemView.h"
#include "sys/FileDescriptor.h"

namespace {

constexpr char TestTable[] = "fff0 0001 5 K9R\n";

QString PlainToolTip(const QTreeWidgetItem* row) {
    return QTextDocumentFragment::fromHtml(row->toolTip(0)).toPlainText();
}

TCheckPortForm* OpenForm() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TCheckPortForm*>(widget);
            form != nullptr && form->isVisible())
            return form;
    return nullptr;
}

} // namespace

// The window over the real library on the umockdev test bed.
class TestCheckPort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        std::setlocale(LC_ALL, "C");
        QVERIFY(m_dir.isValid());
        LogFilePath = m_dir.filePath(QStringLiteral("LogFile.txt")).toStdString();
        const QString table = m_dir.filePath(QStringLiteral("zxdrv.conf"));
        QFile file(table);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(TestTable);
        file.close();
        qputenv("ZXDRV_CONF", table.toLocal8Bit());
    }
    void init() { m_usb = std::make_unique<TMockUsb>(); }
    void cleanup() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<TCheckPortForm*>(widget) != nullptr)
                delete widget;
        m_usb.reset();
    }

    // A dual chip: both ports in the tooltip in interface order, and
    // "Check Port..." over the row opens the window with both.
    void dualChipFromTheRowMenu() {
        AddDualChip("ZX9R0001A");
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::mouseClick(form.findChild<QPushButton*>("btnFindDevices"), Qt::LeftButton);
        auto* list = form.findChild<QTreeWidget*>("lstvDevices");
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(PlainToolTip(list->topLevelItem(0)),
                 QStringLiteral("USB bus 1, port 1\n"
                                "serial port /dev/ttyUSB10 (interface 00): you can open it\n"
                                "serial port /dev/ttyUSB9 (interface 01): you can open it"));

        const QPoint at = list->visualItemRect(list->topLevelItem(0)).center();
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
        QTimer::singleShot(0, &form, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return;
            for (QAction* action : menu->actions())
                if (action->text() == QLatin1String("Check Port..."))
                    action->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        TCheckPortForm* check = OpenForm();
        QVERIFY(check != nullptr);
        QCOMPARE(check->windowTitle(), QStringLiteral("Check Port - ZX9R0001A"));
        const QString text = Findings(*check);
        const qsizetype first = text.indexOf(QStringLiteral("Port /dev/ttyUSB10 (interface 00"));
        const qsizetype second = text.indexOf(QStringLiteral("Port /dev/ttyUSB9 (interface 01"));
        QVERIFY2(first > 0 && second > first, qPrintable(text));
        QVERIFY(text.contains(QStringLiteral(
            "its stable names: /dev/serial/by-id/usb-Zarnex_K9R_ZX9R0001A-if01-port0.")));
    }

    // Each finding in the window, with its fix, as selectable plain text.
    void findingsInTheWindow_data() {
        QTest::addColumn<QByteArray>("driver");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("processes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("fine") << QByteArray("k9r") << 0660 << "in group"
                              << ""
                              << QStringList{"    ok: You can open /dev/ttyUSB0 (interface 00); "
                                             "its stable names: /dev/serial/by-id/k9r-port."};
        QTest::newRow("not in the group")
            << QByteArray("k9r") << 0660 << "not in group"
            << ""
            << QStringList{"    not-in-group: You may not open /dev/ttyUSB0 for reading and "
                           "writing (crw-rw----, group dialout): you are not in group dialout.",
                           "      Fix: As root: usermod -aG dialout pat, then log out and in "
                           "again. Or install the udev rule that Check Port's \"Copy udev Rule\" "
                           "(or \"tagmark-cli rule\" with the chip's serial number) gives, which "
                           "lets the person at the seat open it."};
        QTest::newRow("added, not logged in again")
            << QByteArray("k9r") << 0660 << "added"
            << ""
            << QStringList{"    group-not-active: You may not open /dev/ttyUSB0 for reading and "
                           "writing (crw-rw----, group dialout): you are in group dialout, but "
                           "this session started before you were added.",
                           "      Fix: Log out and in again (a new login has the group; \"newgrp "
                           "dialout\" gives it to one shell)."};
        QTest::newRow("busy")
            << QByteArray("k9r") << 0660 << "in group"
            << "held"
            << QStringList{"    busy: /dev/ttyUSB0 is open in minicom (process 77): a second "
                           "program that opens it garbles what both read.",
                           "      Fix: Close the port in that program, or end it (kill 77)."};
        QTest::newRow("ModemManager")
            << QByteArray("k9r") << 0660 << "in group"
            << "ModemManager"
            << QStringList{"    modem-manager: ModemManager runs (process 88, user root) and the port's "
                           "udev properties do not carry ID_MM_DEVICE_IGNORE=1: it may probe the "
                           "port for up to half a minute after every plug."};
        QTest::newRow("no driver")
            << QByteArray() << 0660 << "in group"
            << ""
            << QStringList{"  No serial port",
                           "    no-driver: The chip's interface 00 has no driver bound, so it "
                           "has no serial port."};
        QTest::newRow("usbfs")
            << QByteArray("usbfs") << 0660 << "in group"
            << ""
            << QStringList{"  No serial port",
                           "    usbfs-claimed: The chip's interface 00 is claimed through usbfs "
                           "by another program, so it has no serial port. No process that can be "
                           "seen here holds the chip's node open."};
    }
    void findingsInTheWindow() {
        QFETCH(QByteArray, driver);
        QFETCH(int, mode);
        QFETCH(QString, who);
        QFETCH(QString, processes);
        QFETCH(QStringList, lines);
        const QByteArray chip = m_usb->add(
            TUsbDevice{"1-1", "fff0", "0001", "1", "1", QByteArray("A"), QByteArray("K9R")});
        const QByteArray interface = m_usb->addInterface(chip, "1-1:1.0", "00");
        if (!driver.isEmpty())
            m_usb->bindDriver(interface, driver);
        if (driver != "usbfs" && !driver.isEmpty()) {
            m_usb->addPortNode(interface, "ttyUSB0", true,
                               {"DEVLINKS", "/dev/serial/by-id/k9r-port"});
            QVERIFY(SetNode("/dev/ttyUSB0", 0, Dialout, mode_t(mode)));
        }
        const auto chips = List();
        QCOMPARE(chips.size(), std::size_t(1));
        std::vector<TProcessInfo> table;
        if (processes == QLatin1String("held"))
            table.push_back({77, User, "minicom", true, {*StatNode("/dev/ttyUSB0")}});
        if (processes == QLatin1String("ModemManager"))
            table.push_back({88, 0, "ModemManager", true, {}});
        const std::vector<gid_t> session = who == QLatin1String("in group")
                                               ? std::vector<gid_t>{User, Dialout}
                                               : std::vector<gid_t>{User};
        const std::vector<gid_t> database = who == QLatin1String("not in group")
                                                ? std::vector<gid_t>{User}
                                                : std::vector<gid_t>{User, Dialout};
        TCheckPortForm form(chips[0], nullptr, std::make_shared<TFakeIdentity>(User, session, database),
                            std::make_shared<TFakeProcesses>(table), {m_dir.path().toStdString()});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QStringList shown = Findings(form).split('\n');
        for (const QString& line : lines)
            QVERIFY2(shown.contains(line), qPrintable(Findings(form)));
        // The text box is plain text a user can select and copy, not edit.
        auto* box = form.findChild<QPlainTextEdit*>("memFindings");
        QVERIFY(box->isReadOnly());
        QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    }

    // The rule on the clipboard; a serial number that cannot be matched
    // safely gives none, and the window says why.
    void copyUdevRule_data() {
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QString>("said");
        QTest::newRow("plain serial")
            << QByteArray("ZX9R0001A") << true << "The udev rule is on the clipboard";
        QTest::newRow("double quote in the serial")
            << QByteArray("ZX\"9") << false << "a double quote";
    }
    void copyUdevRule() {
        QFETCH(QByteArray, serial);
        QFETCH(bool, made);
        QFETCH(QString, said);
        AddDualChip(serial);
        const auto chips = List();
        QCOMPARE(chips.size(), std::size_t(1));
        TCheckPortForm form(chips[0]);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QApplication::clipboard()->setText(QStringLiteral("before"));
        auto* copy = form.findChild<QPushButton*>("btnCopyRule");
        QCOMPARE(copy->text(), QStringLiteral("Copy udev Rule"));
        QCOMPARE(copy->isEnabled(), made);
        QTest::mouseClick(copy, Qt::LeftButton);
        const QString clipboard = QApplication::clipboard()->text();
        if (made) {
            QVERIFY(clipboard.contains(
                QStringLiteral("ATTRS{serial}==\"ZX9R0001A\", ENV{ID_USB_INTERFACE_NUM}==\"01\", "
                               "SYMLINK+=\"k9r-ZX9R0001A-if01\"")));
            QVERIFY(clipboard.contains(QStringLiteral("sudo udevadm control --reload")));
        } else {
            QCOMPARE(clipboard, QStringLiteral("before"));
        }
        QVERIFY2(form.findChild<QLabel*>("lblRuleStatus")->text().contains(said),
                 qPrintable(form.findChild<QLabel*>("lblRuleStatus")->text()));
    }

    // Refresh checks again: a node opened up since is reported as fine.
    void refresh() {
        AddDualChip("R1");
        QVERIFY(SetNode("/dev/ttyUSB10", 0, Dialout, 0600));
        QVERIFY(SetNode("/dev/ttyUSB9", 0, Dialout, 0660));
        const auto chips = List();
        TCheckPortForm form(chips[0], nullptr,
                            std::make_shared<TFakeIdentity>(User, std::vector<gid_t>{User, Dialout},
                                                            std::vector<gid_t>{User, Dialout}),
                            std::make_shared<TFakeProcesses>(std::vector<TProcessInfo>{}),
                            {m_dir.path().toStdString()});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(Findings(form).contains(
            QStringLiteral("    no-access: You may not open /dev/ttyUSB10")));
        QVERIFY(SetNode("/dev/ttyUSB10", 0, Dialout, 0660));
        QTest::mouseClick(form.findChild<QPushButton*>("btnRefresh"), Qt::LeftButton);
        QVERIFY(!Findings(form).contains(QStringLiteral("no-access")));
        QVERIFY(Findings(form).contains(QStringLiteral("    ok: You can open /dev/ttyUSB10")));
    }

    // Keyboard and screen reader: the controls are named, Tab goes from
    // the findings through the buttons, Escape closes.
    void keyboardAndScreenReader() {
        AddDualChip("K1");
        const auto chips = List();
        TCheckPortForm form(chips[0]);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* box = form.findChild<QPlainTextEdit*>("memFindings");
        QCOMPARE(QApplication::focusWidget(), box);
        QStringList order;
        for (int i = 0; i < 4; ++i) {
            order << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, (QStringList{"memFindings", "btnCopyRule", "btnRefresh", "btnClose"}));
        QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name),
                 QStringLiteral("Ports and findings"));
        QCOMPARE(QAccessible::queryAccessibleInterface(form.findChild<QLabel*>("lblChip"))
                     ->text(QAccessible::Name),
                 QStringLiteral("Chip"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!form.isVisible());
    }

private:
    void AddDualChip(const QByteArray& serial) {
        const QByteArray chip =
            m_usb->add(TUsbDevice{"1-1", "fff0", "0001", "1", "1", serial, QByteArray("K9R")});
        const QByteArray second = m_usb->addInterface(chip, "1-1:1.1", "01");
        const QByteArray first = m_usb->addInterface(chip, "1-1:1.0", "00");
        m_usb->bindDriver(first, "k9r");
        m_usb->bindDriver(second, "k9r");
        m_usb->addPortNode(
            second, "ttyUSB9", true,
            {"DEVLINKS", "/dev/serial/by-id/usb-Zarnex_K9R_" + serial + "-if01-port0"});
        m_usb->addPortNode(
            first, "ttyUSB10", true,
            {"DEVLINKS", "/dev/serial/by-id/usb-Zarnex_K9R_" + serial + "-if00-port0"});
    }

    bool SetNode(const QByteArray& node, uid_t owner, gid_t group, mode_t mode) {
        const QByteArray path = m_usb->rootDir() + node;
        char target[4096];
        const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
        const QByteArray real = length > 0 ? QByteArray(target, length) : path;
        return ::chown(real.constData(), owner, group) == 0 && ::chmod(real.constData(), mode) == 0;
    }

    static TADeviceInfoNode List() {
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        if (!ListAttachedChips(chips, count))
            return {};
        chips.resize(static_cast<std::size_t>(count));
        return chips;
    }

    static QString Findings(const TCheckPortForm& form) {
        return form.findChild<QPlainTextEdit*>("memFindings")->toPlainText();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TMockUsb> m_usb;
};

QTEST_MAIN(TestCheckPort)
#include "tst_checkport.moc"
