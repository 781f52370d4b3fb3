/*
 * Exercises the terminal window and the text and hex view behind it, with pseudo-terminals in
 * place of real serial ports. Most window tests go through one path: a TPty is made, Open hands
 * its node to OpenTerminal together with test seams, and the test then acts on the form's widgets,
 * found by object name, while it reads or writes the pty's master. The form works from the Qt
 * event loop, so results are awaited with QTRY macros or qWait, and ViewText flushes batched
 * output before looking at it. Settings are kept in one file in a temporary folder, by chip
 * serial, and cleanup closes the windows after each test.
 */
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProgressBar>
#include <QSignalSpy>
#include <QAccessible>
#include <QSet>
#include <QSpinBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/common/ReachableCopy.h"
#include "serial/SerialPort.h"
#include "term/TermScreen.h"
#include "term/TermSettingsStore.h"
#include "term/TermView.h"
#include "term/TermWindows.h"
#include "ui/Application.h"
#include "tests/common/Waits.h"

namespace {

// A pseudo-terminal standing in for a chip: the window opens the slave's
// node, the test holds the master.
struct TPty {
    int Master = -1;
    std::string Node;
    // If openpty fails, Node stays empty and m_slave stays -1. The constructor reports nothing
    // itself, so the failure only shows once a test tries to use the port.
    TPty() {
        int slave = -1;
        char name[64] = {};
        if (::openpty(&Master, &slave, name, nullptr, nullptr) == 0) {
            Node = name;
            // Raw on the device's side, so the bytes come as they were written.
            termios raw{};
            ::tcgetattr(slave, &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(slave, TCSANOW, &raw);
            // Kept open until the window has opened its own, so that the
            // master never reads a hang-up.
            m_slave = slave;
        }
    }
    // Closing the master is what hangs up the line for whoever has the node open. followsTheChip
    // destroys a TPty early for that effect, as its way of unplugging the chip.
    ~TPty() {
        CloseSlave();
        if (Master >= 0)
            ::close(Master);
    }
    // May be called more than once: Open calls it when the window holds its own descriptor, and
    // the destructor calls it again. Setting m_slave to -1 keeps the second call from closing a
    // number the system may have given to another file since.
    void CloseSlave() {
        if (m_slave >= 0)
            ::close(m_slave);
        m_slave = -1;
    }
    // One write may take only part of the bytes, so the loop goes on from where the last one
    // stopped. On an error it gives up silently. The master blocks while the pty is full, unless
    // Read has made it non-blocking before; from then on a full pty ends the write early.
    void Write(const QByteArray& bytes) const {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(Master, bytes.constData() + done,
                                      static_cast<std::size_t>(bytes.size() - done));
            if (n <= 0)
                return;
            done += n;
        }
    }
    // What the window sent, waiting until count bytes are there.
    QByteArray Read(qsizetype count, int waitMs = ProgramWaitMs) const {
        // Returns what has arrived when the time is up, which may be less than count, so callers
        // compare the result themselves. It may also be more than count, since each read takes up
        // to 4096 bytes.
        QByteArray got;
        QDeadlineTimer deadline(waitMs);
        ::fcntl(Master, F_SETFL, ::fcntl(Master, F_GETFL) | O_NONBLOCK);
        // Polls instead of blocking in read: the window lives in this same thread, and qWait runs
        // its event loop so that it can send what is being waited for.
        while (got.size() < count && !deadline.hasExpired()) {
            char buffer[4096];
            const ssize_t n = ::read(Master, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
            else
                QTest::qWait(5);
        }
        return got;
    }

private:
    // The test's own descriptor of the slave, or -1 when there is none or it has been closed.
    int m_slave = -1;
};

// Modem lines a test sets, and the DTR and RTS the window asked for.
class TScriptedModem : public IModemControl {
public:
    // Changed by the test at any time; the window sees the new values at its next Read. The test
    // keeps a shared pointer to the same object the window was given.
    TModemLines Lines;
    // Both start as true, so a test that clears a check box and finds false knows that the window
    // really made the call.
    bool Dtr = true;
    bool Rts = true;
    bool SetDtr(int, bool on) override {
        Dtr = on;
        return true;
    }
    bool SetRts(int, bool on) override {
        Rts = on;
        return true;
    }
    std::optional<TModemLines> Read(int) override { return Lines; }
};

// Finds a chip's port where the test says it is now.
class TScriptedFinder : public IPortFinder {
public:
    // Empty means the chip is nowhere to be found, which is the state a new finder starts in.
    // Setting a node makes the next FindPort succeed, whatever serial and interface are asked for.
    std::optional<std::string> Node;
    std::optional<std::string> FindPort(const std::string&, const std::string&) override {
        return Node;
    }
};

// The view writes its box in batches, so text already received may not be in the box yet. The
// flush makes the result cover all the window has taken in so far.
QString ViewText(TTermForm& form) {
    form.FlushView();
    return form.findChild<QPlainTextEdit*>("memView")->toPlainText();
}

// Gives the completed lines, then the unfinished one marked with "open:", so that a test can tell
// "d" ended by a line end from "d" still being built.
std::vector<std::string> Lines(TTermView& view, const QByteArray& bytes) {
    std::vector<std::string> lines;
    // The length is passed explicitly because the test bytes contain NULs, at which a plain C
    // string would end.
    view.Receive(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                 TViewClock::now(), lines);
    if (view.HasOpenLine())
        lines.push_back("open:" + view.OpenLine());
    return lines;
}

} // namespace

// Each test function that opens windows uses chip serials of its own, since OpenTerminal gives
// back the existing window for a known chip and the settings file outlives the single test.
class TestTermWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    // Runs after each test function and each data row. The test's local TPty objects are gone by
    // then, so windows may already have seen a hang-up when they are closed here.
    void cleanup() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (qobject_cast<TTermForm*>(window) != nullptr)
                window->close();
        // Between tests no event loop is running that would carry out a deleteLater. Sending those
        // events here lets closed windows be deleted before the next test looks through the
        // top-level widgets.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // What the view makes of bytes from a device, in one chunk and split
    // at every byte: nothing acts, everything shows.
    void textView_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        // CR LF counts as one line end. In the byte-by-byte pass the LF arrives in a chunk of its
        // own and still must not add an empty line between "c" and "d".
        QTest::newRow("lines ended by CR, LF and CR LF")
            << QByteArray("a\rb\nc\r\nd") << QStringList{"a", "b", "c", "open:d"};
        QTest::newRow("escape sequence shown, not acted on")
            << QByteArray("\x1b[2Jhi\n") << QStringList{"\\x1B[2Jhi"};
        // The size 6 is needed: without it QByteArray would stop at the NUL and hold just "a". The
        // bytes are a, NUL, b, 0x7F, 0xFF and LF.
        QTest::newRow("NUL, DEL and 0xFF visible")
            << QByteArray("a\0b\x7f\xff\n", 6) << QStringList{"a\\x00b\\x7F\\xFF"};
        QTest::newRow("tab kept") << QByteArray("a\tb\n") << QStringList{"a\tb"};
        QTest::newRow("UTF-8 kept") << QByteArray("gr\xc3\xbc\xc3\x9f\xe2\x82\xac\n")
                                    << QStringList{QString::fromUtf8("grüß€")};
        // C0 AF is an overlong form of "/" and ED A0 80 encodes the surrogate U+D800. Neither is
        // valid UTF-8, so each byte is shown by its own escape.
        QTest::newRow("overlong and surrogate bytes escaped")
            << QByteArray("\xc0\xaf\xed\xa0\x80\n")
            << QStringList{"\\xC0\\xAF\\xED\\xA0\\x80"};
        // C2 85 is the control U+0085 and E2 80 A9 is U+2029. Both are valid UTF-8 but could break
        // a line in the box, so being well formed is not enough for a character to be kept.
        QTest::newRow("C1 control and paragraph separator escaped")
            << QByteArray("\xc2\x85x\xe2\x80\xa9\n") << QStringList{"\\xC2\\x85x\\xE2\\x80\\xA9"};
        // E2 82 are the first two of the three bytes of "€". They are held back, neither shown nor
        // escaped, because the next chunk may complete the character.
        QTest::newRow("cut character at the end waits")
            << QByteArray("ok\xe2\x82") << QStringList{"open:ok"};
    }
    void textView() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        TTermView whole;
        QStringList got;
        for (const std::string& line : Lines(whole, bytes))
            got << QString::fromUtf8(line);
        QCOMPARE(got, lines);

        // Byte by byte: the same lines, however the port cuts the stream.
        TTermView split;
        // Receive appends to the vector it is given, so one vector gathers the lines of all the
        // calls.
        std::vector<std::string> done;
        for (const char byte : bytes)
            split.Receive(std::string_view(&byte, 1), TViewClock::now(), done);
        if (split.HasOpenLine())
            done.push_back("open:" + split.OpenLine());
        QStringList gotSplit;
        for (const std::string& line : done)
            gotSplit << QString::fromUtf8(line);
        QCOMPARE(gotSplit, lines);
    }

    void longLineCarriedOn() {
        TTermView view;
        // Twice the limit plus 5 bytes, with no line end, gives two full lines cut at the limit
        // and an open one with the remaining 5, hence three entries.
        const std::vector<std::string> lines =
            Lines(view, QByteArray(static_cast<int>(TTermView::LongestLine * 2 + 5), 'x'));
        QCOMPARE(lines.size(), std::size_t{3});
        QCOMPARE(lines[0].size(), TTermView::LongestLine);
    }

    void hexView() {
        TTermView view;
        std::vector<std::string> lines;
        // Changing the mode or the stamps takes the line vector too, because a line still open
        // under the old setting may have to be completed at that moment.
        view.SetMode(TViewMode::Hex, lines);
        // Without stamps a line fills across chunks.
        view.Receive("0123456789", TViewClock::now(), lines);
        // 10 and 9 bytes make 19: the first 16 fill one line, and XYZ stays open at offset 0x10.
        view.Receive("abcdefXYZ", TViewClock::now(), lines);
        QCOMPARE(lines.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(lines[0]),
                 QStringLiteral("00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  "
                                "|0123456789abcdef|"));
        QVERIFY(view.OpenLine().starts_with("00000010  58 59 5a"));
        // With stamps each chunk starts a line of its own, with its stamp.
        lines.clear();
        // Switching the stamps on completes the open XYZ line, which is the one line expected
        // here. The offset goes on counting: "ab" starts at 19, or 0x13, and "cd" at 0x15.
        view.SetTimestamps(true, lines);
        QCOMPARE(lines.size(), std::size_t{1});
        lines.clear();
        view.Receive("ab", TViewClock::now(), lines);
        view.Receive("cd", TViewClock::now(), lines);
        // Only "ab" is complete, pushed out by the arrival of "cd", which is now the open line.
        QCOMPARE(lines.size(), std::size_t{1});
        const QRegularExpression stamped(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] 00000013  61 62 )"));
        QVERIFY2(stamped.match(QString::fromStdString(lines[0])).hasMatch(), lines[0].c_str());
        QVERIFY(view.OpenLine().find("00000015  63 64") != std::string::npos);
    }

    void textStampsPerLine() {
        TTermView view;
        std::vector<std::string> lines;
        view.SetTimestamps(true, lines);
        // "two" arrives in two chunks but must come out as one line with a single stamp at its
        // start; in text mode stamps go by line, not by chunk as in hex.
        view.Receive("one\ntw", TViewClock::now(), lines);
        view.Receive("o\n", TViewClock::now(), lines);
        QCOMPARE(lines.size(), std::size_t{2});
        const QRegularExpression stamped(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] (one|two)$)"));
        for (const std::string& line : lines)
            QVERIFY2(stamped.match(QString::fromStdString(line)).hasMatch(), line.c_str());
    }

    void settingsStore() {
        // The folder "state" does not exist yet, so the first Save also has to create it.
        const QString path = m_dir.filePath(QStringLiteral("state/TerminalSettings.txt"));
        TTermSettingsStore store(path.toStdString());
        QVERIFY(!store.Load("A1").has_value());
        const TSerialSettings odd{9600, 7, TParity::Even, 2, TFlow::RtsCts};
        QVERIFY(store.Save("A1", odd));
        QVERIFY(store.Save("with space\t", TSerialSettings{}));
        QVERIFY(store.Save("A1", odd));
        QCOMPARE(store.Load("A1"), std::optional<TSerialSettings>(odd));
        QCOMPARE(store.Load("with space\t"), std::optional<TSerialSettings>(TSerialSettings{}));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Three saves leave two lines: the second save for A1 replaces its entry instead of adding
        // one. The serial with a space and a tab has to survive being written to a line of text.
        QCOMPARE(file.readAll().count('\n'), 2);
        // A folder standing where the file goes: saved nothing, said why.
        TTermSettingsStore blocked(m_dir.path().toStdString());
        std::string reason;
        QVERIFY(!blocked.Save("A1", odd, &reason));
        QVERIFY(!reason.empty());
    }

    // The settings chosen reach the port at once, custom rates too, and
    // are remembered for the chip.
    void settingsReachThePort_data() {
        QTest::addColumn<QString>("baud");
        // A pseudo-terminal keeps no parity or character size (the kernel
        // makes it 8N), so the frame is tried through its stop bits and
        // the flow control.
        QTest::addColumn<int>("flow");
        QTest::addColumn<int>("stopBits");
        QTest::newRow("standard rate") << QStringLiteral("9600") << 1 << 1;
        QTest::newRow("custom rate") << QStringLiteral("123456") << 2 << 0;
    }
    void settingsReachThePort() {
        QFETCH(QString, baud);
        QFETCH(int, flow);
        QFETCH(int, stopBits);
        TPty pty;
        TTermForm& form = *Open(pty, "S1");
        auto* baudBox = form.findChild<QComboBox*>("cmbBaud");
        baudBox->setCurrentText(baud);
        // Setting the text from code does not make the line edit emit editingFinished, nor does
        // setCurrentIndex emit activated. Both stand for a user's action, so the test emits them
        // itself.
        emit baudBox->lineEdit()->editingFinished();
        auto* flowBox = form.findChild<QComboBox*>("cmbFlow");
        flowBox->setCurrentIndex(flow);
        emit flowBox->activated(flow);
        auto* stopBox = form.findChild<QComboBox*>("cmbStopBits");
        stopBox->setCurrentIndex(stopBits);
        emit stopBox->activated(stopBits);
        // On Linux the master's descriptor reports the terminal settings shared with the slave, so
        // this reads what the window set on its own side.
        const auto read = ReadSettings(pty.Master);
        QVERIFY(read.has_value());
        QCOMPARE(read->Baud, baud.toUInt());
        QCOMPARE(static_cast<int>(read->Flow), flow);
        // The column holds an index into the box, where entry 0 is one stop bit and entry 1 is
        // two. For flow control the index and the enum value are the same.
        QCOMPARE(read->StopBits, stopBits + 1);
        // A new store object reads the file afresh, which shows that the settings were written and
        // not just held by the window.
        const auto stored = TTermSettingsStore(SettingsPath()).Load("S1");
        QVERIFY(stored.has_value());
        QCOMPARE(stored->Baud, baud.toUInt());
        QVERIFY(form.findChild<QLabel*>("lblStatus")->text().startsWith("Connected"));
    }

    void bytesBothWays_data() {
        QTest::addColumn<int>("lineEnd");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("CR") << 0 << QByteArray("AT\xff\r");
        QTest::newRow("LF") << 1 << QByteArray("AT\xff\n");
        QTest::newRow("CR LF") << 2 << QByteArray("AT\xff\r\n");
        QTest::newRow("none") << 3 << QByteArray("AT\xff");
    }
    void bytesBothWays() {
        QFETCH(int, lineEnd);
        QFETCH(QByteArray, sent);
        TPty pty;
        TTermForm& form = *Open(pty, "S2");
        form.findChild<QComboBox*>("cmbLineEnd")->setCurrentIndex(lineEnd);
        auto* input = form.findChild<QLineEdit*>("edtInput");
        input->setText(QString::fromLatin1("AT\xff"));
        QTest::keyClick(input, Qt::Key_Return);
        // Latin-1 ÿ goes out as its UTF-8 bytes.
        sent.replace("\xff", "\xc3\xbf");
        QCOMPARE(pty.Read(sent.size()), sent);
        QVERIFY(input->text().isEmpty());
        // Up brings the line back.
        QTest::keyClick(input, Qt::Key_Up);
        QCOMPARE(input->text(), QString::fromLatin1("AT\xff"));

        // Six bytes, with the size given because of the NUL. 0xFF can begin no UTF-8 character, so
        // it is shown at once instead of waiting for more bytes.
        pty.Write(QByteArray("OK\r\n\0\xff", 6));
        QTRY_VERIFY(ViewText(form).contains(QStringLiteral("OK\n\\x00\\xFF")));
        // Both counts are bytes on the line, not characters: with CR as line end, "ATÿ" goes out
        // as 41 54 C3 BF 0D and counts as 5.
        QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QLabel*>("lblStatus")->text().contains(
                                     QStringLiteral(" received 6 B, sent %1 B").arg(sent.size())),
                                 ProgramWaitMs);
    }

    // Hex and time stamps switched in the window; the scrollback limit set.
    void viewOptions() {
        TPty pty;
        TTermForm& form = *Open(pty, "SH");
        form.findChild<QCheckBox*>("chkHex")->setChecked(true);
        pty.Write(QByteArray("ATI\r\n\0\xff", 7));
        QTRY_VERIFY(ViewText(form).contains(
            QStringLiteral("00000000  41 54 49 0d 0a 00 ff")));
        QVERIFY(ViewText(form).contains(QStringLiteral("|ATI....|")));
        form.findChild<QCheckBox*>("chkTimestamps")->setChecked(true);
        pty.Write("OK");
        // The seven bytes before take offsets 0 to 6, so this chunk starts at 7, on a new line
        // because the stamps are now on.
        const QRegularExpression stamped(
            QStringLiteral(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] 00000007  4f 4b )"));
        QTRY_VERIFY(stamped.match(ViewText(form)).hasMatch());

        form.findChild<QCheckBox*>("chkHex")->setChecked(false);
        form.findChild<QCheckBox*>("chkTimestamps")->setChecked(false);
        form.findChild<QSpinBox*>("spnScrollback")->setValue(100);
        QByteArray lines;
        for (int i = 0; i < 500; ++i)
            lines += "line " + QByteArray::number(i) + "\n";
        pty.Write(lines);
        QTRY_VERIFY(ViewText(form).contains(QStringLiteral("line 499")));
        auto* box = form.findChild<QPlainTextEdit*>("memView");
        QVERIFY(box->blockCount() <= 101);
        QVERIFY(!ViewText(form).contains(QStringLiteral("line 100\n")));
        QTest::mouseClick(form.findChild<QPushButton*>("btnClear"), Qt::LeftButton);
        QVERIFY(ViewText(form).isEmpty());
    }

    void keysAsTyped() {
        TPty pty;
        TTermForm& form = *Open(pty, "S3");
        form.findChild<QCheckBox*>("chkKeysAsTyped")->setChecked(true);
        auto* input = form.findChild<QLineEdit*>("edtInput");
        QTest::keyClick(input, Qt::Key_L);
        QTest::keyClick(input, Qt::Key_S);
        QTest::keyClick(input, Qt::Key_Backspace);
        QTest::keyClick(input, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(input, Qt::Key_Tab);
        QTest::keyClick(input, Qt::Key_Up);
        QTest::keyClick(input, Qt::Key_Return);
        // Backspace goes out as DEL (0x7F), Ctrl+C as 0x03 and Up as ESC [ A. Tab and Up must
        // reach the device instead of moving the focus or recalling a line, and the input box
        // stays empty.
        const QByteArray expected("ls\x7f\x03\t\x1b[A\r");
        QCOMPARE(pty.Read(expected.size()), expected);
        QVERIFY(input->text().isEmpty());
    }

    void logFile() {
        TPty pty;
        TTermForm& form = *Open(pty, "S4");
        const QString path = m_dir.filePath(QStringLiteral("session.log"));
        form.findChild<QCheckBox*>("chkLogSent")->setChecked(true);
        form.StartLog(path.toStdString());
        pty.Write("hello\r\nwor");
        QTRY_VERIFY(ViewText(form).endsWith(QStringLiteral("wor")));
        // Sent while "wor" is still open: the sent text gets a log line of its own and must not
        // pull the unfinished line into the log. Its CR is written as an escape, so it cannot
        // break the line.
        form.SendBytes("x\r");
        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        // Per line: the completed line is there, the open one is not yet.
        QVERIFY2(text.contains("hello\n"), text.constData());
        QVERIFY(text.contains("[sent] x\\x0D\n"));
        QVERIFY(!text.contains("wor"));
        // Stopped, the log gets the line being built as it stands.
        form.StopLog();
        // The QFile is still open and at the end of its first read, so this readAll returns just
        // what StopLog added.
        QVERIFY(log.readAll().endsWith("wor\n"));
    }

    void logFailureStopsLoggingOnce() {
        TPty pty;
        TTermForm& form = *Open(pty, "S5");
        // Every write to /dev/full fails with "No space left on device".
        form.StartLog("/dev/full");
        pty.Write("one\ntwo\nthree\n");
        QTRY_VERIFY(ViewText(form).contains(QStringLiteral("three")));
        // Three lines arrive but one message is expected: the first failure ends the logging, and
        // the later lines must not try again.
        QCOMPARE(ViewText(form).count(QStringLiteral("Logging stopped")), 1);
        QCOMPARE(form.findChild<QPushButton*>("btnLogToFile")->text(), QStringLiteral("Lo&g to File..."));
        // The terminal goes on.
        pty.Write("four\n");
        QTRY_VERIFY(ViewText(form).contains(QStringLiteral("four")));
        // A log in a missing folder is refused at once.
        form.StartLog(m_dir.filePath(QStringLiteral("missing/x.log")).toStdString());
        QVERIFY(ViewText(form).contains(QStringLiteral("Cannot log")));
    }

    void secondOpenRaisesTheWindow() {
        TPty pty;
        TTermForm* first = Open(pty, "S6");
        // Same serial and interface as the window already open, which makes it the same terminal.
        TTermTarget same{"S6", "", pty.Node, std::nullopt, false};
        QCOMPARE(OpenTerminal(same, nullptr, Seams()), first);
        int terminals = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            terminals += qobject_cast<TTermForm*>(window) != nullptr && window->isVisible();
        QCOMPARE(terminals, 1);
        // Another port has a window of its own.
        TPty other;
        TTermForm* second = Open(other, "S7");
        QVERIFY(second != first);
    }

    // A port another program holds says who, and a missing one says what
    // the port check finds, rather than the system's bare words.
    void portThatWillNotOpen() {
        TPty pty;
        const int holder = ::open(pty.Node.c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(holder >= 0);
        // flock locks belong to the open file, not to the process, so this lock stands in the way
        // of the window's own open even though both are in one process. That is also why the
        // message is expected to name this process's id.
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        TTermForm& form = *Open(pty, "S8");
        const QString text = ViewText(form);
        QVERIFY2(text.contains(QStringLiteral("(process %1)").arg(::getpid())), qPrintable(text));
        QVERIFY(form.findChild<QLabel*>("lblStatus")->text().startsWith("Closed"));
        ::close(holder);

        TTermTarget missing{"S9", "", "/dev/tagmark-no-such-port", std::nullopt, false};
        TTermForm& gone = *OpenTerminal(missing, nullptr, Seams());
        QVERIFY2(ViewText(gone).contains(QStringLiteral("node-missing: ")) &&
                     ViewText(gone).contains(QStringLiteral("  Fix: ")),
                 qPrintable(ViewText(gone)));
    }

    // A user without access to the node is told the port check's finding
    // and its fix. Tests run as root, whom no mode keeps out, so this case
    // runs again in a child process as a user without rights.
    void portWithoutAccess() {
        // Set only by the parent run further down, so its presence tells the child which half of
        // the test to do.
        const QByteArray childNode = qgetenv("TERMWIN_NODE_WITHOUT_ACCESS");
        if (!childNode.isEmpty()) {
            TTermSeams seams;
            seams.SettingsPath = "/nonexistent/TerminalSettings.txt";
            // Opened directly and not through Open, because the pty belongs to the parent, which
            // keeps it alive until the child has finished.
            TTermForm& form = *OpenTerminal(
                {"SG", "", childNode.toStdString(), std::nullopt, false}, nullptr, seams);
            const QString text = ViewText(form);
            // The parent reads this text from the child's output and checks there which finding
            // was given.
            std::fputs(qPrintable(text), stdout);
            QVERIFY(text.contains(QStringLiteral("  Fix: ")));
            return;
        }
        TPty pty;
        // Owned by root with mode 0600, the node gives user 65534 no right as owner, group or
        // other. The chown and the change of user below both need the test to run as root.
        QCOMPARE(::chown(pty.Node.c_str(), 0, 0), 0);
        QCOMPARE(::chmod(pty.Node.c_str(), 0600), 0);
        // From a copy that user may reach, its library where its run path
        // looks (two folders up, then bin/).
        TReachableCopy copy;
        QVERIFY(copy.IsValid());
        const QString bin = QCoreApplication::applicationDirPath() + "/../../bin/";
        for (const char* file : {"libzxdrv.so", "zxdrv.conf"})
            QVERIFY(!copy.Place(bin + file, QStringLiteral("bin/") + file).isEmpty());
        const QString program = copy.Place(QCoreApplication::applicationFilePath(),
                                           QStringLiteral("tests/term/tst_termwindow"));
        QVERIFY(!program.isEmpty());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TERMWIN_NODE_WITHOUT_ACCESS", QString::fromStdString(pty.Node));
        environment.insert("HOME", "/tmp");
        child.setProcessEnvironment(environment);
        child.setWorkingDirectory(QDir::tempPath());
        // The function name as argument makes QtTest run this one test in the child. The exit code
        // is then its number of failures, so 0 means that it passed.
        child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", program,
                                "portWithoutAccess"});
        QVERIFY(child.waitForFinished(ProgramWaitMs));
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
        QVERIFY2(child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("no-access: ")) ||
                     output.contains(QStringLiteral("not-in-group: ")),
                 qPrintable(output));
        QVERIFY(!output.contains(QStringLiteral("open-failed")));
    }

    // The chip unplugged: the view says so and keeps what it had; back on
    // another node, the port is opened again with the same settings.
    void followsTheChip() {
        auto finder = std::make_shared<TScriptedFinder>();
        // Held by pointer so that the test can destroy it halfway, which hangs up the window's
        // port.
        auto pty = std::make_unique<TPty>();
        TTermForm& form = *Open(*pty, "SA", finder);
        auto* baudBox = form.findChild<QComboBox*>("cmbBaud");
        baudBox->setCurrentText(QStringLiteral("57600"));
        emit baudBox->lineEdit()->editingFinished();
        pty->Write("before\n");
        QTRY_VERIFY(ViewText(form).contains(QStringLiteral("before")));

        pty.reset();
        QTRY_VERIFY_WITH_TIMEOUT(ViewText(form).contains(QStringLiteral(
                                     "K9R chip SA unplugged - waiting for it")),
                                 ProgramWaitMs);
        QVERIFY(ViewText(form).contains(QStringLiteral("before")));
        QVERIFY(form.findChild<QLabel*>("lblStatus")->text().startsWith("Waiting"));

        TPty back;
        // Until now the finder had no node, so the window could only wait. It shares this object
        // and finds the new node when it next asks.
        finder->Node = back.Node;
        QTRY_VERIFY_WITH_TIMEOUT(ViewText(form).contains(QStringLiteral("reopened")), ProgramWaitMs);
        // This is a fresh pty that never had 57600 set by the test, so finding the rate here shows
        // that the window applied the chip's settings again.
        QCOMPARE(ReadSettings(back.Master)->Baud, 57600u);
        QVERIFY(form.windowTitle().contains(QString::fromStdString(back.Node)));
        back.Write("after\n");
        QTRY_VERIFY(ViewText(form).contains(QStringLiteral("after")));
    }

    // A flood: the window's loop keeps running (a timer goes on firing)
    // while it comes, the box is written in batches, and it keeps no more
    // lines than its limit.
    void floodKeepsTheWindowResponsive() {
        TPty pty;
        TTermForm& form = *Open(pty, "SB");
        std::atomic<bool> flooding{true};
        std::atomic<int> ticksDuringFlood{0};
        QTimer tick;
        tick.setInterval(10);
        connect(&tick, &QTimer::timeout, [&] {
            if (flooding)
                ++ticksDuringFlood;
        });
        tick.start();
        constexpr int Megabytes = 8;
        // Written from a thread of its own because the write blocks whenever the pty is full and
        // goes on only after the window has read. In the window's thread it would wait for itself.
        std::thread writer([&] {
            QByteArray line(79, 'y');
            line += '\n';
            QByteArray block;
            // Lines of 80 bytes fill a block of 65,600 bytes, 820 whole lines, so blocks follow
            // each other without cutting a line.
            while (block.size() < 64 * 1024)
                block += line;
            for (qsizetype sent = 0; sent < Megabytes * 1024 * 1024; sent += block.size())
                pty.Write(block);
        });
        auto* box = form.findChild<QPlainTextEdit*>("memView");
        auto* screen = box->findChild<TTermScreen*>();
        QVERIFY(screen != nullptr);
        QDeadlineTimer deadline(ProgramWaitMs * 4);
        const auto received = [&] {
            return form.findChild<QLabel*>("lblStatus")->text();
        };
        std::atomic<bool> written{false};
        // join has no time limit, so a second thread does the waiting and sets a flag. The
        // window's thread can then poll the flag against the deadline and keep its event loop
        // running.
        std::thread watcher([&] {
            writer.join();
            written = true;
        });
        while (!written && !deadline.hasExpired())
            QTest::qWait(20);
        watcher.join();
        flooding = false;
        QVERIFY(written);
        QVERIFY2(ticksDuringFlood > 3, qPrintable(QString::number(ticksDuringFlood)));
        form.FlushView();
        QVERIFY2(box->blockCount() <= screen->Limit() + 1, qPrintable(QString::number(box->blockCount())));
        // 8 MiB make about 104,857 lines, so the bound is 10,485 batches: on average each write to
        // the box has to carry more than ten lines.
        QVERIFY(screen->Batches() < std::size_t{Megabytes} * 1024 * 1024 / 80 / 10);
        Q_UNUSED(received);
    }

    // A screen reader reads the view's text, the status and the modem
    // lines by name; every control is reached with Tab.
    void accessibleAndKeyboardReachable() {
        TPty pty;
        TTermForm& form = *Open(pty, "SC");
        pty.Write("hello\n");
        QTRY_VERIFY(ViewText(form).contains(QStringLiteral("hello")));
        QAccessibleInterface* view =
            QAccessible::queryAccessibleInterface(form.findChild<QPlainTextEdit*>("memView"));
        QVERIFY(view != nullptr);
        QCOMPARE(view->text(QAccessible::Name), QStringLiteral("Received"));
        QVERIFY(view->textInterface() != nullptr);
        QVERIFY(view->textInterface()
                    ->text(0, view->textInterface()->characterCount())
                    .contains(QStringLiteral("hello")));
        QAccessibleInterface* status =
            QAccessible::queryAccessibleInterface(form.findChild<QLabel*>("lblStatus"));
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Status"));
        // The accessible name is the bare line name and stays the same, while the label's visible
        // text also carries the state, as in "CTS: off".
        for (const char* line : {"CTS", "DSR", "DCD", "RI"}) {
            QLabel* label = form.findChild<QLabel*>(QStringLiteral("lbl") + QLatin1String(line));
            QAccessibleInterface* modem = QAccessible::queryAccessibleInterface(label);
            QCOMPARE(modem->text(QAccessible::Name), QString::fromLatin1(line));
            QVERIFY(label->text().startsWith(QLatin1String(line)));
        }

        // Tab from the input line visits every control and comes back.
        QSet<QWidget*> reached;
        QWidget* start = form.findChild<QLineEdit*>("edtInput");
        QWidget* at = start;
        for (int i = 0; i < 100; ++i) {
            reached.insert(at);
            at = at->nextInFocusChain();
            // The focus chain is a ring of all the window's widgets, including those Tab passes
            // over. This skips the ones without Tab focus, disabled or hidden, and stops at the
            // start so that it cannot circle for ever.
            while (at != start && !(at->focusPolicy() & Qt::TabFocus && at->isEnabled() &&
                                    at->isVisibleTo(&form)))
                at = at->nextInFocusChain();
            if (at == start)
                break;
        }
        for (QWidget* control : form.findChildren<QWidget*>()) {
            const QString name = control->objectName();
            const bool isControl = name.startsWith("btn") || name.startsWith("cmb") ||
                                   name.startsWith("chk") || name.startsWith("edt") ||
                                   name.startsWith("spn") || name.startsWith("mem");
            // Disabled controls are left out because Tab skips them by design, for example a
            // cancel button while nothing is being sent.
            if (isControl && control->isEnabled())
                QVERIFY2(reached.contains(control), qPrintable(name));
        }
    }

    // At any scale every control is whole inside the window and as large
    // as its text needs.
    void controlsFitTheWindow() {
        TPty pty;
        TTermForm& form = *Open(pty, "SD");
        // The window is made at least as large as its layout asks for, never smaller than it is.
        // The events are then processed so that the geometry read below is the one after the
        // resize.
        form.resize(form.minimumSizeHint().expandedTo(form.size()));
        QCoreApplication::processEvents();
        const QRect inside = form.rect();
        for (QWidget* control : form.findChildren<QWidget*>()) {
            const QString name = control->objectName();
            // geometry is relative to the parent, so it can be compared with the form's rectangle
            // only for direct children. Unnamed widgets are passed over.
            if (!control->isVisibleTo(&form) || control->parentWidget() != &form || name.isEmpty())
                continue;
            const QRect place = control->geometry();
            QVERIFY2(inside.contains(place), qPrintable(name));
            QVERIFY2(place.width() >= control->minimumSizeHint().width(), qPrintable(name));
        }
    }

    // The input lines show as they change; DTR and RTS reach the port.
    void modemLines() {
        TPty pty;
        auto modem = std::make_shared<TScriptedModem>();
        TTermSeams seams = Seams();
        seams.Modem = modem;
        // Open has no way to pass a modem, so the window is opened here by hand, and the slave is
        // closed afterwards as Open would do.
        TTermForm& form =
            *OpenTerminal({"SE", "", pty.Node, std::nullopt, false}, nullptr, seams);
        pty.CloseSlave();
        auto* cts = form.findChild<QLabel*>("lblCTS");
        auto* ri = form.findChild<QLabel*>("lblRI");
        QTRY_COMPARE(cts->text(), QStringLiteral("CTS: off"));
        modem->Lines.Cts = true;
        modem->Lines.Ri = true;
        QTRY_COMPARE(cts->text(), QStringLiteral("CTS: on"));
        // Checked without waiting: both lines changed before the event loop ran again, so the
        // reading that updated CTS has to update RI as well.
        QCOMPARE(ri->text(), QStringLiteral("RI: on"));
        QCOMPARE(QAccessible::queryAccessibleInterface(cts)->text(QAccessible::Description),
                 QStringLiteral("on"));
        form.findChild<QCheckBox*>("chkDTR")->setChecked(false);
        // No waiting here either, so the check box must pass the change to the port before
        // setChecked returns.
        QVERIFY(!modem->Dtr);
        form.findChild<QCheckBox*>("chkRTS")->setChecked(false);
        QVERIFY(!modem->Rts);
    }

    // A file goes out whole and in order however slowly the device reads,
    // the bar reaching its end; a cancelled one stops.
    void sendFile() {
        TPty pty;
        TTermForm& form = *Open(pty, "SF");
        QByteArray content;
        // The running number shows a lost or swapped piece, and the low byte of i goes through all
        // 256 values, so a control character altered or swallowed on the way would show as well.
        for (int i = 0; content.size() < 600 * 1024; ++i)
            content += QByteArray::number(i) + '\0' + char(i & 0xFF) + '\n';
        const QString path = m_dir.filePath(QStringLiteral("firmware.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QSignalSpy progress(form.findChild<QProgressBar*>("progSendFile"),
                            &QProgressBar::valueChanged);
        form.StartSendFile(path.toStdString());
        // The device reads in small bites while the window's loop runs.
        QByteArray got;
        QDeadlineTimer deadline(ProgramWaitMs * 2);
        ::fcntl(pty.Master, F_SETFL, ::fcntl(pty.Master, F_GETFL) | O_NONBLOCK);
        // Taking at most 1024 bytes a turn keeps the pty full, so the window has to send in many
        // parts and pick up again whenever there is room.
        while (got.size() < content.size() && !deadline.hasExpired()) {
            char buffer[1024];
            const ssize_t n = ::read(pty.Master, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
            QCoreApplication::processEvents();
        }
        QCOMPARE(got.size(), content.size());
        QVERIFY(got == content);
        QTRY_VERIFY(ViewText(form).contains(QStringLiteral("Sent the file")));
        // More than two changes show that the bar moved along with the sending and did not just
        // jump to its end.
        QVERIFY(progress.size() > 2);
        QCOMPARE(progress.last().first().toInt(), 100);

        // Cancelled while the device reads nothing: it stops there.
        form.StartSendFile(path.toStdString());
        QVERIFY(form.findChild<QPushButton*>("btnCancelSend")->isEnabled());
        QTest::mouseClick(form.findChild<QPushButton*>("btnCancelSend"), Qt::LeftButton);
        QVERIFY(ViewText(form).contains(QStringLiteral("Sending the file cancelled")));
        QVERIFY(!form.findChild<QPushButton*>("btnCancelSend")->isEnabled());
        // What was queued before the cancel may still come; the rest never.
        QVERIFY(pty.Read(content.size(), 1000).size() < content.size());
    }

private:
    std::string SettingsPath() const {
        return m_dir.filePath(QStringLiteral("TerminalSettings.txt")).toStdString();
    }
    // Without a finder of the test's own, the window gets one that finds nothing, so a lost port
    // is not reopened and no real device is searched for.
    TTermSeams Seams(std::shared_ptr<IPortFinder> finder = nullptr) const {
        TTermSeams seams;
        seams.Finder = finder ? finder : std::make_shared<TScriptedFinder>();
        seams.SettingsPath = SettingsPath();
        return seams;
    }
    TTermForm* Open(TPty& pty, const char* serial, std::shared_ptr<IPortFinder> finder = nullptr) {
        TTermTarget target{serial, "", pty.Node, std::nullopt, false};
        TTermForm* form = OpenTerminal(target, nullptr, Seams(std::move(finder)));
        // Must come after OpenTerminal, which by then has opened the node itself. Closed earlier,
        // the slave would have no holder and the master could read a hang-up. The window is not
        // the caller's to delete; cleanup closes it.
        pty.CloseSlave();
        return form;
    }

    QTemporaryDir m_dir;
};

// The application object has to exist before any widget is made and must outlive the tests. The
// number of failed tests becomes the exit code, which portWithoutAccess relies on for its child.
int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TestTermWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_termwindow.moc"
