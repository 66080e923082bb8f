/*
 * Draws, hit-tests, copies and stores a shape made of one 32-bit bitmap. Render and RenderShadow
 * set the shared paint state, then MapImage turns the corners of the box into frame coordinates,
 * builds a quad map and forks its bands, and the plot function chosen for the channel mode hands
 * pixels to the current kernel. That state is global, so both renderers save it first and restore
 * it once the mapping is over. SetBitmap, CopyFrom and Read replace the pixels and the box size
 * together, because the corners and the hit test go by the box while the mapper goes by the
 * bitmap.
 */
#include "objects/image.h"

#include <cmath>
#include <cstring>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/project.h"
#include "engine/channelmode.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/dropshadow.h"
#include "engine/engine.h"
#include "engine/framebuffers.h"
#include "engine/gradient.h"
#include "engine/clonesource.h"
#include "engine/channelmode.h"
#include "engine/quadmap.h"
#include "objects/object_services.h"

namespace {

constexpr LONG kOutlineOverlay = 5;

// A 32-bit copy of the bitmap's pixels; null when memory ran out.
QkBitmap* CopyOf(const QkBitmap* from) {
  // A source that is missing, empty or not four bytes a pixel also gives null, so null does not by
  // itself mean that memory ran out.
  if (!from || from->width <= 0 || from->height <= 0 || from->bytesPerPixel != 4 || !from->base) return nullptr;
  QkBitmap* to = AllocBitmapQk(from->width, from->height, 32);
  if (!to) return nullptr;
  // Copied row by row because the two bitmaps may differ in rowBytes; only width * 4 bytes of each
  // row move, never the padding.
  for (LONG y = 0; y < from->height; ++y)
    memcpy(to->base + (size_t)y * to->rowBytes, from->base + (size_t)y * from->rowBytes, (size_t)from->width * 4);
  return to;
}

// The mapper also hands over the empty cells just past the image's edges. Colour from a
// pixel's alpha is fine there (alpha 0 paints nothing), but the modes that paint at full
// strength would paint them black: they paint only where the pixel's centre lies on the
// image.
bool OnImage(LONG x, LONG y, void* data) {
  // The pixel's centre is taken back into object space: pixel (10, 4) is tested at (10.5, 4.5).
  // The range is half open, so with a box 100 wide a centre that lands on 99.5 is on the image and
  // one on 100 is not.
  const auto* s = static_cast<const ImageShape*>(data);
  double u = x + 0.5, v = y + 0.5;
  s->FrameToObject(&u, &v);
  return 0 <= u && u < s->boxWidth && 0 <= v && v < s->boxHeight;
}

// The strength is read from the global at each pixel, so what the renderer put there must stay in
// place until the whole fork has finished.
void Paint(LONG x, LONG y, double r, double g, double b, double coverage) {
  PaintContext c{r, g, b, coverage, DrawModeStrength};
  EffectivePixelKernel(x, y, &c);
}

// The kernel colour of each channel mode.
void PlotRgba(LONG x, LONG y, UBYTE*, double r, double g, double b, double a, void*) { Paint(x, y, r, g, b, a); }
// The pixel's alpha is ignored and coverage is full, which is why this and the single-channel
// modes below need the OnImage test.
void PlotRgb(LONG x, LONG y, UBYTE*, double r, double g, double b, double, void* s) {
  if (OnImage(x, y, s)) Paint(x, y, r, g, b, 1.0);
}
// The value stays in its own channel with the other two at 0, so the result is a red picture and
// not a grey one.
void PlotRed(LONG x, LONG y, UBYTE*, double r, double, double, double, void* s) {
  if (OnImage(x, y, s)) Paint(x, y, r, 0, 0, 1.0);
}
void PlotGreen(LONG x, LONG y, UBYTE*, double, double g, double, double, void* s) {
  if (OnImage(x, y, s)) Paint(x, y, 0, g, 0, 1.0);
}
void PlotBlue(LONG x, LONG y, UBYTE*, double, double, double b, double, void* s) {
  if (OnImage(x, y, s)) Paint(x, y, 0, 0, b, 1.0);
}
// Alpha is shown as grey: 0.25 paints (0.25, 0.25, 0.25) at full coverage.
void PlotAlpha(LONG x, LONG y, UBYTE*, double, double, double, double a, void* s) {
  if (OnImage(x, y, s)) Paint(x, y, a, a, a, 1.0);
}
// The same grey turned round: alpha 0.25 paints 0.75.
void PlotInvertedAlpha(LONG x, LONG y, UBYTE*, double, double, double, double a, void* s) {
  if (OnImage(x, y, s)) Paint(x, y, 1 - a, 1 - a, 1 - a, 1.0);
}

// Chosen once for each drawing, so the channel mode is not tested again at every pixel.
QuadMapPixelFn PlotFor(LONG channelMode) {
  switch (channelMode) {
    case CHANNEL_RGBA: return PlotRgba;
    case CHANNEL_RGB: return PlotRgb;
    case CHANNEL_RED: return PlotRed;
    case CHANNEL_GREEN: return PlotGreen;
    case CHANNEL_BLUE: return PlotBlue;
    case CHANNEL_ALPHA: return PlotAlpha;
    case CHANNEL_INVERTED_ALPHA: return PlotInvertedAlpha;
    default: return nullptr;  // the mapper writes the pixels itself
  }
}

// What the fork hands to its workers. The map is borrowed: MapImage makes it and frees it.
struct Bands {
  QuadMap* map;
};

// Parts count from 1 and bands from 0. With 5 bands and 2 parts, part 1 runs bands 0, 2 and 4 and
// part 2 runs 1 and 3, so each band runs exactly once.
void RunBand(LONG part, LONG parts, void* data) {
  QuadMap* map = static_cast<Bands*>(data)->map;
  // A fork that gives fewer parts than bands: each part also takes every band a multiple of
  // the part count past its own.
  for (LONG b = part - 1; b < map->bandCount; b += parts) {
    const TagItem tags[] = {{QUADMAP_RUN_BAND, (uintptr_t)b}, {TAG_DONE, 0}};
    QuadMapRun(map, nullptr, tags);
  }
}

}  // namespace

