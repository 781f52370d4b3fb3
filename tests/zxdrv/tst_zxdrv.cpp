// glib before Qt: Qt defines "signals" as a keyword, glib uses it as a name.
#include "MockUsb.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <map>
#include <random>
#include <sys/stat.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "DeviceRecords.h"
#include "LogReader.h"
#include "device/ZXK9RChip.h"
#include "log/DebugFile.h"
#include "zxdrv/ModelTable.h"
#include "zxdrv/zxdrv.h"

using Devices = std::vector<TUsbDevice>;
using Records = QList<QByteArray>;
Q_DECLARE_METATYPE(Devices)

namespace {

// The test's own table; the shipped zxdrv.conf carries the same
// placeholder ids, so the whole-program rows can use either.
constexpr char TestTable[] = "fff0 0001 5 K9R\nfff0 0002 3 Other model\n";
constexpr std::uint32_t K9RId = 0xfff00001;
constexpr std::uint32_t OtherId = 0xfff00002;

TUsbDevice K9R(const QByteArray& name, const QByteArray& bus, const QByteArray& path,
               std::optional<QByteArray> serial, std::optional<QByteArray> product) {
    return {name, "fff0", "0001", bus, path, std::move(serial), std::move(product)};
}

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

QByteArray Bytes(const ZX_DEVICE_LIST_INFO_NODE& node) {
    return QByteArray(reinterpret_cast<const char*>(&node), sizeof node);
}

struct TListing {
    ZX_STATUS createStatus = ~0u;
    ZX_STATUS getStatus = ~0u;
    std::uint32_t counted = 0;
    Records records;
};

TListing ListDevices() {
    TListing listing;
    listing.createStatus = ZX_CreateDeviceInfoList(&listing.counted);
    if (listing.createStatus != ZX_OK)
        return listing;
    std::vector<ZX_DEVICE_LIST_INFO_NODE> nodes(listing.counted + 1);
    std::uint32_t written = listing.counted;
    listing.getStatus = ZX_GetDeviceInfoList(nodes.data(), &written);
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(written, nodes.size()); ++i)
        listing.records << Bytes(nodes[i]);
    return listing;
}

QStringList Describe(const zxdrv::TModelTable& table) {
    QStringList lines;
    for (const auto& entry : table)
        lines << QString::asprintf("%04x %04x %u ", entry.vendorId, entry.productId,
                                   entry.typeCode) +
                     QString::fromStdString(entry.name);
    return lines;
}

constexpr char FreshProcessVariable[] = "TST_ZXDRV_FRESH_PROCESS";

} // namespace

