// The wand shape: a scanline flood fill from the seed over the pixels within the tolerance of
// the seed's colour, grown again at every render from the frame of that time. The coverage
// buffer is both the region and the mark of the pixels already taken.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "document/document.h"
#include "engine/channelmode.h"
#include "engine/clonesource.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/gradient.h"
#include "engine/kernels.h"
#include "engine/maskedges.h"
#include "engine/masks.h"
#include "objects/fill.h"
#include "objects/object_services.h"
#include "objects/objects_strings.h"

namespace {

constexpr ULONG kWandFlags = SHAPE_FILLED | SHAPE_WAND | SHAPE_NO_SHADOW;
constexpr LONG kNoBudget = 0x7fffffff;
constexpr LONG kOutlineOverlay = 5;
constexpr LONG kCrossReach = 7;
// Window coordinates past which nothing of the cross could show (and past which a pixel is no
// 32-bit number).
constexpr double kFarOutside = 1e9;

ChannelRange kToleranceRange = {RANGE_LIMITED, 0, 1, 3, 0, 0.1, 0, 1, 1, 0.01, 0, nullptr};

struct Span {
  LONG left, right, y;
};

// The spans still to look around, first in, first out; it grows as a region needs (a ring of
// a power of two, so the index wraps by a mask).
class SpanQueue {
 public:
  SpanQueue() : ring_(512), mask_(511) {}
  bool Empty() const { return count_ == 0; }
  void Push(const Span& s) {
    if (count_ == ring_.size()) {
      std::vector<Span> bigger(ring_.size() * 2);
      for (size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) & mask_];
      ring_.swap(bigger);
      mask_ = ring_.size() - 1;
      head_ = 0;
    }
    ring_[(head_ + count_) & mask_] = s;
    ++count_;
  }
  Span Pop() {
    const Span s = ring_[head_];
    head_ = (head_ + 1) & mask_;
    --count_;
    return s;
  }

 private:
  std::vector<Span> ring_;
  size_t mask_;
  size_t head_ = 0, count_ = 0;
};

// Whether a pixel matches, from its four bytes: the channel mode's 16-bit reader makes each
// value of one byte at most, so a table per byte decides (all four must agree).
struct Matcher {
  UBYTE table[4][256];

  bool Build(const QkBitmap* frame, LONG sx, LONG sy, double tolerance) {
    UWORD seed[4];
    PixelRead16(frame, sx, sy, seed);
    const LONG tol = (LONG)std::trunc(tolerance * 65535.0);
    LONG low[3], high[3];
    for (int c = 0; c < 3; ++c) low[c] = std::max<LONG>(0, seed[c] - tol), high[c] = std::min<LONG>(65535, seed[c] + tol);
    const bool opaque = seed[3] != 0;
    auto channelOk = [&](int c, UWORD v) {
      if (c == 3) return opaque ? v >= 1 : v == 0;
      return !opaque || (v >= low[c] && v <= high[c]);
    };
    // What every channel reads with all bytes 0, and which channels each byte moves.
    QkBitmap* probe = AllocBitmapQk(1, 1, 32);
    if (!probe) return false;
    UWORD base[4];
    memset(probe->base, 0, 4);
    PixelRead16(probe, 0, 0, base);
    bool moves[4][4] = {};
    UWORD values[4][256][4];
    for (int b = 0; b < 4; ++b)
      for (int v = 0; v < 256; ++v) {
        memset(probe->base, 0, 4);
        probe->base[b] = (UBYTE)v;
        PixelRead16(probe, 0, 0, values[b][v]);
        for (int c = 0; c < 4; ++c)
          if (values[b][v][c] != base[c]) moves[b][c] = true;
      }
    FreeBitmapQk(probe);
    bool constantOk = true;
    for (int c = 0; c < 4; ++c) {
      bool moved = false;
      for (int b = 0; b < 4; ++b) moved = moved || moves[b][c];
      if (!moved) constantOk = constantOk && channelOk(c, base[c]);
    }
    for (int b = 0; b < 4; ++b)
      for (int v = 0; v < 256; ++v) {
        bool ok = constantOk;
        for (int c = 0; c < 4; ++c)
          if (moves[b][c]) ok = ok && channelOk(c, values[b][v][c]);
        table[b][v] = ok ? 1 : 0;
      }
    MakeRanges();
    return true;
  }

  // Each byte's table is one run of accepted values in every channel mode: a range test then,
  // with no table read.
  void MakeRanges() {
    ranges = true;
    for (int b = 0; b < 4; ++b) {
      int lo = -1, hi = -1;
      for (int v = 0; v < 256; ++v)
        if (table[b][v]) {
          if (lo < 0) lo = v;
          else if (hi != v - 1) ranges = false;
          hi = v;
        }
      if (lo < 0) {
        ranges = false;  // nothing matches: the tables say so
        lo = hi = 0;
      }
      low[b] = (UBYTE)lo;
      width[b] = (unsigned)(hi - lo);
    }
  }