// Starts from the base shape and strips what an image does not use. The owner may be null; when
// there is one, its shape pointer is set before the channels are created for it.
ImageShape::ImageShape(ObjectNode* owner, ULONG shapeFlags) : Shape(owner, SHAPE_KIND_IMAGE) {
  isNew = 1;
  paintSource = PAINT_SOLID;
  flags |= SHAPE_FILLED | SHAPE_SOLID_ONLY | shapeFlags;
  if (owner) owner->shape = this;
  // Always solid: whatever gradient or clone record the current paint source made goes.
  if (gradient) {
    // The tags and the channel tree are reached through the record, so they must go before the
    // record's own memory does.
    FreeGradientTags(gradient);
    FreeChannelTree(&gradient->channels);
    FreeMemoryQk(gradient);
    gradient = nullptr;
  }
  if (clone) {
    FreeChannelTree(&clone->channels);
    FreeMemoryQk(clone);
    clone = nullptr;
  }
  CreateChannels(owner);
  // No colours of its own: the groups stay, empty and locked.
  for (Channel* c : {&foreRed, &foreGreen, &foreBlue, &backRed, &backGreen, &backBlue})
    if (c->parent) FreeChannelTree(c);
  foreGroup.flags |= CHANNEL_LOCKED;
  backGroup.flags |= CHANNEL_LOCKED;
}

ImageShape::~ImageShape() {
  FreeBitmapQk(bitmap);
  bitmap = nullptr;
}

// The old pixels are freed before the source is read, so the source must not be this shape's own
// bitmap. When the copy fails the box keeps its former size, but MapImage draws nothing without a
// bitmap.
int ImageShape::SetBitmap(const QkBitmap* source, double aspect) {
  FreeBitmapQk(bitmap);
  bitmap = CopyOf(source);
  if (!bitmap) return 0;
  boxWidth = referenceWidth = bitmap->width;
  boxHeight = referenceHeight = bitmap->height;
  pixelAspect = aspect == 0 ? 1.0 : aspect;
  UpdateMatrix();
  return 1;
}

