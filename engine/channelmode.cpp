/*
 * Reads and writes single frame pixels through five function pointers, which are swapped as one
 * set when the channel mode changes. Writers take the old colour from the document's backup frame
 * and store the mix in the current frame, so a second write to a pixel replaces the first instead
 * of building on it. A change listener derives the mode from the window's view mode and reinstalls
 * the set. The RGB and HSV conversions at the end stand apart from this and keep no state.
 */
#include "channelmode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "engine/engine_services.h"

// Relaxed atomics let threads share a frame without a data race on a byte, but they order nothing:
// the four bytes of a pixel may come from different writes. The const_cast is for atomic_ref's
// sake; the load changes nothing.
UBYTE LoadPixelByte(const UBYTE* p) {
  return std::atomic_ref<UBYTE>(*const_cast<UBYTE*>(p)).load(std::memory_order_relaxed);
}

void StorePixelByte(UBYTE* p, UBYTE value) { std::atomic_ref<UBYTE>(*p).store(value, std::memory_order_relaxed); }

// The factors multiply: coverage 0.5, opacity 0.5 and a selection value of 0.5 give 0.125. The
// selection is looked up only when a mask is active and the product is not already 0.
double EffectiveCoverage(const Document* document, LONG x, LONG y, double coverage) {
  double c = coverage * PaintOpacity;
  if (document->activeMask && c != 0.0) c *= SelectionValueAt(x, y);
  return c;
}

// The very doubles the division gives, built by the compiler.
constexpr std::array<double, 256> ByteToUnit = [] {
  std::array<double, 256> t{};
  for (int i = 0; i < 256; ++i) t[(size_t)i] = i / 255.0;
  return t;
}();

