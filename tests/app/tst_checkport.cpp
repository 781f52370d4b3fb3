// glib before Qt: Qt defines "signals" as a keyword, glib uses it as a name.
#include "MockUsb.h"

#include "FakeSystem.h"
#include "PortsFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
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

// The tooltip is parsed as HTML and compared as plain text, so a test states the words and line
// breaks and does not depend on the markup.
QString PlainToolTip(const QTreeWidgetItem* row) {
    return QTextDocumentFragment::fromHtml(row->toolTip(0)).toPlainText();
}

// Goes through all top-level widgets because the form opened from the menu is not handed back to
// the test. A closed form that still waits for its deletion is hidden and so passed over; null
// means no window opened.
TCheckPortForm* OpenForm() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TCheckPortForm*>(widget);
            form != nullptr && form->isVisible())
            return form;
    return nullptr;
}

// A process table whose scan lasts until the test releases it (or a
// minute passes): a busy machine's /proc.
class TSlowProcesses : public IProcessTable {
public:
    // The request is noted before the wait and the end is counted after it, so a test can tell a
    // scan that has started from one that has finished. Waiting gives up the mutex, which lets a
    // second scan enter and Asked be called meanwhile. The predicate makes a scan that starts
    // after Release go straight through.
    std::vector<TProcessInfo> Processes(const std::optional<TNodeSet>& wanted) const override {
        std::unique_lock lock(m_mutex);
        m_asked.push_back(wanted);
        m_released.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; });
        ++m_done;
        return {};
    }
    // The flag is set under the mutex, so a scan cannot miss the wake-up between testing the flag
    // and going to sleep. Since more than one scan may be waiting, all are notified, and that
    // after the lock is dropped so they need not wait for it again.
    void Release() {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_released.notify_all();
    }
    // Hands out a copy, so the test can walk the requests while scan threads go on adding to the
    // list.
    std::vector<std::optional<TNodeSet>> Asked() const {
        const std::lock_guard lock(m_mutex);
        return m_asked;
    }
    int Done() const {
        const std::lock_guard lock(m_mutex);
        return m_done;
    }

private:
    // The scan is const in the interface but has to lock, wait and record here, hence the mutable
    // members. They are shared between the scan threads and the test's thread, and each access
    // holds this mutex.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_released;
    bool m_open = false;
    mutable int m_done = 0;
    mutable std::vector<std::optional<TNodeSet>> m_asked;
};

} // namespace

