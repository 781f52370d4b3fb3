/*
 * Runs the device listing against a scripted fake driver and checks what a caller gets back: the
 * outcome, the count, the two progress reports and the log. The log and the fake's script are
 * reset before each case; a case then fills the script, calls RetrieveDeviceList and compares. The
 * field-text cases need no driver: they build one record in memory and read its serial number and
 * description back. Reports reach the test through the callback it passes, log lines through
 * m_log.
 */
#include <clocale>

#include <QtTest>

#include "FakeZxdrv.h"
#include "TempLog.h"
#include "device/ChipListing.h"
#include "log/DebugFile.h"

Q_DECLARE_METATYPE(TChipListOutcome)

// The listing behind "Find Devices" that the window and the command line
// share: its reports, its outcome for each kind of failure, the field texts.
class TestChipListing : public QObject {
    Q_OBJECT
private slots:
    // QCoreApplication takes over the environment's locale on Unix, so this puts the C library
    // back to "C" and number and text handling do not vary with the machine.
    void initTestCase() { std::setlocale(LC_ALL, "C"); }
    void init() {
        QVERIFY(m_log.Reset());
        // FakeZxdrv() is one object shared by the cases, so devices and statuses set by one row
        // would leak into the next without this fresh script.
        FakeZxdrv() = FakeZxdrvScript{};
    }

    void outcomes_data() {
        QTest::addColumn<ZX_STATUS>("createStatus");
        QTest::addColumn<ZX_STATUS>("getStatus");
        QTest::addColumn<int>("devices"); // K9R chips, then one other model when negative
        QTest::addColumn<TChipListOutcome>("outcome");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("logged");
        QTest::newRow("two chips")
            << ZX_OK << ZX_OK << 2 << TChipListOutcome::Listed << "Retrieved device list OK"
            << "Get K9R device list ";
        QTest::newRow("nothing attached")
            << ZX_OK << ZX_OK << 0 << TChipListOutcome::NothingAttached << "No Devices found"
            << "Failed to get device count - err = 0";
        QTest::newRow("only another model")
            << ZX_OK << ZX_OK << -1 << TChipListOutcome::NoK9RChip << "No Devices found"
            << "No K9 R devices attached";
        QTest::newRow("counting fails") << ZX_NO_MODEL_TABLE << ZX_OK << 2
                                        << TChipListOutcome::DriverFailed << "No Devices found"
                                        << "Failed to get device count - err = 5";
        QTest::newRow("listing fails")
            << ZX_OK << ZX_NO_LIST << 2 << TChipListOutcome::DriverFailed << "No Devices found"
            << "Failed to get device list - err = 4";
    }
    void outcomes() {
        QFETCH(ZX_STATUS, createStatus);
        QFETCH(ZX_STATUS, getStatus);
        QFETCH(int, devices);
        QFETCH(TChipListOutcome, outcome);
        QFETCH(QString, last);
        QFETCH(QString, logged);
        FakeZxdrv().createStatus = createStatus;
        FakeZxdrv().getStatus = getStatus;
        // The sign picks the model and the size the number: 2 gives two type 5 records, K9R-0 and
        // K9R-1, while -1 gives one type 3 record.
        for (int i = 0; i < std::abs(devices); ++i)
            FakeZxdrv().devices.push_back(
                MakeNode(devices < 0 ? 3 : 5, 0x01010000u + i, "K9R-" + std::to_string(i), "chip"));

        TADeviceInfoNode chips;
        // -7 is a count no listing can give, so finding it afterwards proves that a failed call
        // left the count alone.
        std::int32_t count = -7;
        QStringList reports;
        QCOMPARE(RetrieveDeviceList(chips, count,
                                    [&reports](const std::string& message) {
                                        reports << QString::fromStdString(message);
                                    }),
                 outcome);
        QCOMPARE(reports, (QStringList{"Retrieving device list", last}));
        QCOMPARE(count, outcome == TChipListOutcome::Listed ? std::int32_t(devices) : -7);
        // The driver steps go to the log only; the reports are the caller's.
        QCOMPARE(m_log.Messages().first(), QStringLiteral("Get K9R device count"));
        QCOMPARE(m_log.Messages().last(), logged);
    }

    void fieldTexts_data() {
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<QByteArray>("description");
        QTest::newRow("short texts") << QByteArray("ZX9R0001A") << QByteArray("K9R converter");
        QTest::newRow("both fields full, no zero byte")
            << QByteArray("0123456789ABCDEF") << QByteArray(64, 'd');
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // Where char is signed these bytes are negative; they must come back as the same bytes,
        // neither converted nor cut off.
        QTest::newRow("bytes above 127") << QByteArray("\xe9\xff") << QByteArray("\x80");
    }
    void fieldTexts() {
        QFETCH(QByteArray, serial);
        QFETCH(QByteArray, description);
        // A full field is followed by non-zero bytes (the description, the
        // reserved word), so a reader that ran past the width would show them.
        DeviceInfoNode chip = MakeNode(5, 1, serial.toStdString(), description.toStdString());
        chip.Reserved = 0x41414141;
        QCOMPARE(QByteArray::fromStdString(SerialNumberText(chip)), serial);
        QCOMPARE(QByteArray::fromStdString(DescriptionText(chip)), description);
    }

private:
    TempLog m_log;
};

QTEST_GUILESS_MAIN(TestChipListing)
#include "tst_chiplisting.moc"
