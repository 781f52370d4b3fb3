// glib before Qt: Qt defines "signals" as a keyword, glib uses it as a name.
#include "MockUsb.h"

#include "FakeSystem.h"
#include "PortsFixture.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "ports/PortFindings.h"
#include "ports/UdevRule.h"
#include "sys/FileDescriptor.h"

namespace {

// The identities of the table's rows.
TFakeIdentity Identity(const QString& who) {
    if (who == QLatin1String("root"))
        return {0, {0}, {0}};
    if (who == QLatin1String("in group"))
        return {User, {User, Dialout}, {User, Dialout}};
    if (who == QLatin1String("added, same session"))
        return {User, {User}, {User, Dialout}};
    return {User, {User}, {User}};
}

// The check's findings as lines: "chip: code" for the chip's own, then
// "<node> <interface>: code" for each port's, in order.
QStringList Codes(const TChipCheck& check) {
    QStringList lines;
    for (const TFinding& finding : check.Findings)
        lines << QStringLiteral("chip: ") + QString::fromStdString(finding.Code);
    for (const TPortCheck& port : check.PortChecks)
        for (const TFinding& finding : port.Findings)
            lines << QString::fromStdString(port.Port.Node + " " + port.Port.Interface + ": " +
                                            finding.Code);
    return lines;
}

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

constexpr char ChildVariable[] = "TST_PORTS_CHILD";

// The child run: the real user's view of the first chip, one code a line.
int RunChild() {
    LogFilePath = "/dev/null";
    TADeviceInfoNode chips;
    std::int32_t count = 0;
    if (!ListAttachedChips(chips, count) || count < 1) {
        std::puts("no chip");
        return 1;
    }
    const TSystemIdentity identity;
    const TProcTable processes;
    const TCheckContext context = ReadCheckContext(identity, processes, {});
    const TChipCheck check = CheckChip(chips[0], context);
    for (const QString& line : Codes(check))
        std::puts(qPrintable(line));
    return StandsInTheWay(check) ? 3 : 0;
}

} // namespace