namespace {

// Assumes four bytes per pixel and checks no bounds, so callers of the read functions must keep x
// and y inside the bitmap. Widening to size_t before multiplying keeps large offsets from
// overflowing 32 bits.
inline const UBYTE* PixelAt(const QkBitmap* bm, LONG x, LONG y) {
  return bm->base + (size_t)y * (size_t)bm->rowBytes + (size_t)x * 4;
}

// What every writer needs: the frame pixel to write, the old pixel at the same offset of the
// backup frame, and the effective coverage. False when there is nothing to write.
struct WriteTarget {
  UBYTE* dst;
  const UBYTE* old;
  double c;
};

inline bool Target(LONG x, LONG y, double coverage, WriteTarget* t) {
  const Document* doc = CurrentDocument;
  if (!doc || !doc->currentFrameBuffer || !doc->currentFrameBuffer->frame || !doc->backupFrame) return false;
  const QkBitmap* frame = doc->currentFrameBuffer->frame;
  if (x < 0 || y < 0 || x >= frame->width || y >= frame->height) return false;
  // Comes after the bounds test, so the selection is never asked about a point outside the frame.
  t->c = EffectiveCoverage(doc, x, y, coverage);
  if (t->c == 0.0) return false;
  // One offset serves both frames, so the backup must have the same row length and pixel size as
  // the current frame.
  const size_t offset = (size_t)x * (size_t)frame->bytesPerPixel + (size_t)y * (size_t)frame->rowBytes;
  t->dst = frame->base + offset;
  t->old = doc->backupFrame->base + offset;
  return true;
}

inline double Old(const UBYTE* p, int i) { return ByteToUnit[LoadPixelByte(p + i)]; }

// Reads. Bytes are A, R, G, B.
void ReadRgba(const QkBitmap* bm, LONG x, LONG y, double* r, double* g, double* b, double* a) {
  const UBYTE* p = PixelAt(bm, x, y);
  *a = Old(p, 0);
  *r = Old(p, 1);
  *g = Old(p, 2);
  *b = Old(p, 3);
}
void ReadRgba16(const QkBitmap* bm, LONG x, LONG y, UWORD v[4]) {
  const UBYTE* p = PixelAt(bm, x, y);
  // Multiplying by 257 spreads a byte over the full 16-bit range: 0 stays 0, 128 becomes 32896 and
  // 255 becomes 65535. The output order is R, G, B, A although alpha comes first in memory.
  v[0] = (UWORD)(LoadPixelByte(p + 1) * 257);
  v[1] = (UWORD)(LoadPixelByte(p + 2) * 257);
  v[2] = (UWORD)(LoadPixelByte(p + 3) * 257);
  v[3] = (UWORD)(LoadPixelByte(p + 0) * 257);
}
void ReadRgb(const QkBitmap* bm, LONG x, LONG y, double* r, double* g, double* b, double* a) {
  const UBYTE* p = PixelAt(bm, x, y);
  *r = Old(p, 1);
  *g = Old(p, 2);
  *b = Old(p, 3);
  *a = 1.0;
}
void ReadRgb16(const QkBitmap* bm, LONG x, LONG y, UWORD v[4]) {
  ReadRgba16(bm, x, y, v);
  v[3] = 65535;
}
template <int Channel>  // 1 red, 2 green, 3 blue
void ReadOne(const QkBitmap* bm, LONG x, LONG y, double* r, double* g, double* b, double* a) {
  // Channel is both the byte's offset in the pixel and the output that receives it; the other
  // colours read as 0 and alpha as 1.
  const double v = Old(PixelAt(bm, x, y), Channel);
  *r = Channel == 1 ? v : 0.0;
  *g = Channel == 2 ? v : 0.0;
  *b = Channel == 3 ? v : 0.0;
  *a = 1.0;
}
template <int Channel>
void ReadOne16(const QkBitmap* bm, LONG x, LONG y, UWORD v[4]) {
  const UWORD c = (UWORD)(LoadPixelByte(PixelAt(bm, x, y) + Channel) * 257);
  v[0] = Channel == 1 ? c : 0;
  v[1] = Channel == 2 ? c : 0;
  v[2] = Channel == 3 ? c : 0;
  v[3] = 65535;
}
// Shows alpha as an opaque grey. Inverted, a fully opaque pixel reads as black.
template <bool Inverted>
void ReadAlpha(const QkBitmap* bm, LONG x, LONG y, double* r, double* g, double* b, double* a) {
  double v = Old(PixelAt(bm, x, y), 0);
  if (Inverted) v = 1.0 - v;
  *r = *g = *b = v;
  *a = 1.0;
}
template <bool Inverted>
void ReadAlpha16(const QkBitmap* bm, LONG x, LONG y, UWORD v[4]) {
  UWORD c = (UWORD)(LoadPixelByte(PixelAt(bm, x, y)) * 257);
  if (Inverted) c = (UWORD)(65535 - c);
  v[0] = v[1] = v[2] = c;
  v[3] = 65535;
}

// RGBA: "over" compositing of an opaque colour with opacity c. Over an opaque pixel a' is
// exactly 1, and x / 1 is x: the division is left out there.
inline void OverColour(UBYTE* dst, const UBYTE* old, double c, double r, double g, double b, double u, double a2) {
  // u is the old pixel's remaining weight and a2 the resulting alpha. With c 0.5 over alpha 0.4, u
  // is 0.2 and a2 is 0.7, so red 1 over red 0 gives 0.5 / 0.7, about 0.71. Both c and the old
  // alpha being 0 would divide 0 by 0; Target turns c of 0 away beforehand. The alpha byte is left
  // to the caller.
  double vr = c * r + u * Old(old, 1), vg = c * g + u * Old(old, 2), vb = c * b + u * Old(old, 3);
  if (a2 != 1.0) vr /= a2, vg /= a2, vb /= a2;
  StorePixelByte(dst + 1, RoundToByte(vr));
  StorePixelByte(dst + 2, RoundToByte(vg));
  StorePixelByte(dst + 3, RoundToByte(vb));
}
inline void OverColour(const WriteTarget& t, double r, double g, double b, double u, double a2) {
  OverColour(t.dst, t.old, t.c, r, g, b, u, a2);
}
void WriteRgba(LONG x, LONG y, double r, double g, double b, double coverage) {
  WriteTarget t;
  if (Target(x, y, coverage, &t)) RgbaWritePixel(t.dst, t.old, t.c, r, g, b);
}
void BlendRgba(LONG x, LONG y, double r, double g, double b, double coverage) {
  WriteTarget t;
  if (Target(x, y, coverage, &t)) RgbaBlendPixel(t.dst, t.old, t.c, r, g, b);
}
void WriteRgbaWithAlpha(LONG x, LONG y, double r, double g, double b, double a, double coverage) {
  WriteTarget t;
  if (!Target(x, y, coverage, &t)) return;
  const double oldA = Old(t.old, 0);
  const double u = oldA * (1.0 - t.c), a2 = u + t.c;
  OverColour(t, r, g, b, u, a2);
  // Alpha moves towards a rather than growing by coverage: old alpha 1, a of 0 and c 0.5 store one
  // half, while the colour above is still weighted with a2.
  StorePixelByte(t.dst, RoundToByte((1.0 - t.c) * oldA + t.c * a));
}

inline UBYTE Mix(const WriteTarget& t, int i, double v) { return RoundToByte(t.c * v + (1.0 - t.c) * Old(t.old, i)); }

// RGB: colour only; the frame's alpha byte is left as it is.
void WriteRgb(LONG x, LONG y, double r, double g, double b, double coverage) {
  WriteTarget t;
  if (!Target(x, y, coverage, &t)) return;
  StorePixelByte(t.dst + 1, Mix(t, 1, r));
  StorePixelByte(t.dst + 2, Mix(t, 2, g));
  StorePixelByte(t.dst + 3, Mix(t, 3, b));
}
// The unnamed alpha argument is ignored; it is there to match the signature PixelWriteWithAlpha
// needs.
void WriteRgbWithAlpha(LONG x, LONG y, double r, double g, double b, double, double coverage) {
  WriteRgb(x, y, r, g, b, coverage);
}

template <int Channel>
void WriteOne(LONG x, LONG y, double r, double g, double b, double coverage) {
  WriteTarget t;
  if (!Target(x, y, coverage, &t)) return;
  StorePixelByte(t.dst + Channel, Mix(t, Channel, Channel == 1 ? r : Channel == 2 ? g : b));
}
template <int Channel>
void WriteOneWithAlpha(LONG x, LONG y, double r, double g, double b, double, double coverage) {
  WriteOne<Channel>(x, y, r, g, b, coverage);
}

// The painted colour's plain average becomes the alpha: (1, 0.5, 0) gives 0.5. Inverted, white
// drives alpha to 0, matching what ReadAlpha shows.
template <bool Inverted>
void WriteAlpha(LONG x, LONG y, double r, double g, double b, double coverage) {
  WriteTarget t;
  if (!Target(x, y, coverage, &t)) return;
  double v = (r + g + b) / 3.0;
  if (Inverted) v = 1.0 - v;
  StorePixelByte(t.dst, Mix(t, 0, v));
}
template <bool Inverted>
void WriteAlphaWithAlpha(LONG x, LONG y, double r, double g, double b, double, double coverage) {
  WriteAlpha<Inverted>(x, y, r, g, b, coverage);
}

// The functions of one mode, kept together so that reads and writes agree on the channels. Only
// kRgba has a blend function of its own; the others repeat their plain writer there.
struct AccessorSet {
  PixelReadDoubleFn read;
  PixelRead16Fn read16;
  PixelWriteFn write;
  PixelWriteFn blend;
  PixelWriteWithAlphaFn withAlpha;
};

const AccessorSet kRgba = {ReadRgba, ReadRgba16, WriteRgba, BlendRgba, WriteRgbaWithAlpha};
const AccessorSet kRgb = {ReadRgb, ReadRgb16, WriteRgb, WriteRgb, WriteRgbWithAlpha};
const AccessorSet kRed = {ReadOne<1>, ReadOne16<1>, WriteOne<1>, WriteOne<1>, WriteOneWithAlpha<1>};
const AccessorSet kGreen = {ReadOne<2>, ReadOne16<2>, WriteOne<2>, WriteOne<2>, WriteOneWithAlpha<2>};
const AccessorSet kBlue = {ReadOne<3>, ReadOne16<3>, WriteOne<3>, WriteOne<3>, WriteOneWithAlpha<3>};
const AccessorSet kAlpha = {ReadAlpha<false>, ReadAlpha16<false>, WriteAlpha<false>, WriteAlpha<false>,
                            WriteAlphaWithAlpha<false>};
const AccessorSet kInvertedAlpha = {ReadAlpha<true>, ReadAlpha16<true>, WriteAlpha<true>, WriteAlpha<true>,
                                    WriteAlphaWithAlpha<true>};

}  // namespace