  bool operator()(const UBYTE* p) const {
    if (ranges)
      return ((unsigned)(p[0] - low[0]) <= width[0]) & ((unsigned)(p[1] - low[1]) <= width[1]) &
             ((unsigned)(p[2] - low[2]) <= width[2]) & ((unsigned)(p[3] - low[3]) <= width[3]);
    return table[0][p[0]] & table[1][p[1]] & table[2][p[2]] & table[3][p[3]];
  }

  bool ranges = false;
  UBYTE low[4] = {};
  unsigned width[4] = {};
};

// Four pixels at a time: lane k is all ones when pixel k matches (the range tests of the
// matcher, sixteen bytes at once; the compiler's vector types, whatever the processor).
typedef UBYTE Bytes16 __attribute__((vector_size(16)));
typedef ULONG Words4 __attribute__((vector_size(16)));

struct Quad {
  Bytes16 low, width;
  explicit Quad(const Matcher& m) {
    for (int i = 0; i < 16; ++i) low[i] = m.low[i % 4], width[i] = (UBYTE)std::min(255u, m.width[i % 4]);
  }
  // The pixels from p on that match before the first that does not (0 to 4).
  inline int Run(const UBYTE* p) const {
    Bytes16 v;
    memcpy(&v, p, 16);
    const Words4 ok = (Words4)((Bytes16)(v - low) <= width);
    int n = 0;
    while (n < 4 && ok[n] == 0xffffffffu) ++n;
    return n;
  }
  // The same from p backwards: how many of the four pixels ending at p + 12 match, from the last.
  inline int RunBack(const UBYTE* p) const {
    Bytes16 v;
    memcpy(&v, p, 16);
    const Words4 ok = (Words4)((Bytes16)(v - low) <= width);
    int n = 0;
    while (n < 4 && ok[3 - n] == 0xffffffffu) ++n;
    return n;
  }
};

struct Growth {
  const QkBitmap* frame;
  QkBitmap* coverage;
  Matcher match;
  const Quad* quad = nullptr;  // the range tests four at a time, when they apply
  SpanQueue queue;
  LONG left, top, right, bottom;  // the region so far
  LONG width, height;

  const UBYTE* Pixel(LONG x, LONG y) const { return frame->base + (size_t)y * frame->rowBytes + (size_t)x * 4; }
  UBYTE* Cover(LONG y) { return coverage->base + (size_t)y * coverage->rowBytes; }

  // The run of matching pixels through (x, y), taken and queued; its right end.
  inline LONG FillSpan(LONG x, LONG y) {
    const UBYTE* row = frame->base + (size_t)y * frame->rowBytes;
    LONG r = x;
    if (quad) {
      for (;;) {
        if (r + 4 >= width) break;
        const int n = quad->Run(row + 4 * (size_t)(r + 1));
        r += n;
        if (n < 4) break;
      }
    }
    while (r + 1 < width && match(row + 4 * (size_t)(r + 1))) ++r;
    LONG l = x;
    if (quad) {
      for (;;) {
        if (l - 4 < 0) break;
        const int n = quad->RunBack(row + 4 * (size_t)(l - 4));
        l -= n;
        if (n < 4) break;
      }
    }
    while (l - 1 >= 0 && match(row + 4 * (size_t)(l - 1))) --l;
    UBYTE* cover = Cover(y);
    if (r - l < 16) {
      for (LONG i = l; i <= r; ++i) cover[i] = 255;  // short runs: no call
    } else {
      memset(cover + l, 255, (size_t)(r - l + 1));
    }
    queue.Push(Span{l, r, y});
    left = std::min(left, l), right = std::max(right, r);
    top = std::min(top, y), bottom = std::max(bottom, y);
    return r;
  }

  void ScanRow(LONG y, LONG from, LONG to) {
    const UBYTE* row = frame->base + (size_t)y * frame->rowBytes;
    const UBYTE* cover = Cover(y);
    for (LONG x = from; x <= to;) {
      // Taken pixels are passed eight at a time.
      uint64_t eight;
      while (x + 8 <= to + 1 && (memcpy(&eight, cover + x, 8), eight == ~(uint64_t)0)) x += 8;
      while (x <= to && cover[x]) ++x;
      if (x > to) break;
      if (match(row + 4 * (size_t)x)) x = FillSpan(x, y) + 1;
      else ++x;
    }
  }
};

}  // namespace

