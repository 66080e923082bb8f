/*
 * Plots feedback pixels straight into a window's display bitmap and can take them off again,
 * because each plot first saves the colour it covers. OverlayBegin puts a new record at the head
 * of the window's list and makes it CurrentOverlayRecord; the plot and line calls then append
 * entries to it through Plot. The list runs from newest to oldest, so records are taken off
 * walking from the head and put back walking towards it. Changed pixels gather in the window's
 * overlayDirty and reach the screen when ViewFlushDirtyRect copies that rectangle. While a window
 * is suspended its bitmap and records are left alone.
 */
#include "view/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/dirtyrect.h"
#include "view/docwindow.h"

OverlayRecord* CurrentOverlayRecord = nullptr;

// One plotted pixel: its kind, the colour it had, where it is.
struct OverlayEntry {
  // The top three bits are the plot kind; the low five hold the weight divided by 8, or the index
  // of an indexed plot. A red tint of weight 96 is 0x20 + 12 = 0x2C.
  UBYTE kind;
  UBYTE red, green, blue;
  // Sixteen bits each, so an entry finds its pixel again only at coordinates up to 65535.
  UWORD x, y;
};
static_assert(sizeof(OverlayEntry) == 8);

// Entries are kept in chunks linked both ways, so a record grows without copying and is
// undone from its newest entry back.
struct OverlayChunk {
  OverlayChunk* prev;
  OverlayChunk* next;
  // size is fixed when the chunk is allocated; entries 0 to used - 1 are filled. The array below
  // is declared with one element, but NewChunk allocates room for size of them.
  LONG size, used;
  OverlayEntry entries[1];
};

