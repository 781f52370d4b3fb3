// glib before Qt: Qt defines "signals" as a keyword, glib uses it as a name.
#include "MockUsb.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <map>
#include <poll.h>
#include <random>
#include <sys/stat.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "DeviceRecords.h"
#include "LogReader.h"
#include "device/ChipChanges.h"
#include "device/ChipPort.h"
#include "device/ChipPortList.h"
#include "device/ZXK9RChip.h"
#include "log/DebugFile.h"
#include "zxdrv/Location.h"
#include "zxdrv/ModelTable.h"
#include "zxdrv/zxdrv.h"

using Devices = std::vector<TUsbDevice>;
using Records = QList<QByteArray>;
// Lets a table cell hold a whole list of devices: addColumn keeps it as a QVariant and QFETCH
// takes it back out.
Q_DECLARE_METATYPE(Devices)
using Ports = std::vector<std::uint32_t>;
// The same for the port lists of the location rows.
Q_DECLARE_METATYPE(Ports)

namespace {

// The test's own table; the shipped zxdrv.conf carries the same
// placeholder ids, so the whole-program rows can use either.
constexpr char TestTable[] = "fff0 0001 5 K9R\nfff0 0002 3 Other model\n";
// The vendor id fills the upper 16 bits and the product id the lower 16: fff0 and 0001 give
// 0xfff00001.
constexpr std::uint32_t K9RId = 0xfff00001;
constexpr std::uint32_t OtherId = 0xfff00002;

// A nullopt serial or product leaves the sysfs attribute out, while an empty text makes an empty
// attribute. An empty bus or path leaves its attribute out as well; that is how a row describes a
// device without "busnum" or "devpath".
TUsbDevice K9R(const QByteArray& name, const QByteArray& bus, const QByteArray& path,
               std::optional<QByteArray> serial, std::optional<QByteArray> product) {
    return {name, "fff0", "0001", bus, path, std::move(serial), std::move(product)};
}

// The place is fixed at bus 1, port 9 whatever the name says, so this device is listed at
// 0x01090000, behind chips on lower ports of that bus. A test that needs it elsewhere sets devpath
// on the result.
TUsbDevice Other(const QByteArray& name, const QByteArray& vendor, const QByteArray& product,
                 const QByteArray& serial) {
    return {name, vendor, product, "1", "9", serial, "other"};
}

// A record as raw bytes; the texts given must already fit their fields.
QByteArray Record(std::uint32_t type, std::uint32_t id, std::uint32_t loc, const QByteArray& serial,
                  const QByteArray& description) {
    const ZX_DEVICE_LIST_INFO_NODE node =
        MakeNode(type, loc, serial.toStdString(), description.toStdString(), id);
    return QByteArray(reinterpret_cast<const char*>(&node), sizeof node);
}

// Takes the whole node, with the bytes behind a short text and any pattern a test filled in
// before. A comparison then also notices a stray write that comparing the texts would miss.
QByteArray Bytes(const ZX_DEVICE_LIST_INFO_NODE& node) {
    return QByteArray(reinterpret_cast<const char*>(&node), sizeof node);
}

// Both statuses begin with all bits set as the mark of a call not made yet: when the create call
// fails, getStatus keeps that mark and records stays empty.
struct TListing {
    ZX_STATUS createStatus = ~0u;
    ZX_STATUS getStatus = ~0u;
    std::uint32_t counted = 0;
    Records records;
};

// Makes the two calls in the order the library needs: create takes the listing and gives its size,
// get copies it out. A failed create ends the function early, so an empty list of records means
// "no device" just when both statuses are ZX_OK.
TListing ListDevices() {
    TListing listing;
    listing.createStatus = ZX_CreateDeviceInfoList(&listing.counted);
    if (listing.createStatus != ZX_OK)
        return listing;
    // The extra node keeps data() from being null when no device was counted, since the library
    // answers a null array with ZX_INVALID_ARGUMENT. The room it is told about is still the count
    // itself.
    std::vector<ZX_DEVICE_LIST_INFO_NODE> nodes(listing.counted + 1);
    std::uint32_t written = listing.counted;
    listing.getStatus = ZX_GetDeviceInfoList(nodes.data(), &written);
    // The number written comes from the library, so it is held to the array's size: a wrong answer
    // then fails the comparison instead of reading past the end.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(written, nodes.size()); ++i)
        listing.records << Bytes(nodes[i]);
    return listing;
}

// The table's lines, or one line saying that it was refused.
QStringList Describe(const std::optional<zxdrv::TModelTable>& table) {
    if (!table)
        return {QStringLiteral("(refused)")};
    QStringList lines;
    for (const auto& entry : *table)
        lines << QString::asprintf("%04x %04x %u ", entry.vendorId, entry.productId,
                                   entry.typeCode) +
                     QString::fromStdString(entry.name);
    return lines;
}

// Marks the child process that getBeforeCreate starts; finding it set, the child does the test
// itself instead of starting another child.
constexpr char FreshProcessVariable[] = "TST_ZXDRV_FRESH_PROCESS";

// A K9R chip on bus 1 at the given port path.
TUsbDevice Chip(const QByteArray& name, const QByteArray& devpath, const QByteArray& serial) {
    return K9R(name, "1", devpath, serial, QByteArray("K9R"));
}

constexpr std::uint32_t FirstSocket = 0x01010000; // bus 1, port 1

struct TPort {
    ZX_STATUS status = ~0u;
    QByteArray name;
};

// The buffer starts full of 'x' and the name is cut by the returned size, not at a zero byte, so a
// wrong size or an unwritten byte shows in the compared name. "/dev/ttyUSB0" comes with size 13,
// closing zero included, and 12 bytes are kept. The location is looked up in the library's last
// listing, so one must have been made.
TPort AskPort(std::uint32_t locId) {
    char name[64];
    std::memset(name, 'x', sizeof name);
    std::uint32_t size = sizeof name;
    TPort port;
    port.status = ZX_GetDevicePort(locId, name, &size);
    if (port.status == ZX_OK)
        port.name = QByteArray(name, size - 1);
    return port;
}

struct TPortList {
    ZX_STATUS status = ~0u;
    QByteArray text;
};

// The room is larger than the texts of these tests, so there is no second try with more: too
// little room would show as the status, with the text left empty. The returned size counts the
// closing zero, hence the 1 taken off.
TPortList AskPorts(std::uint32_t locId) {
    std::vector<char> text(4096);
    auto size = static_cast<std::uint32_t>(text.size());
    TPortList list;
    list.status = ZX_GetDevicePorts(locId, text.data(), &size);
    if (list.status == ZX_OK)
        list.text = QByteArray(text.data(), size - 1);
    return list;
}

// The ports of every device of the listing, from one look.
TPortList AskPortList() {
    // The size from the create call already counts the closing zero, so it serves as the buffer
    // size as it stands. The get call is made with that same variable, which then holds the size
    // of the text written.
    TPortList list;
    std::uint32_t size = 0;
    list.status = ZX_CreateDevicePortList(&size);
    if (list.status != ZX_OK)
        return list;
    std::vector<char> text(size);
    list.status = ZX_GetDevicePortList(text.data(), &size);
    if (list.status == ZX_OK)
        list.text = QByteArray(text.data(), size - 1);
    return list;
}

// Besides counting, this replaces the listing that the library keeps and that the port calls
// search. A failed call gives 0 too, so a test that compares with 1 or more checks the success
// along with the count.
std::uint32_t List() {
    std::uint32_t n = 0;
    return ZX_CreateDeviceInfoList(&n) == ZX_OK ? n : 0;
}

// Long enough for any machine; an event that comes returns at once.
constexpr int EventWaitMs = 10000;

// A wait of 0 asks about this very moment. poll also returns 1 for an error or a hang-up on the
// descriptor, so POLLIN is tested as well.
bool Readable(int descriptor, int waitMs) {
    pollfd watched{descriptor, POLLIN, 0};
    return ::poll(&watched, 1, waitMs) == 1 && (watched.revents & POLLIN) != 0;
}

// Gives lines such as "added 5 fff00001 01010000": the kind, the type in decimal, then the ids and
// the location as eight hex digits. A kind outside the three becomes "?", which matches no
// expected line.
QString DescribeChange(const ZX_DEVICE_CHANGE& change) {
    const char* kind = change.Kind == ZX_DEVICE_ADDED     ? "added"
                       : change.Kind == ZX_DEVICE_REMOVED ? "removed"
                       : change.Kind == ZX_DEVICE_CHANGED ? "changed"
                                                          : "?";
    return QString::asprintf("%s %u %08x %08x", kind, change.Type, change.ID, change.LocId);
}

// A watch of the C interface, closed when it goes.
class TWatch {
public:
    // The status is stored rather than checked here, because a failed QCOMPARE just returns from
    // the function it stands in and the test would run on. The tests compare it right after making
    // the watch.
    TWatch() { status = ZX_OpenChangeMonitor(&monitor, &descriptor); }
    ~TWatch() {
        // A failed open leaves the pointer null, and closing null is answered with
        // ZX_INVALID_ARGUMENT, so there is nothing to do then.
        if (monitor != nullptr)
            ZX_CloseChangeMonitor(monitor);
    }
    // A copy would hold the same monitor and close it a second time.
    TWatch(const TWatch&) = delete;
    TWatch& operator=(const TWatch&) = delete;

    // Every change waiting, until the library says none is left.
    QStringList ReadAll() {
        QStringList changes;
        ZX_DEVICE_CHANGE change{};
        ZX_STATUS read = ZX_OK;
        while ((read = ZX_ReadChange(monitor, &change)) == ZX_OK)
            changes << DescribeChange(change);
        // An end other than ZX_NO_CHANGE becomes a line of its own, so an error halfway makes the
        // comparison fail instead of passing for a short burst. With a null monitor the first read
        // already ends the loop this way.
        if (read != ZX_NO_CHANGE)
            changes << QStringLiteral("status %1").arg(read);
        return changes;
    }

    ZX_STATUS status = ~0u;
    ZX_CHANGE_MONITOR* monitor = nullptr;
    int descriptor = -1;
};

} // namespace