LONG GrowWandRegion(LONG sx, LONG sy, double tolerance, LONG budget, QkRect* region) {
  if (region) *region = QkRect{0, 0, 0, 0};
  Document* d = CurrentDocument;
  const QkBitmap* frame = (d && d->currentFrameBuffer) ? d->currentFrameBuffer->frame : nullptr;
  if (!frame || !frame->base || frame->bytesPerPixel != 4) return 1;
  // 1.
  if (sx < 0 || sy < 0 || sx >= frame->width || sy >= frame->height) return 1;
  // 2.
  if (!d->coverageBuffer) d->coverageBuffer = AllocBitmapQk(d->width, d->height, 8);
  QkBitmap* coverage = d->coverageBuffer;
  if (!coverage || coverage->width < frame->width || coverage->height < frame->height) return 1;
  ClearCoverageBuffer(d);
  d->coverageCleared = 0;
  // 3-4.
  auto g = std::make_unique<Growth>();
  g->frame = frame, g->coverage = coverage;
  g->width = frame->width, g->height = frame->height;
  if (!g->match.Build(frame, sx, sy, tolerance)) return 1;
  const Quad quad(g->match);
  if (g->match.ranges) g->quad = &quad;
  // 5.
  QkTimer timer;
  StartTimerQk(&timer);
  g->left = g->right = sx, g->top = g->bottom = sy;
  g->FillSpan(sx, sy);
  // 6.
  LONG spans = 0;
  while (!g->queue.Empty()) {
    const Span s = g->queue.Pop();
    if (s.y < g->height - 1) g->ScanRow(s.y + 1, s.left, s.right);
    if (s.y > 0) g->ScanRow(s.y - 1, s.left, s.right);
    if (budget != kNoBudget && ++spans == 10) {
      spans = 0;
      if (ElapsedTimeQk(&timer) > budget && AnyMsgsWaitingQk()) return 0;
    }
  }
  if (region) *region = QkRect{g->left, g->top, g->right - g->left + 1, g->bottom - g->top + 1};
  return 1;
}

// --- The shape ----------------------------------------------------------------------------

WandShape::WandShape(ObjectNode* owner, ULONG shapeFlags) : Shape(owner, SHAPE_KIND_WAND) {
  if (owner) owner->shape = this;
  flags |= kWandFlags | shapeFlags;
  CreateChannels(owner);
  for (Channel* c : {&xScale, &yScale, &rotationChannel, &pivotGroup}) {
    FreeChannelTree(c);
    c->flags |= CHANNEL_LOCKED;
  }
  if (owner) {
    InitChannel(&toleranceChannel, owner->channels, ObjectsText(STR_CHANNEL_TOLERANCE), &tolerance, &kToleranceRange, 1,
                CurrentFrame());
    toleranceChannel.id = 31;
    SetChannelOwner(&toleranceChannel, owner, OWNER_SHAPE_CHANNEL);
  }
}

void WandShape::SetSeedPoint(double x, double y) {
  positionX = x, positionY = y;
  referenceX = boxX = x;
  referenceY = boxY = y;
  KeyChannel(&transformGroup);
  UpdateMatrix();
}

void WandShape::SetTolerance(double t) {
  tolerance = t;
  if (FindChannelKey(&toleranceChannel, CurrentFrame())) SetChannelKey(&toleranceChannel, CurrentFrame());
}

