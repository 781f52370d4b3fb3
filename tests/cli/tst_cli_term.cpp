/*
 * Runs tagmark-cli term against pseudo-terminals, with the tests playing the device at the port's
 * far end. Ports are either plain pseudo-terminals opened by name or nodes of a umockdev test bed,
 * where a chip can be found by serial number, unplugged and plugged in again. Pipe mode runs under
 * QProcess; interactive mode is spawned directly on a second pseudo-terminal that serves as its
 * console. The far ends that are read are non-blocking and polled from WaitFor or
 * ServeUntilFinished, so one thread can serve device, console and program in turn. The interactive
 * tests wait for the console's greeting before they type.
 */
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

// glib before Qt: Qt defines "signals" as a keyword, glib uses it as a name.
#include "MockUsb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "ReachableCopy.h"

#include "Waits.h"
#include "sys/FileDescriptor.h"

// SpawnOnConsole hands this on as it stands, so the program on a console gets the test's own
// environment; StartCli adjusts a copy instead.
extern char** environ;

namespace {

const QString Cli = QStringLiteral(TAGMARK_BIN_DIR "/tagmark-cli");

// A pseudo-terminal: the far end the test holds, the near end's name.
struct TPty {
    // Not valid when openpty failed, which is how a test learns of it.
    TFileDescriptor Far;
    // Kept open by the test, so that the far end sees no hang-up when the program closes its own
    // descriptor, and so that the terminal's settings can be read while the program runs and after
    // it has ended.
    TFileDescriptor Near;
    // The path the program is given as its port.
    QByteArray Node;
    TPty() {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        // A failure leaves both descriptors unset and Node empty; a constructor has no other way
        // to report it here.
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        Far.Reset(master);
        Near.Reset(slave);
        Node = name;
        // The program under test must not hold the far end too.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
};

// What a far end read, for a fake device to answer.
using TAnswer = std::function<void(int far, QByteArray& heard)>;

// A modem's answer to ATI.
void AnswerOk(int far, QByteArray& heard) {
    // The caller gathers what was read, so an ATI that comes in two pieces, AT and then I, is
    // found once the second is in.
    if (heard.contains("ATI")) {
        // Without this the same ATI would be found again with the next bytes read and answered
        // twice.
        heard.clear();
        (void)!::write(far, "Zarnex modem\r\nOK\r\n", 18);
    }
}

// Takes what is there now and returns. The descriptor must be non-blocking, or the read after the
// last byte would hang. Nothing left to read, end of file and an error all end the loop alike, so
// a caller cannot tell them apart.
void ReadInto(int fd, QByteArray& into) {
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        into.append(buffer, n);
    }
}

// Serves the far end while the process runs; false when it did not end.
bool ServeUntilFinished(QProcess& process, int far, const TAnswer& answer, QByteArray& heard,
                        int waitMs = 2 * ProgramWaitMs) {
    // One round reads the far end, lets the fake device answer and then gives the process up to 20
    // ms to end. Over the default wait, twice ProgramWaitMs, a device that falls silent therefore
    // cannot hang the test.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < waitMs) {
        // A negative descriptor means there is no far end to serve, just a process to wait for.
        if (far >= 0) {
            QByteArray more;
            ReadInto(far, more);
            heard += more;
            // The answer is asked for when new bytes came, but is given everything heard so far.
            // It may change that buffer, and what it leaves there is what the test sees
            // afterwards.
            if (answer && !more.isEmpty())
                answer(far, heard);
        }
        // Besides pausing the loop, this lets QProcess move data through its pipes, so input still
        // queued for the program goes out here.
        if (process.waitForFinished(20))
            return true;
    }
    // A program that outlives the wait is killed and then waited for, so that no running process
    // is left behind for later tests.
    process.kill();
    process.waitForFinished();
    return false;
}

