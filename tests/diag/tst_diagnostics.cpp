/*
 * Tests the diagnostics window from its layout to live connections: how it is built and opened,
 * what Get Details asks a server and shows, how the keyboard and a screen reader reach the
 * answers, and how Keep Checking probes the link. Servers run on loopback, and most cases aim the
 * form's client at one, act through clicks or keys, then compare the labels, the message boxes and
 * the log. Time-outs and server settings are globals, so init puts the time-outs back before each
 * case. Modal windows and boxes need care: whatever answers them must be set up before the action
 * that opens them.
 */
#include <clocale>

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <QCheckBox>
#include <QSignalSpy>

#include "KeepCheckingWindow.h"
#include "LoopbackSockets.h"
#include "SilentResolver.h"
#include "diag/LinkGraph.h"
#include "ModalWatcher.h"
#include "PingServer.h"
#include "ScriptServer.h"
#include "TempLog.h"
#include "app/Main.h"
#include "config/Config.h"
#include "diag/Debug.h"
#include "log/DebugFile.h"
#include "ui/Application.h"

namespace {

const QString LookupFailed = "Server not responding - check you have connection to internet";
const QString ConnectFailed =
    "Connection Error network not connected or timeout value in ini file too low";
// The value labels start out filled with blanks. A case that finds these exact lengths again knows
// that a failed attempt wrote nothing to them.
const QString Blanks40(40, ' ');
const QString Blanks35(35, ' ');
const QString Blanks33(33, ' ');

// The scripted server of these cases: a version of its own and an
// encryption text with markup, which must show as plain text.
TScriptedSession Session() {
    TScriptedSession session;
    session.Replies.ServerVersion = "Vantrel server 2.7";
    session.Replies.EncryptionVersion = "<b>AES</b> 1.1";
    session.Replies.WrongType = 12;
    return session;
}

} // namespace

