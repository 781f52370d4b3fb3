/*
 * Checks a built Debian package without installing it: the package is unpacked once into a
 * temporary folder, and the tests then read the archive with dpkg-deb or run and inspect the
 * unpacked files. Qt Test calls initTestCase first, and the other slots rely on the m_root it
 * sets. A slot with a partner named _data runs once for each row of that partner. Two text helpers
 * carry the option and completion checks: one collects long options from help or manual text, the
 * other drives the completion script in a real bash and returns what it offers.
 */
#include <algorithm>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include "LogReader.h"
#include "DocLinks.h"
#include "ProcessRun.h"
#include "Waits.h"

namespace {

// The macros must expand to string literals, because QStringLiteral accepts nothing else; the
// build has to define them with their quotes.
const QString Deb = QStringLiteral(TAGMARK_DEB);
const QString Multiarch = QStringLiteral(TAGMARK_MULTIARCH);
// Built at start-up from Multiarch, so it has to stay below it: constants in one source file are
// initialised in the order they are written.
const QString LibraryFolder = "usr/lib/" + Multiarch + "/tagmark";

// The long options a program's --help names.
QSet<QString> OptionsOf(const QString& help) {
    QSet<QString> options;
    // The look-behind refuses a match that starts inside a word or a longer run of hyphens, and a
    // letter must follow the two hyphens, so a bare "--" is not an option. "--port-of=X" gives
    // "--port-of", since "=" ends the match.
    static const QRegularExpression option(R"((?<![\w-])--[a-z][a-z-]*)");
    for (auto it = option.globalMatch(help); it.hasNext();)
        options << it.next().captured(0);
    return options;
}

// The words a bash completion function offers for the command line
// "words..." with the cursor at the end of its last word.
QStringList Complete(const QString& script, const QStringList& words) {
    QString line;
    // Each word is single-quoted for bash, and a quote inside it closes, escapes and reopens the
    // string: it's becomes 'it'\''s'. An empty word becomes '', which still counts as an array
    // element and so puts the cursor on a new, empty word.
    for (const QString& word : words)
        line += " '" + QString(word).replace("'", R"('\'')") + "'";
    // Sets by hand the variables that bash fills when Tab is pressed, then calls the function with
    // the command, the current word and the previous word. For tagmark-cli, list, -- the index
    // COMP_CWORD is 2, so the function gets "--" and "list". Callers pass at least two words, so
    // that there is a previous one. The script path is quoted but not escaped, so it must hold no
    // single quote.
    const QString driver =
        "source /usr/share/bash-completion/bash_completion\n"
        "source '" + script + "'\n"
        "COMP_WORDS=(" + line + ")\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
        "COMP_POINT=${#COMP_LINE}\n"
        "_tagmark_cli tagmark-cli \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // Without the user's and the system's start-up files, the result depends on the two sourced
    // scripts and not on who runs the test.
    const TProcessRun bash = Run("bash", {"--norc", "--noprofile", "-c", driver});
    // The failure comes back as a single entry that matches no expected offer, so a caller that
    // compares lists shows bash's own message.
    if (bash.Status != 0)
        return {"bash failed: " + bash.ErrText()};
    // With an empty COMPREPLY, printf still prints one blank line; skipping empty parts turns that
    // into an empty list, which the rows that expect no offer need.
    QStringList offered = bash.OutText().split('\n', Qt::SkipEmptyParts);
    // Sorted so that callers compare what is offered, not the order in which the script adds it.
    offered.sort();
    return offered;
}

} // namespace

// The Debian package that make deb builds: its files, its programs' run
// paths, the files they use once installed, its man pages and completion.
class TestDebian : public QObject {
    Q_OBJECT
private slots:
    // A failure here makes Qt Test skip the remaining tests, so they need not check again that the
    // package was unpacked.
    void initTestCase() {
        QVERIFY2(QFile::exists(Deb), qPrintable(Deb + " is missing"));
        QVERIFY(m_dir.isValid());
        m_root = QDir(m_dir.filePath("root"));
        const TProcessRun extract = Run("dpkg-deb", {"-x", Deb, m_root.path()});
        // The error text is compared before the status, so that a failure reports what dpkg-deb
        // said and not just a number.
        QCOMPARE(extract.ErrText(), QString());
        QCOMPARE(extract.Status, 0);
    }