// The window over the real library on the umockdev test bed.
class TestCheckPort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_fixture.Set()); }
    // Qt Test calls this before every test function and every data row, so each row starts on a
    // test bed without the chips of the row before.
    void init() { m_usb = std::make_unique<TMockUsb>(); }
    // A check still running reads /proc through umockdev's preload, which
    // reads the environment the test bed's end changes: each ends first.
    void cleanup() {
        // Forms on a test's stack are gone by now. What is found here was made on the heap, by the
        // menu or by OpenCheckPort, or was left by a test that stopped early at a failed check.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TCheckPortForm*>(widget)) {
                QTRY_VERIFY_WITH_TIMEOUT(!form->IsChecking(), 10000);
                delete widget;
            }
        // A check can outlive its window, as when a form is closed during a scan, so waiting for
        // the forms above is not enough. The count over all checks must reach zero before the test
        // bed goes.
        QTRY_VERIFY_WITH_TIMEOUT(TCheckPortForm::ChecksRunning() == 0, 10000);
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
        // The timer is set before the context menu event is sent: a menu that runs its own event
        // loop holds up sendEvent until it closes, and the timer fires inside that loop to pick
        // the entry. If no menu came up, nothing is triggered and the test fails below for want of
        // a form.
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
        // Interface 00 has ttyUSB10 and interface 01 has ttyUSB9, so sorting by node name or
        // number would put them the other way round and fail here.
        QVERIFY2(first > 0 && second > first, qPrintable(text));
        QVERIFY(text.contains(QStringLiteral(
            "its stable names: /dev/serial/by-id/usb-Zarnex_K9R_ZX9R0001A-if01-port0.")));
    }

    // Each finding in the window, with its fix, as selectable plain text.
    void findingsInTheWindow_data() {
        // An empty driver leaves the interface unbound. The text in "who" picks the groups of the
        // session and of the user database, "processes" picks the entry in the process table, and
        // "lines" holds whole lines that the report must contain.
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
        // Differs from the row before only in the database, which already lists the group while
        // the session does not have it. The advice changes with that, from joining the group to
        // logging in again.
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
        // The fake ModemManager holds no node open, so this finding rests on the process running
        // and on the port's properties, unlike the busy row, which needs an open node.
        QTest::newRow("ModemManager")
            << QByteArray("k9r") << 0660 << "in group"
            << "ModemManager"
            << QStringList{
                   "    modem-manager: ModemManager runs (process 88, user root) and the port's "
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
        // An interface claimed through usbfs, or one without a driver, gets no serial node. The
        // mode column therefore has no effect in those two rows.
        if (driver != "usbfs" && !driver.isEmpty()) {
            m_usb->addPortNode(interface, "ttyUSB0", true,
                               {"DEVLINKS", "/dev/serial/by-id/k9r-port"});
            QVERIFY(SetNode("/dev/ttyUSB0", 0, Dialout, mode_t(mode)));
        }
        const auto chips = List();
        QCOMPARE(chips.size(), std::size_t(1));
        std::vector<TProcessInfo> table;
        // The process holds the node by the identity StatNode gives for it, not by its path. The
        // node must exist by then, so the table is filled after the port is added, and "held" is
        // used only in a row that has a port.
        if (processes == QLatin1String("held"))
            table.push_back({77, User, "minicom", true, {*StatNode("/dev/ttyUSB0")}});
        if (processes == QLatin1String("ModemManager"))
            table.push_back({88, 0, "ModemManager", true, {}});
        // Together the two lists give the three cases: "in group" has the group in both, "not in
        // group" in neither, and "added" in the database alone. User also serves as the id of the
        // user's own group, which is in every list.
        const std::vector<gid_t> session = who == QLatin1String("in group")
                                               ? std::vector<gid_t>{User, Dialout}
                                               : std::vector<gid_t>{User};
        const std::vector<gid_t> database = who == QLatin1String("not in group")
                                                ? std::vector<gid_t>{User}
                                                : std::vector<gid_t>{User, Dialout};
        // Identity and processes are fakes, so the findings do not depend on who runs the test or
        // on what else runs on the machine.
        TCheckPortForm form(
            chips[0], nullptr, std::make_shared<TFakeIdentity>(User, session, database),
            std::make_shared<TFakeProcesses>(table), {m_fixture.Folder().toStdString()});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QStringList shown = Findings(form).split('\n');
        // Compares whole lines of the unwrapped report, leading blanks included, so a finding at
        // another indent fails as well. Lines that are not listed are not looked at.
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
        // "said" is a part of the status label's text: the success message in one row, the reason
        // for the refusal in the other.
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
        // The clipboard outlives a row, so a known text is put there first. When no rule is made,
        // finding it unchanged shows that the click copied nothing.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        auto* copy = form.findChild<QPushButton*>("btnCopyRule");
        QCOMPARE(copy->text(), QStringLiteral("Copy udev Rule"));
        QVERIFY(QTest::qWaitFor([&] { return !form.IsChecking(); }, 30000));
        // The button's state is read once the check has ended, because it stays off while a check
        // runs. The click is then made in both rows, to cover the disabled button too.
        QCOMPARE(copy->isEnabled(), made);
        QTest::mouseClick(copy, Qt::LeftButton);
        const QString clipboard = QApplication::clipboard()->text();
        if (made) {
            // Looks at the second port's part of the rule: serial number and interface number are
            // matched together, and both go into the link name, which keeps the two ports of one
            // chip apart.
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
        // With mode 0600 the group has no rights, so being in dialout does not help and the
        // finding is no-access. The other port is fine from the start, which lets the test later
        // expect that no-access is gone from the whole report.
        QVERIFY(SetNode("/dev/ttyUSB10", 0, Dialout, 0600));
        QVERIFY(SetNode("/dev/ttyUSB9", 0, Dialout, 0660));
        const auto chips = List();
        TCheckPortForm form(chips[0], nullptr,
                            std::make_shared<TFakeIdentity>(User, std::vector<gid_t>{User, Dialout},
                                                            std::vector<gid_t>{User, Dialout}),
                            std::make_shared<TFakeProcesses>(std::vector<TProcessInfo>{}),
                            {m_fixture.Folder().toStdString()});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(Findings(form).contains(
            QStringLiteral("    no-access: You may not open /dev/ttyUSB10")));
        QVERIFY(SetNode("/dev/ttyUSB10", 0, Dialout, 0660));
        // Findings waits for IsChecking to turn false, so the click must have started the new
        // check by the time it returns. Otherwise the old report would be read and the two tests
        // below would fail.
        QTest::mouseClick(form.findChild<QPushButton*>("btnRefresh"), Qt::LeftButton);
        QVERIFY(!Findings(form).contains(QStringLiteral("no-access")));
        QVERIFY(Findings(form).contains(QStringLiteral("    ok: You can open /dev/ttyUSB10")));
    }

    // The scan of the processes runs off the window's thread: the window
    // says "Checking...", Refresh starts another check and Close closes the
    // window while a scan still runs; the late results are dropped. The
    // one scan looks for every port of the chip at once.
    void checkRunsOffTheWindowThread() {
        AddDualChip("S1");
        const auto chips = List();
        QCOMPARE(chips.size(), std::size_t(1));
        auto slow = std::make_shared<TSlowProcesses>();
        // Made on the heap because closing deletes it; the QPointer then turns null, which is how
        // the test sees that the window is gone. The test keeps its own share of the slow table,
        // so it can still release and count the scans afterwards.
        QPointer<TCheckPortForm> form = new TCheckPortForm(
            chips[0], nullptr,
            std::make_shared<TFakeIdentity>(User, std::vector<gid_t>{User, Dialout},
                                            std::vector<gid_t>{User, Dialout}),
            slow, {m_fixture.Folder().toStdString()});
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        auto* box = form->findChild<QPlainTextEdit*>("memFindings");
        QCOMPARE(box->toPlainText(), QStringLiteral("Checking..."));
        QVERIFY(form->IsChecking());
        QVERIFY(!form->findChild<QPushButton*>("btnCopyRule")->isEnabled());
        QTest::mouseClick(form->findChild<QPushButton*>("btnRefresh"), Qt::LeftButton);
        QCOMPARE(box->toPlainText(), QStringLiteral("Checking..."));
        // Two requests while nothing has been released: the scan from opening the window and the
        // one from Refresh run side by side, and the second does not wait for the first.
        QVERIFY(QTest::qWaitFor([&] { return slow->Asked().size() == 2; }, 10000));
        // Nodes are told apart by device and inode. The set holds both ports of the chip, so a
        // scan that looked for one port at a time would not equal it.
        const TNodeSet ports{{StatNode("/dev/ttyUSB9")->Device, StatNode("/dev/ttyUSB9")->Inode},
                             {StatNode("/dev/ttyUSB10")->Device, StatNode("/dev/ttyUSB10")->Inode}};
        // A request without a set, which is an empty optional, fails here too.
        for (const std::optional<TNodeSet>& asked : slow->Asked())
            QVERIFY(asked && *asked == ports);
        QTest::mouseClick(form->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
        // The window has to go while both scans are still held. Releasing them first would let the
        // results arrive at a live window and leave the late case untested.
        QTRY_VERIFY_WITH_TIMEOUT(form.isNull(), 10000);
        slow->Release();
        // Done counts a scan as it leaves the process table, before its thread has passed the
        // result on. The short wait and the event processing below give such late results time to
        // arrive, where a use of the deleted form would show.
        QVERIFY(QTest::qWaitFor([&] { return slow->Done() == 2; }, 10000));
        // The threads' ends reach no window.
        QTest::qWait(50);
        QCoreApplication::processEvents();
    }

    // Where the window opens: centred on the window it was opened from,
    // and wholly on the screen when that window is near its edge.
    void opensOverTheMainWindow_data() {
        // Offsets count from the top left of the screen's free area; a negative x stands for the
        // place near the bottom right corner.
        QTest::addColumn<QPoint>("mainAt");
        QTest::addColumn<bool>("centred");
        QTest::newRow("main window in the middle") << QPoint(80, 100) << true;
        QTest::newRow("main window at the bottom right") << QPoint(-1, -1) << false;
    }
    void opensOverTheMainWindow() {
        QFETCH(QPoint, mainAt);
        QFETCH(bool, centred);
        AddDualChip("P1");
        const auto chips = List();
        QWidget main;
        main.resize(640, 400);
        const QRect screen = main.screen()->availableGeometry();
        // In the corner case the main window starts 300 left of and 150 above the corner. At
        // 640x400 its centre would lie 20 to the right of and 50 below the corner, so centring on
        // it cannot keep the new window on the screen.
        main.move(mainAt.x() >= 0 ? screen.topLeft() + mainAt
                                  : screen.bottomRight() - QPoint(300, 150));
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QPointer<TCheckPortForm> form = OpenCheckPort(chips[0], &main);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        // The window's place and its size as the outer size the design gives it.
        const QRect placed(form->pos(), form->size());
        QVERIFY2(screen.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                         .arg(placed.x())
                                                         .arg(placed.y())
                                                         .arg(placed.width())
                                                         .arg(placed.height())));
        // Manhattan length adds both axes, so 2 across and 2 down still pass: slack for halving
        // odd sizes in whole pixels.
        if (centred)
            QVERIFY((placed.center() - main.frameGeometry().center()).manhattanLength() <= 4);
        QTRY_VERIFY_WITH_TIMEOUT(!form->IsChecking(), 10000);
        form->close();
    }

    // The box wraps at blanks only: each stable name stays whole on one
    // line, no line is wider than the box unless it is one word, and a
    // fix's lines go on indented under its text.
    void wrapsAtBlanksOnly() {
        // The serial number is part of both stable names, so a long one makes each of them a long
        // word without blanks, which a wrap at any character would break in two.
        const QByteArray serial = "ZX9R0001A-LONG-SERIAL";
        AddDualChip(serial);
        QVERIFY(SetNode("/dev/ttyUSB10", 0, Dialout, 0660));
        QVERIFY(SetNode("/dev/ttyUSB9", 0, Dialout, 0660));
        const auto chips = List();
        // The user is in dialout neither in the session nor in the database, which brings up the
        // not-in-group finding with the long fix text needed further down.
        TCheckPortForm form(chips[0], nullptr,
                            std::make_shared<TFakeIdentity>(User, std::vector<gid_t>{User},
                                                            std::vector<gid_t>{User}),
                            std::make_shared<TFakeProcesses>(std::vector<TProcessInfo>{}),
                            {m_fixture.Folder().toStdString()});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(!Findings(form).isEmpty());
        auto* box = form.findChild<QPlainTextEdit*>("memFindings");
        const QStringList lines = box->toPlainText().split('\n');
        // The document keeps its margin on the left and on the right, so text has the viewport's
        // width less twice that margin.
        const int room = box->viewport()->width() - 2 * int(box->document()->documentMargin());
        // The blanks of the indent are trimmed before the look for a blank, so an indented single
        // word still counts as one word and may be too wide.
        for (const QString& line : lines)
            QVERIFY2(box->fontMetrics().horizontalAdvance(line) <= room ||
                         !line.trimmed().contains(' '),
                     qPrintable(line));
        for (const char* link :
             {"/dev/serial/by-id/usb-Zarnex_K9R_ZX9R0001A-LONG-SERIAL-if00-port0",
              "/dev/serial/by-id/usb-Zarnex_K9R_ZX9R0001A-LONG-SERIAL-if01-port0"})
            QVERIFY2(std::any_of(lines.begin(), lines.end(),
                                 [&](const QString& line) { return line.contains(link); }),
                     qPrintable(box->toPlainText()));
        // The not-in-group fix is longer than the box: its lines after the first
        // are indented under its text, further in than "Fix:".
        const qsizetype fix = lines.indexOf(QRegularExpression("^      Fix: As root: usermod.*"));
        // The search gives -1 when no line matches. There must also be a line after the match,
        // since the next check reads it.
        QVERIFY2(fix > 0 && fix + 1 < lines.size(), qPrintable(box->toPlainText()));
        // The text of a fix starts at column 11: six blanks and the five characters of "Fix: ". A
        // line that goes on therefore has 11 blanks and then a character that is not blank, so a
        // deeper indent fails as well.
        QVERIFY2(lines[fix + 1].startsWith(QString(11, ' ')) && lines[fix + 1][11] != ' ',
                 qPrintable(lines[fix + 1]));
        // The text a user copies from the box holds every word of the report.
        QCOMPARE(box->toPlainText().simplified(), Findings(form).simplified());
    }

    // Copy udev Rule says "Copied" beside the button for a moment, and to a
    // screen reader.
    void copiedForAMoment() {
        AddDualChip("C1");
        const auto chips = List();
        TCheckPortForm form(chips[0]);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Reading the findings waits for the check to end; until then the copy button is off and
        // the click below would do nothing.
        QVERIFY(!Findings(form).isEmpty());
        auto* copy = form.findChild<QPushButton*>("btnCopyRule");
        auto* copied = form.findChild<QLabel*>("lblCopied");
        QVERIFY(copied != nullptr);
        QCOMPARE(copied->text(), QString());
        QTest::mouseClick(copy, Qt::LeftButton);
        // Read straight after the click, with no event loop in between, so the timed clearing
        // cannot have run yet.
        QCOMPARE(copied->text(), QStringLiteral("Copied"));
        QCOMPARE(QAccessible::queryAccessibleInterface(copied)->text(QAccessible::Name),
                 QStringLiteral("Copied"));
        // The button carries the word as its description as well, so it can be read out where the
        // keyboard focus is and not just on the label beside it.
        QCOMPARE(QAccessible::queryAccessibleInterface(copy)->text(QAccessible::Description),
                 QStringLiteral("Copied"));
        // Beside the button, on the same row.
        QVERIFY(copied->geometry().top() < copy->geometry().bottom() &&
                copied->geometry().bottom() > copy->geometry().top());
        // Polls until the label is empty again, which keeps the test free of the exact delay. The
        // button's description must be gone by the same moment.
        QTRY_COMPARE_WITH_TIMEOUT(copied->text(), QString(), 10000);
        QCOMPARE(QAccessible::queryAccessibleInterface(copy)->text(QAccessible::Description),
                 QString());
    }

    // Keyboard and screen reader: the controls are named, Tab goes from
    // the findings through the buttons, Escape closes.
    void keyboardAndScreenReader() {
        AddDualChip("K1");
        const auto chips = List();
        TCheckPortForm form(chips[0]);
        form.show();
        // Waits for an active window, not just an exposed one, because the focus widget and the
        // keys below depend on activation.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Copy udev Rule is off until the check has made the rule.
        QVERIFY(QTest::qWaitFor([&] { return !form.IsChecking(); }, 30000));
        auto* box = form.findChild<QPlainTextEdit*>("memFindings");
        QCOMPARE(QApplication::focusWidget(), box);
        QStringList order;
        // The name is taken before Tab is pressed, so the first entry is the widget that has the
        // focus on opening. The fourth Tab moves on from the Close button, and Escape is then sent
        // to whatever has the focus.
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
    // Adds interface 01 before 00 and gives the lower node number to 01. Neither the order of
    // adding nor the order of node names matches the interface order, so a test that expects
    // interface order cannot pass by accident.
    void AddDualChip(const QByteArray& serial) {
        const QByteArray chip =
            m_usb->add(TUsbDevice{"1-1", "fff0", "0001", "1", "1", serial, QByteArray("K9R")});
        const QByteArray second = m_usb->addInterface(chip, "1-1:1.1", "01");
        const QByteArray first = m_usb->addInterface(chip, "1-1:1.0", "00");
        m_usb->bindDriver(first, "k9r");
        m_usb->bindDriver(second, "k9r");
        // The link follows the by-id pattern with serial number and interface number, so tests can
        // work out the stable names from the serial they pass in.
        m_usb->addPortNode(
            second, "ttyUSB9", true,
            {"DEVLINKS", "/dev/serial/by-id/usb-Zarnex_K9R_" + serial + "-if01-port0"});
        m_usb->addPortNode(
            first, "ttyUSB10", true,
            {"DEVLINKS", "/dev/serial/by-id/usb-Zarnex_K9R_" + serial + "-if00-port0"});
    }

    // Works on the node below the test bed's root, not on the machine's own /dev. A false result
    // means the rights were not set, so callers verify it before they rely on the mode.
    bool SetNode(const QByteArray& node, uid_t owner, gid_t group, mode_t mode) {
        return SetTestBedNode(m_usb->rootDir(), node, owner, group, mode);
    }

    // Reads the chips from the library, so the devices must have been added to the test bed
    // before. A failed listing gives an empty list.
    static TADeviceInfoNode List() {
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        if (!ListAttachedChips(chips, count))
            return {};
        // The count the library reports decides how many entries are kept, whatever size the array
        // came back with.
        chips.resize(static_cast<std::size_t>(count));
        return chips;
    }

    // The report once the check is done, as the check made it (the box
    // shows it wrapped to its width).
    static QString Findings(const TCheckPortForm& form) {
        // qWaitFor runs the event loop, without which a result from the check's thread could not
        // reach the form. After 30 seconds it gives a text that contains none of the expected
        // findings, so the caller's comparison fails and shows why.
        if (!QTest::qWaitFor([&] { return !form.IsChecking(); }, 30000))
            return QStringLiteral("(still checking)");
        return QString::fromLocal8Bit(form.ReportText());
    }

    // Set up once for the whole run, while the test bed below is made and dropped around each
    // test.
    TPortsFixture m_fixture;
    std::unique_ptr<TMockUsb> m_usb;
};

// Qt Test builds a QApplication here for a test linked with Qt Widgets; the forms, the clipboard
// and the popup menu need one.
QTEST_MAIN(TestCheckPort)
#include "tst_checkport.moc"
