#include "engine/dirtyrect.h"

#include <algorithm>

#include "document/document.h"

void MarkDocumentRenderDirty() {
  if (!CurrentDocument) return;
  CurrentDocument->renderDirty = {0, 0, CurrentDocument->width, CurrentDocument->height};
}

void AddRenderDirtyBox(LONG left, LONG top, LONG right, LONG bottom) {
  Document* d = CurrentDocument;
  if (!d) return;
  left = std::max<LONG>(left, 0);
  top = std::max<LONG>(top, 0);
  right = std::min<LONG>(right, d->width - 1);
  bottom = std::min<LONG>(bottom, d->height - 1);
  if (right < left || bottom < top) return;
  QkRect& r = d->renderDirty;
  if (r.width <= 0 || r.height <= 0) {
    r = {left, top, right - left + 1, bottom - top + 1};
    return;
  }
  const LONG l = std::min(r.x, left), t = std::min(r.y, top);
  const LONG rr = std::max(r.x + r.width - 1, right), bb = std::max(r.y + r.height - 1, bottom);
  r = {l, t, rr - l + 1, bb - t + 1};
}