    void fileList() {
        const TProcessRun list = Run("dpkg-deb", {"-c", Deb});
        QCOMPARE(list.Status, 0);
        QStringList files;
        for (const QString& line : list.OutText().split('\n', Qt::SkipEmptyParts)) {
            // In the tar-style listing a directory's line starts with "d". The last field is the
            // path, and mid(2) takes off its "./": "./usr/bin/tagmark" becomes "usr/bin/tagmark".
            // This relies on paths without spaces.
            if (!line.startsWith('d'))
                files << line.section(' ', -1).mid(2);
        }
        files.sort();
        // The README's pages and pictures beside it are checked below.
        files.removeIf([](const QString& file) {
            // The path is cut to the part below the documentation folder, so
            // "docs/keep-checking.png" is not among the three names and is dropped, while
            // "README.md" stays and has to be in the expected list. A new picture or page
            // therefore needs no change here.
            const QString doc = QStringLiteral("usr/share/doc/tagmark/");
            static const QStringList own{"README.md", "changelog.Debian.gz", "copyright"};
            return file.startsWith(doc) && !own.contains(file.mid(doc.size()));
        });
        // The comparison is exact in both directions: a file newly installed outside the
        // documentation folder fails the test until it is added here, as does one that is no
        // longer shipped.
        QStringList expected{"etc/tagmark/Vantrel.ini",
                             "etc/tagmark/zxdrv.conf",
                             "usr/bin/tagmark",
                             "usr/bin/tagmark-cli",
                             "usr/bin/tagmark-server",
                             LibraryFolder + "/libzxdrv.so",
                             "usr/share/applications/zarnex-tagmark.desktop",
                             "usr/share/bash-completion/completions/tagmark-cli",
                             "usr/share/doc/tagmark/README.md",
                             "usr/share/doc/tagmark/changelog.Debian.gz",
                             "usr/share/doc/tagmark/copyright",
                             "usr/share/icons/hicolor/scalable/apps/tagmark.svg",
                             "usr/share/lintian/overrides/tagmark",
                             "usr/share/man/man1/tagmark-cli.1.gz",
                             "usr/share/man/man1/tagmark-server.1.gz",
                             "usr/share/man/man1/tagmark.1.gz",
                             "usr/share/metainfo/com.zarnex.tagmark.metainfo.xml"};
        expected.sort();
        QCOMPARE(files, expected);
    }

    // The system-wide settings the package ships change nothing: every line
    // is a comment, and the server's three keys are shown.
    void systemSettingsAreComments() {
        QFile file(m_root.filePath("etc/tagmark/Vantrel.ini"));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        // Blank lines are dropped here and so are allowed; a section heading is not, unless it is
        // commented out too.
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        for (const QString& line : lines)
            QVERIFY2(line.startsWith(';'), qPrintable(line));
        // The list's contains compares whole lines, so a changed default or a trailing space
        // counts as a missing key.
        for (const char* key : {";Server=localhost", ";Port=5000", ";ConnectTimeoutMS=30000"})
            QVERIFY2(lines.contains(QLatin1String(key)), key);
    }

    // The installed README links only what the package installs, beside it
    // and uncompressed, as its links name the files.
    void readmeLinksLeadToFiles() {
        const QString docs = m_root.filePath("usr/share/doc/tagmark");
        // The README and one picture are also checked by name, so their absence fails the test
        // whatever the link check reports.
        QVERIFY(QFile::exists(docs + "/README.md"));
        QCOMPARE(BrokenLinks(docs), QStringList());
        QVERIFY(QFile::exists(docs + "/docs/keep-checking.png"));
    }

