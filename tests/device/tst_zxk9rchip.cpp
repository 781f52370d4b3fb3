/*
 * Checks three uses of the chip driver against a scripted fake: listing the attached chips,
 * finding the serial port of a chip by its location, and watching for chips that come and go. A
 * case loads the global script with devices, statuses or ports, calls the code, then compares the
 * result with the log and with the fake's own call counters, which show how far a call got before
 * it gave up. The monitor cases also poll the monitor's descriptor, because an event loop depends
 * on it being readable exactly while changes wait. Script and log are renewed before each case.
 */
#include <poll.h>

#include <clocale>
#include <cstring>

#include <QtTest>

#include "FakeZxdrv.h"
#include "TempLog.h"
#include "device/ChipChanges.h"
#include "device/ChipListing.h"
#include "device/ChipPort.h"
#include "device/ZXK9RChip.h"
#include "log/DebugFile.h"

using Nodes = std::vector<DeviceInfoNode>;
using Changes = std::vector<ZX_DEVICE_CHANGE>;
Q_DECLARE_METATYPE(Nodes)
Q_DECLARE_METATYPE(Changes)
Q_DECLARE_METATYPE(TChipListOutcome)

namespace {

// With a zero time-out poll answers at once: 1 when the descriptor has something to report, 0 when
// nothing waits and -1 on an error, which counts as not readable here.
bool Readable(int descriptor) {
    pollfd watched{descriptor, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

} // namespace

class TestZXK9RChip : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { std::setlocale(LC_ALL, "C"); }
    void init() {
        QVERIFY(m_log.Reset());
        // The script also holds the call counters, so a fresh one is what lets a case expect exact
        // numbers of calls.
        FakeZxdrv() = FakeZxdrvScript{};
    }

    void keepsOnlyK9RChips_data() {
        QTest::addColumn<Nodes>("devices");
        // The number of records the fake says it wrote; the rows that do not tamper with it use
        // -1.
        QTest::addColumn<qint64>("claimed");
        QTest::addColumn<Nodes>("expected");
        const auto a = MakeNode(5, 0x1010, "K9R-A", "first chip");
        const auto b = MakeNode(5, 0x2020, "K9R-B", "second chip");
        const auto other = MakeNode(3, 0x3030, "OTHER", "other model");
        // Sixteen characters fill the serial field to its last byte and leave no room for a zero
        // byte, so the record must be copied by size and not as a string.
        const auto full = MakeNode(5, 7, "0123456789ABCDEF", "sixteen wide serial");
        const auto blank = MakeNode(5, 8, "", "no serial");
        QTest::newRow("two K9R and one other model")
            << Nodes{a, other, b} << qint64(-1) << Nodes{a, b};
        QTest::newRow("library order is kept") << Nodes{b, a} << qint64(-1) << Nodes{b, a};
        QTest::newRow("16-character serial and empty serial")
            << Nodes{full, blank} << qint64(-1) << Nodes{full, blank};
        // Two devices are attached but 1000 are claimed: the reader has to stop at the room it
        // made, or it would run past its own buffer. Of the two, just the K9R chip stays.
        QTest::newRow("library claims more records than it had room for")
            << Nodes{other, a} << qint64(1000) << Nodes{a};
        // Two were counted and one written, so the second slot holds no record from the library
        // and must not appear in the result.
        QTest::newRow("library writes fewer records than counted")
            << Nodes{a, b} << qint64(1) << Nodes{a};
    }
    void keepsOnlyK9RChips() {
        QFETCH(Nodes, devices);
        QFETCH(qint64, claimed);
        QFETCH(Nodes, expected);
        FakeZxdrv().devices = devices;
        FakeZxdrv().claimedWritten = claimed;

        TADeviceInfoNode chips;
        std::int32_t count = 0;
        QVERIFY(ListAttachedChips(chips, count));
        QCOMPARE(count, std::int32_t(expected.size()));
        QCOMPARE(chips.size(), expected.size());
        // The sizes were compared first, and a failed QCOMPARE leaves the function, so the index
        // is valid in both lists. Comparing raw bytes covers the whole record, including fields
        // the texts do not show.
        for (std::size_t i = 0; i < expected.size(); ++i)
            QVERIFY2(std::memcmp(&chips[i], &expected[i], sizeof(DeviceInfoNode)) == 0,
                     qPrintable(QStringLiteral("record %1 differs: got %2, expected %3")
                                    .arg(i)
                                    .arg(QString::fromStdString(DescribeNode(chips[i])),
                                         QString::fromStdString(DescribeNode(expected[i])))));
        // The whole log is compared, so an extra failure line in any of these rows would fail the
        // case too. The trailing blank belongs to the text.
        QCOMPARE(m_log.Messages(), (QStringList{"Get K9R device count", "Get K9R device list "}));
    }

    void unwritableLogEndsTheCall() {
        // A folder cannot be opened as a log file, so the first log line throws. The exception
        // must pass through the listing, and since that line comes before the driver is asked,
        // createCalls stays 0.
        LogFilePath = m_log.Folder().toStdString();
        FakeZxdrv().devices = {MakeNode(5, 1, "A", "a")};
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        QVERIFY_THROWS_EXCEPTION(TInOutError, ListAttachedChips(chips, count));
        QCOMPARE(FakeZxdrv().createCalls, 0);
    }

    void findChipPort_data() {
        QTest::addColumn<uint>("status");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("calls");
        QTest::addColumn<int>("growingCalls"); // calls that each make the name 30 bytes longer
        const QString longName = "/dev/serial/by-path/" + QString(200, 'p');
        QTest::newRow("port") << 0u << QStringLiteral("/dev/ttyUSB0") << true << 1 << 0;
        // The name is 20 + 200 = 220 characters: the first call finds too little room and the
        // second, with more, gets it whole.
        QTest::newRow("name longer than the first room: asked again")
            << 0u << longName << true << 2 << 0;
        // The name grew between the calls: asked until it fits, and no
        // more than a few times when it never does.
        QTest::newRow("name grew twice between the calls")
            << 0u << QString(100, 'p') << true << 3 << 2;
        // With 1000 growing calls the name outruns the room each time; after the eighth call the
        // search gives up and answers that there is no port.
        QTest::newRow("name that keeps growing") << 0u << QString(100, 'p') << false << 8 << 1000;
        // The driver reports success but has no name for this location, which must give an empty
        // optional and not an empty string.
        QTest::newRow("no port") << 0u << QString() << false << 1 << 0;
        QTest::newRow("device gone") << uint(ZX_DEVICE_GONE) << QString() << false << 1 << 0;
        QTest::newRow("no listing") << uint(ZX_NO_LIST) << QString() << false << 1 << 0;
    }
    void findChipPort() {
        QFETCH(uint, status);
        QFETCH(QString, port);
        QFETCH(bool, found);
        QFETCH(int, calls);
        QFETCH(int, growingCalls);
        FakeZxdrv().portGrowth = 30;
        FakeZxdrv().portGrowthCalls = growingCalls;
        FakeZxdrv().portStatus = status;
        if (!port.isEmpty())
            FakeZxdrv().ports[0x01010000] = port.toStdString();
        // A second chip's port is there in every row, so the rows without a port also prove that a
        // neighbour's name is not returned instead.
        FakeZxdrv().ports[0x01020000] = "/dev/ttyUSB1";
        const std::optional<std::string> answer = FindChipPort(0x01010000);
        QCOMPARE(answer.has_value(), found);
        // The name has grown by 30 for each growing call made: 100 characters and two growing
        // calls out of three give 100 + 30 * 2 = 160.
        if (found)
            QCOMPARE(QString::fromStdString(*answer),
                     port + QString(30 * std::min(growingCalls, calls), 'p'));
        QCOMPARE(FakeZxdrv().portCalls, calls);
    }

    void changeMonitorOpenFails() {
        FakeZxdrv().openMonitorStatus = ZX_NO_MODEL_TABLE;
        ZX_STATUS status = ZX_OK;
        // A failed open gives no monitor and passes the driver's status on. The status pointer may
        // be left out, and neither failure may leave a monitor open in the driver.
        QVERIFY(!TChipChangeMonitor::Open(&status));
        QCOMPARE(status, ZX_NO_MODEL_TABLE);
        QVERIFY(!TChipChangeMonitor::Open());
        QCOMPARE(FakeZxdrvOpenMonitors(), 0);
    }

    void changeMonitorFoldsK9RChanges_data() {
        QTest::addColumn<Changes>("burst");
        QTest::addColumn<bool>("added");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("changed");
        const std::uint32_t loc = 0x01010000;
        QTest::newRow("plugging burst of one chip")
            << Changes{MakeChange(ZX_DEVICE_ADDED, 5, loc), MakeChange(ZX_DEVICE_CHANGED, 5, loc),
                       MakeChange(ZX_DEVICE_CHANGED, 5, loc)}
            << true << false << true;
        QTest::newRow("unplugging")
            << Changes{MakeChange(ZX_DEVICE_REMOVED, 5, loc)} << false << true << false;
        QTest::newRow("another model only")
            << Changes{MakeChange(ZX_DEVICE_ADDED, 3, loc), MakeChange(ZX_DEVICE_REMOVED, 3, loc)}
            << false << false << false;
        // The added record belongs to the other model and must not set the flag, although a K9R
        // record in the same burst sets another one: records are filtered one by one, not by
        // burst.
        QTest::newRow("another model and a K9R port")
            << Changes{MakeChange(ZX_DEVICE_ADDED, 3, loc), MakeChange(ZX_DEVICE_CHANGED, 5, 2)}
            << false << false << true;
    }
    void changeMonitorFoldsK9RChanges() {
        QFETCH(Changes, burst);
        QFETCH(bool, added);
        QFETCH(bool, removed);
        QFETCH(bool, changed);
        // The status starts at a value other than ZX_OK, so the comparison below proves that a
        // successful Open writes it.
        ZX_STATUS status = ~0u;
        auto monitor = TChipChangeMonitor::Open(&status);
        QVERIFY(monitor);
        QCOMPARE(status, ZX_OK);
        QVERIFY(!Readable(monitor->Descriptor()));
        // The order matters: the descriptor is quiet before the burst, readable after it and quiet
        // again once ReadChanges has taken it. A descriptor left readable would keep an event loop
        // spinning.
        QVERIFY(FakeZxdrvNotify(burst));
        QVERIFY(Readable(monitor->Descriptor()));
        const TChipChanges changes = monitor->ReadChanges();
        QCOMPARE(changes.added, added);
        QCOMPARE(changes.removed, removed);
        QCOMPARE(changes.changed, changed);
        // One burst, one answer: nothing is left to wake the loop again.
        QVERIFY(!Readable(monitor->Descriptor()));
        QVERIFY(!monitor->ReadChanges().Any());
        // Destroying the monitor closes it in the driver as well, so the fake then has nobody left
        // to notify and returns false.
        monitor.reset();
        QCOMPARE(FakeZxdrvOpenMonitors(), 0);
        QVERIFY(!FakeZxdrvNotify(burst));
    }

    // The listing behind "Find Devices" that the window and the command
    // line share, and the driver calls under it: its reports, its outcome
    // for each kind of failure, what each failure logs and leaves alone.
    void listingOutcomes_data() {
        QTest::addColumn<ZX_STATUS>("createStatus");
        QTest::addColumn<ZX_STATUS>("getStatus");
        QTest::addColumn<int>("devices"); // K9R chips, or other models when negative
        QTest::addColumn<TChipListOutcome>("outcome");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QStringList>("log");
        // How often the list itself is asked for: 0 when counting already ends the call, 1 when it
        // gets past that step.
        QTest::addColumn<int>("getCalls");
        const QString counting = "Get K9R device count";
        const QString listing = "Get K9R device list ";
        QTest::newRow("two chips")
            << ZX_OK << ZX_OK << 2 << TChipListOutcome::Listed << "Retrieved device list OK"
            << QStringList{counting, listing} << 1;
        QTest::newRow("nothing attached")
            << ZX_OK << ZX_OK << 0 << TChipListOutcome::NothingAttached << "No Devices found"
            << QStringList{counting, "Failed to get device count - err = 0"} << 0;
        QTest::newRow("only other models")
            << ZX_OK << ZX_OK << -2 << TChipListOutcome::NoK9RChip << "No Devices found"
            << QStringList{counting, listing, "No K9 R devices attached"} << 1;
        QTest::newRow("counting fails")
            << ZX_NO_MODEL_TABLE << ZX_OK << 2 << TChipListOutcome::DriverFailed
            << "No Devices found" << QStringList{counting, "Failed to get device count - err = 5"}
            << 0;
        // The status decides before the models are looked at: with the same device attached and no
        // error, the outcome would be NoK9RChip.
        QTest::newRow("counting fails, another model attached")
            << ZX_STATUS(3) << ZX_OK << -1 << TChipListOutcome::DriverFailed << "No Devices found"
            << QStringList{counting, "Failed to get device count - err = 3"} << 0;
        QTest::newRow("listing fails")
            << ZX_OK << ZX_NO_LIST << 2 << TChipListOutcome::DriverFailed << "No Devices found"
            << QStringList{counting, listing, "Failed to get device list - err = 4"} << 1;
        // The status is unsigned and must be logged so; printed as a signed 32-bit number,
        // 4000000000 would read -294967296.
        QTest::newRow("listing fails with a status above 2^31")
            << ZX_OK << ZX_STATUS(4000000000u) << -1 << TChipListOutcome::DriverFailed
            << "No Devices found"
            << QStringList{counting, listing, "Failed to get device list - err = 4000000000"} << 1;
    }
    void listingOutcomes() {
        QFETCH(ZX_STATUS, createStatus);
        QFETCH(ZX_STATUS, getStatus);
        QFETCH(int, devices);
        QFETCH(TChipListOutcome, outcome);
        QFETCH(QString, last);
        QFETCH(QStringList, log);
        QFETCH(int, getCalls);
        FakeZxdrv().createStatus = createStatus;
        FakeZxdrv().getStatus = getStatus;
        for (int i = 0; i < std::abs(devices); ++i)
            FakeZxdrv().devices.push_back(
                MakeNode(devices < 0 ? 3 : 5, 0x01010000u + i, "K9R-" + std::to_string(i), "chip"));
        // The calls below change the fake's counters, so the script is kept as it was before them
        // and the second half starts from the same state.
        const FakeZxdrvScript script = FakeZxdrv();
        const std::int32_t listedCount =
            outcome == TChipListOutcome::Listed ? std::int32_t(devices) : -7;

        // The driver calls alone: a failure leaves the count as it was.
        TADeviceInfoNode chips;
        std::int32_t count = -7;
        QCOMPARE(ListAttachedChips(chips, count), outcome == TChipListOutcome::Listed);
        QCOMPARE(count, listedCount);
        QCOMPARE(m_log.Messages(), log);
        QCOMPARE(FakeZxdrv().getCalls, getCalls);

        // The listing: the driver steps go to the log only; the reports are
        // the caller's.
        QVERIFY(m_log.Reset());
        // Without the fresh log and script the second run would add to the first, giving twice the
        // log lines and twice the getCalls.
        FakeZxdrv() = script;
        count = -7;
        QStringList reports;
        QCOMPARE(RetrieveDeviceList(chips, count,
                                    [&reports](const std::string& message) {
                                        reports << QString::fromStdString(message);
                                    }),
                 outcome);
        QCOMPARE(reports, (QStringList{"Retrieving device list", last}));
        QCOMPARE(count, listedCount);
        QCOMPARE(m_log.Messages(), log);
        QCOMPARE(FakeZxdrv().getCalls, getCalls);
    }

    void fieldTexts_data() {
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<QByteArray>("description");
        QTest::newRow("short texts") << QByteArray("ZX9R0001A") << QByteArray("K9R converter");
        QTest::newRow("both fields full, no zero byte")
            << QByteArray("0123456789ABCDEF") << QByteArray(64, 'd');
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("bytes above 127") << QByteArray("\xe9\xff") << QByteArray("\x80");
    }
    void fieldTexts() {
        QFETCH(QByteArray, serial);
        QFETCH(QByteArray, description);
        // A full field is followed by non-zero bytes (the description, the
        // reserved word), so a reader that ran past the width would show them.
        DeviceInfoNode chip = MakeNode(5, 1, serial.toStdString(), description.toStdString());
        // These four bytes read as "AAAA" and would appear at the end of a 64-character
        // description if the reader went on past the field.
        chip.Reserved = 0x41414141;
        QCOMPARE(QByteArray::fromStdString(SerialNumberText(chip)), serial);
        QCOMPARE(QByteArray::fromStdString(DescriptionText(chip)), description);
    }

private:
    TTempLog m_log;
};

// No window is used, so a QCoreApplication is enough and the cases run without a display. The
// class sits in a source file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestZXK9RChip)
#include "tst_zxk9rchip.moc"
