// Finding chips: ListAttachedChips over the real libzxdrv.so against a bare
// libudev enumeration that reads the same attributes of the same simulated
// tree, with 10, 100 and 1000 devices.
#include "chips/MockTree.h"

#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/Main.h"
#include "common/Measure.h"
#include "common/TempFolder.h"
#include "device/ZXK9RChip.h"
#include "log/DebugFile.h"

namespace {

constexpr int Rounds = 12;
// Each sample repeats the call until it has run about this long.
constexpr double SampleSeconds = 0.03;

struct TFloorRecord {
    const char* Vendor;
    const char* Product;
    const char* Bus;
    const char* Path;
    char Serial[16];
    char Description[64];
};

void CopyField(char* field, std::size_t width, const char* text) {
    if (text != nullptr)
        std::memcpy(field, text, strnlen(text, width));
}

// The least that finds the same devices: one enumeration, the device type
// and six attributes of each, the two texts copied out.
std::size_t FloorEnumeration() {
    udev* context = udev_new();
    udev_enumerate* enumerate = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(enumerate, "usb");
    udev_enumerate_scan_devices(enumerate);
    std::vector<TFloorRecord> records;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        udev_device* device =
            udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (device == nullptr)
            continue;
        const char* type = udev_device_get_devtype(device);
        if (type != nullptr && std::strcmp(type, "usb_device") == 0) {
            TFloorRecord record{};
            record.Vendor = udev_device_get_sysattr_value(device, "idVendor");
            record.Product = udev_device_get_sysattr_value(device, "idProduct");
            record.Bus = udev_device_get_sysattr_value(device, "busnum");
            record.Path = udev_device_get_sysattr_value(device, "devpath");
            CopyField(record.Serial, sizeof record.Serial,
                      udev_device_get_sysattr_value(device, "serial"));
            CopyField(record.Description, sizeof record.Description,
                      udev_device_get_sysattr_value(device, "product"));
            records.push_back(record);
        }
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    udev_unref(context);
    return records.size();
}

std::size_t OursListing() {
    TADeviceInfoNode chips;
    std::int32_t count = 0;
    ListAttachedChips(chips, count);
    return static_cast<std::size_t>(count);
}

// Seconds per call, over enough calls to fill one sample.
double TimePerCall(std::size_t (*call)(), int calls) {
    const auto start = bench::TClock::now();
    for (int i = 0; i < calls; ++i)
        call();
    return bench::SecondsSince(start) / calls;
}

} // namespace

static int Run(int argc, char** argv) {
    if (!bench::RunUnderTestBedPreload(argv))
        return 1;
    (void)argc;

    const bench::TTempFolder folder;
    LogFilePath = folder.File("LogFile.txt");

    for (const int devices : {10, 100, 1000}) {
        bench::Progress("finding chips: " + std::to_string(devices) + " simulated devices");
        const bench::TMockTree tree(devices);
        const std::size_t expectedChips = static_cast<std::size_t>(devices - devices / 5);
        if (OursListing() != expectedChips ||
            FloorEnumeration() != static_cast<std::size_t>(devices)) {
            std::fprintf(stderr, "the simulated tree is not what both sides see\n");
            return 1;
        }
        const double single = std::max(TimePerCall(&OursListing, 1), 1e-6);
        const int calls = std::max(1, static_cast<int>(std::ceil(SampleSeconds / single)));

        std::vector<double> ours, floor;
        bench::Alternate(
            Rounds, [&] { return TimePerCall(&OursListing, calls); },
            [&] { return TimePerCall(&FloorEnumeration, calls); }, ours, floor);
        // The log only grows; start each size with an empty one.
        ::unlink(LogFilePath.c_str());

        const double oursMs = bench::Median(ours) * 1000;
        const double floorMs = bench::Median(floor) * 1000;
        bench::PrintRow("finding chips, " + std::to_string(devices) + " devices", "ms", oursMs,
                        floorMs, oursMs / floorMs, devices == 1000 ? "<= 1.1" : "-");
    }
    return 0;
}

int main(int argc, char** argv) {
    return bench::GuardedMain(argv[0], [&] { return Run(argc, argv); });
}