// Alpha can only grow for c from 0 to 1: old alpha 0.5 with c 0.5 gives 0.25 + 0.5 = 0.75.
void RgbaWritePixel(UBYTE* dst, const UBYTE* old, double c, double r, double g, double b) {
  const double u = Old(old, 0) * (1.0 - c), a2 = u + c;
  OverColour(dst, old, c, r, g, b, u, a2);
  StorePixelByte(dst, RoundToByte(a2));
}

void RgbaBlendPixel(UBYTE* dst, const UBYTE* old, double c, double r, double g, double b) {
  const UBYTE oldAlpha = LoadPixelByte(old);
  if (oldAlpha == 0) return;  // transparent pixels stay untouched
  const double u = ByteToUnit[oldAlpha] * (1.0 - c), a2 = u + c;
  OverColour(dst, old, c, r, g, b, u, a2);
  // Puts the backup's alpha back, so an earlier write in the frame that raised it is undone.
  StorePixelByte(dst, oldAlpha);
}

// These starting values equal kRgba, so the pointers can be called before anything is installed.
PixelReadDoubleFn PixelReadDouble = ReadRgba;
PixelRead16Fn PixelRead16 = ReadRgba16;
PixelWriteFn PixelWrite = WriteRgba;
PixelWriteFn PixelBlendWrite = BlendRgba;
PixelWriteWithAlphaFn PixelWriteWithAlpha = WriteRgbaWithAlpha;

bool RgbaAccessorsInstalled() {
  return PixelReadDouble == kRgba.read && PixelWrite == kRgba.write && PixelBlendWrite == kRgba.blend;
}

