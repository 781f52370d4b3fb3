// Watching plugging with the real library: umockdev's test bed adds and
// removes devices and sends their uevents to this process.
#include "ZxdrvBed.h"

#include <poll.h>

#include <clocale>

#include <QtTest>

#include "device/ChipChanges.h"
#include "zxdrv/zxdrv.h"

namespace {

// Long enough for any machine; an event that comes returns at once.
constexpr int EventWaitMs = 10000;

// Polls without reading, so waiting events stay for the library to take. A wait of 0 asks for the
// state right now and does not block. A timeout gives 0 and an error -1, both false, and POLLIN is
// tested because poll also returns 1 for an error or hang-up alone.
bool Readable(int descriptor, int waitMs) {
    pollfd watched{descriptor, POLLIN, 0};
    return ::poll(&watched, 1, waitMs) == 1 && (watched.revents & POLLIN) != 0;
}

// One line for each change lets whole lists be compared and printed on failure: a K9R in the first
// socket gives "added 5 fff00001 01010000". The type is decimal, the ID and LocId eight
// hexadecimal digits. A kind the library may add later shows as "?" and matches no expected line.
QString Describe(const ZX_DEVICE_CHANGE& change) {
    const char* kind = change.Kind == ZX_DEVICE_ADDED     ? "added"
                       : change.Kind == ZX_DEVICE_REMOVED ? "removed"
                       : change.Kind == ZX_DEVICE_CHANGED ? "changed"
                                                          : "?";
    return QString::asprintf("%s %u %08x %08x", kind, change.Type, change.ID, change.LocId);
}

// A watch of the C interface, closed when it goes.
class TWatch {
public:
    // The status is kept for the test to compare, since a failed QCOMPARE in here would only leave
    // the constructor.
    TWatch() { status = ZX_OpenChangeMonitor(&monitor, &descriptor); }
    // A failed open leaves the monitor null, and there is nothing to close then. The descriptor is
    // not closed separately.
    ~TWatch() {
        if (monitor != nullptr)
            ZX_CloseChangeMonitor(monitor);
    }
    // A copy would close the same monitor a second time.
    TWatch(const TWatch&) = delete;
    TWatch& operator=(const TWatch&) = delete;

    // Every change waiting, until the library says none is left.
    QStringList ReadAll() {
        QStringList changes;
        ZX_DEVICE_CHANGE change{};
        ZX_STATUS read = ZX_OK;
        while ((read = ZX_ReadChange(monitor, &change)) == ZX_OK)
            changes << Describe(change);
        // Running out of changes is the normal end. Another status becomes an extra entry, so a
        // read that fails midway cannot pass for a shorter or empty list.
        if (read != ZX_NO_CHANGE)
            changes << QStringLiteral("status %1").arg(read);
        return changes;
    }

    ZX_STATUS status = ~0u;
    ZX_CHANGE_MONITOR* monitor = nullptr;
    int descriptor = -1;
};

} // namespace

class TestZxdrvChanges : public QObject {
    Q_OBJECT
private slots:
    // On Unix the application object takes over the locale of the environment before this runs;
    // "C" makes the tests independent of the machine.
    void initTestCase() { std::setlocale(LC_ALL, "C"); }
    // Runs before each data row too, so no device of one row is left for the next. The stored
    // paths belong to the former bed and must go with it.
    void init() {
        m_bed = std::make_unique<TZxdrvBed>();
        QVERIFY(m_bed->Valid());
        m_paths.clear();
    }
    // A watch is local to its test function and so is closed before the bed is destroyed, even
    // when a check fails and returns early.
    void cleanup() { m_bed.reset(); }

    // Steps before the watch opens, steps after, and what the watch
    // reports once the descriptor is readable. Steps: "chip" (a K9R at
    // bus 1 port 1), "interface" and "port" below it, "other" (the other
    // model of the table, port 2), "foreign" (a device the table does not
    // name, port 3); "-" before a step unplugs what it made.
    void reportsNamedDevices_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("expected");
        // What every line about the chip shares: type 5, its ID, then bus 1 and port 1 in the two
        // upper bytes of the LocId.
        const QString k9r = QStringLiteral("5 fff00001 01010000");
        QTest::newRow("K9R plugged in")
            << QStringList{} << QStringList{"chip"} << QStringList{"added " + k9r};
        // The removal must name type, ID and LocId in full, although the device can no longer be
        // looked up when the watch reads.
        QTest::newRow("K9R attached before the watch, unplugged")
            << QStringList{"chip"} << QStringList{"-chip"} << QStringList{"removed " + k9r};
        // Gone before the events are read: the list it would refresh is
        // the same as before.
        QTest::newRow("K9R plugged in and out before the watch reads")
            << QStringList{} << QStringList{"chip", "-chip"} << QStringList{};
        // The socket looks the same before and after, yet both changes are reported and in order,
        // because the chip now in it need not be the one that was there.
        QTest::newRow("K9R unplugged and plugged in again before the watch reads")
            << QStringList{"chip"} << QStringList{"-chip", "chip"}
            << QStringList{"removed " + k9r, "added " + k9r};
        QTest::newRow("other model of the table plugged in")
            << QStringList{} << QStringList{"other"} << QStringList{"added 3 fff00002 01020000"};
        QTest::newRow("device the table does not name")
            << QStringList{} << QStringList{"foreign"} << QStringList{};
        QTest::newRow("device the table does not name, unplugged")
            << QStringList{"foreign"} << QStringList{"-foreign"} << QStringList{};
        // Events of the interface and the port count as changes of the chip they sit below, so
        // three events give three lines with the same LocId.
        QTest::newRow("burst of a plugging: device, interface, port")
            << QStringList{} << QStringList{"chip", "interface", "port"}
            << QStringList{"added " + k9r, "changed " + k9r, "changed " + k9r};
        // Children go first, so the chip is still there for both "changed" lines and "removed"
        // comes last.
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
        Apply(before);
        TWatch watch;
        QCOMPARE(watch.status, ZX_OK);
        QVERIFY(watch.descriptor >= 0);
        // What was there before the watch opened is not news.
        QVERIFY(!Readable(watch.descriptor, 0));
        // Reading an idle watch returns at once with nothing, rather than waiting.
        QCOMPARE(watch.ReadAll(), QStringList{});

