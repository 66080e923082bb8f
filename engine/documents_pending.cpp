// Least bodies of the engine parts documents call, until selection masks, resampling and
// clone sources are built; weak, so the real ones replace them.
#include <cstring>

#include "document/document_services.h"

// Will resample with the engine's filter, field by field for footage with fields; until
// then the nearest pixel.
[[gnu::weak]] void ResampleBitmap(QkBitmap* from, QkBitmap* to, LONG) {
  if (!from || !to || from->width < 1 || from->height < 1) return;
  for (LONG y = 0; y < to->height; ++y) {
    const LONG sy = (LONG)((int64_t)y * from->height / to->height);
    for (LONG x = 0; x < to->width; ++x) {
      const LONG sx = (LONG)((int64_t)x * from->width / to->width);
      memcpy(to->base + (size_t)y * to->rowBytes + (size_t)x * 4, from->base + (size_t)sy * from->rowBytes + (size_t)sx * 4, 4);
    }
  }
}
// Will free the document's selection masks (there are none yet).
[[gnu::weak]] void SelectionFreeAll(Document*) {}
// Will ask whether objects that clone from the document may lose their source.
[[gnu::weak]] LONG ReleaseCloneSourceDocument(Document*) { return 1; }
