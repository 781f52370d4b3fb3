// The chip list filled, ports included: the main window after "Find
// Devices" and after a plug (Follow Plugging on), and tagmark-cli's list,
// list --json and check, on a umockdev tree of chips that each have an
// interface and a serial port. The floor is the least that finds the same:
// one usb and one tty enumeration reading what the list shows; after a plug
// its own udev watch waits for the same quiet time first, and for check one
// pass over /proc's descriptors is added. The window is measured in this
// process, the commands as whole processes against a floor process.
#include "chips/MockTree.h"

#include "chips/FloorListing.h"

#include <libudev.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>

#include "app/Main.h"
#include "app/PlugWatch.h"
#include "common/Main.h"
#include "common/Measure.h"
#include "common/Process.h"
#include "common/TempFolder.h"
#include "log/DebugFile.h"
#include "ui/Application.h"

namespace {

constexpr double SampleSeconds = 0.03;
constexpr double GiveUpSeconds = 60;

std::size_t K9RChips(int devices) {
    return static_cast<std::size_t>(devices - devices / 5);
}

double TimePerCall(const std::function<void()>& call, int calls) {
    const auto start = bench::TClock::now();
    for (int i = 0; i < calls; ++i)
        call();
    return bench::SecondsSince(start) / calls;
}

int CallsPerSample(const std::function<void()>& call) {
    const double single = std::max(TimePerCall(call, 1), 1e-6);
    return std::max(1, static_cast<int>(std::ceil(SampleSeconds / single)));
}

// Runs the event loop until done() holds; false when it never does.
bool SpinUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > GiveUpSeconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The floor of Follow Plugging: its own udev watch, the same quiet time
// after the last event, then the bare listing.
class TFloorWatch {
public:
    TFloorWatch() : m_context(udev_new()) {
        m_monitor = udev_monitor_new_from_netlink(m_context, "udev");
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", nullptr);
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr);
        udev_monitor_enable_receiving(m_monitor);
        m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read);
        m_quiet.setSingleShot(true);
        m_quiet.setInterval(TPlugWatch::QuietMs);
        QObject::connect(m_notifier, &QSocketNotifier::activated, [this] {
            while (udev_device* device = udev_monitor_receive_device(m_monitor))
                udev_device_unref(device);
            m_quiet.start();
        });
        QObject::connect(&m_quiet, &QTimer::timeout, [this] {
            bench::FloorListing();
            ++m_listings;
        });
    }
    ~TFloorWatch() {
        delete m_notifier;
        udev_monitor_unref(m_monitor);
        udev_unref(m_context);
    }
    TFloorWatch(const TFloorWatch&) = delete;
    TFloorWatch& operator=(const TFloorWatch&) = delete;

    int Listings() const { return m_listings; }

private:
    udev* m_context;
    udev_monitor* m_monitor;
    QSocketNotifier* m_notifier;
    QTimer m_quiet;
    int m_listings = 0;
};

void PrintRatio(const std::string& name, const std::vector<double>& ours,
                const std::vector<double>& floor, const std::string& target) {
    const double oursMs = bench::Median(ours) * 1000;
    const double floorMs = bench::Median(floor) * 1000;
    bench::PrintRow(name, "ms", oursMs, floorMs, oursMs / floorMs, target);
}

// The window after "Find Devices": from the click until the rows are there.
bool FindDevicesRows(int devices, TMainForm& form, QTreeWidget& list) {
    const std::size_t chips = K9RChips(devices);
    form.btnFindDevicesClick();
    if (static_cast<std::size_t>(list.topLevelItemCount()) != chips)
        return false;
    const int calls = CallsPerSample([&] { form.btnFindDevicesClick(); });
    const int rounds = devices >= 1000 ? 6 : 12;
    std::vector<double> ours, floor;
    bench::Alternate(
        rounds, [&] { return TimePerCall([&] { form.btnFindDevicesClick(); }, calls); },
        [&] { return TimePerCall([] { bench::FloorListing(); }, calls); }, ours, floor);
    PrintRatio("list filled after Find Devices, " + std::to_string(devices) + " devices", ours,
               floor, "<= 1.1");
    return true;
}