// Runs the library's C calls, and the program's functions above them, against simulated devices.
// The test bed, the model table and the log are renewed for each row, but the library's last
// listing belongs to the process and outlives a test. That is why tests make a listing before they
// ask for ports, and why getBeforeCreate needs a process of its own.
class TestZxdrv : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // QCoreApplication takes over the user's locale on Unix; going back to "C" keeps the
        // results from depending on the machine's settings.
        std::setlocale(LC_ALL, "C");
        QVERIFY(m_dir.isValid());
        // A trial device shows whether the redirection works: its path exists for this process
        // when file access is led into the test bed. Otherwise libudev would look at the machine's
        // own devices, so the run stops here with the setting to make. The trial bed goes at the
        // end of this function, before init makes the next one.
        TMockUsb probe;
        const QByteArray path = probe.add(K9R("probe", "1", "1", "S", "P"));
        QVERIFY2(QFileInfo::exists(QString::fromLocal8Bit(path)),
                 "the test must run with LD_PRELOAD=libumockdev-preload.so.0");
    }

    // QtTest calls this before each row of a data table, not just once per function. It puts back
    // what a test may have altered: the table's text, the ZXDRV_CONF variable, which some tests
    // unset or point elsewhere, and the log, whose old lines would otherwise be compared with the
    // next row's.
    void init() {
        m_usb = std::make_unique<TMockUsb>();
        m_table = m_dir.filePath(QStringLiteral("zxdrv.conf"));
        WriteTable(TestTable);
        qputenv("ZXDRV_CONF", m_table.toLocal8Bit());
        m_log = m_dir.filePath(QStringLiteral("LogFile.txt"));
        QFile::remove(m_log);
        LogFilePath = m_log.toStdString();
    }
    void cleanup() {
        // The bed is dropped here and not by the assignment in init, since make_unique builds the
        // new object before the old one is destroyed and two beds would overlap for a moment.
        // QtTest calls cleanup after a failed test too.
        m_usb.reset();
        m_paths.clear();
    }

    // The library keeps its last listing for the life of the process, so
    // the call is made in a fresh run of this program: what ran before in
    // this one cannot matter.
    void getBeforeCreate() {
        // In the first process the variable is missing, so it starts the child, judges it by its
        // exit code and returns. In the child the variable is set and the checks below run.
        // Without this test the child would start a child in turn.
        if (!qEnvironmentVariableIsSet(FreshProcessVariable)) {
            QProcess fresh;
            // The child gets the whole environment because it needs the same LD_PRELOAD to pass
            // initTestCase; the marker is added to that.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(FreshProcessVariable), QStringLiteral("1"));
            fresh.setProcessEnvironment(env);
            // With both streams merged, readAll gives the child's failure text to the message
            // below wherever it was printed.
            fresh.setProcessChannelMode(QProcess::MergedChannels);
            // QtTest takes function names as arguments, so the child runs this one test, with
            // initTestCase and init before it. Neither of them makes a listing.
            fresh.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("getBeforeCreate")});
            QVERIFY(fresh.waitForFinished(120000));
            QVERIFY2(fresh.exitStatus() == QProcess::NormalExit && fresh.exitCode() == 0,
                     fresh.readAll().constData());
            return;
        }
        ZX_DEVICE_LIST_INFO_NODE node{};
        // A refused call must leave its outputs alone. The 0xAB pattern and the count of 7 would
        // also betray a write of zeros, which a cleared node and a count of 0 would hide.
        std::memset(&node, 0xAB, sizeof node);
        const QByteArray before = Bytes(node);
        std::uint32_t n = 7;
        QCOMPARE(ZX_GetDeviceInfoList(&node, &n), ZX_NO_LIST);
        QCOMPARE(n, 7u);
        QCOMPARE(Bytes(node), before);
        char name[32] = "untouched";
        n = sizeof name;
        QCOMPARE(ZX_GetDevicePort(0x01010000, name, &n), ZX_NO_LIST);
        QCOMPARE(n, std::uint32_t(sizeof name));
        QCOMPARE(name, "untouched");
    }

    // The expected records stand in the order of the listing, whatever the order in which the
    // devices were added.
    void listsTheMakersDevices_data() {
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<Records>("expected");
        QTest::newRow("no device") << Devices{} << Records{};
        // Added as ports 3, 9 and 1, the devices are listed as 1, 3 and 9. The other model comes
        // last in spite of its name "1-2", because the place is read from busnum and devpath.
        QTest::newRow("two K9R chips and one other model of the maker")
            << Devices{K9R("1-3", "1", "3", "K9R-B", "second"),
                       Other("1-2", "fff0", "0002", "OTHER"),
                       K9R("1-1", "1", "1", "K9R-A", "first")}
            << Records{Record(5, K9RId, 0x01010000, "K9R-A", "first"),
                       Record(5, K9RId, 0x01030000, "K9R-B", "second"),
                       Record(3, OtherId, 0x01090000, "OTHER", "other")};
        QTest::newRow("device of another vendor left out")
            << Devices{Other("1-1", "1d6b", "0002", "HUB"), K9R("1-2", "1", "2", "K9R", "chip")}
            << Records{Record(5, K9RId, 0x01020000, "K9R", "chip")};
        QTest::newRow("unknown product of the maker left out")
            << Devices{Other("1-1", "fff0", "0009", "NEW"), K9R("1-2", "1", "2", "K9R", "chip")}
            << Records{Record(5, K9RId, 0x01020000, "K9R", "chip")};
        // The interface is given the chip's own ids and place, so DEVTYPE is what tells it from a
        // device. A search by ids alone would list two entries here.
        TUsbDevice interface = K9R("1-2:1.0", "1", "2", "IF", "interface");
        interface.devtype = "usb_interface";
        QTest::newRow("USB interface of a chip left out")
            << Devices{interface, K9R("1-2", "1", "2", "K9R", "chip")}
            << Records{Record(5, K9RId, 0x01020000, "K9R", "chip")};
        // The serial field has 16 bytes, and a text that fills it leaves no room for a closing
        // zero. Code that reads the field must therefore bound the length, as the calls with 16
        // further down do.
        QTest::newRow("20-character serial cut to 16 without a zero byte")
            << Devices{K9R("1-1", "1", "1", "ABCDEFGHIJKLMNOPQRST", "chip")}
            << Records{Record(5, K9RId, 0x01010000, "ABCDEFGHIJKLMNOP", "chip")};
        QTest::newRow("missing serial and product strings")
            << Devices{K9R("1-1", "1", "1", std::nullopt, std::nullopt)}
            << Records{Record(5, K9RId, 0x01010000, "", "")};
        // e-acute is 2 bytes in UTF-8, the euro sign 3, a smiley 4.
        QTest::newRow("serial cut before a character that would cross 16 bytes")
            << Devices{K9R("1-1", "1", "1", "ABCDEFGHIJKLMNO\xC3\xA9", "chip")}
            << Records{Record(5, K9RId, 0x01010000, "ABCDEFGHIJKLMNO", "chip")};
        // Fourteen letters and the 2-byte character make exactly 16, so the character stays whole
        // and the Z is cut. In the row before, fifteen letters come first: the character would end
        // at byte 17, so 15 bytes are kept.
        QTest::newRow("serial whose 16th byte ends a character")
            << Devices{K9R("1-1", "1", "1", "ABCDEFGHIJKLMN\xC3\xA9Z", "chip")}
            << Records{Record(5, K9RId, 0x01010000, "ABCDEFGHIJKLMN\xC3\xA9", "chip")};
        const QByteArray x61(61, 'x');
        // The field holds 64 bytes. Here 62 letters and 3 bytes would make 65, so the text ends at
        // 62. The next row has 61 letters and 4 bytes, again 65, and ends at 61. The third has 61
        // and 3, exactly 64, so its last character stays and "more" is cut.
        QTest::newRow("description cut before a 3-byte character")
            << Devices{K9R("1-1", "1", "1", "S", x61 + "x\xE2\x82\xAC")}
            << Records{Record(5, K9RId, 0x01010000, "S", x61 + "x")};
        QTest::newRow("description cut before a 4-byte character")
            << Devices{K9R("1-1", "1", "1", "S", x61 + "\xF0\x9F\x98\x80")}
            << Records{Record(5, K9RId, 0x01010000, "S", x61)};
        QTest::newRow("description of 64 bytes ending in a 3-byte character")
            << Devices{K9R("1-1", "1", "1", "S", x61 + "\xE2\x82\xACmore")}
            << Records{Record(5, K9RId, 0x01010000, "S", x61 + "\xE2\x82\xAC")};
        // The byte 0x80 continues a character in UTF-8 but none has begun here, so there is no
        // character start to step back to. The cut falls by bytes alone: fifteen letters and one
        // 0x80 make the 16 kept.
        QTest::newRow("serial bytes that are not UTF-8 kept to 16")
            << Devices{K9R("1-1", "1", "1", QByteArray(15, 'A') + QByteArray(5, '\x80'), "chip")}
            << Records{Record(5, K9RId, 0x01010000, QByteArray(15, 'A') + '\x80', "chip")};
        // The text has 22 characters, so 48 times 'x' fills it up to 70; the listing must keep the
        // first 64.
        const QByteArray product70 = QByteArray("K9R serial converter, ").leftJustified(70, 'x');
        QTest::newRow("70-character product string cut to 64")
            << Devices{K9R("1-1", "1", "1", "S", product70)}
            << Records{Record(5, K9RId, 0x01010000, "S", product70.left(64))};
    }
    void listsTheMakersDevices() {
        QFETCH(Devices, devices);
        QFETCH(Records, expected);
        for (const auto& device : devices)
            m_usb->add(device);
        const TListing listing = ListDevices();
        QCOMPARE(listing.createStatus, ZX_OK);
        QCOMPARE(listing.counted, std::uint32_t(expected.size()));
        QCOMPARE(listing.getStatus, ZX_OK);
        QCOMPARE(listing.records, expected);
    }

    // An expected 0 stands for a place that the 32-bit identifier cannot hold, or that could not
    // be read from the attributes.
    void locationFromBusAndPorts_data() {
        QTest::addColumn<QByteArray>("busnum");
        QTest::addColumn<QByteArray>("devpath");
        QTest::addColumn<uint>("expected");
        QTest::newRow("port on the root hub") << QByteArray("1") << QByteArray("2") << 0x01020000u;
        QTest::newRow("two hubs down") << QByteArray("3") << QByteArray("1.4.2") << 0x03014200u;
        // Bus 2, root port 7 and the hub ports 1, 2, 3 and 15 become 02, 07, 1, 2, 3, F. All four
        // hub digits are in use, so a path with one port more, as in a later row, has no digit
        // left and gives 0.
        QTest::newRow("five ports deep")
            << QByteArray("2") << QByteArray("7.1.2.3.15") << 0x0207123Fu;
        // The root port has 8 bits, so 20 fits as 0x14. A hub port has 4 bits, which is why the
        // path 2.16 below does not fit.
        QTest::newRow("root port above 15") << QByteArray("1") << QByteArray("20") << 0x01140000u;
        QTest::newRow("largest bus and root port")
            << QByteArray("255") << QByteArray("255.1") << 0xFFFF1000u;
        QTest::newRow("root hub itself") << QByteArray("4") << QByteArray("0") << 0x04000000u;
        QTest::newRow("six ports deep does not fit")
            << QByteArray("1") << QByteArray("1.2.3.4.5.6") << 0u;
        QTest::newRow("hub port above 15 does not fit")
            << QByteArray("1") << QByteArray("2.16") << 0u;
        QTest::newRow("bus above 255 does not fit") << QByteArray("256") << QByteArray("1") << 0u;
        QTest::newRow("missing bus number") << QByteArray() << QByteArray("1") << 0u;
        QTest::newRow("missing port path") << QByteArray("1") << QByteArray() << 0u;
        QTest::newRow("malformed port path") << QByteArray("1") << QByteArray("2..3") << 0u;
    }
    void locationFromBusAndPorts() {
        QFETCH(QByteArray, busnum);
        QFETCH(QByteArray, devpath);
        QFETCH(uint, expected);
        m_usb->add(K9R("chip", busnum, devpath, "S", "P"));
        // Listing twice shows that a second look at the same device gives the same identifier.
        for (int round = 0; round < 2; ++round) {
            const TListing listing = ListDevices();
            // A device whose place does not fit is still listed, with LocId 0, so one record is
            // expected in each row, also in those that give 0.
            QCOMPARE(listing.records.size(), 1);
            ZX_DEVICE_LIST_INFO_NODE node;
            // The record is a byte array, so it is copied into a node to read a field; the array's
            // storage need not be aligned for the structure.
            std::memcpy(&node, listing.records[0].constData(), sizeof node);
            QCOMPARE(node.LocId, std::uint32_t(expected));
        }
    }

    // Number i stands for a place: bus 1 + i / 100 and port 1 + i % 100, so 234 is bus 3, port 35,
    // with the location 0x03230000. The devices are added in shuffled order and must be listed in
    // the order of i, which is by bus and then by port.
    void threeHundredDevicesInPhysicalOrder() {
        std::vector<int> order(300);
        for (int i = 0; i < 300; ++i)
            order[i] = i;
        // The seed is fixed, so a failing order comes again in the next run of the same program.
        std::shuffle(order.begin(), order.end(), std::mt19937(20240611));
        // The map is filled in shuffled order but walked by rising key, which makes the expected
        // order without the library's own sorting.
        std::map<int, QByteArray> byPlace;
        for (int i : order) {
            const QByteArray bus = QByteArray::number(1 + i / 100);
            const QByteArray port = QByteArray::number(1 + i % 100);
            const QByteArray name = bus + '-' + port;
            m_usb->add(K9R(name, bus, port, name, "chip " + name));
            byPlace[i] =
                Record(5, K9RId, bus.toUInt() << 24 | port.toUInt() << 16, name, "chip " + name);
        }
        Records expected;
        for (const auto& [place, record] : byPlace)
            expected << record;

        const TListing first = ListDevices();
        QCOMPARE(first.counted, 300u);
        QCOMPARE(first.records, expected);
        // A second listing of the same devices must not change the order or add the records to
        // those of the first.
        QCOMPARE(ListDevices().records, expected);
    }

    // Sysfs names sort as text ("1-1.10" before "1-1.2"); the list must
    // not. Each device's serial is its place; names are given in text order.
    void sortsByBusThenPortNumbers_data() {
        QTest::addColumn<QByteArrayList>("places");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::newRow("hub port 10 after port 2")
            << QByteArrayList{"1-1.10", "1-1.2"} << QByteArrayList{"1-1.2", "1-1.10"};
        QTest::newRow("root port 10 after port 9")
            << QByteArrayList{"1-10", "1-9"} << QByteArrayList{"1-9", "1-10"};
        QTest::newRow("bus 10 after bus 2")
            << QByteArrayList{"10-1", "2-1"} << QByteArrayList{"2-1", "10-1"};
        // If the ports were compared before the bus, 2-1 would come first, as port 1 is below port
        // 5.
        QTest::newRow("bus before ports")
            << QByteArrayList{"1-5", "2-1"} << QByteArrayList{"1-5", "2-1"};
        // Paths are compared port by port, and a path comes before the longer ones that begin with
        // it: 3, 3.1, 3.2 and then 3.12.1, because 12 is above 2. As text, 3.12.1 would come
        // before 3.2.
        QTest::newRow("a hub before the chips below it")
            << QByteArrayList{"1-3", "1-3.1", "1-3.12.1", "1-3.2"}
            << QByteArrayList{"1-3", "1-3.1", "1-3.2", "1-3.12.1"};
        // The path "1x" is no list of numbers. The device must not be lost for that, nor be taken
        // for port 1, which would put it before 1-2.
        QTest::newRow("a place that does not read as numbers goes last")
            << QByteArrayList{"1-1x", "1-2"} << QByteArrayList{"1-2", "1-1x"};
    }
    void sortsByBusThenPortNumbers() {
        QFETCH(QByteArrayList, places);
        QFETCH(QByteArrayList, expected);
        for (const QByteArray& place : places) {
            // The place serves as name and serial and, split at the dash, as the two attributes:
            // "1-3.12.1" gives bus 1 and path 3.12.1. The serial then tells which device stands
            // where in the listing.
            const qsizetype dash = place.indexOf('-');
            m_usb->add(K9R(place, place.left(dash), place.mid(dash + 1), place, "chip"));
        }
        QByteArrayList listed;
        for (const QByteArray& record : ListDevices().records) {
            ZX_DEVICE_LIST_INFO_NODE node;
            std::memcpy(&node, record.constData(), sizeof node);
            // The length is bounded by 16 because a full serial field has no closing zero.
            listed << QByteArray(node.SerialNumber, qstrnlen(node.SerialNumber, 16));
        }
        QCOMPARE(listed, expected);
    }

    void listingKeepsToRoomAndCreateCount_data() {
        QTest::addColumn<uint>("room");
        QTest::newRow("no room") << 0u;
        QTest::newRow("room for one of three") << 1u;
        QTest::newRow("room for all three") << 3u;
        QTest::newRow("more room than devices") << 10u;
    }
    // Three devices are counted and a fourth comes in before the get call, so the room, the count
    // of the create call and the devices now present all differ where they can. The get call must
    // follow the first two.
    void listingKeepsToRoomAndCreateCount() {
        QFETCH(uint, room);
        m_usb->add({K9R("1-1", "1", "1", "A", "a"), K9R("1-2", "1", "2", "B", "b"),
                    K9R("1-3", "1", "3", "C", "c")});
        const Records all{Record(5, K9RId, 0x01010000, "A", "a"),
                          Record(5, K9RId, 0x01020000, "B", "b"),
                          Record(5, K9RId, 0x01030000, "C", "c")};
        std::uint32_t counted = 0;
        QCOMPARE(ZX_CreateDeviceInfoList(&counted), ZX_OK);
        QCOMPARE(counted, 3u);
        // A device plugged in after the count is not in the list.
        m_usb->add(K9R("1-4", "1", "4", "D", "d"));

        // The largest room in the table is 10, so at least two of the twelve nodes lie beyond it.
        // Their pattern shows whether the library writes past the room it was given.
        std::vector<ZX_DEVICE_LIST_INFO_NODE> nodes(12);
        std::memset(nodes.data(), 0xAB, nodes.size() * sizeof nodes[0]);
        const QByteArray untouched = Bytes(nodes.back());
        std::uint32_t n = room;
        QCOMPARE(ZX_GetDeviceInfoList(nodes.data(), &n), ZX_OK);
        // The smaller of the two limits counts: a room of 1 gives one record, a room of 10 gives
        // three.
        const std::uint32_t written = std::min(room, 3u);
        QCOMPARE(n, written);
        // Nodes below that number must hold the listed records in order; the rest, inside the room
        // or not, must still hold the pattern.
        for (std::size_t i = 0; i < nodes.size(); ++i)
            QCOMPARE(Bytes(nodes[i]), i < written ? all[i] : untouched);
    }

    // The path stays the same and the file's text changes between two listings of one process, so
    // a table kept from the first call would fail the second check. The new type 7 comes from the
    // table, while the description is the device's own and not the table's "Renamed model".
    void modelTableReadAtEachCreate() {
        m_usb->add({K9R("1-1", "1", "1", "A", "a"), Other("1-2", "fff0", "0002", "B")});
        WriteTable("# nothing listed yet\n");
        QCOMPARE(ListDevices().records, Records{});
        WriteTable("fff0 0002 7 Renamed model\n");
        QCOMPARE(ListDevices().records, Records{Record(7, OtherId, 0x01090000, "B", "other")});
    }

    void modelTableFailures_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing model table") << QStringLiteral("missing");
        QTest::newRow("folder in the table's place") << QStringLiteral("folder");
        QTest::newRow("FIFO in the table's place") << QStringLiteral("fifo");
        QTest::newRow("table over 1 MiB") << QStringLiteral("oversized");
        QTest::newRow("table naming 1025 models") << QStringLiteral("too many models");
    }
    void modelTableFailures() {
        QFETCH(QString, kind);
        m_usb->add(K9R("1-1", "1", "1", "A", "a"));
        // A good listing comes first, to give the failing call below something to drop.
        std::uint32_t n = 0;
        QCOMPARE(ZX_CreateDeviceInfoList(&n), ZX_OK);

        // A folder of its own for the row, gone when the row ends. The kind "missing" makes
        // nothing in it, so the path leads to no file.
        QTemporaryDir place;
        const QString path = place.filePath(QStringLiteral("zxdrv.conf"));
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        // Opening a FIFO for reading normally waits for a writer, and none comes here. A library
        // that opened whatever it found at the path would hang the test.
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        // A good table followed by 1 MiB of comment is over the limit by the length of the table.
        // Its lines alone would be accepted, so the size is the reason for the refusal. The file
        // closes at the end of the block, so the library finds it complete.
        if (kind == QLatin1String("oversized")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(TestTable);
            file.write(QByteArray(1024 * 1024, '#'));
        }
        if (kind == QLatin1String("too many models")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The chip's own line comes first: it must not be listed alone.
            file.write(TestTable);
            // The test table names two models, and 1023 more make 1025, one above the limit of
            // 1024.
            for (int i = 0; i < 1023; ++i)
                file.write(QString::asprintf("0001 %04x 5 M%d\n", i, i).toLatin1());
        }
        // init sets the variable again before the next row, so the path of this folder does not
        // stay behind.
        qputenv("ZXDRV_CONF", path.toLocal8Bit());

        // A value that no listing here would give, to show that the failed call leaves the count
        // alone.
        n = 77;
        QCOMPARE(ZX_CreateDeviceInfoList(&n), ZX_NO_MODEL_TABLE);
        QCOMPARE(n, 77u);
        // Opening a watch needs the table as well and must fail with the same status. The outputs
        // stay as they were; the -5 differs from the usual -1, so a library that set the
        // descriptor to "none" would be noticed.
        ZX_CHANGE_MONITOR* monitor = nullptr;
        int descriptor = -5;
        QCOMPARE(ZX_OpenChangeMonitor(&monitor, &descriptor), ZX_NO_MODEL_TABLE);
        QVERIFY(monitor == nullptr);
        QCOMPARE(descriptor, -5);
        // The failed call dropped the earlier list.
        ZX_DEVICE_LIST_INFO_NODE node{};
        n = 1;
        QCOMPARE(ZX_GetDeviceInfoList(&node, &n), ZX_NO_LIST);
    }

    void nullArguments_data() {
        QTest::addColumn<QString>("call");
        QTest::newRow("create with a null count") << QStringLiteral("create");
        QTest::newRow("listing into a null array") << QStringLiteral("null array");
        QTest::newRow("listing with a null count") << QStringLiteral("null count");
    }
    void nullArguments() {
        QFETCH(QString, call);
        // One device is listed before the bad call, so that its list can be asked for again
        // afterwards.
        m_usb->add(K9R("1-1", "1", "1", "A", "a"));
        std::uint32_t n = 0;
        QCOMPARE(ZX_CreateDeviceInfoList(&n), ZX_OK);
        ZX_DEVICE_LIST_INFO_NODE node{};
        n = 1;
        ZX_STATUS status = ZX_OK;
        if (call == QLatin1String("create"))
            status = ZX_CreateDeviceInfoList(nullptr);
        else if (call == QLatin1String("null array"))
            status = ZX_GetDeviceInfoList(nullptr, &n);
        else
            status = ZX_GetDeviceInfoList(&node, nullptr);
        QCOMPARE(status, ZX_INVALID_ARGUMENT);
        // The refused call must not use up or clear the count, as the next call takes it as the
        // room for one node.
        QCOMPARE(n, 1u);
        // The list of the good create call is still there.
        QCOMPARE(ZX_GetDeviceInfoList(&node, &n), ZX_OK);
        QCOMPARE(Bytes(node), Record(5, K9RId, 0x01010000, "A", "a"));
    }

    void parsesModelTable_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty text") << QByteArray() << QStringList{};
        QTest::newRow("comments and blank lines")
            << QByteArray("# models\n\n  \t\n   # indented comment\nfff0 1 5 K9R\n")
            << QStringList{"fff0 0001 5 K9R"};
        // The prefix may be written 0x or 0X and the digits in either case; the leading zeros
        // shown come from Describe.
        QTest::newRow("0x prefix and upper-case digits")
            << QByteArray("0xFFF0 0X00aB 5 K9R") << QStringList{"fff0 00ab 5 K9R"};
        QTest::newRow("comment after the fields, no final line end")
            << QByteArray("fff0 0001 5 K9R   # placeholder") << QStringList{"fff0 0001 5 K9R"};
        // Tabs separate the fields as spaces do, and a name runs to the end of its line with the
        // spaces inside it. The CR before the line end does not become part of the name.
        QTest::newRow("CR LF line ends and tabs")
            << QByteArray("a\t1\t5\tX\r\nb 2 3 Y rev B\r\n")
            << QStringList{"000a 0001 5 X", "000b 0002 3 Y rev B"};
        // The largest type is 4294967295; one more must be refused and not wrap round to 0. The
        // good line at the end shows that parsing goes on after the malformed ones.
        QTest::newRow("malformed lines skipped")
            << QByteArray("fff0 0001 5\n"              // no name
                          "fff01 0001 5 Five digits\n" // vendor id too long
                          "fff0 00g1 5 Not hex\n"
                          "0x 0001 5 Empty hex\n"
                          "fff0 0001 -5 Negative\n"
                          "fff0 0001 4294967296 Too large\n"
                          "fff0 0001 5x Letters\n"
                          "fff0 0001 # comment hides the rest\n"
                          "fff0 0002 4294967295 Largest\n")
            << QStringList{"fff0 0002 4294967295 Largest"};
        const QByteArray prefix = "fff0 0001 5 ";
        // The prefix has 12 characters, so 243 times 'N' brings the line to 255, the longest that
        // is read. If the CR behind it were counted, this line would already be too long.
        const QByteArray longest = prefix + QByteArray(255 - prefix.size(), 'N');
        QTest::newRow("255-character line kept, CR not counted")
            << longest + "\r\n"
            << QStringList{QString::fromLatin1(longest)};
        // One more 'N' makes 256. The line is passed over as a whole, not cut, and the line after
        // it is read as usual.
        QTest::newRow("256-character line skipped") << longest + "N\nfff0 0002 3 Next\n"
                                                    << QStringList{"fff0 0002 3 Next"};
        QByteArray many;
        QStringList first1024;
        for (int i = 0; i < 1030; ++i) {
            const QString line = QString::asprintf("0001 %04x 5 M%d", i, i);
            many += line.toLatin1() + '\n';
            if (i < 1024)
                first1024 << line;
        }
        // Too many models refuse the table as a whole instead of keeping the first 1024, so a
        // model that is left out cannot go unnoticed.
        QTest::newRow("1030 models refused") << many << QStringList{"(refused)"};
        // 0x0400 is 1024, the number in the first line above the limit. Cutting the text in front
        // of it leaves the models 0 to 1023.
        const QByteArray limit = many.left(many.indexOf("0001 0400"));
        QTest::newRow("1024 models kept") << limit << first1024;
        // Comments, blank lines and malformed lines name no model, so they may follow a full
        // table.
        QTest::newRow("1024 models, then comments and malformed lines")
            << limit + "# more\n\nfff0 0001 5\n"
            << first1024;
    }
    void parsesModelTable() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        QCOMPARE(Describe(zxdrv::ParseModelTable(std::string_view(text.constData(), text.size()))),
                 expected);
    }

    void firstOfTwoLinesForOneModelCounts() {
        // The table is kept in a variable because FindModel answers with a pointer that is read
        // after the call.
        const auto table = *zxdrv::ParseModelTable("fff0 0001 5 K9R\nfff0 0001 3 Again\n");
        const zxdrv::TModelEntry* entry = zxdrv::FindModel(table, 0xfff0, 0x0001);
        QVERIFY(entry != nullptr);
        QCOMPARE(entry->typeCode, 5u);
        QVERIFY(zxdrv::FindModel(table, 0xfff0, 0x0002) == nullptr);
    }

    // ListAttachedChips over the real library and the zxdrv.conf shipped
    // beside it (no override), as the program runs it.
    void listAttachedChipsOverTheLibrary_data() {
        // The log lines show how far the call came. With no device it ends at the count, with the
        // message of a failure and err = 0. With just another model both library calls are made,
        // and the program's own choice of K9R chips then leaves nothing.
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<bool>("tableMissing");
        QTest::addColumn<bool>("found");
        QTest::addColumn<Records>("chips");
        QTest::addColumn<QStringList>("log");
        const QStringList both{"Get K9R device count", "Get K9R device list "};
        QTest::newRow("two K9R chips among other devices")
            << Devices{Other("1-1", "1d6b", "0002", "HUB"), K9R("1-2.1", "1", "2.1", "A", "a"),
                       Other("1-2.2", "fff0", "0002", "OTHER"), K9R("1-2.3", "1", "2.3", "", "c")}
            << false << true
            << Records{Record(5, K9RId, 0x01021000, "A", "a"),
                       Record(5, K9RId, 0x01023000, "", "c")}
            << both;
        QTest::newRow("only another model")
            << Devices{Other("1-1", "fff0", "0002", "OTHER")} << false << false << Records{}
            << (both + QStringList{"No K9 R devices attached"});
        QTest::newRow("no device")
            << Devices{} << false << false << Records{}
            << QStringList{"Get K9R device count", "Failed to get device count - err = 0"};
        QTest::newRow("missing model table")
            << Devices{K9R("1-1", "1", "1", "A", "a")} << true << false << Records{}
            << QStringList{"Get K9R device count", "Failed to get device count - err = " +
                                                       QString::number(ZX_NO_MODEL_TABLE)};
    }
    void listAttachedChipsOverTheLibrary() {
        QFETCH(Devices, devices);
        QFETCH(bool, tableMissing);
        QFETCH(bool, found);
        QFETCH(Records, chips);
        QFETCH(QStringList, log);
        for (const auto& device : devices)
            m_usb->add(device);
        // The missing file replaces the shipped table for one row. The other rows take the
        // variable away, so the library finds its table without an override.
        if (tableMissing)
            qputenv("ZXDRV_CONF", m_dir.filePath(QStringLiteral("missing.conf")).toLocal8Bit());
        else
            qunsetenv("ZXDRV_CONF");

        TADeviceInfoNode listed;
        std::int32_t count = 0;
        QCOMPARE(ListAttachedChips(listed, count), found);
        if (found) {
            QCOMPARE(count, std::int32_t(chips.size()));
            Records records;
            for (const auto& node : listed)
                records << Bytes(node);
            QCOMPARE(records, chips);
        } else {
            QCOMPARE(count, 0);
        }
        QCOMPARE(LogMessages(m_log), log);
    }

    // The recording "make demo" runs on, with the table shipped beside the
    // library: the three K9R chips the README promises, in socket order.
    void demoRecordingListsThreeChips() {
        QVERIFY(m_usb->addRecording(TAGMARK_DEMO_RECORDING));
        qunsetenv("ZXDRV_CONF");
        TADeviceInfoNode listed;
        std::int32_t count = 0;
        QVERIFY(ListAttachedChips(listed, count));
        QStringList serials;
        for (const auto& node : listed) {
            // The lengths are bounded by the sizes of the fields, 16 and 64, since a full field
            // has no closing zero.
            serials << QString::fromLatin1(node.SerialNumber,
                                           qsizetype(strnlen(node.SerialNumber, 16)));
            QCOMPARE(QByteArray(node.Description, qsizetype(strnlen(node.Description, 64))),
                     QByteArray("K9R USB serial converter"));
        }
        QCOMPARE(serials, (QStringList{"ZX9R0001A", "ZX9R0002B", "ZX9R0003C"}));
        QCOMPARE(count, 3);
    }

    // The interfaces are made in the order given, each "number:port",
    // port empty for an interface without a driver; "+" before the port
    // puts a usb-serial device between, as usb-serial drivers do.
    void portBelowTheInterfaces_data() {
        QTest::addColumn<QByteArrayList>("interfaces");
        QTest::addColumn<uint>("status");
        QTest::addColumn<QByteArray>("port");
        QTest::newRow("one interface with its port")
            << QByteArrayList{"00:ttyACM0"} << ZX_OK << QByteArray("/dev/ttyACM0");
        QTest::newRow("port below a usb-serial device")
            << QByteArrayList{"00:+ttyUSB0"} << ZX_OK << QByteArray("/dev/ttyUSB0");
        // The interface numbered 01 is added first and its port has the lower name, so neither the
        // order of adding nor the tty's name can lead to the expected answer.
        QTest::newRow("two interfaces: the first by interface number")
            << QByteArrayList{"01:ttyUSB0", "00:ttyUSB9"} << ZX_OK << QByteArray("/dev/ttyUSB9");
        // 0a is ten and comes after 02. Read as a decimal number it would stop at the letter and
        // count as 0, and ttyUSB1 would be given instead.
        QTest::newRow("interface numbers read as hexadecimal")
            << QByteArrayList{"0a:ttyUSB1", "02:ttyUSB2"} << ZX_OK << QByteArray("/dev/ttyUSB2");
        // An interface without a port is passed over and does not end the search.
        QTest::newRow("first interface without a driver, second with one")
            << QByteArrayList{"00:", "01:ttyUSB4"} << ZX_OK << QByteArray("/dev/ttyUSB4");
        QTest::newRow("interface without a driver")
            << QByteArrayList{"00:"} << ZX_NO_PORT << QByteArray();
        QTest::newRow("no interface") << QByteArrayList{} << ZX_NO_PORT << QByteArray();
    }
    void portBelowTheInterfaces() {
        QFETCH(QByteArrayList, interfaces);
        QFETCH(uint, status);
        QFETCH(QByteArray, port);
        TMockUsb& usb = *m_usb;
        const QByteArray chip = usb.add(Chip("1-1", "1", "A"));
        for (const QByteArray& interface : interfaces) {
            // The text is cut at fixed places: "00:+ttyUSB0" gives the number 00, then the colon
            // is skipped, and the plus sign is taken off once it has been noted.
            const QByteArray number = interface.left(2);
            const QByteArray path = usb.addInterface(chip, "1-1:1." + number, number);
            QByteArray node = interface.mid(3);
            const bool viaUsbSerial = node.startsWith('+');
            if (viaUsbSerial)
                node.remove(0, 1);
            if (!node.isEmpty())
                usb.addPort(path, node, viaUsbSerial);
        }
        // The listing must come before the question, as the location is looked up in it. The count
        // of 1 also shows that interfaces and ports are not listed as devices.
        QCOMPARE(List(), 1u);
        const TPort found = AskPort(FirstSocket);
        QCOMPARE(found.status, ZX_STATUS(status));
        QCOMPARE(found.name, port);
    }

    // Each chip gets the port below its own interfaces, whatever order they
    // came in; a chip with a hub inside does not take the port of the chip
    // below that hub.
    void eachChipItsOwnPort() {
        TMockUsb& usb = *m_usb;
        const QByteArray first = usb.add(Chip("1-1", "1", "A"));
        const QByteArray second = usb.add(Chip("1-2", "2", "B"));
        // The second chip's port is made first and gets the lower name, so handing out ports by
        // name or by order would swap the two.
        usb.addPort(usb.addInterface(second, "1-2:1.0", "00"), "ttyUSB0");
        usb.addPort(usb.addInterface(first, "1-1:1.0", "00"), "ttyUSB1");
        usb.addInterface(usb.add(Chip("1-3", "3", "C")), "1-3:1.0", "00");
        const QByteArray hub = usb.add(Chip("1-4", "4", "H"));
        usb.addInterface(hub, "1-4:1.0", "00");
        TUsbDevice below = Chip("1-4.1", "4.1", "D");
        // With a parent the device's sysfs path lies inside that of the hub. A search of the whole
        // tree below 1-4 would find ttyUSB2 and give it to the wrong chip.
        below.parent = hub;
        usb.addPort(usb.addInterface(usb.add(below), "1-4.1:1.0", "00"), "ttyUSB2");
        QCOMPARE(List(), 5u);
        QCOMPARE(AskPort(0x01010000).name, QByteArray("/dev/ttyUSB1"));
        QCOMPARE(AskPort(0x01020000).name, QByteArray("/dev/ttyUSB0"));
        QCOMPARE(AskPort(0x01030000).status, ZX_NO_PORT);
        QCOMPARE(AskPort(0x01040000).status, ZX_NO_PORT);
        // Root port 4 and hub port 1 give 0x01041000, which differs from the hub's own 0x01040000
        // in one hub digit.
        QCOMPARE(AskPort(0x01041000).name, QByteArray("/dev/ttyUSB2"));
    }

    // One look gives every listed device's block in the listing's order:
    // ports below another model's interface, or below a device further
    // down a hub, are not taken for the chip's; a chip unplugged since the
    // listing is gone; one whose place does not fit still has its ports.
    void portListOfEveryDevice() {
        TMockUsb& usb = *m_usb;
        const QByteArray first = usb.add(Chip("1-1", "1", "A"));
        usb.addPort(usb.addInterface(first, "1-1:1.0", "00"), "ttyUSB1", true);
        TUsbDevice other = Other("1-2", "fff0", "0002", "O");
        // The helper puts its devices on port 9; port 2 suits the name and sorts this device
        // between the first two chips.
        other.devpath = "2";
        usb.addPort(usb.addInterface(usb.add(other), "1-2:1.0", "00"), "ttyUSB5");
        const QByteArray hub = usb.add(Chip("1-3", "3", "H"));
        usb.bindDriver(usb.addInterface(hub, "1-3:1.0", "00"), "hub");
        // The table does not name these ids, so the device is not listed itself, yet its tty lies
        // in sysfs below the listed chip 1-3. That chip's block must therefore show its hub
        // interface and no port.
        TUsbDevice below = Other("1-3.1", "1234", "5678", "X");
        below.devpath = "3.1";
        below.parent = hub;
        usb.addPort(usb.addInterface(usb.add(below), "1-3.1:1.0", "00"), "ttyUSB6");
        const QByteArray gone = usb.add(Chip("1-4", "4", "G"));
        usb.addPort(usb.addInterface(gone, "1-4:1.0", "00"), "ttyUSB7");
        // Six ports deep does not fit, so this chip has the location 0 and cannot be asked for by
        // place.
        usb.addPort(usb.addInterface(usb.add(Chip("1-9", "9.1.2.3.4.5", "Z")), "1-9:1.0", "01"),
                    "ttyACM0");
        // The program's own listing: the K9R chips of the library's five.
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        QVERIFY(ListAttachedChips(chips, count));
        QCOMPARE(count, 4);
        // The chip leaves after the listing but before the look at the ports, so it is still in
        // the first and missing in the second.
        usb.remove(gone);
        const TPortList all = AskPortList();
        QCOMPARE(all.status, ZX_OK);
        // A record line gives the location in decimal, the type and a status: 16842752 is
        // 0x01010000. The blocks follow the listing, so the chip with location 0 stands last. The
        // unplugged chip keeps its record, with status 8 and no lines below it, so the blocks
        // still match the listed devices one by one.
        QCOMPARE(all.text, QByteArray("record\t16842752\t5\t0\n"
                                      "device\t\ninterface\t00\t\nport\t00\t/dev/ttyUSB1\t\t\t\n"
                                      "record\t16908288\t3\t0\n"
                                      "device\t\ninterface\t00\t\nport\t00\t/dev/ttyUSB5\t\t\t\n"
                                      "record\t16973824\t5\t0\n"
                                      "device\t\ninterface\t00\thub\n"
                                      "record\t17039360\t5\t8\n"
                                      "record\t0\t5\t0\n"
                                      "device\t\ninterface\t01\t\nport\t01\t/dev/ttyACM0\t\t\t\n"));

        // The program's call hands each K9R chip its own block.
        const std::vector<TListedChipPorts> ports = ListPortsOfChips(chips);
        // There are four entries for four chips in the order of the program's list, so the block
        // of the other model has been passed over. The last chip gets its port although its
        // location is 0, which a question by location could not do.
        QCOMPARE(ports.size(), std::size_t(4));
        QCOMPARE(ports[0].FirstPort(), std::optional<std::string>("/dev/ttyUSB1"));
        QCOMPARE(ports[1].Status, ZX_OK);
        QCOMPARE(ports[1].Ports.Interfaces.size(), std::size_t(1));
        QCOMPARE(ports[1].FirstPort(), std::nullopt);
        QCOMPARE(ports[2].Status, ZX_DEVICE_GONE);
        QCOMPARE(ports[3].FirstPort(), std::optional<std::string>("/dev/ttyACM0"));
    }

    // The answer is kept until the next listing, so more room gets the
    // same text without a second look.
    void portListRoomAndStatuses() {
        TMockUsb& usb = *m_usb;
        const QByteArray chip = usb.add(Chip("1-1", "1", "A"));
        usb.addPort(usb.addInterface(chip, "1-1:1.0", "00"), "ttyUSB0");
        QCOMPARE(List(), 1u);
        char text[256];
        std::memset(text, 'x', sizeof text);
        std::uint32_t size = sizeof text;
        // A listing of devices does not bring a port list with it; that takes its own create call.
        // The size must stay unchanged on this refusal.
        QCOMPARE(ZX_GetDevicePortList(text, &size), ZX_NO_LIST);
        QCOMPARE(size, std::uint32_t(sizeof text));
        std::uint32_t needed = 0;
        QCOMPARE(ZX_CreateDevicePortList(&needed), ZX_OK);
        const QByteArray expected(
            "record\t16842752\t5\t0\ndevice\t\ninterface\t00\t\nport\t00\t/dev/ttyUSB0\t\t\t\n");
        // The size given includes the closing zero, which the length of the expected text does
        // not.
        QCOMPARE(needed, std::uint32_t(expected.size() + 1));
        // With the chip gone, a new look could not find its port. The good answer further down
        // therefore shows that the text was kept.
        usb.remove(chip);
        // One byte too few: the call must write nothing into the text and put the size it needs
        // into the variable. That is why the next call can use the variable as it is.
        size = needed - 1;
        QCOMPARE(ZX_GetDevicePortList(text, &size), ZX_BUFFER_TOO_SMALL);
        QCOMPARE(size, needed);
        QCOMPARE(text[0], 'x');
        QCOMPARE(ZX_GetDevicePortList(text, &size), ZX_OK);
        QCOMPARE(size, needed);
        QCOMPARE(QByteArray(text), expected);
        QCOMPARE(ZX_CreateDevicePortList(nullptr), ZX_INVALID_ARGUMENT);
        QCOMPARE(ZX_GetDevicePortList(nullptr, &size), ZX_INVALID_ARGUMENT);
        QCOMPARE(ZX_GetDevicePortList(text, nullptr), ZX_INVALID_ARGUMENT);
        // A new listing drops the answer of the old one.
        QCOMPARE(List(), 0u);
        size = sizeof text;
        QCOMPARE(ZX_GetDevicePortList(text, &size), ZX_NO_LIST);
    }

    void portGoneBetweenListingAndAsking() {
        TMockUsb& usb = *m_usb;
        const QByteArray chip = usb.add(Chip("1-1", "1", "A"));
        const QByteArray port = usb.addPort(usb.addInterface(chip, "1-1:1.0", "00"), "ttyUSB0");
        QCOMPARE(List(), 1u);
        QCOMPARE(AskPort(FirstSocket).name, QByteArray("/dev/ttyUSB0"));
        // Just the tty goes, while the chip and its interface stay, so the answer is ZX_NO_PORT
        // and not ZX_DEVICE_GONE. Ports are looked up at the time of the question, not kept from
        // the listing.
        usb.remove(port);
        QCOMPARE(AskPort(FirstSocket).status, ZX_NO_PORT);
        // A driver bound again is seen without listing again.
        usb.addPort(chip + "/1-1:1.0", "ttyUSB3");
        QCOMPARE(AskPort(FirstSocket).name, QByteArray("/dev/ttyUSB3"));
    }

    void deviceGoneBetweenListingAndAsking_data() {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("unplugged") << false;
        QTest::newRow("another chip in the same socket") << true;
    }
    void deviceGoneBetweenListingAndAsking() {
        QFETCH(bool, replaced);
        TMockUsb& usb = *m_usb;
        const QByteArray chip = usb.add(Chip("1-1", "1", "A"));
        usb.addPort(usb.addInterface(chip, "1-1:1.0", "00"), "ttyUSB0");
        QCOMPARE(List(), 1u);
        usb.remove(chip);
        // The new chip has the same ids, name and socket, and another serial. The location alone
        // would match it, so the library must notice that this is not the device it listed.
        if (replaced)
            usb.add(Chip("1-1", "1", "B"));
        QCOMPARE(AskPort(FirstSocket).status, ZX_DEVICE_GONE);
    }

    void locationNotInTheListing_data() {
        QTest::addColumn<uint>("locId");
        QTest::newRow("another socket") << 0x01020000u;
        QTest::newRow("0, the place that does not fit") << 0u;
    }
    void locationNotInTheListing() {
        QFETCH(uint, locId);
        TMockUsb& usb = *m_usb;
        usb.addPort(usb.addInterface(usb.add(Chip("1-1", "1", "A")), "1-1:1.0", "00"), "ttyUSB0");
        // A chip whose place does not fit has LocId 0 but is not found by it.
        usb.addPort(usb.addInterface(usb.add(Chip("1-9", "1.2.3.4.5.6", "Z")), "1-9:1.0", "00"),
                    "ttyUSB1");
        // Both devices are listed and both have a port, so neither a lack of chips nor a lack of
        // ports explains the refusal that follows.
        QCOMPARE(List(), 2u);
        QCOMPARE(AskPort(locId).status, ZX_DEVICE_NOT_FOUND);
    }

    void roomForTheName() {
        TMockUsb& usb = *m_usb;
        usb.addPort(usb.addInterface(usb.add(Chip("1-1", "1", "A")), "1-1:1.0", "00"), "ttyUSB0");
        QCOMPARE(List(), 1u);
        // "/dev/ttyUSB0" has 12 characters, and 13 bytes hold it exactly with its zero. The second
        // call thus checks that a tight fit is enough.
        char name[13];
        std::memset(name, 'x', sizeof name);
        std::uint32_t size = 12; // "/dev/ttyUSB0" without its zero
        QCOMPARE(ZX_GetDevicePort(FirstSocket, name, &size), ZX_BUFFER_TOO_SMALL);
        // The needed size comes back in the same variable, so the call can be repeated with it as
        // soon as there is room.
        QCOMPARE(size, 13u);
        QCOMPARE(name[0], 'x');
        QCOMPARE(ZX_GetDevicePort(FirstSocket, name, &size), ZX_OK);
        QCOMPARE(size, 13u);
        QCOMPARE(name, "/dev/ttyUSB0");
        QCOMPARE(ZX_GetDevicePort(FirstSocket, nullptr, &size), ZX_INVALID_ARGUMENT);
        QCOMPARE(ZX_GetDevicePort(FirstSocket, name, nullptr), ZX_INVALID_ARGUMENT);
    }

    // The program's own call, over the real library.
    void findChipPortOverTheLibrary() {
        TMockUsb& usb = *m_usb;
        usb.addPort(usb.addInterface(usb.add(Chip("1-1", "1", "A")), "1-1:1.0", "00"), "ttyUSB0",
                    true);
        // This chip has no interface, so the program's call must answer with nothing for it while
        // the other chip has a port.
        usb.add(Chip("1-2", "2", "B"));
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        QVERIFY(ListAttachedChips(chips, count));
        QCOMPARE(count, 2);
        QCOMPARE(FindChipPort(chips[0].LocId), std::optional<std::string>("/dev/ttyUSB0"));
        QCOMPARE(FindChipPort(chips[1].LocId), std::nullopt);
    }

    // The ports of the demo recording, as the README gives them.
    void demoRecordingPorts() {
        QVERIFY(m_usb->addRecording(TAGMARK_DEMO_RECORDING));
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        QVERIFY(ListAttachedChips(chips, count));
        QStringList rows;
        for (const DeviceInfoNode& chip : chips)
            rows << QString::asprintf("%s %08x ", chip.SerialNumber, chip.LocId) +
                        QString::fromStdString(FindChipPort(chip.LocId).value_or("none"));
        // The locations read as ports: 01031000 is port 3.1 and 01034000 is port 3.4, two chips
        // behind one hub. The third has no port, and the program shows that as "none".
        QCOMPARE(rows, (QStringList{"ZX9R0001A 01010000 /dev/ttyUSB1",
                                    "ZX9R0002B 01031000 /dev/ttyUSB2", "ZX9R0003C 01034000 none"}));
        // The other model of the maker is in the library's list, with its port.
        QCOMPARE(List(), 4u);
        QCOMPARE(AskPort(0x01020000).name, QByteArray("/dev/ttyUSB0"));
        QCOMPARE(AskPort(0x01034000).status, ZX_NO_PORT);
    }

    // Each interface "number:driver:ports", the ports separated by spaces,
    // "+" before one puts a usb-serial device between; each port gets the
    // stable names "/dev/serial/by-id/id-<tty>" and "/dev/serial/by-path/<tty>".
    void everyPortOfAChip_data() {
        QTest::addColumn<QByteArrayList>("interfaces");
        QTest::addColumn<QByteArray>("expected");
        // Builds a port line: interface number, node, driver, the stable names separated by a
        // space, and a last field that stays empty here. It holds 1 when the port carries
        // ID_MM_DEVICE_IGNORE, as in controlCharactersLeftOut.
        const auto port = [](const char* number, const char* tty, const char* driver) {
            return QByteArray("port\t") + number + "\t/dev/" + tty + '\t' + driver +
                   "\t/dev/serial/by-id/id-" + tty + " /dev/serial/by-path/" + tty + "\t\n";
        };
        QTest::newRow("one port") << QByteArrayList{"00:cdc_acm:ttyACM0"}
                                  << "device\t\ninterface\t00\tcdc_acm\n" +
                                         port("00", "ttyACM0", "cdc_acm");
        // Interface 01 is added first and has the lower tty name, but both the interface lines and
        // the port lines must go by interface number.
        QTest::newRow("dual chip in interface order")
            << QByteArrayList{"01:ftdi_sio:+ttyUSB3", "00:ftdi_sio:+ttyUSB4"}
            << "device\t\ninterface\t00\tftdi_sio\ninterface\t01\tftdi_sio\n" +
                   port("00", "ttyUSB4", "ftdi_sio") + port("01", "ttyUSB3", "ftdi_sio");
        // As text "ttyUSB10" comes before "ttyUSB9"; by number 9 comes first.
        QTest::newRow("ports of one interface by number, not by name")
            << QByteArrayList{"00:k9r:ttyUSB10 ttyUSB9"}
            << "device\t\ninterface\t00\tk9r\n" + port("00", "ttyUSB9", "k9r") +
                   port("00", "ttyUSB10", "k9r");
        QTest::newRow("interface without a driver beside one with a port")
            << QByteArrayList{"00::", "01:k9r:ttyUSB0"}
            << "device\t\ninterface\t00\t\ninterface\t01\tk9r\n" + port("01", "ttyUSB0", "k9r");
        // A program that holds the interface through usbfs shows up as its driver, so the text
        // tells a claimed interface from one without a driver even though neither has a port.
        QTest::newRow("interface claimed through usbfs")
            << QByteArrayList{"00:usbfs:"} << QByteArray("device\t\ninterface\t00\tusbfs\n");
        QTest::newRow("no interface") << QByteArrayList{} << QByteArray("device\t\n");
    }
    void everyPortOfAChip() {
        QFETCH(QByteArrayList, interfaces);
        QFETCH(QByteArray, expected);
        TMockUsb& usb = *m_usb;
        const QByteArray chip = usb.add(Chip("1-1", "1", "A"));
        for (const QByteArray& interface : interfaces) {
            // Splitting keeps the empty parts, so "00::" still gives three: the number, no driver
            // and no ports.
            const QByteArrayList parts = interface.split(':');
            const QByteArray path = usb.addInterface(chip, "1-1:1." + parts[0], parts[0]);
            if (!parts[1].isEmpty())
                usb.bindDriver(path, parts[1]);
            // Splitting an empty text gives one empty part, which the check below skips.
            for (QByteArray tty : parts[2].split(' ')) {
                if (tty.isEmpty())
                    continue;
                const bool viaUsbSerial = tty.startsWith('+');
                if (viaUsbSerial)
                    tty.remove(0, 1);
                usb.addPortWith(
                    path, tty, viaUsbSerial,
                    {"DEVLINKS", "/dev/serial/by-id/id-" + tty + " /dev/serial/by-path/" + tty});
            }
        }
        QCOMPARE(List(), 1u);
        QCOMPARE(AskPorts(FirstSocket).text, expected);
        // The look at every device's ports says the same of it.
        const TPortList all = AskPortList();
        QCOMPARE(all.status, ZX_OK);
        // The same lines must follow the record line, which adds the location, the type 5 and the
        // status 0.
        QCOMPARE(all.text, "record\t" + QByteArray::number(FirstSocket) + "\t5\t0\n" + expected);
        // The single port call gives the first of them.
        const qsizetype first = expected.indexOf("\nport\t");
        if (first < 0) {
            QCOMPARE(AskPort(FirstSocket).status, ZX_NO_PORT);
        } else {
            const QByteArrayList fields = expected.mid(first + 1).split('\t');
            QCOMPARE(AskPort(FirstSocket).name, fields[2]);
        }
    }

    void portsOfTheUsbNodeAndRoom() {
        TMockUsb& usb = *m_usb;
        const QByteArray chip = usb.add(Chip("1-1", "1", "A"));
        usb.setUsbNode(chip, "/dev/bus/usb/001/002");
        usb.addPort(usb.addInterface(chip, "1-1:1.0", "00"), "ttyUSB0");
        QCOMPARE(List(), 1u);
        const QByteArray expected("device\t/dev/bus/usb/001/002\ninterface\t00\t\nport\t00\t/dev/"
                                  "ttyUSB0\t\t\t\n");
        char text[128];
        std::memset(text, 'x', sizeof text);
        // The length without the closing zero is one byte short of what the call needs.
        auto size = static_cast<std::uint32_t>(expected.size());
        QCOMPARE(ZX_GetDevicePorts(FirstSocket, text, &size), ZX_BUFFER_TOO_SMALL);
        QCOMPARE(size, std::uint32_t(expected.size() + 1));
        QCOMPARE(text[0], 'x');
        QCOMPARE(ZX_GetDevicePorts(FirstSocket, text, &size), ZX_OK);
        QCOMPARE(QByteArray(text), expected);
        QCOMPARE(ZX_GetDevicePorts(FirstSocket, nullptr, &size), ZX_INVALID_ARGUMENT);
        QCOMPARE(ZX_GetDevicePorts(FirstSocket, text, nullptr), ZX_INVALID_ARGUMENT);
        // A place that was not in the listing and a device that has left since are told apart: the
        // first gives ZX_DEVICE_NOT_FOUND, the second ZX_DEVICE_GONE.
        QCOMPARE(AskPorts(0x01020000).status, ZX_DEVICE_NOT_FOUND);
        usb.remove(chip);
        QCOMPARE(AskPorts(FirstSocket).status, ZX_DEVICE_GONE);
    }

    // A stable name with a line end in it would break the text's lines.
    void controlCharactersLeftOut() {
        TMockUsb& usb = *m_usb;
        const QByteArray chip = usb.add(Chip("1-1", "1", "A"));
        // The first link has a tab in it, and tabs separate the fields of a line. That link is
        // left out as a whole and the good one beside it stays. The 1 at the end of the line comes
        // from ID_MM_DEVICE_IGNORE.
        usb.addPortWith(
            usb.addInterface(chip, "1-1:1.0", "00"), "ttyUSB0", false,
            {"DEVLINKS", "/dev/a\tb /dev/serial/by-id/good", "ID_MM_DEVICE_IGNORE", "1"});
        QCOMPARE(List(), 1u);
        QCOMPARE(
            AskPorts(FirstSocket).text,
            QByteArray("device\t\ninterface\t00\t\nport\t00\t/dev/ttyUSB0\t\t/dev/serial/by-id/"
                       "good\t1\n"));
    }

    // Kernels without the "devpath" attribute: the place comes from the
    // device's sysfs name, so the chip has its location and its port.
    void placeFromTheSysfsName_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("busnum");
        QTest::addColumn<uint>("expected");
        QTest::newRow("root port") << QByteArray("5-2") << QByteArray("5") << 0x05020000u;
        QTest::newRow("two hubs down") << QByteArray("3-2.6.1") << QByteArray("3") << 0x03026100u;
        // Without either attribute the bus is read from the name as well: 3-2.6.1 gives bus 3,
        // root port 2 and hub ports 6 and 1, so 0x03026100.
        QTest::newRow("no busnum either") << QByteArray("3-2.6.1") << QByteArray() << 0x03026100u;
        QTest::newRow("name that is no place") << QByteArray("chip") << QByteArray("1") << 0u;
    }
    void placeFromTheSysfsName() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, busnum);
        QFETCH(uint, expected);
        TMockUsb& usb = *m_usb;
        // The empty path makes the test bed leave "devpath" out, so the library has just the name
        // to go by.
        const QByteArray chip = usb.add(K9R(name, busnum, QByteArray(), "S", "P"));
        usb.addPort(usb.addInterface(chip, name + ":1.0", "00"), "ttyUSB0");
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        QVERIFY(ListAttachedChips(chips, count));
        QCOMPARE(count, 1);
        QCOMPARE(chips[0].LocId, std::uint32_t(expected));
        // A location of 0 is not found by the port call, so the port is asked for where the name
        // gave a place.
        if (expected != 0)
            QCOMPARE(FindChipPort(chips[0].LocId), std::optional<std::string>("/dev/ttyUSB0"));
    }

    // The program's own call reads the library's text back.
    void listChipPortsOverTheLibrary() {
        TMockUsb& usb = *m_usb;
        const QByteArray chip = usb.add(Chip("1-1", "1", "A"));
        // The first interface is claimed and has no port, the second has one. The results below
        // must keep both interfaces and give the port the number and driver of its own interface.
        usb.bindDriver(usb.addInterface(chip, "1-1:1.0", "00"), "usbfs");
        const QByteArray second = usb.addInterface(chip, "1-1:1.1", "01");
        usb.bindDriver(second, "k9r");
        usb.addPortWith(second, "ttyUSB1", true,
                        {"DEVLINKS", "/dev/serial/by-id/a /dev/serial/by-path/b"});
        QCOMPARE(List(), 1u);
        TChipPorts ports;
        QCOMPARE(ListChipPorts(FirstSocket, ports), ZX_OK);
        QCOMPARE(ports.Interfaces.size(), std::size_t(2));
        QCOMPARE(ports.Interfaces[0].Driver, std::string("usbfs"));
        QCOMPARE(ports.Ports.size(), std::size_t(1));
        QCOMPARE(ports.Ports[0].Node, std::string("/dev/ttyUSB1"));
        QCOMPARE(ports.Ports[0].Interface, std::string("01"));
        QCOMPARE(ports.Ports[0].Driver, std::string("k9r"));
        // The links arrive as one field separated by a space and must come out as two entries in
        // their order.
        QCOMPARE(ports.Ports[0].Links,
                 (std::vector<std::string>{"/dev/serial/by-id/a", "/dev/serial/by-path/b"}));
        QVERIFY(!ports.Ports[0].ModemManagerIgnores);
    }

    // Steps before the watch opens, steps after, and what the watch
    // reports once the descriptor is readable. Steps: "chip" (a K9R at
    // bus 1 port 1), "interface" and "port" below it, "other" (the other
    // model of the table, port 2), "foreign" (a device the table does not
    // name, port 3); "-" before a step unplugs what it made.
    void reportsNamedDevices_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("expected");
        // The type, the ids and the location of the step "chip", as DescribeChange prints them.
        const QString k9r = QStringLiteral("5 fff00001 01010000");
        QTest::newRow("K9R plugged in")
            << QStringList{} << QStringList{"chip"} << QStringList{"added " + k9r};
        QTest::newRow("K9R attached before the watch, unplugged")
            << QStringList{"chip"} << QStringList{"-chip"} << QStringList{"removed " + k9r};
        // Gone before the events are read: the list it would refresh is
        // the same as before.
        QTest::newRow("K9R plugged in and out before the watch reads")
            << QStringList{} << QStringList{"chip", "-chip"} << QStringList{};
        // Here both events are reported although they were read together: the chip was known when
        // the watch opened, so its removal is news, and so is the return.
        QTest::newRow("K9R unplugged and plugged in again before the watch reads")
            << QStringList{"chip"} << QStringList{"-chip", "chip"}
            << QStringList{"removed " + k9r, "added " + k9r};
        QTest::newRow("other model of the table plugged in")
            << QStringList{} << QStringList{"other"} << QStringList{"added 3 fff00002 01020000"};
        QTest::newRow("device the table does not name")
            << QStringList{} << QStringList{"foreign"} << QStringList{};
        QTest::newRow("device the table does not name, unplugged")
            << QStringList{"foreign"} << QStringList{"-foreign"} << QStringList{};
        // The interface and the port have no ids of their own in the test bed, so each is reported
        // as a change of the chip above it.
        QTest::newRow("burst of a plugging: device, interface, port")
            << QStringList{} << QStringList{"chip", "interface", "port"}
            << QStringList{"added " + k9r, "changed " + k9r, "changed " + k9r};
        // The parts are unplugged from the bottom up, while the chip they belong to is still
        // there; the chip's own removal comes last.
        QTest::newRow("burst of an unplugging: port, interface, device")
            << QStringList{"chip", "interface", "port"}
            << QStringList{"-port", "-interface", "-chip"}
            << QStringList{"changed " + k9r, "changed " + k9r, "removed " + k9r};
        QTest::newRow("driver bound after the watch opened")
            << QStringList{"chip", "interface"} << QStringList{"port"}
            << QStringList{"changed " + k9r};
    }
    void reportsNamedDevices() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, expected);
        // These steps come before the watch opens, so they form the state it starts from.
        Apply(before);
        TWatch watch;
        QCOMPARE(watch.status, ZX_OK);
        QVERIFY(watch.descriptor >= 0);
        // What was there before the watch opened is not news.
        QVERIFY(!Readable(watch.descriptor, 0));
        QCOMPARE(watch.ReadAll(), QStringList{});

        Apply(after);
        // The descriptor wakes up in each row, also in those that expect no change, such as the
        // foreign device. A caller must therefore accept a wake-up that brings nothing.
        QVERIFY(Readable(watch.descriptor, EventWaitMs));
        QCOMPARE(watch.ReadAll(), expected);
        // Everything was read: no second wake-up for the same burst.
        QVERIFY(!Readable(watch.descriptor, 0));
    }

    // The program's wrapper folds a burst into one answer and cares only
    // for K9R chips.
    void wrapperFoldsABurst_data() {
        // Several events become three flags. Plugging in a chip sets "changed" as well as "added",
        // because its interface and port arrive after it; unplugging the interface before the chip
        // does the same with "removed". The other model sets none, although the library reports
        // it.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("added");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("changed");
        QTest::newRow("K9R plugged in")
            << QStringList{} << QStringList{"chip", "interface", "port"} << true << false << true;
        QTest::newRow("K9R unplugged")
            << QStringList{"chip", "interface"} << QStringList{"-interface", "-chip"} << false
            << true << true;
        QTest::newRow("other model plugged in")
            << QStringList{} << QStringList{"other"} << false << false << false;
        QTest::newRow("device the table does not name")
            << QStringList{} << QStringList{"foreign"} << false << false << false;
    }
    void wrapperFoldsABurst() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(bool, added);
        QFETCH(bool, removed);
        QFETCH(bool, changed);
        Apply(before);
        ZX_STATUS status = ~0u;
        // Open gives the status through its argument and the monitor as a pointer, so both are
        // checked before the descriptor is used.
        const std::unique_ptr<TChipChangeMonitor> monitor = TChipChangeMonitor::Open(&status);
        QCOMPARE(status, ZX_OK);
        QVERIFY(monitor);
        Apply(after);
        QVERIFY(Readable(monitor->Descriptor(), EventWaitMs));
        const TChipChanges changes = monitor->ReadChanges();
        QCOMPARE(changes.added, added);
        QCOMPARE(changes.removed, removed);
        QCOMPARE(changes.changed, changed);
        QCOMPARE(changes.Any(), added || removed || changed);
        QVERIFY(!Readable(monitor->Descriptor(), 0));
        // The first read emptied the watch, so a second one must find nothing and return at once.
        QVERIFY(!monitor->ReadChanges().Any());
    }

    // Each watch has its own events: reading the first until it is empty must leave the plugging
    // for the second to report.
    void twoWatchesEachSeeThePlugging() {
        TWatch first;
        TWatch second;
        QCOMPARE(first.status, ZX_OK);
        QCOMPARE(second.status, ZX_OK);
        Apply({"chip"});
        QVERIFY(Readable(first.descriptor, EventWaitMs));
        QVERIFY(Readable(second.descriptor, EventWaitMs));
        QCOMPARE(first.ReadAll(), QStringList{"added 5 fff00001 01010000"});
        QCOMPARE(second.ReadAll(), QStringList{"added 5 fff00001 01010000"});
    }

    void watchNullArguments() {
        ZX_CHANGE_MONITOR* monitor = nullptr;
        int descriptor = -1;
        QCOMPARE(ZX_OpenChangeMonitor(nullptr, &descriptor), ZX_INVALID_ARGUMENT);
        QCOMPARE(ZX_OpenChangeMonitor(&monitor, nullptr), ZX_INVALID_ARGUMENT);
        // The refused opens must not have made a monitor, as nobody would close it.
        QVERIFY(monitor == nullptr);
        ZX_DEVICE_CHANGE change{};
        QCOMPARE(ZX_ReadChange(nullptr, &change), ZX_INVALID_ARGUMENT);
        QCOMPARE(ZX_CloseChangeMonitor(nullptr), ZX_INVALID_ARGUMENT);
        // A working watch is needed here, so that the null change is the one bad argument.
        TWatch watch;
        QCOMPARE(watch.status, ZX_OK);
        QCOMPARE(ZX_ReadChange(watch.monitor, nullptr), ZX_INVALID_ARGUMENT);
    }

    // The location identifier, encoded from the kernel's attributes and
    // decoded again, in one place for the library and the programs.
    void locationRoundTrip_data() {
        // In each row the path is encoded, and the name and words are then made from the
        // identifier alone. Path 2.3 on bus 1 gives 0x01023000, from which "1-2.3" must come back
        // without the attributes.
        QTest::addColumn<QByteArray>("busnum");
        QTest::addColumn<QByteArray>("devpath");
        QTest::addColumn<quint32>("id");
        QTest::addColumn<quint32>("bus");
        QTest::addColumn<Ports>("ports");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("words");
        QTest::newRow("root hub") << QByteArray("1") << QByteArray("0") << 0x01000000u << 1u
                                  << Ports{} << "usb1"
                                  << "USB bus 1, root hub";
        QTest::newRow("port on the root hub")
            << QByteArray("1") << QByteArray("2") << 0x01020000u << 1u << Ports{2} << "1-2"
            << "USB bus 1, port 2";
        QTest::newRow("one hub") << QByteArray("1") << QByteArray("2.3") << 0x01023000u << 1u
                                 << Ports{2, 3} << "1-2.3"
                                 << "USB bus 1, port 2.3";
        QTest::newRow("four hubs deep") << QByteArray("1") << QByteArray("1.5.2.3") << 0x01015230u
                                        << 1u << Ports{1, 5, 2, 3} << "1-1.5.2.3"
                                        << "USB bus 1, port 1.5.2.3";
        QTest::newRow("five ports, the deepest chain")
            << QByteArray("3") << QByteArray("4.1.2.3.4") << 0x03041234u << 3u
            << Ports{4, 1, 2, 3, 4} << "3-4.1.2.3.4"
            << "USB bus 3, port 4.1.2.3.4";
        QTest::newRow("largest numbers")
            << QByteArray("255") << QByteArray("255.15.15.15.15") << 0xFFFFFFFFu << 255u
            << Ports{255, 15, 15, 15, 15} << "255-255.15.15.15.15"
            << "USB bus 255, port 255.15.15.15.15";
        // Root port 16 is written as the byte 0x10 and hub port 1 as the digit after it, so the
        // identifier is 02, 10, 1, 0, 0, 0.
        QTest::newRow("root port above 15") << QByteArray("2") << QByteArray("16.1") << 0x02101000u
                                            << 2u << Ports{16, 1} << "2-16.1"
                                            << "USB bus 2, port 16.1";
    }
    void locationRoundTrip() {
        QFETCH(QByteArray, busnum);
        QFETCH(QByteArray, devpath);
        QFETCH(quint32, id);
        QFETCH(quint32, bus);
        QFETCH(Ports, ports);
        QFETCH(QString, name);
        QFETCH(QString, words);
        QCOMPARE(zxdrv::LocationId(busnum.toStdString(), devpath.toStdString()), id);
        const auto location = zxdrv::DecodeLocationId(id);
        QVERIFY(location);
        QCOMPARE(location->Bus, bus);
        QCOMPARE(location->Ports, ports);
        QCOMPARE(QString::fromStdString(zxdrv::LocationName(id)), name);
        QCOMPARE(QString::fromStdString(zxdrv::LocationWords(id)), words);
    }

    // Values the encoder never gives decode to nothing rather than to a
    // location that another identifier also names.
    void locationNotDecoded_data() {
        QTest::addColumn<quint32>("id");
        QTest::newRow("0: the location did not fit") << 0u;
        QTest::newRow("ports without a bus") << 0x00023000u;
        // The byte of the root port is 0 but the first hub digit is 3, and a hub can hang on
        // nothing but a root port.
        QTest::newRow("hub port without a root port") << 0x01003000u;
        QTest::newRow("gap in the chain") << 0x01020300u;
        QTest::newRow("gap before the deepest port") << 0x01023004u;
    }
    void locationNotDecoded() {
        QFETCH(quint32, id);
        QVERIFY(!zxdrv::DecodeLocationId(id));
        // A refused identifier gives an empty name, so callers can test for it, while the words
        // always have something to show.
        QCOMPARE(zxdrv::LocationName(id), std::string());
        QCOMPARE(zxdrv::LocationWords(id), std::string("unknown USB location"));
    }

    // Every identifier that decodes names a location that encodes back to it.
    void decodedIdentifiersEncodeBack() {
        int decoded = 0;
        // The first upper half is a root hub and decodes with the lower half 0 alone. The other
        // three have the root ports 1, 255 and 7, the last of them on bus 255, and go through each
        // lower half.
        for (const std::uint32_t high : {0x01000000u, 0x01010000u, 0x01FF0000u, 0xFF070000u}) {
            for (std::uint32_t low = 0; low <= 0xFFFF; ++low) {
                const std::uint32_t id = high | low;
                const auto location = zxdrv::DecodeLocationId(id);
                if (!location)
                    continue;
                ++decoded;
                // An empty port list means the root hub, whose path is "0" in sysfs.
                std::string devpath = location->Ports.empty() ? "0" : "";
                for (const std::uint32_t port : location->Ports)
                    devpath += (devpath.empty() ? "" : ".") + std::to_string(port);
                const std::uint32_t again =
                    zxdrv::LocationId(std::to_string(location->Bus), devpath);
                if (again != id)
                    QFAIL(qPrintable(QStringLiteral("0x%1 came back as 0x%2")
                                         .arg(id, 8, 16, QLatin1Char('0'))
                                         .arg(again, 8, 16, QLatin1Char('0'))));
            }
        }
        // Root hub: 1; with a root port, 1 + 15 + 15^2 + 15^3 + 15^4 chains each.
        QCOMPARE(decoded, 1 + 3 * (1 + 15 + 225 + 3375 + 50625));
    }

