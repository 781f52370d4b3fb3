/*
 * Drives the main window against a fake chip library and checks what a person would see, the log
 * file and the number of library calls. A test fills FakeZxdrv() with devices and ports, makes the
 * form, then presses Find Devices or sends changes through FakeZxdrvNotify(), and reads the
 * widgets back by their object names. The fake's script and the log's path are shared by the whole
 * run, so init() clears both before a test, and a test has to set the script before the refresh
 * that reads it. The text box and the log are checked separately, because the log holds steps that
 * the box does not show.
 */
#include <clocale>

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTreeWidget>
#include <QtTest>

#include "FakeZxdrv.h"
#include "LogReader.h"
#include "ModalWatcher.h"
#include "app/Main.h"
#include "app/PlugWatch.h"
#include "log/DebugFile.h"
#include "ui/Application.h"

// Lets a list of changes be a column of test data, as followPlugging_data() has it. The macro has
// to stand at global scope, ahead of that use.
Q_DECLARE_METATYPE(ZX_DEVICE_CHANGE)

// The main window writes its log beside the executable: this test has a
// folder of its own for that.
class TestMainForm : public QObject {
    Q_OBJECT
private slots:
    // Runs after main() has made the application object, which both steps need:
    // applicationDirPath() has no answer without it, and on Unix the object sets the locale from
    // the environment, which would undo an earlier setlocale(). The C locale keeps the system's
    // error words in English, and unwritableLog() looks for "Is a directory".
    void initTestCase() {
        std::setlocale(LC_ALL, "C");
        m_log = QCoreApplication::applicationDirPath() + QStringLiteral("/LogFile.txt");
    }
    void init() {
        // The log's path can hold a file or, after unwritableLog(), a folder. QFile::remove() does
        // not take a folder, so both ways of removing are tried and the one that does not fit has
        // nothing to do.
        QFile::remove(m_log);
        QDir(m_log).removeRecursively();
        // A fresh script also starts the call counters again, which is why tests can compare them
        // with plain numbers such as 1 instead of with a difference.
        FakeZxdrv() = FakeZxdrvScript{};
    }
    void cleanupTestCase() {
        QFile::remove(m_log);
        QDir(m_log).removeRecursively();
    }

