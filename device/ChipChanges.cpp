#include "ChipChanges.h"

#include "ZXK9RChip.h"

namespace {

// A storm of events is read in turns, so the event loop gets its turn
// between them; the descriptor stays readable for the rest.
constexpr int MostChangesPerRead = 1024;

} // namespace

std::unique_ptr<TChipChangeMonitor> TChipChangeMonitor::Open(ZX_STATUS* status) {
    ZX_CHANGE_MONITOR* monitor = nullptr;
    int descriptor = -1;
    const ZX_STATUS opened = ZX_OpenChangeMonitor(&monitor, &descriptor);
    if (status != nullptr)
        *status = opened;
    if (opened != ZX_OK)
        return nullptr;
    return std::unique_ptr<TChipChangeMonitor>(new TChipChangeMonitor(monitor, descriptor));
}

TChipChangeMonitor::~TChipChangeMonitor() {
    ZX_CloseChangeMonitor(m_monitor);
}

TChipChanges TChipChangeMonitor::ReadChanges() {
    TChipChanges changes;
    ZX_DEVICE_CHANGE change{};
    for (int i = 0; i < MostChangesPerRead && ZX_ReadChange(m_monitor, &change) == ZX_OK; ++i) {
        if (change.Type != K9RChipType)
            continue;
        changes.added |= change.Kind == ZX_DEVICE_ADDED;
        changes.removed |= change.Kind == ZX_DEVICE_REMOVED;
        changes.changed |= change.Kind == ZX_DEVICE_CHANGED;
    }
    return changes;
}
