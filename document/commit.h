// Commit Edits: the frames the objects paint are rendered and written back into the
// document's background clip through its edit table (the footage files themselves are never
// written), and the objects that lie wholly inside the committed frames are removed. Many
// frames run as a job behind a modal progress palette with an Abort button; one frame at once.
#pragma once

#include "qklib.h"

struct QkJob;

// -1 commits every edited frame, a frame number that frame only. 1 when nothing needed doing
// or the commit ran; for one frame, whether it was written.
LONG CommitEdits(LONG frame);
// The smallest start and largest end over the objects that meet the document's frames;
// 0x7fffffff and 0x80000000 when none does.
void EditedFrameRange(LONG* first, LONG* last);
// The job's step: message 1 start, 2 step, 3 end.
intptr_t CommitEditsStep(QkJob* job, int message);
// The objects inside the frames go; one reaching past them keeps what lies outside (in two
// objects when it reaches past both ends).
void RemoveCommittedObjects(LONG first, LONG last);
void UpdateCommitPalette();
intptr_t CommitPaletteCallback(QkEvent* event);

enum : LONG { PALETTE_COMMITTING = 37 };