namespace {

enum : UBYTE {
  KIND_CONTRAST = 0x00,
  KIND_RED_TINT = 0x20,
  KIND_WHITE = 0x40,
  KIND_BLACK = 0x60,
  KIND_GREEN_TINT = 0x80,
  KIND_INDEXED = 0xA0,
};
const LONG kChunkEntries = 256;

MinList* Records(DocumentWindow* w) {
  // A window whose list head is still null gets its list set up on first use.
  if (!w->overlays.mlh_Head) NewList(&w->overlays);
  return &w->overlays;
}

bool Suspended(const DocumentWindow* w) { return (w->flags & WINDOW_OVERLAYS_SUSPENDED) != 0; }

OverlayChunk* NewChunk(LONG size) {
  auto* c = static_cast<OverlayChunk*>(
      AllocMemoryQk(offsetof(OverlayChunk, entries) + (size_t)size * sizeof(OverlayEntry), 1));
  // Plot reads used without anyone having set it, so the block has to come back zeroed; the same
  // goes for the links of a first chunk.
  if (c) c->size = size;
  return c;
}

// The caller must have taken the record off its list already. Only memory is released here; the
// plotted pixels stay as they are.
void FreeRecord(OverlayRecord* r) {
  for (OverlayChunk* c = r->first; c;) {
    OverlayChunk* next = c->next;
    FreeMemoryQk(c);
    c = next;
  }
  // Later plots would otherwise write through a pointer to freed memory.
  if (CurrentOverlayRecord == r) CurrentOverlayRecord = nullptr;
  FreeMemoryQk(r);
}

// The display bitmap's pixel (x, y) as 8-bit red, green, blue; a 16-bit pixel's 5-bit
// values shifted left by 3.
struct Pixel {
  QkNativeBitmap* b;
  UBYTE* p;
  // Reading and then writing back with Put is exact at 16 bits too: a 5-bit value of 19 is read as
  // 152, and 152 >> 3 is 19 again. Undo depends on this.
  void Get(UBYTE* r, UBYTE* g, UBYTE* bl) const {
    if (b->depth == 16) {
      UWORD v;
      memcpy(&v, p, 2);
      *r = (UBYTE)(((v >> 10) & 31) << 3), *g = (UBYTE)(((v >> 5) & 31) << 3), *bl = (UBYTE)((v & 31) << 3);
    } else {
      *bl = p[0], *g = p[1], *r = p[2];
    }
  }
  // Writes channels given as numerators of a >> 8 (>> 11 on a 16-bit display, giving 5 bits).
  void PutScaled(LONG r, LONG g, LONG bl) const {
    if (b->depth == 16) {
      // The largest numerator Recolor makes, 255 * 256 = 65280, gives 31 here and 255 in the
      // branch below, so no channel overflows.
      const UWORD v = (UWORD)((((r >> 11) & 31) << 10) | (((g >> 11) & 31) << 5) | ((bl >> 11) & 31));
      memcpy(p, &v, 2);
    } else {
      p[0] = (UBYTE)(bl >> 8), p[1] = (UBYTE)(g >> 8), p[2] = (UBYTE)(r >> 8);
    }
  }
  void Put(UBYTE r, UBYTE g, UBYTE bl) const {
    if (b->depth == 16) {
      const UWORD v = (UWORD)(((r >> 3) << 10) | ((g >> 3) << 5) | (bl >> 3));
      memcpy(p, &v, 2);
    } else {
      p[0] = bl, p[1] = g, p[2] = r;
    }
  }
  void PutWhite() const {
    if (b->depth == 16) {
      const UWORD v = 0x7FFF;
      memcpy(p, &v, 2);
    } else {
      p[0] = p[1] = p[2] = 255;
    }
  }
};

bool PixelAt(DocumentWindow* w, LONG x, LONG y, Pixel* out) {
  QkNativeBitmap* b = w->displayBitmap;
  if (!b || !b->base || x < 0 || y < 0 || x >= b->width || y >= b->height) return false;
  // Pixel treats any depth but 16 as blue, green and red bytes, so other depths must be refused
  // here.
  if (b->depth != 16 && b->depth != 24 && b->depth != 32) return false;
  *out = {b, b->base + (size_t)y * b->rowBytes + (size_t)x * b->bytesPerPixel};
  return true;
}

void Touch(DocumentWindow* w, LONG x, LONG y) {
  w->overlayDirty = UnionRect(w->overlayDirty, QkRect{x, y, 1, 1});
}

// Recolours a pixel as the plot kind says; weighted kinds take the weight given.
void Recolor(const Pixel& px, UBYTE kind, LONG weight, const ULONG* colors) {
  UBYTE r, g, b;
  px.Get(&r, &g, &b);
  const LONG w = weight;
  switch (kind & 0xE0) {
    case KIND_WHITE: px.PutWhite(); break;
    case KIND_BLACK: px.Put(0, 0, 0); break;
    case KIND_GREEN_TINT: px.PutScaled(w * r, w * g + (255 - w) * 255, w * b); break;
    case KIND_CONTRAST:
      // Bright pixels are darkened and dark ones lightened, split at half of the full sum. At
      // weight 0, (200, 200, 200) turns black and (50, 50, 50) turns white; at weight 128 the
      // latter becomes (128 * 50 + 127 * 256) >> 8 = 152 in each channel.
      if (r + g + b >= 384) px.PutScaled(w * r, w * g, w * b);
      else px.PutScaled(w * r + (255 - w) * 256, w * g + (255 - w) * 256, w * b + (255 - w) * 256);
      break;
    case KIND_RED_TINT: px.PutScaled(w * r + (255 - w) * 255, w * g, w * b); break;
    case KIND_INDEXED: {
      // Five bits of index, so a table is read at 0 to 31; without a table the pixel turns black.
      const ULONG c = colors ? colors[kind & 31] : 0;
      px.Put((UBYTE)(c >> 16), (UBYTE)(c >> 8), (UBYTE)c);
      break;
    }
    default: break;
  }
}

// The weight a kept entry is drawn again with.
LONG KeptWeight(UBYTE kind) { return (kind & 31) * 8; }

bool InClip(const LONG* clip, LONG x, LONG y) { return x >= clip[0] && y >= clip[1] && x <= clip[2] && y <= clip[3]; }

// Appends an entry for the pixel's old colour and recolours it.
void Plot(UBYTE kind, LONG x, LONG y, LONG weight) {
  OverlayRecord* r = CurrentOverlayRecord;
  if (!r || !InClip(r->clip, x, y)) return;
  Pixel px{};
  if (!PixelAt(r->window, x, y, &px)) return;
  OverlayChunk* c = r->last;
  // The chunk is grown before the pixel is touched. If memory runs out the plot is dropped, so no
  // pixel is recoloured without an entry that can undo it.
  if (c->used == c->size) {
    OverlayChunk* next = NewChunk(kChunkEntries);
    if (!next) return;
    next->prev = c;
    c->next = next;
    r->last = c = next;
    r->capacity += kChunkEntries;
  }
  OverlayEntry& e = c->entries[c->used++];
  e.kind = kind;
  px.Get(&e.red, &e.green, &e.blue);
  e.x = (UWORD)x;
  e.y = (UWORD)y;
  ++r->count;
  Recolor(px, kind, weight, r->colors);
  Touch(r->window, x, y);
}

// Every entry of the record, oldest first (or newest first).
template <class F>
void EachEntry(OverlayRecord* r, F f) {
  for (OverlayChunk* c = r->first; c; c = c->next)
    for (LONG i = 0; i < c->used; ++i) f(c->entries[i]);
}
template <class F>
void EachEntryBackward(OverlayRecord* r, F f) {
  for (OverlayChunk* c = r->last; c; c = c->prev)
    for (LONG i = c->used - 1; i >= 0; --i) f(c->entries[i]);
}

// Puts the saved colours back, newest entry first.
void Undo(OverlayRecord* r) {
  DocumentWindow* w = r->window;
  // The order matters when a record plots one pixel twice: the second entry saved the colour the
  // first plot made, and the first entry saved the picture. Going backward, the picture's colour
  // is written last.
  EachEntryBackward(r, [&](const OverlayEntry& e) {
    Pixel px{};
    if (!PixelAt(w, e.x, e.y, &px)) return;
    px.Put(e.red, e.green, e.blue);
    Touch(w, e.x, e.y);
  });
}

// Draws the record again over what is there now, inside the clip, each entry keeping the
// pixel's present colour.
void Redo(OverlayRecord* r, const LONG* clip) {
  DocumentWindow* w = r->window;
  EachEntry(r, [&](OverlayEntry& e) {
    Pixel px{};
    if (!InClip(clip, e.x, e.y) || !PixelAt(w, e.x, e.y, &px)) return;
    // The saved colour is replaced in place, so the record neither grows nor changes order. An
    // entry outside the clip keeps the colour it saved before.
    px.Get(&e.red, &e.green, &e.blue);
    Recolor(px, e.kind, KeptWeight(e.kind), r->colors);
    Touch(w, e.x, e.y);
  });
}

template <class PlotFn>
LONG Line(double x0, double y0, double x1, double y1, PlotFn plot) {
  // Steps one pixel at a time along the longer axis, so the line has no gaps and the divisor is
  // never zero. The start is plotted and the end is not: (0,0) to (4,2) gives (0,0), (1,0), (2,1),
  // (3,1). Joined segments therefore do not plot their shared corner twice, which would flip a
  // contrast pixel back.
  const double dx = x1 - x0, dy = y1 - y0;
  if (dx == 0.0 && dy == 0.0) return 0;
  if (std::fabs(dx) >= std::fabs(dy)) {
    const double step = dx > 0 ? 1.0 : -1.0;
    for (double x = x0;; x += step) {
      plot((LONG)std::floor(x), (LONG)std::floor(y0 + (x - x0) * dy / dx));
      const double next = x + step;
      if (step > 0 ? !(next < x1) : !(next > x1)) break;
    }
  } else {
    const double step = dy > 0 ? 1.0 : -1.0;
    for (double y = y0;; y += step) {
      plot((LONG)std::floor(x0 + (y - y0) * dx / dy), (LONG)std::floor(y));
      const double next = y + step;
      if (step > 0 ? !(next < y1) : !(next > y1)) break;
    }
  }
  return 1;
}

// Weighted plots that leave a pixel alone at full weight.
bool Ignored(LONG a) { return a >= 255; }

}  // namespace