class TestPorts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_fixture.Set()); }
    void init() { m_usb = std::make_unique<TMockUsb>(); }
    void cleanup() { m_usb.reset(); }

    // Interfaces "number:driver:ports" (ports separated by spaces; "=" after
    // one gives it ID_MM_DEVICE_IGNORE=1); each port's node gets the owner,
    // group and mode of the row; processes: "ModemManager" runs one,
    // "hidden" adds a process whose files cannot be seen.
    void findings_data() {
        QTest::addColumn<QByteArrayList>("interfaces");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("who");
        QTest::addColumn<QStringList>("processes");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("blocking");

        const QByteArrayList one{"00:k9r:ttyUSB0"};
        const QString port = QStringLiteral("/dev/ttyUSB0 00: ");
        QTest::newRow("fine as root")
            << one << "root:dialout" << 0660 << "root" << QStringList{} << QStringList{port + "ok"}
            << "You can open /dev/ttyUSB0 (interface 00); its stable "
               "names: /dev/serial/by-id/id-ttyUSB0"
            << false;
        QTest::newRow("fine as a user in the group")
            << one << "root:dialout" << 0660 << "in group" << QStringList{}
            << QStringList{port + "ok"} << "You can open /dev/ttyUSB0" << false;
        QTest::newRow("fine as the node's owner")
            << one << "1000:root" << 0600 << "not in group" << QStringList{}
            << QStringList{port + "ok"} << "You can open" << false;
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
        QTest::newRow("in the group, but the group may not write")
            << one << "root:dialout" << 0640 << "in group" << QStringList{}
            << QStringList{port + "no-access"} << "(crw-r-----, group dialout)" << true;
        QTest::newRow("root's group is no group to join")
            << one << "root:root" << 0660 << "not in group" << QStringList{}
            << QStringList{port + "no-access"} << "which lets the person at the seat open it"
            << true;
        QTest::newRow("as root, a node nobody else may open")
            << one << "root:root" << 0600 << "root" << QStringList{} << QStringList{port + "ok"}
            << "You can open" << false;
        QTest::newRow("no driver bound")
            << QByteArrayList{"00::"} << "root:dialout" << 0660 << "root" << QStringList{}
            << QStringList{"chip: no-driver"} << "interface 00 has no driver bound" << true;
        QTest::newRow("claimed through usbfs, nobody seen holding it")
            << QByteArrayList{"00:usbfs:"} << "root:dialout" << 0660 << "root" << QStringList{}
            << QStringList{"chip: usbfs-claimed"}
            << "claimed through usbfs by another program, so it has no serial port. No process"
            << true;
        QTest::newRow("no interface at all")
            << QByteArrayList{} << "root:dialout" << 0660 << "root" << QStringList{}
            << QStringList{"chip: no-port"} << "shows no USB interface" << true;
        QTest::newRow("dual chip: both ports in interface order")
            << QByteArrayList{"01:k9r:ttyUSB9", "00:k9r:ttyUSB10"} << "root:dialout" << 0660
            << "in group" << QStringList{}
            << QStringList{"/dev/ttyUSB10 00: ok", "/dev/ttyUSB9 01: ok"} << "You can open"
            << false;
        QTest::newRow("dual chip: second interface without a driver")
            << QByteArrayList{"00:k9r:ttyUSB0", "01::"} << "root:dialout" << 0660 << "root"
            << QStringList{} << QStringList{"chip: no-driver", port + "ok"}
            << "interface 01 has no driver bound" << false;
        QTest::newRow("ModemManager runs")
            << one << "root:dialout" << 0660 << "root" << QStringList{"ModemManager"}
            << QStringList{port + "modem-manager"}
            << "it may probe the port for up to half a minute after every plug.\nInstall the "
               "udev rule"
            << false;
        QTest::newRow("ModemManager runs, the port is ignored")
            << QByteArrayList{"00:k9r:ttyUSB0="} << "root:dialout" << 0660 << "root"
            << QStringList{"ModemManager"} << QStringList{port + "ok"} << "You can open" << false;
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

        const QByteArray chip = AddChip(interfaces);
        const QStringList ownerGroup = owner.split(':');
        for (const QByteArray& interface : interfaces) {
            for (QByteArray tty : interface.split(':')[2].split(' ')) {
                tty.replace('=', "");
                if (!tty.isEmpty())
                    QVERIFY(SetNode("/dev/" + tty, Number(ownerGroup[0]), Number(ownerGroup[1]),
                                    mode_t(mode)));
            }
        }
        std::vector<TProcessInfo> table;
        for (const QString& process : processes) {
            if (process == QLatin1String("ModemManager"))
                table.push_back({4242, 0, "ModemManager", true, {}});
            else
                table.push_back({4343, 0, "init", false, {}});
        }
        const TFakeIdentity identity = Identity(who);
        const TFakeProcesses fake(table);
        const TChipCheck check = CheckFirst(ReadCheckContext(identity, fake, {}));
        QCOMPARE(Codes(check), expected);
        QVERIFY2(AllText(check).contains(says), qPrintable(AllText(check)));
        QCOMPARE(StandsInTheWay(check), blocking);
    }

    // A node this process holds open is found through /proc, by the file
    // it names, without the port being opened by the check.
    void busyWhileHeldOpen() {
        AddChip({"00:k9r:ttyUSB0"});
        QVERIFY(SetNode("/dev/ttyUSB0", 0, Dialout, 0660));
        const TFileDescriptor held(::open("/dev/ttyUSB0", O_RDWR | O_NOCTTY | O_CLOEXEC));
        QVERIFY(held.Get() >= 0);
        const TFakeIdentity identity = Identity(QStringLiteral("in group"));
        const TProcTable processes;
        const TChipCheck check = CheckFirst(ReadCheckContext(identity, processes, {}));
        QCOMPARE(Codes(check), QStringList{"/dev/ttyUSB0 00: busy"});
        const QString self = QStringLiteral("(process %1").arg(::getpid());
        QVERIFY2(AllText(check).contains(self), qPrintable(AllText(check)));
        QVERIFY(AllText(check).contains(QStringLiteral("kill %1").arg(::getpid())));
    }

    // The program that claimed the chip through usbfs is named when it holds
    // the chip's node open, and so is a rules file that names the chip's ids.
    void usbfsClaimNamesTheProgramAndTheRules() {
        const QByteArray chip = AddChip({"00:usbfs:"}, "/dev/bus/usb/001/002");
        const TFileDescriptor held(::open("/dev/bus/usb/001/002", O_RDONLY | O_CLOEXEC));
        QVERIFY(held.Get() >= 0);
        QTemporaryDir rules;
        WriteFile(rules.filePath("85-reader.rules"),
                  "# a reader's devices\nENV{PRODUCT}==\"fff0/1/*\", ENV{READER}=\"k\"\n");
        WriteFile(rules.filePath("90-other.rules"),
                  "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"fff0\", ATTRS{idProduct}==\"0002\"\n");
        WriteFile(
            rules.filePath("91-split.rules"),
            "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"fff0\", \\\n ATTRS{idProduct}==\"000[1-3]\", "
            "RUN+=\"/bin/reader\"\n");
        // Our own rule for the chip's port is not the claim.
        WriteFile(rules.filePath("70-k9r-A.rules"),
                  "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"fff0\", ATTRS{idProduct}==\"0001\"\n");
        WriteFile(rules.filePath("99-commented.rules"),
                  "#ATTRS{idVendor}==\"fff0\", ATTRS{idProduct}==\"0001\"\n");
        const TFakeIdentity identity = Identity(QStringLiteral("root"));
        const TProcTable processes;
        const TChipCheck check =
            CheckFirst(ReadCheckContext(identity, processes, {rules.path().toStdString()}));
        QCOMPARE(Codes(check), QStringList{"chip: usbfs-claimed"});
        const QString text = AllText(check);
        QVERIFY2(
            text.contains(
                QStringLiteral("(process %1) holds /dev/bus/usb/001/002 open").arg(::getpid())),
            qPrintable(text));
        QVERIFY2(text.contains(
                     QStringLiteral("The udev rules in %1, %2 name this chip's ids")
                         .arg(rules.filePath("85-reader.rules"), rules.filePath("91-split.rules"))),
                 qPrintable(text));
        QVERIFY(text.contains(
            QStringLiteral("(as root: ln -s /dev/null /etc/udev/rules.d/85-reader.rules)")));
        QVERIFY(StandsInTheWay(check));
    }

    // A chip in a tree without "devpath" has its real place, and its port.
    void chipWithoutDevpath() {
        TUsbDevice device{"5-2", "fff0", "0001", "5", "", QByteArray("A"), QByteArray("K9R")};
        const QByteArray chip = m_usb->add(device);
        const QByteArray interface = m_usb->addInterface(chip, "5-2:1.0", "00");
        m_usb->bindDriver(interface, "k9r");
        m_usb->addPortNode(interface, "ttyUSB0", true, {});
        QVERIFY(SetNode("/dev/ttyUSB0", 0, Dialout, 0660));
        const TFakeIdentity identity = Identity(QStringLiteral("in group"));
        const TFakeProcesses none({});
        const TChipCheck check = CheckFirst(ReadCheckContext(identity, none, {}));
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
        m_usb->addPortWith(interface, "ttyUSB7", true, {});
        const TFakeIdentity identity = Identity(QStringLiteral("root"));
        const TFakeProcesses none({});
        const TCheckContext context = ReadCheckContext(identity, none, {});
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        QVERIFY(ListAttachedChips(chips, count));
        TChipCheck check = CheckChip(chips[0], context);
        QCOMPARE(Codes(check), QStringList{"/dev/ttyUSB7 00: node-missing"});
        QVERIFY(StandsInTheWay(check));
        m_usb->remove(chip);
        check = CheckChip(chips[0], context);
        QCOMPARE(Codes(check), QStringList{"chip: chip-gone"});
        QVERIFY(StandsInTheWay(check));
    }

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
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("nodeGroup");
        QTest::addColumn<QString>("regid");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("exitCode");
        const QString port = QStringLiteral("/dev/ttyUSB0 00: ");
        QTest::newRow("group's node")
            << 0660 << int(Dialout) << "65534"
            << QStringList{port + "not-in-group", port + "others-hidden"} << 3;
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
        QVERIFY(::getgrgid(Dialout) != nullptr);
        AddChip({"00:k9r:ttyUSB0"});
        QVERIFY(SetNode("/dev/ttyUSB0", 0, gid_t(nodeGroup), mode_t(mode)));
        // What the child must read: the test bed, the model table, the log folder.
        for (const QByteArray& path : {m_usb->rootDir(), QFile::encodeName(m_fixture.Folder())})
            QCOMPARE(::chmod(path.constData(), 0755), 0);
        // A process of root holds the node open: the child cannot see it.
        const TFileDescriptor held(::open("/dev/ttyUSB0", O_RDWR | O_NOCTTY | O_CLOEXEC));
        QVERIFY(held.Get() >= 0);
        const QString program = ReachableCopy();
        QVERIFY(!program.isEmpty());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(ChildVariable, "1");
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral("setpriv"),
                    {"--reuid=65534", "--regid=" + regid, "--clear-groups", program});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
        QCOMPARE(output.split('\n', Qt::SkipEmptyParts), expected);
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
        QTest::newRow("glob characters escaped")
            << QByteArray("A*B?C[1]") << QStringList{"00"} << QString() << QString()
            << QStringList{head + "ATTRS{serial}==\"A\\*B\\?C\\[1\\]\", SYMLINK+=\"k9r-A_B_C_1_\"" +
                           tail}
            << "The serial number's * ? [ ] are written with a backslash before them";
        QTest::newRow("double quote refused")
            << QByteArray("A\"B") << QStringList{"00"} << QString() << QString() << QStringList{}
            << "a double quote";
        QTest::newRow("backslash refused") << QByteArray("AB\\") << QStringList{"00"} << QString()
                                           << QString() << QStringList{} << "a backslash";
        QTest::newRow("line end refused")
            << QByteArray("AB\nSUBSYSTEM==\"usb\"") << QStringList{"00"} << QString() << QString()
            << QStringList{} << "a line end";
        QTest::newRow("alternatives refused")
            << QByteArray("A|*") << QStringList{"00"} << QString() << QString() << QStringList{}
            << "between two alternatives";
        QTest::newRow("no serial number refused")
            << QByteArray() << QStringList{"00"} << QString() << QString() << QStringList{}
            << "would match every chip of this model";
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
        if (!name.isEmpty())
            request.Name = name.toStdString();
        if (!interface.isEmpty())
            request.Interface = interface.toStdString();
        const TUdevRule rule = MakeUdevRule(request);
        QCOMPARE(rule.Made, !rules.isEmpty());
        QString words = QString::fromStdString(rule.Refusal);
        for (const std::string& note : rule.Notes)
            words += QString::fromStdString(note);
        QVERIFY2(words.contains(said), qPrintable(words));
        if (!rule.Made) {
            QVERIFY(rule.Text.empty());
            return;
        }
        QStringList lines = QString::fromStdString(rule.Text).split('\n', Qt::SkipEmptyParts);
        // A comment saying what it is for, the three commands, then the rules.
        QVERIFY(lines.size() > 5);
        QVERIFY(lines[0].startsWith(QStringLiteral("# Zarnex K9R, serial number ")));
        const QString file = QString::fromStdString(rule.FileName);
        QCOMPARE(lines[2], "#   sudo install -m 644 " + file + " /etc/udev/rules.d/" + file);
        QCOMPARE(lines[3], QStringLiteral("#   sudo udevadm control --reload"));
        QCOMPARE(lines[4],
                 QStringLiteral("#   sudo udevadm trigger --action=add --subsystem-match=tty"));
        QCOMPARE(lines.mid(5), rules);
    }

