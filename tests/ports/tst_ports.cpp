// glib before Qt: Qt defines "signals" as a keyword, glib uses it as a name.
#include "MockUsb.h"

#include "FakeSystem.h"
#include "PortsFixture.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "device/ZXK9RChip.h"
#include "log/DebugFile.h"
#include "device/ChipPort.h"
#include "ports/PortFindings.h"
#include "ports/PortReport.h"
#include "ports/UdevRule.h"
#include "sys/FileDescriptor.h"

namespace {

// The identities of the table's rows.
TFakeIdentity Identity(const QString& who) {
    // The three arguments are the user id, the groups of the running session and the groups the
    // database lists. Where Dialout (20) appears in the last two decides which group finding a
    // check gives.
    if (who == QLatin1String("root"))
        return {0, {0}, {0}};
    // Group 20 is in both lists, so the mode's group bits count for this user now and after the
    // next login.
    if (who == QLatin1String("in group"))
        return {User, {User, Dialout}, {User, Dialout}};
    // Only the database list holds 20. This is the state after usermod without a new login, and it
    // must give another finding than a user who was never added.
    if (who == QLatin1String("added, same session"))
        return {User, {User}, {User, Dialout}};
    // Reached by "not in group" and equally by a word that matches nothing above, so a misspelt
    // word in a row quietly tests a user outside the group.
    return {User, {User}, {User}};
}

// The check's findings as lines: "chip: code" for the chip's own, then
// "<node> <interface>: code" for each port's, in order.
QStringList Codes(const TChipCheck& check) {
    QStringList lines;
    for (const TFinding& finding : check.Findings)
        lines << QStringLiteral("chip: ") + QString::fromStdString(finding.Code);
    // The chip's own findings come before those of the ports, and the ports keep the order of
    // PortChecks. The expected lists are compared whole, so this order is part of what the tests
    // check.
    for (const TPortCheck& port : check.PortChecks)
        for (const TFinding& finding : port.Findings)
            lines << QString::fromStdString(port.Port.Node + " " + port.Port.Interface + ": " +
                                            finding.Code);
    return lines;
}

// Words and Fix are joined by one line end, so a row can look for text that runs from one into the
// other, as "dialout.\nAs root: usermod" does. Codes leaves all this text out, and the two are
// used together.
QString AllText(const TChipCheck& check) {
    QString text;
    const auto add = [&](const TFinding& f) {
        text += QString::fromStdString(f.Words + "\n" + f.Fix + "\n");
    };
    for (const TFinding& finding : check.Findings)
        add(finding);
    for (const TPortCheck& port : check.PortChecks)
        for (const TFinding& finding : port.Findings)
            add(finding);
    return text;
}

// The values of the ATTRS{serial}=="..." matches of rule lines, as udev
// reads them: "\"" is a quote, every other byte as it stands.
std::vector<std::string> SerialValues(const std::string& text) {
    std::vector<std::string> values;
    // The key takes in the opening quote, so at + key.size() is the first byte of the value
    // itself.
    const std::string key = "ATTRS{serial}==\"";
    // The search goes on one byte after the last hit, so a text with several rules, as a dual chip
    // gets, gives one value for each.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        std::string value;
        for (std::size_t i = at + key.size(); i < text.size() && text[i] != '"'; ++i) {
            // The step over the backslash puts the quote into the value from inside the body,
            // where the loop's own test for a closing quote does not see it. Any other backslash
            // stays: A\*B comes out with its backslash, because UdevTakes needs it for the
            // pattern.
            if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"')
                ++i;
            value += text[i];
        }
        values.push_back(value);
    }
    return values;
}

// udev's matching of one value: fnmatch without case folding when it holds
// *, ? or [, the same bytes otherwise.
bool UdevTakes(const std::string& value, const std::string& text) {
    // A closing bracket is not in this set. The value "]" is therefore compared byte for byte, and
    // a backslash before it would count as a byte of the serial number.
    if (value.find_first_of("*?[") == std::string::npos)
        return value == text;
    // With no flags fnmatch takes a backslash as an escape, so the value A\*B\?C\[1\] matches the
    // text A*B?C[1] and nothing else. It returns 0 for a match.
    return ::fnmatch(value.c_str(), text.c_str(), 0) == 0;
}

// The test program is also its own child. A test starts it again with one of these two variables
// set, and main then does the child's work instead of running the tests.
constexpr char ChildVariable[] = "TST_PORTS_CHILD";
constexpr char RulesChildVariable[] = "TST_PORTS_RULES";

// The child run for rules files: the paths ReadRulesFiles gives for the
// folders (separated by ":") of the variable, one a line.
int RunRulesChild() {
    // The order of the folders is kept, since a name in an earlier folder replaces the same name
    // in a later one.
    std::vector<std::string> folders;
    for (const QString& folder : qEnvironmentVariable(RulesChildVariable).split(':'))
        folders.push_back(folder.toStdString());
    for (const TRulesFile& file : ReadRulesFiles(folders))
        std::puts(file.Path.c_str());
    // The exit code says only that the child ran to its end; the test judges the list by the
    // printed paths.
    return 0;
}

// The child run: the real user's view of the first chip, one code a line.
int RunChild() {
    // Set before the chips are listed, so that whatever is logged to this path during the check is
    // dropped.
    LogFilePath = "/dev/null";
    TADeviceInfoNode chips;
    std::int32_t count = 0;
    // Leaves with 1, which RunChild uses for nothing else. The test expects 0 or 3, so a child
    // that could not see the mock chip is not taken for a check that found something.
    if (!ListAttachedChips(chips, count) || count < 1) {
        std::puts("no chip");
        return 1;
    }
    // The system's own identity and process table, not the fakes: what is tested here is the view
    // that setpriv's user and groups really give.
    const TSystemIdentity identity;
    const TProcTable processes;
    // No rules folders are passed, so rules files installed on the machine that runs the tests
    // cannot change the findings.
    const TCheckContext context = ReadCheckContext(identity, processes, {});
    const TChipCheck check = CheckChip(chips[0], context);
    for (const QString& line : Codes(check))
        std::puts(qPrintable(line));
    // 3 means that a finding blocks the use of the chip, 0 that none does. The exitCode column of
    // realRunWithoutRights_data holds these same numbers.
    return StandsInTheWay(check) ? 3 : 0;
}

} // namespace

// The fixture lasts for the whole run, while the mock USB tree is made anew for each data row.
// Each test follows one path: AddChip builds the chip, SetNode gives the port's node its rights,
// and the check runs on the first listed chip. The tests that start a child under setpriv need
// root.
class TestPorts : public QObject {
    Q_OBJECT
private slots:
    // When this fails Qt Test runs none of the test functions, so they may all take the fixture as
    // set.
    void initTestCase() { QVERIFY(m_fixture.Set()); }
    // Qt Test calls this before every data row, not once for each function, so a row starts
    // without the chips and nodes of the row before it.
    void init() { m_usb = std::make_unique<TMockUsb>(); }
    // Ends the old mock before init makes the next one. Without this, make_unique would build the
    // new mock while the old one still lived, since the pointer lets go of its old object only
    // after the new one exists.
    void cleanup() { m_usb.reset(); }