// Does its work once: without a bitmap it leaves isNew set, so a later call can still finish, and
// after a full run isNew is 0 and further calls return at once.
void ImageShape::FinishCreation() {
  if (!isNew || !bitmap) return;
  referenceWidth = bitmap->width;
  referenceHeight = bitmap->height;
  isNew = 0;
  UpdateMatrix();
  KeyChannel(&transformGroup);
  if (clone) CurrentCloneSettings.sourceDocument = clone->sourceDocument;
}

namespace {

// Maps the image onto the current frame through plot; 0 when the mapping cannot be made.
LONG MapImage(ImageShape* s, QuadMapPixelFn plot) {
  Document* d = CurrentDocument;
  FrameBuffer* fb = d ? d->currentFrameBuffer : nullptr;
  if (!fb || !fb->frame || !s->bitmap) return 0;
  // The corners go round the box as x, y pairs. A box of 200 by 100 gives (0, 0), (200, 0), (200,
  // 100), (0, 100), each then moved to frame coordinates in place.
  double c[8] = {0, 0, s->boxWidth, 0, s->boxWidth, s->boxHeight, 0, s->boxHeight};
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (int i = 0; i < 8; i += 2) {
    s->ObjectToFrame(&c[i], &c[i + 1]);
    minX = std::fmin(minX, c[i]), maxX = std::fmax(maxX, c[i]);
    minY = std::fmin(minY, c[i + 1]), maxY = std::fmax(maxY, c[i + 1]);
  }
  const LONG n = std::max<LONG>(1, GetProcessorsQk());
  // Rounded so that n bands are enough for the height: 100 rows on 4 processors give 104 / 4 = 26
  // rows a band, and four such bands hold 104.
  const double rows = std::trunc((maxY - minY + n) / n);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // upper limit keeps the cast to LONG below in range.
  if (!(rows >= 1 && rows < 1e9)) return 0;
  const TagItem tags[] = {
      {QUADMAP_CORNERS, QkTagValue(c)}, {QUADMAP_ROWS_PER_BAND, (uintptr_t)(LONG)rows}, {TAG_DONE, 0}};
  QuadMap* map = QuadMapCreate(s->bitmap, fb->frame, tags);
  if (!map) return 0;
  map->pixelCallback = plot;
  // OnImage casts this pointer straight back, so it must be an ImageShape pointer and not one to a
  // base class.
  map->callbackData = s;
  Bands bands{map};
  // About 8 ns a pixel of the frame rectangle the image covers.
  MPForkWorkQk(RunBand, &bands, map->bandCount, 8.0 * (maxX - minX + 1) * (maxY - minY + 1));
  // The bands work through the map, so it can go only after the fork has returned.
  QuadMapFree(map);
  // One pixel is added at the right and bottom so that a partly covered last column or row is
  // included: 99.4 becomes 100.
  AddDisplayDirtyBox((LONG)std::trunc(minX), (LONG)std::trunc(minY), (LONG)std::trunc(maxX + 1),
                     (LONG)std::trunc(maxY + 1));
  return 1;
}

}  // namespace

// Called before each mapping, so that corners taken from the box fit the pixels. When both sides
// already agree, the matrix is left as it is.
void ImageShape::MatchBitmapSize() {
  // Both sides: a picture whose height changed would otherwise be squeezed into the old one.
  if (!bitmap || (boxWidth == bitmap->width && boxHeight == bitmap->height)) return;
  boxWidth = referenceWidth = bitmap->width;
  boxHeight = referenceHeight = bitmap->height;
  UpdateMatrix();
}