        Apply(after);
        // This holds for rows that expect no change as well: a foreign device also wakes the
        // descriptor, and its event is dropped only on reading. Readable therefore does not
        // promise a change.
        QVERIFY(Readable(watch.descriptor, EventWaitMs));
        QCOMPARE(watch.ReadAll(), expected);
        // Everything was read: no second wake-up for the same burst.
        QVERIFY(!Readable(watch.descriptor, 0));
    }

    // The program's wrapper folds a burst into one answer and cares only
    // for K9R chips.
    void wrapperFoldsABurst_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("added");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("changed");
        // The chip's own event sets "added", those of its interface and port set "changed"; the
        // flags do not exclude each other.
        QTest::newRow("K9R plugged in")
            << QStringList{} << QStringList{"chip", "interface", "port"} << true << false << true;
        QTest::newRow("K9R unplugged")
            << QStringList{"chip", "interface"} << QStringList{"-interface", "-chip"} << false
            << true << true;
        // The table names this model, so the C interface does report it; it is the wrapper that
        // leaves it out.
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
        // The pointer owns the monitor, which is thus released on leaving the function, before
        // cleanup() drops the bed.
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
        // The first read took the whole burst, and its flags do not carry over into the next
        // answer.
        QVERIFY(!monitor->ReadChanges().Any());
    }

    // Each watch has its own supply of events: were it shared, reading the first to the end would
    // leave nothing for the second.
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

    void nullArguments() {
        ZX_CHANGE_MONITOR* monitor = nullptr;
        int descriptor = -1;
        QCOMPARE(ZX_OpenChangeMonitor(nullptr, &descriptor), ZX_INVALID_ARGUMENT);
        QCOMPARE(ZX_OpenChangeMonitor(&monitor, nullptr), ZX_INVALID_ARGUMENT);
        // A refused open hands out no monitor, so there is nothing to close here.
        QVERIFY(monitor == nullptr);
        ZX_DEVICE_CHANGE change{};
        QCOMPARE(ZX_ReadChange(nullptr, &change), ZX_INVALID_ARGUMENT);
        QCOMPARE(ZX_CloseChangeMonitor(nullptr), ZX_INVALID_ARGUMENT);
        // A working watch is needed so that the null change is the only wrong argument.
        TWatch watch;
        QCOMPARE(watch.status, ZX_OK);
        QCOMPARE(ZX_ReadChange(watch.monitor, nullptr), ZX_INVALID_ARGUMENT);
    }

private:
    // Carries out the steps in order and stores each new path under its step name. "interface"
    // needs "chip" before it and "port" needs "interface", since their parent's path is looked up
    // here.
    void Apply(const QStringList& steps) {
        TMockUsb& usb = m_bed->Usb();
        for (const QString& step : steps) {
            if (step.startsWith('-')) {
                // For "-chip" the key is "chip". take() also forgets the path, so "chip" can
                // follow and store a new one.
                usb.remove(m_paths.take(step.mid(1)));
            } else if (step == QLatin1String("chip")) {
                m_paths[step] = usb.add(BedK9R("1-1", "1", "A"));
            } else if (step == QLatin1String("interface")) {
                m_paths[step] = usb.addInterface(m_paths["chip"], "1-1:1.0", "00");
            } else if (step == QLatin1String("port")) {
                m_paths[step] = usb.addPort(m_paths["interface"], "ttyUSB0");
            } else if (step == QLatin1String("other")) {
                // Vendor fff0 and product 0002 show up as ID fff00002, bus 1 and port 2 as LocId
                // 01020000.
                m_paths[step] = usb.add({"1-2", "fff0", "0002", "1", "2", "O", "other"});
            } else if (step == QLatin1String("foreign")) {
                m_paths[step] = usb.add({"1-3", "1d6b", "0002", "1", "3", "F", "foreign"});
            } else {
                // A misspelled step fails the test instead of passing as a step that changed
                // nothing.
                QFAIL(qPrintable("unknown step " + step));
            }
        }
    }

    std::unique_ptr<TZxdrvBed> m_bed;
    // From step name to the path the bed gave for it; holds only what is plugged in at the moment.
    QMap<QString, QByteArray> m_paths;
};

QTEST_GUILESS_MAIN(TestZxdrvChanges)
#include "tst_zxdrvchanges.moc"
