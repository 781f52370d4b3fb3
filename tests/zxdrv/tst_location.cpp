/*
 * Checks the conversion between a USB bus number with a port path and one 32-bit identifier, in
 * both directions. Fixed rows are encoded, decoded and turned into a short name and a phrase;
 * other rows hold identifiers that must be refused. A last sweep decodes many identifiers and
 * encodes the results again, so that two of them cannot stand for one place. The functions take
 * plain strings and numbers, so no simulated device is needed and the tests share no state.
 */
#include <QtTest>

#include "zxdrv/Location.h"

using Ports = std::vector<std::uint32_t>;
// Lets a table cell hold a port list: addColumn keeps it as a QVariant and QFETCH takes it back
// out.
Q_DECLARE_METATYPE(Ports)

// The location identifier, encoded from the kernel's attributes and decoded
// again, in one place for the library and the programs.
class TestLocation : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data() {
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
        QTest::newRow("root port above 15") << QByteArray("2") << QByteArray("16.1") << 0x02101000u
                                            << 2u << Ports{16, 1} << "2-16.1"
                                            << "USB bus 2, port 16.1";
    }
    void roundTrip() {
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
    void notALocation_data() {
        QTest::addColumn<quint32>("id");
        QTest::newRow("0: the location did not fit") << 0u;
        QTest::newRow("ports without a bus") << 0x00023000u;
        QTest::newRow("hub port without a root port") << 0x01003000u;
        // Bus 1 and root port 2 are followed by the digits 0, 3, 0, 0: hub ports must fill their
        // digits from the left, so a port behind an empty level belongs to no path.
        QTest::newRow("gap in the chain") << 0x01020300u;
        QTest::newRow("gap before the deepest port") << 0x01023004u;
    }
    void notALocation() {
        QFETCH(quint32, id);
        QVERIFY(!zxdrv::DecodeLocationId(id));
        QCOMPARE(zxdrv::LocationName(id), std::string());
        QCOMPARE(zxdrv::LocationWords(id), std::string("unknown USB location"));
    }

    // Every identifier that decodes names a location that encodes back to it.
    void decodedIdentifiersEncodeBack() {
        int decoded = 0;
        // Each upper half meets 65536 lower halves. The first has no root port, so it decodes with
        // a lower half of 0 and no other; the rest have root ports 1, 255 and 7.
        for (const std::uint32_t high : {0x01000000u, 0x01010000u, 0x01FF0000u, 0xFF070000u}) {
            for (std::uint32_t low = 0; low <= 0xFFFF; ++low) {
                const std::uint32_t id = high | low;
                const auto location = zxdrv::DecodeLocationId(id);
                if (!location)
                    continue;
                ++decoded;
                // A root hub has the path "0" in sysfs, so an empty port list is turned back into
                // that before encoding.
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
};

QTEST_APPLESS_MAIN(TestLocation)
#include "tst_location.moc"