// Returns without waiting for the start. The parent given owns the process; with a null parent the
// caller must delete it, as the tests do with a QScopedPointer.
QProcess* StartCli(const QStringList& args, QObject* parent) {
    auto* process = new QProcess(parent);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps the messages untranslated, since the tests compare their words.
    env.insert("LC_ALL", "C");
    // umockdev's preload library makes the program see the test bed's devices in place of the
    // machine's own.
    env.insert("LD_PRELOAD", "libumockdev-preload.so.0");
    // AddressSanitizer stops a program at its start when another library is loaded ahead of its
    // own, as the preload is. The option is added after those already set, with a colon between
    // them.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    process->setProcessEnvironment(env);
    process->start(Cli, QStringList{"--no-log"} + args);
    return process;
}

// Waits until text holds what is looked for, serving the far end.
bool WaitFor(const std::function<bool()>& done, const std::function<void()>& meanwhile,
             int waitMs = ProgramWaitMs) {
    QElapsedTimer timer;
    timer.start();
    // Each round serves first and checks second, so done() judges the newest data. It is not
    // called again once it has returned true, which matters where it reaps a child with waitpid.
    while (timer.elapsed() < waitMs) {
        meanwhile();
        if (done())
            return true;
        // qWait runs the event loop, which QProcess needs to take in the program's output; a plain
        // sleep would leave its buffers as they were.
        QTest::qWait(20);
    }
    return false;
}

// The chip as the test bed plugs it: its port's node is a pty of the bed.
QByteArray Plug(TMockUsb& usb, const QByteArray& name, const QByteArray& serial,
                const QByteArray& tty) {
    // name.mid(2) is what follows "1-", so "1-3" gives "3" and chips in different sockets differ
    // in this field too.
    const QByteArray chip =
        usb.add(TUsbDevice{name, "fff0", "0001", "1", name.mid(2), serial, QByteArray("K9R")});
    // The order matters: the interface needs the chip's path, and the driver and the node need the
    // interface's. The chip's path is returned because unplugging takes it.
    const QByteArray interface = usb.addInterface(chip, name + ":1.0", "00");
    usb.bindDriver(interface, "k9r");
    usb.addPortNode(interface, tty, true, {});
    return chip;
}

// The settings of a terminal that term must leave as it found them.
QString TermiosText(int fd) {
    // Puts the four flag words, in octal, and VMIN into one text, so two states can be compared at
    // once and a failed comparison shows which part changed.
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return QStringLiteral("no terminal");
    return QStringLiteral("i%1 o%2 c%3 l%4 min%5")
        .arg(t.c_iflag, 0, 8)
        .arg(t.c_oflag, 0, 8)
        .arg(t.c_cflag, 0, 8)
        .arg(t.c_lflag, 0, 8)
        .arg(int(t.c_cc[VMIN]));
}

// tagmark-cli term on a port, with the console's near end as its standard
// input, output and error; the child's id, or 0.
pid_t SpawnOnConsole(const TPty& console, const QByteArray& node, const char* extra) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made at 0, 1 and 2 stay open in the child, while the descriptors they are made
    // from are marked close-on-exec and vanish there. The child thus holds the console as a
    // program started in a terminal would.
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_adddup2(&actions, console.Near.Get(), fd);
    // Must live until the spawn is done, because argv points into its bytes.
    const QByteArray cli = Cli.toLocal8Bit();
    // posix_spawn wants pointers to non-const char but does not change the strings. The closing
    // null marks the end of the list.
    std::vector<char*> argv{const_cast<char*>(cli.constData()), const_cast<char*>("--no-log"),
                            const_cast<char*>("term"),          const_cast<char*>(node.constData()),
                            const_cast<char*>(extra),           nullptr};
    pid_t child = 0;
    const int rc = posix_spawn(&child, cli.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number rather than setting errno. As 0 is no child's id, the
    // tests check for a result above 0, and they must reap the child themselves.
    return rc == 0 ? child : 0;
}

} // namespace