    // The model table is a conffile; the dependencies are those the
    // programs link, found by dpkg-shlibdeps, and the two it cannot see.
    void controlFields() {
        // With a file name after the package, -I prints that control file as it is, so the order
        // of the two paths and the final newline are part of the comparison.
        const TProcessRun conffiles = Run("dpkg-deb", {"-I", Deb, "conffiles"});
        QCOMPARE(conffiles.OutText(),
                 QStringLiteral("/etc/tagmark/Vantrel.ini\n/etc/tagmark/zxdrv.conf\n"));
        const TProcessRun version = Run("dpkg-deb", {"-f", Deb, "Version"});
        // The compiler joins the two adjacent literals; "-1" is the Debian revision after the
        // program's own version.
        QCOMPARE(version.OutText().trimmed(), QStringLiteral(TAGMARK_VERSION "-1"));
        const TProcessRun depends = Run("dpkg-deb", {"-f", Deb, "Depends"});
        // An entry may carry a version condition in brackets after the name. Cutting at the first
        // space leaves the bare name, so the test does not depend on the versions found at build
        // time. Further dependencies are allowed.
        const QStringList names = depends.OutText().trimmed().split(", ");
        for (const char* package : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6",
                                    "libqt6widgets6", "libudev1", "fonts-wine"}) {
            QVERIFY2(std::any_of(names.begin(), names.end(),
                                 [&](const QString& n) { return n.section(' ', 0, 0) == package; }),
                     qPrintable(depends.OutText()));
        }
    }

    void runPaths_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("runPaths");
        // The loader replaces $ORIGIN with the folder of the running program, so from usr/bin this
        // leads to LibraryFolder, where libzxdrv.so is installed. Because the path is relative, it
        // also works in the unpacked tree. If the library folder moves, both have to change
        // together.
        const QString library = "$ORIGIN/../lib/" + Multiarch + "/tagmark";
        QTest::newRow("tagmark") << "usr/bin/tagmark" << QStringList{library};
        QTest::newRow("tagmark-cli") << "usr/bin/tagmark-cli" << QStringList{library};
        // An empty list is a requirement here too: neither the server nor the library may carry a
        // run path.
        QTest::newRow("tagmark-server") << "usr/bin/tagmark-server" << QStringList{};
        QTest::newRow("libzxdrv.so") << LibraryFolder + "/libzxdrv.so" << QStringList{};
    }
    void runPaths() {
        QFETCH(QString, file);
        QFETCH(QStringList, runPaths);
        QCOMPARE(RunPaths(m_root.filePath(file)), runPaths);
    }

    void lintianFindsNothing() {
        const TProcessRun lintian = Run("lintian", {"--pedantic", Deb});
        QStringList findings;
        // Only errors and warnings are collected; the remarks that --pedantic adds have other
        // prefixes and pass. Comparing the collected lines before the status puts the findings
        // themselves into the failure message.
        for (const QString& line : (lintian.OutText() + lintian.ErrText()).split('\n')) {
            if (line.startsWith("E:") || line.startsWith("W:"))
                findings << line;
        }
        QCOMPARE(findings, QStringList());
        QCOMPARE(lintian.Status, 0);
    }

    void metadataIsValid() {
        // --no-net keeps the validator from looking up the links in the file, so the result does
        // not depend on a connection.
        const TProcessRun appstream = Run(
            "appstreamcli",
            {"validate", "--no-net",
             m_root.filePath("usr/share/metainfo/com.zarnex.tagmark.metainfo.xml")});
        QVERIFY2(appstream.Status == 0, qPrintable(appstream.OutText()));
        const TProcessRun desktop = Run(
            "desktop-file-validate", {m_root.filePath("usr/share/applications/zarnex-tagmark.desktop")});
        // The validator can print warnings and still exit with 0, so its output has to be empty as
        // well.
        QCOMPARE(desktop.OutText() + desktop.ErrText(), QString());
        QCOMPARE(desktop.Status, 0);
    }

    // Each page renders without a warning, has the sections a reader looks
    // for, and names every option the program's --help names.
    void manPages_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("helpArgs");
        QTest::newRow("tagmark") << "tagmark" << QStringList{"--help"};
        QTest::newRow("tagmark-cli") << "tagmark-cli" << QStringList{"--help"};
        QTest::newRow("tagmark-server") << "tagmark-server" << QStringList{"--help"};
    }
    void manPages() {
        QFETCH(QString, program);
        QFETCH(QStringList, helpArgs);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fixed width makes the line breaks the same on each machine, which the check for broken
        // words needs. The UTF-8 locale keeps the headings in English and lets a typographic
        // hyphen come out as U+2010, one of the two characters that check looks for.
        env.insert("MANWIDTH", "80");
        env.insert("LC_ALL", "C.UTF-8");
        const TProcessRun man = Run(
            "man", {"--warnings", "-l", m_root.filePath("usr/share/man/man1/" + program + ".1.gz")},
            env);
        QCOMPARE(man.ErrText(), QString());
        QCOMPARE(man.Status, 0);
        const QString page = man.OutText();
        // A path, option or command is copied from the page whole: no word
        // is hyphenated or broken after a hyphen of its own at a line end.
        static const QRegularExpression brokenWord(QStringLiteral("\\S[-\u2010]$"),
                                                   QRegularExpression::MultilineOption);
        // Matches a hyphen that ends a line and directly follows a visible character, as when
        // "tagmark-cli" is split after "tagmark-". A hyphen standing alone after a space does not
        // match.
        const QRegularExpressionMatch broken = brokenWord.match(page);
        // The message shows the whole offending line: it starts after the last newline before the
        // match and takes 80 characters, the width set above. On the first line lastIndexOf gives
        // -1, so the text starts at 0.
        QVERIFY2(!broken.hasMatch(),
                 qPrintable(page.mid(page.lastIndexOf('\n', broken.capturedStart()) + 1, 80)));
        // The anchor wants each heading at the left margin, so the same word inside indented text
        // does not count.
        for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES"})
            QVERIFY2(page.contains(QRegularExpression(QStringLiteral("^%1$").arg(section),
                                                      QRegularExpression::MultilineOption)),
                     section);
        if (helpArgs.isEmpty())
            return;
        const TProcessRun help = Run(m_root.filePath("usr/bin/" + program), helpArgs);
        QCOMPARE(help.Status, 0);
        const QSet<QString> options = OptionsOf(help.OutText());
        // Without this, help text in which no option is recognised would pass, as the loop below
        // would have nothing to check.
        QVERIFY(!options.isEmpty());
        // The check runs one way: the page may name options that the help leaves out. OptionsOf
        // knows only the ASCII hyphen, so an option typeset with another hyphen counts as missing.
        for (const QString& option : options)
            QVERIFY2(OptionsOf(page).contains(option), qPrintable(option));
    }

    // Every exit status that --help lists has its entry in the page.
    void cliManPageHasEveryExitStatus() {
        const TProcessRun help = Run(m_root.filePath("usr/bin/tagmark-cli"), {"--help"});
        // Takes all that follows the first "Exit status:"; without that heading the result is
        // empty and the next line fails.
        const QString exits = help.OutText().section("Exit status:", 1);
        QVERIFY(!exits.isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MANWIDTH", "80");
        // Narrows the page to the text between the two headings, so that a number elsewhere cannot
        // stand in for a missing entry. If no FILES heading follows, the rest of the page is kept.
        const QString page =
            Run("man", {"-l", m_root.filePath("usr/share/man/man1/tagmark-cli.1.gz")}, env)
                .OutText()
                .section("EXIT STATUS", 1)
                .section("FILES", 0, 0);
        static const QRegularExpression status(R"(^\s*(\d+)\s)", QRegularExpression::MultilineOption);
        int count = 0;
        for (auto it = status.globalMatch(exits); it.hasNext(); ++count) {
            const QString number = it.next().captured(1);
            // The number must be alone on an indented line, as the tag of an entry. The anchors
            // keep status 1 from being satisfied by the entry for 13.
            QVERIFY2(page.contains(QRegularExpression("^\\s+" + number + "$",
                                                      QRegularExpression::MultilineOption)),
                     qPrintable(number));
        }
        // A lower bound, so that new statuses may be added, while a change in the help's layout
        // that hides lines from the pattern does not pass unnoticed.
        QVERIFY(count >= 13);
    }

    // The completion offers the commands, each command's options, and for
    // --port-of the serial numbers that the completed tagmark-cli lists,
    // asked without writing its log.
    void completion_data() {
        // The first word chooses the program. "<fake>" is replaced in completion() by a script
        // with known serial numbers, and these rows also check how it was called; the other rows
        // expect offers that need no list of chips.
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("commands") << QStringList{"tagmark-cli", ""}
                                  << QStringList{"check", "diag", "list", "metrics", "ping",
                                                 "rule", "term"};
        QTest::newRow("command prefix") << QStringList{"tagmark-cli", "d"} << QStringList{"diag"};
        QTest::newRow("first-word option") << QStringList{"tagmark-cli", "--v"}
                                           << QStringList{"--version"};
        QTest::newRow("command after an option")
            << QStringList{"tagmark-cli", "--no-log", "d"} << QStringList{"diag"};
        // "h" belongs to --server and must not be taken for the command; only then is "l"
        // completed as a command, to "list".
        QTest::newRow("command after an option's value")
            << QStringList{"tagmark-cli", "--server", "h", "l"} << QStringList{"list"};
        // The command has to be found behind one option with a value, and the value "1" of its own
        // option passed over, before "--j" is completed.
        QTest::newRow("options after the command's options")
            << QStringList{"tagmark-cli", "--server", "h", "diag", "--port", "1", "--j"}
            << QStringList{"--json"};
        QTest::newRow("no option after --")
            << QStringList{"tagmark-cli", "--", "list", "--"} << QStringList{};
        QTest::newRow("list options")
            << QStringList{"tagmark-cli", "list", "--"}
            << QStringList{"--help", "--json", "--no-log", "--port-of", "--version"};
        QTest::newRow("diag options")
            << QStringList{"tagmark-cli", "diag", "--j"} << QStringList{"--json"};
        QTest::newRow("a value is not an option")
            << QStringList{"tagmark-cli", "diag", "--port", ""} << QStringList{};
        // The serial with a blank is expected with a backslash, so that the shell reads the
        // inserted text as one word.
        QTest::newRow("serials") << QStringList{"<fake>", "list", "--port-of", ""}
                                 << QStringList{"ZX9R0001A", "ZX9R0002B", R"(with\ blank)"};
        QTest::newRow("serial prefix") << QStringList{"<fake>", "list", "--port-of", "ZX9R0002"}
                                       << QStringList{"ZX9R0002B"};
        QTest::newRow("serials, options first")
            << QStringList{"<fake>", "--no-log", "list", "--port-of", "ZX"}
            << QStringList{"ZX9R0001A", "ZX9R0002B"};
        QTest::newRow("check's serial") << QStringList{"<fake>", "check", "ZX9R0001"}
                                        << QStringList{"ZX9R0001A"};
        QTest::newRow("rule's serial after an option")
            << QStringList{"<fake>", "rule", "--name", "scale", "ZX9R0002"}
            << QStringList{"ZX9R0002B"};
        QTest::newRow("rule takes one serial")
            << QStringList{"tagmark-cli", "rule", "ZX9R0001A", ""} << QStringList{};
        QTest::newRow("rule options") << QStringList{"tagmark-cli", "rule", "--n"}
                                      << QStringList{"--name", "--no-log"};
        QTest::newRow("ping options") << QStringList{"tagmark-cli", "ping", "--c"}
                                      << QStringList{"--connect-timeout", "--count"};
        QTest::newRow("metrics takes no --json")
            << QStringList{"tagmark-cli", "metrics", "--j"} << QStringList{};
        // Here option and value reach the function as one word, and the offer is the bare serial,
        // without "--port-of=" in front.
        QTest::newRow("serial after =") << QStringList{"<fake>", "list", "--port-of=ZX9R0001"}
                                        << QStringList{"ZX9R0001A"};
        QTest::newRow("term's serial") << QStringList{"<fake>", "term", "ZX9R0002"}
                                       << QStringList{"ZX9R0002B"};
        QTest::newRow("term's parity")
            << QStringList{"tagmark-cli", "term", "ZX9R0001A", "--parity", ""}
            << QStringList{"even", "mark", "none", "odd", "space"};
        QTest::newRow("term's flow control after =")
            << QStringList{"tagmark-cli", "term", "--flow=r"} << QStringList{"rtscts"};
        QTest::newRow("term's serial after a setting")
            << QStringList{"<fake>", "term", "--baud", "9600", "ZX9R0001"} << QStringList{"ZX9R0001A"};
    }
    void completion() {
        QFETCH(QStringList, words);
        QFETCH(QStringList, offered);
        // A stand-in for the program that lists three chips, and records how
        // it was asked.
        const QString fake = m_dir.filePath("fake-tagmark-cli");
        const QString asked = m_dir.filePath("asked");
        QFile script(fake);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The output is tab-separated with the serial first, which is the field the rows expect to
        // be offered. The arguments are appended, not overwritten, so a second call would show up
        // as a second line.
        script.write("#!/bin/sh\necho \"$*\" >> '" + asked.toLocal8Bit() +
                     "'\n"
                     "printf 'ZX9R0001A\\tK9R\\t1\\t1-1\\t/dev/ttyUSB0\\n'\n"
                     "printf 'ZX9R0002B\\tK9R\\t2\\t1-2\\t\\n'\n"
                     "printf 'with blank\\tK9R\\t3\\t1-3\\t\\n'\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        // Clears the calls recorded for an earlier row; otherwise the exact comparison at the end
        // would see them as well.
        QFile::remove(asked);
        words.replaceInStrings("<fake>", fake);
        // Complete() returns a sorted list, so the row's list is sorted the same way.
        offered.sort();
        QCOMPARE(Complete(m_root.filePath("usr/share/bash-completion/completions/tagmark-cli"), words),
                 offered);
        // One line exactly: the completion has to ask the program named on the command line, once,
        // and with --no-log.
        if (words.front() == fake) {
            QFile record(asked);
            QVERIFY(record.open(QIODevice::ReadOnly));
            QCOMPARE(record.readAll(), QByteArray("list --no-log\n"));
        }
    }

    // Every command and option of --help is offered somewhere.
    void completionCoversTheHelp() {
        const QString script = m_root.filePath("usr/share/bash-completion/completions/tagmark-cli");
        const QString help = Run(m_root.filePath("usr/bin/tagmark-cli"), {"--help"}).OutText();
        const QStringList commands = Complete(script, {"tagmark-cli", ""});
        // Takes a lower-case word after exactly two spaces, which is how the help sets out a
        // command; a line indented further does not match.
        static const QRegularExpression command(R"(^  ([a-z]+)\b)", QRegularExpression::MultilineOption);
        // These two count as offered from the start; any other option in the help has to be
        // offered after at least one command.
        QSet<QString> offered{"--help", "--version"};
        // Only the text between the two headings is searched. If "Commands:" were missing, no
        // command would be found and the first option beyond the two above would fail the final
        // loop.
        for (auto it = command.globalMatch(help.section("Commands:", 1).section("Options", 0, 0));
             it.hasNext();) {
            const QString name = it.next().captured(1);
            QVERIFY2(commands.contains(name), qPrintable(name));
            for (const QString& option : Complete(script, {"tagmark-cli", name, "--"}))
                offered << option;
        }
        for (const QString& option : OptionsOf(help))
            QVERIFY2(offered.contains(option), qPrintable(option));
    }

    // Installed, the programs keep the user's files in the XDG folders and
    // nothing beside themselves: the log in the state folder (made here),
    // the settings from the configuration folder.
    void programsUseTheXdgFolders() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With a fresh home folder and both XDG variables unset, the programs have to fall back on
        // .local/state and .config below it, and the user's real log and settings stay out of the
        // test.
        env.insert("HOME", home.path());
        env.remove("XDG_STATE_HOME");
        env.remove("XDG_CONFIG_HOME");
        env.insert("LC_ALL", "C");
        // Lets the window program start on a machine without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The package is only unpacked, so the table is read from the unpacked tree and not from
        // /etc.
        env.insert("ZXDRV_CONF", m_root.filePath("etc/tagmark/zxdrv.conf"));
        const QString log = home.filePath(".local/state/tagmark/LogFile.txt");

        // --help names the files it would use, and makes no folder for them.
        const TProcessRun help = Run(m_root.filePath("usr/bin/tagmark-cli"), {"--help"}, env);
        QVERIFY2(help.OutText().contains("\n  /etc/tagmark/Vantrel.ini\n"), qPrintable(help.OutText()));
        // Both name the file a user makes, and say that it is not there yet.
        const QString own = "\n  " + home.filePath(".config/tagmark/Vantrel.ini") +
                            "\n    yours, not there now: create it to change the settings\n"
                            "  /etc/tagmark/Vantrel.ini\n    system-wide, read when yours is not there; ";
        // The expected text stops after "not there; " because what follows is left open here. It
        // holds only while the user's file is absent, so the settings are written further down.
        QVERIFY2(help.OutText().contains(own), qPrintable(help.OutText()));
        const TProcessRun windowHelp = Run(m_root.filePath("usr/bin/tagmark"), {"-h"}, env);
        QCOMPARE(windowHelp.Status, 0);
        QVERIFY2(windowHelp.OutText().contains(own), qPrintable(windowHelp.OutText()));
        QVERIFY2(help.OutText().contains("\n  " + log + "\n"), qPrintable(help.OutText()));
        // Has to come before the run of list, which writes the log and thereby creates this
        // folder.
        QVERIFY(!QFileInfo::exists(home.filePath(".local")));

        // Run without --no-log, unlike diag below, so it has to create the state folder and the
        // log. It must do so even though it ends with status 1.
        const TProcessRun list = Run(m_root.filePath("usr/bin/tagmark-cli"), {"list"}, env);
        QCOMPARE(list.Status, 1);
        QVERIFY(LogMessages(log).contains("Get K9R device count"));

        QProcess server;
        // Port 0 lets the system pick a free port, so the test does not clash with a server
        // already running.
        server.start(m_root.filePath("usr/bin/tagmark-server"),
                     {"--port", "0", "--version-text", "installed test server"});
        // The waiting macro keeps the event loop running, which QProcess needs to take in the
        // server's output.
        QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), ProgramWaitMs);
        const QString first = QString::fromLocal8Bit(server.readLine());
        const QString port = first.section(':', -1).trimmed();
        QVERIFY2(first.startsWith("listening on 127.0.0.1:"), qPrintable(first));
        QVERIFY(QDir().mkpath(home.filePath(".config/tagmark")));
        QFile settings(home.filePath(".config/tagmark/Vantrel.ini"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[Server Settings]\nServer=127.0.0.1\nPort=" + port.toLatin1() + "\n");
        // Closing writes the buffered text to disk before diag starts and reads it.
        settings.close();
        // No server or port is given on the command line, so the server's version text can only
        // appear in the output if the address came from the settings file just written.
        const TProcessRun diag =
            Run(m_root.filePath("usr/bin/tagmark-cli"), {"diag", "--no-log"}, env);
        // Stopped before the results are compared, because a failed comparison leaves the function
        // at once.
        server.terminate();
        server.waitForFinished();
        QCOMPARE(diag.ErrText(), QString());
        QCOMPARE(diag.Status, 0);
        QVERIFY2(diag.OutText().contains("installed test server"), qPrintable(diag.OutText()));

        QProcess window;
        window.setProcessEnvironment(env);
        window.start(m_root.filePath("usr/bin/tagmark"), {});
        QVERIFY(window.waitForStarted(ProgramWaitMs));
        // The window program runs until it is told to stop, so its log is read again and again
        // until the line appears or the time is up.
        QTRY_VERIFY_WITH_TIMEOUT(
            LogMessages(log).contains("+++++++++++++++++++New Session++++++++++++++"),
            ProgramWaitMs);
        window.terminate();
        QVERIFY(window.waitForFinished(ProgramWaitMs));

        // Comes last, after the programs have run: a log or settings file left beside them would
        // show up as a fourth name.
        QCOMPARE(QDir(m_root.filePath("usr/bin"))
                     .entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{"tagmark", "tagmark-cli", "tagmark-server"}));
    }

private:
    QTemporaryDir m_dir;
    // Refers to the current folder until initTestCase points it at the unpacked package.
    QDir m_root;
};

// Creates a core application without a window system, which is enough for QProcess and the waiting
// macros. The moc include after it is needed because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestDebian)
#include "tst_debian.moc"
