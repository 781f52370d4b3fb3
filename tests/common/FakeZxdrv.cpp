/*
 * Answers the driver library's calls from one shared script, which a test fills with statuses,
 * records and port texts and reads back for call counts. The calls that return text put the needed
 * size, end zero included, in the size argument and answer ZX_BUFFER_TOO_SMALL when the buffer is
 * shorter, so a caller can retry. Open watches are kept in a set of their own: FakeZxdrvNotify
 * queues changes in each, and ZX_ReadChange takes them out one at a time. Nothing here locks, so
 * the script and the watches need one thread at a time.
 */
#include "FakeZxdrv.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <string>

// A scripted watch: a pipe whose read end is the descriptor, with one byte
// in it while changes wait.
struct ZX_CHANGE_MONITOR {
    int pipe[2] = {-1, -1};
    std::deque<ZX_DEVICE_CHANGE> waiting;
};

namespace {

std::set<ZX_CHANGE_MONITOR*>& OpenMonitors() {
    static std::set<ZX_CHANGE_MONITOR*> monitors;
    return monitors;
}

} // namespace

FakeZxdrvScript& FakeZxdrv() {
    static FakeZxdrvScript script;
    return script;
}

bool FakeZxdrvNotify(const std::vector<ZX_DEVICE_CHANGE>& burst) {
    for (ZX_CHANGE_MONITOR* monitor : OpenMonitors()) {
        // The byte goes in only when nothing waits: bursts of three and then two changes leave one
        // byte and five queued entries.
        if (monitor->waiting.empty()) {
            const char byte = 1;
            if (::write(monitor->pipe[1], &byte, 1) != 1)
                return false;
        }
        monitor->waiting.insert(monitor->waiting.end(), burst.begin(), burst.end());
    }
    return !OpenMonitors().empty();
}

int FakeZxdrvOpenMonitors() {
    return static_cast<int>(OpenMonitors().size());
}

extern "C" ZX_STATUS ZX_CreateDeviceInfoList(uint32_t* numDevs) {
    auto& s = FakeZxdrv();
    ++s.createCalls;
    if (s.createStatus != ZX_OK)
        return s.createStatus;
    *numDevs = static_cast<uint32_t>(s.devices.size());
    return ZX_OK;
}

extern "C" ZX_STATUS ZX_GetDeviceInfoList(ZX_DEVICE_LIST_INFO_NODE* dest, uint32_t* numDevs) {
    auto& s = FakeZxdrv();
    ++s.getCalls;
    if (s.getStatus != ZX_OK)
        return s.getStatus;
    // Writes no more than the room it was given (the count it reported),
    // but may claim otherwise.
    const std::size_t room = std::min<std::size_t>(*numDevs, s.devices.size());
    // With three devices and a count of 2 passed in, two records are copied; a claimedWritten of 5
    // would still report 5.
    std::copy_n(s.devices.begin(), room, dest);
    *numDevs = s.claimedWritten >= 0 ? static_cast<uint32_t>(s.claimedWritten)
                                     : static_cast<uint32_t>(room);
    return ZX_OK;
}

extern "C" ZX_STATUS ZX_GetDevicePort(uint32_t locId, char* portName, uint32_t* size) {
    auto& s = FakeZxdrv();
    ++s.portCalls;
    if (s.portStatus != ZX_OK)
        return s.portStatus;
    // Growth comes before the size check, so a size learned from the previous call is already
    // stale. With portGrowthCalls 2, portGrowth 4 and a name of 12 characters, the first call
    // needs 17 bytes, a retry with 17 needs 21, and a third with 21 succeeds. The script keeps the
    // longer names.
    if (s.portCalls + s.portListCalls <= s.portGrowthCalls)
        for (auto& [loc, name] : s.ports)
            name.append(s.portGrowth, 'p');
    const auto port = s.ports.find(locId);
    if (port == s.ports.end())
        return ZX_NO_PORT;
    const auto needed = static_cast<uint32_t>(port->second.size() + 1);
    if (*size < needed) {
        *size = needed;
        return ZX_BUFFER_TOO_SMALL;
    }
    std::memcpy(portName, port->second.c_str(), needed);
    *size = needed;
    return ZX_OK;
}

