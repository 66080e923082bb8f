// The marching-ants outline of the active selection mask, drawn as overlay record 1 of the
// current document window: the border pixels of the selected area in dashes of 8 pixels
// along the diagonals, moved on by the window's idle ticks.
#include <algorithm>
#include <cmath>

#include "document/document.h"
#include "engine/engine_services.h"
#include "engine/masks.h"

namespace {

enum : LONG { OVERLAY_SELECTION = 1 };
// The dashes move one pixel each time this much of the library clock has passed.
const int64_t kTickMs = 50;

struct OutlineState {
  LONG phase = 0;
  QkRect rect{0, 0, 0, 0};  // the view the outline was last drawn for
  LONG zoom = 0;
  int64_t tick = 0;
  LONG shown = 0;
} gOutline;

// A document pixel counts as selected at 128 and above; outside the mask it is not.
struct MaskView {
  const QkBitmap* mask;
  bool Selected(LONG x, LONG y) const {
    return x >= 0 && y >= 0 && x < mask->width && y < mask->height && mask->base[(size_t)y * mask->rowBytes + x] >= 128;
  }
  // Selected and next to an unselected pixel or the edge by one of its sides.
  bool Border(LONG x, LONG y) const {
    return Selected(x, y) && (!Selected(x - 1, y) || !Selected(x + 1, y) || !Selected(x, y - 1) || !Selected(x, y + 1));
  }
};

void Plot(LONG x, LONG y) {
  const bool white = ((x + y - gOutline.phase) & 8) != 0;
  EngineServices.OverlayPlot(white ? OVERLAY_PLOT_WHITE : OVERLAY_PLOT_BLACK, x, y);
}

LONG Floor(double v) { return (LONG)std::floor(v + 1e-9); }

void Remember(const WindowView& v) {
  gOutline.rect = v.visible;
  gOutline.zoom = v.zoom;
}

bool SameView(const WindowView& v) {
  const QkRect& r = gOutline.rect;
  return v.zoom == gOutline.zoom && v.visible.x == r.x && v.visible.y == r.y && v.visible.width == r.width &&
         v.visible.height == r.height;
}

void Erase() {
  EngineServices.OverlayErase(OVERLAY_SELECTION, 1);
  gOutline.shown = 0;
}

}  // namespace

void SelectionDrawOutline(const QkRect& visible) {
  Document* d = CurrentDocument;
  WindowView v{};
  if (!d || !EngineServices.CurrentWindowView(&v)) return;
  EngineServices.OverlayErase(OVERLAY_SELECTION, 0);
  const QkBitmap* mask = d->activeMask ? d->activeMask->mask : nullptr;
  if (!mask || !mask->base) {
    gOutline.shown = 0;
    EngineServices.ViewFlushDirtyRect();
    return;
  }
  if (!EngineServices.OverlayBegin(OVERLAY_SELECTION, 0)) return;
  const MaskView m{mask};
  const LONG x0 = std::max<LONG>(visible.x, 0), y0 = std::max<LONG>(visible.y, 0);
  const LONG x1 = std::min<LONG>(visible.x + visible.width, mask->width);
  const LONG y1 = std::min<LONG>(visible.y + visible.height, mask->height);
  if (v.zoom == 0x10000) {
    for (LONG y = y0; y < y1; ++y)
      for (LONG x = x0; x < x1; ++x)
        if (m.Border(x, y)) Plot(Floor(x * v.scaleX + v.offsetX), Floor(y * v.scaleY + v.offsetY));
  } else if (v.zoom > 0x10000) {
    // Each side of a selected pixel that faces the unselected: a line along its square.
    for (LONG y = y0; y < y1; ++y) {
      const LONG top = Floor(y * v.scaleY + v.offsetY), bottom = Floor((y + 1) * v.scaleY + v.offsetY) - 1;
      for (LONG x = x0; x < x1; ++x) {
        if (!m.Selected(x, y)) continue;
        const LONG left = Floor(x * v.scaleX + v.offsetX), right = Floor((x + 1) * v.scaleX + v.offsetX) - 1;
        if (!m.Selected(x - 1, y))
          for (LONG wy = top; wy <= bottom; ++wy) Plot(left, wy);
        if (!m.Selected(x + 1, y))
          for (LONG wy = top; wy <= bottom; ++wy) Plot(right, wy);
        if (!m.Selected(x, y - 1))
          for (LONG wx = left; wx <= right; ++wx) Plot(wx, top);
        if (!m.Selected(x, y + 1))
          for (LONG wx = left; wx <= right; ++wx) Plot(wx, bottom);
      }
    }
  } else if (v.zoom > 0) {
    // Each window pixel stands for one document pixel; the border is where a neighbouring
    // window pixel's document pixel is not selected.
    auto docX = [&](LONG wx) { return Floor((wx - v.offsetX) / v.scaleX); };
    auto docY = [&](LONG wy) { return Floor((wy - v.offsetY) / v.scaleY); };
    const LONG wx0 = std::max<LONG>(0, Floor(x0 * v.scaleX + v.offsetX));
    const LONG wy0 = std::max<LONG>(0, Floor(y0 * v.scaleY + v.offsetY));
    const LONG wx1 = std::min<LONG>(v.width, Floor(x1 * v.scaleX + v.offsetX));
    const LONG wy1 = std::min<LONG>(v.height, Floor(y1 * v.scaleY + v.offsetY));
    for (LONG wy = wy0; wy < wy1; ++wy) {
      const LONG dy = docY(wy), up = docY(wy - 1), down = docY(wy + 1);
      for (LONG wx = wx0; wx < wx1; ++wx) {
        const LONG dx = docX(wx);
        if (!m.Selected(dx, dy)) continue;
        if (!m.Selected(docX(wx - 1), dy) || !m.Selected(docX(wx + 1), dy) || !m.Selected(dx, up) ||
            !m.Selected(dx, down))
          Plot(wx, wy);
      }
    }
  }
  EngineServices.ViewFlushDirtyRect();
  gOutline.shown = 1;
}

void SelectionRedrawOutline() {
  Document* d = CurrentDocument;
  WindowView v{};
  if (!d || !EngineServices.CurrentWindowView(&v)) return;
  Remember(v);
  if (d->flags & DOC_MARQUEE_OFF) Erase();
  else SelectionDrawOutline(v.visible);
}

void SelectionShowOutline(LONG show) {
  WindowView v{};
  if (!EngineServices.CurrentWindowView(&v)) return;
  if (!show) Erase();
  else if (CurrentDocument && CurrentDocument->activeMask) SelectionRedrawOutline();
}

void SelectionAnimateOutline() {
  Document* d = CurrentDocument;
  WindowView v{};
  if (!d || !EngineServices.CurrentWindowView(&v)) return;
  if (d->flags & DOC_MARQUEE_OFF) {
    if (gOutline.shown) Erase();
    return;
  }
  if (SameView(v) && gOutline.shown) {
    const int64_t tick = ClockMillisQk() / kTickMs;
    if (tick == gOutline.tick) return;
    gOutline.tick = tick;
    ++gOutline.phase;
    EngineServices.OverlayMarch(OVERLAY_SELECTION, gOutline.phase);
    return;
  }
  gOutline.phase &= 0xFF;
  Remember(v);
  SelectionDrawOutline(v.visible);
}