private:
    // Carries out the steps of a row and keeps the sysfs path of each under the step's name. The
    // order matters: "interface" needs "chip" and "port" needs "interface" before it, because
    // looking up a missing name would give an empty path as the parent. A failure here ends just
    // this function, but the test is marked as failed.
    void Apply(const QStringList& steps) {
        TMockUsb& usb = *m_usb;
        for (const QString& step : steps) {
            if (step.startsWith('-')) {
                // take removes the entry along with handing it over, so a later step of the same
                // name adds the device anew.
                usb.remove(m_paths.take(step.mid(1)));
            } else if (step == QLatin1String("chip")) {
                m_paths[step] = usb.add(Chip("1-1", "1", "A"));
            } else if (step == QLatin1String("interface")) {
                m_paths[step] = usb.addInterface(m_paths["chip"], "1-1:1.0", "00");
            } else if (step == QLatin1String("port")) {
                m_paths[step] = usb.addPort(m_paths["interface"], "ttyUSB0");
            } else if (step == QLatin1String("other")) {
                // Unlike the helper Other, which uses port 9, this puts the device on port 2, so
                // it is reported at 01020000.
                m_paths[step] = usb.add({"1-2", "fff0", "0002", "1", "2", "O", "other"});
            } else if (step == QLatin1String("foreign")) {
                m_paths[step] = usb.add({"1-3", "1d6b", "0002", "1", "3", "F", "foreign"});
            } else {
                QFAIL(qPrintable("unknown step " + step));
            }
        }
    }

    // The old text is dropped first, so a shorter table leaves no lines of a longer one behind.
    // The file closes when the function returns, and the library then reads the complete text.
    void WriteTable(const QByteArray& text) {
        QFile file(m_table);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(text), text.size());
    }

    // One folder serves the whole run and is removed with the test object; the table and the log
    // in it are rewritten or deleted by init.
    QTemporaryDir m_dir;
    QString m_table;
    QString m_log;
    std::unique_ptr<TMockUsb> m_usb;
    // Emptied in cleanup, since the paths belong to devices of a test bed that is gone by then.
    QMap<QString, QByteArray> m_paths;
};

// The guiless main makes a QCoreApplication, which applicationFilePath needs for starting this
// program again, and asks for no display.
QTEST_GUILESS_MAIN(TestZxdrv)
#include "tst_zxdrv.moc"
