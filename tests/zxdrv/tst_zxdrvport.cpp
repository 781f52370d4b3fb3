// The serial port of a listed device, found below its interfaces, with the
// real library over devices simulated by umockdev.
#include "ZxdrvBed.h"

#include <clocale>
#include <cstring>

#include <QtTest>

#include "device/ChipPort.h"
#include "device/ZXK9RChip.h"
#include "log/DebugFile.h"
#include "zxdrv/zxdrv.h"

namespace {

// The LocId of a chip added as "1-1" with port "1", the socket most tests use.
constexpr std::uint32_t FirstSocket = 0x01010000; // bus 1, port 1

// The name stays empty unless the status is ZX_OK, so rows that expect a failure compare against
// an empty name.
struct TPort {
    ZX_STATUS status = ~0u;
    QByteArray name;
};

// Asks with ample room. The size goes in as the room and comes back as the length with the closing
// zero, hence the minus one: "/dev/ttyUSB0" comes back as 13 and gives 12 characters. The 'x'
// filling would show in the name if the library reported more than it wrote.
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

// Makes the listing in which AskPort looks up a LocId, so it has to run first. A failure gives 0,
// which no test here expects as its count.
std::uint32_t List() {
    std::uint32_t n = 0;
    return ZX_CreateDeviceInfoList(&n) == ZX_OK ? n : 0;
}

} // namespace

