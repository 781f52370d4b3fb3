/*
 * Runs tagmark-cli as a child process and compares its exit status, standard output, standard
 * error and log with what each case expects. A function ending in _data fills a table, and the
 * function of the same name without that ending runs once per row and fetches the columns by name.
 * Tests that run the program make their own temporary copy of it, so a log or settings file from
 * one case cannot reach the next. The simulated devices and the servers are set up before the
 * program starts, because it looks for them at once and because server ports are known only at run
 * time. A few tests go another way: plainText calls the escaping function directly, and linksNoQt
 * inspects the built program.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// glib before Qt: Qt defines "signals" as a keyword, glib uses it as a name.
#include "MockUsb.h"

#include <csignal>

#include <memory>
#include <tuple>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "Frames.h"
#include "LogReader.h"
#include "LoopbackSockets.h"
#include "PlainText.h"
#include "ProcessRun.h"
#include "ScriptServer.h"
#include "SpawnedServer.h"

namespace {

// These messages are compared letter for letter with the log, so their spelling has to follow the
// program's, oddities included. In the error column they are also used as patterns.
const QString LookupFailed = "Server not responding - check you have connection to internet";
// The parentheses here are special in a regular expression, so the row that expects this text on
// standard error escapes it first. The log column takes it as it is.
const QString ConnectTimedOut =
    "Connect timed out - check your connections or possibly increase timout valie in ini file "
    "(requires application restart)";
const QString ConnectFailed =
    "Connection Error network not connected or timeout value in ini file too low";
// A DNS label holds at most 63 bytes, so a label of 64 cannot be looked up, whatever network or
// name server the machine has.
const QString LongLabel = QString(64, 'x') + ".example";

// The attached devices of a row, simulated by umockdev.
enum class TDevices { None, Three, OtherModel, Awkward, Demo, Dual };

QList<TUsbDevice> DevicesOf(TDevices devices) {
    // The first two arguments give the same place twice: the full name, such as 1-3.1, and the
    // port path after the bus number, 3.1. They have to agree for the device to be consistent.
    const auto k9r = [](const QByteArray& name, const QByteArray& path, const QByteArray& serial,
                        const QByteArray& product) {
        return TUsbDevice{name, "fff0", "0001", "1", path, serial, product};
    };
    switch (devices) {
    case TDevices::None:
        return {};
    case TDevices::Three:
        // Four devices, of which the second has product number 0002. Tests that attach this set
        // expect three chips, so a listing that ignores the product number fails them.
        return {k9r("1-1", "1", "ZX9R0001A", "K9R USB serial converter"),
                {"1-2", "fff0", "0002", "1", "2", QByteArray("ZX7000042"), QByteArray("other")},
                k9r("1-3.1", "3.1", "ZX9R0002B", "K9R USB serial converter"),
                k9r("1-4.1.5.2.3", "4.1.5.2.3", "ZX9R0003C", "")};
    case TDevices::OtherModel:
        return {{"1-2", "fff0", "0002", "1", "2", QByteArray("ZX7000042"), QByteArray("other")}};
    case TDevices::Awkward:
        // The expected results of this device are spelled out in the text, JSON and metrics
        // tables, so a change to a byte here has to be carried to those rows too.
        return {k9r("1-1", "1", "a\tb\"c\\d\x1b[2J", "caf\xc3\xa9 \xff\xc2\x9b\x9b end")};
    // Neither set can be described by a list of bare devices. Attach handles both before it would
    // call this function, and the empty list below serves only to give every path a return value.
    case TDevices::Demo:
    case TDevices::Dual:
        break;
    }
    return {};
}

// A dual chip: its interfaces made in reverse order, each with a driver, a
// usb-serial port with its node and udev's stable names.
void AttachDual(TMockUsb& usb) {
    const QByteArray chip =
        usb.add(TUsbDevice{"1-1", "fff0", "0001", "1", "1", QByteArray("ZXD1"), QByteArray("K9R")});
    // Interface 01 is made first and gets ttyUSB9, while interface 00 gets ttyUSB10. The JSON and
    // check rows expect 00 first, which neither the order of creation nor the port number would
    // give.
    for (const auto& [number, tty] : {std::pair<QByteArray, QByteArray>{"01", "ttyUSB9"},
                                      std::pair<QByteArray, QByteArray>{"00", "ttyUSB10"}}) {
        // The name takes the interface number without its leading zero, so "01" gives 1-1:1.1,
        // while the second argument keeps both digits, the form that the JSON rows expect back.
        const QByteArray interface = usb.addInterface(chip, "1-1:1." + number.right(1), number);
        usb.bindDriver(interface, "k9r");
        usb.addPortNode(
            interface, tty, true,
            {"DEVLINKS", "/dev/serial/by-id/usb-Zarnex_K9R_ZXD1-if" + number + "-port0"});
    }
}

// The devices and their serial ports: of the three K9R chips the first has
// a usb-serial port, the second a cdc-acm one, the third no driver bound.
bool Attach(TMockUsb& usb, TDevices devices) {
    // The return value tells whether the recording could be loaded. For the other sets the
    // function returns true, so callers can check it in one way.
    if (devices == TDevices::Demo)
        return usb.addRecording(TAGMARK_DEMO_RECORDING);
    if (devices == TDevices::Dual) {
        AttachDual(usb);
        return true;
    }
    // The sets OtherModel and Awkward stop after the bare device: no interface, hence no port.
    // That is why the awkward chip's line ends in an empty port field.
    for (const TUsbDevice& device : DevicesOf(devices)) {
        const QByteArray path = usb.add(device);
        if (devices != TDevices::Three)
            continue;
        if (device.name == "1-1")
            usb.addPort(usb.addInterface(path, "1-1:1.0", "00"), "ttyUSB0", true);
        else if (device.name == "1-3.1")
            usb.addPort(usb.addInterface(path, "1-3.1:1.0", "00"), "ttyACM0");
    }
    return true;
}

// What the server side of a row does.
enum class TServer {
    None,
    Reference,
    Closed,
    Full,
    Answer,
    CloseAfterFirst,
    Silent,
    WrongId,
    WrongType,
    LongReply,     // the ping's reply announces 0xFFFFFFFF bytes and sends 16 more
    LongReplyOnly, // the same with exactly the capped payload; then it answers
};

// The scripted server's side: answers the three requests, with one fault.
TScriptedSession Session(TServer kind) {
    TScriptedSession session;
    // The version ends in three kinds of text that must not reach a terminal raw: a bell, a lone
    // 0x9b byte, and the same control encoded in UTF-8. Rows that show this version expect
    // \x07\x9b\xc2\x9b spelled out.
    session.Replies.ServerVersion = "script 2.0\x07\x9b\xc2\x9b";
    session.Replies.EncryptionVersion = "AES 1.1";
    session.Replies.WrongType = 12;
    // Each kind sets at most one fault, so a row's result can be traced to it. In the rows below
    // WrongId costs the server version and WrongType the encryption version, while the other
    // answers still arrive. Answer passes through with no fault at all.
    if (kind == TServer::Silent)
        session.SilentAfter = 0;
    else if (kind == TServer::CloseAfterFirst)
        session.CloseAfter = 1;
    else if (kind == TServer::WrongId)
        session.Replies.WrongIdFor = 1;
    else if (kind == TServer::WrongType)
        session.Replies.WrongTypeFor = 3;
    else if (kind == TServer::LongReply || kind == TServer::LongReplyOnly) {
        // The rest of the over-long reply stands for the replies to the
        // next two requests, which get none of their own.
        session.Answer = [kind, replies = session.Replies](const QByteArray& request) {
            // The reply repeats the identifier in the request's second byte, so the length is the
            // one thing wrong with it. With LongReply 16 zero bytes follow the 4992 of payload;
            // with LongReplyOnly nothing follows.
            if (quint8(request[0]) == 11)
                return MakeHeader(12, quint8(request[1]), 0xFFFFFFFF) + QByteArray(4992, 'x') +
                       QByteArray(kind == TServer::LongReply ? 16 : 0, '\0');
            // For LongReply an empty answer is needed: the zero bytes sent earlier are already
            // waiting to be read as the next two replies. For LongReplyOnly the stream is in step
            // again, so normal replies go out.
            return kind == TServer::LongReply ? QByteArray() : replies.Reply(request);
        };
    }
    return session;
}

// tagmark-cli and the library in a temporary folder, so it reads its
// settings and writes its log beside itself there.
class TCliCopy {
public:
    // The driver library and its table are copied along with the program, so the copy depends on
    // nothing in the build folder that a test might change. Permissions are set again by hand
    // because the copied program has to be executable.
    TCliCopy() {
        const QDir bin(QStringLiteral(TAGMARK_BIN_DIR));
        for (const char* file : {"tagmark-cli", "libzxdrv.so", "zxdrv.conf"}) {
            const QString name = QString::fromLatin1(file);
            QFile::copy(bin.filePath(name), m_dir.filePath(name));
            QFile::setPermissions(m_dir.filePath(name), QFile(bin.filePath(name)).permissions());
        }
    }
    // Copy errors are not reported by the constructor, so tests call this first. It looks for the
    // program alone; a library or table that did not arrive shows up later as a failed run.
    bool IsValid() const { return m_dir.isValid() && QFile::exists(Path("tagmark-cli")); }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QString Folder() const { return m_dir.path(); }

    using TRun = TProcessRun;
    TRun Run(const QStringList& args, const QStringList& extraEnv = {},
             const QString& outputFile = {}) const {
        return Start(Path("tagmark-cli"), args, extraEnv, outputFile);
    }
    // Through another program that runs it, such as setpriv.
    TRun RunVia(const QStringList& wrapper, const QStringList& args) const {
        // The first word of the wrapper is the program to start, so the list must not be empty.
        // {"setpriv", "--clear-groups"} with {"check"} runs setpriv with --clear-groups, the
        // copy's path and then check.
        return Start(wrapper[0], wrapper.mid(1) + QStringList{Path("tagmark-cli")} + args, {}, {});
    }
    // Arguments that are not text (a QString holds no stray byte) are made
    // by the shell: words is a command line for sh, after the program.
    TRun RunInShell(const QString& words) const {
        // The argument after the script becomes $0, and in quotes it survives a folder name with
        // spaces. The words are left to the shell to expand, which is how printf can produce raw
        // bytes. With exec the shell is replaced, so the exit status is the program's own.
        return Start("/bin/sh", {"-c", "exec \"$0\" " + words, Path("tagmark-cli")}, {}, {});
    }

private:
    static TRun Start(const QString& program, const QStringList& args, const QStringList& extraEnv,
                      const QString& outputFile) {
        QProcess process;
        if (!outputFile.isEmpty())
            process.setStandardOutputFile(outputFile);
        // The environment is read anew at each start, so variables set in this process after the
        // copy was made, such as those of the test bed, reach the program too.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The C locale keeps the system's error texts in English, which the tests compare word for
        // word.
        env.insert("LC_ALL", "C");
        // umockdev's test bed stands in for /sys; the preload library comes
        // before a sanitizer's runtime.
        env.insert("LD_PRELOAD", "libumockdev-preload.so.0");
        // With the preload library first, the address sanitizer would refuse to start the program
        // over the link order. The option is appended, so settings already in the variable are
        // kept.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        // Everything after the first equals sign belongs to the value, so paths or options that
        // contain another one pass intact. As the last step it can also replace the locale or
        // preload set above.
        for (const QString& pair : extraEnv)
            env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        process.setProcessEnvironment(env);
        // The program starts outside its own folder, so the tests also show that it finds its
        // settings and log beside itself and not in the current directory.
        process.setWorkingDirectory(QDir::tempPath());
        process.start(program, args);
        return FinishRun(process);
    }

    // Removes the folder when the copy goes out of scope, along with the log, settings and text
    // files a test made in it. Paths taken from Path are of no use after that.
    QTemporaryDir m_dir;
};

// The owner, group and mode of a node of the test bed: set on the pty it
// stands for.
bool SetNode(TMockUsb& usb, const QByteArray& node, uid_t owner, gid_t group, mode_t mode) {
    // Changing owner to another user needs root, so the tests that call this have to run as root.
    // It reports false if either step fails, and does not try the mode when the owner could not be
    // set.
    const QByteArray path = usb.rootDir() + node;
    char target[4096];
    const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
    const QByteArray real = length > 0 ? QByteArray(target, length) : path;
    return ::chown(real.constData(), owner, group) == 0 && ::chmod(real.constData(), mode) == 0;
}

// Takes the text by value, so the caller's row stays unchanged. Text without %PORT% comes back as
// it was, which lets rows without a server pass through with port 0.
QString Filled(QString text, int port) {
    return text.replace("%PORT%", QString::number(port));
}

} // namespace

// The two enums are column types of the test tables, and Qt can store them there only once they
// are declared to its type system. The macro specialises a Qt template, so it has to stand outside
// the unnamed namespace.
Q_DECLARE_METATYPE(TDevices)
Q_DECLARE_METATYPE(TServer)

// tagmark-cli as a script runs it: command lines and their exit status,
// output and log lines, against the reference server, the loopback script
// server and devices simulated by umockdev.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    // The values of a row are streamed in the order of these columns, and QtTest checks the type
    // of each one. A new column therefore needs a value in every row below.
    void commandLines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<TDevices>("devices");
        QTest::addColumn<TServer>("server");
        QTest::addColumn<QString>("ini");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");     // a pattern for the whole output
        QTest::addColumn<QString>("err");     // the same for standard error
        QTest::addColumn<QStringList>("log"); // empty: no log file at all

        const auto none = TDevices::None;
        const auto noServer = TServer::None;
        const QString listed = "Retrieved device list OK";
        // The log lines that a listing writes when the driver reports at least one device. The
        // space at the end of the last message is part of it, since log lines are compared
        // exactly.
        const QStringList listing{"Retrieving device list", "Get K9R device count",
                                  "Get K9R device list "};
        // The placeholders %1 and %2 are filled by arg() in each row, with patterns and not plain
        // text. The link speed is a measured time, so just its form is checked.
        const QString details = "Link Speed: \\d+\\nServer Version: %1\\nEncryption Version: %2\\n";
        // arg() replaces numbered placeholders and leaves %PORT% alone. That one is replaced when
        // the row runs and the server's port is known.
        const QString diagLog = "Connecting to server 127.0.0.1 at port %PORT%";

        // Usage: nothing is done and nothing is logged.
        QTest::newRow("--version") << QStringList{"--version"} << none << noServer << "" << 0
                                   << "Zarnex Tagmark example version 0\\.24\\n"
                                   << "" << QStringList{};
        // A dot does not match a line end here, so (.|\n)* is what skips whole parts of the help.
        // The lines from status 9 to 15 are joined without a gap and end the pattern, so a new
        // exit status at the end of the help has to be added here.
        QTest::newRow("--help names every exit status")
            << QStringList{"diag", "--help"} << none << noServer << "" << 0
            << "Usage: tagmark-cli \\[OPTIONS\\] "
               "COMMAND(.|\\n)*--port-of(.|\\n)*--read-timeout(.|\\n)*"
               "  9  the log file could not be written\\n"
               "  10 list --port-of, check, rule: no K9R chip has that serial number\\n"
               "  11 list --port-of: the chip has no serial port\\n"
               "  12 standard output could not be written\\n"
               "  13 check: a finding stands in the way of using a port\\n"
               "  14 rule: the chip's serial number cannot be matched safely, or it has no\\n"
               "     port on that interface\\n"
               "  15 metrics --textfile: the file could not be written\\n"
            << "" << QStringList{};
        // Values just outside the limits stand beside malformed ones: port 0 and 65536 around the
        // range 1 to 65535, and 4294967296, which is 2 to the power 32 and one more than 32 bits
        // hold. The host with a line end would otherwise put a forged line into the log.
        for (const auto& [name, args] : std::initializer_list<std::pair<const char*, QStringList>>{
                 {"no command", {}},
                 {"unknown command", {"lsit"}},
                 {"unknown option", {"list", "--verbose"}},
                 {"option of the other command", {"list", "--server", "127.0.0.1"}},
                 {"port 0", {"diag", "--port", "0"}},
                 {"port 65536", {"diag", "--port=65536"}},
                 {"port not a number", {"diag", "--port", "50a"}},
                 {"port missing its value", {"diag", "--port"}},
                 {"connect time-out not a number", {"diag", "--connect-timeout", "1s"}},
                 {"negative read time-out", {"diag", "--read-timeout", "-1"}},
                 {"read time-out beyond 32 bits", {"diag", "--read-timeout", "4294967296"}},
                 {"host with a line end", {"diag", "--server", "a\r\n01/01/70 forged"}},
                 {"flag with a value", {"list", "--json=yes"}},
             }) {
            // A usage error gives status 2, one line of reason and the hint, with nothing on
            // standard output. The empty log list means that the command line is refused before a
            // log file is created.
            QTest::newRow(name) << args << none << noServer << "" << 2 << ""
                                << "tagmark-cli: .+\\nTry \"tagmark-cli --help\"\\.\\n"
                                << QStringList{};
        }

        // The GNU conventions: options before or after the command, a value
        // taken whatever it looks like, "--" ending the options.
        QTest::newRow("options before the command")
            << QStringList{"--json", "--no-log", "list"} << TDevices::OtherModel << noServer << ""
            << 1 << "\\[\\]\\n"
            << "No Devices found\\n"
            << QStringList{};
        // The word after "--" is still taken as the command: the listing runs, finds no K9R chip
        // and ends with 1, where an unrecognised command would have given 2.
        QTest::newRow("-- ends the options") << QStringList{"--no-log", "--", "list"}
                                             << TDevices::OtherModel << noServer << "" << 1 << ""
                                             << "No Devices found\\n"
                                             << QStringList{};
        QTest::newRow("after --, --help is a word")
            << QStringList{"--", "--help"} << none << noServer << "" << 2 << ""
            << "tagmark-cli: unknown command \"--help\"\\nTry \"tagmark-cli --help\"\\.\\n"
            << QStringList{};
        QTest::newRow("after the command and --, an option is a word")
            << QStringList{"list", "--", "--json"} << none << noServer << "" << 2 << ""
            << "tagmark-cli: unexpected argument \"--json\" after list\\n"
               "Try \"tagmark-cli --help\"\\.\\n"
            << QStringList{};
        // The word after --port-of is its value even when it looks like an option. If it were read
        // as --help, the run would print the help and end with 0 instead of looking for a chip of
        // that name.
        QTest::newRow("a value that looks like an option")
            << QStringList{"--port-of", "--help", "--no-log", "list"} << none << noServer << ""
            << 10 << ""
            << "No Devices found\\nNo K9R chip has the serial number --help\\n"
            << QStringList{};
        QTest::newRow("two commands")
            << QStringList{"list", "diag"} << none << noServer << "" << 2 << ""
            << "tagmark-cli: unexpected argument \"diag\" after list\\n"
               "Try \"tagmark-cli --help\"\\.\\n"
            << QStringList{};
        QTest::newRow("an option of diag before list")
            << QStringList{"--server", "127.0.0.1", "list"} << none << noServer << "" << 2 << ""
            << "tagmark-cli: unknown option \"--server\" for list\\n"
               "Try \"tagmark-cli --help\"\\.\\n"
            << QStringList{};

        // list, on devices umockdev simulates.
        QTest::newRow("list: three chips and another model")
            << QStringList{"list"} << TDevices::Three << noServer << "" << 0
            << "ZX9R0001A\\tK9R USB serial converter\\t16842752\\t1-1\\t/dev/ttyUSB0\\n"
               "ZX9R0002B\\tK9R USB serial converter\\t16977920\\t1-3\\.1\\t/dev/ttyACM0\\n"
               "ZX9R0003C\\t\\t17044771\\t1-4\\.1\\.5\\.2\\.3\\t\\n"
            << "" << QStringList{"tagmark-cli list"} + listing + QStringList{listed};
        // The driver reports a count of zero, which is logged as err = 0, and the status is 1. A
        // driver that fails logs another number and gives status 3, as driverLibraryFails checks.
        QTest::newRow("list: nothing attached")
            << QStringList{"list"} << none << noServer << "" << 1 << ""
            << "No Devices found\\n"
            << QStringList{"tagmark-cli list", "Retrieving device list", "Get K9R device count",
                           "Failed to get device count - err = 0", "No Devices found"};
        // The driver does see a device here, so the listing goes one step further than with
        // nothing attached before it finds no K9R chip. Standard output still holds an empty
        // array, so a script that parses it needs no special case.
        QTest::newRow("list --json: only another model")
            << QStringList{"list", "--json"} << TDevices::OtherModel << noServer << "" << 1
            << "\\[\\]\\n"
            << "No Devices found\\n"
            << QStringList{"tagmark-cli list --json"} + listing +
                   QStringList{"No K9 R devices attached", "No Devices found"};
        // Four backslashes in the source are two in the pattern and one in the output. The tab
        // inside the serial number is written \x09, since a raw one would look like the separator
        // between fields. The quote passes unescaped, as does the valid accented letter.
        QTest::newRow("list: control bytes and backslash escaped")
            << QStringList{"list", "--no-log"} << TDevices::Awkward << noServer << "" << 0
            << "a\\\\x09b\"c\\\\x5cd\\\\x1b\\[2J\\tcaf\xc3\xa9 \\\\xff\\\\xc2\\\\x9b\\\\x9b "
               "end\\t16842752\\t1-1\\t\\n"
            << "" << QStringList{};

        // list --port-of: the node alone, or a status of its own.
        const QStringList portOfLog =
            QStringList{"tagmark-cli list --port-of %1"} + listing + QStringList{listed};
        // replaceInStrings changes the list it is called on, so each row works on a copy and the
        // %1 stays in place for the next one.
        QTest::newRow("list --port-of: usb-serial port")
            << QStringList{"list", "--port-of", "ZX9R0001A"} << TDevices::Three << noServer << ""
            << 0 << "/dev/ttyUSB0\\n"
            << "" << QStringList(portOfLog).replaceInStrings("%1", "ZX9R0001A");
        QTest::newRow("list --port-of: cdc-acm port")
            << QStringList{"list", "--port-of=ZX9R0002B", "--no-log"} << TDevices::Three << noServer
            << "" << 0 << "/dev/ttyACM0\\n"
            << "" << QStringList{};
        // The chip is found but has no port, which gives 11. A serial number that matches no chip
        // gives 10, so a script can tell a missing driver from a missing device.
        QTest::newRow("list --port-of: chip without a driver")
            << QStringList{"list", "--port-of", "ZX9R0003C"} << TDevices::Three << noServer << ""
            << 11 << ""
            << "ZX9R0003C: no serial port: is its driver loaded\\?\\n"
            << QStringList(portOfLog).replaceInStrings("%1", "ZX9R0003C");
        // A device with this serial number is attached, but its product number is 0002. The lookup
        // covers K9R chips alone, so the result is the same as for a number that does not exist.
        QTest::newRow("list --port-of: no chip has that serial number")
            << QStringList{"list", "--port-of", "ZX7000042", "--no-log"} << TDevices::Three
            << noServer << "" << 10 << ""
            << "No K9R chip has the serial number ZX7000042\\n"
            << QStringList{};
        QTest::newRow("list --port-of: nothing attached")
            << QStringList{"list", "--port-of", "ZX9R0001A", "--no-log"} << none << noServer << ""
            << 10 << ""
            << "No Devices found\\nNo K9R chip has the serial number ZX9R0001A\\n"
            << QStringList{};
        // The node comes from the recording and is not set up in this test, so a new recording can
        // change the expected answer.
        QTest::newRow("list --port-of: the README's example on the demo recording")
            << QStringList{"list", "--port-of", "ZX9R0001A", "--no-log"} << TDevices::Demo
            << noServer << "" << 0 << "/dev/ttyUSB1\\n"
            << "" << QStringList{};
        QTest::newRow("list --port-of with --json")
            << QStringList{"list", "--port-of", "ZX9R0001A", "--json"} << none << noServer << ""
            << 2 << ""
            << "tagmark-cli: .+\\nTry \"tagmark-cli --help\"\\.\\n"
            << QStringList{};
        QTest::newRow("diag --port-of")
            << QStringList{"diag", "--port-of", "ZX9R0001A"} << none << noServer << "" << 2 << ""
            << "tagmark-cli: .+\\nTry \"tagmark-cli --help\"\\.\\n"
            << QStringList{};

        // diag against the reference server.
        QTest::newRow("diag: reference server")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%"} << none
            << TServer::Reference << "" << 0 << details.arg("cli 1\\.0", "none 1\\.0") << ""
            << QStringList{"tagmark-cli diag --server 127.0.0.1 --port %PORT%", diagLog};
        // The first log line repeats the command line in the order it was given, options before
        // the command included. In the JSON pattern the link speed is a bare number and the
        // versions are strings.
        QTest::newRow("diag: server options before the command")
            << QStringList{"--server", "127.0.0.1", "--port=%PORT%", "diag", "--json"} << none
            << TServer::Reference << "" << 0
            << "\\{\\n  \"linkSpeedMs\": \\d+,\\n  \"serverVersion\": \"cli 1\\.0\",\\n"
               "  \"encryptionVersion\": \"none 1\\.0\"\\n\\}\\n"
            << ""
            << QStringList{"tagmark-cli --server 127.0.0.1 --port=%PORT% diag --json", diagLog};
        QTest::newRow("diag: --server HOST:PORT")
            << QStringList{"diag", "--server", "127.0.0.1:%PORT%"} << none << TServer::Reference
            << "" << 0 << details.arg("cli 1\\.0", "none 1\\.0") << ""
            << QStringList{"tagmark-cli diag --server 127.0.0.1:%PORT%", diagLog};
        // The settings file names another address and port 1, so the run can succeed only if the
        // option replaces both of them.
        QTest::newRow("diag: --server HOST:PORT overrides Vantrel.ini")
            << QStringList{"diag", "--server=127.0.0.1:%PORT%"} << none << TServer::Reference
            << "[Server Settings]\r\nServer=127.0.0.2\r\nPort=1\r\n"
            << 0 << details.arg("cli 1\\.0", "none 1\\.0") << ""
            << QStringList{"tagmark-cli diag --server=127.0.0.1:%PORT%", diagLog};
        QTest::newRow("diag: settings from Vantrel.ini")
            << QStringList{"diag"} << none << TServer::Reference
            << "[Server Settings]\r\nServer=127.0.0.1\r\nPort=%PORT%\r\n"
            << 0 << details.arg("cli 1\\.0", "none 1\\.0") << ""
            << QStringList{"tagmark-cli diag", diagLog};
        // Only the port is overridden. The address still comes from the settings file, which shows
        // that the two settings are replaced one by one and not as a whole.
        QTest::newRow("diag: an option overrides Vantrel.ini")
            << QStringList{"diag", "--port=%PORT%"} << none << TServer::Reference
            << "[Server Settings]\r\nServer=127.0.0.1\r\nPort=1\r\n"
            << 0 << details.arg("cli 1\\.0", "none 1\\.0") << ""
            << QStringList{"tagmark-cli diag --port=%PORT%", diagLog};

        // --server's IPv6 forms, to a port of the IPv6 loopback that nothing
        // listens on: what is tried shows in the log.
        for (const auto& [name, args] : std::initializer_list<std::pair<const char*, QStringList>>{
                 {"diag: --server [IPv6]:PORT", {"diag", "--server", "[::1]:1"}},
                 {"diag: --server [IPv6]", {"diag", "--server", "[::1]", "--port", "1"}},
                 {"diag: --server with a bare IPv6 address", {"diag", "--port=1", "--server=::1"}},
             }) {
            // The brackets belong to the command line and to the error text, where they separate
            // address and port. The log shows the bare ::1. The reason at the end is left open
            // because a machine without IPv6 gives a different one.
            QTest::newRow(name) << args << none << noServer << "" << 6 << ""
                                << ConnectFailed + "\\ntagmark-cli: cannot connect to "
                                                   "\\[::1\\]:1: .+\\n"
                                << QStringList{"tagmark-cli " + args.join(' '),
                                               "Connecting to server ::1 at port 1", ConnectFailed};
        }
        // The third text is placed inside a pattern, so its square brackets are escaped. A port
        // given twice is refused in either order, so neither option silently wins over the other.
        for (const auto& [name, args, error] :
             std::initializer_list<std::tuple<const char*, QStringList, QString>>{
                 {"diag: a port in --server and by --port",
                  {"diag", "--server", "127.0.0.1:1", "--port", "2"},
                  "the port is given twice: in --server and by --port"},
                 {"diag: --port before --server HOST:PORT",
                  {"--port", "2", "diag", "--server=127.0.0.1:1"},
                  "the port is given twice: in --server and by --port"},
                 {"diag: --server HOST: without its port",
                  {"diag", "--server", "127.0.0.1:"},
                  "--server needs a port from 1 to 65535 after the colon, not \"\""},
                 {"diag: --server HOST:0",
                  {"diag", "--server", "127.0.0.1:0"},
                  "--server needs a port from 1 to 65535 after the colon, not \"0\""},
                 {"diag: --server :PORT",
                  {"diag", "--server", ":5000"},
                  "--server needs a host name"},
                 {"diag: --server [IPv6 unclosed",
                  {"diag", "--server", "[::1:5000"},
                  "--server needs \\[IPv6\\] or \\[IPv6\\]:PORT, not \"\\[::1:5000\""},
                 {"diag: --server [IPv6]junk",
                  {"diag", "--server", "[::1]5000"},
                  "--server needs \\[IPv6\\] or \\[IPv6\\]:PORT, not \"\\[::1\\]5000\""},
             }) {
            QTest::newRow(name) << args << none << noServer << "" << 2 << ""
                                << "tagmark-cli: " + error + "\\nTry \"tagmark-cli --help\"\\.\\n"
                                << QStringList{};
        }

        // diag's failures, each with the error box's text and its own status.
        QTest::newRow("diag: host name cannot be resolved")
            << QStringList{"diag", "--server", LongLabel, "--port", "5000"} << none << noServer
            << "" << 4 << ""
            << LookupFailed + "\\ntagmark-cli: cannot look up " + LongLabel + ": .+\\n"
            << QStringList{"tagmark-cli diag --server " + LongLabel + " --port 5000",
                           "Connecting to server " + LongLabel + " at port 5000", LookupFailed};
        // The listener's queue is full, so the connection is neither accepted nor refused and the
        // limit of 300 ms has to end the wait. Status 5 keeps this apart from a refusal, which
        // gives 6.
        QTest::newRow("diag: connect times out")
            << QStringList{"diag",   "--server",          "127.0.0.1", "--port",
                           "%PORT%", "--connect-timeout", "300"}
            << none << TServer::Full << "" << 5 << ""
            << QRegularExpression::escape(ConnectTimedOut) +
                   "\\ntagmark-cli: cannot connect to 127\\.0\\.0\\.1:%PORT%: "
                   "no connection within 300 ms\\n"
            << QStringList{
                   "tagmark-cli diag --server 127.0.0.1 --port %PORT% --connect-timeout 300",
                   diagLog, ConnectTimedOut};
        QTest::newRow("diag: connection refused")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%"} << none
            << TServer::Closed << "" << 6 << ""
            << ConnectFailed +
                   "\\ntagmark-cli: cannot connect to 127\\.0\\.0\\.1:%PORT%: Connection refused\\n"
            << QStringList{"tagmark-cli diag --server 127.0.0.1 --port %PORT%", diagLog,
                           ConnectFailed};
        // The connection succeeds and breaks later, so the status is 7 and not one of the connect
        // failures. Answers received before the break are not printed: standard output stays
        // empty.
        QTest::newRow("diag: server closes during an exchange")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%"} << none
            << TServer::CloseAfterFirst << "" << 7 << ""
            << ".*[Cc]losed.*\\n"
            << QStringList{"tagmark-cli diag --server 127.0.0.1 --port %PORT%", diagLog};
        // Silence after a successful connection counts as a failed exchange, so it shares status 7
        // with a closed connection. The short limit keeps the row from waiting for the program's
        // default.
        QTest::newRow("diag: reply times out")
            << QStringList{"diag",   "--server",       "127.0.0.1", "--port",
                           "%PORT%", "--read-timeout", "300"}
            << none << TServer::Silent << "" << 7 << ""
            << ".*timed out.*\\n"
            << QStringList{"tagmark-cli diag --server 127.0.0.1 --port %PORT% --read-timeout 300",
                           diagLog};
        // A reply with the wrong identifier is dropped but does not end the session. The server
        // version is left empty, the encryption version is still fetched, and status 8 marks the
        // result as incomplete.
        QTest::newRow("diag: wrong identifier")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%", "--no-log"} << none
            << TServer::WrongId << "" << 8 << details.arg("", "AES 1\\.1")
            << "Packet ID mismatch\\n"
            << QStringList{};
        // 4294967295 is the announced 0xFFFFFFFF in decimal. The text is shared by the two rows
        // that follow, which differ in what comes after the capped bytes.
        const QString longReply = "tagmark-cli: a reply of type 12 announced 4294967295 bytes, "
                                  "above the cap of 5000; the bytes beyond the cap were left "
                                  "unread\\n";
        // What lies beyond the cap stays in the stream, so the 16 zero bytes are read as replies
        // to the next two requests. Neither has the right type, which explains the two further
        // messages, the empty versions and status 8.
        QTest::newRow("diag: a reply announcing 0xFFFFFFFF bytes")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%"} << none
            << TServer::LongReply << "" << 8 << details.arg("", "")
            << longReply + "Reply of the wrong type to the server version request\\n"
                           "Reply of the wrong type to the encryption version request\\n"
            << QStringList{"tagmark-cli diag --server 127.0.0.1 --port %PORT%", diagLog};
        // Here the stream holds nothing beyond the capped part, so the next replies are read in
        // step. The warning is still printed, but no answer is lost and the status is 0.
        QTest::newRow("diag: a reply announcing 0xFFFFFFFF bytes, the rest answered")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%", "--no-log"} << none
            << TServer::LongReplyOnly << "" << 0
            << details.arg("script 2\\.0\\\\x07\\\\x9b\\\\xc2\\\\x9b", "AES 1\\.1") << longReply
            << QStringList{};
        QTest::newRow("diag: wrong reply type; server text escaped")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%", "--no-log"} << none
            << TServer::WrongType << "" << 8
            << details.arg("script 2\\.0\\\\x07\\\\x9b\\\\xc2\\\\x9b", "")
            << "Reply of the wrong type to the encryption version request\\n"
            << QStringList{};
    }
    void commandLines() {
        QFETCH(QStringList, args);
        QFETCH(TDevices, devices);
        QFETCH(TServer, server);
        QFETCH(QString, ini);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QStringList, log);

        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        QVERIFY(Attach(usb, devices));

        // The pointers stay empty except for the server that the row asks for. They live outside
        // the switch so that the server keeps running until the end of the test.
        std::unique_ptr<TSpawnedServer> reference;
        std::unique_ptr<TScriptServer> script;
        TScriptedSession session = Session(server);
        std::unique_ptr<TClosedPort> closed;
        std::unique_ptr<TFullListener> full;
        int port = 0;
        switch (server) {
        case TServer::None:
            break;
        case TServer::Reference:
            reference = std::make_unique<TSpawnedServer>(QStringList{"--version-text", "cli 1.0"});
            port = reference->Port();
            break;
        case TServer::Closed:
            closed = std::make_unique<TClosedPort>();
            port = closed->Port();
            break;
        case TServer::Full:
            full = std::make_unique<TFullListener>();
            QVERIFY(full->Full());
            port = full->Port();
            break;
        // The remaining kinds share one scripted server. What sets them apart is already in the
        // session, so a new kind needs a case in Session and none here.
        default:
            script = std::make_unique<TScriptServer>();
            script->Serve(AnswerSession(session));
            port = script->Port();
            break;
        }
        // Checked before the port is put into any text. With 0 in place of %PORT%, a server that
        // failed to start would look like a usage error of the program.
        QVERIFY(server == TServer::None || port > 0);
        if (!ini.isEmpty()) {
            // The file object ends with this block and writes its buffer out, so the settings are
            // complete on disk before the program is started.
            QFile file(cli.Path("Vantrel.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(Filled(ini, port).toLatin1());
        }
        for (QString& arg : args)
            arg = Filled(arg, port);

        const TCliCopy::TRun run = cli.Run(args);
        // Waits for the scripted session to end before reading its error, and compares that first:
        // a broken script would otherwise appear as a wrong status of the program.
        if (script) {
            script->Join();
            QCOMPARE(script->Error(), std::string());
        }
        QCOMPARE(run.Status, status);
        // Both anchors are needed to catch surplus output. \z accepts nothing after the pattern,
        // not even one more line end, and the inner group holds alternatives together.
        const auto whole = [](const QString& pattern) {
            return QRegularExpression("\\A(?:" + pattern + ")\\z");
        };
        const QString shownOut = QString::fromLocal8Bit(run.Out);
        const QString shownErr = QString::fromLocal8Bit(run.Err);
        QVERIFY2(whole(Filled(out, port)).match(shownOut).hasMatch(), qPrintable(shownOut));
        QVERIFY2(whole(Filled(err, port)).match(shownErr).hasMatch(), qPrintable(shownErr));
        for (QString& line : log)
            line = Filled(line, port);
        // An empty list demands that no file exists, which is stricter than a log without lines.
        // It is how the --no-log and usage rows show that nothing was touched.
        if (log.isEmpty())
            QVERIFY(!QFile::exists(cli.Path("LogFile.txt")));
        else
            QCOMPARE(LogMessages(cli.Path("LogFile.txt")), log);
    }

    // --help names the files this copy would use, wherever it is.
    void helpNamesTheFiles() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        const auto run = cli.Run({"--help"});
        QCOMPARE(run.Status, 0);
        const QString help = run.OutText();
        // The paths are those of the temporary copy, so the help cannot pass with names fixed when
        // the program was built. Asking for help must not create the log it names.
        QVERIFY2(help.contains("reads the server settings from\n  " + cli.Path("Vantrel.ini") +
                               "\nand writes each step to\n  " + cli.Path("LogFile.txt") + "\n"),
                 qPrintable(help));
        QVERIFY(!QFile::exists(cli.Path("LogFile.txt")));
    }

    // Bytes of the command line echoed in a usage error cannot drive the
    // terminal: controls and bytes that are not UTF-8 come out as \xNN.
    void usageErrorsEscaped_data() {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QByteArray>("error");
        // Each escape passes through two readers: C++ turns \\033 into \033, and the shell's
        // printf turns that into the ESC byte. The expected text holds the four characters \x1b,
        // not the byte.
        QTest::newRow("a port that sets the window title")
            << "diag --port \"$(printf '\\033]0;pwned\\007')\""
            << QByteArray("--port needs a number from 1 to 65535, not \"\\x1b]0;pwned\\x07\"");
        // An octal escape takes at most three digits, so \2332J is the byte 0x9b followed by "2J".
        // The "--" after printf keeps it from reading its format as an option.
        QTest::newRow("an unknown option with an 8-bit CSI")
            << "list \"$(printf -- '--x\\2332J')\"" << QByteArray("unknown option \"--x\\x9b2J\"");
        QTest::newRow("a C1 control in UTF-8 and a byte that is not UTF-8")
            << "\"$(printf '\\302\\233\\377')\""
            << QByteArray("unknown command \"\\xc2\\x9b\\xff\"");
        QTest::newRow("a time-out with a backspace")
            << "diag --read-timeout=\"$(printf '1\\010')\""
            << QByteArray("--read-timeout needs a number of milliseconds, not \"1\\x08\"");
        // For a host name the message gives the rule and leaves the offending text out, so this
        // row expects no escaped bytes.
        QTest::newRow("a host name with ESC") << "diag --server \"$(printf 'a\\033[2J')\""
                                              << QByteArray("--server needs a host name");
    }
    void usageErrorsEscaped() {
        QFETCH(QString, words);
        QFETCH(QByteArray, error);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        const auto run = cli.RunInShell(words);
        QCOMPARE(run.Status, 2);
        QCOMPARE(run.Out, QByteArray());
        // The whole of standard error is compared byte for byte, so a raw control byte in any
        // place, not just in the quoted word, would fail the test.
        QCOMPARE(run.Err, "tagmark-cli: " + error + "\nTry \"tagmark-cli --help\".\n");
    }

    // What may reach a terminal, byte by byte.
    void plainText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("printable ASCII") << QByteArray("K9R 1-1.5") << QByteArray("K9R 1-1.5");
        // The length 7 is given because the text contains a zero byte, at which a plain C string
        // would end. The line end is escaped too, so one text cannot spread over two lines.
        QTest::newRow("C0 controls")
            << QByteArray("a\x00\tb\r\n\x1b", 7) << QByteArray("a\\x00\\x09b\\x0d\\x0a\\x1b");
        QTest::newRow("DEL and backslash") << QByteArray("\x7f\\") << QByteArray("\\x7f\\x5c");
        QTest::newRow("C1 controls in UTF-8") << QByteArray("\xc2\x80\xc2\x9b\xc2\x9f")
                                              << QByteArray("\\xc2\\x80\\xc2\\x9b\\xc2\\x9f");
        // The C1 controls end at U+009F, so U+00A0 is the first character after them that passes.
        // The others are encoded in two, three and four bytes and come out unchanged.
        QTest::newRow("U+00A0 and beyond pass")
            << QByteArray("\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")
            << QByteArray("\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
        QTest::newRow("8-bit CSI and other lone bytes")
            << QByteArray("\x9b[2J\xff\xfe") << QByteArray("\\x9b[2J\\xff\\xfe");
        // Both sequences encode the slash, 0x2f, in more bytes than it needs, which UTF-8 forbids.
        // Each byte is escaped by itself instead of the sequence being decoded.
        QTest::newRow("overlong forms")
            << QByteArray("\xc0\xaf\xe0\x80\xaf") << QByteArray("\\xc0\\xaf\\xe0\\x80\\xaf");
        // These bytes would decode to U+D800, half of a UTF-16 pair, which has no valid encoding
        // in UTF-8.
        QTest::newRow("a surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80");
        // The value would be U+110000, one above the highest code point, so a check of the first
        // byte alone is not enough to reject it.
        QTest::newRow("above U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xf4\\x90\\x80\\x80");
        // An unfinished sequence must not swallow what follows: the two bytes are escaped and the
        // z still comes through. At the end of the text the three bytes of a four-byte character
        // are escaped in the same way.
        QTest::newRow("a sequence cut short, then ASCII")
            << QByteArray("\xe2\x82z\xf0\x9f\x98") << QByteArray("\\xe2\\x82z\\xf0\\x9f\\x98");
    }
    void plainText() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, shown);
        QCOMPARE(QByteArray::fromStdString(PlainText(text.toStdString())), shown);
    }

    // A full disk under standard output is not taken for a result.
    void outputCannotBeWritten_data() {
        // The three commands print plain text, JSON and a single node. With the chips attached
        // they would otherwise end with 0, so the status 12 comes from the failed write alone.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("--version") << QStringList{"--version"};
        QTest::newRow("list --json") << QStringList{"list", "--json"};
        QTest::newRow("list --port-of") << QStringList{"list", "--port-of", "ZX9R0001A"};
    }
    void outputCannotBeWritten() {
        QFETCH(QStringList, args);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        QVERIFY(Attach(usb, TDevices::Three));
        // Writing to /dev/full fails with "No space left on device" although opening it succeeds.
        // Buffered output may meet the error only when it is flushed at the end, so the program
        // has to check that too.
        const auto run = cli.Run(args, {}, "/dev/full");
        QCOMPARE(run.Status, 12);
        QCOMPARE(run.Err,
                 QByteArray("tagmark-cli: cannot write the output: No space left on device\n"));
    }

    // The command line needs no Qt at all: it runs where only the C++
    // runtime and libudev are installed.
    void linksNoQt() {
        QProcess ldd;
        // Looks at the program in the build folder, since the question is how it was linked and
        // not how it runs. ldd also lists what the driver library needs, so a Qt dependency there
        // would be caught as well.
        ldd.start("ldd", {QStringLiteral(TAGMARK_BIN_DIR "/tagmark-cli")});
        QVERIFY(ldd.waitForFinished(60000));
        QCOMPARE(ldd.exitCode(), 0);
        const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
        // The listing is real: the driver library is in it.
        QVERIFY2(libraries.contains("libzxdrv.so"), qPrintable(libraries));
        // Looks for the common start of the library names, so one test covers the Qt modules
        // together.
        QVERIFY2(!libraries.contains("libQt"), qPrintable(libraries));
    }

    // The log is the one account: a second command adds to the first's lines.
    void commandsAddToOneLog() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        // An empty test bed hides devices that are really plugged into the machine, so both runs
        // end with 1 on a desk with a chip attached.
        TMockUsb usb;
        QCOMPARE(cli.Run({"list"}).Status, 1);
        QCOMPARE(cli.Run({"list", "--json"}).Status, 1);
        const QStringList messages = LogMessages(cli.Path("LogFile.txt"));
        QCOMPARE(messages.filter(QRegularExpression("^tagmark-cli ")),
                 (QStringList{"tagmark-cli list", "tagmark-cli list --json"}));
        // With nothing attached a run writes five lines: the command, the start of the listing,
        // the count, its failure and the result. Two runs give ten, so the second has neither
        // replaced nor dropped lines of the first.
        QCOMPARE(messages.size(), 10);
    }

    // Points the driver library at a table that does not exist while chips are attached. Standard
    // error reads the same as with nothing attached, so it is the status 3 and the logged error 5
    // that tell the two apart.
    void driverLibraryFails() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        QVERIFY(Attach(usb, TDevices::Three));
        const auto run = cli.Run({"list"}, {"ZXDRV_CONF=" + cli.Path("no-such-table.conf")});
        QCOMPARE(run.Status, 3);
        QCOMPARE(run.Out, QByteArray());
        QCOMPARE(run.Err, QByteArray("No Devices found\n"));
        QCOMPARE(LogMessages(cli.Path("LogFile.txt")),
                 (QStringList{"tagmark-cli list", "Retrieving device list", "Get K9R device count",
                              "Failed to get device count - err = 5", "No Devices found"}));
    }

    // A folder where the log would be: the system's reason on standard
    // error, its own exit status, and nothing done.
    void logCannotBeWritten_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("list") << QStringList{"list", "--json"};
        // Nothing is expected to listen on port 1. Without a log the command gets as far as the
        // refused connection, hence the 6 in the last check, where list gives 0.
        QTest::newRow("diag") << QStringList{"diag", "--server", "127.0.0.1", "--port", "1"};
    }
    void logCannotBeWritten() {
        QFETCH(QStringList, args);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        QVERIFY(Attach(usb, TDevices::Three));
        // A folder under the log's name cannot be opened for writing even by root, whereas
        // permission bits would not stop a test that runs as root.
        QVERIFY(QDir(cli.Folder()).mkdir("LogFile.txt"));
        const auto run = cli.Run(args);
        QCOMPARE(run.Status, 9);
        QCOMPARE(run.Out, QByteArray());
        QCOMPARE(QString::fromLocal8Bit(run.Err),
                 "tagmark-cli: Cannot open " + cli.Path("LogFile.txt") + ": Is a directory\n");
        // --no-log runs where the log cannot be written.
        QCOMPARE(cli.Run(args + QStringList{"--no-log"}).Status, args[0] == "list" ? 0 : 6);
    }

    // A FIFO in the log's place whose reader holds it open and never reads:
    // the line waits a few seconds, then the log counts as unwritable.
    void logFifoNobodyReads() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        QVERIFY(Attach(usb, TDevices::Three));
        const QByteArray path = cli.Path("LogFile.txt").toLocal8Bit();
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        // The reader comes first because opening a FIFO for writing without blocking fails while
        // nobody reads it. It stays open until the program has ended: without a reader the
        // program's write would fail at once for another reason instead of waiting.
        const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        const int filler = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(filler >= 0);
        // Writes this small go into a pipe whole or not at all. Its capacity is a multiple of 512,
        // so when the loop ends there is no room left, even for a short log line.
        const QByteArray block(512, 'f');
        while (::write(filler, block.constData(), block.size()) > 0) {
        }
        ::close(filler);
        // The filling end is closed by now, but its bytes stay in the pipe because the reader
        // takes none. Chips are attached and the output is still expected to be empty: the command
        // stops at its first log line.
        const auto run = cli.Run({"list", "--json"});
        ::close(reader);
        QCOMPARE(run.Status, 9);
        QCOMPARE(run.Out, QByteArray());
        QCOMPARE(QString::fromLocal8Bit(run.Err), "tagmark-cli: Cannot write " +
                                                      cli.Path("LogFile.txt") + ": " +
                                                      QString::fromLocal8Bit(std::strerror(EAGAIN)) +
                                                      "\n");
    }

    // Whatever bytes a device reports, --json is valid JSON that parses back
    // to its texts; a byte that is not UTF-8 becomes U+FFFD.
    void listJsonParsesBack_data() {
        QTest::addColumn<TDevices>("devices");
        QTest::addColumn<QJsonArray>("expected");
        // A null port stands for a chip without one: "port" becomes JSON null and "ports" an empty
        // array. With a port and no list, a single entry on interface 00 is assumed.
        const auto chip = [](const char* serial, const char* description, int location,
                             const char* socket, const char* port, QJsonArray ports = {}) {
            // A single port without udev's names, unless given.
            if (port != nullptr && ports.isEmpty())
                ports = {QJsonObject{
                    {"node", port}, {"interface", "00"}, {"stableNames", QJsonArray{}}}};
            return QJsonObject{{"serial", QString::fromUtf8(serial)},
                               {"description", QString::fromUtf8(description)},
                               {"location", location},
                               {"socket", socket},
                               {"port", port != nullptr ? QJsonValue(port) : QJsonValue()},
                               {"ports", ports}};
        };
        // In hexadecimal the locations show the digits of the socket: 16842752 is 0x01010000 for
        // 1-1, 16977920 is 0x01031000 for 1-3.1, and 17044771 is 0x01041523 for 1-4.1.5.2.3.
        QTest::newRow("three chips")
            << TDevices::Three
            << QJsonArray{
                   chip("ZX9R0001A", "K9R USB serial converter", 16842752, "1-1", "/dev/ttyUSB0"),
                   chip("ZX9R0002B", "K9R USB serial converter", 16977920, "1-3.1", "/dev/ttyACM0"),
                   chip("ZX9R0003C", "", 17044771, "1-4.1.5.2.3", nullptr)};
        // The bytes 0xff and the lone 0x9b each become U+FFFD, while the 0x9b that follows 0xc2 is
        // a valid character and stays. Unlike the text output, JSON returns control characters
        // unchanged once it is parsed.
        QTest::newRow("quotes, backslash, controls, bytes not UTF-8")
            << TDevices::Awkward
            << QJsonArray{chip("a\tb\"c\\d\x1b[2J",
                               "caf\xc3\xa9 \xef\xbf\xbd\xc2\x9b\xef\xbf\xbd end", 16842752, "1-1",
                               nullptr)};
        // The single "port" field repeats the first entry of "ports". It is therefore the node of
        // interface 00, ttyUSB10, although ttyUSB9 was made first.
        QTest::newRow("dual chip: both ports in interface order")
            << TDevices::Dual
            << QJsonArray{chip(
                   "ZXD1", "K9R", 16842752, "1-1", "/dev/ttyUSB10",
                   {QJsonObject{{"node", "/dev/ttyUSB10"},
                                {"interface", "00"},
                                {"stableNames",
                                 QJsonArray{"/dev/serial/by-id/usb-Zarnex_K9R_ZXD1-if00-port0"}}},
                    QJsonObject{
                        {"node", "/dev/ttyUSB9"},
                        {"interface", "01"},
                        {"stableNames",
                         QJsonArray{"/dev/serial/by-id/usb-Zarnex_K9R_ZXD1-if01-port0"}}}})};
    }
    void listJsonParsesBack() {
        QFETCH(TDevices, devices);
        QFETCH(QJsonArray, expected);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        QVERIFY(Attach(usb, devices));
        const auto run = cli.Run({"list", "--json"});
        QCOMPARE(run.Status, 0);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(run.Out, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(document.isArray());
        // Comparing parsed JSON ignores the order of the fields, so their order is checked
        // afterwards in the raw bytes. The quotes around "port" in that search keep it from
        // matching "ports".
        QCOMPARE(document.array(), expected);
        // The fields in the order the command line prints them.
        QVERIFY(run.Out.indexOf("\"serial\"") < run.Out.indexOf("\"socket\""));
        QVERIFY(run.Out.indexOf("\"socket\"") < run.Out.indexOf("\"port\""));
        QVERIFY(run.Out.indexOf("\"port\"") < run.Out.indexOf("\"ports\""));
    }

    // check on the test bed: each finding in text and JSON, with the exit
    // status that says whether one stands in the way. "setup" is what the
    // row arranges; "as" is who runs the check ("root", or "nobody" without
    // groups, "nobody added" whose session has group daemon only while the
    // node's group is nobody's own).
    void checkFindings_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("as");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // "text" is a part that the readable output has to contain, while "codes" is the full list
        // of findings in the JSON, in order. Even a port without trouble has a finding, with the
        // code ok.
        QTest::newRow("dual chip, all fine")
            << "dual"
            << "root" << QStringList{"/dev/ttyUSB10 00: ok", "/dev/ttyUSB9 01: ok"} << 0
            << "K9R ZXD1, K9R, USB bus 1, port 1\n"
               "  Port /dev/ttyUSB10 (interface 00, driver k9r)\n"
               "    ok: You can open /dev/ttyUSB10 (interface 00); its stable names: "
               "/dev/serial/by-id/usb-Zarnex_K9R_ZXD1-if00-port0.\n"
               "  Port /dev/ttyUSB9 (interface 01, driver k9r)\n"
               "    ok: You can open /dev/ttyUSB9 (interface 01); its stable names: "
               "/dev/serial/by-id/usb-Zarnex_K9R_ZXD1-if01-port0.\n";
        QTest::newRow("no driver") << "no driver"
                                   << "root" << QStringList{"chip: no-driver"} << 13
                                   << "  No serial port\n    no-driver: The chip's interface 00 "
                                      "has no driver bound, so it has no serial port.\n";
        QTest::newRow("claimed through usbfs by this test")
            << "usbfs"
            << "root" << QStringList{"chip: usbfs-claimed"} << 13
            << "holds /dev/bus/usb/001/002 open.";
        // The program named as the holder is this test itself, so the row depends on the name of
        // the test's executable. %PID% is replaced by its process number at run time.
        QTest::newRow("held open by this test")
            << "busy"
            << "root" << QStringList{"/dev/ttyUSB0 00: busy"} << 13
            << "    busy: /dev/ttyUSB0 is open in tst_cli (process %PID%): a second program that "
               "opens it garbles what both read.\n      Fix: Close the port in that program, or "
               "end it (kill %PID%).\n";
        // A finding alone does not make the check fail. This one is a warning, so the status stays
        // 0, while the rows with 13 have a finding that keeps the port from being used.
        QTest::newRow("ModemManager runs")
            << "ModemManager"
            << "root" << QStringList{"/dev/ttyUSB0 00: modem-manager"} << 0
            << "    modem-manager: ModemManager runs (process ";
        // The node is given to group 20, and the expected words need that number to be named
        // dialout on the machine. The second finding appears in the rows that run without root.
        QTest::newRow("not in the node's group")
            << "fine"
            << "nobody"
            << QStringList{"/dev/ttyUSB0 00: not-in-group", "/dev/ttyUSB0 00: others-hidden"} << 13
            << "you are not in group dialout.\n      Fix: As root: usermod -aG dialout nobody, then "
               "log out and in again.";
        // The account's own group is the node's group, but setpriv starts the program with group 1
        // and no others. The user database says yes while the running session says no, which is
        // the state before a new login.
        QTest::newRow("in the group, not logged in again")
            << "nogroup node"
            << "nobody added"
            << QStringList{"/dev/ttyUSB0 00: group-not-active", "/dev/ttyUSB0 00: others-hidden"}
            << 13 << "you are in group nogroup, but this session started before you were added.";
        // The empty list of codes also chooses the serial number further down: the run asks for
        // ZXNONE while the chip attached is ZXC1.
        QTest::newRow("no such serial") << "fine"
                                        << "root" << QStringList{} << 10 << "";
    }
    void checkFindings() {
        QFETCH(QString, setup);
        QFETCH(QString, as);
        QFETCH(QStringList, codes);
        QFETCH(int, status);
        QFETCH(QString, text);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        QByteArray node = "/dev/ttyUSB0";
        std::unique_ptr<QProcess> modemManager;
        // Both nodes exist in this setup, and only the one named here has its owner and mode set
        // below. The other setups share a single chip with one interface.
        if (setup == QLatin1String("dual")) {
            AttachDual(usb);
            node = "/dev/ttyUSB10";
        } else {
            const QByteArray chip = usb.add(
                TUsbDevice{"1-1", "fff0", "0001", "1", "1", QByteArray("ZXC1"), QByteArray("K9R")});
            usb.addUsbNode(chip, "/dev/bus/usb/001/002");
            const QByteArray interface = usb.addInterface(chip, "1-1:1.0", "00");
            // An interface bound to usbfs and one without a driver both end up without a port, so
            // no node is made for them. The remaining setups get ttyUSB0.
            if (setup == QLatin1String("usbfs"))
                usb.bindDriver(interface, "usbfs");
            else if (setup != QLatin1String("no driver"))
                usb.addPortNode(interface, "ttyUSB0", true, {});
        }
        const bool hasNode = setup != QLatin1String("usbfs") && setup != QLatin1String("no driver");
        if (hasNode) {
            const bool nogroup = setup == QLatin1String("nogroup node");
            // Mode 0660 gives nothing to users outside the owner and the group, so for the
            // unprivileged rows access depends on the group alone. Root owns the node in each
            // case.
            QVERIFY(SetNode(usb, node, 0, nogroup ? 65534 : 20, 0660));
        }
        // What this test holds open, as another program would.
        int held = -1;
        if (setup == QLatin1String("busy"))
            held = ::open("/dev/ttyUSB0", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (setup == QLatin1String("usbfs"))
            held = ::open("/dev/bus/usb/001/002", O_RDONLY | O_CLOEXEC);
        // Just these two setups need an open file. The check stops a row whose open failed from
        // going on and reporting that nobody holds the device.
        QVERIFY(held >= 0 || (setup != QLatin1String("busy") && setup != QLatin1String("usbfs")));
        if (setup == QLatin1String("ModemManager")) {
            // A process by that name: the check goes by the name alone.
            const QString fake = cli.Path("ModemManager");
            // The copied program's process takes its name from the file, so sleep appears as
            // ModemManager. The 60 seconds bound its life; normally it is killed once both checks
            // have run.
            QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), fake));
            QVERIFY(QFile::setPermissions(fake, QFile::ExeOwner | QFile::ReadOwner));
            modemManager = std::make_unique<QProcess>();
            modemManager->start(fake, {"60"});
            QVERIFY(modemManager->waitForStarted());
        }

        QStringList wrapper;
        if (as != QLatin1String("root")) {
            // The unprivileged user reads the copy and the test bed.
            QCOMPARE(::chmod(QFile::encodeName(cli.Folder()).constData(), 0755), 0);
            // A private temporary folder is closed to other users, so without these two modes the
            // program could not even be started as nobody, and the row would fail for the wrong
            // reason.
            QCOMPARE(::chmod(usb.rootDir().constData(), 0755), 0);
            // Changing the user and group numbers leaves the extra groups of root in place, and
            // one of those might open the node. They are dropped explicitly, which needs the test
            // to run as root.
            wrapper = QStringList{"setpriv", "--reuid=65534",
                                  as == QLatin1String("nobody") ? "--regid=65534" : "--regid=1",
                                  "--clear-groups"};
        }
        const QString serial = setup == QLatin1String("dual") ? "ZXD1"
                               : codes.isEmpty()              ? "ZXNONE"
                                                              : "ZXC1";
        const auto run = [&](const QStringList& args) {
            return wrapper.isEmpty() ? cli.Run(args) : cli.RunVia(wrapper, args);
        };
        const TCliCopy::TRun shown = run({"check", serial, "--no-log"});
        // The second run puts the options before the serial number, so both orders are covered.
        // Both runs come before the held file is closed, since the busy and usbfs findings exist
        // only while it is open.
        const TCliCopy::TRun json = run({"check", "--json", "--no-log", serial});
        if (held >= 0)
            ::close(held);
        if (modemManager) {
            // Cleans up before the first comparison: a failing comparison leaves the function at
            // once and would skip anything placed after it.
            modemManager->kill();
            modemManager->waitForFinished();
        }
        QCOMPARE(shown.Status, status);
        QCOMPARE(json.Status, status);
        const QString out = QString::fromLocal8Bit(shown.Out);
        QVERIFY2(out.contains(QString(text).replace("%PID%", QString::number(::getpid()))),
                 qPrintable(out + QString::fromLocal8Bit(shown.Err)));

        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(json.Out, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QStringList found;
        // Collects the chip's own findings first and then those of its ports, in the order of the
        // output. For an unknown serial number nothing is collected, which matches the empty list
        // of that row.
        for (const QJsonValue& chip : document.array()) {
            for (const QJsonValue& finding : chip["findings"].toArray())
                found << "chip: " + finding["code"].toString();
            for (const QJsonValue& port : chip["ports"].toArray())
                for (const QJsonValue& finding : port["findings"].toArray())
                    found << port["node"].toString() + " " + port["interface"].toString() + ": " +
                                 finding["code"].toString();
            // Ties the JSON field to the exit status: it is true exactly when the status is 13, so
            // a reader of the JSON and a script that looks at the status reach the same answer.
            QCOMPARE(chip["standsInTheWay"].toBool(), status == 13);
        }
        QCOMPARE(found, codes);
        // Each finding carries its words, and a fix where one is needed.
        for (const QJsonValue& chip : document.array())
            for (const QJsonValue& port : chip["ports"].toArray())
                for (const QJsonValue& finding : port["findings"].toArray()) {
                    QVERIFY(!finding["words"].toString().isEmpty());
                    // The code ok may come without advice, since nothing needs to be done. Any
                    // other finding on a port has to say how to resolve it.
                    QVERIFY(finding["code"].toString() == QLatin1String("ok") ||
                            !finding["fix"].toString().isEmpty());
                }
    }

    // rule: the rules file on standard output, notes and refusals on
    // standard error with a status of their own.
    void ruleCommand_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // The first part holds the conditions that pick out the chip and the second what is done
        // for its ports. A row puts the interface condition and the link name between them.
        const QString head = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"fff0\", "
                             "ATTRS{idProduct}==\"0001\", ATTRS{serial}==\"ZXD1\", ";
        const QString tail = ", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
        // Both ports share the chip's numbers and serial, so the interface number has to be part
        // of each rule. Without it both ports would claim the same link name.
        QTest::newRow("dual chip: a rule per port")
            << QStringList{"rule", "ZXD1"} << 0
            << head + "ENV{ID_USB_INTERFACE_NUM}==\"00\", SYMLINK+=\"k9r-ZXD1-if00\"" + tail +
                   head + "ENV{ID_USB_INTERFACE_NUM}==\"01\", SYMLINK+=\"k9r-ZXD1-if01\"" + tail
            << "";
        // The interface is given as 1 and appears as "01" in the rule, because udev's value has
        // two digits and is compared as text.
        QTest::newRow("one port, named")
            << QStringList{"rule", "--name=bench", "ZXD1", "--interface", "1"} << 0
            << head + "ENV{ID_USB_INTERFACE_NUM}==\"01\", SYMLINK+=\"bench\"" + tail << "";
        QTest::newRow("interface without a port")
            << QStringList{"rule", "ZXD1", "--interface", "5"} << 14 << ""
            << "The chip has no port on interface 05 (its ports are on 00, 01): no rule is made.\n";
        // The name becomes a link made by udev, so a path that climbs out of the folder is refused
        // as a usage error, before the chip is looked up.
        QTest::newRow("unsafe name") << QStringList{"rule", "ZXD1", "--name", "../x"} << 2 << ""
                                     << "tagmark-cli: --name needs a file name";
        QTest::newRow("no serial") << QStringList{"rule"} << 2 << ""
                                   << "tagmark-cli: rule needs the chip's serial number";
        QTest::newRow("no such chip") << QStringList{"rule", "ZX0"} << 10 << ""
                                      << "No K9R chip has the serial number ZX0\n";
        QTest::newRow("option of another command")
            << QStringList{"rule", "ZXD1", "--json"} << 2 << ""
            << "tagmark-cli: unknown option \"--json\" for rule";
    }
    void ruleCommand() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        AttachDual(usb);
        const auto run = cli.Run(args << "--no-log");
        QCOMPARE(run.Status, status);
        const QString shownOut = QString::fromLocal8Bit(run.Out);
        // The expected rules are compared with the end of the output, because comment lines
        // precede them. When a row expects none, the output has to be empty, so a refused rule
        // cannot leave half a file in a redirect.
        QVERIFY2(out.isEmpty() ? shownOut.isEmpty() : shownOut.endsWith(out), qPrintable(shownOut));
        if (!out.isEmpty())
            QVERIFY(shownOut.startsWith(QStringLiteral("# Zarnex K9R, serial number ZXD1")));
        const QString shownErr = QString::fromLocal8Bit(run.Err);
        // Row texts are the start of the message, so the hint after a usage error need not be
        // repeated. An empty text still means that standard error has to be empty.
        QVERIFY2(err.isEmpty() ? shownErr.isEmpty() : shownErr.startsWith(err),
                 qPrintable(shownErr));
    }

    // A serial number udev's matching would misread gives no rule.
    void ruleRefusesAHostileSerial() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        // The quote would end the value inside a rule, and udev reads the star as a wildcard, so a
        // rule with this serial number could match other devices.
        usb.add(TUsbDevice{"1-1", "fff0", "0001", "1", "1", QByteArray("A\"*"), QByteArray("K9R")});
        const auto run = cli.Run({"rule", "A\"*", "--no-log"});
        QCOMPARE(run.Status, 14);
        QCOMPARE(run.Out, QByteArray());
        QVERIFY2(run.Err.contains("a double quote"), run.Err.constData());
    }

    void diagJsonParsesBack() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        // Quotes, a backslash as the last character and a tab are the cases that break a string
        // put together without escaping: the final backslash would swallow the closing quote.
        TSpawnedServer server({"--version-text", "json \"1\"\\", "--encryption-text", "AES\t2"});
        QVERIFY(server.Port() > 0);
        const auto run = cli.Run(
            {"diag", "--json", "--server", "127.0.0.1", "--port", QString::number(server.Port())});
        QCOMPARE(run.Status, 0);
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(run.Out, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Qt returns the keys sorted, so this checks which fields exist and not the order in which
        // they were printed.
        QCOMPARE(object.keys(), (QStringList{"encryptionVersion", "linkSpeedMs", "serverVersion"}));
        QVERIFY(object["linkSpeedMs"].isDouble());
        QVERIFY(object["linkSpeedMs"].toDouble() >= 0);
        QCOMPARE(object["serverVersion"].toString(), QStringLiteral("json \"1\"\\"));
        QCOMPARE(object["encryptionVersion"].toString(), QStringLiteral("AES\t2"));
        QCOMPARE(run.Err, QByteArray());
    }

    void ping_data() {
        QTest::addColumn<TServer>("server");
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure"); // empty: every probe answered
        QTest::newRow("live server") << TServer::Reference << false << 0 << "";
        QTest::newRow("live server, JSON") << TServer::Reference << true << 0 << "";
        QTest::newRow("refusing server") << TServer::Closed << false << 6 << "Connection refused";
        // The failure text serves both output forms, and its being empty decides what ping()
        // expects: replies and times, or lost probes and null values.
        QTest::newRow("refusing server, JSON")
            << TServer::Closed << true << 6 << "Connection refused";
        QTest::newRow("silent server") << TServer::Silent << false << 7 << "no reply within 300 ms";
        QTest::newRow("silent server, JSON")
            << TServer::Silent << true << 7 << "no reply within 300 ms";
    }
    void ping() {
        QFETCH(TServer, server);
        QFETCH(bool, json);
        QFETCH(int, status);
        QFETCH(QString, failure);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        std::unique_ptr<TSpawnedServer> reference;
        std::unique_ptr<TClosedPort> closed;
        std::unique_ptr<TScriptServer> script;
        int port = 0;
        if (server == TServer::Reference) {
            reference = std::make_unique<TSpawnedServer>(QStringList{});
            port = reference->Port();
        } else if (server == TServer::Closed) {
            closed = std::make_unique<TClosedPort>();
            port = closed->Port();
        } else {
            // Takes the first connection and reads; the second stays in the
            // listener's queue: connected, never answered.
            script = std::make_unique<TScriptServer>();
            // WaitForClose keeps the connection open without an answer until the client gives up.
            // That also lets the handler end, so the join after the run does not wait forever.
            script->Serve([](TScriptServer& s, int fd) {
                s.ReadRequest(fd);
                s.WaitForClose(fd);
            });
            port = script->Port();
        }
        QVERIFY(port > 0);
        // The read limit of 300 ms is longer than the interval of 0.2 s, so a silent server tests
        // that a slow probe does not upset the schedule. The same 300 appears in the expected
        // failure text.
        QStringList args{"ping", "--count", "3", "--interval", "0.2", "--read-timeout", "300",
                         "--server", QStringLiteral("127.0.0.1:%1").arg(port)};
        if (json)
            args << "--json";
        QElapsedTimer timer;
        timer.start();
        const auto run = cli.Run(args);
        // Taken before the join, so the time measured covers the program and not the end of the
        // scripted server.
        const qint64 tookMs = timer.elapsed();
        if (script)
            script->Join();
        QCOMPARE(run.Status, status);
        QCOMPARE(run.Err, QByteArray());
        const QStringList lines = run.OutText().split('\n', Qt::SkipEmptyParts);
        const QString target = QStringLiteral("127.0.0.1:%1").arg(port);
        // Probes start 0.2 s apart however long each took, so three take 0.4 s
        // at least.
        QVERIFY(tookMs >= 400);
        if (json) {
            // One line for each of the three probes and one for the summary. Every line is a JSON
            // document of its own, so a reader can use it as soon as it arrives.
            QCOMPARE(lines.size(), 4);
            for (int i = 0; i < 3; ++i) {
                QJsonParseError error{};
                const QJsonObject probe = QJsonDocument::fromJson(lines[i].toUtf8(), &error).object();
                QCOMPARE(error.error, QJsonParseError::NoError);
                QCOMPARE(probe.keys(),
                         (QStringList{"answered", "failure", "roundTripMs", "sequence"}));
                QCOMPARE(probe["sequence"].toInt(), i + 1);
                QCOMPARE(probe["answered"].toBool(), failure.isEmpty());
                if (failure.isEmpty()) {
                    QVERIFY(probe["roundTripMs"].toDouble() >= 0);
                    QVERIFY(probe["failure"].isNull());
                } else {
                    // A lost probe has null as its time and not 0, which could be taken for a very
                    // fast reply. An answered one has null as its failure.
                    QVERIFY(probe["roundTripMs"].isNull());
                    QCOMPARE(probe["failure"].toString(), failure);
                }
            }
            const QJsonObject summary = QJsonDocument::fromJson(lines[3].toUtf8()).object();
            QCOMPARE(summary["sent"].toInt(), 3);
            QCOMPARE(summary["received"].toInt(), failure.isEmpty() ? 3 : 0);
            QCOMPARE(summary["lossPercent"].toDouble(), failure.isEmpty() ? 0.0 : 100.0);
            // With no reply there is nothing to average, so the statistics are null. The counts
            // and the loss are still numbers.
            QCOMPARE(summary["minMs"].isNull(), !failure.isEmpty());
            QCOMPARE(summary["mdevMs"].isNull(), !failure.isEmpty());
            return;
        }
        QCOMPARE(lines[0], "PING " + target + ": a link-speed request every 0.2 s");
        for (int i = 1; i <= 3; ++i) {
            const QString pattern =
                failure.isEmpty()
                    ? QStringLiteral("^reply from %1: seq=%2 time=\\d+\\.\\d\\d ms$").arg(target).arg(i)
                    : QStringLiteral("^no reply from %1: seq=%2 %3$")
                          .arg(target)
                          .arg(i)
                          .arg(QRegularExpression::escape(failure));
            QVERIFY2(QRegularExpression(pattern).match(lines[i]).hasMatch(), qPrintable(lines[i]));
        }
        QCOMPARE(lines[4], "--- " + target + " ping statistics ---");
        // The sign after %2 is a literal percent: three lost probes give "0 received, 100% loss".
        const QString counts = QStringLiteral("^3 probes sent, %1 received, %2% loss, time \\d+ ms$")
                                   .arg(failure.isEmpty() ? 3 : 0)
                                   .arg(failure.isEmpty() ? 0 : 100);
        QVERIFY2(QRegularExpression(counts).match(lines[5]).hasMatch(), qPrintable(lines[5]));
        if (failure.isEmpty())
            QVERIFY2(QRegularExpression("^rtt min/avg/max/mdev = (\\d+\\.\\d{3}/){3}\\d+\\.\\d{3} ms$")
                         .match(lines[6])
                         .hasMatch(),
                     qPrintable(lines[6]));
        else
            QCOMPARE(lines.size(), 6);
        // Lost once, whatever the number of failed probes.
        const QStringList log = LogMessages(cli.Path("LogFile.txt"));
        QCOMPARE(log.filter("Link lost - ").size(), failure.isEmpty() ? 0 : 1);
    }

    void pingEndsOnCtrlC_data() {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("JSON") << true;
    }
    void pingEndsOnCtrlC() {
        QFETCH(bool, json);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TSpawnedServer server({});
        QVERIFY(server.Port() > 0);
        QProcess process;
        QStringList args{"ping", "--interval", "0.1", "--no-log", "--server",
                         QStringLiteral("127.0.0.1:%1").arg(server.Port())};
        if (json)
            args << "--json";
        // Started directly, because Run waits for the program to end and this one goes on until it
        // is interrupted. No devices are simulated, as ping deals with the server alone.
        process.start(cli.Path("tagmark-cli"), args);
        QVERIFY(process.waitForStarted());
        QByteArray out;
        // Waits for four lines before the interrupt: the heading and three replies in text, or
        // four probes in JSON. Either way at least three probes are complete, which the summary
        // check relies on. The loop also ends when nothing arrives in time.
        while (out.count("\n") < 4 && process.waitForReadyRead(ProgramWaitMs))
            out += process.readAllStandardOutput();
        QVERIFY(out.count("\n") >= 4);
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(ProgramWaitMs));
        out += process.readAllStandardOutput();
        // A normal exit means that the program caught the signal and finished by itself. Had the
        // signal killed it, the exit would count as a crash and the statistics would be missing.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        if (json) {
            const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
            QVERIFY(summary["sent"].toInt() >= 3);
            // A probe that is under way when the interrupt comes must not be counted as lost, so
            // both numbers have to agree.
            QCOMPARE(summary["received"].toInt(), summary["sent"].toInt());
        } else {
            QVERIFY2(lines.last().startsWith("rtt min/avg/max/mdev = "), qPrintable(lines.last()));
            // The statistics are the last three lines: title, counts and times. Counting from the
            // end is needed because the number of replies before them varies.
            QVERIFY(lines[lines.size() - 3].endsWith(" ping statistics ---"));
        }
    }

    void pingOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        // Each text is a part of the message. The first rows name the option whose value is wrong,
        // and the rest name the command that does not accept the option.
        QTest::newRow("count 0") << QStringList{"ping", "--count", "0"} << "--count needs";
        QTest::newRow("interval not seconds")
            << QStringList{"ping", "--interval", "1s"} << "--interval needs";
        QTest::newRow("interval too short")
            << QStringList{"ping", "--interval", "0.001"} << "--interval needs";
        QTest::newRow("count for diag") << QStringList{"diag", "--count", "2"} << "for diag";
        QTest::newRow("textfile for ping")
            << QStringList{"ping", "--textfile", "x.prom"} << "for ping";
        QTest::newRow("json for metrics") << QStringList{"metrics", "--json"} << "for metrics";
    }
    void pingOptions() {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        // No server is given, because the command line has to be refused before a connection is
        // tried.
        const auto run = cli.Run(args);
        QCOMPARE(run.Status, 2);
        QVERIFY2(run.ErrText().contains(error), qPrintable(run.ErrText()));
    }

    void metricsPassPromtool_data() {
        QTest::addColumn<TDevices>("devices");
        QTest::addColumn<QStringList>("serverArgs"); // empty: no server
        QTest::addColumn<QStringList>("lines");      // each must be in the output
        QTest::newRow("three chips, live server")
            << TDevices::Three << QStringList{"--version-text", "ref 1.0"}
            << QStringList{"tagmark_chips 3", "tagmark_server_up 1",
                           "tagmark_chip_info{serial=\"ZX9R0001A\",description=\"K9R USB serial "
                           "converter\",socket=\"1-1\",port=\"/dev/ttyUSB0\"} 1",
                           "tagmark_server_info{version=\"ref 1.0\",encryption_version=\"none "
                           "1.0\"} 1"};
        // The version holds a line end followed by what looks like another metric. Written as \n
        // inside the label it stays part of one line, while a raw line end would add a false
        // value. Quotes and backslashes are escaped for the same reason.
        QTest::newRow("hostile device and server texts")
            << TDevices::Awkward
            << QStringList{"--version-text", "a\"b\\c\nd} 1\nfake_metric 2",
                           "--encryption-text", "\xff\xfe\"\r"}
            << QStringList{"tagmark_chips 1",
                           "tagmark_server_info{version=\"a\\\"b\\\\c\\nd} 1\\nfake_metric "
                           "2\",encryption_version=\"\xef\xbf\xbd\xef\xbf\xbd\\\"\r\"} 1"};
        // A server that cannot be reached is itself a result: the value is 0 and the exit status
        // is still 0, so a scraper receives the metrics.
        QTest::newRow("no chip, no server")
            << TDevices::None << QStringList{}
            << QStringList{"tagmark_chips 0", "tagmark_server_up 0"};
    }
    void metricsPassPromtool() {
        QFETCH(TDevices, devices);
        QFETCH(QStringList, serverArgs);
        QFETCH(QStringList, lines);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        QVERIFY(Attach(usb, devices));
        std::unique_ptr<TSpawnedServer> server;
        TClosedPort closed;
        // The closed port is the default, so a row without server arguments meets a refused
        // connection. A row with them replaces it with the live server's port.
        int port = closed.Port();
        if (!serverArgs.isEmpty()) {
            server = std::make_unique<TSpawnedServer>(serverArgs);
            port = server->Port();
        }
        QVERIFY(port > 0);
        const QString textFile = cli.Path("tagmark.prom");
        // The same checks run on standard output first and then on the text file. In the second
        // round standard output has to stay empty.
        for (bool toFile : {false, true}) {
            QStringList args{"metrics", "--server", QStringLiteral("127.0.0.1:%1").arg(port)};
            if (toFile)
                args << "--textfile" << textFile;
            const auto run = cli.Run(args);
            QCOMPARE(run.Status, 0);
            QByteArray text = run.Out;
            if (toFile) {
                QCOMPARE(run.Out, QByteArray());
                QFile file(textFile);
                QVERIFY(file.open(QIODevice::ReadOnly));
                text = file.readAll();
                // Nothing left beside it but the file itself.
                QCOMPARE(QDir(cli.Folder()).entryList({"*tagmark.prom*"}, QDir::Files | QDir::Hidden),
                         QStringList{"tagmark.prom"});
            }
            // Splitting into lines makes the search compare whole lines, so an expected metric
            // cannot be found inside a longer one.
            const QList<QByteArray> got = text.split('\n');
            for (const QString& line : lines)
                QVERIFY2(got.contains(line.toUtf8()), qPrintable(QString::fromUtf8(text)));
            QProcess promtool;
            promtool.start("promtool", {"check", "metrics"});
            QVERIFY2(promtool.waitForStarted(), "promtool (Debian prometheus) is missing");
            promtool.write(text);
            // promtool reads the metrics from its standard input until the end, so without closing
            // the channel it would wait for more and the test would run into its time limit.
            promtool.closeWriteChannel();
            QVERIFY(promtool.waitForFinished(ProgramWaitMs));
            QVERIFY2(promtool.exitCode() == 0,
                     qPrintable(promtool.readAllStandardError() + promtool.readAllStandardOutput() +
                                "\n" + QString::fromUtf8(text)));
        }
    }

    void metricsTextFileIsWholeOrUntouched() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TClosedPort closed;
        const QString textFile = cli.Path("tagmark.prom");
        // Stands for the result of an earlier run. Its content has to survive the failed run, so
        // that a collector reading the file sees old values and not part of the new ones.
        QFile old(textFile);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("tagmark_server_up 1\n");
        old.close();
        // A file-size limit makes the write fail half way, as a full disk
        // would; the old file stays as it was and no temporary file is left.
        QProcess shell;
        // An ignored signal stays ignored after exec, so exceeding the size limit makes the write
        // fail instead of killing the program. The log is switched off because the limit would
        // apply to it as well. $0, $1 and $2 are the program, the port and the text file.
        shell.start("/bin/sh", {"-c",
                                "trap '' XFSZ; ulimit -f 1; exec \"$0\" metrics --no-log "
                                "--server 127.0.0.1:$1 --textfile \"$2\"",
                                cli.Path("tagmark-cli"), QString::number(closed.Port()), textFile});
        const TProcessRun limited = FinishRun(shell);
        QCOMPARE(limited.Status, 15);
        QVERIFY2(limited.ErrText().contains("File too large"), qPrintable(limited.ErrText()));
        // Reads the file again after the run: the old line has to be all there is. The folder
        // listing after it includes hidden files, so a leftover temporary file with a leading dot
        // is noticed too.
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("tagmark_server_up 1\n"));
        QCOMPARE(QDir(cli.Folder()).entryList({"*tagmark.prom*"}, QDir::Files | QDir::Hidden),
                 QStringList{"tagmark.prom"});
        // A folder that is not there: the same status, nothing written.
        const auto missing = cli.Run({"metrics", "--no-log", "--server",
                                      QStringLiteral("127.0.0.1:%1").arg(closed.Port()),
                                      "--textfile", cli.Path("missing/tagmark.prom")});
        QCOMPARE(missing.Status, 15);
    }
};

// Runs the tests without a graphical application, so no display is needed. The class is defined in
// a source file, so its generated code is included after it.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
