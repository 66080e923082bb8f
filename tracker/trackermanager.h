// The motion tracker's manager: the one instance the program creates at start-up.
#pragma once

#include <cstddef>

#include "qklib.h"

struct TrackerManager {
  ULONG flags = 0;  // 0x20000 while an analysis runs

  TrackerManager();
  ~TrackerManager();
  // From the library's allocator; null (and no object) when memory is exhausted.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory);

  // Nonzero when the tracker used the key.
  LONG HandleCommand(LONG value, LONG code, ULONG qualifier);
  void StopAnalysis();
  void OpenPalette();
  void ClosePalette();
  LONG WritePrefs(QkFileInfo* file);
  void ReadPrefs(QkFileInfo* file);
};

enum : ULONG { TRACKER_ANALYSIS_RUNNING = 0x20000 };

// The one manager, from start-up to quit; null before and after.
extern TrackerManager* TrackerManagerInstance;

struct TrackerSet;
// The three empty lists of a document's tracker set.
void InitTrackerSet(TrackerSet* set);

// Puts the tracker's calls into the services of the layers below it; the program does it
// once at start-up.
void InstallTrackerServices();
