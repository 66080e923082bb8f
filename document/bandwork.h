// Band work: a full render's strokes recorded as row-local steps (a dab batch, a compose, a
// copy between the frame, its backup and an object's cache) and run later by bands of frame
// rows, each part applying every step's rows in its band in the order they were recorded.
// A step's output row depends only on the same row of what earlier steps wrote, so the
// bytes are those of running the steps one after another, for any number of parts.
//
// Only the user-interface thread records. While recording is on, code that reads or writes
// the frame, its backup, the coverage or pressure buffer or an object's cache any other way
// flushes first (FlushBandWork), or runs inside a BandPauseScope.
#pragma once

#include <memory>

#include "qklib.h"

struct BandStep {
  LONG top = 0, end = 0;  // the frame rows the step touches, [top, end)
  double work = 0;        // about nanoseconds of one processor's time
  size_t bytes = 0;       // what the step holds, for the queue's bound
  virtual ~BandStep() = default;
  // Applies the rows [first, last) of the frame, a part of [top, end).
  virtual void Rows(LONG first, LONG last) = 0;
};

// A copy of width x height pixels from (fx, fy) of one bitmap to (tx, ty) of another, both of
// the same depth, whose first row is frame row frameY (the frame, its backup, a cache).
struct BandCopyStep : BandStep {
  const QkBitmap* from;
  QkBitmap* to;
  LONG fx, fy, tx, ty, width, frameY;
  BandCopyStep(const QkBitmap* from, LONG fx, LONG fy, QkBitmap* to, LONG tx, LONG ty, LONG width, LONG height,
               LONG frameY);
  void Rows(LONG first, LONG last) override;
};
// Copies those pixels now, or queues the copy while recording.
void CopyRowsOrQueue(const QkBitmap* from, LONG fx, LONG fy, QkBitmap* to, LONG tx, LONG ty, LONG width, LONG height,
                     LONG frameY);

// Whether steps are being recorded now (on, and not paused).
bool BandWorkActive();
// Queues the step (only while active); may run what is queued when the queue is full.
void QueueBandStep(std::unique_ptr<BandStep> step);
// Runs every queued step and frees the bitmaps waiting for them.
void FlushBandWork();
// A bitmap a queued step may still write or read: freed after the flush (at once when
// nothing is queued).
void FreeBitmapAfterBandWork(QkBitmap* bitmap);

// Records for its life (a full render's object loop), frame of the given height; runs what
// is left at its end. Off when BandedRenderEnabled is 0 or recording is already on.
struct BandRenderScope {
  explicit BandRenderScope(LONG frameHeight);
  ~BandRenderScope();
  BandRenderScope(const BandRenderScope&) = delete;
  BandRenderScope& operator=(const BandRenderScope&) = delete;
  bool began = false;
};
// Runs what is queued and records nothing for its life (an object drawn the plain way).
struct BandPauseScope {
  BandPauseScope();
  ~BandPauseScope();
  BandPauseScope(const BandPauseScope&) = delete;
  BandPauseScope& operator=(const BandPauseScope&) = delete;
};

// 1 (the default): full renders record their plain strokes as band work; 0: every step runs
// at once as it is reached.
extern LONG BandedRenderEnabled;
// Steps run by bands since the start (for tests: whether a render recorded any).
extern int64_t BandStepsRun;
// Nanoseconds the user-interface thread has spent in the bands' forks since the start (what a
// benchmark reads to tell the banded share of a render from the serial rest).
extern int64_t BandForkNanos;
