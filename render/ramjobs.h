// The RAM player's jobs: Load into Ram, Updating RAM and Save from RAM, each stepped by the
// library while its modal palette is shown.
#pragma once

#include "qklib.h"

struct Document;

enum : LONG { PALETTE_UPDATE_RAM = 42, PALETTE_LOAD_INTO_RAM = 43, PALETTE_SAVE_FROM_RAM = 6473 };

// Load into Ram's record, on the dialog's stack, handed to the job.
struct LoadJob {
  Document* document;
  QkClip* clip;        // the memory clip the frames go to
  QkClip* second;      // the "before" clip, or null
  LONG budget;         // frames memory holds
  LONG running;
  QkTimer timer;
  LONG first, last;    // footage frames
  double current;
  double rate;         // the footage rate
  QkJob* job;
  LONG beforeAfter;
  QkBitmap* scaled;    // a frame at the clip's size when it differs from the document's
  QkPalette* palette;
  LONG heldOpen;       // the job opened the footage and ends its reads
  LONG finished;
};

// Updating RAM's record.
struct UpdateJob {
  QkJob* job;
  LONG count;          // stale frames at the start
  QkTimer timer;
  LONG done;
  double searchTime;   // the stale frame last updated; the next is searched after it
  QkPalette* palette;
};

// The frames Load into Ram may load: memory beyond five frames of the document's size, held
// to MaxRamPlayerSize megabytes, in frames of the footage's size; halved for before and after.
LONG LoadIntoRamBudget(Document* document, LONG beforeAfter);
// The modal Load into Ram dialog; the loaded frames open in a RAM window.
void RunLoadIntoRamDialog(Document* document);
intptr_t LoadIntoRamEvent(QkEvent* event);
intptr_t LoadIntoRamJobStep(QkJob* job, int message);
void RefreshLoadInfo(LoadJob* job);
// Renders again the stale frames of the active RAM window, or of the current document's RAM
// windows, in a modal "Updating RAM" palette; the time is put back afterwards.
void RunUpdateRamJob();
intptr_t UpdateRamEvent(QkEvent* event);
intptr_t UpdateRamJobStep(QkJob* job, int message);
intptr_t SaveFromRamEvent(QkEvent* event);
intptr_t SaveFromRamJobStep(QkJob* job, int message);