// An object that is not visible at the shape's time counts as success, so 0 comes only from a
// mapping that could not be made.
LONG ImageShape::Render(LONG, LONG) {
  if (!object || !IsObjectVisibleAt(object, time)) return 1;
  SuspendChanges();
  PaintStateSnapshot saved;
  SavePaintState(&saved);
  // A set bit leaves the value already in the global in force; a clear bit puts in the shape's
  // own.
  const ULONG keep = keptSettings;
  if (!(keep & KEEP_OPACITY)) PaintOpacity = opacity;
  if (!(keep & KEEP_CHANNEL_MODE)) ChannelMode = channelMode;
  if (!(keep & KEEP_DRAW_MODE)) {
    PreserveTransparency = (flags & SHAPE_PRESERVE_TRANSPARENCY) ? 1 : 0;
    ::SetDrawMode((LONG)std::trunc(drawMode));
  }
  if (!(keep & KEEP_PRESSURE)) DrawModeStrength = drawModePressure;
  ::SetPaintSource(PAINT_SOLID);
  InstallChannelAccessors();
  MatchBitmapSize();
  // The result is held rather than returned here, so that a failed mapping also passes through the
  // restore below.
  const LONG result = MapImage(this, PlotFor(channelMode));
  RestorePaintState(&saved);
  ResumeChanges();
  return result;
}

// Draws the image a second time, displaced and scaled as the shadow asks, in the matte draw mode,
// and then calls DropShadowRender. A shape with no shadow to draw returns 1.
LONG ImageShape::RenderShadow(LONG) {
  // 1.
  if (!object || !IsObjectVisibleAt(object, time) || !dropShadow || !(object->flags & OBJECT_SHADOW_ON) ||
      IsSelectionObject())
    return 1;
  // 2.
  if (!DropShadowAllocMatte()) return 0;
  // 3.
  MatchBitmapSize();
  // 4.
  const double savedX = positionX, savedY = positionY, savedSX = scaleX, savedSY = scaleY;
  const DropShadow* s = dropShadow;
  // The offset uses the shape's own scale, so it must be worked out before the shadow's scale is
  // multiplied in. Distance 10, direction 0 and scaleX 2 move x by 20 and y by nothing; a quarter
  // turn instead lowers y by 10 * scaleY.
  positionX += s->distance * std::cos(-s->direction) * scaleX;
  positionY += s->distance * std::sin(-s->direction) * scaleY;
  scaleX *= s->scale;
  scaleY *= s->scale;
  UpdateMatrix();
  // 5.
  SuspendChanges();
  PaintStateSnapshot saved;
  SavePaintState(&saved);
  if (!(keptSettings & KEEP_OPACITY)) PaintOpacity = opacity;
  // Set whatever keptSettings says: together with PlotRgba it makes the image's alpha the
  // coverage, which gives the shadow its outline.
  ChannelMode = CHANNEL_RGBA;
  ::SetPaintSource(PAINT_SOLID);
  if (!(keptSettings & KEEP_DRAW_MODE)) PreserveTransparency = (flags & SHAPE_PRESERVE_TRANSPARENCY) ? 1 : 0;
  ::SetDrawMode(DRAWMODE_SHADOW_MATTE);
  InstallChannelAccessors();
  // 6.
  const LONG result = MapImage(this, PlotRgba);
  ResumeChanges();
  // 7.
  DropShadowRender(this, 1);
  RestorePaintState(&saved);
  // The shape itself was moved for the shadow, so its place and matrix are put back whether or not
  // the mapping worked. A return added between the move and here would leave the image at the
  // shadow's position.
  positionX = savedX, positionY = savedY, scaleX = savedSX, scaleY = savedSY;
  UpdateMatrix();
  return result;
}

void ImageShape::DrawOutline() {
  if (!object || !IsObjectVisibleAt(object, time)) return;
  double c[8];
  GetCorners(c);
  for (int i = 0; i < 8; i += 2) ObjectServices.ViewTransformPoint(&c[i], &c[i + 1]);
  // OverlayEnd is owed only after a nonzero answer here.
  if (!ObjectServices.OverlayBegin(kOutlineOverlay)) return;
  const Document* d = CurrentDocument;
  const LONG weight = (d && d->currentObject == object) ? 0 : 128;
  for (int i = 0; i < 8; i += 2) {
    // The index wraps, so the last side runs from the corner at 6 back to the one at 0 and closes
    // the outline.
    const int j = (i + 2) % 8;
    ObjectServices.OverlayLineContrast(c[i], c[i + 1], c[j], c[j + 1], weight);
  }
  ObjectServices.OverlayEnd();
}