LONG OverlayBegin(DocumentWindow* window, LONG id, LONG capacity, const ULONG* colors) {
  // Cleared first, so that after a failure, or on a suspended window, the plots find no record and
  // do nothing.
  CurrentOverlayRecord = nullptr;
  if (!window || !window->displayBitmap) return 0;
  if (Suspended(window)) return 1;
  if (capacity <= 0) capacity = kChunkEntries;
  auto* r = static_cast<OverlayRecord*>(AllocMemoryQk(sizeof(OverlayRecord), 1));
  OverlayChunk* c = r ? NewChunk(capacity) : nullptr;
  if (!c) {
    FreeMemoryQk(r);
    return 0;
  }
  r->id = id;
  r->window = window;
  r->capacity = capacity;
  r->first = r->last = c;
  r->clip[0] = r->clip[1] = 0;
  r->clip[2] = window->displayBitmap->width - 1;
  r->clip[3] = window->displayBitmap->height - 1;
  // Only the pointer is kept and every redraw reads through it, so the caller's table must outlive
  // the record.
  r->colors = colors;
  AddHead(Records(window), &r->node);
  CurrentOverlayRecord = r;
  return 1;
}

void OverlayEnd() {}

void OverlayPlotWhite(LONG x, LONG y) { Plot(KIND_WHITE, x, y, 0); }
void OverlayPlotBlack(LONG x, LONG y) { Plot(KIND_BLACK, x, y, 0); }
void OverlayPlotTinted(LONG x, LONG y, LONG a) { Plot((UBYTE)(KIND_GREEN_TINT + ((a & 255) >> 3)), x, y, a & 255); }
void OverlayPlotContrast(LONG x, LONG y, LONG a) {
  if (Ignored(a)) return;
  // An entry has five bits for the weight, so it is cut to a multiple of 8 before the first plot
  // as well: 100 becomes 96, is stored as 12, and KeptWeight gives 96 again on a redraw.
  const LONG w = a & 248;
  Plot((UBYTE)(KIND_CONTRAST + (w >> 3)), x, y, w);
}
void OverlayPlotRedTinted(LONG x, LONG y, LONG a) {
  if (Ignored(a)) return;
  const LONG w = a & 248;
  Plot((UBYTE)(KIND_RED_TINT + (w >> 3)), x, y, w);
}
void OverlayPlotIndexed(LONG x, LONG y, LONG index) { Plot((UBYTE)(KIND_INDEXED + (index & 31)), x, y, 0); }