LONG WandShape::Render(LONG budget, LONG) {
  Document* d = CurrentDocument;
  // 1.
  if (!d || !object || !IsObjectVisibleAt(object, time)) return 1;
  // 2-3.
  RenderPrologue prologue;
  BeginShapeRender(this, &prologue);
  double fx = 0, fy = 0;
  ObjectToFrame(&fx, &fy);
  const bool cloning = clone && paintSource >= PAINT_RUBTHROUGH && paintSource <= PAINT_CLONE_ALIGNED &&
                       !(keptSettings & KEEP_CLONE);
  if (cloning) FollowCloneSource(fx, fy);
  // 4.
  QkTimer timer;
  StartTimerQk(&timer);
  // Whether the seed lies in the frame is asked of the point itself: one far outside (a body
  // can put it at -5e9) is no 32-bit number.
  const QkBitmap* frame = d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr;
  const double tx = std::trunc(fx), ty = std::trunc(fy);
  const bool inside = frame && tx >= 0 && ty >= 0 && tx < frame->width && ty < frame->height;
  const LONG sx = inside ? (LONG)tx : 0, sy = inside ? (LONG)ty : 0;
  QkRect region{0, 0, 0, 0};
  LONG result = inside ? GrowWandRegion(sx, sy, tolerance, budget, &region) : 1;
  if (inside && result) {
    // 9. The region in document coordinates; the seed is the reference origin.
    const double rx = d->renderScaleX > 0 ? d->renderScaleX : 1.0, ry = d->renderScaleY > 0 ? d->renderScaleY : 1.0;
    boxX = region.x / rx, boxY = region.y / ry, boxWidth = region.width / rx, boxHeight = region.height / ry;
    referenceX = fx / rx, referenceY = fy / ry;
    // 10.
    if (isNew) {
      if (gradient) {
        GradientApplyDirection(object);
        if (paintSource == PAINT_GRADIENT && !(keptSettings & KEEP_GRADIENT)) {
          double x0 = gradient->startX, y0 = gradient->startY, x1 = gradient->endX, y1 = gradient->endY;
          ObjectToFrame(&x0, &y0);
          ObjectToFrame(&x1, &y1);
          GradientSetup(gradient, x0, y0, x1, y1, 0);
        }
      }
      if (cloning) LoadCloneSourceFrame(clone);
    }
    // 11.
    if (flags & SHAPE_ANTIALIAS) AntiAliasMaskEdges(region);
    // 12. Composed at once, or ten rows at a time while a budget runs.
    const QkBitmap* c = d->coverageBuffer;
    const UBYTE* first = c->base + (size_t)region.y * c->rowBytes + region.x;
    if (budget == kNoBudget) {
      PaintMaskedRect(region.x, region.y, region.width, region.height, first, c->rowBytes);
    } else {
      for (LONG y = 0; y < region.height; y += 10) {
        PaintMaskedRect(region.x, region.y + y, region.width, std::min<LONG>(10, region.height - y),
                        first + (size_t)y * c->rowBytes, c->rowBytes);
        if (y + 10 < region.height && ElapsedTimeQk(&timer) > budget && AnyMsgsWaitingQk()) {
          result = 0;
          break;
        }
      }
    }
    // 13.
    if (IsSelectionObject()) AddRenderDirtyRect(region);
    else AddDisplayDirtyRect(region);
  }
  // 5.
  if (result && IsSelectionObject() && (flags & SHAPE_SELECT_INTERSECT)) SelectionComputeBounds();
  // 6.
  EndShapeRender(&prologue);
  return result;
}

void WandShape::DrawOutline() {
  if (!object || !IsObjectVisibleAt(object, time) || !ObjectServices.OverlayBegin(kOutlineOverlay)) return;
  double x = 0, y = 0;
  ObjectToFrame(&x, &y);
  ObjectServices.ViewTransformPoint(&x, &y);
  // A seed this far out shows no cross in any window.
  if (!(std::fabs(x) < kFarOutside && std::fabs(y) < kFarOutside)) {
    ObjectServices.OverlayEnd();
    return;
  }
  const LONG cx = (LONG)std::trunc(x), cy = (LONG)std::trunc(y);
  const Document* d = CurrentDocument;
  void (*plot)(LONG, LONG) = (d && d->currentObject == object) ? ObjectServices.OverlayPlotContrast
                                                               : ObjectServices.OverlayPlotRedTinted;
  for (LONG i = -kCrossReach; i <= kCrossReach; ++i) plot(cx + i, cy);
  for (LONG i = -kCrossReach; i <= kCrossReach; ++i)
    if (i != 0) plot(cx, cy + i);
  ObjectServices.OverlayEnd();
}

LONG WandShape::HitTest(double x, double y) {
  if (!object || !IsObjectVisibleAt(object, time)) return 0;
  double sx = 0, sy = 0;
  ObjectToFrame(&sx, &sy);
  ObjectServices.ViewTransformPoint(&sx, &sy);
  ObjectServices.ViewTransformPoint(&x, &y);
  return (std::fabs(sx - x) <= kCrossReach && std::fabs(sy - y) <= kCrossReach) ? 1 : 0;
}

void WandShape::FinishCreation() {
  if (!isNew) return;
  isNew = 0;
  if (clone) CloneCopySettings(&CurrentCloneSettings, clone);
}

int WandShape::CopyFrom(Shape* source, LONG keepIds) {
  if (!source || source->kind != SHAPE_KIND_WAND || !Shape::CopyFrom(source, keepIds)) return 0;
  auto* from = static_cast<WandShape*>(source);
  if (!CopyChannelKeys(&from->toleranceChannel, &toleranceChannel)) return 0;
  tolerance = from->tolerance;
  reserved = from->reserved;
  return 1;
}

int WandShape::Write(QkFileInfo* file) { return WriteBody(file) && WriteLongBE(file, reserved); }

int WandShape::Read(QkFileInfo* file) {
  if (!ReadBody(file)) return 0;
  return ReadLongBE(file, &reserved) == 4;
}
