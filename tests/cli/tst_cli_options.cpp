/*
 * Checks the behaviour the program's commands have in common by running a copy of it and comparing
 * exit status, standard output, standard error and the log. A large table of command lines goes
 * through the fixture's AddCommandLineColumns and CheckCommandLine, while the other tests that run
 * the copy drive TCliCopy themselves, through a shell where an argument needs bytes that a QString
 * cannot carry. Escaping is covered three ways: in usage errors, in the logged command line, and
 * by calling PlainText directly. Further tests take away something the program needs, such as room
 * for its output or a writable log, and expect the exit status set aside for that failure.
 */
#include "CliFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>

#include <QRegularExpression>
#include <QtTest>

#include "LogReader.h"
#include "LoopbackSockets.h"
#include "PlainText.h"

// tagmark-cli's command line as a whole: usage errors, the GNU conventions,
// --help and --version, what reaches a terminal, and what every command
// shares: standard output, the log, the libraries it links.
class TestCliOptions : public QObject {
    Q_OBJECT
private slots:
    // Each row streams its values in the order of the columns that AddCommandLineColumns declares,
    // so a value cannot be left out or moved. The two texts after the exit status are regular
    // expressions for standard output and standard error, which is why dots, brackets and the like
    // are escaped.
    void commandLines_data() {
        AddCommandLineColumns();

        const auto none = TDevices::None;
        const auto noServer = TServer::None;

        // Usage: nothing is done and nothing is logged.
        QTest::newRow("--version") << QStringList{"--version"} << none << noServer << "" << 0
                                   << "Zarnex Tagmark example version 0\\.24\\n"
                                   << "" << QStringList{};
        // A dot does not match a line end, so (.|\n)* bridges the parts of the help that may
        // change freely. From status 9 to 15 there is no such gap: these lines must follow each
        // other exactly, and a new or reworded status has to be entered here too. --help also wins
        // over the command diag, with status 0.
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
        // These errors share one outcome, so only the name and the arguments vary. The numbers sit
        // just outside their ranges: ports 0 and 65536 around 1 to 65535, and 4294967296, which is
        // 2^32 and one more than 32 bits can hold.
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
            // The wording of the message is left open, but .+ cannot cross a line end, so the
            // message must be a single line followed by the hint. For the host with a line end
            // this also means that its CR LF is not echoed raw.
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
        // The word after -- is still taken as the command. Without --json the empty result prints
        // nothing on standard output, where the row above gets an empty array; the status is 1
        // either way.
        QTest::newRow("-- ends the options") << QStringList{"--no-log", "--", "list"}
                                             << TDevices::OtherModel << noServer << "" << 1 << ""
                                             << "No Devices found\\n"
                                             << QStringList{};
        // Taken as an option, --help would end with status 0; as a word it is looked up as a
        // command and fails.
        QTest::newRow("after --, --help is a word")
            << QStringList{"--", "--help"} << none << noServer << "" << 2 << ""
            << "tagmark-cli: unknown command \"--help\"\\nTry \"tagmark-cli --help\"\\.\\n"
            << QStringList{};
        QTest::newRow("after the command and --, an option is a word")
            << QStringList{"list", "--", "--json"} << none << noServer << "" << 2 << ""
            << "tagmark-cli: unexpected argument \"--json\" after list\\n"
               "Try \"tagmark-cli --help\"\\.\\n"
            << QStringList{};
        // --port-of takes the next word even though it starts with dashes, so the program looks
        // for a chip with the serial number --help and ends with 10 instead of printing the help.
        QTest::newRow("a value that looks like an option")
            << QStringList{"--port-of", "--help", "--no-log", "list"} << none << noServer << ""
            << 10 << ""
            << "No Devices found\\nNo K9R chip has the serial number --help\\n"
            << QStringList{};
        // The first word is the command, and the second is reported as left over rather than run.
        QTest::newRow("two commands")
            << QStringList{"list", "diag"} << none << noServer << "" << 2 << ""
            << "tagmark-cli: unexpected argument \"diag\" after list\\n"
               "Try \"tagmark-cli --help\"\\.\\n"
            << QStringList{};
        // An option can come before the command is known, so whether the two go together is
        // settled only once the command has been read; the error names both.
        QTest::newRow("an option of diag before list")
            << QStringList{"--server", "127.0.0.1", "list"} << none << noServer << "" << 2 << ""
            << "tagmark-cli: unknown option \"--server\" for list\\n"
               "Try \"tagmark-cli --help\"\\.\\n"
            << QStringList{};

        // Options that do not go with the command.
        QTest::newRow("list --port-of with --json")
            << QStringList{"list", "--port-of", "ZX9R0001A", "--json"} << none << noServer << ""
            << 2 << ""
            << "tagmark-cli: .+\\nTry \"tagmark-cli --help\"\\.\\n"
            << QStringList{};
        QTest::newRow("diag --port-of")
            << QStringList{"diag", "--port-of", "ZX9R0001A"} << none << noServer << "" << 2 << ""
            << "tagmark-cli: .+\\nTry \"tagmark-cli --help\"\\.\\n"
            << QStringList{};
    }
    // Fetching the row, running the program and comparing all happen in the fixture, so the
    // columns and this check have to change together.
    void commandLines() { CheckCommandLine(); }