class TestZxdrvPort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { std::setlocale(LC_ALL, "C"); }
    void init() {
        m_bed = std::make_unique<TZxdrvBed>();
        QVERIFY(m_bed->Valid());
        // Every bed has its own path, so the log is pointed there anew for each test.
        LogFilePath = m_bed->Path(QStringLiteral("LogFile.txt")).toStdString();
    }
    void cleanup() { m_bed.reset(); }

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
        // Interface 01 is made first and has the lower port name, yet 00 wins: neither the order
        // of making nor the name decides.
        QTest::newRow("two interfaces: the first by interface number")
            << QByteArrayList{"01:ttyUSB0", "00:ttyUSB9"} << ZX_OK << QByteArray("/dev/ttyUSB9");
        // 0a is 10 and comes after 02. Read as decimal it would stop at the "a", count as 0 and
        // wrongly put ttyUSB1 first.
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
        TMockUsb& usb = m_bed->Usb();
        const QByteArray chip = usb.add(BedK9R("1-1", "1", "A"));
        for (const QByteArray& interface : interfaces) {
            // "00:+ttyUSB0" splits into number "00" and node "+ttyUSB0"; the plus is then cut off
            // and remembered. "00:" leaves an empty node, and no port is added.
            const QByteArray number = interface.left(2);
            const QByteArray path = usb.addInterface(chip, "1-1:1." + number, number);
            QByteArray node = interface.mid(3);
            const bool viaUsbSerial = node.startsWith('+');
            if (viaUsbSerial)
                node.remove(0, 1);
            if (!node.isEmpty())
                usb.addPort(path, node, viaUsbSerial);
        }
        // The listing is made once all interfaces and ports are in place.
        QCOMPARE(List(), 1u);
        const TPort found = AskPort(FirstSocket);
        QCOMPARE(found.status, ZX_STATUS(status));
        QCOMPARE(found.name, port);
    }

    // A hub's interface is not the chip's: only ports below the chip count.
    void eachChipItsOwnPort() {
        // The ports are given crosswise, ttyUSB0 to the second chip and ttyUSB1 to the first, so
        // handing them out in order of name would fail. The third chip has an interface but no
        // port and must not be given a neighbour's.
        TMockUsb& usb = m_bed->Usb();
        const QByteArray first = usb.add(BedK9R("1-1", "1", "A"));
        const QByteArray second = usb.add(BedK9R("1-2", "2", "B"));
        usb.addPort(usb.addInterface(second, "1-2:1.0", "00"), "ttyUSB0");
        usb.addPort(usb.addInterface(first, "1-1:1.0", "00"), "ttyUSB1");
        usb.addInterface(usb.add(BedK9R("1-3", "3", "C")), "1-3:1.0", "00");
        QCOMPARE(List(), 3u);
        QCOMPARE(AskPort(0x01010000).name, QByteArray("/dev/ttyUSB1"));
        QCOMPARE(AskPort(0x01020000).name, QByteArray("/dev/ttyUSB0"));
        QCOMPARE(AskPort(0x01030000).status, ZX_NO_PORT);
    }

    void portGoneBetweenListingAndAsking() {
        TMockUsb& usb = m_bed->Usb();
        const QByteArray chip = usb.add(BedK9R("1-1", "1", "A"));
        const QByteArray port = usb.addPort(usb.addInterface(chip, "1-1:1.0", "00"), "ttyUSB0");
        QCOMPARE(List(), 1u);
        QCOMPARE(AskPort(FirstSocket).name, QByteArray("/dev/ttyUSB0"));
        usb.remove(port);
        // The port is looked up at each question and not remembered from the listing; the chip
        // itself is still there, so the answer is "no port" and not "gone".
        QCOMPARE(AskPort(FirstSocket).status, ZX_NO_PORT);
        // A driver bound again is seen without listing again.
        usb.addPort(chip + "/1-1:1.0", "ttyUSB3");
        QCOMPARE(AskPort(FirstSocket).name, QByteArray("/dev/ttyUSB3"));
    }

    void deviceGoneBetweenListingAndAsking_data() {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("unplugged") << false;
        // The new chip has the same LocId and differs in its serial number, so finding something
        // in the socket is not enough: the answer must be about the chip that was listed.
        QTest::newRow("another chip in the same socket") << true;
    }
    void deviceGoneBetweenListingAndAsking() {
        QFETCH(bool, replaced);
        TMockUsb& usb = m_bed->Usb();
        const QByteArray chip = usb.add(BedK9R("1-1", "1", "A"));
        usb.addPort(usb.addInterface(chip, "1-1:1.0", "00"), "ttyUSB0");
        QCOMPARE(List(), 1u);
        usb.remove(chip);
        if (replaced)
            usb.add(BedK9R("1-1", "1", "B"));
        // "Gone" is for a chip that was listed and is no longer there; a LocId that was not in the
        // listing gets ZX_DEVICE_NOT_FOUND instead.
        QCOMPARE(AskPort(FirstSocket).status, ZX_DEVICE_GONE);
    }

    void locationNotInTheListing_data() {
        QTest::addColumn<uint>("locId");
        // Bus 1, port 2, where nothing is plugged in.
        QTest::newRow("another socket") << 0x01020000u;
        QTest::newRow("0, the place that does not fit") << 0u;
    }
    void locationNotInTheListing() {
        QFETCH(uint, locId);
        TMockUsb& usb = m_bed->Usb();
        usb.addPort(usb.addInterface(usb.add(BedK9R("1-1", "1", "A")), "1-1:1.0", "00"), "ttyUSB0");
        // A chip whose place does not fit has LocId 0 but is not found by it.
        usb.addPort(usb.addInterface(usb.add(BedK9R("1-9", "1.2.3.4.5.6", "Z")), "1-9:1.0", "00"),
                    "ttyUSB1");
        // Both chips are in the listing, so the 0 row is refused although an entry with LocId 0
        // and a port exists. Several such chips would share that 0, which makes it useless for
        // telling them apart.
        QCOMPARE(List(), 2u);
        QCOMPARE(AskPort(locId).status, ZX_DEVICE_NOT_FOUND);
    }

    void roomForTheName() {
        TMockUsb& usb = m_bed->Usb();
        usb.addPort(usb.addInterface(usb.add(BedK9R("1-1", "1", "A")), "1-1:1.0", "00"), "ttyUSB0");
        QCOMPARE(List(), 1u);
        // Exactly the 12 characters of "/dev/ttyUSB0" and the closing zero.
        char name[13];
        std::memset(name, 'x', sizeof name);
        std::uint32_t size = 12; // "/dev/ttyUSB0" without its zero
        // With too little room the call writes the needed size, 13, and leaves the buffer
        // untouched. The same variable can then go straight into the second call, which succeeds
        // with no byte to spare.
        QCOMPARE(ZX_GetDevicePort(FirstSocket, name, &size), ZX_BUFFER_TOO_SMALL);
        QCOMPARE(size, 13u);
        QCOMPARE(name[0], 'x');
        QCOMPARE(ZX_GetDevicePort(FirstSocket, name, &size), ZX_OK);
        QCOMPARE(size, 13u);
        QCOMPARE(name, "/dev/ttyUSB0");
        // The size is still 13 here, so the missing buffer is the only thing wrong.
        QCOMPARE(ZX_GetDevicePort(FirstSocket, nullptr, &size), ZX_INVALID_ARGUMENT);
        QCOMPARE(ZX_GetDevicePort(FirstSocket, name, nullptr), ZX_INVALID_ARGUMENT);
    }

    // The program's own call, over the real library.
    void findChipPortOverTheLibrary() {
        TMockUsb& usb = m_bed->Usb();
        usb.addPort(usb.addInterface(usb.add(BedK9R("1-1", "1", "A")), "1-1:1.0", "00"), "ttyUSB0",
                    true);
        // This chip has no interface at all; for the program that is an empty optional, not an
        // error.
        usb.add(BedK9R("1-2", "2", "B"));
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        QVERIFY(ListAttachedChips(chips, count));
        QCOMPARE(count, 2);
        // The first chip's port sits below a usb-serial device, and the program's call must find
        // it there too.
        QCOMPARE(FindChipPort(chips[0].LocId), std::optional<std::string>("/dev/ttyUSB0"));
        QCOMPARE(FindChipPort(chips[1].LocId), std::nullopt);
    }

    // The recording "make demo" runs on: what the README promises of it.
    void demoRecording() {
        // The devices come from the recording alone; the test adds none itself.
        QVERIFY(m_bed->Usb().addRecording(TAGMARK_DEMO_RECORDING));
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        QVERIFY(ListAttachedChips(chips, count));
        QStringList rows;
        for (const DeviceInfoNode& chip : chips)
            rows << QString::asprintf("%s %08x ", chip.SerialNumber, chip.LocId) +
                        QString::fromStdString(FindChipPort(chip.LocId).value_or("none"));
        // The order counts as well as the content. The last two chips share bus 1, port 3 and
        // differ in the next digit of the LocId, 1 and 4.
        QCOMPARE(rows, (QStringList{"ZX9R0001A 01010000 /dev/ttyUSB1",
                                    "ZX9R0002B 01031000 /dev/ttyUSB2", "ZX9R0003C 01034000 none"}));
        // The other model of the maker is in the library's list, with its port.
        QCOMPARE(List(), 4u);
        QCOMPARE(AskPort(0x01020000).name, QByteArray("/dev/ttyUSB0"));
        QCOMPARE(AskPort(0x01034000).status, ZX_NO_PORT);
    }

private:
    std::unique_ptr<TZxdrvBed> m_bed;
};

// Supplies main() with an application object that needs no display. The moc file is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestZxdrvPort)
#include "tst_zxdrvport.moc"