// The window following plugging: from the plug's last uevent until the
// list holds the new chip, against the floor's watch from the same events
// to its listing done. Each side watches alone; the unplug after each
// sample is waited out untimed.
bool PlugRows(int devices, bench::TMockTree& tree, TMainForm& form, QTreeWidget& list) {
    const int chips = static_cast<int>(K9RChips(devices));
    const int rounds = devices >= 1000 ? 4 : 6;
    std::vector<double> ours, floor;
    bool ok = true;
    // A name the test bed has not seen: an unplugged device leaves its own
    // behind. Every fifth number is a K9R chip.
    int next = devices;
    const auto plug = [&] {
        next += 5;
        return tree.Plug(next, true);
    };
    const auto oursOnce = [&] {
        form.SetFollowPlugging(true);
        const auto start = bench::TClock::now();
        const std::string plugged = plug();
        ok = ok && SpinUntil([&] { return list.topLevelItemCount() == chips + 1; });
        const double seconds = bench::SecondsSince(start);
        tree.Unplug(plugged);
        ok = ok && SpinUntil([&] { return list.topLevelItemCount() == chips; });
        form.SetFollowPlugging(false);
        return seconds;
    };
    const auto floorOnce = [&] {
        TFloorWatch watch;
        const auto start = bench::TClock::now();
        const std::string plugged = plug();
        ok = ok && SpinUntil([&] { return watch.Listings() == 1; });
        const double seconds = bench::SecondsSince(start);
        tree.Unplug(plugged);
        ok = ok && SpinUntil([&] { return watch.Listings() == 2; });
        return seconds;
    };
    bench::Alternate(rounds, oursOnce, floorOnce, ours, floor);
    if (!ok)
        return false;
    PrintRatio("list filled after a plug, " + std::to_string(devices) + " devices", ours, floor,
               "<= 1.1");
    return true;
}

double RunToEnd(const bench::TSpawnOptions& options) {
    const auto start = bench::TClock::now();
    const pid_t pid = bench::Spawn(options);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = bench::SecondsSince(start);
    // list and check end 0; check may end 13 when something stands in the way.
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 13))
        throw std::runtime_error(options.Args[0] + " failed");
    return seconds;
}

void CommandRows(const std::string& bin, const std::string& floorProgram,
                 const bench::TMockTree& tree) {
    const bench::TTempFolder folder;
    for (const char* file : {"tagmark-cli", "libzxdrv.so", "zxdrv.conf"})
        std::filesystem::copy_file(bin + "/" + file, folder.File(file));
    const std::vector<std::string> environment{"LD_PRELOAD=libumockdev-preload.so.0",
                                               "UMOCKDEV_DIR=" + tree.Root(), "LC_ALL=C"};
    struct TCommand {
        std::string Name;
        std::vector<std::string> Args;
        std::vector<std::string> FloorArgs;
    };
    const std::string cli = folder.File("tagmark-cli");
    for (const TCommand& command :
         {TCommand{"tagmark-cli list", {cli, "list"}, {floorProgram}},
          TCommand{"tagmark-cli list --json", {cli, "list", "--json"}, {floorProgram}},
          TCommand{"tagmark-cli check", {cli, "check"}, {floorProgram, "--proc"}}}) {
        bench::Progress(command.Name + ", 1000 devices");
        bench::TSpawnOptions ours{command.Args, environment, {}, -1};
        bench::TSpawnOptions floor{command.FloorArgs, environment, {}, -1};
        RunToEnd(ours);
        RunToEnd(floor);
        std::vector<double> oursSeconds, floorSeconds;
        bench::Alternate(
            8, [&] { return RunToEnd(ours); }, [&] { return RunToEnd(floor); }, oursSeconds,
            floorSeconds);
        PrintRatio(command.Name + ", 1000 devices", oursSeconds, floorSeconds, "<= 1.1");
    }
}

} // namespace

static int Run(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BIN_FOLDER FLOOR_LIST_PROGRAM\n", argv[0]);
        return 2;
    }
    if (!bench::RunUnderTestBedPreload(argv))
        return 1;
    const std::string bin = argv[1];
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("ZXDRV_CONF", (bin + "/zxdrv.conf").c_str(), 1);
    TApplication app(argc, argv);
    const bench::TTempFolder folder;
    LogFilePath = folder.File("LogFile.txt");

    for (const int devices : {10, 100, 1000}) {
        bench::Progress("list filled: " + std::to_string(devices) + " simulated devices");
        bench::TMockTree tree(devices, true);
        TMainForm form;
        auto* list = form.findChild<QTreeWidget*>(QStringLiteral("lstvDevices"));
        if (!FindDevicesRows(devices, form, *list) || !PlugRows(devices, tree, form, *list)) {
            std::fprintf(stderr, "the window did not list the simulated chips\n");
            return 1;
        }
        ::unlink(LogFilePath.c_str());
        if (devices == 1000) {
            try {
                CommandRows(bin, argv[2], tree);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    return bench::GuardedMain(argv[0], [&] { return Run(argc, argv); });
}