    void creation() {
        // Made before the form, so that a message box opened while the form is being constructed
        // is recorded too.
        ModalWatcher boxes;
        TMainForm form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Zarnex Tagmark example"));
        QCOMPARE(Text(form), QStringLiteral("Press Find devices to locate and K9R chips"));
        QCOMPARE(QString::fromStdString(LogFilePath), m_log);
        // These two lines head the log of a new window. Tests interested in what comes later skip
        // them with mid(2), and titleBarCloseLogsNothing() expects a size of exactly 2.
        QCOMPARE(LogMessages(m_log), (QStringList{"+++++++++++++++++++New Session++++++++++++++",
                                                  "Zarnex Tagmark example version 0.24"}));
        QCOMPARE(form.focusWidget(), form.findChild<QPushButton*>("btnFindDevices"));
        QCOMPARE(Bar(form)->value(), 0);
        QVERIFY(boxes.texts.isEmpty());
    }

    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Label1") << "Label1" << QRect(328, 344, 44, 13) << "Progress:";
        QTest::newRow("btnFindDevices")
            << "btnFindDevices" << QRect(120, 384, 97, 25) << "Find Devices";
        QTest::newRow("btnClose") << "btnClose" << QRect(432, 384, 75, 25) << "Close";
        QTest::newRow("progCurrent") << "progCurrent" << QRect(376, 344, 249, 16) << "";
        QTest::newRow("lstvDevices") << "lstvDevices" << QRect(8, 8, 313, 329) << "";
        QTest::newRow("memProgress") << "memProgress" << QRect(328, 8, 297, 329) << "";
    }
    // Runs once per control, so the checks on the form itself at the end are repeated for each row
    // of the data. The caption is compared for buttons and labels; for the other controls the
    // column is empty and goes unread.
    void controls() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        TMainForm form;
        auto* w = form.findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(w->geometry(), geometry);
        if (auto* b = qobject_cast<QPushButton*>(w))
            QCOMPARE(b->text(), caption);
        if (auto* l = qobject_cast<QLabel*>(w)) {
            QCOMPARE(l->text(), caption);
            // The caption must not be clipped by its design size.
            QVERIFY2(l->fontMetrics().horizontalAdvance(caption) <= geometry.width(),
                     qPrintable(l->font().family()));
        }
        // The caption has to leave more than 8 pixels of the button free: on btnClose, 75 wide, it
        // must be narrower than 67.
        if (auto* b = qobject_cast<QPushButton*>(w))
            QVERIFY(b->fontMetrics().horizontalAdvance(caption) < geometry.width() - 8);
        // Left 282 is the design place; the offscreen screen, 800 pixels
        // wide, has the window move left until it fits.
        QCOMPARE(form.geometry(), QRect(800 - 664, 111, 664, 481));
        QCOMPARE(form.font().pointSize(), 8);
        QCOMPARE(QFontInfo(w->font()).family(), QStringLiteral("MS Sans Serif"));
    }

    void deviceListSetup() {
        TMainForm form;
        QTreeWidget* list = List(form);
        QCOMPARE(list->columnCount(), 3);
        QCOMPARE(list->headerItem()->text(0), QStringLiteral("Serial Number"));
        QCOMPARE(list->headerItem()->text(1), QStringLiteral("Description"));
        QCOMPARE(list->headerItem()->text(2), QStringLiteral("Location"));
        // The column widths are read once the window is exposed, because the second column depends
        // on the width the viewport has after layout.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Serial Number starts at its design width (list width div 3 - 1);
        // Description takes the rest of the list.
        QCOMPARE(list->columnWidth(0), 103);
        // With the list 313 wide, 313 div 3 is 104, and one less gives the 103 used here. The
        // remainder is measured from the viewport and not from 313, since the list's frame takes
        // room as well.
        QCOMPARE(list->columnWidth(1), list->viewport()->width() - 103);
        QCOMPARE(list->columnWidth(2), 0);
        QVERIFY(list->isColumnHidden(2));
        QVERIFY(!list->header()->stretchLastSection());
        QVERIFY(!list->header()->sectionsClickable());
        QVERIFY(!list->isSortingEnabled());
        QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(form.focusWidget(), form.findChild<QPushButton*>("btnFindDevices"));
    }

    // The Description column fills the list however the border between the
    // columns is dragged, and a chip's description is not cut short.
    void descriptionTakesTheRest_data() {
        QTest::addColumn<int>("drag");
        QTest::newRow("as it starts") << 0;
        QTest::newRow("Serial Number dragged wider") << 40;
        QTest::newRow("Serial Number dragged narrower") << -50;
    }
    void descriptionTakesTheRest() {
        QFETCH(int, drag);
        FakeZxdrv().devices = {MakeNode(5, 1, "FT4B2X9Q", "K9R USB serial converter")};
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Click(form, "btnFindDevices");
        QTreeWidget* list = List(form);
        // A header view gets its mouse events on its viewport, so the drag is sent there and its
        // positions are in the viewport's coordinates.
        QWidget* header = list->header()->viewport();
        // The last pixel of the first column, close enough to the border for the header to take
        // the press as the start of a resize.
        const QPoint border(list->columnWidth(0) - 1, header->height() / 2);
        QTest::mousePress(header, Qt::LeftButton, Qt::NoModifier, border);
        QTest::mouseMove(header, border + QPoint(drag / 2, 0));
        QTest::mouseMove(header, border + QPoint(drag, 0));
        QTest::mouseRelease(header, Qt::LeftButton, Qt::NoModifier, border + QPoint(drag, 0));
        // Dragging by 40 moves to +20, then +40, and leaves the column at 143; dragging by -50
        // leaves it at 53. The next check shows that Description gave up or took exactly that
        // difference, so the sum is still the viewport's width.
        QCOMPARE(list->columnWidth(0), 103 + drag);
        QCOMPARE(list->columnWidth(0) + list->columnWidth(1), list->viewport()->width());
        QVERIFY(list->isColumnHidden(2));
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        const QTreeWidgetItem* row = list->topLevelItem(0);
        // A text wider than its column is drawn with an ellipsis, so the description must fit with
        // 8 pixels to spare, also when the first column has been dragged wider.
        QVERIFY(list->fontMetrics().horizontalAdvance(row->text(1)) + 8 <= list->columnWidth(1));
    }

    void noChip() {
        TMainForm form;
        QSignalSpy bar(Bar(form), &QProgressBar::valueChanged);
        Click(form, "btnFindDevices");
        QCOMPARE(Text(form),
                 QStringLiteral("Pressed Find Devices\nRetrieving device list\nNo Devices found"));
        QCOMPARE(List(form)->topLevelItemCount(), 0);
        QCOMPARE(Bar(form)->value(), 0);
        // valueChanged comes when the value really changes, so a count of 0 means the bar stayed
        // at 0 throughout, not that it moved and came back.
        QCOMPARE(bar.count(), 0);
        // The log tells more than the text box: the count request and its err = 0 line are written
        // there and not shown. With no chip found, the list itself is not asked for.
        QCOMPARE(
            LogMessages(m_log).mid(2),
            (QStringList{"Pressed Find Devices", "Retrieving device list", "Get K9R device count",
                         "Failed to get device count - err = 0", "No Devices found"}));
    }

    void threeChips() {
        // Model 5 is the K9R here; the record of model 2 must not become a row. The other values
        // sit at the edges: 0x10203 shows as 66051, 4294967295 is the largest 32-bit location and
        // must not turn into -1, one serial number is empty and one description is 64 characters
        // long.
        FakeZxdrv().devices = {MakeNode(5, 0x10203, "0123456789ABCDEF", "First K9R"),
                               MakeNode(2, 9, "OTHER", "another model"),
                               MakeNode(5, 4294967295u, "", "No serial"),
                               MakeNode(5, 42, "SN3", std::string(64, 'd'))};
        TMainForm form;
        QSignalSpy bar(Bar(form), &QProgressBar::valueChanged);
        Click(form, "btnFindDevices");
        // The steps come from the three rows, not from the four records: 100 div 3 is 33, which
        // gives 33, 66 and 99. The closing 0 is the bar being put back when the refresh ends.
        QCOMPARE(Values(bar), (QList<int>{33, 66, 99, 0}));
        QCOMPARE(Rows(form), (QList<QStringList>{{"0123456789ABCDEF", "First K9R", "66051"},
                                                 {"", "No serial", "4294967295"},
                                                 {"SN3", QString(64, 'd'), "42"}}));
        QCOMPARE(Text(form), QStringLiteral("Pressed Find Devices\nRetrieving device list\n"
                                            "Retrieved device list OK"));
        QCOMPARE(
            LogMessages(m_log).mid(2),
            (QStringList{"Pressed Find Devices", "Retrieving device list", "Get K9R device count",
                         "Get K9R device list ", "Retrieved device list OK"}));
    }

    // A refresh asks the library once for the chips and once for all their
    // ports, however many rows there are; each row's port is the one that
    // look found for it, another model's record between them or not.
    void oneLookAtThePortsPerRefresh_data() {
        QTest::addColumn<int>("chips");
        QTest::addColumn<bool>("plugged");
        QTest::newRow("Find Devices, no chip") << 0 << false;
        QTest::newRow("Find Devices, 3 chips") << 3 << false;
        QTest::newRow("Find Devices, 100 chips") << 100 << false;
        QTest::newRow("plugging, 100 chips") << 100 << true;
    }
    void oneLookAtThePortsPerRefresh() {
        QFETCH(int, chips);
        QFETCH(bool, plugged);
        for (int i = 0; i < chips; ++i) {
            // Steps of 0x1000 give each chip a location of its own on bus 1: chip 1 is at
            // 0x01011000 and chip 99 at 0x01073000. The port map is keyed by location, so two
            // chips sharing one would share a port.
            const auto loc = static_cast<std::uint32_t>(0x01010000 + (i << 12));
            FakeZxdrv().devices.push_back(MakeNode(5, loc, "SN" + std::to_string(i), "K9R"));
            // A record of another model follows chips 0, 3, 6 and so on, at the same location. Row
            // numbers and record numbers then drift apart: chip 1 is row 1 but the library's
            // record 2, so a port matched by row number would land on the wrong chip.
            if (i % 3 == 0)
                FakeZxdrv().devices.push_back(MakeNode(3, loc, "OTHER", "another model"));
            if (i % 2 == 0)
                FakeZxdrv().ports[loc] = "/dev/ttyUSB" + std::to_string(i);
        }
        TMainForm form;
        if (plugged) {
            form.SetFollowPlugging(true);
            QVERIFY(FakeZxdrvNotify({MakeChange(ZX_DEVICE_ADDED, 5, 0x01010000)}));
            // A plugging change is acted on after a delay, so the count is waited for. Find
            // Devices needs no waiting, as its work is done by the time Click() returns.
            QTRY_COMPARE(FakeZxdrv().getCalls, 1);
        } else {
            Click(form, "btnFindDevices");
        }
        QCOMPARE(List(form)->topLevelItemCount(), chips);
        QCOMPARE(FakeZxdrv().createCalls, 1);
        // With no chip found there is nothing to look up ports for, so even the single pass over
        // them is left out.
        QCOMPARE(FakeZxdrv().portPassCalls, chips > 0 ? 1 : 0);
        QCOMPARE(FakeZxdrv().portCalls, 0);
        QCOMPARE(FakeZxdrv().portListCalls, 0);
        List(form)->selectAll();
        // Chips with even numbers were given a port. With 3 chips the expected text is
        // "/dev/ttyUSB0", a newline and "/dev/ttyUSB2"; chip 1 has no port and must not leave an
        // empty line.
        QStringList ports;
        for (int i = 0; i < chips; i += 2)
            ports << QStringLiteral("/dev/ttyUSB%1").arg(i);
        // A known text goes in first, so that a clipboard left alone can be told from one that was
        // emptied. The other clipboard tests do the same.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        form.findChild<QAction*>("actCopyPortName")->trigger();
        QCOMPARE(QApplication::clipboard()->text(),
                 chips > 0 ? ports.join(QLatin1Char('\n')) : QStringLiteral("before"));
        // Showing a tooltip asks the library nothing more.
        if (chips > 0)
            QVERIFY(!List(form)->topLevelItem(0)->toolTip(0).isEmpty());
        // Summed over the three counters, so a lookup made for the tooltip is noticed whichever
        // way it asked.
        QCOMPARE(FakeZxdrv().portPassCalls + FakeZxdrv().portCalls + FakeZxdrv().portListCalls,
                 chips > 0 ? 1 : 0);
    }

    void secondPressReplacesRows() {
        FakeZxdrv().devices = {MakeNode(5, 1, "A", "a"), MakeNode(5, 2, "B", "b")};
        TMainForm form;
        Click(form, "btnFindDevices");
        Click(form, "btnFindDevices");
        QCOMPARE(Rows(form), (QList<QStringList>{{"A", "a", "1"}, {"B", "b", "2"}}));
        // The text matches that of a single press, so a press starts the text box afresh as well
        // as the rows.
        QCOMPARE(Text(form), QStringLiteral("Pressed Find Devices\nRetrieving device list\n"
                                            "Retrieved device list OK"));
    }

    // A refresh's lines reach the text box together, each still a line of
    // its own; a line outside a refresh goes in at once.
    void refreshLinesAreLinesOfTheTextBox() {
        FakeZxdrv().devices = {MakeNode(5, 1, "A", "a")};
        TMainForm form;
        const QTextDocument* text = form.findChild<QPlainTextEdit*>("memProgress")->document();
        Click(form, "btnFindDevices");
        // The blocks are walked one by one because toPlainText() also writes a newline for a line
        // separator inside a block, so it could not tell three lines from one block holding three.
        QStringList blocks;
        for (QTextBlock block = text->begin(); block.isValid(); block = block.next())
            blocks << block.text();
        QCOMPARE(blocks, (QStringList{"Pressed Find Devices", "Retrieving device list",
                                      "Retrieved device list OK"}));
        // No event is processed between this call and the checks, so the line must be in the
        // document when DebugOutput() returns. A line held back for a later batch would fail here.
        form.DebugOutput("after the refresh", true, false);
        QCOMPARE(text->blockCount(), 4);
        QCOMPARE(text->lastBlock().text(), QStringLiteral("after the refresh"));
    }

    void closeButtonLogsAndCloses() {
        TMainForm form;
        form.show();
        Click(form, "btnClose");
        QVERIFY(!form.isVisible());
        QCOMPARE(LogMessages(m_log).last(), QStringLiteral("Pressed Close"));
    }

    // Closing by the title bar takes another path than the Close button: it writes no message.
    // unwritableLog() relies on that difference.
    void titleBarCloseLogsNothing() {
        TMainForm form;
        form.show();
        QVERIFY(form.close());
        QVERIFY(!form.isVisible());
        QCOMPARE(LogMessages(m_log).size(), 2);
    }

    void unwritableLog() {
        // A folder at the log's path makes opening it as a file fail for whoever runs the test.
        // Taking away write permission would not stop root.
        QVERIFY(QDir().mkpath(m_log));
        ModalWatcher boxes;
        TMainForm form;
        form.show();
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains("Is a directory"), qPrintable(boxes.texts[0]));
        QCOMPARE(boxes.icons[0], QMessageBox::Critical);
        // Plain text keeps the box from reading markup in the path or in the system's words.
        QCOMPARE(boxes.formats[0], Qt::PlainText);
        // When the log cannot be opened, the greeting that creation() expects is not shown either.
        QCOMPARE(Text(form), QString());
        QCOMPARE(form.windowTitle(), QStringLiteral("Zarnex Tagmark example"));

        // Rows found while the log could be written stay when it cannot.
        QVERIFY(QDir(m_log).removeRecursively());
        FakeZxdrv().devices = {MakeNode(5, 1, "A", "a")};
        Click(form, "btnFindDevices");
        QCOMPARE(Rows(form).size(), 1);
        // The file has to go first, as mkpath() cannot make a folder where a file stands. The
        // failure that follows shows that the log is opened by its path again for a later message,
        // not written through a handle kept from before.
        QVERIFY(QFile::remove(m_log));
        QVERIFY(QDir().mkpath(m_log));
        FakeZxdrv().devices = {MakeNode(5, 1, "A", "a"), MakeNode(5, 2, "B", "b")};
        QSignalSpy bar(Bar(form), &QProgressBar::valueChanged);

        // The press gets as far as its first message: the text box shows it, writing it to the log
        // fails, and the rest of the refresh is given up. The library now has two chips, yet the
        // list keeps its one row and the progress bar does not move.
        Click(form, "btnFindDevices");
        QCOMPARE(boxes.texts.size(), 2);
        QCOMPARE(Text(form), QStringLiteral("Pressed Find Devices"));
        QCOMPARE(Rows(form).size(), 1);
        QCOMPARE(bar.count(), 0);

        // The button logs before it closes, so the failed write opens a third box and the window
        // stays.
        Click(form, "btnClose");
        QCOMPARE(boxes.texts.size(), 3);
        QVERIFY(form.isVisible());

        // Closing without the button writes nothing to the log, so it succeeds and the count of
        // boxes stays at 3. This is the way out while the log cannot be written.
        QVERIFY(form.close());
        QVERIFY(!form.isVisible());
        QCOMPARE(boxes.texts.size(), 3);
    }

    void enterPressesTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter);
    }
    // Return and the keypad's Enter are different key codes in Qt, so handling one does not cover
    // the other. The first key press relies on Find Devices having the focus when the window
    // opens, as creation() checks.
    void enterPressesTheFocusedButton() {
        QFETCH(int, key);
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(form.focusWidget(), Qt::Key(key));
        QCOMPARE(Text(form),
                 QStringLiteral("Pressed Find Devices\nRetrieving device list\nNo Devices found"));
        auto* close = form.findChild<QPushButton*>("btnClose");
        close->setFocus();
        QTest::keyClick(close, Qt::Key(key));
        QVERIFY(!form.isVisible());
        QCOMPARE(LogMessages(m_log).last(), QStringLiteral("Pressed Close"));
    }

    void neverSmallerThanItsDesignSize() {
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.size(), QSize(664, 481));
        QCOMPARE(form.minimumSize(), QSize(664, 481));
        // resize() keeps within the minimum size, so asking for 300 by 200 must leave 664 by 481.
        form.resize(300, 200);
        QCOMPARE(form.size(), QSize(664, 481));
    }

    void accessibleView_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("accessibleName");
        QTest::newRow("window") << "" << int(QAccessible::Window) << "Zarnex Tagmark example";
        QTest::newRow("list") << "lstvDevices" << int(QAccessible::Tree) << "K9R chips";
        QTest::newRow("text box") << "memProgress" << int(QAccessible::EditableText) << "Messages";
        QTest::newRow("progress bar")
            << "progCurrent" << int(QAccessible::ProgressBar) << "Progress:";
        QTest::newRow("Find Devices")
            << "btnFindDevices" << int(QAccessible::Button) << "Find Devices";
        QTest::newRow("Close") << "btnClose" << int(QAccessible::Button) << "Close";
        QTest::newRow("Progress: caption")
            << "Label1" << int(QAccessible::StaticText) << "Progress:";
    }
    void accessibleView() {
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, accessibleName);
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // An empty name in the data stands for the window itself, which cannot be found among its
        // own children.
        QWidget* w = name.isEmpty() ? &form : form.findChild<QWidget*>(name);
        QVERIFY(w);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        QVERIFY(iface);
        QCOMPARE(int(iface->role()), role);
        QCOMPARE(iface->text(QAccessible::Name), accessibleName);
    }

    void progressBarIsLabelledByItsCaption() {
        TMainForm form;
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(Bar(form));
        QAccessibleInterface* caption =
            QAccessible::queryAccessibleInterface(form.findChild<QLabel*>("Label1"));
        // Qt reports this relation when a label has the widget as its buddy. The tie also gives
        // the bar its accessible name, the "Progress:" that accessibleView() expects.
        const auto labels = bar->relations(QAccessible::Label);
        // A failed QCOMPARE leaves the test function, so this also guards the labels[0] that
        // follows.
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0].first->object(), caption->object());
    }

    void copySelectedRows_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QString>("rows");
        QTest::newRow("one row") << QList<int>{1} << "\tNo serial\t4294967295";
        // The rows are selected last first, yet the text follows the list's order. Columns are
        // parted by tabs, rows by a newline with none at the end, and the hidden Location column
        // is included. An empty serial number still keeps its tab, as in the row above.
        QTest::newRow("first and last, in list order")
            << QList<int>{2, 0}
            << "0123456789ABCDEF\tFirst K9R\t66051\nSN3\t" + QString(64, 'd') + "\t42";
    }
    void copySelectedRows() {
        QFETCH(QList<int>, selected);
        QFETCH(QString, rows);
        TMainForm form;
        FillThreeRows(form);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTreeWidget* list = List(form);
        for (int row : selected)
            list->topLevelItem(row)->setSelected(true);
        // Ctrl+C means the rows while the list has the focus; the text box has a Ctrl+C of its
        // own, tested in ctrlCInTheTextBoxCopiesItsText().
        list->setFocus();
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), rows);
    }

    void copyWithNothingSelectedKeepsTheClipboard() {
        TMainForm form;
        FillThreeRows(form);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        List(form)->setFocus();
        List(form)->clearSelection();
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(List(form), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    }

    void ctrlCInTheTextBoxCopiesItsText() {
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* box = form.findChild<QPlainTextEdit*>("memProgress");
        // With the focus here, the list's copying must not take the key, or the box's text could
        // not be copied from the keyboard.
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("Press Find devices to locate and K9R chips"));
    }

    void contextMenu_data() {
        QTest::addColumn<bool>("overRow");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("clipboard");
        const QStringList rowMenu{"Copy",          "Copy Serial Number", "Copy Port Name",
                                  "Check Port...", "Open Terminal...",   "Diagnostics...",
                                  "Follow Plugging"};
        QTest::newRow("Copy over a row")
            << true << "Copy" << rowMenu << "SN3\t" + QString(64, 'd') + "\t42";
        QTest::newRow("Copy Serial Number over a row")
            << true << "Copy Serial Number" << rowMenu << "SN3";
        QTest::newRow("Copy Port Name over a row")
            << true << "Copy Port Name" << rowMenu << "/dev/ttyUSB7";
        // Off the rows the entries about a chip are left out. The empty choice matches no entry,
        // so nothing is triggered and the clipboard keeps "before".
        QTest::newRow("off the rows")
            << false << "" << QStringList{"Diagnostics...", "Follow Plugging"} << "before";
    }
    void contextMenu() {
        QFETCH(bool, overRow);
        QFETCH(QString, choice);
        QFETCH(QStringList, entries);
        QFETCH(QString, clipboard);
        TMainForm form;
        FillThreeRows(form);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTreeWidget* list = List(form);
        const QTreeWidgetItem* last = list->topLevelItem(2);
        // The second point lies 10 pixels above the viewport's bottom, well below the three rows.
        const QPoint at = overRow ? list->visualItemRect(last).center()
                                  : QPoint(10, list->viewport()->height() - 10);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        // A right click selects the row under it, then opens the menu.
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);

        QStringList shown;
        // The menu holds sendEvent() in a loop of its own until it is closed. The timer is
        // therefore set beforehand and fires inside that loop, where it notes the entries,
        // triggers the choice and closes the menu; without the close() the test would not get past
        // sendEvent().
        QTimer::singleShot(0, &form, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator())
                    continue;
                shown << action->text();
                if (action->text() == choice)
                    action->trigger();
            }
            menu->close();
        });
        // QTest's click on a widget sends just the press and the release, so the context menu
        // event that a window system would add is sent by hand.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        QCOMPARE(shown, entries);
        QCOMPARE(QApplication::clipboard()->text(), clipboard);
    }

    // Where each chip is plugged and its serial port, in words, as plain text.
    void rowToolTips() {
        FakeZxdrv().devices = {MakeNode(5, 0x01051230, "A", "a"), MakeNode(5, 0x02030000, "B", "b"),
                               MakeNode(5, 0, "C", "c")};
        // The second port name is markup on purpose: the tooltip is rich text, so a name put in
        // without escaping would lose its tags when PlainToolTip() reads it back.
        FakeZxdrv().ports = {{0x01051230, "/dev/ttyUSB1"}, {0, "<b>not bold</b>"}};
        TMainForm form;
        Click(form, "btnFindDevices");
        const QTreeWidget* list = List(form);
        QCOMPARE(list->topLevelItemCount(), 3);
        // The ports come with their status, found when the tooltip shows
        // (neither node is there to open).
        QCOMPARE(PlainToolTip(list->topLevelItem(0), 0),
                 QStringLiteral("USB bus 1, port 5.1.2.3\nserial port /dev/ttyUSB1: you may not "
                                "open it: see Check Port..."));
        QCOMPARE(PlainToolTip(list->topLevelItem(0), 1), PlainToolTip(list->topLevelItem(0), 0));
        QCOMPARE(PlainToolTip(list->topLevelItem(1), 0),
                 QStringLiteral("USB bus 2, port 3\nno serial port: is its driver loaded?"));
        QCOMPARE(PlainToolTip(list->topLevelItem(2), 1),
                 QStringLiteral("unknown USB location\nserial port <b>not bold</b>: you may not "
                                "open it: see Check Port..."));
        // The Location column keeps the number itself.
        QCOMPARE(list->topLevelItem(0)->text(2), QString::number(0x01051230));
    }

    void copyPortNameNeedsAPort() {
        FakeZxdrv().devices = {MakeNode(5, 1, "A", "a"), MakeNode(5, 2, "B", "b")};
        FakeZxdrv().ports = {{2, "/dev/ttyUSB0"}};
        TMainForm form;
        Click(form, "btnFindDevices");
        auto* copyPort = form.findChild<QAction*>("actCopyPortName");
        QVERIFY(copyPort != nullptr);
        List(form)->topLevelItem(0)->setSelected(true);
        List(form)->topLevelItem(1)->setSelected(true);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        // Both rows are selected but just the second has a port, so one name is copied and the
        // first row adds no blank line.
        copyPort->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("/dev/ttyUSB0"));
        List(form)->topLevelItem(1)->setSelected(false);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        // With no port in the selection the copy does nothing at all; it must not empty the
        // clipboard.
        copyPort->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    }

    // Off unless switched on: no watch is opened and plugging changes nothing.
    void followPluggingIsOffByDefault() {
        TMainForm form;
        QCOMPARE(FakeZxdrvOpenMonitors(), 0);
        auto* follow = form.findChild<QAction*>("actFollowPlugging");
        QVERIFY(follow != nullptr);
        QVERIFY(follow->isCheckable());
        QVERIFY(!follow->isChecked());
        // The fake answers false when no monitor is open to take the change, which shows that the
        // window is not listening.
        QVERIFY(!FakeZxdrvNotify({MakeChange(ZX_DEVICE_ADDED, 5, 1)}));
        WaitForEvents();
        QCOMPARE(FakeZxdrv().getCalls, 0);
        QCOMPARE(Text(form), QStringLiteral("Press Find devices to locate and K9R chips"));
    }

    void followPlugging_data() {
        QTest::addColumn<QList<ZX_DEVICE_CHANGE>>("burst");
        QTest::addColumn<int>("chipsAfter");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("apartMs");
        const auto added = MakeChange(ZX_DEVICE_ADDED, 5, 0x01010000);
        const auto removed = MakeChange(ZX_DEVICE_REMOVED, 5, 0x01010000);
        // A change of port alone gets a line of its own. Beside a chip added or removed it goes
        // unmentioned, in whatever order they come: port, port, removed still reads "unplugged".
        const auto port = MakeChange(ZX_DEVICE_CHANGED, 5, 0x01010000);
        QTest::newRow("a chip, its interfaces and its port: one refresh")
            << QList<ZX_DEVICE_CHANGE>{added, port, port} << 1 << "K9R chip plugged in" << 0;
        QTest::newRow("unplugged")
            << QList<ZX_DEVICE_CHANGE>{removed, port} << 0 << "K9R chip unplugged" << 0;
        QTest::newRow("one in, another out") << QList<ZX_DEVICE_CHANGE>{added, removed} << 1
                                             << "K9R chips plugged in and unplugged" << 0;
        QTest::newRow("a driver bound later")
            << QList<ZX_DEVICE_CHANGE>{port} << 1 << "K9R chip's serial port came or went" << 0;
        // The events of one plugging come over tens to hundreds of
        // milliseconds; the window waits for them to settle.
        QTest::newRow("plugged in, spread over time")
            << QList<ZX_DEVICE_CHANGE>{added, port, port} << 1 << "K9R chip plugged in" << 120;
        QTest::newRow("unplugged, spread over time")
            << QList<ZX_DEVICE_CHANGE>{port, port, removed} << 0 << "K9R chip unplugged" << 120;
    }
    void followPlugging() {
        QFETCH(QList<ZX_DEVICE_CHANGE>, burst);
        QFETCH(int, chipsAfter);
        QFETCH(QString, line);
        QFETCH(int, apartMs);
        TMainForm form;
        form.SetFollowPlugging(true);
        QVERIFY(form.findChild<QAction*>("actFollowPlugging")->isChecked());
        QCOMPARE(FakeZxdrvOpenMonitors(), 1);
        // Set before the burst, because the refresh shows what the library lists at that moment;
        // the change records merely start it and choose the first line.
        if (chipsAfter > 0)
            FakeZxdrv().devices = {MakeNode(5, 0x01010000, "K9R-A", "a")};
        const QStringList before = LogMessages(m_log);

        if (apartMs == 0) {
            QVERIFY(FakeZxdrvNotify({burst.begin(), burst.end()}));
        } else {
            // Changes sent 120 ms apart must still count as one burst. That holds as long as
            // TPlugWatch::QuietMs is longer than such a gap and LongestMs longer than the roughly
            // 240 ms from the first change to the third.
            for (const ZX_DEVICE_CHANGE& change : burst) {
                QVERIFY(FakeZxdrvNotify({change}));
                QTest::qWait(apartMs);
            }
        }
        // With a chip, a refresh makes one create call and one get call, so the sum is 2. With
        // none the list is not fetched and the sum stops at 1.
        QTRY_COMPARE(FakeZxdrv().getCalls + FakeZxdrv().createCalls, chipsAfter > 0 ? 2 : 1);
        WaitForEvents();
        // Checked after further events have run, so that a second refresh from the same burst
        // would show up as 2.
        QCOMPARE(FakeZxdrv().createCalls, 1);
        const QStringList found = chipsAfter > 0 ? QStringList{"Retrieved device list OK"}
                                                 : QStringList{"No Devices found"};
        const QStringList listing = QStringList{"Retrieving device list"} + found;
        const QStringList shown = QStringList{line} + listing;
        QCOMPARE(Text(form).split(QLatin1Char('\n')), shown);
        const QStringList steps =
            chipsAfter > 0
                ? QStringList{"Get K9R device count", "Get K9R device list "}
                : QStringList{"Get K9R device count", "Failed to get device count - err = 0"};
        const QStringList logged = QStringList{line, "Retrieving device list"} + steps + found;
        // Lines written before the burst are skipped by their count. What follows is the text
        // box's lines with the library steps, which are logged but not shown, put in between.
        QCOMPARE(LogMessages(m_log).mid(before.size()), logged);
        QCOMPARE(List(form)->topLevelItemCount(), chipsAfter);
        QCOMPARE(Bar(form)->value(), 0);
    }

    // Events that never settle still refresh the list, within the longest
    // time a burst is waited for.
    void stormStillRefreshes() {
        TMainForm form;
        form.SetFollowPlugging(true);
        FakeZxdrv().devices = {MakeNode(5, 0x01010000, "K9R-A", "a")};
        QElapsedTimer storm;
        storm.start();
        // Ends at the first refresh. The limit of ten times LongestMs makes a watch that does not
        // refresh fail the check below instead of looping for good.
        while (FakeZxdrv().createCalls == 0 && storm.elapsed() < 10 * TPlugWatch::LongestMs) {
            QVERIFY(FakeZxdrvNotify({MakeChange(ZX_DEVICE_CHANGED, 5, 0x01010000)}));
            // A third of the quiet time, so a new change arrives before the burst can count as
            // settled and the refresh has to come from the longest wait.
            QTest::qWait(TPlugWatch::QuietMs / 3);
        }
        QCOMPARE(FakeZxdrv().createCalls, 1);
        QCOMPARE(Text(form).split(QLatin1Char('\n')).first(),
                 QStringLiteral("K9R chip's serial port came or went"));
    }

    // A burst that does not concern the K9R (another model) refreshes nothing.
    void otherModelsAreNotFollowed() {
        TMainForm form;
        form.SetFollowPlugging(true);
        // True means that an open monitor took the change, so it is the model, 3 instead of 5,
        // that leaves the list alone.
        QVERIFY(FakeZxdrvNotify({MakeChange(ZX_DEVICE_ADDED, 3, 0x01010000)}));
        WaitForEvents();
        QCOMPARE(FakeZxdrv().createCalls, 0);
        QCOMPARE(Text(form), QStringLiteral("Press Find devices to locate and K9R chips"));
    }

    void followPluggingFromTheMenu() {
        TMainForm form;
        auto* follow = form.findChild<QAction*>("actFollowPlugging");
        follow->trigger();
        QVERIFY(follow->isChecked());
        QCOMPARE(FakeZxdrvOpenMonitors(), 1);
        // Switching off closes the monitor itself, so the fake has nobody left to notify.
        follow->trigger();
        QVERIFY(!follow->isChecked());
        QCOMPARE(FakeZxdrvOpenMonitors(), 0);
        QVERIFY(!FakeZxdrvNotify({MakeChange(ZX_DEVICE_ADDED, 5, 1)}));
    }

    void followPluggingThatCannotStart() {
        FakeZxdrv().openMonitorStatus = ZX_MONITOR_FAILED;
        TMainForm form;
        form.findChild<QAction*>("actFollowPlugging")->trigger();
        // The entry must not stay checked when the monitor could not be opened, or the menu would
        // claim a following that does not take place.
        QVERIFY(!form.findChild<QAction*>("actFollowPlugging")->isChecked());
        QCOMPARE(FakeZxdrvOpenMonitors(), 0);
        const QString line =
            QStringLiteral("Cannot follow plugging - err = %1").arg(ZX_MONITOR_FAILED);
        // The message is added below what the text box already holds, unlike a refresh, which
        // starts the box afresh.
        QVERIFY2(Text(form).endsWith(line), qPrintable(Text(form)));
        QCOMPARE(LogMessages(m_log).last(), line);
    }

