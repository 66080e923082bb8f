/*
 * Runs an effect instance over a frame and leaves the result behind the caller's bitmap pointers.
 * PassRunTags reads the tags, settles the work rectangle and the target bitmap, then brackets the
 * rendering between FrameSetup and FrameSetdown. In between it walks the pass string: a pass is
 * one Render of the whole area, a series of tiles in order, or tiles that RenderParts takes in
 * turns under MPForkQk. The mask helpers work on the finished frame, before the pointers are
 * exchanged.
 */
#include "effects/passes.h"

#include <cstring>

#include "effects/native.h"
#include "engine/masks.h"

namespace {

// The non-zero bytes' bounding box of an 8-bit mask; the whole mask when it has none.
QkRect MaskBounds(const QkBitmap* mask) {
  // The minima start past the far edge and the maxima at -1, so the first non-zero byte sets all
  // four, and x1 still at -1 means the mask was empty.
  LONG x0 = mask->width, y0 = mask->height, x1 = -1, y1 = -1;
  for (LONG y = 0; y < mask->height; ++y) {
    const UBYTE* row = mask->base + (size_t)y * mask->rowBytes;
    LONG first = -1, last = -1;
    for (LONG x = 0; x < mask->width; ++x)
      if (row[x]) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    if (first < x0) x0 = first;
    if (last > x1) x1 = last;
    if (y < y0) y0 = y;
    y1 = y;
  }
  if (x1 < 0) return QkRect{0, 0, mask->width, mask->height};
  return QkRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The tile cut to the work rectangle (nothing left: width or height 0).
QkRect CutTo(QkRect tile, const QkRect& work) {
  // Only the right and bottom edges are trimmed, so the tile must not start left of or above the
  // work rectangle. With work rows 0 to 49 and bands of 20, the tile at 40 shrinks to height 10
  // and the one at 60 gets height 0, which ends the tile loops.
  const LONG right = work.x + work.width, bottom = work.y + work.height;
  if (tile.x + tile.width > right) tile.width = right - tile.x;
  if (tile.y + tile.height > bottom) tile.height = bottom - tile.y;
  if (tile.width < 0 || tile.x >= right) tile.width = 0;
  if (tile.height < 0 || tile.y >= bottom) tile.height = 0;
  return tile;
}

// One record is shared by all parts of a fork and only read there; each part works on its own copy
// of the tile.
struct ForkRecord {
  PluginInstance* instance;
  QkRect first;
  QkRect work;
  LONG stepX, stepY;
};

void RenderParts(LONG part, LONG parts, void* data) {
  const auto* f = static_cast<const ForkRecord*>(data);
  // Parts count from 1 and take every parts-th tile, so no locking is needed to share them out:
  // with 4 parts, part 2 renders tiles 1, 5, 9 and so on.
  for (int64_t i = part - 1;; i += parts) {
    QkRect tile = f->first;
    // The position is computed in 64 bits and checked before it is narrowed to LONG, since a part
    // can step well past the end of the work rectangle.
    const int64_t x = tile.x + i * f->stepX, y = tile.y + i * f->stepY;
    if (x > f->work.x + f->work.width || y > f->work.y + f->work.height) return;
    tile.x = (LONG)x, tile.y = (LONG)y;
    tile = CutTo(tile, f->work);
    if (tile.width <= 0 || tile.height <= 0) return;
    f->instance->Render(&tile);
  }
}

// Pixels right of or below the mask count as uncovered, so a mask smaller than the frame makes
// BlendWithMask restore the source there. Negative coordinates are not checked.
UBYTE MaskAt(const QkBitmap* mask, LONG x, LONG y) {
  if (x >= mask->width || y >= mask->height) return 0;
  return mask->base[(size_t)y * mask->rowBytes + x];
}

// Step 9: the mask the effect left (a) with the one from before (s).
void CombineMasks(QkBitmap* area, const QkBitmap* before, LONG mode) {
  // Only the overlap of the two masks is changed. The +127 rounds the division by 255 to nearest.
  // For a = 100 and s = 200, mode 2 joins them to 222, mode 3 keeps the 122 of s outside a, and
  // mode 4 keeps their product, 78.
  for (LONG y = 0; y < area->height && y < before->height; ++y) {
    UBYTE* a = area->base + (size_t)y * area->rowBytes;
    const UBYTE* s = before->base + (size_t)y * before->rowBytes;
    for (LONG x = 0; x < area->width && x < before->width; ++x) {
      const ULONG av = a[x], sv = s[x];
      switch (mode) {
        case 2: a[x] = (UBYTE)(av + ((255 - av) * sv + 127) / 255); break;
        case 3: a[x] = (UBYTE)(((255 - av) * sv + 127) / 255); break;
        case 4: a[x] = (UBYTE)((av * sv + 127) / 255); break;
        default: break;
      }
    }
  }
}

// Step 10: outside the mask the destination shows the source again, blended at its edges.
void BlendWithMask(QkBitmap* destination, const QkBitmap* source, const QkBitmap* mask) {
  const LONG w = destination->width < source->width ? destination->width : source->width;
  const LONG h = destination->height < source->height ? destination->height : source->height;
  for (LONG y = 0; y < h; ++y) {
    UBYTE* d = destination->base + (size_t)y * destination->rowBytes;
    const UBYTE* s = source->base + (size_t)y * source->rowBytes;
    for (LONG x = 0; x < w; ++x) {
      const ULONG m = MaskAt(mask, x, y);
      if (m == 255) continue;
      UBYTE* dp = d + (size_t)x * 4;
      const UBYTE* sp = s + (size_t)x * 4;
      if (m == 0) {
        memcpy(dp, sp, 4);
        continue;
      }
      // Adding 255 before the shift keeps a channel that is equal in both bitmaps exactly as it
      // was, at 0 and 255 too. With source 200, destination 100 and m = 128 the result is 38455 >>
      // 8 = 150.
      for (int i = 0; i < 4; ++i) dp[i] = (UBYTE)((sp[i] * (255 - m) + dp[i] * m + 255) >> 8);
    }
  }
}

// The rows are copied one by one because the two bitmaps may differ in rowBytes. The caller frees
// the copy.
QkBitmap* CopyMask(const QkBitmap* mask) {
  QkBitmap* copy = AllocBitmapQk(mask->width, mask->height, 8);
  if (!copy) return nullptr;
  for (LONG y = 0; y < mask->height; ++y)
    memcpy(copy->base + (size_t)y * copy->rowBytes, mask->base + (size_t)y * mask->rowBytes, (size_t)mask->width);
  return copy;
}

// The cast rests on kind alone, so only a NativePlugin may carry PLUGIN_KIND_NATIVE.
NativePlugin* AsNative(PluginInstance* instance) {
  return instance->kind == PLUGIN_KIND_NATIVE ? static_cast<NativePlugin*>(instance) : nullptr;
}

}  // namespace

// A width of 1920 gives 12800 / 1920 = 6 rows, and widths above 4266 reach the minimum of 2.
LONG PassBandSize(LONG width) {
  if (width <= 640) return 20;
  const LONG b = 12800 / width;
  return b < 2 ? 2 : b;
}

LONG PassRunTags(PluginInstance* instance, QkBitmap** source, QkBitmap** destination, const TagItem* tags) {
  if (!instance || !source || !destination || !*source || !*destination) return 0;
  // 1.
  const auto proceed = reinterpret_cast<PassContinueCallback>(GetTagData(tags, PASS_TAG_CONTINUE, 0));
  const ULONG proceedArgument = (ULONG)GetTagData(tags, PASS_TAG_CONTINUE_ARG, 0);
  LONG* interrupted = reinterpret_cast<LONG*>(GetTagData(tags, PASS_TAG_INTERRUPTED, 0));
  double* progress = reinterpret_cast<double*>(GetTagData(tags, PASS_TAG_PROGRESS, 0));
  // The presence of these two tags counts, whatever their data, so a value of 0 still switches
  // them on.
  const bool neverInPlace = FindTagItem(tags, PASS_TAG_NOT_IN_PLACE) != nullptr;
  const bool preview = FindTagItem(tags, PASS_TAG_PREVIEW) != nullptr;
  QkBitmap* mask = reinterpret_cast<QkBitmap*>(GetTagData(tags, PASS_TAG_MASK, 0));
  QkGBuffer** gbuffers = reinterpret_cast<QkGBuffer**>(GetTagData(tags, PASS_TAG_GBUFFERS, 0));
  if (interrupted) *interrupted = 0;
  NativePlugin* native = AsNative(instance);

  // 2.
  QkRect work{0, 0, (*destination)->width, (*destination)->height};
  bool replacedDestination = false;
  if (mask) {
    // With a mask the destination keeps its size, because the bounds are in the mask's own
    // coordinates.
    work = MaskBounds(mask);
    if (native) native->ClearAreaOffsets();
  } else if (!preview) {
    // A non-empty selection wins over the document bounds. Only the size of the area is used; the
    // work rectangle starts at 0, 0.
    QkRect area{0, 0, 0, 0};
    if (instance->context && instance->context->selection && instance->context->selection->width > 0 &&
        instance->context->selection->height > 0)
      area = *instance->context->selection;
    else if (Document* d = instance->context && instance->context->document ? instance->context->document
                                                                              : CurrentDocument)
      area = d->bounds;
    if (area.width > 0 && area.height > 0 &&
        (area.width != (*destination)->width || area.height != (*destination)->height)) {
      QkBitmap* sized = AllocBitmapQk(area.width, area.height, (*source)->depth);
      if (!sized) return 0;
      *destination = sized;  // the caller's old destination stays the caller's
      replacedDestination = true;
    }
    work = QkRect{0, 0, (*destination)->width, (*destination)->height};
  }
  // 3.
  const bool gbufferKind = (instance->flags & INSTANCE_GBUFFERS) != 0;
  QkBitmap* maskCopy = nullptr;
  ULONG mode = 0;
  if (gbufferKind) {
    // A G-buffer effect works on the full frame even with a mask. For modes 2 to 4 the mask is
    // copied first, as the effect may change it and CombineMasks needs both states.
    work = QkRect{0, 0, (*destination)->width, (*destination)->height};
    instance->Query(2, &mode);
    if (mask && mode >= 2 && mode <= 4) maskCopy = CopyMask(mask);
    if (native) {
      native->gbufferMode = (LONG)mode;
      native->maskCopy = maskCopy;
    }
  }
  // 4, 5.
  const LONG band = PassBandSize(work.width);
  // A masked effect without G-buffers may not run in place, because BlendWithMask needs the
  // untouched source afterwards.
  const bool inPlace = (instance->flags & INSTANCE_IN_PLACE) && !neverInPlace && (!mask || gbufferKind);
  QkBitmap* target = inPlace ? *source : *destination;
  // 6.
  instance->FrameSetup(*source, target, mask, gbuffers, &work);
  instance->flags |= INSTANCE_RENDERING;
  instance->passNumber = 0;
  // Both the normal end and an interrupted run go through here. The native's maskCopy pointer is
  // cleared because the copy is freed soon after.
  auto endFrame = [&] {
    instance->FrameSetdown(1);
    instance->flags &= ~INSTANCE_RENDERING;
    if (native) native->maskCopy = nullptr;
  };
  // 7.
  char letter = 0;
  QkRect first{};
  LONG stepX = 0, stepY = 0;
  bool tiled = false;
  const double workArea = (double)work.width * (double)work.height;
  // Letters are taken in either case, and a '-' after one makes that pass sequential: "h-v" runs
  // rows in order, then columns in parallel.
  for (const char* p = instance->passPath ? instance->passPath : "h"; *p; ++p) {
    const char c = (char)(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    const bool sequential = p[1] == '-';
    if (sequential) ++p;
    if (c == 'h') {
      first = QkRect{work.x, work.y, work.width, band < work.height ? band : work.height};
      stepX = 0, stepY = band, letter = 'h', tiled = true;
    } else if (c == 'v') {
      first = QkRect{work.x, work.y, band < work.width ? band : work.width, work.height};
      stepX = band, stepY = 0, letter = 'v', tiled = true;
    } else if (c == 'c') {
      letter = 'c';
    } else {
      DebugTraceQk("illegal path");
      // The tiling of the pass before; for a first pass, rows.
      if (!letter) {
        first = QkRect{work.x, work.y, work.width, band < work.height ? band : work.height};
        stepX = 0, stepY = band, letter = 'h', tiled = true;
      }
    }
    const bool whole = (instance->flags & INSTANCE_WHOLE_AREA) || letter == 'c' || !tiled;
    if (work.width <= 0 || work.height <= 0) {
      // Nothing to render.
    } else if (whole) {
      instance->Render(&work);
    } else if (sequential) {
      QkRect tile = first;
      while (tile.width > 0 && tile.height > 0) {
        instance->Render(&tile);
        if (!preview) {
          // A full sequential pass adds 5.0 in total. For a 1000 x 500 area the band is 12 rows,
          // so a full tile adds 12000 / 500000 x 5 = 0.12.
          if (progress && workArea > 0) *progress += (double)tile.width * tile.height / workArea * 5.0;
          if (proceed && !proceed(proceedArgument)) {
            if (interrupted) *interrupted = 1;
            endFrame();
            FreeBitmapQk(maskCopy);
            return 1;
          }
        }
        tile.x += stepX, tile.y += stepY;
        tile = CutTo(tile, work);
      }
    } else {
      // The record lives on this stack frame and passNumber rises right after, so the fork must
      // not return before all its parts are done.
      ForkRecord f{instance, first, work, stepX, stepY};
      MPForkQk(RenderParts, &f, 100000);
    }
    ++instance->passNumber;
  }
  // 8.
  endFrame();
  // 9, 10.
  if (mask && maskCopy) CombineMasks(mask, maskCopy, (LONG)mode);
  // This has to precede the exchange, while the destination variable still names the rendered
  // bitmap.
  if (mask && !gbufferKind) BlendWithMask(*destination, *source, mask);
  // 11.
  if (native && !preview) native->AfterFrame();
  // 12.
  if (replacedDestination) {
    // The pair must agree in size, so a resized destination gets a new partner bitmap of the same
    // size and depth.
    QkBitmap* matching = AllocBitmapQk((*destination)->width, (*destination)->height, (*destination)->depth);
    if (!matching) {
      FreeBitmapQk(maskCopy);
      return 0;
    }
    *source = matching;  // the caller's old source stays the caller's
  }
  // 13.
  if (!preview && !inPlace) {
    QkBitmap* t = *source;
    *source = *destination;
    *destination = t;
  }
  FreeBitmapQk(maskCopy);
  return 1;
}