extern "C" ZX_STATUS ZX_GetDevicePorts(uint32_t locId, char* text, uint32_t* size) {
    auto& s = FakeZxdrv();
    // Counted before the status check, so a call that fails through portStatus still uses up one
    // of the portGrowthCalls.
    ++s.portListCalls;
    if (s.portStatus != ZX_OK)
        return s.portStatus;
    // Grows by a line of a kind a later library may add, which is passed over.
    for (auto& [loc, text] : s.portLists)
        if (s.portCalls + s.portListCalls <= s.portGrowthCalls)
            text += "note\t" + std::string(s.portGrowth, 'n') + "\n";
    const auto list = s.portLists.find(locId);
    if (list == s.portLists.end())
        return ZX_DEVICE_NOT_FOUND;
    const auto needed = static_cast<uint32_t>(list->second.size() + 1);
    if (*size < needed) {
        *size = needed;
        return ZX_BUFFER_TOO_SMALL;
    }
    std::memcpy(text, list->second.c_str(), needed);
    *size = needed;
    return ZX_OK;
}

namespace {

// Numbers are written in decimal: a device of type 5 at location 18 starts its block with
// "record", 18, 5 and 0, parted by tabs. An entry in portLists wins over one in ports, and devices
// sharing a location repeat the same lines.
std::string PortListText(const FakeZxdrvScript& s) {
    std::string text;
    for (const ZX_DEVICE_LIST_INFO_NODE& device : s.devices) {
        text += "record\t" + std::to_string(device.LocId) + '\t' + std::to_string(device.Type) +
                "\t0\n";
        if (const auto list = s.portLists.find(device.LocId); list != s.portLists.end())
            text += list->second;
        else if (const auto port = s.ports.find(device.LocId); port != s.ports.end())
            text += "device\t\nport\t\t" + port->second + "\t\t\t\n";
        else
            text += "device\t\n";
    }
    return text;
}

} // namespace

extern "C" ZX_STATUS ZX_CreateDevicePortList(uint32_t* size) {
    auto& s = FakeZxdrv();
    ++s.portPassCalls;
    if (s.portStatus != ZX_OK)
        return s.portStatus;
    *size = static_cast<uint32_t>(PortListText(s).size() + 1);
    return ZX_OK;
}

// Builds the text again instead of keeping what ZX_CreateDevicePortList measured, so a device
// added to the script in between makes the announced size too small.
extern "C" ZX_STATUS ZX_GetDevicePortList(char* text, uint32_t* size) {
    const std::string answer = PortListText(FakeZxdrv());
    const auto needed = static_cast<uint32_t>(answer.size() + 1);
    if (*size < needed) {
        *size = needed;
        return ZX_BUFFER_TOO_SMALL;
    }
    std::memcpy(text, answer.c_str(), needed);
    *size = needed;
    return ZX_OK;
}

extern "C" ZX_STATUS ZX_OpenChangeMonitor(ZX_CHANGE_MONITOR** monitor, int* descriptor) {
    auto& s = FakeZxdrv();
    ++s.openMonitorCalls;
    if (s.openMonitorStatus != ZX_OK)
        return s.openMonitorStatus;
    auto* opened = new ZX_CHANGE_MONITOR;
    // Non-blocking, because ZX_ReadChange reads until the pipe is empty and would otherwise hang
    // there.
    if (::pipe2(opened->pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        delete opened;
        return ZX_MONITOR_FAILED;
    }
    // Registered only once the pipe exists, so FakeZxdrvNotify finds a usable write end in each
    // watch.
    OpenMonitors().insert(opened);
    *monitor = opened;
    *descriptor = opened->pipe[0];
    return ZX_OK;
}

extern "C" ZX_STATUS ZX_ReadChange(ZX_CHANGE_MONITOR* monitor, ZX_DEVICE_CHANGE* change) {
    // The descriptor stays readable until a call finds the queue empty, so a caller has to read on
    // until ZX_NO_CHANGE, not stop at the last change it expects.
    if (monitor->waiting.empty()) {
        char byte = 0;
        while (::read(monitor->pipe[0], &byte, 1) == 1) {
        }
        return ZX_NO_CHANGE;
    }
    *change = monitor->waiting.front();
    monitor->waiting.pop_front();
    return ZX_OK;
}

extern "C" ZX_STATUS ZX_CloseChangeMonitor(ZX_CHANGE_MONITOR* monitor) {
    // Leaves the set before it is freed, or the next FakeZxdrvNotify would follow a dangling
    // pointer. Both pipe ends belong to the watch, so the caller must not close the descriptor
    // itself.
    OpenMonitors().erase(monitor);
    ::close(monitor->pipe[0]);
    ::close(monitor->pipe[1]);
    delete monitor;
    return ZX_OK;
}
