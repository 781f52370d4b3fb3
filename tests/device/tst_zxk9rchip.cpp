#include <clocale>
#include <cstring>

#include <QtTest>

#include "FakeZxdrv.h"
#include "TempLog.h"
#include "device/ZXK9RChip.h"
#include "log/DebugFile.h"

using Nodes = std::vector<DeviceInfoNode>;
Q_DECLARE_METATYPE(Nodes)

class TestZXK9RChip : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { std::setlocale(LC_ALL, "C"); }
    void init() {
        QVERIFY(m_log.Reset());
        FakeZxdrv() = FakeZxdrvScript{};
    }

    void keepsOnlyK9RChips_data() {
        QTest::addColumn<Nodes>("devices");
        QTest::addColumn<qint64>("claimed");
        QTest::addColumn<Nodes>("expected");
        const auto a = MakeNode(5, 0x1010, "K9R-A", "first chip");
        const auto b = MakeNode(5, 0x2020, "K9R-B", "second chip");
        const auto other = MakeNode(3, 0x3030, "OTHER", "other model");
        const auto full = MakeNode(5, 7, "0123456789ABCDEF", "sixteen wide serial");
        const auto blank = MakeNode(5, 8, "", "no serial");
        QTest::newRow("two K9R and one other model")
            << Nodes{a, other, b} << qint64(-1) << Nodes{a, b};
        QTest::newRow("library order is kept") << Nodes{b, a} << qint64(-1) << Nodes{b, a};
        QTest::newRow("16-character serial and empty serial")
            << Nodes{full, blank} << qint64(-1) << Nodes{full, blank};
        QTest::newRow("library claims more records than it had room for")
            << Nodes{other, a} << qint64(1000) << Nodes{a};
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
        for (std::size_t i = 0; i < expected.size(); ++i)
            QVERIFY2(std::memcmp(&chips[i], &expected[i], sizeof(DeviceInfoNode)) == 0,
                     qPrintable(QStringLiteral("record %1 differs: got %2, expected %3")
                                    .arg(i)
                                    .arg(QString::fromStdString(DescribeNode(chips[i])),
                                         QString::fromStdString(DescribeNode(expected[i])))));
        QCOMPARE(m_log.Messages(), (QStringList{"Get K9R device count", "Get K9R device list "}));
    }

    void failures_data() {
        QTest::addColumn<Nodes>("devices");
        QTest::addColumn<uint>("createStatus");
        QTest::addColumn<uint>("getStatus");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("getCalls");
        const auto other = MakeNode(3, 1, "OTHER", "other model");
        QTest::newRow("counting fails")
            << Nodes{other} << 3u << 0u
            << QStringList{"Get K9R device count", "Failed to get device count - err = 3"} << 0;
        QTest::newRow("nothing attached")
            << Nodes{} << 0u << 0u
            << QStringList{"Get K9R device count", "Failed to get device count - err = 0"} << 0;
        QTest::newRow("listing fails")
            << Nodes{other} << 0u << 4000000000u
            << QStringList{"Get K9R device count", "Get K9R device list ",
                           "Failed to get device list - err = 4000000000"}
            << 1;
        QTest::newRow("only other models")
            << Nodes{other, other} << 0u << 0u
            << QStringList{"Get K9R device count", "Get K9R device list ",
                           "No K9 R devices attached"}
            << 1;
    }
    void failures() {
        QFETCH(Nodes, devices);
        QFETCH(uint, createStatus);
        QFETCH(uint, getStatus);
        QFETCH(QStringList, log);
        QFETCH(int, getCalls);
        FakeZxdrv().devices = devices;
        FakeZxdrv().createStatus = createStatus;
        FakeZxdrv().getStatus = getStatus;

        TADeviceInfoNode chips;
        std::int32_t count = -7;
        QVERIFY(!ListAttachedChips(chips, count));
        QCOMPARE(count, -7);
        QCOMPARE(m_log.Messages(), log);
        QCOMPARE(FakeZxdrv().getCalls, getCalls);
    }

    void unwritableLogEndsTheCall() {
        LogFilePath = m_log.Folder().toStdString();
        FakeZxdrv().devices = {MakeNode(5, 1, "A", "a")};
        TADeviceInfoNode chips;
        std::int32_t count = 0;
        QVERIFY_THROWS_EXCEPTION(TInOutError, ListAttachedChips(chips, count));
        QCOMPARE(FakeZxdrv().createCalls, 0);
    }

private:
    TempLog m_log;
};

QTEST_GUILESS_MAIN(TestZXK9RChip)
#include "tst_zxk9rchip.moc"
