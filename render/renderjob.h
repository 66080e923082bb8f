// The render dialog and its job: a range of the current document's frames rendered through
// the frame compositor into an output clip (a movie, an image sequence, a clip in the
// editing system's bin, or a memory clip that becomes a RAM player window), with field-order
// conversion or 3:2 pull-down on the way, and the document's working frame re-created at
// the output size while the job runs.
#pragma once

#include "qklib.h"

struct Document;
struct RenderRange;

// The job's record, on the dialog's stack, handed to every step.
struct RenderJob {
  Document* document;
  QkClip* output;       // the document's output clip, or for RAM a copy of it
  QkClip* second;       // the "before" clip of Render Before and After Clips, or null
  LONG toRam;
  RenderRange* range;   // the document's movie or RAM range
  LONG toBin;
  LONG beforeAfter;
  LONG savedTime;       // the document time at open, truncated
  LONG budget;          // frames the render may have; 2147483647 for movies
  ULONG savedFlags;
  LONG savedFieldOrder;
  LONG savedWidth, savedHeight;
  QkBitmap* fieldBuffer;  // one field for pull-down, else null
  // What the job keeps besides: the output's running frame number (the frames given to
  // it), and the palette the dialog shows in.
  LONG framesWritten;
  LONG writeFailed;  // a frame write failed (and was said)
  QkPalette* palette;
};

enum : ULONG { RENDER_RENDERING = 0x1, RENDER_SAVING = 0x2, RENDER_FINISHED = 0x4 };
enum : LONG { PALETTE_RENDER = 30 };

// The Render (0) and Render to Ram (1) commands: the whole dialog; returns when it closes.
void RunRenderDialog(LONG toRam);
// The job's step: 1 start, 2 one frame, 3 end. Always 1.
intptr_t RenderJobStep(QkJob* job, int message);
void RenderJobStart(Document* document, RenderJob* job);
// 0 when the job stops.
LONG RenderJobFrame(Document* document, RenderJob* job);
void RenderJobEnd(Document* document, RenderJob* job);
// Opens the output and starts the job (noReplaceQuestion: the file requester already asked
// about replacing the file).
void BeginRenderOutput(Document* document, RenderJob* job, LONG noReplaceQuestion);
// Render As...: the save requester, then BeginRenderOutput.
void AskRenderFileName(Document* document, RenderJob* job);
// Appends the current frame (and its background to the second clip): 1 when every write
// succeeded.
LONG WriteRenderFrame(Document* document, RenderJob* job);
// Re-creates the document's working frame at the size: 1, or 0 when memory ran out (the
// document is then left as it was).
LONG ResizeDocumentFrame(Document* document, LONG width, LONG height);
// Recomputes the budget (when idle) and fills the information box.
void RefreshRenderInfo(Document* document, RenderJob* job);
intptr_t RenderDialogEvent(QkEvent* event);

// The frames a RAM render of the output's size may have: what memory holds beyond three
// frames, held to MaxRamPlayerSize megabytes, halved for before and after clips.
LONG RamRenderBudget(const QkClip* output, LONG beforeAfter);
// The spec with an extension of the format: kept when its extension (of the file name, at
// most three characters, any case) is one of the format's; else the name's extension is
// replaced by (or given) the format's first. A new spec; the old one is freed.
QkFileSpec ApplyFormatExtension(QkFileSpec spec, const QkFormat* format);

// The folder the render, Save Image and the RAM player's save requesters start in.
extern char LastRenderFolder[1024];