private:
    // A K9R chip at bus 1 port 1 with the interfaces given as findings_data
    // describes them.
    QByteArray AddChip(const QByteArrayList& interfaces, const QByteArray& usbNode = {}) {
        TUsbDevice device{"1-1", "fff0", "0001", "1", "1", QByteArray("A"), QByteArray("K9R")};
        const QByteArray chip = m_usb->add(device);
        if (!usbNode.isEmpty())
            m_usb->addUsbNode(chip, usbNode);
        for (const QByteArray& spec : interfaces) {
            const QByteArrayList parts = spec.split(':');
            const QByteArray path = m_usb->addInterface(chip, "1-1:1." + parts[0], parts[0]);
            if (!parts[1].isEmpty())
                m_usb->bindDriver(path, parts[1]);
            for (QByteArray tty : parts[2].split(' ')) {
                if (tty.isEmpty())
                    continue;
                QByteArrayList extra{"DEVLINKS", "/dev/serial/by-id/id-" + tty.replace('=', "") +
                                                     " /dev/serial/by-path/path-" + tty};
                if (spec.contains('='))
                    extra << "ID_MM_DEVICE_IGNORE"
                          << "1";
                m_usb->addPortNode(path, tty, true, extra);
            }
        }
        return chip;
    }

    bool SetNode(const QByteArray& node, uid_t owner, gid_t group, mode_t mode) {
        return SetTestBedNode(m_usb->rootDir(), node, owner, group, mode);
    }

    static uid_t Number(const QString& name) {
        return name == QLatin1String("root")      ? 0
               : name == QLatin1String("dialout") ? Dialout
                                                  : name.toUInt();
    }

    static void WriteFile(const QString& path, const QByteArray& text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    TChipCheck CheckFirst(const TCheckContext& context) {
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        if (!ListAttachedChips(chips, count) || count < 1)
            return {};
        return CheckChip(chips[0], context);
    }

    // This program and its driver library copied where the unprivileged
    // child can reach them: the build folder may sit under a home folder
    // that only root may enter. The library goes where the program's run
    // path ($ORIGIN/../bin) looks for it.
    QString ReachableCopy() {
        const QString program = m_fixture.FilePath(QStringLiteral("run/tst_ports"));
        if (QFile::exists(program))
            return program;
        const QString library = QCoreApplication::applicationDirPath() + "/../bin/libzxdrv.so";
        if (!QDir(m_fixture.Folder()).mkpath(QStringLiteral("run")) ||
            !QDir(m_fixture.Folder()).mkpath(QStringLiteral("bin")) ||
            !QFile::copy(library, m_fixture.FilePath(QStringLiteral("bin/libzxdrv.so"))) ||
            !QFile::copy(QCoreApplication::applicationFilePath(), program))
            return {};
        for (const char* path : {"run", "bin", "run/tst_ports", "bin/libzxdrv.so"})
            if (::chmod(QFile::encodeName(m_fixture.FilePath(QLatin1String(path))).constData(), 0755) != 0)
                return {};
        return program;
    }

    TPortsFixture m_fixture;
    std::unique_ptr<TMockUsb> m_usb;
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(ChildVariable))
        return RunChild();
    QCoreApplication app(argc, argv);
    TestPorts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ports.moc"