private:
    // Fills the list by a real press of Find Devices. The copy and menu tests count on these
    // places: row 1 has no serial number, and row 2, at location 42, is the one with a port.
    static void FillThreeRows(TMainForm& form) {
        FakeZxdrv().devices = {MakeNode(5, 0x10203, "0123456789ABCDEF", "First K9R"),
                               MakeNode(5, 4294967295u, "", "No serial"),
                               MakeNode(5, 42, "SN3", std::string(64, 'd'))};
        FakeZxdrv().ports = {{42, "/dev/ttyUSB7"}};
        Click(form, "btnFindDevices");
    }
    // Reads the tooltip as rich text, the way it is displayed, so tests compare the words a person
    // sees.
    static QString PlainToolTip(const QTreeWidgetItem* row, int column) {
        return QTextDocumentFragment::fromHtml(row->toolTip(column)).toPlainText();
    }
    // Several rounds, because handling one event can queue another. processEvents() returns once
    // nothing is waiting, so a delay that has to run out needs QTRY_COMPARE or qWait() first.
    static void WaitForEvents() {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
    // These helpers use what findChild() returns without a check, so renaming a widget's object in
    // the form has to be followed here.
    static QTreeWidget* List(TMainForm& f) { return f.findChild<QTreeWidget*>("lstvDevices"); }
    static QProgressBar* Bar(TMainForm& f) { return f.findChild<QProgressBar*>("progCurrent"); }
    static QString Text(TMainForm& f) {
        return f.findChild<QPlainTextEdit*>("memProgress")->toPlainText();
    }
    // The click goes straight to the button and works on a form that was not shown, as several
    // tests have it.
    static void Click(TMainForm& f, const char* name) {
        QTest::mouseClick(f.findChild<QPushButton*>(name), Qt::LeftButton);
    }
    static QList<int> Values(const QSignalSpy& spy) {
        QList<int> values;
        for (const auto& args : spy)
            values << args.at(0).toInt();
        return values;
    }
    // Reads the Location column too, which is hidden on screen but holds the chip's location as a
    // decimal number.
    static QList<QStringList> Rows(TMainForm& f) {
        QList<QStringList> rows;
        QTreeWidget* list = List(f);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            rows << QStringList{item->text(0), item->text(1), item->text(2)};
        }
        return rows;
    }

    QString m_log;
};

// The application object comes first, since widgets need it. qExec() returns the number of failed
// tests, so a failure gives a non-zero exit code.
int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TestMainForm test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainform.moc"