    // --help names the files this copy would use, wherever it is.
    void helpNamesTheFiles() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        const auto run = cli.Run({"--help"});
        QCOMPARE(run.Status, 0);
        const QString help = run.OutText();
        // The full paths are compared, folder included, so the help must work them out from where
        // this copy lies and not print fixed names.
        QVERIFY2(help.contains("reads the server settings from\n  " + cli.Path("Vantrel.ini") +
                               "\nand writes each step to\n  " + cli.Path("LogFile.txt") + "\n"),
                 qPrintable(help));
        // Asking for help must not leave a log behind.
        QVERIFY(!QFile::exists(cli.Path("LogFile.txt")));
    }

    // Bytes of the command line echoed in a usage error cannot drive the
    // terminal: controls and bytes that are not UTF-8 come out as \xNN.
    void usageErrorsEscaped_data() {
        // Shell source, not a finished argument: printf makes the raw bytes from octal, as in \033
        // for 1b and \233 for 9b. A lone 9b could not be passed through a QString unchanged.
        QTest::addColumn<QString>("words");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("a port that sets the window title")
            << "diag --port \"$(printf '\\033]0;pwned\\007')\""
            << QByteArray("--port needs a number from 1 to 65535, not \"\\x1b]0;pwned\\x07\"");
        // The -- keeps printf from reading a format that starts with dashes as an option of its
        // own.
        QTest::newRow("an unknown option with an 8-bit CSI")
            << "list \"$(printf -- '--x\\2332J')\"" << QByteArray("unknown option \"--x\\x9b2J\"");
        // c2 9b is valid UTF-8 for U+009B but still a control, so both of its bytes are written
        // out, as is the lone ff.
        QTest::newRow("a C1 control in UTF-8 and a byte that is not UTF-8")
            << "\"$(printf '\\302\\233\\377')\""
            << QByteArray("unknown command \"\\xc2\\x9b\\xff\"");
        QTest::newRow("a time-out with a backspace")
            << "diag --read-timeout=\"$(printf '1\\010')\""
            << QByteArray("--read-timeout needs a number of milliseconds, not \"1\\x08\"");
        // This message does not echo the value at all; since the whole of standard error is
        // compared, the test would fail if it did.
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
        // An exact comparison, not a pattern: an extra byte anywhere in the message fails the row.
        QCOMPARE(run.Err, "tagmark-cli: " + error + "\nTry \"tagmark-cli --help\".\n");
    }

    // What may reach a terminal, byte by byte.
    void plainText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("printable ASCII") << QByteArray("K9R 1-1.5") << QByteArray("K9R 1-1.5");
        // The length 7 is needed because of the NUL in second place; without it the array would
        // hold only the a.
        QTest::newRow("C0 controls")
            << QByteArray("a\x00\tb\r\n\x1b", 7) << QByteArray("a\\x00\\x09b\\x0d\\x0a\\x1b");
        // The backslash is escaped as well, so a \xNN in the result stands for a byte and not for
        // text that merely looked like one. PrometheusLabelValue doubles it instead.
        QTest::newRow("DEL and backslash") << QByteArray("\x7f\\") << QByteArray("\\x7f\\x5c");
        QTest::newRow("C1 controls in UTF-8") << QByteArray("\xc2\x80\xc2\x9b\xc2\x9f")
                                              << QByteArray("\\xc2\\x80\\xc2\\x9b\\xc2\\x9f");
        // U+00A0 comes right after the C1 range. The row holds sequences of two, three and four
        // bytes, and all must come through unchanged.
        QTest::newRow("U+00A0 and beyond pass")
            << QByteArray("\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")
            << QByteArray("\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
        // Only the introducing byte 9b is rewritten; the [2J after it is printable text and stays.
        QTest::newRow("8-bit CSI and other lone bytes")
            << QByteArray("\x9b[2J\xff\xfe") << QByteArray("\\x9b[2J\\xff\\xfe");
        // Both sequences would decode to a slash, U+002F, in more bytes than it needs. That makes
        // them invalid, and each byte is escaped on its own.
        QTest::newRow("overlong forms")
            << QByteArray("\xc0\xaf\xe0\x80\xaf") << QByteArray("\\xc0\\xaf\\xe0\\x80\\xaf");
        // Decoded by the bit pattern alone this would be U+D800, which UTF-8 does not allow.
        QTest::newRow("a surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80");
        // These bytes would be U+110000, the first value past the end of Unicode.
        QTest::newRow("above U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xf4\\x90\\x80\\x80");
        // The z ends the unfinished sequence e2 82 and must be kept, not swallowed as its third
        // byte. The text then ends inside a four-byte sequence, so the check for following bytes
        // must stop at the end of the text.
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
        // Writes to /dev/full fail with ENOSPC. Three chips are attached, so an empty device list
        // cannot be the reason for the failure.
        const auto run = cli.Run(args, {}, "/dev/full");
        QCOMPARE(run.Status, 12);
        QCOMPARE(run.Err,
                 QByteArray("tagmark-cli: cannot write the output: No space left on device\n"));
    }

    // The command line needs no Qt at all: it runs where only the C++
    // runtime and libudev are installed.
    void linksNoQt() {
        QProcess ldd;
        // Looks at the program in the build folder itself, not at a copy.
        ldd.start("ldd", {QStringLiteral(TAGMARK_BIN_DIR "/tagmark-cli")});
        QVERIFY(ldd.waitForFinished(60000));
        QCOMPARE(ldd.exitCode(), 0);
        const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
        // The listing is real: the driver library is in it.
        QVERIFY2(libraries.contains("libzxdrv.so"), qPrintable(libraries));
        // The names of Qt's shared libraries start with libQt, so one substring covers its
        // modules.
        QVERIFY2(!libraries.contains("libQt"), qPrintable(libraries));
    }

    // The log is the one account: a second command adds to the first's lines.
    void commandsAddToOneLog() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        // The mock holds no chip, so both runs end with 1; they still have to be logged.
        QCOMPARE(cli.Run({"list"}).Status, 1);
        QCOMPARE(cli.Run({"list", "--json"}).Status, 1);
        const QStringList messages = LogMessages(cli.Path("LogFile.txt"));
        QCOMPARE(messages.filter(QRegularExpression("^tagmark-cli ")),
                 (QStringList{"tagmark-cli list", "tagmark-cli list --json"}));
        // Counts the lines of both runs together. A second run that cut the log short would lower
        // the number, and a new logged step in list changes it as well.
        QCOMPARE(messages.size(), 10);
    }

    // A folder where the log would be: the system's reason on standard
    // error, its own exit status, and nothing done.
    void logCannotBeWritten_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("list") << QStringList{"list", "--json"};
        // With --no-log this run gets as far as connecting and ends with 6, the status for a
        // connection that fails, because no server is expected on port 1. That tells it apart from
        // status 9, where the log stopped it.
        QTest::newRow("diag") << QStringList{"diag", "--server", "127.0.0.1", "--port", "1"};
    }
    void logCannotBeWritten() {
        QFETCH(QStringList, args);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        QVERIFY(Attach(usb, TDevices::Three));
        // Opening a folder for writing fails with EISDIR, whatever the permissions of the user who
        // runs the tests.
        QVERIFY(QDir(cli.Folder()).mkdir("LogFile.txt"));
        const auto run = cli.Run(args);
        QCOMPARE(run.Status, 9);
        // Three chips are attached and --json was asked for, so the empty output shows that the
        // log is opened before any result is printed.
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
        // The reader has to be opened before the writer: a non-blocking open for writing fails
        // with ENXIO while a FIFO has no reader. O_NONBLOCK here keeps this open from waiting for
        // a writer in turn.
        const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        const int filler = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(filler >= 0);
        const QByteArray block(512, 'f');
        // Fills the pipe until no further block fits. The filler does not block, so the last write
        // returns -1 instead of waiting, and the loop ends there.
        while (::write(filler, block.constData(), std::size_t(block.size())) > 0) {
        }
        ::close(filler);
        // The reader stays open during the run; without one the program would meet a different
        // error than a pipe that stays full.
        const auto run = cli.Run({"list", "--json"});
        ::close(reader);
        QCOMPARE(run.Status, 9);
        QCOMPARE(run.Out, QByteArray());
        // The message says write, not open as for a folder: opening the FIFO works, and only the
        // line cannot be stored. The reason is taken from strerror so that the text matches the
        // system's own.
        QCOMPARE(QString::fromLocal8Bit(run.Err), "tagmark-cli: Cannot write " +
                                                      cli.Path("LogFile.txt") + ": " +
                                                      QString::fromLocal8Bit(std::strerror(EAGAIN)) +
                                                      "\n");
    }

    // The command line is the log's first line: no argument can end it and
    // forge a line of its own, or reach a terminal that shows the log.
    void loggedArgumentsEscaped_data() {
        QTest::addColumn<QString>("shellWords"); // empty: the arguments as text
        QTest::addColumn<QString>("textFile");   // after the copy's folder
        QTest::addColumn<QString>("logged");
        // Written raw, this argument would end the first log line and start a second one, complete
        // with a time stamp. Its line end has to show as \x0a so that everything stays in one
        // line.
        QTest::newRow("a line end and a forged line")
            << ""
            << "/m.prom\n12/21/26 09:00:00 Connected to server evil at port 1"
            << "/m.prom\\x0a12/21/26 09:00:00 Connected to server evil at port 1";
        // The whole path comes from the shell here, so textFile stays empty. $FOLDER is not a
        // shell variable: the test puts the copy's folder in its place before the shell sees the
        // words.
        QTest::newRow("ESC, BEL, C1 and a byte that is not UTF-8")
            << "\"$(printf '%s/\\033]0;t\\007\\302\\233\\377' \"$FOLDER\")\""
            << ""
            << "/\\x1b]0;t\\x07\\xc2\\x9b\\xff";
        // The name holds a real backslash followed by x0ab. Logged as \x5cx0ab, it cannot be
        // confused with the escaped line end of the first row.
        QTest::newRow("a backslash, as the terminal shows it") << ""
                                                               << "/a\\x0ab.prom"
                                                               << "/a\\x5cx0ab.prom";
    }
    void loggedArgumentsEscaped() {
        QFETCH(QString, shellWords);
        QFETCH(QString, textFile);
        QFETCH(QString, logged);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TClosedPort closed;
        const QString server = QStringLiteral("127.0.0.1:%1").arg(closed.Port());
        const QStringList args{"metrics", "--server", server, "--textfile"};
        // Run hands over the argument as it is, line end included, and serves the rows that are
        // plain text. RunInShell takes one line of shell source, so the fixed arguments are joined
        // with spaces in front of the row's words.
        const TCliCopy::TRun run =
            shellWords.isEmpty()
                ? cli.Run(args + QStringList{cli.Folder() + textFile})
                : cli.RunInShell(args.join(' ') + ' ' +
                                 QString(shellWords).replace("$FOLDER", cli.Folder()));
        // Whether the text file could be written does not matter here. The forged line's date
        // contains slashes, so its path names folders that do not exist and the status is 15; a
        // plain odd file name can succeed with 0.
        QVERIFY2(run.Status == 15 || run.Status == 0, qPrintable(run.ErrText()));
        const QStringList messages = LogMessages(cli.Path("LogFile.txt"));
        QVERIFY(!messages.isEmpty());
        // The message must match in full, from the command to the escaped end of the path.
        QCOMPARE(messages.first(), "tagmark-cli " + args.join(' ') + ' ' + cli.Folder() + logged);
        // Searches for a message equal to the forged text, not for one containing it: the first
        // line holds that text legitimately.
        QVERIFY2(!messages.contains("Connected to server evil at port 1"),
                 qPrintable(messages.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestCliOptions)
#include "tst_cli_options.moc"