    // Interfaces "number:driver:ports" (ports separated by spaces; "=" after
    // one gives it ID_MM_DEVICE_IGNORE=1); each port's node gets the owner,
    // group and mode of the row; processes: "ModemManager" runs one,
    // "hidden" adds a process whose files cannot be seen.
    void findings_data() {
        // The values of a row follow the order of these columns, and findings() fetches them by
        // name and type. A new column needs its value in every row and its own QFETCH.
        QTest::addColumn<QByteArrayList>("interfaces");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("who");
        QTest::addColumn<QStringList>("processes");
        // The whole list of codes in order, so a finding too many fails the row as well. The
        // column after it is only a piece of the text to look for.
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("blocking");

        // Most rows share this chip with one interface, 00, bound to k9r with the port ttyUSB0.
        // They differ in who asks, in the rights of the node and in the processes.
        const QByteArrayList one{"00:k9r:ttyUSB0"};
        // The start of a line as Codes writes it for this port: node, blank, interface number,
        // colon, blank.
        const QString port = QStringLiteral("/dev/ttyUSB0 00: ");
        QTest::newRow("fine as root")
            << one << "root:dialout" << 0660 << "root" << QStringList{} << QStringList{port + "ok"}
            << "You can open /dev/ttyUSB0 (interface 00); its stable "
               "names: /dev/serial/by-id/id-ttyUSB0"
            << false;
        QTest::newRow("fine as a user in the group")
            << one << "root:dialout" << 0660 << "in group" << QStringList{}
            << QStringList{port + "ok"} << "You can open /dev/ttyUSB0" << false;
        // Number reads "1000" as a plain id, which is User. Mode 0600 gives nothing to the group,
        // so only ownership can make this row come out ok.
        QTest::newRow("fine as the node's owner")
            << one << "1000:root" << 0600 << "not in group" << QStringList{}
            << QStringList{port + "ok"} << "You can open" << false;
        // Here and in the next row the node is the same and only the database list differs.
        // Without 20 in it the advice is usermod; with 20 in it the advice is a new login.
        QTest::newRow("not in the group")
            << one << "root:dialout" << 0660 << "not in group" << QStringList{}
            << QStringList{port + "not-in-group"}
            << "you are not in group dialout.\nAs root: usermod -aG dialout pat, then log out and in"
            << true;
        QTest::newRow("added to the group, not logged in again")
            << one << "root:dialout" << 0660 << "added, same session" << QStringList{}
            << QStringList{port + "group-not-active"}
            << "you are in group dialout, but this session started before you were added.\nLog "
               "out and in again"
            << true;
        // Mode 0640 lets the group read but not write, and a port needs both. The user already has
        // the group, so neither group finding would be true and the code is no-access.
        QTest::newRow("in the group, but the group may not write")
            << one << "root:dialout" << 0640 << "in group" << QStringList{}
            << QStringList{port + "no-access"} << "(crw-r-----, group dialout)" << true;
        // Joining a group that may only read would not let the user write.
        QTest::newRow("not in the group, the group may only read")
            << one << "root:dialout" << 0640 << "not in group" << QStringList{}
            << QStringList{port + "no-access"} << "(crw-r-----, group dialout)" << true;
        // Differs from the plain "not in the group" row only in the group id, 0 instead of 20. The
        // mode would let a member write, yet the advice must not be to join root's group, so
        // another way in is named.
        QTest::newRow("root's group is no group to join")
            << one << "root:root" << 0660 << "not in group" << QStringList{}
            << QStringList{port + "no-access"} << "which lets the person at the seat open it"
            << true;
        QTest::newRow("as root, a node nobody else may open")
            << one << "root:root" << 0600 << "root" << QStringList{} << QStringList{port + "ok"}
            << "You can open" << false;
        // The spec has its two colons but an empty driver and an empty port list, so AddChip makes
        // the interface and adds nothing to it.
        QTest::newRow("no driver bound")
            << QByteArrayList{"00::"} << "root:dialout" << 0660 << "root" << QStringList{}
            << QStringList{"chip: no-driver"} << "interface 00 has no driver bound" << true;
        // The process table of this row is empty, so the claim is reported without a program to
        // name. The case with a holder is in usbfsClaimNamesTheProgramAndTheRules.
        QTest::newRow("claimed through usbfs, nobody seen holding it")
            << QByteArrayList{"00:usbfs:"} << "root:dialout" << 0660 << "root" << QStringList{}
            << QStringList{"chip: usbfs-claimed"}
            << "claimed through usbfs by another program, so it has no serial port. No process"
            << true;
        // Without any interface there is no node either, so the owner and the mode of this row are
        // not used.
        QTest::newRow("no interface at all")
            << QByteArrayList{} << "root:dialout" << 0660 << "root" << QStringList{}
            << QStringList{"chip: no-port"} << "shows no USB interface" << true;
        // Interface 01 is added first and holds the lower port number, so neither the order of
        // adding nor the order of the numbers 9 and 10 gives the expected list. Only sorting by
        // interface does.
        QTest::newRow("dual chip: both ports in interface order")
            << QByteArrayList{"01:k9r:ttyUSB9", "00:k9r:ttyUSB10"} << "root:dialout" << 0660
            << "in group" << QStringList{}
            << QStringList{"/dev/ttyUSB10 00: ok", "/dev/ttyUSB9 01: ok"} << "You can open"
            << false;
        // The chip has a finding of its own, but port 00 can be used, so the check as a whole does
        // not stand in the way. With no usable port the same code blocks, as in "no driver bound".
        QTest::newRow("dual chip: second interface without a driver")
            << QByteArrayList{"00:k9r:ttyUSB0", "01::"} << "root:dialout" << 0660 << "root"
            << QStringList{} << QStringList{"chip: no-driver", port + "ok"}
            << "interface 01 has no driver bound" << false;
        // The warning takes the place of "ok" for the port but does not block: the port can still
        // be opened.
        QTest::newRow("ModemManager runs")
            << one << "root:dialout" << 0660 << "root" << QStringList{"ModemManager"}
            << QStringList{port + "modem-manager"}
            << "ModemManager runs (process 4242, user root) and the port's udev properties do not "
               "carry ID_MM_DEVICE_IGNORE=1: it may probe the port for up to half a minute after "
               "every plug.\nInstall the udev rule"
            << false;
        QTest::newRow("ModemManager of its own account runs")
            << one << "root:dialout" << 0660 << "root" << QStringList{"ModemManager account"}
            << QStringList{port + "modem-manager"} << "ModemManager runs (process 4242, user ModemManager)"
            << false;
        // Any user may name a process so: it is no system service.
        QTest::newRow("a user's process named ModemManager")
            << one << "root:dialout" << 0660 << "root" << QStringList{"ModemManager of a user"}
            << QStringList{port + "ok"} << "You can open" << false;
        // The "=" after the port name sets the ignore property on it, and the same running process
        // then gives no finding.
        QTest::newRow("ModemManager runs, the port is ignored")
            << QByteArrayList{"00:k9r:ttyUSB0="} << "root:dialout" << 0660 << "root"
            << QStringList{"ModemManager"} << QStringList{port + "ok"} << "You can open" << false;
        // The process added for "hidden" has its file list marked as not seen. The port is still
        // reported as ok, with a second line saying that a holder could have been missed.
        QTest::newRow("processes of other users hidden")
            << one << "root:dialout" << 0660 << "in group" << QStringList{"hidden"}
            << QStringList{port + "ok", port + "others-hidden"}
            << "Processes of other users cannot be seen" << false;
    }
    void findings() {
        QFETCH(QByteArrayList, interfaces);
        QFETCH(QString, owner);
        QFETCH(int, mode);
        QFETCH(QString, who);
        QFETCH(QStringList, processes);
        QFETCH(QStringList, expected);
        QFETCH(QString, says);
        QFETCH(bool, blocking);

        // The chip comes before the loop below, because SetNode changes the rights of nodes that
        // AddChip has made.
        const QByteArray chip = AddChip(interfaces);
        const QStringList ownerGroup = owner.split(':');
        for (const QByteArray& interface : interfaces) {
            // A spec with no ports, such as "00::", splits into one empty name, which the test
            // below passes over. The name is taken by value because the "=" is cut out of it in
            // place.
            for (QByteArray tty : interface.split(':')[2].split(' ')) {
                tty.replace('=', "");
                if (!tty.isEmpty())
                    QVERIFY(SetNode("/dev/" + tty, Number(ownerGroup[0]), Number(ownerGroup[1]),
                                    mode_t(mode)));
            }
        }
        // Each entry holds process id, user id, name, whether its files could be seen, and the
        // files. The ids 4242 and 4343 are made up; 4242 turns up again in the expected texts.
        std::vector<TProcessInfo> table;
        for (const QString& process : processes) {
            if (process == QLatin1String("ModemManager"))
                table.push_back({4242, 0, "ModemManager", true, {}});
            else if (process == QLatin1String("ModemManager account"))
                table.push_back({4242, ModemManagerUser, "ModemManager", true, {}});
            else if (process == QLatin1String("ModemManager of a user"))
                table.push_back({4242, User, "ModemManager", true, {}});
            else
                table.push_back({4343, 0, "init", false, {}});
        }
        // The identity and the process table must outlive the call that reads the context from
        // them, so they are named objects here rather than temporaries.
        const TFakeIdentity identity = Identity(who);
        const TFakeProcesses fake(table);
        const TChipCheck check = CheckFirst(ReadCheckContext(identity, fake, {}));
        QCOMPARE(Codes(check), expected);
        QVERIFY2(AllText(check).contains(says), qPrintable(AllText(check)));
        QCOMPARE(StandsInTheWay(check), blocking);
    }

