#pragma once

#include <memory>

#include "zxdrv/zxdrv.h"

// What plugging did to the K9R chips since the last look; all false when
// nothing that concerns them happened (another model, another vendor).
struct TChipChanges {
    bool added = false;   // a K9R chip was plugged in
    bool removed = false; // a K9R chip was unplugged
    bool changed = false; // a K9R chip's interfaces or serial port came or went

    bool Any() const { return added || removed || changed; }
};

// A watch on plugging, for an event loop: watch Descriptor() for reading
// (a QSocketNotifier of type Read), and when it is readable call
// ReadChanges(), which reads everything waiting and never blocks, so one
// burst of events of a plugging gives one answer.
class TChipChangeMonitor {
public:
    // A watch, or null with the library's status in *status.
    static std::unique_ptr<TChipChangeMonitor> Open(ZX_STATUS* status = nullptr);
    ~TChipChangeMonitor();
    TChipChangeMonitor(const TChipChangeMonitor&) = delete;
    TChipChangeMonitor& operator=(const TChipChangeMonitor&) = delete;

    int Descriptor() const { return m_descriptor; }
    // Everything waiting, folded into one answer. A failure of the library
    // ends the read with what was gathered.
    TChipChanges ReadChanges();

private:
    TChipChangeMonitor(ZX_CHANGE_MONITOR* monitor, int descriptor)
        : m_monitor(monitor), m_descriptor(descriptor) {}

    ZX_CHANGE_MONITOR* m_monitor;
    int m_descriptor;
};
