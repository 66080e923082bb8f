// Least body until trackers exist; weak, so the real one replaces it.
#include "document/document.h"
#include "document/document_services.h"

// Will initialise the document's tracker, set and track lists.
[[gnu::weak]] void InitTrackerSet(TrackerSet* set) {
  NewList(&set->trackers);
  NewList(&set->sets);
  NewList(&set->tracks);
}
