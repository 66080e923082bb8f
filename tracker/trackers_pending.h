// What the object tree asks of the motion tracker until trackers are built.
#pragma once

struct TrackerManager;
struct ObjectNode;

// Deletes every tracker attached to the object (TrackerManager::DeleteTrackersOfObject).
void DeleteTrackersOfObject(TrackerManager* manager, ObjectNode* node);