// Slots whose names end in _data fill the table for the slot of the same name, which Qt Test then
// calls once for each row.
class TestCliTerm : public QObject {
    Q_OBJECT
private slots:
    // The script of the issue, as it reads, on a chip's serial number.
    void echoAtiGrepOk() {
        TMockUsb usb;
        Plug(usb, "1-1", "ZX9R0001A", "ttyUSB0");
        // The test bed holds the far end of the node's pseudo-terminal. It is made non-blocking
        // below because ReadInto needs that.
        const int far = umockdev_testbed_get_dev_fd(usb.Bed(), "/dev/ttyUSB0");
        QVERIFY(far >= 0);
        ::fcntl(far, F_SETFL, ::fcntl(far, F_GETFL) | O_NONBLOCK);
        QProcess shell;
        // The program's path is the argument after the script, so the shell sees it as $0 and no
        // character in it needs escaping.
        shell.start(
            "/bin/sh",
            {"-c", "echo ATI | \"$0\" --no-log term ZX9R0001A --timeout 2 | grep -m1 OK", Cli});
        QByteArray heard;
        QVERIFY(ServeUntilFinished(shell, far, AnswerOk, heard));
        // A pipeline's status is that of its last command, so 0 says that grep found its line.
        QCOMPARE(shell.exitCode(), 0);
        // grep prints the line as it came, so the modem's carriage return is still in front of the
        // line feed.
        QCOMPARE(shell.readAllStandardOutput(), QByteArray("OK\r\n"));
    }

    // Pipe mode moves every byte unchanged both ways, and ends when the
    // input has ended and the port has been quiet; settings given reach
    // the port while it runs.
    void pipeModeBytesAndSettings() {
        const TPty pty;
        QVERIFY(pty.Far.Valid());
        // Every byte value once, then long runs: 101257 bytes in all, more than the 65536 ReadInto
        // takes in one read. Among them are Ctrl+C and Ctrl+D, which a port left in line mode
        // would act on instead of passing on.
        QByteArray input;
        for (int i = 0; i < 256; ++i)
            input += char(i);
        input += QByteArray(100000, 'L') + "\n" + QByteArray(500, '\0') + QByteArray(500, '\xff');
        // The values count down here and the run uses another letter, so the reply cannot be
        // mistaken for an echo of the input. It is 70258 bytes long.
        QByteArray reply;
        for (int i = 255; i >= 0; --i)
            reply += char(i);
        reply += QByteArray(70000, 'R') + "\r\n";
        auto* process = StartCli({"term", QString::fromLatin1(pty.Node), "--baud", "250000",
                                  "--stop", "2", "--flow", "rtscts", "--timeout", "0.5"},
                                 this);
        QVERIFY(process->waitForStarted());
        QByteArray heard;
        const auto serve = [&] { ReadInto(pty.Far.Get(), heard); };
        // Open, with the settings: read back from the port's own terminal.
        QVERIFY(WaitFor(
            [&] {
                // Both descriptors name the same terminal, so the near end held here shows what
                // the program has set. Nothing is sent before that, as bytes that meet a terminal
                // still in line mode could be echoed or changed.
                termios t{};
                return tcgetattr(pty.Near.Get(), &t) == 0 && (t.c_cflag & CRTSCTS) &&
                       (t.c_cflag & CSTOPB) && !(t.c_lflag & ICANON);
            },
            serve));
        process->write(input);
        // Waiting for at least the input's size lets surplus bytes through to the comparison
        // below, which then fails on them.
        QVERIFY(WaitFor([&] { return heard.size() >= input.size(); }, serve));
        QVERIFY(heard == input);
        QVERIFY(::write(pty.Far.Get(), reply.constData(), 4096) == 4096);
        QByteArray rest = reply.mid(4096);
        QVERIFY(WaitFor([&] { return rest.isEmpty(); },
                        [&] {
                            // The far end takes what fits and gives -1 when it is full. Removing
                            // just the bytes taken keeps the reply whole, and the next round tries
                            // again with the rest.
                            const ssize_t n = ::write(pty.Far.Get(), rest.constData(), rest.size());
                            if (n > 0)
                                rest.remove(0, n);
                        }));
        // The input may end only after the whole reply is written: from then on, half a second of
        // quiet on the port ends the program.
        process->closeWriteChannel();
        QVERIFY(ServeUntilFinished(*process, pty.Far.Get(), {}, heard));
        QCOMPARE(process->exitCode(), 0);
        const QByteArray out = process->readAllStandardOutput();
        QCOMPARE(out.size(), reply.size());
        QVERIFY(out == reply);
    }