class TestDiagnostics : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { std::setlocale(LC_ALL, "C"); }
    void init() {
        QVERIFY(m_log.Reset());
        // Some cases shorten these globals to 300 ms or set them to other values; 20 s again keeps
        // the next case from timing out on a slow machine.
        ReadTimeoutMs = 20000;
        DiagConnectTimeoutMs = 20000;
    }

    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Label1") << "Label1" << QRect(16, 56, 57, 13) << "Link Speed:";
        QTest::newRow("Label2") << "Label2" << QRect(16, 80, 72, 13) << "Server Version:";
        QTest::newRow("Label3") << "Label3" << QRect(16, 104, 91, 13) << "Encryption Version:";
        QTest::newRow("lblLinkSpeed") << "lblLinkSpeed" << QRect(96, 56, 120, 13) << Blanks40;
        QTest::newRow("lblServerVersion")
            << "lblServerVersion" << QRect(104, 80, 105, 13) << Blanks35;
        QTest::newRow("lblEncryptionVersion")
            << "lblEncryptionVersion" << QRect(112, 104, 99, 13) << Blanks33;
        QTest::newRow("btnGetDetails")
            << "btnGetDetails" << QRect(112, 16, 75, 25) << "Get Details";
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        TForm1 form;
        QVERIFY(!form.isVisible());
        QCOMPARE(form.windowTitle(), QStringLiteral("Debug"));
        QCOMPARE(form.geometry(), QRect(261, 504, 228, 180));
        auto* w = form.findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(w->geometry(), geometry);
        if (auto* l = qobject_cast<QLabel*>(w)) {
            QCOMPARE(l->text(), caption);
            QCOMPARE(l->textFormat(), Qt::PlainText);
            // Trimming turns the blank captions into empty text, so the value labels pass here and
            // the check is for the fixed captions: they must fit their width in the font in use.
            QVERIFY(l->fontMetrics().horizontalAdvance(caption.trimmed()) <= geometry.width());
        }
        if (auto* b = qobject_cast<QPushButton*>(w))
            QCOMPARE(b->text(), caption);
    }

    // Start-up makes the window without its controls and builds it after
    // the main window's first paint; whatever builds it, it is the window
    // built at once.
    void builtLaterIsTheSameWindow_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Build") << "Build";
        QTest::newRow("shown") << "shown";
        QTest::newRow("Ctrl+D") << "Ctrl+D";
    }
    void builtLaterIsTheSameWindow() {
        QFETCH(QString, how);
        TForm1 atOnce;
        TForm1 later(TForm1::LaterBuild);
        // The button serves as the sign that the controls do not exist yet; without this check the
        // case could compare two windows that were both built at once.
        QVERIFY(later.findChild<QPushButton*>("btnGetDetails") == nullptr);
        TMainForm mainForm;
        if (how == "Build") {
            later.Build();
            // Building again has to change nothing, because several paths can ask for it.
            later.Build();
        } else if (how == "shown") {
            later.show();
            QVERIFY(QTest::qWaitForWindowExposed(&later));
            later.hide();
        } else {
            mainForm.SetDiagnostics(later);
            mainForm.show();
            QVERIFY(QTest::qWaitForWindowActive(&mainForm));
            bool shownBuilt = false;
            // The shortcut opens the window modally, so keyClick does not return until it closes.
            // The timer is queued first and fires inside the modal loop, where it notes the state
            // and closes the window; queued afterwards, it would never run.
            QTimer::singleShot(0, &later, [&] {
                shownBuilt = later.isVisible() && later.findChild<QPushButton*>("btnGetDetails");
                later.reject();
            });
            QTest::keyClick(&mainForm, Qt::Key_D, Qt::ControlModifier);
            QVERIFY(shownBuilt);
        }
        QCOMPARE(later.windowTitle(), atOnce.windowTitle());
        QCOMPARE(later.size(), atOnce.size());
        QCOMPARE(later.windowFlags(), atOnce.windowFlags());
        const QList<QWidget*> controls = atOnce.findChildren<QWidget*>();
        // Seven labels and buttons plus the Keep Checking box make eight; the floor keeps the loop
        // from passing because it had nothing to compare.
        QVERIFY(controls.size() >= 8);
        for (const QWidget* control : controls) {
            // Children without a name cannot be matched with their twin in the other window.
            if (control->objectName().isEmpty())
                continue;
            const auto* twin = later.findChild<QWidget*>(control->objectName());
            QVERIFY2(twin != nullptr, qPrintable(control->objectName()));
            QCOMPARE(twin->geometry(), control->geometry());
            QCOMPARE(twin->font(), control->font());
            if (const auto* label = qobject_cast<const QLabel*>(control))
                QCOMPARE(qobject_cast<const QLabel*>(twin)->text(), label->text());
        }
        // Its Get Details answers through the box it was made with.
        QVERIFY(later.ReportLinkError);
    }

    void openDiagnosticsHandsOnTheSettings() {
        TForm1 form;
        Form1 = &form;
        ServerSettings = TServerSettings{"127.0.0.1", 4321, 750};
        // Zero differs from the expected 500000, so that value can have come from nowhere but
        // OpenDiagnostics.
        ReadTimeoutMs = 0;
        bool shownModal = false;
        // Queued before the window opens, since OpenDiagnostics returns only after the modal
        // window has been closed.
        QTimer::singleShot(0, &form, [&] {
            shownModal = form.isVisible() && form.isModal();
            form.reject();
        });
        OpenDiagnostics();
        QVERIFY(shownModal);
        QCOMPARE(form.IdTCPClient1.Host, std::string("127.0.0.1"));
        QCOMPARE(form.IdTCPClient1.Port, 4321);
        // The third setting is the connect time-out, kept in a global and not in the client; the
        // read time-out below does not come from these settings.
        QCOMPARE(DiagConnectTimeoutMs, 750);
        QCOMPARE(ReadTimeoutMs, 500000);
    }

    void openDiagnosticsWithoutAWindowSaysSo() {
        {
            // A window that is gone is no longer Form1.
            TForm1 form;
            // Form1 is a plain pointer. The window clears it when destroyed, so OpenDiagnostics
            // finds null and throws instead of using a dead window.
            Form1 = &form;
        }
        QCOMPARE(Form1, nullptr);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, OpenDiagnostics());
    }

    void mainWindowOpensTheDiagnosticsItIsGiven() {
        TMainForm mainForm;
        TForm1 form;
        ServerSettings = TServerSettings{"127.0.0.1", 5000, 30000};
        auto* action = mainForm.findChild<QAction*>("actDiagnostics");
        QVERIFY(action);
        // Greyed out until main hands over the window; Form1 plays no part.
        QVERIFY(!action->isEnabled());
        // Constructing a TForm1 does not set Form1; the main window has to work with the reference
        // it is handed.
        QCOMPARE(Form1, nullptr);
        mainForm.SetDiagnostics(form);
        QVERIFY(action->isEnabled());
        QCOMPARE(action->text(), QStringLiteral("Diagnostics..."));
        QCOMPARE(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
        QVERIFY(mainForm.actions().contains(action));
        // With this policy Qt builds the right-click menu from the window's own actions, so adding
        // the action above is also what puts it in that menu.
        QCOMPARE(mainForm.contextMenuPolicy(), Qt::ActionsContextMenu);

        mainForm.show();
        QVERIFY(QTest::qWaitForWindowActive(&mainForm));
        int opened = 0;
        // Counting instead of setting a flag keeps a window that was opened but not visible apart
        // from one that was shown: the first leaves 0.
        QTimer::singleShot(0, &form, [&] {
            opened += form.isVisible() ? 1 : 0;
            form.reject();
        });
        QTest::keyClick(&mainForm, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(opened, 1);
    }

    void connectFailures_data() {
        QTest::addColumn<bool>("lookup");
        QTest::addColumn<QString>("box");
        QTest::newRow("host name cannot be resolved") << true << LookupFailed;
        QTest::newRow("nothing listens on the port") << false << ConnectFailed;
    }
    void connectFailures() {
        QFETCH(bool, lookup);
        QFETCH(QString, box);
        TClosedPort closed;
        TForm1 form;
        // A label in a host name may have 63 characters at most, so 64 of them cannot resolve on
        // any network and the case does not depend on a name server.
        form.IdTCPClient1.Host = lookup ? std::string(64, 'x') + ".example" : "127.0.0.1";
        form.IdTCPClient1.Port = closed.Port();
        form.show();
        // The watcher is made before the click because a message box is modal and would keep the
        // click from returning.
        ModalWatcher boxes;
        Click(form);
        QCOMPARE(boxes.texts, QStringList{box});
        QCOMPARE(Labels(form), (QStringList{Blanks40, Blanks35, Blanks33}));
        // The user's text is also the last line in the log, word for word.
        QCOMPARE(m_log.Messages().last(), box);
    }

    void exchanges_data() {
        // Both columns name a request by its type, 11 for the test packet, 1 for the server
        // version and 3 for the encryption version; -1 leaves the replies right.
        QTest::addColumn<int>("wrongIdType");
        QTest::addColumn<int>("wrongReplyFor");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("speedShown");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("encryption");
        QTest::newRow("all three answered")
            << -1 << -1 << QStringList{} << true << "Vantrel server 2.7"
            << "<b>AES</b> 1.1";
        // A wrong identifier costs one answer and one box, but the exchange goes on: the two
        // versions are still asked for and shown.
        QTest::newRow("wrong identifier on the test packet")
            << 11 << -1 << QStringList{"Packet ID mismatch"} << false << "Vantrel server 2.7"
            << "<b>AES</b> 1.1";
        QTest::newRow("wrong identifier on the version")
            << 1 << -1 << QStringList{"Packet ID mismatch"} << true << ""
            << "<b>AES</b> 1.1";
        // Unlike a wrong identifier, a wrong reply type brings up no box; the answer is just left
        // empty.
        QTest::newRow("wrong reply type for the encryption version")
            << -1 << 3 << QStringList{} << true << "Vantrel server 2.7"
            << "";
    }
    void exchanges() {
        QFETCH(int, wrongIdType);
        QFETCH(int, wrongReplyFor);
        QFETCH(QStringList, boxes);
        QFETCH(bool, speedShown);
        QFETCH(QString, version);
        QFETCH(QString, encryption);
        TScriptServer server;
        TForm1 form;
        ShowFor(form, server.Port());
        ModalWatcher watcher;

        // Twice: a second click connects again and starts again at 1.
        for (int click = 0; click < 2; ++click) {
            // A new session for each click, since the server notes the request types and
            // identifiers it got in it. The old lists would make the second click look like six
            // requests.
            TScriptedSession session = Session();
            session.Replies.WrongIdFor = wrongIdType;
            session.Replies.WrongTypeFor = wrongReplyFor;
            server.Serve(AnswerSession(session));
            Click(form);
            // The server's side has to be finished before its error and the session are read.
            server.Join();
            QCOMPARE(server.Error(), std::string());
            QCOMPARE(session.Types, (QList<int>{11, 1, 3}));
            QCOMPARE(session.Ids, (QList<int>{1, 2, 3}));
            // The watcher lives across both clicks, so its texts add up: with one mismatch per
            // click it holds one box after the first and two after the second.
            QCOMPARE(watcher.texts, boxes + (click == 1 ? boxes : QStringList{}));
            const QStringList labels = Labels(form);
            bool isNumber = false;
            const uint ms = labels[0].toUInt(&isNumber);
            QVERIFY2(isNumber, qPrintable(labels[0]));
            // Without a valid test reply the speed reads 0, still a number. A real round trip on
            // loopback may also round to 0, so nothing is asked of the other rows.
            if (!speedShown)
                QCOMPARE(ms, 0u);
            QCOMPARE(labels[1], version);
            QCOMPARE(labels[2], encryption);
        }
        QCOMPARE(m_log.Messages().filter("Connecting to server").size(), 2);
        QCOMPARE(m_log.Messages().first(),
                 QStringLiteral("Connecting to server 127.0.0.1 at port %1").arg(server.Port()));
    }

    void errorDuringExchangeThenNextClickWorks_data() {
        QTest::addColumn<int>("closeAfter");
        QTest::addColumn<int>("silentAfter");
        QTest::addColumn<QString>("error");
        // The count is of requests, not replies: after 1 the server has read the test packet and
        // closes without answering it, after 2 it has answered that one and closes on the version
        // request.
        QTest::newRow("server closes before the test reply") << 1 << -1 << "Closed";
        QTest::newRow("server closes before the version reply") << 2 << -1 << "Closed";
        QTest::newRow("reply time-out") << -1 << 1 << "timed out";
    }
    void errorDuringExchangeThenNextClickWorks() {
        QFETCH(int, closeAfter);
        QFETCH(int, silentAfter);
        QFETCH(QString, error);
        // The silent row waits this long for its reply, so a short time-out keeps the case quick;
        // it goes back up before the session that has to succeed.
        ReadTimeoutMs = 300;
        TScriptServer server;
        TForm1 form;
        ShowFor(form, server.Port());
        ModalWatcher watcher;

        TScriptedSession broken = Session();
        broken.CloseAfter = closeAfter;
        broken.SilentAfter = silentAfter;
        server.Serve(AnswerSession(broken));
        Click(form);
        server.Join();
        QCOMPARE(watcher.texts.size(), 1);
        QVERIFY2(watcher.texts[0].contains(error), qPrintable(watcher.texts[0]));
        // This holds even where the test packet was answered before the server closed: figures
        // from a broken exchange are not shown in part.
        QCOMPARE(Labels(form), (QStringList{Blanks40, Blanks35, Blanks33}));

        ReadTimeoutMs = 20000;
        TScriptedSession good = Session();
        server.Serve(AnswerSession(good));
        Click(form);
        server.Join();
        QCOMPARE(server.Error(), std::string());
        // Still the one box from the broken session: the second click connects afresh and must not
        // trip over what the first left behind.
        QCOMPARE(watcher.texts.size(), 1);
        QCOMPARE(good.Ids, (QList<int>{1, 2, 3}));
        // The link speed is left out because it differs from run to run.
        QCOMPARE(Labels(form).mid(1), (QStringList{"Vantrel server 2.7", "<b>AES</b> 1.1"}));
    }

    void valueLabelsFollowTheirText() {
        TScriptServer server;
        TForm1 form;
        ShowFor(form, server.Port());
        TScriptedSession session = Session();
        // Two hundred characters are far wider than the label's design width of 105, so the label
        // has to grow with its text.
        session.Replies.ServerVersion = QByteArray(200, 'v');
        server.Serve(AnswerSession(session));
        Click(form);
        server.Join();

        const QList<QLabel*> labels = ValueLabels(form);
        QCOMPARE(labels[1]->text(), QString(200, 'v'));
        for (QLabel* label : labels) {
            const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
            // The label may be up to 4 pixels wider than its text: enough for rounding or a
            // cursor, but not a leftover design width.
            QVERIFY2(label->width() >= textWidth && label->width() <= textWidth + 4,
                     qPrintable(label->objectName()));
            QCOMPARE(label->height(), 13);
            // The tooltip holds the whole text, as plain text.
            QTextDocument tip;
            // The tooltip is read as HTML, as Qt would show it, so the "<b>" in the encryption
            // text must have been escaped to come back unchanged.
            tip.setHtml(label->toolTip());
            QCOMPARE(tip.toPlainText(), label->text());
        }
        QVERIFY(labels[1]->width() > form.width());
        // right() is the last column inside the label, so a width of right() + 9 leaves 8 pixels
        // beside it. Widening the window must be enough to read the whole text.
        form.resize(labels[1]->geometry().right() + 9, form.height());
        QVERIFY(form.rect().contains(labels[1]->geometry()));
    }

    void tabReachesEachAnswerOnceFilled_data() {
        QTest::addColumn<bool>("versionEmpty");
        QTest::newRow("three answers") << false;
        QTest::newRow("no version text") << true;
    }
    void tabReachesEachAnswerOnceFilled() {
        QFETCH(bool, versionEmpty);
        TScriptServer server;
        TForm1 form;
        ShowFor(form, server.Port());
        // Qt reports a focus widget only while one of the application's windows is active, so the
        // focus checks have to wait for this.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* button = form.findChild<QPushButton*>("btnGetDetails");
        QCOMPARE(QApplication::focusWidget(), button);
        // Blanks are nothing to select: Tab goes from the button to Keep
        // Checking and back.
        auto* keepChecking = form.findChild<QCheckBox*>("chkKeepChecking");
        Press(form, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), keepChecking);
        Press(form, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), button);

        TScriptedSession session = Session();
        // A wrong reply type for the version leaves that label empty, and an empty label must drop
        // out of the Tab order.
        if (versionEmpty)
            session.Replies.WrongTypeFor = 1;
        server.Serve(AnswerSession(session));
        Press(form, Qt::Key_Return);
        server.Join();

        QList<QLabel*> answers = ValueLabels(form);
        // Index 1 is the version label in the order ValueLabels returns. With it removed, the loop
        // expects Tab to go from the speed straight to the encryption.
        if (versionEmpty)
            answers.removeAt(1);
        Press(form, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), keepChecking);
        for (QLabel* answer : answers) {
            Press(form, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), answer);
            // Home and Shift+Right select exactly the first character, which proves there is a
            // text cursor to move by keyboard; Ctrl+A and Ctrl+C then take the whole text.
            Press(form, Qt::Key_Home);
            Press(form, Qt::Key_Right, Qt::ShiftModifier);
            QCOMPARE(answer->selectedText(), answer->text().left(1));
            Press(form, Qt::Key_A, Qt::ControlModifier);
            QCOMPARE(answer->selectedText(), answer->text());
            Press(form, Qt::Key_C, Qt::ControlModifier);
            QCOMPARE(QApplication::clipboard()->text(), answer->text());
        }
        // Round to the button again, and Shift+Tab goes back.
        Press(form, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), button);
        // Shift+Tab arrives from a keyboard as Key_Backtab with Shift held, so it is sent in that
        // form.
        Press(form, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), answers.last());
    }

    void enterPressesGetDetails() {
        TScriptServer server;
        TForm1 form;
        ShowFor(form, server.Port());
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QCOMPARE(form.focusWidget(), form.findChild<QPushButton*>("btnGetDetails"));
        TScriptedSession session = Session();
        server.Serve(AnswerSession(session));
        // The key goes to the widget with the focus, which the check above has shown to be the
        // button.
        QTest::keyClick(form.focusWidget(), Qt::Key_Return);
        server.Join();
        QCOMPARE(session.Types, (QList<int>{11, 1, 3}));
        QCOMPARE(Labels(form)[1], QStringLiteral("Vantrel server 2.7"));
    }

    void titleAndCloseOnly() {
        TForm1 form;
        const Qt::WindowFlags flags = form.windowFlags();
        // The type bits are masked out first because the other flags share the same value.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        // This hint switches off Qt's default title-bar set, so the window has just the parts that
        // are asked for by name.
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    }

    void neverSmallerThanItsDesignSize() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.size(), QSize(228, 180));
        // A size below the design size is pulled back to the window's minimum instead of being
        // applied.
        form.resize(100, 60);
        QCOMPARE(form.size(), QSize(228, 180));
    }

    void accessibleView_data() {
        // An empty name means the window itself. The last column names the label that serves as
        // caption; rows without one skip the checks on values.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<QString>("caption");
        QTest::newRow("window") << "" << int(QAccessible::Dialog) << "Debug"
                                << "";
        QTest::newRow("Get Details") << "btnGetDetails" << int(QAccessible::Button) << "Get Details"
                                     << "";
        QTest::newRow("lblLinkSpeed")
            << "lblLinkSpeed" << int(QAccessible::StaticText) << "Link Speed"
            << "Label1";
        QTest::newRow("lblServerVersion")
            << "lblServerVersion" << int(QAccessible::StaticText) << "Server Version"
            << "Label2";
        QTest::newRow("lblEncryptionVersion")
            << "lblEncryptionVersion" << int(QAccessible::StaticText) << "Encryption Version"
            << "Label3";
    }
    void accessibleView() {
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, accessibleName);
        QFETCH(QString, caption);
        TScriptServer server;
        TForm1 form;
        ShowFor(form, server.Port());
        QWidget* w = name.isEmpty() ? &form : form.findChild<QWidget*>(name);
        QVERIFY(w);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        QCOMPARE(int(iface->role()), role);
        QCOMPARE(iface->text(QAccessible::Name), accessibleName);
        if (caption.isEmpty())
            return;
        // A value label is labelled by its caption and reads its value,
        // nothing while it holds blanks.
        const auto labels = iface->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        // The relation is what lets a screen reader announce "Server Version" for a label whose
        // own text is just the answer, or blanks.
        QCOMPARE(labels[0].first->object(), form.findChild<QLabel*>(caption));
        // Forty blanks would otherwise be read out as a value; the description stays empty until
        // there is an answer.
        QCOMPARE(iface->text(QAccessible::Description), QString());
        TScriptedSession session = Session();
        server.Serve(AnswerSession(session));
        Click(form);
        server.Join();
        QCOMPARE(iface->text(QAccessible::Description), qobject_cast<QLabel*>(w)->text());
        QVERIFY(!iface->text(QAccessible::Description).isEmpty());
    }

    void keepCheckingIsOffUntilTicked() {
        TPingServer server;
        QVERIFY(server.Start());
        TForm1 form;
        // Set before ticking so that three probes take a fraction of a second.
        form.KeepChecking.IntervalMs = 100;
        ShowFor(form, server.Port());
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCheckBox* box = KeepCheckingBox(form);
        QVERIFY(!box->isChecked());
        // Its whole text, left of the button.
        QVERIFY(box->width() >= box->sizeHint().width());
        QVERIFY(box->geometry().right() < form.findChild<QWidget*>("btnGetDetails")->x());
        QVERIFY(box->x() >= 4);
        // Nothing of Keep Checking is made before its first tick.
        QCOMPARE(form.findChild<QWidget*>("pnlKeepChecking"), nullptr);
        QCOMPARE(form.findChild<QWidget*>("grfRoundTrip"), nullptr);
        QCOMPARE(form.size(), QSize(228, 180));
        // Three intervals pass without a connection, so showing the window does not start the
        // probing.
        QTest::qWait(300);
        QCOMPARE(server.Accepted(), 0);

        box->setChecked(true);
        QVERIFY(form.findChild<QWidget*>("pnlKeepChecking")->isVisible());
        // The panel needs room, so the window grows when ticked and must return to exactly its
        // design size when unticked.
        QVERIFY(form.width() > 228 && form.height() > 180);
        QTRY_VERIFY_WITH_TIMEOUT(server.Requests() >= 3, 20000);
        box->setChecked(false);
        QCOMPARE(form.size(), QSize(228, 180));
        QVERIFY(!form.findChild<QWidget*>("pnlKeepChecking")->isVisible());

        // Off again whenever the window opens.
        box->setChecked(true);
        form.reject();
        QVERIFY(!box->isChecked());
        // The server notices a closed connection a little later than the window does, so the count
        // is polled, not read once.
        QTRY_COMPARE_WITH_TIMEOUT(server.Open(), 0, 20000);
        form.show();
        QVERIFY(!box->isChecked());
    }

    void keepCheckingKeepsOneConnectionAndShowsTheFigures() {
        TPingServer server;
        QVERIFY(server.Start());
        TKeepCheckingWindow window(server.Port());
        TForm1& form = window.Form;
        window.Tick(true);
        auto* figures = window.Figures();
        // Sent counts the probes whose result is in, so waiting for five gives the averages and
        // the jitter something to work on.
        QTRY_VERIFY_WITH_TIMEOUT(window.Sent() >= 5, 20000);
        QCOMPARE(window.Failed(), 0);
        QCOMPARE(server.Accepted(), 1);
        QCOMPARE(figures->textFormat(), Qt::PlainText);
        const QStringList lines = figures->text().split('\n');
        // Five figures in milliseconds with two decimals, then the failure rate with its counts.
        QCOMPARE(lines.size(), 6);
        const QStringList names{"Current: ", "Minimum: ", "Average: ", "Maximum: ", "Jitter: "};
        for (int i = 0; i < names.size(); ++i)
            QVERIFY2(QRegularExpression("^" + names[i] + "\\d+\\.\\d\\d ms$").match(lines[i]).hasMatch(),
                     qPrintable(lines[i]));
        QVERIFY2(lines[5].startsWith("Failed: 0.0 % (0 of "), qPrintable(lines[5]));
        // A screen reader reads the same figures, from the graph.
        QWidget* graph = form.findChild<QWidget*>("grfRoundTrip");
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(graph);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Round trip of the last 5 min"));
        QVERIFY(iface->text(QAccessible::Description).startsWith("Current: "));

        // Get Details still works beside it, on a connection of its own.
        Click(form);
        QCOMPARE(Labels(form)[1], QStringLiteral("ping server 1.0"));
        // The probes keep to the one connection they opened and Get Details adds the second; a
        // probe that reconnected each time would push this far higher.
        QCOMPARE(server.Accepted(), 2);
        // Two more requests after Get Details has finished show that it did not stop the probing.
        const int before = server.Requests();
        QTRY_VERIFY_WITH_TIMEOUT(server.Requests() >= before + 2, 20000);
        QCOMPARE(window.Boxes.texts, QStringList());

        // Unticking closes the connection at once.
        window.Tick(false);
        QTRY_COMPARE_WITH_TIMEOUT(server.Open(), 0, 20000);
        const int stopped = server.Requests();
        // Time for further probes to arrive if the timer were still running; the count must stand
        // still.
        QTest::qWait(300);
        QCOMPARE(server.Requests(), stopped);
        QCOMPARE(server.Accepted(), 2);
    }

    void windowMovesAndClosesWhileRepliesAreHeldBack() {
        TPingServer server;
        QVERIFY(server.Start());
        // Replies are held back before the tick, so the very first probe is left waiting.
        server.HoldReplies(true);
        TKeepCheckingWindow window(server.Port());
        TForm1& form = window.Form;
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        window.Tick(true);
        QTRY_VERIFY_WITH_TIMEOUT(server.Requests() >= 1, 20000);
        // A probe is waiting for its reply: the window still takes events.
        form.move(300, 200);
        QTRY_COMPARE_WITH_TIMEOUT(form.pos(), QPoint(300, 200), 20000);
        form.resize(600, 400);
        QTRY_COMPARE_WITH_TIMEOUT(form.size(), QSize(600, 400), 20000);
        bool ran = false;
        // A zero timer fires only if the event loop runs, so it shows that waiting for the reply
        // does not block the window.
        QTimer::singleShot(0, &form, [&] { ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ran, 20000);
        QCOMPARE(server.Open(), 1);
        // Closing happens while the probe is still unanswered; the connection must go without
        // waiting for a reply.
        form.reject();
        QVERIFY(!form.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(server.Open(), 0, 20000);
    }

    void serverStoppedAndStartedAgainIsLoggedOnceEach() {
        TPingServer server;
        QVERIFY(server.Start());
        TKeepCheckingWindow window(server.Port());
        window.Tick(true);
        // Answered probes first: the link has to count as up before it can be lost.
        QTRY_VERIFY_WITH_TIMEOUT(window.Sent() >= 3, 20000);
        QCOMPARE(window.Failed(), 0);
        server.Stop();
        // 1 s and 2 s pauses: three failed probes, one line.
        QTRY_VERIFY_WITH_TIMEOUT(window.Failed() >= 3, 20000);
        // The blank after "Link" lets the filter catch both "Link lost" and "Link back", so a
        // count of 1 also says that no return was logged too early.
        QCOMPARE(m_log.Messages().filter("Link ").size(), 1);
        QVERIFY(m_log.Messages().filter("Link ").first().startsWith("Link lost - "));
        QVERIFY(server.Start());
        QTRY_COMPARE_WITH_TIMEOUT(m_log.Messages().filter("Link ").size(), 2, 20000);
        QVERIFY2(QRegularExpression("^Link back after \\d+ s$")
                     .match(m_log.Messages().filter("Link ").last())
                     .hasMatch(),
                 qPrintable(m_log.Messages().filter("Link ").last()));
        // Failures while Keep Checking runs go to the figures and the log; a box for each failed
        // probe would bury the window.
        QCOMPARE(window.Boxes.texts, QStringList());
        window.Tick(false);
    }

    void keepCheckingSurvivesTheReferenceServerRestarting() {
        // The reference server, stopped and started again on its port.
        const auto start = [](QProcess& server, int port) {
            server.start(QStringLiteral(TAGMARK_SERVER_PATH), {"--port", QString::number(port)});
            if (!server.waitForStarted(20000) || !server.waitForReadyRead(20000))
                return 0;
            return server.readLine().trimmed().split(':').last().toInt();
        };
        QProcess first;
        // Port 0 lets the system pick a free one; the second start below must then get that same
        // port, because the window keeps its address.
        const int port = start(first, 0);
        QVERIFY(port > 0);
        TKeepCheckingWindow window(port);
        window.Tick(true);
        auto* figures = window.Figures();
        QTRY_VERIFY_WITH_TIMEOUT(window.Sent() >= 3, 20000);
        QCOMPARE(window.Failed(), 0);
        first.kill();
        QVERIFY(first.waitForFinished(20000));
        QTRY_COMPARE_WITH_TIMEOUT(m_log.Messages().filter("Link ").size(), 1, 20000);
        QProcess second;
        QCOMPARE(start(second, port), port);
        QTRY_COMPARE_WITH_TIMEOUT(m_log.Messages().filter("Link ").size(), 2, 20000);
        const QStringList lines = m_log.Messages().filter("Link ");
        // Once the link is down, the reason logged is that of the failed probe, and a stopped
        // server on loopback refuses the connection.
        QCOMPARE(lines[0], QStringLiteral("Link lost - Connection refused"));
        QVERIFY2(QRegularExpression("^Link back after \\d+ s$").match(lines[1]).hasMatch(),
                 qPrintable(lines[1]));
        // The text is remembered after the link came back, so a change from here on means that new
        // probes are being counted.
        const QString answered = figures->text();
        QTRY_VERIFY_WITH_TIMEOUT(figures->text() != answered, 20000);
        QCOMPARE(window.Boxes.texts, QStringList());
        window.Tick(false);
        second.kill();
        second.waitForFinished(20000);
    }

    void graphMarksAFailedProbeInTheWindowsFace() {
        TClosedPort closed;
        TKeepCheckingWindow window(closed.Port());
        QVERIFY(QTest::qWaitForWindowExposed(&window.Form));
        window.Tick(true);
        auto* figures = window.Figures();
        // The first probe has failed and no second has run, so the picture holds a single bar.
        QTRY_VERIFY_WITH_TIMEOUT(figures->text().contains("(1 of 1)"), 20000);
        QCOMPARE(window.Boxes.texts, QStringList());
        QCOMPARE(m_log.Messages().filter("Link lost - ").size(), 1);
        const QImage image = window.Graph()->grab().toImage();
        int red = 0;
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Counted as red when strong in red and weak in green, which leaves room for
                // smoothed edges. One bar must give more than half the graph's height in such
                // pixels.
                red += c.red() > 150 && c.green() < 60 ? 1 : 0;
                dark += c.lightness() < 80 ? 1 : 0;
            }
        // The failure's bar, and the axes with their labels.
        QVERIFY2(red > image.height() / 2, qPrintable(QString::number(red)));
        // More dark pixels than the graph is wide means that one axis line alone is not enough:
        // labels or the other axis must be drawn too.
        QVERIFY2(dark > image.width(), qPrintable(QString::number(dark)));
    }

    // A name server that never answers: the window goes on taking events,
    // the probe fails within the connect time-out, "Current:" says since
    // when the link is down, and a screen reader reads the same; unticked,
    // the look-up's late answer goes nowhere.
    void keepCheckingAnswersWhileTheLookUpNeverEnds() {
        const TSilentResolver resolver;
        TKeepCheckingWindow window(4000, "silent.tagmark.test");
        // Shorter than the usual 20 s so that the probe fails soon; the same 300 shows up in the
        // logged reason.
        DiagConnectTimeoutMs = 300;
        const QTime before = QTime::currentTime();
        window.Tick(true);
        // The event loop must turn while the look-up is blocked, or the window would freeze for as
        // long as the name server is silent.
        bool ran = false;
        QTimer::singleShot(0, &window.Form, [&] { ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ran, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(resolver.Calls(), 1, 20000);
        // The probe has to fail by its own time-out, not because the look-up came back.
        QVERIFY(!resolver.AllReturned());
        QLabel* figures = window.Figures();
        QTRY_VERIFY_WITH_TIMEOUT(figures->text().contains("(1 of 1)"), 20000);
        QCOMPARE(m_log.Messages().filter("Link ").first(),
                 QStringLiteral(
                     "Link lost - cannot resolve silent.tagmark.test: no answer within 300 ms"));
        const QString current = figures->text().section('\n', 0, 0);
        const auto match =
            QRegularExpression("^Current: down since (\\d\\d:\\d\\d:\\d\\d)$").match(current);
        QVERIFY2(match.hasMatch(), qPrintable(current));
        const QTime since = QTime::fromString(match.captured(1), "HH:mm:ss");
        // secsTo is negative when the link went down after the time noted, as expected here; two
        // seconds either way allow for the time-out and the cut-off fraction.
        QVERIFY2(std::abs(before.secsTo(since)) <= 2, qPrintable(match.captured(1)));
        // The same text must be reachable from the label and from the graph, whichever one a
        // screen reader lands on.
        for (QWidget* widget : {static_cast<QWidget*>(figures), window.Graph()}) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
            QCOMPARE(iface->text(QAccessible::Description), figures->text());
        }
        QCOMPARE(window.Boxes.texts, QStringList());

        window.Tick(false);
        const QString shown = figures->text();
        const_cast<TSilentResolver&>(resolver).LetGo();
        QTRY_VERIFY_WITH_TIMEOUT(resolver.AllReturned(), 20000);
        // Gives a result still queued for the window the time to arrive; the figures must then
        // read as they did when the box was unticked.
        QTest::qWait(100);
        QCOMPARE(figures->text(), shown);
    }

    // Probes every 10 ms share their repaints: the graph is not drawn a
    // hundred times a second.
    void fastProbesShareTheirRepaints() {
        TPingServer server;
        QVERIFY(server.Start());
        TKeepCheckingWindow window(server.Port());
        window.Form.KeepChecking.IntervalMs = 10;
        QVERIFY(QTest::qWaitForWindowExposed(&window.Form));
        window.Tick(true);
        QTRY_VERIFY_WITH_TIMEOUT(server.Requests() >= 5, 20000);
        // Created after the first five probes, so the paints of opening and enlarging the window
        // are not counted.
        TPaintCounter paints(window.Graph());
        const int first = server.Requests();
        QTRY_VERIFY_WITH_TIMEOUT(server.Requests() >= first + 60, 20000);
        const int probes = server.Requests() - first;
        // Fewer than one paint for three probes: with 60 probes at most 19 paints pass.
        QVERIFY2(paints.Count() * 3 < probes,
                 qPrintable(QStringLiteral("%1 paints for %2 probes").arg(paints.Count()).arg(probes)));
        // At least one paint, since a graph that was not redrawn at all would also satisfy the
        // limit above.
        QVERIFY(paints.Count() >= 1);
        window.Tick(false);
    }

    void timeAxisCoversTheTimeSoFarUntilTheSpanFills_data() {
        QTest::addColumn<int>("elapsedS");
        QTest::addColumn<int>("shownS");
        QTest::newRow("just started") << 0 << 10;
        QTest::newRow("3 s") << 3 << 10;
        QTest::newRow("10 s") << 10 << 10;
        // Just past a step the axis moves to the next one: 11 s shows 20 s and 61 s shows 120 s,
        // while exactly 10 s still fits in 10 s.
        QTest::newRow("11 s") << 11 << 20;
        QTest::newRow("59 s") << 59 << 60;
        QTest::newRow("61 s") << 61 << 120;
        QTest::newRow("4.5 min") << 270 << 300;
        QTest::newRow("span filled") << 300 << 300;
        // The span is the upper limit: after an hour the axis still shows the last 300 s.
        QTest::newRow("an hour") << 3600 << 300;
    }
    void timeAxisCoversTheTimeSoFarUntilTheSpanFills() {
        QFETCH(int, elapsedS);
        QFETCH(int, shownS);
        // Both arguments are in microseconds, so 300000000 is the five-minute span; widening to 64
        // bits before multiplying matters because 3600 * 1000000 does not fit in an int.
        QCOMPARE(ShownSpanUs(std::int64_t{elapsedS} * 1000000, 300000000),
                 std::int64_t{shownS} * 1000000);
    }

private:
    // Counts the paint events a widget gets while it lives.
    class TPaintCounter : public QObject {
    public:
        // The filter sees the widget's events before the widget does. The pointer is not owned,
        // and the widget must outlive the counter because the destructor uses it.
        explicit TPaintCounter(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
        ~TPaintCounter() override { m_widget->removeEventFilter(this); }
        int Count() const { return m_count; }
        bool eventFilter(QObject*, QEvent* event) override {
            m_count += event->type() == QEvent::Paint ? 1 : 0;
            // Returning false hands the event on; true would swallow the paint and leave the
            // widget undrawn.
            return false;
        }

    private:
        QWidget* m_widget;
        int m_count = 0;
    };

    static QCheckBox* KeepCheckingBox(TForm1& form) {
        return form.findChild<QCheckBox*>("chkKeepChecking");
    }
    static QList<QLabel*> ValueLabels(TForm1& form) {
        // The order is speed, version, encryption, and Labels uses the same one; cases index into
        // both and rely on it.
        return {form.findChild<QLabel*>("lblLinkSpeed"),
                form.findChild<QLabel*>("lblServerVersion"),
                form.findChild<QLabel*>("lblEncryptionVersion")};
    }
    // Shows the window with its client aimed at a server on loopback.
    static void ShowFor(TForm1& form, int port) {
        // The client is aimed before the window shows, so nothing started from the window can
        // reach another address.
        form.IdTCPClient1.Host = "127.0.0.1";
        form.IdTCPClient1.Port = port;
        form.show();
    }
    // A key as the keyboard sends it: to the window, which hands it to the
    // widget with the focus.
    static void Press(TForm1& form, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        // windowHandle() is null until the window has been shown, so ShowFor has to come first.
        QTest::keyClick(form.windowHandle(), key, modifiers);
    }
    static void Click(TForm1& form) {
        // Get Details does its exchange inside this call, so labels and boxes can be checked as
        // soon as it returns. Whatever is to answer must be serving before.
        QTest::mouseClick(form.findChild<QPushButton*>("btnGetDetails"), Qt::LeftButton);
    }
    static QStringList Labels(TForm1& form) {
        return {form.findChild<QLabel*>("lblLinkSpeed")->text(),
                form.findChild<QLabel*>("lblServerVersion")->text(),
                form.findChild<QLabel*>("lblEncryptionVersion")->text()};
    }

    TTempLog m_log;
};

int main(int argc, char** argv) {
    // The windows run under the program's own application class, so QTEST_MAIN does not fit. It
    // must exist before any widget and outlive the test object, which the order of these lines
    // ensures.
    TApplication app(argc, argv);
    TestDiagnostics test;
    // The number of failed cases becomes the exit code, so 0 means that everything passed.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_diagnostics.moc"