    // The rules files as udev takes them: a name in an earlier folder
    // replaces the same name further down, a link to /dev/null masks it,
    // all come in one order by file name, and a value matches as udev
    // matches it (no case folding; a backslash escapes only in a pattern).
    // Files: "<folder>/<name>" and its text, "@null" for a link to
    // /dev/null; folders etc, run, usr in that order.
    void rulesFilesAsUdevReadsThem_data() {
        // A flat list of pairs: a path, then the text for it. An odd number of entries would leave
        // the last path without a file.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("read");
        QTest::addColumn<QStringList>("naming");
        // A rule that names the chip by both ids. The rows use it where a file, once read, has to
        // show up among those naming the chip.
        const QString names = QStringLiteral(
            "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"fff0\", ATTRS{idProduct}==\"0001\", RUN+=\"x\"");
        QTest::newRow("a link to /dev/null in etc masks the same name")
            << QStringList{"etc/85-reader.rules", "@null", "usr/85-reader.rules", names}
            << QStringList{} << QStringList{};
        // Nothing is read here, though the usr file names the chip: the empty file in run takes
        // the name, and being empty it is not listed itself.
        QTest::newRow("an empty file masks too")
            << QStringList{"run/85-reader.rules", "", "usr/85-reader.rules", names}
            << QStringList{} << QStringList{};
        // One comment line is enough to make the etc file count as read, unlike the empty file
        // above. It still does not name the chip, so the last list is empty.
        QTest::newRow("the same name in etc replaces usr's")
            << QStringList{"etc/85-reader.rules", "# nothing here", "usr/85-reader.rules", names}
            << QStringList{"etc/85-reader.rules"} << QStringList{};
        // The usr file is written first and still loses, so the order of the folders decides and
        // not the order in which the files were made.
        QTest::newRow("run comes before usr")
            << QStringList{"usr/85-reader.rules", "# old", "run/85-reader.rules", names}
            << QStringList{"run/85-reader.rules"} << QStringList{"run/85-reader.rules"};
        // The names sort as 10, 50, 90 while their folders come as usr, run, etc. Sorting folder
        // by folder would give the reverse of the expected list.
        QTest::newRow("one order by file name over every folder")
            << QStringList{"etc/90-b.rules", names, "usr/10-a.rules", names, "run/50-c.rules", names}
            << QStringList{"usr/10-a.rules", "run/50-c.rules", "etc/90-b.rules"}
            << QStringList{"usr/10-a.rules", "run/50-c.rules", "etc/90-b.rules"};
        QTest::newRow("ids in upper case are not the chip's")
            << QStringList{"usr/50-x.rules",
                           "ATTRS{idVendor}==\"FFF0\", ATTRS{idProduct}==\"0001\", RUN+=\"x\""}
            << QStringList{"usr/50-x.rules"} << QStringList{};
        // The value on disk is fff, a backslash and 0. It has no *, ? or [, so it is compared byte
        // for byte and differs from fff0. Read as an escape, the backslash would vanish and the
        // rule would wrongly match.
        QTest::newRow("a backslash in a plain value is no escape")
            << QStringList{"usr/50-x.rules",
                           "ATTRS{idVendor}==\"fff\\0\", ATTRS{idProduct}==\"0001\", RUN+=\"x\""}
            << QStringList{"usr/50-x.rules"} << QStringList{};
        // The second alternative of beef|fff0 takes the vendor id, and 000[1-3] takes 0001. Both
        // have to match for the file to be listed.
        QTest::newRow("a pattern and alternatives match")
            << QStringList{"usr/50-x.rules",
                           "ATTRS{idVendor}==\"beef|fff0\", ATTRS{idProduct}==\"000[1-3]\""}
            << QStringList{"usr/50-x.rules"} << QStringList{"usr/50-x.rules"};
        QTest::newRow("a file not named .rules is not read")
            << QStringList{"usr/50-x.rules.bak", names} << QStringList{} << QStringList{};
    }
    void rulesFilesAsUdevReadsThem() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, read);
        QFETCH(QStringList, naming);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        std::vector<std::string> folders;
        // All three folders exist in every row, even when a row puts nothing in one, and they are
        // passed on in the order of precedence.
        for (const char* folder : {"etc", "run", "usr"}) {
            QVERIFY(QDir(root.path()).mkpath(QLatin1String(folder)));
            folders.push_back(root.filePath(QLatin1String(folder)).toStdString());
        }
        // Goes in steps of two over path and text; the bound i + 1 keeps files[i + 1] inside the
        // list.
        for (qsizetype i = 0; i + 1 < files.size(); i += 2) {
            if (files[i + 1] == QLatin1String("@null"))
                QVERIFY(QFile::link(QStringLiteral("/dev/null"), root.filePath(files[i])));
            else
                WriteFile(root.filePath(files[i]), files[i + 1].toUtf8());
        }
        // The temporary folder has a new name in every run, so paths are cut down to
        // "etc/85-reader.rules" and the like before they are compared.
        const auto relative = [&](const std::string& path) {
            return QDir(root.path()).relativeFilePath(QString::fromStdString(path));
        };
        const std::vector<TRulesFile> rules = ReadRulesFiles(folders);
        QStringList paths;
        for (const TRulesFile& file : rules)
            paths << relative(file.Path);
        // Compared before the ids are looked at, so a failure tells whether the choice of files or
        // the matching of their text went wrong.
        QCOMPARE(paths, read);
        QStringList named;
        for (const std::string& path : RulesNamingChip(rules, 0xfff0, 0x0001))
            named << relative(path);
        QCOMPARE(named, naming);
    }

    // A rules file this user may not read is left out, not read as empty,
    // and still replaces the same name further down: read as nobody.
    void unreadableRulesFileLeftOut() {
        // Only root can give the child another user id. Run by anyone else the test fails with
        // this sentence and does not pass unnoticed.
        QVERIFY2(::getuid() == 0, "setpriv needs the test to run as root");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("etc")));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("usr")));
        // Three files make the difference visible. Left out without keeping its place, the first
        // would let usr/10-secret.rules appear; read as empty or not, it must not be listed
        // itself.
        WriteFile(root.filePath("etc/10-secret.rules"), "# only root reads this\n");
        WriteFile(root.filePath("usr/10-secret.rules"), "# shadowed\n");
        WriteFile(root.filePath("usr/20-open.rules"), "# anyone reads this\n");
        // The file belongs to root, so mode 0600 shuts out user 65534, whom the child runs as.
        QCOMPARE(::chmod(QFile::encodeName(root.filePath("etc/10-secret.rules")).constData(), 0600), 0);
        // A QTemporaryDir is open to its owner only. The child must be able to list and enter each
        // folder, or it would find no rules for the wrong reason.
        for (const QString& path : {root.path(), root.filePath("etc"), root.filePath("usr")})
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        // Set outright, so the result does not depend on the umask of whoever runs the tests.
        for (const QString& path : {root.filePath("usr/10-secret.rules"), root.filePath("usr/20-open.rules")})
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        // The copy of the program lies under this folder, and the child could not even be started
        // if user 65534 may not enter it.
        QCOMPARE(::chmod(QFile::encodeName(m_fixture.Folder()).constData(), 0755), 0);
        const QString program = ReachableCopy();
        QVERIFY(!program.isEmpty());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Joined by ":", as RunRulesChild splits it, with etc first so that it has precedence over
        // usr.
        environment.insert(RulesChildVariable, root.filePath("etc") + ":" + root.filePath("usr"));
        child.setProcessEnvironment(environment);
        // The extra groups are cleared as well: changing only the user and group id would leave
        // root's other groups, and the rights that come with them.
        child.start(QStringLiteral("setpriv"),
                    {"--reuid=65534", "--regid=65534", "--clear-groups", program});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        // One path only. usr/10-secret.rules could be read by this user, but its name is taken by
        // the file in etc that could not.
        QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                 QStringList{root.filePath("usr/20-open.rules")});
    }

    // Group and user names go into the commands a user pastes quoted for
    // the shell, or no command is given for them.
    void namesQuotedInCommands_data() {
        // Given as bytes, and set below as the name of group 20. The user is always "pat", so only
        // the group part of the command changes.
        QTest::addColumn<QByteArray>("group");
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("fix");
        QTest::newRow("plain name as it is")
            << QByteArray("dialout") << "not in group"
            << "As root: usermod -aG dialout pat, then log out and in again.";
        // Inside single quotes the shell expands nothing, so the dollar, the brackets and the
        // semicolon reach usermod as part of the name.
        QTest::newRow("command substitution quoted")
            << QByteArray("dial$(touch${IFS}/tmp/x);x") << "not in group"
            << "As root: usermod -aG 'dial$(touch${IFS}/tmp/x);x' pat, then log out and in again.";
        // A single quote cannot stand inside single quotes. The text closes them after it, adds an
        // escaped quote and opens them again: 'it'\''s' is read by the shell as it's.
        QTest::newRow("a single quote in the name")
            << QByteArray("it's") << "not in group"
            << "As root: usermod -aG 'it'\\''s' pat, then log out";
        QTest::newRow("newgrp quoted")
            << QByteArray("a b;c") << "added, same session"
            << "Log out and in again (a new login has the group; \"newgrp 'a b;c'\" gives it to one "
               "shell).";
        // The name still appears in the sentence for the reader, but not in anything that could be
        // pasted as a command.
        QTest::newRow("a line end: no command")
            << QByteArray("a\nb") << "not in group"
            << "Ask the administrator to add you to group a\nb, then log out and in again.";
        QTest::newRow("a line end: no newgrp")
            << QByteArray("a\nb") << "added, same session"
            << "Log out and in again: a new login has the group.";
    }
    void namesQuotedInCommands() {
        QFETCH(QByteArray, group);
        QFETCH(QString, who);
        QFETCH(QString, fix);
        AddChip({"00:k9r:ttyUSB0"});
        QVERIFY(SetNode("/dev/ttyUSB0", 0, Dialout, 0660));
        // Not const, unlike in the other tests, because the name has to be set before the context
        // is read and the finding worded.
        TFakeIdentity identity = Identity(who);
        identity.NameDialout(group.toStdString());
        const TFakeProcesses none({});
        const TChipCheck check = CheckFirst(ReadCheckContext(identity, none, {}));
        // Checked before the index below is used, so a chip without a port fails here and does not
        // read past the end.
        QCOMPARE(check.PortChecks.size(), std::size_t(1));
        const TFinding& finding = check.PortChecks[0].Findings.at(0);
        // Only the start is compared, so a row may stop early, as the one with the single quote
        // does at "then log out".
        QVERIFY2(QString::fromStdString(finding.Fix).startsWith(fix), finding.Fix.c_str());
    }

    // A process's name as /proc gives it, a line end too, and shown
    // escaped in the report.
    void processNamesAsTheyAre() {
        QTemporaryDir proc;
        QVERIFY(proc.isValid());
        QVERIFY(QDir(proc.path()).mkpath(QStringLiteral("4242/fd")));
        // The kernel ends comm with one line end. Just that one may be cut off, so "a\nb\n" has to
        // give the name "a\nb" with the inner one kept.
        WriteFile(proc.filePath("4242/comm"), "a\nb\n");
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), proc.filePath("4242/fd/3")));
        const TProcTable table(proc.path().toStdString());
        // No set of files means no filter, so the link to /dev/null is kept and counted below.
        const std::vector<TProcessInfo> processes = table.Processes(std::nullopt);
        QCOMPARE(processes.size(), std::size_t(1));
        QCOMPARE(processes[0].Name, std::string("a\nb"));
        // Only the files asked for are kept.
        QCOMPARE(processes[0].Files.size(), std::size_t(1));
        // An empty set is not the same as none: the process is still listed, but no file of it is
        // kept.
        QCOMPARE(table.Processes(TNodeSet{}).at(0).Files.size(), std::size_t(0));

        // A comm whose read fails, as a process's does when it ends while
        // being read (a folder stands in: its read fails too): no name, the
        // process's files still seen, and no exception out of the scan.
        QVERIFY(QDir(proc.path()).mkpath(QStringLiteral("4343/comm")));
        QVERIFY(QDir(proc.path()).mkpath(QStringLiteral("4343/fd")));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), proc.filePath("4343/fd/0")));
        std::vector<TProcessInfo> both;
        // Caught here so that the test fails with the exception's own words.
        try {
            both = table.Processes(std::nullopt);
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
        QCOMPARE(both.size(), std::size_t(2));
        // Looked up by process id, because the order in which the folders of /proc are read is not
        // fixed.
        const auto failed = std::find_if(both.begin(), both.end(),
                                         [](const TProcessInfo& p) { return p.Pid == 4343; });
        QVERIFY(failed != both.end());
        QCOMPARE(failed->Name, std::string());
        QCOMPARE(failed->Files.size(), std::size_t(1));

        // Built by hand, since only the text of the report matters here and no mock chip is
        // needed. The name with the line end comes from the scan above.
        TChipCheck check;
        check.Serial = "A";
        TPortCheck port{{"/dev/ttyUSB0", "00", "k9r", {}, false}, {}};
        port.Findings.push_back({"busy", TSeverity::Blocking, "/dev/ttyUSB0 is open in " + processes[0].Name, ""});
        check.PortChecks.push_back(port);
        const std::string report = CheckReportText(check);
        // The backslash is doubled, so the report must show the four characters \x0a between a and
        // b. The line end searched for after b is the report's own, and a raw one from the name
        // would not match.
        QVERIFY2(report.find("is open in a\\x0ab\n") != std::string::npos, report.c_str());
    }

    // The library's ports text read strictly: an interface number is two
    // hexadecimal digits or empty; the report escapes it all the same.
    void portsTextReadStrictly_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("read");
        // Covers each kind of line, with tabs between the fields, and an interface without number
        // or driver, which is valid.
        QTest::newRow("as the library writes it")
            << QByteArray("device\t/dev/bus/usb/001/002\ninterface\t00\tk9r\ninterface\t\t\n"
                          "port\t00\t/dev/ttyUSB0\tk9r\t/dev/serial/by-id/x\t1\n")
            << true;
        // "0" and an escape byte are two bytes long, so this row fails a reader that checks the
        // length alone.
        QTest::newRow("a control byte in an interface number")
            << QByteArray("device\t\ninterface\t0\x1b\tk9r\n") << false;
        QTest::newRow("a port's interface number that is no number")
            << QByteArray("device\t\nport\t0g\t/dev/ttyUSB0\tk9r\t\t\n") << false;
        QTest::newRow("three digits")
            << QByteArray("device\t\ninterface\t000\tk9r\n") << false;
        // Only lower-case digits are taken: 0A is turned away where 0a would be valid.
        QTest::newRow("upper case")
            << QByteArray("device\t\ninterface\t0A\tk9r\n") << false;
    }
    void portsTextReadStrictly() {
        QFETCH(QByteArray, text);
        QFETCH(bool, read);
        TChipPorts ports;
        // The view is made with the length given, so its end does not depend on finding a zero
        // byte.
        QCOMPARE(ParseChipPorts(std::string_view(text.constData(), std::size_t(text.size())), ports),
                 read);
    }
    void reportEscapesTheInterfaceNumber() {
        TChipCheck check;
        check.Serial = "A";
        // Put into the struct directly, because ParseChipPorts would refuse this number. The
        // report must not rely on the reader having kept it out.
        check.PortChecks.push_back({{"/dev/ttyUSB0", "0\x1b[2J", "k9r", {}, false}, {}});
        const std::string report = CheckReportText(check);
        QVERIFY2(report.find("(interface 0\\x1b[2J, driver k9r)") != std::string::npos,
                 report.c_str());
    }

    // tagmark-cli named in a fix as it runs: found on the search path, from
    // the folder that holds it, or by its full path (root's always).
    void cliCommandAsItRuns_data() {
        // %F stands for the folder that holds tagmark-cli and %O for one with another program of
        // the same name. cliCommandAsItRuns puts in the real paths.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("working");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("root");
        // The bare name is right for both, as the search path leads to this very file.
        QTest::newRow("on the search path") << "/nonexistent:%F" << "/" << "tagmark-cli"
                                            << "tagmark-cli";
        QTest::newRow("not on the search path") << "/nonexistent" << "/" << "%F/tagmark-cli"
                                                << "%F/tagmark-cli";
        QTest::newRow("in the package folder") << "/nonexistent" << "%F" << "./tagmark-cli"
                                               << "%F/tagmark-cli";
        // The bare name would start the program in %O, so the full path is needed although %F is
        // on the search path too.
        QTest::newRow("another tagmark-cli found first")
            << "%O:%F" << "/" << "%F/tagmark-cli" << "%F/tagmark-cli";
        // "." is the folder itself only while the shell stays there, so the user gets
        // ./tagmark-cli and not the bare name.
        QTest::newRow("a relative entry finds it only from one folder")
            << "." << "%F" << "./tagmark-cli" << "%F/tagmark-cli";
    }
    void cliCommandAsItRuns() {
        QFETCH(QString, path);
        QFETCH(QString, working);
        QFETCH(QString, user);
        QFETCH(QString, root);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A folder name with a blank, as a tarball unpacked under "My files".
        const QString folder = dir.filePath(QStringLiteral("tag mark"));
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(other));
        WriteFile(folder + "/tagmark-cli", "#!/bin/sh\n");
        WriteFile(other + "/tagmark-cli", "#!/bin/sh\n");
        // Takes its text by value, since replace changes it in place and the row's own text is
        // needed again.
        const auto fill = [&](QString text) {
            return text.replace("%F", folder).replace("%O", other).toStdString();
        };
        const TCliCommand command = CliCommandFor(folder.toStdString(), fill(path), fill(working));
        // A cell with %F expects the whole path in single quotes, because the folder's name holds
        // a blank. Other cells are compared as written.
        const auto expected = [&](const QString& text) {
            return text.contains("%F") ? "'" + folder + "/tagmark-cli'" : text;
        };
        QCOMPARE(QString::fromStdString(command.User), expected(user));
        QCOMPARE(QString::fromStdString(command.Root), expected(root));
    }

    // A node this process holds open is found through /proc, by the file
    // it names, without the port being opened by the check.
    void busyWhileHeldOpen() {
        AddChip({"00:k9r:ttyUSB0"});
        QVERIFY(SetNode("/dev/ttyUSB0", 0, Dialout, 0660));
        // This descriptor is what makes the port busy, so it must live until the last check below.
        // O_NOCTTY keeps the node from becoming the controlling terminal of the test.
        const TFileDescriptor held(::open("/dev/ttyUSB0", O_RDWR | O_NOCTTY | O_CLOEXEC));
        QVERIFY(held.Get() >= 0);
        // A user who has the right to open the port, so that no finding about access mixes with
        // the one about the holder.
        const TFakeIdentity identity = Identity(QStringLiteral("in group"));
        const TProcTable processes;
        const TChipCheck check = CheckFirst(ReadCheckContext(identity, processes, {}));
        // "busy" stands alone: a port that is held open is not also reported as ok.
        QCOMPARE(Codes(check), QStringList{"/dev/ttyUSB0 00: busy"});
        const QString self = QStringLiteral("(process %1").arg(::getpid());
        QVERIFY2(AllText(check).contains(self), qPrintable(AllText(check)));
        QVERIFY(AllText(check).contains(QStringLiteral("kill %1").arg(::getpid())));
        // Known by its node alone, as a terminal that could not open it knows it.
        const std::vector<TFinding> findings = CheckPortNode("/dev/ttyUSB0");
        // This call is given neither identity nor process table, so the list may hold further
        // findings that depend on who runs the test. Only the presence of the one naming this
        // process is asked for.
        QVERIFY(std::any_of(findings.begin(), findings.end(), [](const TFinding& finding) {
            return finding.Code == "busy" &&
                   finding.Words.find("(process " + std::to_string(::getpid())) != std::string::npos;
        }));
    }

    // The program that claimed the chip through usbfs is named when it holds
    // the chip's node open, and so is a rules file that names the chip's ids.
    void usbfsClaimNamesTheProgramAndTheRules() {
        // The second argument gives the chip a USB node of its own. Through it the holder is
        // found, as a chip claimed by usbfs has no serial port to look at.
        const QByteArray chip = AddChip({"00:usbfs:"}, "/dev/bus/usb/001/002");
        const TFileDescriptor held(::open("/dev/bus/usb/001/002", O_RDONLY | O_CLOEXEC));
        QVERIFY(held.Get() >= 0);
        QTemporaryDir rules;
        // Names the ids in the PRODUCT form, vendor/product/version without leading zeros, so 0001
        // is written as 1 here. The search must know this form as well as the ATTRS one.
        WriteFile(rules.filePath("85-reader.rules"),
                  "# a reader's devices\nENV{PRODUCT}==\"fff0/1/*\", ENV{READER}=\"k\"\n");
        // The right vendor with product 0002: a file must not be named for the vendor alone.
        WriteFile(rules.filePath("90-other.rules"),
                  "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"fff0\", ATTRS{idProduct}==\"0002\"\n");
        // The backslash at the line end joins both lines into one rule. Read line by line, neither
        // would hold both ids, and the file would be missed.
        WriteFile(
            rules.filePath("91-split.rules"),
            "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"fff0\", \\\n ATTRS{idProduct}==\"000[1-3]\", "
            "RUN+=\"/bin/reader\"\n");
        // Our own rule for the chip's port is not the claim.
        WriteFile(rules.filePath("70-k9r-A.rules"),
                  "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"fff0\", ATTRS{idProduct}==\"0001\"\n");
        // The ids stand behind a "#", so the file must not be named.
        WriteFile(rules.filePath("99-commented.rules"),
                  "#ATTRS{idVendor}==\"fff0\", ATTRS{idProduct}==\"0001\"\n");
        const TFakeIdentity identity = Identity(QStringLiteral("root"));
        // The real table, because the holder to be found is this test process and its id is
        // compared below.
        const TProcTable processes;
        const TChipCheck check =
            CheckFirst(ReadCheckContext(identity, processes, {rules.path().toStdString()}));
        QCOMPARE(Codes(check), QStringList{"chip: usbfs-claimed"});
        const QString text = AllText(check);
        // Of the five files only 85 and 91 may be named, in the order of their file names. The
        // text is searched as one piece, so a third file between or after them would break the
        // match.
        QVERIFY2(
            text.contains(
                QStringLiteral("(process %1) holds /dev/bus/usb/001/002 open").arg(::getpid())),
            qPrintable(text));
        QVERIFY2(text.contains(
                     QStringLiteral("The udev rules in %1, %2 name this chip's ids")
                         .arg(rules.filePath("85-reader.rules"), rules.filePath("91-split.rules"))),
                 qPrintable(text));
        // The link to /dev/null in /etc masks the file of the same name in the other folders, the
        // rule that rulesFilesAsUdevReadsThem checks from the reading side.
        QVERIFY(text.contains(
            QStringLiteral("(as root: ln -s /dev/null /etc/udev/rules.d/85-reader.rules)")));
        QVERIFY(StandsInTheWay(check));
    }

    // A chip in a tree without "devpath" has its real place, and its port.
    void chipWithoutDevpath() {
        // The empty string is the missing devpath. Bus and port can then come only from the name
        // 5-2.
        TUsbDevice device{"5-2", "fff0", "0001", "5", "", QByteArray("A"), QByteArray("K9R")};
        const QByteArray chip = m_usb->add(device);
        const QByteArray interface = m_usb->addInterface(chip, "5-2:1.0", "00");
        m_usb->bindDriver(interface, "k9r");
        m_usb->addPortNode(interface, "ttyUSB0", true, {});
        QVERIFY(SetNode("/dev/ttyUSB0", 0, Dialout, 0660));
        const TFakeIdentity identity = Identity(QStringLiteral("in group"));
        const TFakeProcesses none({});
        const TChipCheck check = CheckFirst(ReadCheckContext(identity, none, {}));
        // Bus 5 is in the top byte and port 2 in the next: 0x05 and 0x02 give 0x05020000.
        QCOMPARE(check.LocId, 0x05020000u);
        QCOMPARE(Codes(check), QStringList{"/dev/ttyUSB0 00: ok"});
    }

    // A port whose node udev has not made, and a chip that went since the
    // listing.
    void nodeMissingThenChipGone() {
        const QByteArray chip = m_usb->add(
            TUsbDevice{"1-1", "fff0", "0001", "1", "1", QByteArray("A"), QByteArray("K9R")});
        const QByteArray interface = m_usb->addInterface(chip, "1-1:1.0", "00");
        m_usb->bindDriver(interface, "k9r");
        // Unlike the other tests this one adds the port without a node under /dev, so there is
        // also no SetNode call.
        m_usb->addPortWith(interface, "ttyUSB7", true, {});
        const TFakeIdentity identity = Identity(QStringLiteral("root"));
        const TFakeProcesses none({});
        // Read once and used for both checks, so the second result differs only because the chip
        // has gone.
        const TCheckContext context = ReadCheckContext(identity, none, {});
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        QVERIFY(ListAttachedChips(chips, count));
        TChipCheck check = CheckChip(chips[0], context);
        QCOMPARE(Codes(check), QStringList{"/dev/ttyUSB7 00: node-missing"});
        QVERIFY(StandsInTheWay(check));
        m_usb->remove(chip);
        // chips[0] still comes from the listing made before the removal. The check has to look at
        // the system again and may not trust the entry.
        check = CheckChip(chips[0], context);
        QCOMPARE(Codes(check), QStringList{"chip: chip-gone"});
        QVERIFY(StandsInTheWay(check));
    }

    // The short form is given only a port and an identity, no process table, so it speaks of
    // access rights alone. The node must be set first, as its mode and group are what is judged.
    void shortStatus() {
        AddChip({"00:k9r:ttyUSB0"});
        QVERIFY(SetNode("/dev/ttyUSB0", 0, Dialout, 0660));
        TChipPortInfo port{"/dev/ttyUSB0", "00", "k9r", {}, false};
        QCOMPARE(ShortPortStatus(port, Identity(QStringLiteral("in group"))),
                 std::string("you can open it"));
        QCOMPARE(ShortPortStatus(port, Identity(QStringLiteral("not in group"))),
                 std::string("you may not open it: see Check Port..."));
    }

    // The real user's view, as an unprivileged user: the test bed made
    // readable, the check run in a child under setpriv without groups.
    void realRunWithoutRights_data() {
        // Mode and group belong to the node, regid to the child. User 65534 is the same in every
        // row, so these three alone decide the outcome.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("nodeGroup");
        QTest::addColumn<QString>("regid");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("exitCode");
        const QString port = QStringLiteral("/dev/ttyUSB0 00: ");
        // Each row also expects others-hidden: the child is not root and cannot look into root's
        // processes. Here the group finding blocks, which gives the exit code 3.
        QTest::newRow("group's node")
            << 0660 << int(Dialout) << "65534"
            << QStringList{port + "not-in-group", port + "others-hidden"} << 3;
        // Mode 0666 lets everybody read and write, so the group no longer matters. others-hidden
        // alone does not block, and the exit code is 0.
        QTest::newRow("node open to all") << 0666 << int(Dialout) << "65534"
                                          << QStringList{port + "ok", port + "others-hidden"} << 0;
        // nogroup is nobody's group in the database, not this session's.
        QTest::newRow("in the group, session without it")
            << 0660 << 65534 << "1"
            << QStringList{port + "group-not-active", port + "others-hidden"} << 3;
    }
    void realRunWithoutRights() {
        QFETCH(int, mode);
        QFETCH(int, nodeGroup);
        QFETCH(QString, regid);
        QFETCH(QStringList, expected);
        QFETCH(int, exitCode);
        QVERIFY2(::getuid() == 0, "setpriv needs the test to run as root");
        // The child asks the real group database and not TFakeIdentity, so group 20 has to exist
        // on the machine that runs the test.
        QVERIFY(::getgrgid(Dialout) != nullptr);
        AddChip({"00:k9r:ttyUSB0"});
        QVERIFY(SetNode("/dev/ttyUSB0", 0, gid_t(nodeGroup), mode_t(mode)));
        // What the child must read: the test bed, the model table, the log folder.
        for (const QByteArray& path : {m_usb->rootDir(), QFile::encodeName(m_fixture.Folder())})
            QCOMPARE(::chmod(path.constData(), 0755), 0);
        // A process of root holds the node open: the child cannot see it.
        const TFileDescriptor held(::open("/dev/ttyUSB0", O_RDWR | O_NOCTTY | O_CLOEXEC));
        // Without an open node the missing "busy" line would prove nothing, so the open is checked
        // first.
        QVERIFY(held.Get() >= 0);
        const QString program = ReachableCopy();
        QVERIFY(!program.isEmpty());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Any value does, since main asks only whether the variable is set. It is added to a copy
        // of this process's environment, so the child keeps the rest of it.
        environment.insert(ChildVariable, "1");
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral("setpriv"),
                    {"--reuid=65534", "--regid=" + regid, "--clear-groups", program});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
        QCOMPARE(output.split('\n', Qt::SkipEmptyParts), expected);
        // Checked after the output, so a wrong list of codes is reported first, which tells more
        // than the number does.
        QCOMPARE(child.exitCode(), exitCode);
    }

    // The rule text, for serial numbers, names and interfaces of every kind.
    void udevRule_data() {
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<QString>("said");
        // The matches every rule begins with. Head and tail are the same for all rows, which
        // leaves the serial, the interface and the link name to be read in each.
        const QString head = QStringLiteral(
            "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"fff0\", ATTRS{idProduct}==\"0001\", ");
        const QString tail = QStringLiteral(", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
        QTest::newRow("one port, default name")
            << QByteArray("ZX9R0001A") << QStringList{"00"} << QString() << QString()
            << QStringList{head + "ATTRS{serial}==\"ZX9R0001A\", SYMLINK+=\"k9r-ZX9R0001A\"" + tail}
            << "";
        QTest::newRow("one port, own name")
            << QByteArray("ZX9R0001A") << QStringList{"00"} << "bench-left" << QString()
            << QStringList{head + "ATTRS{serial}==\"ZX9R0001A\", SYMLINK+=\"bench-left\"" + tail}
            << "";
        // Both ports share one serial number, so each rule also needs the interface number, and
        // the default names get -if00 and -if01 to stay apart.
        QTest::newRow("dual chip: one rule per interface")
            << QByteArray("D1") << QStringList{"00", "01"} << QString() << QString()
            << QStringList{head +
                               "ATTRS{serial}==\"D1\", ENV{ID_USB_INTERFACE_NUM}==\"00\", "
                               "SYMLINK+=\"k9r-D1-if00\"" +
                               tail,
                           head +
                               "ATTRS{serial}==\"D1\", ENV{ID_USB_INTERFACE_NUM}==\"01\", "
                               "SYMLINK+=\"k9r-D1-if01\"" +
                               tail}
            << "";
        // "1" is brought to the two-digit form 01 before it is compared with the chip's
        // interfaces. The name was given for one port, so it gets no -if ending.
        QTest::newRow("dual chip: the second interface, given as 1")
            << QByteArray("D1") << QStringList{"00", "01"} << "modem"
            << "1"
            << QStringList{head +
                           "ATTRS{serial}==\"D1\", ENV{ID_USB_INTERFACE_NUM}==\"01\", "
                           "SYMLINK+=\"modem\"" +
                           tail}
            << "";
        QTest::newRow("interface the chip has no port on")
            << QByteArray("D1") << QStringList{"00", "01"} << QString() << "02" << QStringList{}
            << "The chip has no port on interface 02 (its ports are on 00, 01)";
        QTest::newRow("interface that is no number")
            << QByteArray("D1") << QStringList{"00"} << QString() << "x" << QStringList{}
            << "The interface must be a number from 00 to ff";
        // The match value keeps every character, with a backslash before each special one. The
        // link name cannot hold them, so * ? [ and ] each become an underscore: A_B_C_1_.
        QTest::newRow("glob characters escaped")
            << QByteArray("A*B?C[1]") << QStringList{"00"} << QString() << QString()
            << QStringList{head + "ATTRS{serial}==\"A\\*B\\?C\\[1\\]\", SYMLINK+=\"k9r-A_B_C_1_\"" +
                           tail}
            << "The serial number's * ? [ ] are written with a backslash before them";
        // udev compares a value without *, ? or [ byte for byte: nothing escaped.
        QTest::newRow("closing bracket alone")
            << QByteArray("]") << QStringList{"00"} << QString() << QString()
            << QStringList{head + "ATTRS{serial}==\"]\", SYMLINK+=\"k9r-_\"" + tail} << "";
        QTest::newRow("closing bracket inside")
            << QByteArray("ZX]9") << QStringList{"00"} << QString() << QString()
            << QStringList{head + "ATTRS{serial}==\"ZX]9\", SYMLINK+=\"k9r-ZX_9\"" + tail} << "";
        // The letter is two bytes in UTF-8, so the link name has two underscores. The literal is
        // split before the 1, which would otherwise be read as part of the hexadecimal escape.
        QTest::newRow("letters beyond ASCII written as they are")
            << QByteArray("Z\xc3\xa9""1") << QStringList{"00"} << QString() << QString()
            << QStringList{head + QString::fromUtf8("ATTRS{serial}==\"Z\xc3\xa9""1\", ") +
                           "SYMLINK+=\"k9r-Z__1\"" + tail}
            << "";
        // No rule line can tell the unnumbered interface's port from the others.
        QTest::newRow("unnumbered interface among several")
            << QByteArray("D1") << QStringList{"00", ""} << QString() << QString()
            << QStringList{head +
                           "ATTRS{serial}==\"D1\", ENV{ID_USB_INTERFACE_NUM}==\"00\", "
                           "SYMLINK+=\"k9r-D1-if00\"" +
                           tail}
            << "The port on the chip's unnumbered interface gets no rule";
        // The bytes c2 9b are valid UTF-8 for U+009B, a control character, so a test for valid
        // UTF-8 alone would let them through.
        QTest::newRow("C1 control refused")
            << QByteArray("\xc2\x9b""2J") << QStringList{"00"} << QString() << QString()
            << QStringList{} << "holds a control character or bytes that are not UTF-8";
        QTest::newRow("bytes that are not UTF-8 refused")
            << QByteArray("\xc2\x9b""2J\xff\xfe") << QStringList{"00"} << QString() << QString()
            << QStringList{} << "udev compares the serial byte for byte";
        // The last byte, c3, begins a two-byte character whose second byte is missing. The refusal
        // names this likely cause as well as the invalid bytes.
        QTest::newRow("a character cut in two refused")
            << QByteArray("ZX9R0001A12345\xc3") << QStringList{"00"} << QString() << QString()
            << QStringList{} << "may have cut a character in two";
        QTest::newRow("double quote refused")
            << QByteArray("A\"B") << QStringList{"00"} << QString() << QString() << QStringList{}
            << "a double quote";
        QTest::newRow("backslash refused") << QByteArray("AB\\") << QStringList{"00"} << QString()
                                           << QString() << QStringList{} << "a backslash";
        // Written into a rule as it is, this serial number would end the line, and its second half
        // would stand as a rule of its own.
        QTest::newRow("line end refused")
            << QByteArray("AB\nSUBSYSTEM==\"usb\"") << QStringList{"00"} << QString() << QString()
            << QStringList{} << "a line end";
        // udev reads "|" as a choice between values, so this one would also match "*", which is
        // every serial number.
        QTest::newRow("alternatives refused")
            << QByteArray("A|*") << QStringList{"00"} << QString() << QString() << QStringList{}
            << "between two alternatives";
        QTest::newRow("no serial number refused")
            << QByteArray() << QStringList{"00"} << QString() << QString() << QStringList{}
            << "would match every chip of this model";
        // The name becomes a link under /dev, and a slash with ".." would lead out of that folder.
        QTest::newRow("name with a slash refused")
            << QByteArray("A") << QStringList{"00"} << "../tty0" << QString() << QStringList{}
            << "The name must be 1 to 64 letters";
        QTest::newRow("name beginning with a dash refused")
            << QByteArray("A") << QStringList{"00"} << "-x" << QString() << QStringList{}
            << "The name must be";
        QTest::newRow("serial with a space: default name made safe")
            << QByteArray("A B") << QStringList{"00"} << QString() << QString()
            << QStringList{head + "ATTRS{serial}==\"A B\", SYMLINK+=\"k9r-A_B\"" + tail}
            << "stands for the serial number with each character a file name may not hold as";
    }
    void udevRule() {
        QFETCH(QByteArray, serial);
        QFETCH(QStringList, interfaces);
        QFETCH(QString, name);
        QFETCH(QString, interface);
        QFETCH(QStringList, rules);
        QFETCH(QString, said);
        TRuleRequest request;
        request.Serial = serial.toStdString();
        request.Vendor = 0xfff0;
        request.Product = 0x0001;
        for (const QString& number : interfaces)
            request.Interfaces.push_back(number.toStdString());
        // Name and Interface are set only when the row gives them. Left alone they make the rule
        // use its default name and cover every numbered interface.
        if (!name.isEmpty())
            request.Name = name.toStdString();
        if (!interface.isEmpty())
            request.Interface = interface.toStdString();
        const TUdevRule rule = MakeUdevRule(request);
        // A row without rules expects a refusal, so the refused rows need no column of their own.
        QCOMPARE(rule.Made, !rules.isEmpty());
        // Refusal and notes are put together, so "said" can be found in either. Rows that make a
        // rule use it for notes.
        QString words = QString::fromStdString(rule.Refusal);
        for (const std::string& note : rule.Notes)
            words += QString::fromStdString(note);
        QVERIFY2(words.contains(said), qPrintable(words));
        if (!rule.Made) {
            // A refused request must leave no text at all that could be saved as a rules file by
            // mistake. The checks after this are about the text, so the row ends here.
            QVERIFY(rule.Text.empty());
            return;
        }
        QStringList lines = QString::fromStdString(rule.Text).split('\n', Qt::SkipEmptyParts);
        // A comment saying what it is for, the three commands, then the rules.
        QVERIFY(lines.size() > 5);
        QVERIFY(lines[0].startsWith(QStringLiteral("# Zarnex K9R, serial number ")));
        const QString file = QString::fromStdString(rule.FileName);
        // Lines are counted from 0: the title first, the commands in 2 to 4, the rules from 5 on.
        // A line added to the comment moves all of these numbers.
        QCOMPARE(lines[2], "#   sudo install -m 644 " + file + " /etc/udev/rules.d/" + file);
        QCOMPARE(lines[3], QStringLiteral("#   sudo udevadm control --reload"));
        QCOMPARE(lines[4],
                 QStringLiteral("#   sudo udevadm trigger --action=add --subsystem-match=tty"));
        // Everything after the comment must equal the row's rules, so an extra line at the end
        // fails too.
        QCOMPARE(lines.mid(5), rules);
        // As udev reads each rule: the serial value takes the chip's serial
        // and no serial one character longer, shorter or changed.
        const std::string rulesText = rule.Text;
        for (const std::string& value : SerialValues(rulesText)) {
            const std::string chip = serial.toStdString();
            QVERIFY2(UdevTakes(value, chip), value.c_str());
            // For ZX9R0001A the three serials that must not match are ZX9R0001Ax, ZX9R0001 and
            // xX9R0001A. An empty serial number has been refused above, so the substr calls have
            // at least one character to work on.
            QVERIFY(!UdevTakes(value, chip + "x"));
            QVERIFY(!UdevTakes(value, chip.substr(0, chip.size() - 1)));
            QVERIFY(!UdevTakes(value, "x" + chip.substr(1)));
        }
        // The comment holds no control character and no stray byte.
        QVERIFY(QString::fromUtf8(rule.Text.c_str()).toUtf8() == QByteArray(rule.Text.c_str()));
    }

private:
    // A K9R chip at bus 1 port 1 with the interfaces given as findings_data
    // describes them.
    QByteArray AddChip(const QByteArrayList& interfaces, const QByteArray& usbNode = {}) {
        // The ids fff0 and 0001 and the serial number A are what the tests of rules files and
        // findings look for, so they have to change together.
        TUsbDevice device{"1-1", "fff0", "0001", "1", "1", QByteArray("A"), QByteArray("K9R")};
        const QByteArray chip = m_usb->add(device);
        if (!usbNode.isEmpty())
            m_usb->addUsbNode(chip, usbNode);
        for (const QByteArray& spec : interfaces) {
            // A spec needs both its colons even when driver and ports are empty, because parts[1]
            // and parts[2] are read without a check. "00:k9r:ttyUSB0" gives the interface
            // 1-1:1.00.
            const QByteArrayList parts = spec.split(':');
            const QByteArray path = m_usb->addInterface(chip, "1-1:1." + parts[0], parts[0]);
            if (!parts[1].isEmpty())
                m_usb->bindDriver(path, parts[1]);
            for (QByteArray tty : parts[2].split(' ')) {
                if (tty.isEmpty())
                    continue;
                // replace cuts the "=" out of tty itself, so the port added further down has its
                // plain name.
                QByteArrayList extra{"DEVLINKS", "/dev/serial/by-id/id-" + tty.replace('=', "") +
                                                     " /dev/serial/by-path/path-" + tty};
                // Looks at the whole spec, as tty has lost its mark by now. One "=" therefore sets
                // the property for every port of that interface.
                if (spec.contains('='))
                    extra << "ID_MM_DEVICE_IGNORE"
                          << "1";
                m_usb->addPortNode(path, tty, true, extra);
            }
        }
        return chip;
    }

    // The node's path is the one the checks use, such as /dev/ttyUSB0. The root of the mock tree
    // is passed with it, so the rights are changed there.
    bool SetNode(const QByteArray& node, uid_t owner, gid_t group, mode_t mode) {
        return SetTestBedNode(m_usb->rootDir(), node, owner, group, mode);
    }

    // Serves for owners and groups alike. A word that is neither of the two names nor a number
    // becomes 0, which means root, so a spelling mistake in a row goes unnoticed here.
    static uid_t Number(const QString& name) {
        return name == QLatin1String("root")      ? 0
               : name == QLatin1String("dialout") ? Dialout
                                                  : name.toUInt();
    }

    // An existing file is emptied first. The file is closed when the function returns, so the text
    // is there for whatever reads it next.
    static void WriteFile(const QString& path, const QByteArray& text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    TChipCheck CheckFirst(const TCheckContext& context) {
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        // Without a chip the result is an empty check. Codes then gives an empty list, which no
        // caller expects, so the test fails at its next comparison.
        if (!ListAttachedChips(chips, count) || count < 1)
            return {};
        return CheckChip(chips[0], context);
    }

    // This program and its driver library copied where the unprivileged
    // child can reach them: the build folder may sit under a home folder
    // that only root may enter. The library goes where the program's run
    // path ($ORIGIN/../bin) looks for it.
    QString ReachableCopy() {
        // The copy must sit one level below the fixture's folder, beside bin, for the run path
        // ../bin to lead to the copied library.
        const QString program = m_fixture.FilePath(QStringLiteral("run/tst_ports"));
        // Several rows and tests ask for the copy; it is made once and used again for as long as
        // the fixture lasts.
        if (QFile::exists(program))
            return program;
        const QString library = QCoreApplication::applicationDirPath() + "/../bin/libzxdrv.so";
        // The steps stop at the first failure, and the program is copied last. A program found by
        // the test above therefore means that its library is in place too.
        if (!QDir(m_fixture.Folder()).mkpath(QStringLiteral("run")) ||
            !QDir(m_fixture.Folder()).mkpath(QStringLiteral("bin")) ||
            !QFile::copy(library, m_fixture.FilePath(QStringLiteral("bin/libzxdrv.so"))) ||
            !QFile::copy(QCoreApplication::applicationFilePath(), program))
            return {};
        // The folders need the execute bit to be entered and the program needs it to be run, both
        // by a user who owns none of them. On failure the callers get an empty path, which they
        // check.
        for (const char* path : {"run", "bin", "run/tst_ports", "bin/libzxdrv.so"})
            if (::chmod(QFile::encodeName(m_fixture.FilePath(QLatin1String(path))).constData(), 0755) != 0)
                return {};
        return program;
    }

    // Declared before the mock, so it is destroyed after it.
    TPortsFixture m_fixture;
    std::unique_ptr<TMockUsb> m_usb;
};

int main(int argc, char** argv) {
    // Both variables are looked at before any Qt application or test object exists, so a child
    // never sets up a fixture or a mock of its own. It works in the surroundings that its parent
    // has prepared.
    if (qEnvironmentVariableIsSet(ChildVariable))
        return RunChild();
    if (qEnvironmentVariableIsSet(RulesChildVariable))
        return RunRulesChild();
    // ReachableCopy asks it for the program's own path and folder, so it has to exist before the
    // tests run.
    QCoreApplication app(argc, argv);
    TestPorts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ports.moc"