// Tests the box and not the pixels, so transparent parts are hit as well. All four edges count as
// inside, unlike in OnImage.
LONG ImageShape::HitTest(double x, double y) {
  FrameToObject(&x, &y);
  return (0 <= x && x <= boxWidth && 0 <= y && y <= boxHeight) ? 1 : 0;
}

// The source must be another shape, since this one's pixels are freed before the copy is made. A
// source without a bitmap is copied with success and leaves an empty box.
int ImageShape::CopyFrom(Shape* source, LONG keepIds) {
  if (!Shape::CopyFrom(source, keepIds) || !source || source->kind != SHAPE_KIND_IMAGE) return 0;
  const auto* from = static_cast<const ImageShape*>(source);
  FreeBitmapQk(bitmap);
  bitmap = nullptr;
  boxWidth = boxHeight = referenceWidth = referenceHeight = 0;
  if (from->bitmap) {
    bitmap = CopyOf(from->bitmap);
    if (!bitmap) return 0;
    boxWidth = referenceWidth = bitmap->width;
    boxHeight = referenceHeight = bitmap->height;
  }
  return 1;
}

// After the body come width, height and depth as big-endian longs, then the rows without their
// padding: 100 by 50 pixels take 20000 bytes.
int ImageShape::Write(QkFileInfo* file) {
  if (!WriteBody(file)) return 0;
  const LONG w = bitmap ? bitmap->width : 0, h = bitmap ? bitmap->height : 0, depth = bitmap ? 32 : 0;
  if (!WriteLongBE(file, w) || !WriteLongBE(file, h) || !WriteLongBE(file, depth)) return 0;
  for (LONG y = 0; y < h; ++y)
    if (!WriteFileQk(file, bitmap->base + (size_t)y * bitmap->rowBytes, w * 4)) return 0;
  return 1;
}

int ImageShape::Read(QkFileInfo* file) {
  if (!ReadBody(file)) return 0;
  FreeBitmapQk(bitmap);
  bitmap = nullptr;
  // Cleared before anything can fail, so a broken file leaves an empty box and no bitmap.
  boxWidth = boxHeight = referenceWidth = referenceHeight = 0;
  LONG w = 0, h = 0, depth = 0;
  if (ReadLongBE(file, &w) != 4 || ReadLongBE(file, &h) != 4 || ReadLongBE(file, &depth) != 4) return 0;
  // Rendering counts on 32-bit pixels; a size the file cannot hold is damage.
  if (w <= 0 || h <= 0 || depth != 32) return 0;
  // A seek by 0 gives the current position, so this is the number of bytes after the three header
  // values.
  const int64_t left = (int64_t)FileSizeQk(file) - SeekFileQk(file, 0, QK_SEEK_CURRENT);
  if ((int64_t)w * h * 4 > left) return 0;
  bitmap = AllocBitmapQk(w, h, 32);
  if (!bitmap) return 0;
  const bool reversed = !ProjectVersionAtLeast(2, 11);
  for (LONG y = 0; y < h; ++y) {
    UBYTE* row = bitmap->base + (size_t)y * bitmap->rowBytes;
    if (ReadFileQk(file, row, w * 4) != w * 4) {
      // A short row drops the whole bitmap, so that a half-read picture is never kept.
      FreeBitmapQk(bitmap);
      bitmap = nullptr;
      return 0;
    }
    // Files before 2.11 hold each pixel's bytes the other way round.
    if (reversed)
      for (LONG x = 0; x < w; ++x) {
        // Swapping the outer and the inner pair turns B, G, R, A into the A, R, G, B that the
        // shape holds.
        UBYTE* p = row + (size_t)x * 4;
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
      }
  }
  boxWidth = referenceWidth = w;
  boxHeight = referenceHeight = h;
  UpdateMatrix();
  return 1;
}

// The kind is ignored, since this maker builds nothing but images.
ShapeBody* MakeImageShape(LONG, ObjectNode* object, ULONG flags) { return new ImageShape(object, flags); }