LONG OverlayLineWhite(double x0, double y0, double x1, double y1) {
  return Line(x0, y0, x1, y1, [](LONG x, LONG y) { OverlayPlotWhite(x, y); });
}
LONG OverlayLineIndexed(double x0, double y0, double x1, double y1, LONG index) {
  return Line(x0, y0, x1, y1, [index](LONG x, LONG y) { OverlayPlotIndexed(x, y, index); });
}
LONG OverlayLineTinted(double x0, double y0, double x1, double y1, LONG a) {
  return Line(x0, y0, x1, y1, [a](LONG x, LONG y) { OverlayPlotTinted(x, y, a); });
}
LONG OverlayLineContrast(double x0, double y0, double x1, double y1, LONG a) {
  return Line(x0, y0, x1, y1, [a](LONG x, LONG y) { OverlayPlotContrast(x, y, a); });
}
LONG OverlayLineRedTinted(double x0, double y0, double x1, double y1, LONG a) {
  return Line(x0, y0, x1, y1, [a](LONG x, LONG y) { OverlayPlotRedTinted(x, y, a); });
}

void OverlayErase(DocumentWindow* window, LONG id, LONG flush) {
  if (!window) return;
  MinList* list = Records(window);
  if (!Suspended(window) && !IsListEmpty(list)) {
    if (id == 0) {
      // A newer record may have saved colours that an older one drew, so the newest has to be
      // undone first.
      while (MinNode* n = RemHead(list)) {
        auto* r = reinterpret_cast<OverlayRecord*>(n);
        Undo(r);
        FreeRecord(r);
      }
    } else {
      // Records above one that goes are taken off and put back after, so every pixel under
      // them ends as it would have been without the records that went.
      std::vector<OverlayRecord*> lifted;
      auto moreWithId = [id](MinNode* from) {
        for (MinNode* n = from; n && n->mln_Succ; n = n->mln_Succ)
          if (reinterpret_cast<OverlayRecord*>(n)->id == id) return true;
        return false;
      };
      MinNode* n = list->mlh_Head;
      // Stops once no record with the id is left further down, so older records are not touched.
      // With ids 4, 1, 4, 2 from the head, erasing 1 lifts the first 4, drops 1 and puts that 4
      // back.
      while (n->mln_Succ && moreWithId(n)) {
        MinNode* next = n->mln_Succ;
        auto* r = reinterpret_cast<OverlayRecord*>(n);
        Undo(r);
        if (r->id == id) {
          Remove(n);
          FreeRecord(r);
        } else {
          lifted.push_back(r);
        }
        n = next;
      }
      // Put back over the whole display bitmap: feedback in the margins (cross-hairs span
      // them) must not vanish when another record goes.
      QkNativeBitmap* b = window->displayBitmap;
      // Without a bitmap the clip is 0, 0, -1, -1, which contains no pixel.
      const LONG clip[4] = {0, 0, (b ? b->width : 0) - 1, (b ? b->height : 0) - 1};
      // The records were lifted newest first, so the reverse walk draws the oldest first and each
      // saves the right colours beneath it.
      for (auto it = lifted.rbegin(); it != lifted.rend(); ++it) Redo(*it, clip);
    }
  }
  if (flush) ViewFlushDirtyRect(window);
}

