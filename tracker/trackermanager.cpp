#include "trackermanager.h"

#include "document/document.h"
#include "document/document_services.h"

TrackerManager* TrackerManagerInstance = nullptr;

// The tracker proper comes with the motion tracker; until then the manager takes no keys,
// runs no analysis and keeps no preferences.
TrackerManager::TrackerManager() = default;
TrackerManager::~TrackerManager() = default;

void* TrackerManager::operator new(size_t size) noexcept { return AllocMemoryQk(size, 1); }

void TrackerManager::operator delete(void* memory) { FreeMemoryQk(memory); }

LONG TrackerManager::HandleCommand(LONG, LONG, ULONG) { return 0; }

void TrackerManager::StopAnalysis() {
  if (!(flags & TRACKER_ANALYSIS_RUNNING)) return;
  flags &= ~TRACKER_ANALYSIS_RUNNING;
}

void TrackerManager::OpenPalette() {}
void TrackerManager::ClosePalette() {}
LONG TrackerManager::WritePrefs(QkFileInfo*) { return 1; }
void TrackerManager::ReadPrefs(QkFileInfo*) {}

void InitTrackerSet(TrackerSet* set) {
  NewList(&set->trackers);
  NewList(&set->sets);
  NewList(&set->tracks);
}

void InstallTrackerServices() {
  // A document gets its tracker lists only while there is a manager to own trackers.
  DocumentServices.InitTrackerSet = [](TrackerSet* set) {
    if (TrackerManagerInstance) InitTrackerSet(set);
  };
}
