/*
 * Turns loose triangle sides into a document's list of distinct lines and draws them over its
 * windows. AddUvwMeshEdge gathers sides in a collection kept per document, which merges equal
 * vertices and drops repeated edges; FinishUvwMesh moves them to the document as UvwLine nodes,
 * discards the collection and redraws, so nothing gathered shows before it runs. DrawMeshOverlay
 * keeps a mask for each window showing the mesh, rebuilt when the view, size, smoothing option or
 * lines change, and paints the mesh colour through it.
 */
#include "automation/uvwmesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "engine/rasterlines.h"
#include "view/displaycomp.h"
#include "view/docwindow.h"

namespace {

// While edges are collected: the vertices in increasing y, each with the edges that end in
// it, and one bucket a pixel row (rows -height to 2 x height - 1) pointing at the row's first
// vertex. Positions are in 1/64 pixel.
struct Edge;
// Lives inside its Edge and is not allocated by itself, so it must be out of the vertex's list
// before the edge is deleted.
struct EdgeLink {
  EdgeLink *next = nullptr, *prev = nullptr;
  Edge* edge = nullptr;
};
struct Vertex {
  Vertex *next = nullptr, *prev = nullptr;
  EdgeLink *firstEdge = nullptr, *lastEdge = nullptr;
  LONG x = 0, y = 0;
};
// One allocation that sits in two lists: links[i] is always in the list of ends[i], and unlinking
// has to keep that pairing.
struct Edge {
  EdgeLink links[2];  // in the first end's list, in the second end's
  Vertex* ends[2] = {nullptr, nullptr};
};
// Owns the vertices and, through their lists, the edges. The buckets only point into the vertex
// list; row r has index r + height, so rows above the document have a place too.
struct Collection {
  Vertex *head = nullptr, *tail = nullptr;
  std::vector<Vertex*> buckets;
  LONG height = 0;
};

// An entry lives from a document's first edge until FinishUvwMesh or FreeUvwMesh takes it out.
std::map<const Document*, Collection*> gCollections;

// 1/64 pixel positions stay far inside the integers, however far outside 0..1 the client's
// coordinates lie; the lines are clipped to the windows when drawn.
constexpr double kFarthest = 1 << 29;
// For example, 0.5 across 1920 pixels is 0.5 * 1920 * 64 = 61440. The clamp comes before the cast,
// which could not hold a larger value; its limit is 8388608 pixels.
LONG ToSubpixel(float t, LONG size) {
  const double v = std::trunc((double)t * size * 64.0);
  return (LONG)std::clamp(v, -kFarthest, kFarthest);
}

void LinkEdge(Vertex* v, EdgeLink* l) {
  l->prev = v->lastEdge;
  l->next = nullptr;
  if (v->lastEdge) v->lastEdge->next = l;
  else v->firstEdge = l;
  v->lastEdge = l;
}

void UnlinkEdge(Vertex* v, EdgeLink* l) {
  if (l->prev) l->prev->next = l->next;
  else v->firstEdge = l->next;
  if (l->next) l->next->prev = l->prev;
  else v->lastEdge = l->prev;
  l->next = l->prev = nullptr;
}

// The vertex at (x, y), made when there is none; null when memory runs out.
Vertex* FindOrAddVertex(Collection& c, LONG x, LONG y) {
  const LONG count = (LONG)c.buckets.size();
  // The shift drops the 64ths and leaves the row. With height 100, y = 640 is row 10 and bucket
  // 110, y = -64 is row -1 and bucket 99; rows beyond the range share the first or last bucket.
  const LONG b = std::clamp<LONG>((y >> 6) + c.height, 0, count - 1);
  LONG start = b;
  while (start >= 0 && !c.buckets[start]) --start;
  Vertex* before = nullptr;  // the new vertex goes before it; null: appended
  // No vertex lies in this row or an earlier one, so there is nothing to match and the new one
  // goes to the front (or starts an empty list).
  if (start < 0) {
    before = c.head;
  } else {
    Vertex* v = c.buckets[start];
    // Starting at the nearest filled row at or before this one, the walk passes every vertex that
    // could be equal. It stops at the first larger y, and inserting there keeps the list in order.
    while (v && v->y <= y) {
      if (v->x == x && v->y == y) return v;
      v = v->next;
    }
    before = v;
  }
  auto* made = new (std::nothrow) Vertex;
  if (!made) return nullptr;
  made->x = x;
  made->y = y;
  if (before) {
    made->next = before;
    made->prev = before->prev;
    if (before->prev) before->prev->next = made;
    else c.head = made;
    before->prev = made;
  } else {
    made->prev = c.tail;
    if (c.tail) c.tail->next = made;
    else c.head = made;
    c.tail = made;
  }
  // The row's entry is its first vertex, wherever in the list the new one went.
  if (!c.buckets[b] || c.buckets[b]->y > y) c.buckets[b] = made;
  return made;
}

// Direction does not count: a side shared by two triangles may come as A-B and then B-A, and is
// kept once. Looking through one vertex's list is enough because an edge is in the lists of both
// its ends.
bool Joined(const Vertex* a, const Vertex* b) {
  for (const EdgeLink* l = a->firstEdge; l; l = l->next)
    if (l->edge->ends[0] == b || l->edge->ends[1] == b) return true;
  return false;
}

void FreeCollection(Collection* c) {
  if (!c) return;
  for (Vertex* v = c->head; v;) {
    while (EdgeLink* l = v->firstEdge) {
      Edge* e = l->edge;
      // Both ends let go before the delete; otherwise the other vertex's list would still lead to
      // freed memory.
      UnlinkEdge(e->ends[0], &e->links[0]);
      UnlinkEdge(e->ends[1], &e->links[1]);
      delete e;
    }
    Vertex* next = v->next;
    delete v;
    v = next;
  }
  delete c;
}

void FreeLines(Document* d) {
  while (Node* n = RemHead(&d->uvwMesh)) FreeMemoryQk(n);
}

// The window's mask must be built again before it is next drawn.
void InvalidateMask(DocumentWindow* w) { w->meshKey[6] = 0; }

// The next window is read before f runs, so f may take its own window off the list.
template <class F>
void ForEachWindow(Document* d, F f) {
  for (Node* n = d->windows.lh_Head; n && n->ln_Succ;) {
    Node* next = n->ln_Succ;
    f(reinterpret_cast<DocumentWindow*>(n));
    n = next;
  }
}

void RedrawWhole(Document* d) {
  const QkRect all{0, 0, d->width, d->height};
  RedrawDocumentRect(d, &all);
}

// ---------------------------------------------------------------------------------------
// The mask of a window

constexpr LONG kAntiAliasKey = 1 << 30;

// Holds what places the lines in the mask, apart from its size and the lines themselves;
// UpdateMask checks the size separately, and a change of lines goes through InvalidateMask.
void ViewKey(const DocumentWindow* w, LONG key[7]) {
  key[0] = w->visible.x;
  key[1] = w->visible.y;
  key[2] = w->visible.width;
  key[3] = w->visible.height;
  key[4] = w->offsetX;
  key[5] = w->offsetY;
  // The zoom, or ZOOM_ONE when it is not positive, shares this entry with the smoothing bit, so
  // switching smoothing makes the key differ. The 0 written by InvalidateMask is no such value and
  // forces a rebuild.
  key[6] = (w->zoom > 0 ? w->zoom : ZOOM_ONE) | ((MeshOptions & 0x1) ? kAntiAliasKey : 0);
}

// Lowest bit first, as DrawMeshOverlay reads it: x = 10 is bit 2 of byte 1. There is no bounds
// check, so lines must be clipped beforehand.
void SetBit(QkBitmap* m, LONG x, LONG y) { m->base[(size_t)y * m->rowBytes + (x >> 3)] |= (UBYTE)(1u << (x & 7)); }

// Whole-number line stepping with both ends included. From (0,0) to (2,1), err starts at 1 and the
// pixels are (0,0), (1,1) and (2,1); in the first step both tests hold, which gives the diagonal
// move.
void BitLine(QkBitmap* m, LONG x0, LONG y0, LONG x1, LONG y1) {
  const LONG dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const LONG sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  LONG err = dx + dy;
  for (;;) {
    SetBit(m, x0, y0);
    if (x0 == x1 && y0 == y1) break;
    const LONG e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// One pixel a step along the longer axis from the first end to the second (which is left
// out); the two pixels across the exact position share the coverage.
void SmoothLine(QkBitmap* m, LONG width, LONG height, double x0, double y0, double x1, double y1) {
  const double dx = x1 - x0, dy = y1 - y0;
  auto put = [&](LONG x, LONG y, double value) {
    // Needed even for clipped lines: one ending on the last row also writes to the row below it.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    m->base[(size_t)y * m->rowBytes + x] = (UBYTE)std::trunc(value * 255.0);
  };
  if (std::fabs(dx) >= std::fabs(dy)) {
    const LONG a = (LONG)x0, b = (LONG)x1, s = a < b ? 1 : -1;
    for (LONG x = a; x != b; x += s) {
      const double t = dx != 0 ? (x - x0) / dx : 0.0;
      // A line crossing at 3.25 gives row 3 a share of 0.75, stored as 191, and row 4 a share of
      // 0.25, stored as 63.
      const double mm = y0 + t * dy, row = std::floor(mm), f = mm - row;
      put(x, (LONG)row, 1.0 - f);
      put(x, (LONG)row + 1, f);
    }
  } else {
    const LONG a = (LONG)y0, b = (LONG)y1, s = a < b ? 1 : -1;
    for (LONG y = a; y != b; y += s) {
      // dy cannot be 0 here, as this branch is taken only when it is the larger of the two.
      const double t = (y - y0) / dy;
      const double mm = x0 + t * dx, column = std::floor(mm), f = mm - column;
      put((LONG)column, y, 1.0 - f);
      put((LONG)column + 1, y, f);
    }
  }
}

// 1 with the window's mask current for its view; 0 when there is nothing to draw.
int UpdateMask(DocumentWindow* w) {
  Document* d = w->document;
  if (IsListEmpty(&d->uvwMesh)) {
    FreeBitmapQk(w->meshMask);
    w->meshMask = nullptr;
    return 0;
  }
  const QkNativeBitmap* display = w->displayBitmap;
  const LONG width = display->width, height = display->height;
  const bool smooth = (MeshOptions & 0x1) != 0;
  // Smooth masks hold a coverage byte per pixel, plain ones a bit per pixel. Both are allocated as
  // 8-bit bitmaps, so the plain width counts bytes: 1921 pixels need 241.
  const LONG maskWidth = smooth ? width : (width + 7) / 8;
  LONG key[7];
  ViewKey(w, key);
  if (w->meshMask && memcmp(key, w->meshKey, sizeof key) == 0 && w->meshMask->width == maskWidth &&
      w->meshMask->height == height)
    return 1;
  if (!w->meshMask || w->meshMask->width != maskWidth || w->meshMask->height != height) {
    FreeBitmapQk(w->meshMask);
    w->meshMask = AllocBitmapQk(maskWidth, height, 8);
    if (!w->meshMask) return 0;
  }
  QkBitmap* m = w->meshMask;
  // The bitmap may be a reused one that still holds the lines of the previous view.
  memset(m->base, 0, (size_t)m->rowBytes * (size_t)m->height);
  const double* t = w->transform;
  for (Node* n = d->uvwMesh.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    const auto* line = reinterpret_cast<const UvwLine*>(n);
    // The transform is a scale and an offset for each axis, taking document pixels to window
    // pixels.
    double x0 = line->x1 * t[0] + t[1], y0 = line->y1 * t[2] + t[3];
    double x1 = line->x2 * t[0] + t[1], y1 = line->y2 * t[2] + t[3];
    // Clipping to the last column and row keeps BitLine's unchecked writes inside the mask.
    if (!ClipLineToRect(&x0, &y0, &x1, &y1, 0, 0, width - 1, height - 1)) continue;
    if (smooth) SmoothLine(m, width, height, x0, y0, x1, y1);
    else BitLine(m, (LONG)x0, (LONG)y0, (LONG)x1, (LONG)y1);
  }
  // The key is stored only once the mask is complete, so a build cut short by a failed allocation
  // is not taken for current.
  memcpy(w->meshKey, key, sizeof key);
  return 1;
}

}  // namespace

void AddUvwMeshEdge(Document* d, float u1, float v1, float u2, float v2) {
  if (!d || d->width <= 0 || d->height <= 0) return;
  if (!std::isfinite(u1) || !std::isfinite(v1) || !std::isfinite(u2) || !std::isfinite(v2)) return;
  // A reference into the map: assigning c fills the document's entry, and on failure the null
  // entry has to be erased again.
  Collection*& c = gCollections[d];
  if (!c) {
    c = new (std::nothrow) Collection;
    if (c) {
      try {
        c->buckets.assign((size_t)d->height * 3, nullptr);
      } catch (const std::bad_alloc&) {
        delete c;
        c = nullptr;
      }
    }
    if (!c) {
      gCollections.erase(d);
      return;
    }
    c->height = d->height;
  }
  Vertex* a = FindOrAddVertex(*c, ToSubpixel(u1, d->width), ToSubpixel(v1, d->height));
  Vertex* b = a ? FindOrAddVertex(*c, ToSubpixel(u2, d->width), ToSubpixel(v2, d->height)) : nullptr;
  // Ends that fall on the same 1/64 pixel make no edge. A vertex may be left without edges; it
  // yields no line and is freed with the collection.
  if (!a || !b || a == b || Joined(a, b)) return;
  auto* e = new (std::nothrow) Edge;
  if (!e) return;
  e->ends[0] = a;
  e->ends[1] = b;
  e->links[0].edge = e->links[1].edge = e;
  LinkEdge(a, &e->links[0]);
  LinkEdge(b, &e->links[1]);
}

void FinishUvwMesh(Document* d) {
  if (!d) return;
  auto found = gCollections.find(d);
  if (found != gCollections.end()) {
    Collection* c = found->second;
    // Out of the map first, so an edge added after this starts a fresh collection.
    gCollections.erase(found);
    c->buckets.clear();
    c->buckets.shrink_to_fit();
    // Vertices in list order, each edge once: from the first of its ends met.
    for (Vertex* v = c->head; v; v = v->next) {
      // Unlinking from both ends empties this list and also keeps the edge from being met again at
      // its other vertex. If a line cannot be allocated, only that line is lost.
      while (EdgeLink* l = v->firstEdge) {
        Edge* e = l->edge;
        if (auto* line = static_cast<UvwLine*>(AllocMemoryQk(sizeof(UvwLine), 1))) {
          line->x1 = (float)(e->ends[0]->x / 64.0);
          line->y1 = (float)(e->ends[0]->y / 64.0);
          line->x2 = (float)(e->ends[1]->x / 64.0);
          line->y2 = (float)(e->ends[1]->y / 64.0);
          // Lines already on the document stay, so a mesh meant to replace another needs a clear
          // first.
          AddTail(&d->uvwMesh, &line->node);
        }
        UnlinkEdge(e->ends[0], &e->links[0]);
        UnlinkEdge(e->ends[1], &e->links[1]);
        delete e;
      }
    }
    FreeCollection(c);
  }
  // The mesh is switched on only in the current window, if it shows this document; other windows
  // keep their setting.
  if (CurrentDocumentWindow && CurrentDocumentWindow->document == d) CurrentDocumentWindow->flags |= WINDOW_MESH;
  ForEachWindow(d, [](DocumentWindow* w) {
    if (w->flags & WINDOW_MESH) InvalidateMask(w);
  });
  RedrawWhole(d);
  PostChange(CHANGE_DOCUMENT_STATE);
  DispatchChanges();
}

void SetUvwMeshTriangles(Document* d, LONG n, const float* t) {
  if (!d) return;
  FreeLines(d);
  // Six floats to a triangle. A null t skips the loop, and FinishUvwMesh still runs so that
  // windows drop the old lines.
  for (LONG i = 0; t && i < n; ++i, t += 6) {
    bool finite = true;
    for (int k = 0; k < 6; ++k) finite = finite && std::isfinite(t[k]);
    // One bad number leaves out the whole triangle; the others are kept.
    if (!finite) continue;
    AddUvwMeshEdge(d, t[0], t[1], t[2], t[3]);
    AddUvwMeshEdge(d, t[2], t[3], t[4], t[5]);
    AddUvwMeshEdge(d, t[4], t[5], t[0], t[1]);
  }
  FinishUvwMesh(d);
}

// Edges gathered but not finished are left alone; FreeUvwMesh is what discards those.
void ClearUvwMesh(Document* d) {
  if (!d || IsListEmpty(&d->uvwMesh)) return;
  FreeLines(d);
  bool shown = false;
  ForEachWindow(d, [&shown](DocumentWindow* w) {
    if (!(w->flags & WINDOW_MESH)) return;
    InvalidateMask(w);
    w->flags &= ~WINDOW_MESH;
    shown = true;
  });
  if (shown) RedrawWhole(d);
  PostChange(CHANGE_DOCUMENT_STATE);
  DispatchChanges();
}

void ReadUvwMeshFromSharedMemory(Document* d, LONG n, const char* name) {
  if (!d) return;
  // The old lines go before anything is read, so a failed read leaves the document without its
  // former mesh; each exit after this finishes the mesh and so redraws.
  FreeLines(d);
  std::vector<float> triangles;
  bool read = false;
  // The client's segment must hold what it announces before anything is set aside for it: a
  // count alone would otherwise claim hundreds of megabytes.
  const int64_t size = name ? SharedMemorySizeQk(name) : -1;
  // A triangle is six 4-byte floats: 1000 triangles need 24000 bytes, and a segment of 20000 is
  // refused here. A negative size or a count out of range falls through to the other message.
  if (n > 0 && n <= kMaxUvwTriangles && size >= 0 && size < (int64_t)n * 24) {
    DebugTraceQk("automation: mesh refused: %ld triangles need %lld bytes, shared memory \"%s\" holds %lld", (long)n,
                 (long long)n * 24, name, (long long)size);
    FinishUvwMesh(d);
    return;
  }
  if (n > 0 && n <= kMaxUvwTriangles && size >= 0) {
    try {
      triangles.resize((size_t)n * 6);
      read = ReadSharedMemoryQk(name, triangles.data(), (int64_t)n * 24) != 0;
    } catch (const std::bad_alloc&) {
      read = false;
    }
  }
  if (!read) {
    DebugTraceQk("automation: no mesh of %ld triangles in shared memory \"%s\"", (long)n, name ? name : "");
    FinishUvwMesh(d);
    return;
  }
  // The floats are little-endian, as this machine's are.
  static_assert(sizeof(float) == 4);
  SetUvwMeshTriangles(d, n, triangles.data());
}

// The gathered edges must go as well, because their map entry is keyed by the document's address
// and would outlast it.
void FreeUvwMesh(Document* d) {
  if (!d) return;
  auto found = gCollections.find(d);
  if (found != gCollections.end()) {
    FreeCollection(found->second);
    gCollections.erase(found);
  }
  ClearUvwMesh(d);
}

void DrawMeshOverlay(DocumentWindow* w, const DisplayCompositor* c) {
  if (!w || !c || !w->document || !w->displayBitmap) return;
  // With the mesh off in this window the mask is given up; switching it on builds a new one.
  if (!(w->flags & WINDOW_MESH)) {
    FreeBitmapQk(w->meshMask);
    w->meshMask = nullptr;
    return;
  }
  if (c->output.width <= 0 || c->output.height <= 0) return;
  // While a frame job runs, the mesh is drawn only if its option bit allows it.
  if (FrameJobRunning && !(MeshOptions & 0x2)) return;
  if (!UpdateMask(w)) return;
  QkNativeBitmap* display = w->displayBitmap;
  // Only the part of the output rectangle that lies on the display is painted, which also keeps
  // the mask reads in range.
  const LONG left = std::max<LONG>(0, c->output.x), top = std::max<LONG>(0, c->output.y);
  const LONG right = std::min<LONG>(display->width, c->output.x + c->output.width);
  const LONG bottom = std::min<LONG>(display->height, c->output.y + c->output.height);
  if (left >= right || top >= bottom) return;
  LONG mesh[3];
  for (int i = 0; i < 3; ++i) mesh[i] = (LONG)std::trunc(std::clamp(MeshColor[i], 0.0, 1.0) * 255.0);
  const LONG depth = display->depth, bytes = display->bytesPerPixel;
  const QkBitmap* m = w->meshMask;
  const bool smooth = (MeshOptions & 0x1) != 0;  // the mask was built for it
  // Negative coverage stands for the full colour and is used for plain masks; 1 to 255 blends. As
  // the product is divided by 256, coverage 255 moves a channel from 0 towards 255 only as far as
  // 254.
  auto paint = [&](UBYTE* p, LONG coverage) {
    if (depth == 16) {
      UWORD old;
      memcpy(&old, p, 2);
      // Five bits a channel, scaled by 8 to 0..248 so the same blend serves both formats; the low
      // three bits are dropped again on packing.
      LONG ch[3] = {((old >> 10) & 31) * 8, ((old >> 5) & 31) * 8, (old & 31) * 8};
      for (int i = 0; i < 3; ++i) ch[i] = coverage < 0 ? mesh[i] : ch[i] + (((mesh[i] - ch[i]) * coverage) >> 8);
      const UWORD out = (UWORD)(((ch[0] >> 3) << 10) | ((ch[1] >> 3) << 5) | (ch[2] >> 3));
      memcpy(p, &out, 2);
    } else {
      // Blue, green, red.
      for (int i = 0; i < 3; ++i) {
        const LONG old = p[i], target = mesh[2 - i];
        p[i] = (UBYTE)(coverage < 0 ? target : old + (((target - old) * coverage) >> 8));
      }
    }
  };
  for (LONG y = top; y < bottom; ++y) {
    const UBYTE* row = m->base + (size_t)y * m->rowBytes;
    UBYTE* out = display->base + (size_t)y * display->rowBytes;
    if (smooth) {
      for (LONG x = left; x < right; ++x)
        if (row[x]) paint(out + (size_t)x * bytes, row[x]);
      continue;
    }
    for (LONG x = left; x < right;) {
      const UBYTE bits = row[x >> 3];
      if (!bits) {
        // Eight empty pixels are passed at once: from x = 10, (10 | 7) + 1 is 16, the start of the
        // next byte.
        x = (x | 7) + 1;
        continue;
      }
      if (bits & (1u << (x & 7))) paint(out + (size_t)x * bytes, -1);
      ++x;
    }
  }
}