void OverlayFreeAll(DocumentWindow* window) {
  if (!window || Suspended(window)) return;
  MinList* list = Records(window);
  while (MinNode* n = RemHead(list)) FreeRecord(reinterpret_cast<OverlayRecord*>(n));
  window->overlayDirty = QkRect{0, 0, 0, 0};
}

void OverlayRedrawRect(DocumentWindow* window, const QkRect* rect) {
  // The image in this rectangle must have been recomposed already: Redo takes the present colours
  // as what lies under the overlay, and would otherwise save old overlay pixels as picture. The
  // result is not flushed here.
  if (!window || !rect || Suspended(window)) return;
  double x0 = rect->x, y0 = rect->y, x1 = rect->x + rect->width + 1, y1 = rect->y + rect->height + 1;
  ViewTransformPoint(window, &x0, &y0);
  ViewTransformPoint(window, &x1, &y1);
  const LONG clip[4] = {(LONG)x0, (LONG)y0, (LONG)x1, (LONG)y1};
  // From the oldest record to the newest, so each keeps the colours of what lies under it.
  MinList* list = Records(window);
  for (MinNode* n = list->mlh_TailPred; n && n->mln_Pred; n = n->mln_Pred)
    Redo(reinterpret_cast<OverlayRecord*>(n), clip);
}

void OverlayMarch(DocumentWindow* window, LONG id, LONG phase) {
  if (!window || Suspended(window)) return;
  MinList* list = Records(window);
  for (MinNode* n = list->mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* r = reinterpret_cast<OverlayRecord*>(n);
    if (r->id != id) continue;
    // The saved colours are left alone, so erasing the record after any number of marches still
    // brings the picture back.
    EachEntry(r, [&](const OverlayEntry& e) {
      Pixel px{};
      if (!PixelAt(window, e.x, e.y, &px)) return;
      // Diagonal bands 8 pixels wide. At phase 0, x + y from 0 to 7 is black and 8 to 15 white; at
      // phase 1 the black band is 1 to 8. The pattern repeats after 16 phases.
      if (((e.y - phase + e.x) & 8) == 0) px.Put(0, 0, 0);
      else px.PutWhite();
      Touch(window, e.x, e.y);
    });
  }
  ViewFlushDirtyRect(window);
}

void ViewFlushDirtyRect(DocumentWindow* window) {
  if (!window || !window->displayBitmap || Suspended(window)) return;
  const QkRect d = window->overlayDirty;
  if (d.width <= 0 || d.height < 1) return;
  // On failure the dirty rectangle is kept, so a later flush still copies it.
  if (!BeginWindowDraw(window)) return;
  const LONG left = std::max<LONG>(d.x, 0), top = std::max<LONG>(d.y, 0);
  const LONG right = std::min<LONG>(d.x + d.width, window->displayBitmap->width - 1);
  const LONG bottom = std::min<LONG>(d.y + d.height, window->displayBitmap->height - 1);
  if (right >= left && bottom >= top) {
    const QkRect r{left, top, right - left + 1, bottom - top + 1};
    StretchBitmapQk(window->drawInfo, window->displayBitmap, &r, &r);
  }
  EndWindowDraw(window);
  window->overlayDirty.width = window->overlayDirty.height = 0;
}

void ViewSuspendOverlay(DocumentWindow* window, LONG suspend) {
  if (!window) return;
  if (suspend) {
    // The erase must come before the flag is set, because OverlayErase leaves the records of a
    // suspended window in place. Lifting the suspension brings no record back; feedback has to be
    // drawn anew.
    OverlayErase(window, 0, 1);
    window->flags |= WINDOW_OVERLAYS_SUSPENDED;
  } else {
    window->flags &= ~WINDOW_OVERLAYS_SUSPENDED;
  }
}

LONG ViewHasOverlays(DocumentWindow* window) { return window && !IsListEmpty(Records(window)) ? 1 : 0; }