void InstallChannelAccessors() {
  const AccessorSet* set = &kRgba;
  switch (ChannelMode) {
    // Preserving transparency borrows the RGB set, which never stores alpha; reads then report
    // alpha as 1 too.
    case CHANNEL_RGBA: set = PreserveTransparency ? &kRgb : &kRgba; break;
    case CHANNEL_RGB: set = &kRgb; break;
    case CHANNEL_RED: set = &kRed; break;
    case CHANNEL_GREEN: set = &kGreen; break;
    case CHANNEL_BLUE: set = &kBlue; break;
    case CHANNEL_ALPHA: set = &kAlpha; break;
    case CHANNEL_INVERTED_ALPHA: set = &kInvertedAlpha; break;
    default: break;
  }
  PixelReadDouble = set->read;
  PixelRead16 = set->read16;
  PixelWrite = set->write;
  PixelBlendWrite = set->blend;
  PixelWriteWithAlpha = set->withAlpha;
}

void ApplyChannelModeSetting(ULONG flags, void*) {
  if (!(flags & (CHANGE_DRAW_MODE | CHANGE_RESERVED_20 | CHANGE_CURRENT_DOCUMENT | CHANGE_VIEW))) return;
  const LONG viewMode = EngineServices.CurrentWindowViewMode();
  static const LONG kByView[9] = {CHANNEL_RGBA, CHANNEL_RGBA, CHANNEL_ALPHA, CHANNEL_RGB, CHANNEL_RED,
                                  CHANNEL_GREEN, CHANNEL_BLUE, CHANNEL_ALPHA, CHANNEL_INVERTED_ALPHA};
  // A view mode outside the table leaves ChannelMode as it was, yet the accessors are still
  // reinstalled, which picks up a changed PreserveTransparency.
  if (viewMode >= 0 && viewMode <= 8) ChannelMode = kByView[viewMode];
  InstallChannelAccessors();
}

void InstallChannelModeWatcher() {
  AddChangeListener(ApplyChannelModeSetting, nullptr, 10);
  // All flag bits set pass the filter, so the accessors match the current view at once instead of
  // after the first change.
  ApplyChannelModeSetting(0xffffffffu, nullptr);
}

void RgbToHsv(const double rgb[3], double* h, double* s, double* v) {
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
  *v = mx;
  *s = mx != 0.0 ? (mx - mn) / mx : 0.0;
  // Greys and black have no hue; leaving here also avoids dividing by a d of 0.
  if (*s == 0.0) {
    *h = 0.0;
    return;
  }
  const double d = mx - mn;
  double hh;
  // The largest component picks a third of the colour circle, red winning ties. Orange (1, 0.5, 0)
  // gives hh 0.5 and a hue of about 0.083.
  if (r == mx)
    hh = (g - b) / d;
  else if (g == mx)
    hh = 2.0 + (b - r) / d;
  else
    hh = 4.0 + (r - g) / d;
  // Reds leaning to blue come out negative: (1, 0, 0.5) gives -0.5, which wraps to 5.5.
  if (hh < 0.0) hh += 6.0;
  *h = hh / 6.0;
}

// The same saturation and value as RgbToHsv without the hue; either output may be null.
void RgbSaturationValue(const double rgb[3], double* s, double* v) {
  const double mx = std::max(rgb[0], std::max(rgb[1], rgb[2])), mn = std::min(rgb[0], std::min(rgb[1], rgb[2]));
  if (v) *v = mx;
  if (s) *s = mx != 0.0 ? (mx - mn) / mx : 0.0;
}

void HsvToRgb(double h, double s, double v, double rgb[3]) {
  if (s == 0.0) {
    rgb[0] = rgb[1] = rgb[2] = v;
    return;
  }
  if (h > 1.0) h -= 1.0;
  // The cap is 359/360, which keeps h6 below 6. A hue of exactly 1 is not wrapped above, so it
  // ends here, just short of red.
  if (h > 0.9972222222222222) h = 0.9972222222222222;
  const double h6 = h * 6.0;
  const int i = (int)h6;
  const double f = h6 - i;
  // Hue 0.25 at full s and v gives h6 1.5, so i is 1 and f 0.5; p is 0, q is 0.5 and the result is
  // (0.5, 1, 0).
  const double p = v * (1.0 - s), q = v * (1.0 - s * f), t = v * (1.0 - s * (1.0 - f));
  switch (i) {
    case 0: rgb[0] = v, rgb[1] = t, rgb[2] = p; break;
    case 1: rgb[0] = q, rgb[1] = v, rgb[2] = p; break;
    case 2: rgb[0] = p, rgb[1] = v, rgb[2] = t; break;
    case 3: rgb[0] = p, rgb[1] = q, rgb[2] = v; break;
    case 4: rgb[0] = t, rgb[1] = p, rgb[2] = v; break;
    default: rgb[0] = v, rgb[1] = p, rgb[2] = q; break;
  }
}