    // --eol puts the chosen line end for each of the input's; --hex and
    // --timestamps shape the output and the log alike.
    void lineEndsHexTimestampsAndLog() {
        const TPty pty;
        QTemporaryDir dir;
        const QString log = dir.filePath("term.log");
        auto* process = StartCli({"term", QString::fromLatin1(pty.Node), "--eol", "crlf", "--hex",
                                  "--timestamps", "--log", log, "--timeout", "0.5"},
                                 this);
        QVERIFY(process->waitForStarted());
        // Two lines at once, so the line end must be replaced inside the input as well as at its
        // end.
        process->write("AT\nATI\n");
        process->closeWriteChannel();
        QByteArray heard;
        QVERIFY(ServeUntilFinished(
            *process, pty.Far.Get(),
            [](int far, QByteArray& got) {
                // Answers once the last line is complete. The bar added to what was heard marks
                // the answer's place, so the comparison below shows that it was given once and
                // that nothing came after it.
                if (got.endsWith("ATI\r\n")) {
                    (void)!::write(far, "OK\r\n", 4);
                    got += "|";
                }
            },
            heard));
        QCOMPARE(process->exitCode(), 0);
        QCOMPARE(heard, QByteArray("AT\r\nATI\r\n|"));
        const QString out = QString::fromLatin1(process->readAllStandardOutput());
        // One line and no more: the time to the millisecond, the offset, the four bytes in hex and
        // the same bytes as text, where CR and LF show as dots.
        QVERIFY2(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] 00000000  4f 4b 0d 0a "
                                    " +\\|OK\\.\\.\\|\\n$")
                     .match(out)
                     .hasMatch(),
                 qPrintable(out));
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The log must match the output in full, time stamp included, so a line stamped a second
        // time for the log would fail here.
        QCOMPARE(QString::fromLatin1(file.readAll()), out);
    }

    // The exit statuses of what goes wrong, each with its words on
    // standard error.
    void statuses_data() {
        QTest::addColumn<QStringList>("args");
        // Empty for a plain run, "held" when another tagmark-cli has the port first, "unplug" when
        // the chip goes after the connection is made.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("status");
        // A regular expression, so a bracket meant as itself needs a backslash, as in the row for
        // a held port.
        QTest::addColumn<QString>("err");
        QTest::newRow("no such chip") << QStringList{"term", "ZX9R9999Z"} << "" << 10
                                      << "No K9R chip has the serial number ZX9R9999Z";
        QTest::newRow("parity of another name")
            << QStringList{"term", "ZX9R0001A", "--parity", "high"} << "" << 2
            << "--parity needs none, even, odd, mark or space";
        QTest::newRow("9 data bits") << QStringList{"term", "ZX9R0001A", "--data", "9"} << "" << 2
                                     << "--data needs 5, 6, 7 or 8";
        QTest::newRow("term without a port")
            << QStringList{"term"} << "" << 2 << "term needs a chip's serial number";
        QTest::newRow("no such device")
            << QStringList{"term", "/dev/ttyUSB77"} << "" << 16
            << "node-missing: The port's node /dev/ttyUSB77 is not there";
        QTest::newRow("held by another program")
            << QStringList{"term", "ZX9R0001A"} << "held" << 16 << "held by tagmark-cli \\(process";
        // The emulated node takes no termios2: a custom rate is refused.
        QTest::newRow("a rate the port does not take")
            << QStringList{"term", "ZX9R0001A", "--baud", "12345"} << "" << 18
            << "does not take the rate 12345";
        // Status 17 stands for a port that was lost, whether the program did not follow the chip
        // or waited for it in vain.
        QTest::newRow("lost with --no-follow")
            << QStringList{"term", "ZX9R0001A", "--no-follow"} << "unplug" << 17
            << "K9R chip ZX9R0001A unplugged - not following it";
        // A dot does not match a line feed here, so the second message must stand on the very next
        // line after the first.
        QTest::newRow("lost and not back")
            << QStringList{"term", "ZX9R0001A", "--timeout", "0.5"} << "unplug" << 17
            << "K9R chip ZX9R0001A unplugged - waiting for it\\n.*did not come back";
    }
    void statuses() {
        QFETCH(QStringList, args);
        QFETCH(QString, setup);
        QFETCH(int, status);
        QFETCH(QString, err);
        TMockUsb usb;
        const QByteArray chip = Plug(usb, "1-1", "ZX9R0001A", "ttyUSB0");
        QScopedPointer<QProcess> holder;
        if (setup == "held") {
            // The first program must have the port before the second one starts, hence the wait
            // for "Connected".
            holder.reset(StartCli({"term", "ZX9R0001A"}, nullptr));
            QByteArray said;
            QVERIFY(WaitFor([&] { return said.contains("Connected"); },
                            [&] { said += holder->readAllStandardError(); }));
        }
        QScopedPointer<QProcess> process(StartCli(args, nullptr));
        QVERIFY(process->waitForStarted());
        if (setup == "unplug") {
            // Reading standard error also empties it, so what was read during the wait is kept and
            // the rest is added at the end; the pattern may need both.
            QByteArray said;
            QVERIFY(WaitFor([&] { return said.contains("Connected"); },
                            [&] { said += process->readAllStandardError(); }));
            // Unplugged any earlier, the chip would not be found at all, which is another row's
            // case with another status.
            usb.remove(chip);
            process->closeWriteChannel();
            QVERIFY(process->waitForFinished(2 * ProgramWaitMs));
            said += process->readAllStandardError();
            QCOMPARE(process->exitCode(), status);
            QVERIFY2(QRegularExpression(err).match(QString::fromLatin1(said)).hasMatch(),
                     said.constData());
            // This way has made its own checks, and standard error has been read empty, so the
            // checks below would find nothing.
            return;
        }
        // The end of input lets the program finish even where it opens the port against the row's
        // expectation, so a wrong status shows up rather than a time-out.
        process->closeWriteChannel();
        QVERIFY(process->waitForFinished(2 * ProgramWaitMs));
        const QString said = QString::fromLatin1(process->readAllStandardError());
        QCOMPARE(process->exitCode(), status);
        QVERIFY2(QRegularExpression(err).match(said).hasMatch(), qPrintable(said));
        if (holder) {
            // The holder stays connected until the checks are done, since the port must be taken
            // for as long as the tested program runs.
            holder->terminate();
            holder->waitForFinished();
        }
    }

    // A user without rights gets the port check's finding and its fix. (On
    // a plain pty: umockdev's preload cannot serve a user without rights on
    // its test bed.)
    void noAccessGivesTheFinding() {
        // setpriv can change to another user, and chown can give the node away, only with root's
        // rights.
        QVERIFY2(::getuid() == 0, "setpriv needs the test to run as root");
        const group* dialout = ::getgrnam("dialout");
        QVERIFY(dialout != nullptr);
        const TPty pty;
        // Root and the group dialout may open the node and nobody else may, so being outside that
        // group is the one reason for the refusal.
        QCOMPARE(::chown(pty.Node.constData(), 0, dialout->gr_gid), 0);
        QCOMPARE(::chmod(pty.Node.constData(), 0660), 0);
        // From a copy that user may reach.
        TReachableCopy copy;
        QVERIFY(copy.IsValid());
        // The library and its configuration go into the same folder as the program, and each must
        // be in place before the run.
        for (const char* file : {"libzxdrv.so", "zxdrv.conf"})
            QVERIFY(!copy.Place(QStringLiteral(TAGMARK_BIN_DIR "/") + file, file).isEmpty());
        const QString cli = copy.Place(Cli, QStringLiteral("tagmark-cli"));
        QVERIFY(!cli.isEmpty());
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This test works on a plain pseudo-terminal, so a preload inherited from the test's own
        // environment must not reach the program.
        env.remove("LD_PRELOAD");
        env.insert("LC_ALL", "C");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QDir::tempPath());
        // Changing the user id alone would keep root's supplementary groups, and dialout could be
        // one of them.
        process.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", cli,
                                  "--no-log", "term", QString::fromLatin1(pty.Node)});
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(2 * ProgramWaitMs));
        const QString said = QString::fromLatin1(process.readAllStandardError());
        QVERIFY2(process.exitCode() == 16, qPrintable(said));
        QVERIFY2(said.contains("not-in-group: You may not open " + pty.Node), qPrintable(said));
        QVERIFY2(said.contains("  Fix: As root: usermod -aG dialout nobody"), qPrintable(said));
    }

    // Unplugged and plugged in again in another socket: another ttyUSB
    // number, the same serial number; the terminal goes on by itself.
    void followsTheChipAcrossReplugs() {
        TMockUsb usb;
        const QByteArray chip = Plug(usb, "1-1", "ZX9R0001A", "ttyUSB0");
        // A second chip with another serial number. The program must not turn to it while the
        // first is gone, which the check for ttyUSB1 near the end confirms.
        Plug(usb, "1-2", "OTHER0001", "ttyUSB1");
        const int far0 = umockdev_testbed_get_dev_fd(usb.Bed(), "/dev/ttyUSB0");
        QVERIFY(far0 >= 0);
        QScopedPointer<QProcess> process(
            StartCli({"term", "ZX9R0001A", "--baud", "9600", "--stop", "2"}, nullptr));
        QByteArray err;
        QByteArray out;
        // Both outputs are read in each round, so their texts grow in step and can be checked at
        // any point of the run.
        const auto collect = [&] {
            err += process->readAllStandardError();
            out += process->readAllStandardOutput();
        };
        QVERIFY(WaitFor([&] { return err.contains("Connected"); }, collect));
        QVERIFY(err.contains("following the chip"));
        QCOMPARE(::write(far0, "one\n", 4), ssize_t(4));
        QVERIFY(WaitFor([&] { return out == "one\n"; }, collect));
        // The message is waited for before the chip comes back, so that the loss and the return
        // are two events for the program and not one.
        usb.remove(chip);
        QVERIFY(
            WaitFor([&] { return err.contains("K9R chip ZX9R0001A unplugged - waiting for it"); },
                    collect));
        // Socket and node are both new and just the serial number is the same, so that is all the
        // program can know the chip by.
        Plug(usb, "1-3", "ZX9R0001A", "ttyUSB3");
        QVERIFY2(WaitFor([&] { return err.contains("back on /dev/ttyUSB3"); }, collect),
                 err.constData());
        // The settings given at the start must be set again on the new node: --baud 9600 and
        // --stop 2 read as 9600 8N2, with 8 and N not given on the command line.
        QVERIFY(err.contains("(9600 8N2)"));
        // The new node is a new pseudo-terminal, so the far end must be asked for again; the old
        // descriptor belongs to the node that was removed.
        const int far3 = umockdev_testbed_get_dev_fd(usb.Bed(), "/dev/ttyUSB3");
        QVERIFY(far3 >= 0);
        ::fcntl(far3, F_SETFL, ::fcntl(far3, F_GETFL) | O_NONBLOCK);
        QCOMPARE(::write(far3, "two\n", 4), ssize_t(4));
        // The text from before the loss is still expected, once and in front, so nothing was
        // repeated or dropped across the replug.
        QVERIFY(WaitFor([&] { return out == "one\ntwo\n"; }, collect));
        process->write("three\n");
        QByteArray heard;
        QVERIFY(WaitFor([&] { return heard == "three\n"; }, [&] { ReadInto(far3, heard); }));
        QVERIFY(!err.contains("ttyUSB1"));
        process->closeWriteChannel();
        QVERIFY(process->waitForFinished(2 * ProgramWaitMs));
        QCOMPARE(process->exitCode(), 0);
    }

    // Interactive on a terminal: raw mode while it runs, the terminal's
    // settings as they were after each way out.
    void terminalRestored_data() {
        // Picks the way out; signal counts only for "signal", and status only for the other two
        // ways.
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        QTest::newRow("Ctrl+T q") << "keys" << 0 << 0;
        QTest::newRow("SIGTERM") << "signal" << int(SIGTERM) << 0;
        QTest::newRow("SIGHUP") << "signal" << int(SIGHUP) << 0;
        QTest::newRow("port lost with --no-follow") << "lost" << 0 << 17;
    }
    void terminalRestored() {
        QFETCH(QString, way);
        QFETCH(int, signal);
        QFETCH(int, status);
        TPty console;
        TPty port;
        QVERIFY(console.Far.Valid() && port.Far.Valid());
        const QString before = TermiosText(console.Near.Get());
        // The console must not look raw already, or finding it unchanged at the end would prove
        // nothing.
        QVERIFY(before.contains("l") && !before.endsWith("l0 min1"));
        const pid_t child = SpawnOnConsole(console, port.Node, "--no-follow");
        QVERIFY(child > 0);
        QByteArray screen;
        const auto read = [&] { ReadInto(console.Far.Get(), screen); };
        // The checks that follow expect raw mode to be on by the time this greeting is shown.
        QVERIFY2(WaitFor([&] { return screen.contains("Ctrl+T q quits\r\n"); }, read),
                 screen.constData());
        QVERIFY(TermiosText(console.Near.Get()) != before);
        termios raw{};
        QCOMPARE(tcgetattr(console.Near.Get(), &raw), 0);
        // No line editing, no echo and no signals from keys. With ISIG still on, the terminal
        // would keep Ctrl+C for itself instead of passing on byte 3.
        QCOMPARE(raw.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        // Keys reach the port as typed, Ctrl+C too.
        QCOMPARE(::write(console.Far.Get(), "ab\x03", 3), ssize_t(3));
        QByteArray heard;
        QVERIFY(
            WaitFor([&] { return heard == "ab\x03"; }, [&] { ReadInto(port.Far.Get(), heard); }));
        // Byte 0x14 is Ctrl+T. The last way drops the port's far end, which the program sees as a
        // hang-up.
        if (way == "keys")
            QCOMPARE(::write(console.Far.Get(), "\x14q", 2), ssize_t(2));
        else if (way == "signal")
            QCOMPARE(::kill(child, signal), 0);
        else
            port.Far.Reset();
        int waitStatus = 0;
        // waitpid gives 0 while the child runs and its id once it has ended. The console is read
        // meanwhile, so the child cannot block on a full terminal before it gets to its clean-up.
        QVERIFY(WaitFor([&] { return ::waitpid(child, &waitStatus, WNOHANG) == child; }, read));
        if (way == "signal") {
            // The program must die of the signal rather than exit with a status, so that its
            // parent sees the cause, and must still restore the terminal first.
            QVERIFY(WIFSIGNALED(waitStatus));
            QCOMPARE(WTERMSIG(waitStatus), signal);
        } else {
            QVERIFY(WIFEXITED(waitStatus));
            QCOMPARE(WEXITSTATUS(waitStatus), status);
        }
        // The near end held by the test makes this possible: the terminal and its settings live on
        // after the program has gone.
        QCOMPARE(TermiosText(console.Near.Get()), before);
    }

    // The escape key's commands, each with what it says or does.
    void escapeCommands_data() {
        // An empty text for the console is found in any screen, so such a row tests just what was
        // sent. An empty text for the port is a real demand: nothing may have been heard there.
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QByteArray>("said"); // on the console
        QTest::addColumn<QByteArray>("sent"); // to the port
        QTest::newRow("? lists them")
            << QByteArray("\x14?") << QByteArray("q quit, b send a break") << QByteArray();
        QTest::newRow("any other key lists them too")
            << QByteArray("\x14z") << QByteArray("x hex on/off") << QByteArray();
        // A hex escape takes in as many hex digits as follow it, so "\x14b" would be one escape;
        // splitting the literal keeps the b a letter. Typed are a, Ctrl+T, Ctrl+T and b, and the
        // port gets a, one Ctrl+T and b.
        QTest::newRow("Ctrl+T twice sends one") << QByteArray("a\x14\x14"
                                                              "b")
                                                << QByteArray()
                                                << QByteArray("a\x14"
                                                              "b");
        QTest::newRow("b sends a break") << QByteArray("\x14"
                                                       "b")
                                         << QByteArray("break sent") << QByteArray();
        // A pty has no modem lines: said, and the terminal goes on.
        QTest::newRow("d switches DTR")
            << QByteArray("\x14"
                          "dX")
            << QByteArray("DTR off (the port has no modem lines") << QByteArray("X");
        QTest::newRow("r switches RTS")
            << QByteArray("\x14r") << QByteArray("RTS off") << QByteArray();
        QTest::newRow("t time stamps")
            << QByteArray("\x14t") << QByteArray("time stamps on") << QByteArray();
        QTest::newRow("x hex, its lines with CR LF")
            << QByteArray("\x14x") << QByteArray("00000000  4f 4b 0d 0a") << QByteArray();
    }
    void escapeCommands() {
        QFETCH(QByteArray, keys);
        QFETCH(QByteArray, said);
        QFETCH(QByteArray, sent);
        TPty console;
        TPty port;
        const pid_t child = SpawnOnConsole(console, port.Node, "--no-follow");
        QVERIFY(child > 0);
        QByteArray screen;
        const auto read = [&] { ReadInto(console.Far.Get(), screen); };
        QVERIFY(WaitFor([&] { return screen.contains("Ctrl+T q quits\r\n"); }, read));
        QCOMPARE(::write(console.Far.Get(), keys.constData(), size_t(keys.size())),
                 ssize_t(keys.size()));
        // This row needs data from the port. "hex on" is waited for first, because an OK sent
        // earlier could still be shown as plain text.
        if (QTest::currentDataTag() == QByteArray("x hex, its lines with CR LF")) {
            QVERIFY(WaitFor([&] { return screen.contains("hex on"); }, read));
            QCOMPARE(::write(port.Far.Get(), "OK\r\n", 4), ssize_t(4));
        }
        QByteArray heard;
        // Both demands must hold in the same round, since a command may have to speak on the
        // console and send to the port.
        QVERIFY2(WaitFor([&] { return screen.contains(said) && heard == sent; },
                         [&] {
                             read();
                             ReadInto(port.Far.Get(), heard);
                         }),
                 (screen + " / " + heard).constData());
        // The text found above is the front of the line. Its end must be CR LF, as on a raw
        // terminal a line feed alone would not go back to the first column.
        if (said.startsWith("00000000"))
            QVERIFY(WaitFor([&] { return screen.contains("|OK..|\r\n"); }, read));
        // That Ctrl+T q still works shows that the command before it left the terminal running and
        // the escape key ready.
        QCOMPARE(::write(console.Far.Get(), "\x14q", 2), ssize_t(2));
        int status = 0;
        QVERIFY(WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, read));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

QTEST_GUILESS_MAIN(TestCliTerm)
#include "tst_cli_term.moc"
