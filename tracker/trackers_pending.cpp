// Least body: no tracker can be attached to an object yet. Weak, so the real one replaces it.
#include "trackers_pending.h"

[[gnu::weak]] void DeleteTrackersOfObject(TrackerManager*, ObjectNode*) {}
