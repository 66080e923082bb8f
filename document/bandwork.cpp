/*
 * Collects drawing steps in one file-wide queue and runs them together, split into slices of frame
 * rows. A BandRenderScope opens the queue; while it is open and not paused, steps handed to
 * QueueBandStep widen the queued row span and add to its bytes and work. FlushBandWork forks
 * BandRows over that span, then drops the steps, frees the bitmaps held back for them and zeroes
 * the totals.
 */
#include "document/bandwork.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

LONG BandedRenderEnabled = 1;
int64_t BandStepsRun = 0;
int64_t BandForkNanos = 0;

namespace {

// Past this many bytes of steps (a dab batch's masks, a compose's tables) the queue runs:
// a few hundred strokes, enough work for every part, little memory.
constexpr size_t kQueueBytes = size_t{24} << 20;

struct BandQueue {
  int depth = 0;   // BandRenderScopes
  int paused = 0;  // BandPauseScopes
  LONG height = 0;
  std::vector<std::unique_ptr<BandStep>> steps;
  std::vector<QkBitmap*> freeLater;
  size_t bytes = 0;
  double work = 0;
  LONG top = 0, end = 0;
};
BandQueue Queue;

// Parts count from 1. Multiplying before dividing makes one part's last row the next part's first,
// so no row is skipped or done twice: 100 rows in 3 parts give 0-33, 33-66 and 66-100. The 64-bit
// span keeps the product from overflowing.
void BandRows(LONG part, LONG parts, void* data) {
  const BandQueue& q = *static_cast<const BandQueue*>(data);
  const int64_t span = (int64_t)q.end - q.top;
  const LONG first = q.top + (LONG)(span * (part - 1) / parts);
  const LONG last = q.top + (LONG)(span * part / parts);
  for (const auto& s : q.steps) {
    const LONG a = std::max(first, s->top), b = std::min(last, s->end);
    if (a < b) s->Rows(a, b);
  }
}

}  // namespace

BandCopyStep::BandCopyStep(const QkBitmap* f, LONG fx_, LONG fy_, QkBitmap* t, LONG tx_, LONG ty_, LONG w, LONG h,
                           LONG frameY_)
    : from(f), to(t), fx(fx_), fy(fy_), tx(tx_), ty(ty_), width(w), frameY(frameY_) {
  top = frameY_, end = frameY_ + h;
  work = 0.1 * (double)w * h * f->bytesPerPixel;
}

void BandCopyStep::Rows(LONG first, LONG last) {
  const size_t bytes = (size_t)width * (size_t)from->bytesPerPixel;
  // Rows arrive in frame numbers: with frameY 100 and ty 5, frame row 102 lands in bitmap row 7.
  for (LONG r = first; r < last; ++r)
    memcpy(to->base + (size_t)(ty + r - frameY) * to->rowBytes + (size_t)tx * to->bytesPerPixel,
           from->base + (size_t)(fy + r - frameY) * from->rowBytes + (size_t)fx * from->bytesPerPixel, bytes);
}

void CopyRowsOrQueue(const QkBitmap* from, LONG fx, LONG fy, QkBitmap* to, LONG tx, LONG ty, LONG width, LONG height,
                     LONG frameY) {
  if (width <= 0 || height <= 0) return;
  BandCopyStep step(from, fx, fy, to, tx, ty, width, height, frameY);
  if (!BandWorkActive()) return step.Rows(step.top, step.end);
  QueueBandStep(std::make_unique<BandCopyStep>(step));
}

bool BandWorkActive() { return Queue.depth > 0 && Queue.paused == 0; }

void QueueBandStep(std::unique_ptr<BandStep> step) {
  BandQueue& q = Queue;
  if (!step) return;
  if (step->end <= step->top) return;
  if (q.steps.empty()) q.top = step->top, q.end = step->end;
  else q.top = std::min(q.top, step->top), q.end = std::max(q.end, step->end);
  q.bytes += step->bytes + sizeof(BandStep);
  q.work += step->work;
  q.steps.push_back(std::move(step));
  // A flush here leaves the depth alone, so recording goes on with an empty queue.
  if (q.bytes > kQueueBytes) FlushBandWork();
}

void FlushBandWork() {
  BandQueue& q = Queue;
  if (!q.steps.empty()) {
    // Bands of at least 8 rows: fewer rows a part than that share too many steps' edges.
    const auto start = std::chrono::steady_clock::now();
    MPForkWorkQk(BandRows, &q, (q.end - q.top) / 8 + 1, q.work);
    BandForkNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    BandStepsRun += (int64_t)q.steps.size();
    q.steps.clear();
  }
  // Freed after the steps are gone, since those may point at these bitmaps.
  for (QkBitmap* b : q.freeLater) FreeBitmapQk(b);
  q.freeLater.clear();
  q.bytes = 0, q.work = 0;
  q.top = q.end = 0;
}

void FreeBitmapAfterBandWork(QkBitmap* bitmap) {
  if (!bitmap) return;
  if (Queue.steps.empty()) FreeBitmapQk(bitmap);
  else Queue.freeLater.push_back(bitmap);
}

BandRenderScope::BandRenderScope(LONG frameHeight) {
  // A nested scope leaves began false, so its destructor neither flushes nor ends the outer
  // recording.
  if (!BandedRenderEnabled || Queue.depth > 0 || frameHeight <= 0) return;
  Queue.depth = 1;
  Queue.height = frameHeight;
  began = true;
}

BandRenderScope::~BandRenderScope() {
  if (!began) return;
  FlushBandWork();
  Queue.depth = 0;
}

BandPauseScope::BandPauseScope() {
  // Flushing first keeps the drawing order: what is then drawn directly lands on top of the queued
  // steps.
  FlushBandWork();
  ++Queue.paused;
}

BandPauseScope::~BandPauseScope() { --Queue.paused; }