class TestZxdrv : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        std::setlocale(LC_ALL, "C");
        QVERIFY(m_dir.isValid());
        TMockUsb probe;
        const QByteArray path = probe.add(K9R("probe", "1", "1", "S", "P"));
        QVERIFY2(QFileInfo::exists(QString::fromLocal8Bit(path)),
                 "the test must run with LD_PRELOAD=libumockdev-preload.so.0");
    }

    void init() {
        m_usb = std::make_unique<TMockUsb>();
        m_table = m_dir.filePath(QStringLiteral("zxdrv.conf"));
        WriteTable(TestTable);
        qputenv("ZXDRV_CONF", m_table.toLocal8Bit());
        m_log = m_dir.filePath(QStringLiteral("LogFile.txt"));
        QFile::remove(m_log);
        LogFilePath = m_log.toStdString();
    }
    void cleanup() { m_usb.reset(); }

    // The library keeps its last listing for the life of the process, so
    // the call is made in a fresh run of this program: what ran before in
    // this one cannot matter.
    void getBeforeCreate() {
        if (!qEnvironmentVariableIsSet(FreshProcessVariable)) {
            QProcess fresh;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(FreshProcessVariable), QStringLiteral("1"));
            fresh.setProcessEnvironment(env);
            fresh.setProcessChannelMode(QProcess::MergedChannels);
            fresh.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("getBeforeCreate")});
            QVERIFY(fresh.waitForFinished(120000));
            QVERIFY2(fresh.exitStatus() == QProcess::NormalExit && fresh.exitCode() == 0,
                     fresh.readAll().constData());
            return;
        }
        ZX_DEVICE_LIST_INFO_NODE node{};
        std::memset(&node, 0xAB, sizeof node);
        const QByteArray before = Bytes(node);
        std::uint32_t n = 7;
        QCOMPARE(ZX_GetDeviceInfoList(&node, &n), ZX_NO_LIST);
        QCOMPARE(n, 7u);
        QCOMPARE(Bytes(node), before);
    }

    void listsTheMakersDevices_data() {
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<Records>("expected");
        QTest::newRow("no device") << Devices{} << Records{};
        QTest::newRow("two K9R chips and one other model of the maker")
            << Devices{K9R("1-3", "1", "3", "K9R-B", "second"),
                       Other("1-2", "fff0", "0002", "OTHER"),
                       K9R("1-1", "1", "1", "K9R-A", "first")}
            << Records{Record(5, K9RId, 0x01010000, "K9R-A", "first"),
                       Record(3, OtherId, 0x01090000, "OTHER", "other"),
                       Record(5, K9RId, 0x01030000, "K9R-B", "second")};
        QTest::newRow("device of another vendor left out")
            << Devices{Other("1-1", "1d6b", "0002", "HUB"), K9R("1-2", "1", "2", "K9R", "chip")}
            << Records{Record(5, K9RId, 0x01020000, "K9R", "chip")};
        QTest::newRow("unknown product of the maker left out")
            << Devices{Other("1-1", "fff0", "0009", "NEW"), K9R("1-2", "1", "2", "K9R", "chip")}
            << Records{Record(5, K9RId, 0x01020000, "K9R", "chip")};
        TUsbDevice interface = K9R("1-2:1.0", "1", "2", "IF", "interface");
        interface.devtype = "usb_interface";
        QTest::newRow("USB interface of a chip left out")
            << Devices{interface, K9R("1-2", "1", "2", "K9R", "chip")}
            << Records{Record(5, K9RId, 0x01020000, "K9R", "chip")};
        QTest::newRow("20-character serial cut to 16 without a zero byte")
            << Devices{K9R("1-1", "1", "1", "ABCDEFGHIJKLMNOPQRST", "chip")}
            << Records{Record(5, K9RId, 0x01010000, "ABCDEFGHIJKLMNOP", "chip")};
        QTest::newRow("missing serial and product strings")
            << Devices{K9R("1-1", "1", "1", std::nullopt, std::nullopt)}
            << Records{Record(5, K9RId, 0x01010000, "", "")};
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

    void locationFromBusAndPorts_data() {
        QTest::addColumn<QByteArray>("busnum");
        QTest::addColumn<QByteArray>("devpath");
        QTest::addColumn<uint>("expected");
        QTest::newRow("port on the root hub") << QByteArray("1") << QByteArray("2") << 0x01020000u;
        QTest::newRow("two hubs down") << QByteArray("3") << QByteArray("1.4.2") << 0x03014200u;
        QTest::newRow("five ports deep")
            << QByteArray("2") << QByteArray("7.1.2.3.15") << 0x0207123Fu;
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
        for (int round = 0; round < 2; ++round) {
            const TListing listing = ListDevices();
            QCOMPARE(listing.records.size(), 1);
            ZX_DEVICE_LIST_INFO_NODE node;
            std::memcpy(&node, listing.records[0].constData(), sizeof node);
            QCOMPARE(node.LocId, std::uint32_t(expected));
        }
    }

    void threeHundredDevicesInSysfsPathOrder() {
        std::vector<int> order(300);
        for (int i = 0; i < 300; ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(20240611));
        std::map<QByteArray, QByteArray> byPath;
        for (int i : order) {
            const QByteArray bus = QByteArray::number(1 + i / 100);
            const QByteArray port = QByteArray::number(1 + i % 100);
            const QByteArray name = bus + '-' + port;
            const QByteArray path = m_usb->add(K9R(name, bus, port, name, "chip " + name));
            byPath[path] =
                Record(5, K9RId, bus.toUInt() << 24 | port.toUInt() << 16, name, "chip " + name);
        }
        Records expected;
        for (const auto& [path, record] : byPath)
            expected << record;

        const TListing first = ListDevices();
        QCOMPARE(first.counted, 300u);
        QCOMPARE(first.records, expected);
        QCOMPARE(ListDevices().records, expected);
    }

    void listingKeepsToRoomAndCreateCount_data() {
        QTest::addColumn<uint>("room");
        QTest::newRow("no room") << 0u;
        QTest::newRow("room for one of three") << 1u;
        QTest::newRow("room for all three") << 3u;
        QTest::newRow("more room than devices") << 10u;
    }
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

        std::vector<ZX_DEVICE_LIST_INFO_NODE> nodes(12);
        std::memset(nodes.data(), 0xAB, nodes.size() * sizeof nodes[0]);
        const QByteArray untouched = Bytes(nodes.back());
        std::uint32_t n = room;
        QCOMPARE(ZX_GetDeviceInfoList(nodes.data(), &n), ZX_OK);
        const std::uint32_t written = std::min(room, 3u);
        QCOMPARE(n, written);
        for (std::size_t i = 0; i < nodes.size(); ++i)
            QCOMPARE(Bytes(nodes[i]), i < written ? all[i] : untouched);
    }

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
    }
    void modelTableFailures() {
        QFETCH(QString, kind);
        m_usb->add(K9R("1-1", "1", "1", "A", "a"));
        std::uint32_t n = 0;
        QCOMPARE(ZX_CreateDeviceInfoList(&n), ZX_OK);

        QTemporaryDir place;
        const QString path = place.filePath(QStringLiteral("zxdrv.conf"));
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        if (kind == QLatin1String("oversized")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(TestTable);
            file.write(QByteArray(1024 * 1024, '#'));
        }
        qputenv("ZXDRV_CONF", path.toLocal8Bit());

        n = 77;
        QCOMPARE(ZX_CreateDeviceInfoList(&n), ZX_NO_MODEL_TABLE);
        QCOMPARE(n, 77u);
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
        QTest::newRow("0x prefix and upper-case digits")
            << QByteArray("0xFFF0 0X00aB 5 K9R") << QStringList{"fff0 00ab 5 K9R"};
        QTest::newRow("comment after the fields, no final line end")
            << QByteArray("fff0 0001 5 K9R   # placeholder") << QStringList{"fff0 0001 5 K9R"};
        QTest::newRow("CR LF line ends and tabs")
            << QByteArray("a\t1\t5\tX\r\nb 2 3 Y rev B\r\n")
            << QStringList{"000a 0001 5 X", "000b 0002 3 Y rev B"};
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
        const QByteArray longest = prefix + QByteArray(255 - prefix.size(), 'N');
        QTest::newRow("255-character line kept, CR not counted")
            << longest + "\r\n"
            << QStringList{QString::fromLatin1(longest)};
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
        QTest::newRow("at most 1024 models") << many << first1024;
    }
    void parsesModelTable() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        QCOMPARE(Describe(zxdrv::ParseModelTable(std::string_view(text.constData(), text.size()))),
                 expected);
    }

    void firstOfTwoLinesForOneModelCounts() {
        const auto table = zxdrv::ParseModelTable("fff0 0001 5 K9R\nfff0 0001 3 Again\n");
        const zxdrv::TModelEntry* entry = zxdrv::FindModel(table, 0xfff0, 0x0001);
        QVERIFY(entry != nullptr);
        QCOMPARE(entry->typeCode, 5u);
        QVERIFY(zxdrv::FindModel(table, 0xfff0, 0x0002) == nullptr);
    }

    // ListAttachedChips over the real library and the zxdrv.conf shipped
    // beside it (no override), as the program runs it.
    void listAttachedChipsOverTheLibrary_data() {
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
            serials << QString::fromLatin1(node.SerialNumber,
                                           qsizetype(strnlen(node.SerialNumber, 16)));
            QCOMPARE(QByteArray(node.Description, qsizetype(strnlen(node.Description, 64))),
                     QByteArray("K9R USB serial converter"));
        }
        QCOMPARE(serials, (QStringList{"ZX9R0001A", "ZX9R0002B", "ZX9R0003C"}));
        QCOMPARE(count, 3);
    }

private:
    void WriteTable(const QByteArray& text) {
        QFile file(m_table);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(text), text.size());
    }

    QTemporaryDir m_dir;
    QString m_table;
    QString m_log;
    std::unique_ptr<TMockUsb> m_usb;
};

QTEST_GUILESS_MAIN(TestZxdrv)
#include "tst_zxdrv.moc"
