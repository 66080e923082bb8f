/*
 * Runs After Effects style effect modules inside the program by calling their entry procedure with
 * one selector after another. Open sends the global, parameter and sequence setups, FrameSetup,
 * Render and FrameSetdown handle one picture, and Close sends the setdowns. Before a Send,
 * BuildRecords fills the in and out records from the saved state, and ReportAndSave stores the
 * module's answers for the next call. While it runs, the module calls back through two function
 * tables, and its reference is checked against a set of live instances. It works on padded copies
 * of the pictures, and a result reaches the program's bitmap after the padding has been found
 * unchanged.
 */
#include "effects/modulehost.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "core/changes.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/objects.h"
#include "effects/effectop.h"
#include "effects/effectpalette.h"
#include "effects/pluginlist.h"
#include "engine/quadmap.h"

// A declared parameter's block keeps the definition in its first 148 bytes, the host's text
// copy behind them (freed with the parameter) and the three values at its end.
static_assert(sizeof(FxParamDef) <= kModuleBlockTextAt, "a definition fits its block");
static_assert(kModuleBlockValuesAt + 3 * sizeof(double) == kModuleBlockBytes, "three values end the block");
// A module finds a callback by its position in the table, so an entry added, dropped or of another
// size would shift those behind it. These two checks stop the build in that case.
static_assert(sizeof(FxInteractCallbacks) == 22 * sizeof(void*), "22 interaction entries");
static_assert(sizeof(FxUtilityCallbacks) == 71 * sizeof(void*), "71 utility entries");

namespace {

constexpr uint32_t kSerialNumber = 0x56454C4D;  // "VELM"
constexpr uint32_t kApplicationId = QK_FOURCC('V', 'F', 'X', 'H');
// One frame counts 128 units, since BuildRecords multiplies the frame number by kTimeStep. With
// 3840 units to the second that is 30 frames a second, and the total of 46208 is 361 frames.
constexpr int32_t kTimeStep = 128, kTotalTime = 46208, kTimeScale = 3840;
// Shown when a module asks for an error display and answers non-zero but leaves no message of its
// own.
const char kSevereError[] = "Severe After Effects Error !";
const char kOverrunMessage[] = "The effect \"%s\" wrote outside the picture it was given and has been turned off.";

// Guards gLive, which the constructor, the destructor and FromReference use.
std::mutex gLiveMutex;
// The addresses of the instances that exist now. A module hands its reference back as a bare
// pointer, and looking it up here needs no access to the memory behind it.
std::set<const void*> gLive;

// Truncated towards zero into 32 bits, held to their range (NaN gives 0).
int32_t ToInt(double v) {
  if (!(v == v)) return 0;
  // The limits are tested before the cast because converting a double outside the range of int32_t
  // is undefined in C++.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return (int32_t)v;
}

// The world's rectangle in the world, or the whole world for null.
FxRect WholeOr(const FxRect* rect, const FxWorld* world) {
  // A given rectangle is returned as it is, even if it reaches outside the world, so the callers
  // clip it themselves.
  if (rect) return *rect;
  // FxRect keeps its sides in 16 bits in the order top, left, bottom, right. A side of 40000 is
  // therefore held to 32767 instead of turning negative.
  return FxRect{0, 0, (int16_t)std::min<int32_t>(world->height, 32767), (int16_t)std::min<int32_t>(world->width, 32767)};
}

// Does no range check, so x and y must lie inside the world. The products are formed in intptr_t,
// which keeps large offsets from overflowing 32 bits.
FxPixel* PixelAt(const FxWorld* w, LONG x, LONG y) {
  return reinterpret_cast<FxPixel*>(reinterpret_cast<UBYTE*>(w->data) + (intptr_t)y * w->rowbytes + (intptr_t)x * 4);
}

// A row must hold at least width pixels of 4 bytes, which also turns away a negative row step.
// PixelAt relies on this test having been made.
bool Usable(const FxWorld* w) { return w && w->data && w->width > 0 && w->height > 0 && w->rowbytes >= (intptr_t)w->width * 4; }

// A world seen as a bitmap, for the host's own copies.
QkBitmap BitmapView(const FxWorld* w) {
  // The view points at the world's own pixels and owns nothing, so it must not be freed and is
  // good for as long as the world is.
  QkBitmap b{};
  b.width = w->width, b.height = w->height, b.depth = 32, b.rowBytes = (LONG)w->rowbytes, b.bytesPerPixel = 4;
  b.base = reinterpret_cast<UBYTE*>(w->data);
  return b;
}

// Copies the smaller of both worlds' sizes row by row (neither is overrun).
void CopyBounded(const FxWorld* source, FxWorld* destination) {
  if (!Usable(source) || !Usable(destination)) return;
  const LONG w = std::min(source->width, destination->width), h = std::min(source->height, destination->height);
  // memmove allows both worlds to share memory. A source of 100 by 80 and a destination of 60 by
  // 90 give 80 rows of 60 pixels.
  for (LONG y = 0; y < h; ++y) memmove(PixelAt(destination, 0, y), PixelAt(source, 0, y), (size_t)w * 4);
}

// --- Trace entries ------------------------------------------------------------------------------

#define TRACE_ENTRY(fn, text)      \
  int32_t fn(void*) {              \
    HdcMessageRun("%s", text);     \
    return 0;                      \
  }
// These entries write their text to the log and return 0, the answer for no error. They read none
// of the arguments and leave the worlds passed to them unchanged.
TRACE_ENTRY(BeginSampling, "begin_sampling")
TRACE_ENTRY(GetBatchFunc, "get_batch_func")
TRACE_ENTRY(EndSampling, "end_sampling")
TRACE_ENTRY(Blend, "blend")
TRACE_ENTRY(Convolve, "convolve")
TRACE_ENTRY(GaussianKernel, "gauusian_kernal")
TRACE_ENTRY(PremultiplyColor, "premultiply_color")
TRACE_ENTRY(GetPlatformRefs, "get_platform_refs")
TRACE_ENTRY(IterateLut, "iterate_lut")
TRACE_ENTRY(TransformWorld, "transform_world")
TRACE_ENTRY(App, "app !!!!!!!!!")
TRACE_ENTRY(AnsiReserved, "ANSIPROC !!!")
TRACE_ENTRY(ReservedProc, "reserved_proc")
TRACE_ENTRY(ReservedFunc, "Reserved Func !!!")
#undef TRACE_ENTRY

// --- Utility callbacks ---------------------------------------------------------------------------

int32_t Sample(void*, FxFixed x, FxFixed y, const FxSampling* s, FxPixel* out) {
  if (!out) return 0;
  const FxWorld* w = s ? s->source : nullptr;
  // Coordinates are 16.16 fixed point and the shift drops the fraction: 163840 is 2.5 and picks
  // pixel 2. A slightly negative value becomes -1, not 0, so the test below sees it as outside.
  const LONG px = x >> 16, py = y >> 16;
  if (!Usable(w) || px < 0 || py < 0 || px >= w->width || py >= w->height) {
    // Outside the source, or without a usable one, the sample is made transparent; its red, green
    // and blue keep what the caller had there.
    out->alpha = 0;
    return 0;
  }
  *out = *PixelAt(w, px, py);
  return 0;
}

int32_t CompositeRect(void*, const FxRect* rect, int32_t, FxWorld* destination, int32_t x, int32_t y, int32_t, int32_t,
                      const FxWorld* source) {
  HdcMessageRun("composite_rect %d %d", x, y);
  const FxRect r = rect ? *rect : FxRect{0, 0, 0, 0};
  HdcMessageRun("%d %d %d %d", r.left, r.top, r.right, r.bottom);
  CopyBounded(source, destination);
  return 0;
}

int32_t Copy(void*, const FxWorld* source, FxWorld* destination, const FxRect* sourceRect, const FxRect* destRect) {
  if (!Usable(source) || !Usable(destination)) return 0;
  const FxRect s = WholeOr(sourceRect, source), d = WholeOr(destRect, destination);
  const LONG sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
  if (sw == dw && sh == dh) {
    // Only the pixels inside both worlds.
    const LONG k0 = std::max({0, -(LONG)s.left, -(LONG)d.left});
    // k0 and k1 are offsets counted from both left edges at once, so clipping one side moves the
    // other along. With s.left -3, d.left 0 and a width of 10, k0 is 3 and the first pixel goes
    // from source column 0 to destination column 3.
    const LONG k1 = std::min({sw, source->width - s.left, destination->width - d.left});
    const LONG r0 = std::max({0, -(LONG)s.top, -(LONG)d.top});
    const LONG r1 = std::min({sh, source->height - s.top, destination->height - d.top});
    if (k1 <= k0) return 0;
    // If r1 is not above r0 the loop does not run, so an empty height needs no test of its own.
    // memmove is used because source and destination may be the same world.
    for (LONG r = r0; r < r1; ++r)
      memmove(PixelAt(destination, d.left + k0, d.top + r), PixelAt(source, s.left + k0, s.top + r), (size_t)(k1 - k0) * 4);
    return 0;
  }
  if ((sw == 0 && sh == 0 && dw == 0 && dh == 0) || s.left || s.top || d.left || d.top) return 0;
  // Both views share the worlds' memory, so the result lands directly in the module's destination.
  QkBitmap from = BitmapView(source), to = BitmapView(destination);
  QuadMapFrame(&from, &to);
  return 0;
}

int32_t Fill(void*, const FxPixel* color, const FxRect* rect, FxWorld* world) {
  HdcMessageRun("fill");
  if (!world) return 0;
  const FxRect r = WholeOr(rect, world);
  HdcMessageRun("%d %d %d %d", r.left, r.top, r.right - r.left, r.bottom - r.top);
  if (!Usable(world)) return 0;
  // A null colour fills with zero in all four channels, which is transparent black.
  const FxPixel p = color ? *color : FxPixel{0, 0, 0, 0};
  // The rectangle is cut to the world: left -5 and right 20 in a world 16 wide fill columns 0 to
  // 15.
  const LONG x0 = std::max<LONG>(0, r.left), x1 = std::min<LONG>(world->width, r.right);
  const LONG y0 = std::max<LONG>(0, r.top), y1 = std::min<LONG>(world->height, r.bottom);
  for (LONG y = y0; y < y1; ++y)
    for (LONG x = x0; x < x1; ++x) *PixelAt(world, x, y) = p;
  return 0;
}

int32_t Iterate(void*, int32_t, int32_t, const FxWorld* source, const FxRect* rect, void* refcon, FxPixelFunc func,
                FxWorld* destination) {
  if (!func || !Usable(destination)) return 0;
  const FxRect r = WholeOr(rect, destination);
  LONG x1 = std::min<LONG>(destination->width, r.right), y1 = std::min<LONG>(destination->height, r.bottom);
  const bool withSource = Usable(source);
  // The same x and y index both worlds, so the smaller one ends the loop. Without a usable source
  // the function still runs over the destination and gets null as its input pixel.
  if (withSource) x1 = std::min<LONG>(x1, source->width), y1 = std::min<LONG>(y1, source->height);
  for (LONG y = std::max<LONG>(0, r.top); y < y1; ++y)
    for (LONG x = std::max<LONG>(0, r.left); x < x1; ++x)
      func(refcon, x, y, withSource ? PixelAt(source, x, y) : nullptr, PixelAt(destination, x, y));
  return 0;
}

int32_t IterateOrigin(void* ref, int32_t base, int32_t final, const FxWorld* source, const FxRect* rect, const int32_t*,
                      void* refcon, FxPixelFunc func, FxWorld* destination) {
  return Iterate(ref, base, final, source, rect, refcon, func, destination);
}

int32_t Premultiply(void*, int32_t forward, FxWorld*) {
  HdcMessageRun("premultiply");
  HdcMessageRun("premultiply %d", forward);
  return 0;
}

// The largest side that still fits the 16-bit fields of FxRect. NewWorld and Render hold sizes
// asked for by a module to it.
constexpr LONG kLargestWorld = 32767;

int32_t NewWorld(void* ref, int32_t width, int32_t height, int32_t, FxWorld* world) {
  AfterEffectsPlugin* p = AfterEffectsPlugin::FromReference(ref);
  if (!world) return FX_ERR_BAD_PARAMETER;
  // The reference is checked too, because the new block has to be entered in the list of a living
  // instance; without one nobody would free it.
  if (!p || width <= 0 || height <= 0 || width > kLargestWorld || height > kLargestWorld) return FX_ERR_BAD_PARAMETER;
  GuardedWorld g;
  if (!g.Allocate(width, height)) return FX_ERR_OUT_OF_MEMORY;
  g.world.world_flags = 0;
  // From here on the list's entry owns the block, and g is deliberately not freed. The module
  // receives just the FxWorld, whose data pointer is what dispose_world searches for later.
  p->madeWorlds.push_back(g);
  *world = g.world;
  return 0;
}

int32_t DisposeWorld(void* ref, FxWorld* world) {
  AfterEffectsPlugin* p = AfterEffectsPlugin::FromReference(ref);
  if (!p || !world) return 0;
  // Worlds are matched by their data pointer, not by the address of the FxWorld, because the
  // module may have copied that record elsewhere.
  for (auto it = p->madeWorlds.begin(); it != p->madeWorlds.end(); ++it) {
    if (it->world.data != world->data) continue;
    // The padding has to be tested before Free, since the evidence goes with the block. The result
    // is kept in overran, where WorldsIntact finds it after the module returns.
    if (!it->Intact()) p->overran = true;
    it->Free();
    p->madeWorlds.erase(it);
    // With the pointer cleared, a second dispose_world on the same record matches no entry and
    // changes nothing.
    world->data = nullptr;
    return 0;
  }
  // Only worlds new_world made are the module's to free.
  HdcMessageRun("dispose_world: not a world of new_world");
  return 0;
}

int32_t TransferRect(void* ref, int32_t quality, int32_t flags, int32_t field, const FxRect* rect, FxWorld* destination,
                     const void* blend, const void*, const FxWorld* source) {
  HdcMessageRun("transfer_rect %.8x %d %d %d %.8x", (unsigned)(uintptr_t)ref, quality, flags, field,
                (unsigned)(uintptr_t)blend);
  const FxRect r = rect ? *rect : FxRect{0, 0, 0, 0};
  HdcMessageRun("%d %d %d %d", r.left, r.top, r.right, r.bottom);
  CopyBounded(source, destination);
  return 0;
}

// Handles: a header of the data pointer and the size, then the data.
struct HandleHeader {
  // Must stay the first field: a handle is the header's address seen as void**, so *handle reads
  // this pointer.
  void* data;
  // The bytes the module asked for, without the header; GetHandleSize returns it.
  size_t size;
};

void** NewHandle(size_t size) {
  // The limit also keeps the addition of the header size below from wrapping round.
  if (size > ((size_t)1 << 40)) return nullptr;
  // Header and data share one block, so DisposeHandle needs a single free and the data pointer
  // must not be freed by itself.
  auto* h = static_cast<HandleHeader*>(AllocMemoryQk(sizeof(HandleHeader) + size, 1));
  if (!h) return nullptr;
  h->data = h + 1;
  h->size = size;
  return reinterpret_cast<void**>(h);
}
void* LockHandle(void** handle) { return handle; }
void UnlockHandle(void**) {}
void DisposeHandle(void** handle) { FreeMemoryQk(handle); }
size_t GetHandleSize(void** handle) { return handle ? reinterpret_cast<HandleHeader*>(handle)->size : 0; }

// --- Colour conversions --------------------------------------------------------------------------

struct Hls {
  // 65536 stands for a full turn of hue and for 1.0 in lightness and saturation.
  FxFixed hue, lightness, saturation;
};

// Works in doubles from 0 to 1 and converts at the end. Red 255, green 128, blue 0 has lightness
// 0.5 and saturation 1, and its hue of 30.1 degrees is cut to 30, so the result is 5461, 32768,
// 65536.
Hls ToHls(const FxPixel& p) {
  const double r = p.red / 255.0, g = p.green / 255.0, b = p.blue / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2;
  double h = 0, s = 0;
  // A grey has no spread between its channels; hue and saturation stay 0, which also avoids
  // dividing by d.
  if (mx != mn) {
    const double d = mx - mn;
    // Neither divisor can be 0 here: mx is above mn, so the sum is positive, and mn is below 1, so
    // 2 - mx - mn is positive as well.
    s = l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    // The largest channel picks the part of the circle: red lies around 0 degrees, green around
    // 120, blue around 240. The difference of the other two moves the hue up to 60 degrees either
    // way.
    if (r == mx) h = 60 * ((g - b) / d);
    else if (g == mx) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
    // Magenta, with red and blue 1 and green 0, gives -60 here and becomes 300.
    if (h < 0) h += 360;
  }
  return Hls{ToInt(std::trunc(h) * 65536 / 360), ToInt(l * 65536), ToInt(s * 65536)};
}

// Truncates and then clamps, so 127.5 gives 127, 300 gives 255 and -4 gives 0. Without the clamp
// the cast to a byte would wrap.
UBYTE ByteOf(double v) { return (UBYTE)std::clamp(ToInt(v), 0, 255); }

int32_t RgbToHls(void*, const FxPixel* rgb, FxFixed hls[3]) {
  HdcMessageRun("RGBtoHLS");
  if (!rgb || !hls) return 0;
  const Hls v = ToHls(*rgb);
  hls[0] = v.hue, hls[1] = v.lightness, hls[2] = v.saturation;
  return 0;
}

int32_t HlsToRgb(void*, const FxFixed hls[3], FxPixel* rgb) {
  HdcMessageRun("HLStoRGB");
  if (!rgb || !hls) return 0;
  const double h = hls[0] * 360.0 / 65536, l = hls[1] / 65536.0, s = hls[2] / 65536.0;
  // m2 is the highest and m1 the lowest value a channel takes for this lightness and saturation.
  // Lightness 0.5 with saturation 1 gives 1 and 0.
  const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s, m1 = 2 * l - m2;
  // One channel's course round the hue circle: it rises from m1 to m2 over 60 degrees, stays there
  // to 180, falls back by 240 and rests at m1 for the remainder.
  auto f = [&](double x) {
    // fmod keeps the sign of its first argument, so the blue call with h - 120 can still be
    // negative and needs the full turn added.
    x = std::fmod(x, 360.0);
    if (x < 0) x += 360;
    if (x < 60) return m1 + (m2 - m1) * x / 60;
    if (x < 180) return m2;
    if (x < 240) return m1 + (m2 - m1) * (240 - x) / 60;
    return m1;
  };
  double r = l, g = l, b = l;
  // The three channels follow the same curve 120 degrees apart. For hue 0 with m1 0 and m2 1,
  // f(120) is 1 while f(0) and f(240) are 0, so the colour is pure red. A saturation of 0 keeps
  // the lightness set above in all three.
  if (s != 0) r = f(h + 120), g = f(h), b = f(h - 120);
  rgb->red = ByteOf(r * 255), rgb->green = ByteOf(g * 255), rgb->blue = ByteOf(b * 255);
  return 0;
}

int32_t RgbToYiq(void*, const FxPixel* rgb, FxFixed yiq[3]) {
  HdcMessageRun("RGBtoYIQ");
  if (!rgb || !yiq) return 0;
  const double r = rgb->red / 255.0, g = rgb->green / 255.0, b = rgb->blue / 255.0;
  // Each chroma row sums to 0, so a grey has no chroma (white's Q is 0, not -327).
  yiq[0] = ToInt((0.299 * r + 0.587 * g + 0.114 * b) * 65536);
  yiq[1] = ToInt((0.596 * r - 0.275 * g - 0.321 * b) * 65536);
  yiq[2] = ToInt((0.212 * r - 0.523 * g + 0.311 * b) * 65536);
  return 0;
}

// Bytes held to 0..255: a colour outside the cube comes back at its edge, not wrapped.
int32_t YiqToRgb(void*, const FxFixed yiq[3], FxPixel* rgb) {
  HdcMessageRun("YIQtoRGB");
  if (!rgb || !yiq) return 0;
  // The values keep their 65536 scale through the sums; the factor 255 / 65536 brings them to byte
  // range in one step. A y of 65536 without chroma gives 255 in each channel.
  const double y = yiq[0], i = yiq[1], q = yiq[2];
  rgb->red = ByteOf((y + 0.956 * i + 0.623 * q) * 255 / 65536);
  rgb->green = ByteOf((y - 0.272 * i - 0.648 * q) * 255 / 65536);
  // Q's weight in blue is 1.705, the inverse of the forward rows (0.705 lost its leading 1).
  rgb->blue = ByteOf((y - 1.105 * i + 1.705 * q) * 255 / 65536);
  return 0;
}

int32_t Luminance(void*, const FxPixel* rgb, int32_t* out) {
  // The result is in hundredths of a byte level: pure red gives 0.299 * 255 * 100, cut to 7624.
  if (rgb && out) *out = ToInt((0.299 * rgb->red + 0.587 * rgb->green + 0.114 * rgb->blue) * 100);
  return 0;
}

int32_t Hue(void*, const FxPixel* rgb, int32_t* out) {
  HdcMessageRun("Hue");
  if (rgb && out) *out = ToInt(ToHls(*rgb).hue * 360.0 / 65536);
  return 0;
}

int32_t Lightness(void*, const FxPixel* rgb, int32_t* out) {
  HdcMessageRun("Lightness");
  // Lightness goes back to a byte scale: 32768, which is one half, gives 127 after truncation.
  if (rgb && out) *out = ToInt(ToHls(*rgb).lightness * 255.0 / 65536);
  return 0;
}

int32_t Saturation(void*, const FxPixel* rgb, int32_t* out) {
  HdcMessageRun("Saturation");
  if (rgb && out) *out = ToInt(ToHls(*rgb).saturation * 255.0 / 65536);
  return 0;
}

// The program has no native window or drawing context to lend a module.
int32_t GetPlatformData(void*, int32_t which, void** out) {
  // Request 0 is answered with null. For another value of which, *out is left as the caller had
  // it.
  if (which == 0 && out) *out = nullptr;
  return 0;
}
int32_t DeviceContext(void*, void*, int32_t which, void** out) {
  if (which == 0 && out) *out = nullptr;
  return 0;
}

// Handed out for ids past the table, so the module receives a callable address instead of null.
// The log shows the low 32 bits of six arguments.
void OutOfRange(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  HdcMessageRun("get_callback_addr OUT OF RANGE !!!");
  HdcMessageRun("%.8x %.8x %.8x", (unsigned)a, (unsigned)b, (unsigned)c);
  HdcMessageRun("%.8x %.8x %.8x", (unsigned)d, (unsigned)e, (unsigned)f);
}
// The counterpart of OutOfRange for negative ids, with its own text in the log so the two cases
// can be told apart.
void NegativeId(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  HdcMessageRun("get_neg_addr");
  HdcMessageRun("%.8x %.8x %.8x", (unsigned)a, (unsigned)b, (unsigned)c);
  HdcMessageRun("%.8x %.8x %.8x", (unsigned)d, (unsigned)e, (unsigned)f);
}

// Erases the function's type so that differing callbacks fit one table. A caller must cast the
// pointer back to the real signature before calling it.
template <class F>
FxAnyFunc Any(F f) {
  return reinterpret_cast<FxAnyFunc>(f);
}

int32_t GetCallbackAddr(void*, int32_t, int32_t, int32_t id, FxAnyFunc* out) {
  HdcMessageRun("get_callb_adr %d", id);
  if (!out) return 0;
  // The position in the table is the id: 10 gives Fill, 12 gives Iterate and 0 gives null.
  // Inserting an entry in the middle would renumber those after it.
  static const FxAnyFunc kIds[FX_CALLBACK_IDS] = {
      nullptr,         Any(BeginSampling), Any(Sample),     Any(Sample),       Any(GetBatchFunc),    Any(EndSampling),
      Any(CompositeRect), Any(Blend),      Any(Convolve),   Any(Copy),         Any(Fill),            Any(GaussianKernel),
      Any(Iterate),    Any(Premultiply),   Any(PremultiplyColor), Any(RgbToHls), Any(HlsToRgb),      Any(RgbToYiq),
      Any(YiqToRgb),   Any(Luminance),     Any(Hue),        Any(Lightness),    Any(Saturation),      Any(NewWorld),
      Any(GetPlatformRefs), Any(DisposeWorld), Any(IterateOrigin), Any(IterateLut), Any(TransferRect), Any(TransformWorld)};
  // Both ends are tested before the table is indexed, so an odd id is logged when called and does
  // not read beyond kIds.
  if (id < 0) *out = Any(NegativeId);
  else if (id >= FX_CALLBACK_IDS) *out = Any(OutOfRange);
  else *out = kIds[id];
  return 0;
}

// Variable arguments can be passed on to another function only as a va_list, hence vsprintf in
// place of sprintf.
int Sprintf(char* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vsprintf(out, format, args);
  va_end(args);
  return n;
}

// One table shared by the instances. It has static storage, so the pointer a module receives stays
// valid for the whole run.
FxUtilityCallbacks gUtilities;

void FillUtilities(FxUtilityCallbacks* u) {
  u->begin_sampling = BeginSampling;
  u->subpixel_sample = Sample;
  u->area_sample = Sample;
  u->get_batch_func = GetBatchFunc;
  u->end_sampling = EndSampling;
  u->composite_rect = CompositeRect;
  u->blend = Blend;
  u->convolve = Convolve;
  u->copy = Copy;
  u->fill = Fill;
  u->gaussian_kernel = GaussianKernel;
  u->iterate = Iterate;
  u->premultiply = Premultiply;
  u->premultiply_color = PremultiplyColor;
  u->new_world = NewWorld;
  u->get_platform_refs = GetPlatformRefs;
  u->dispose_world = DisposeWorld;
  u->iterate_origin = IterateOrigin;
  u->iterate_lut = IterateLut;
  u->transfer_rect = TransferRect;
  u->transform_world = TransformWorld;
  u->new_handle = NewHandle;
  u->lock_handle = LockHandle;
  u->unlock_handle = UnlockHandle;
  u->dispose_handle = DisposeHandle;
  u->get_callback_addr = GetCallbackAddr;
  u->app = App;
  // A lambda without captures converts to a plain function pointer, and its double parameter
  // selects one overload of the std function, whose name alone would be ambiguous here.
  u->atan = [](double x) { return std::atan(x); };
  u->atan2 = [](double y, double x) { return std::atan2(y, x); };
  u->ceil = [](double x) { return std::ceil(x); };
  u->cos = [](double x) { return std::cos(x); };
  u->exp = [](double x) { return std::exp(x); };
  u->fabs = [](double x) { return std::fabs(x); };
  u->floor = [](double x) { return std::floor(x); };
  u->fmod = [](double x, double y) { return std::fmod(x, y); };
  u->hypot = [](double x, double y) { return std::hypot(x, y); };
  u->log = [](double x) { return std::log(x); };
  u->log10 = [](double x) { return std::log10(x); };
  u->pow = [](double x, double y) { return std::pow(x, y); };
  u->sin = [](double x) { return std::sin(x); };
  u->sqrt = [](double x) { return std::sqrt(x); };
  u->tan = [](double x) { return std::tan(x); };
  u->sprintf = Sprintf;
  u->strcpy = [](char* to, const char* from) { return strcpy(to, from); };
  u->asin = [](double x) { return std::asin(x); };
  u->acos = [](double x) { return std::acos(x); };
  u->ansi_reserved = AnsiReserved;
  u->rgb_to_hls = RgbToHls;
  u->hls_to_rgb = HlsToRgb;
  u->rgb_to_yiq = RgbToYiq;
  u->yiq_to_rgb = YiqToRgb;
  u->luminance = Luminance;
  u->hue = Hue;
  u->lightness = Lightness;
  u->saturation = Saturation;
  u->get_platform_data = GetPlatformData;
  u->device_context = DeviceContext;
  u->get_handle_size = GetHandleSize;
  // A call to a reserved slot is logged and returns 0 instead of jumping through a null pointer.
  for (FxTraceFunc& f : u->reserved) f = ReservedProc;
}

// --- Parameter conversions -------------------------------------------------------------------------

LONG RoundHalfAway(double v) { return ToInt(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

// The block's values into the definition's value fields (host to module); scale for points.
void ValuesIntoDefinition(FxParamDef* def, const double* v, const double scale[2]) {
  switch (def->param_type) {
    // Whole-number sliders round to the nearest value, with halves going away from zero: 2.5 gives
    // 3 and -2.5 gives -3.
    case FX_PARAM_SLIDER: def->u.sd.value = RoundHalfAway(v[0]); break;
    // 16.16 fixed point: 1.5 becomes 98304.
    case FX_PARAM_FIX_SLIDER: def->u.fd.value = ToInt(v[0] * 65536); break;
    // The host keeps angles in radians and the module expects fixed-point degrees, so pi / 2
    // becomes 90 degrees, or 5898240.
    case FX_PARAM_ANGLE: def->u.ad.value = ToInt(v[0] * 180 / M_PI * 65536); break;
    case FX_PARAM_CHECKBOX: def->u.bd.value = ToInt(v[0]); break;
    case FX_PARAM_POPUP: def->u.pd.value = ToInt(v[0]); break;
    case FX_PARAM_COLOR:
      // The host stores three values for a colour and no alpha, so the module is given an opaque
      // one.
      def->u.cd.value.alpha = 255;
      // Clamped before the cast to a byte: 0.5 gives 128, and 1.2 gives 255 instead of wrapping to
      // 50.
      def->u.cd.value.red = (UBYTE)std::clamp<LONG>(RoundHalfAway(v[0] * 255), 0, 255);
      def->u.cd.value.green = (UBYTE)std::clamp<LONG>(RoundHalfAway(v[1] * 255), 0, 255);
      def->u.cd.value.blue = (UBYTE)std::clamp<LONG>(RoundHalfAway(v[2] * 255), 0, 255);
      break;
    case FX_PARAM_POINT:
      // Points are kept in full-size pixels and sent at the scale of the picture: 100 at scale 0.5
      // is sent as 50, or 3276800.
      def->u.td.x_value = ToInt(v[0] * scale[0] * 65536);
      def->u.td.y_value = ToInt(v[1] * scale[1] * 65536);
      break;
    default: break;
  }
}

// The definition's value fields back into values (module to host). Points come back in the
// unit they were sent in: pixels at the scale they were handed with.
void DefinitionIntoValues(const FxParamDef* def, double* v, const double scale[2]) {
  switch (def->param_type) {
    case FX_PARAM_SLIDER: v[0] = def->u.sd.value; break;
    case FX_PARAM_CHECKBOX: v[0] = def->u.bd.value; break;
    case FX_PARAM_POPUP: v[0] = def->u.pd.value; break;
    case FX_PARAM_FIX_SLIDER: v[0] = def->u.fd.value / 65536.0; break;
    case FX_PARAM_ANGLE: v[0] = def->u.ad.value / 65536.0 * M_PI / 180; break;
    case FX_PARAM_COLOR:
      v[0] = def->u.cd.value.red / 255.0, v[1] = def->u.cd.value.green / 255.0, v[2] = def->u.cd.value.blue / 255.0;
      break;
    case FX_PARAM_POINT:
      // Undoes the step of ValuesIntoDefinition: 3276800 at scale 0.5 returns to 100. A scale of 0
      // counts as 1 so that the division stays finite.
      v[0] = def->u.td.x_value / 65536.0 / (scale[0] != 0 ? scale[0] : 1.0);
      v[1] = def->u.td.y_value / 65536.0 / (scale[1] != 0 ? scale[1] : 1.0);
      break;
    default: break;
  }
}

// The parameter's channels: the first part and the parts after it.
int PartChannels(EffectParameter* p, Channel* out[3]) {
  int n = 0;
  // Starts at the parameter itself, whose node is the first member of the structure. A node
  // without a successor is the list's end marker and not a parameter.
  for (MinNode* m = &p->node; m && m->mln_Succ && n < 3; m = m->mln_Succ) {
    auto* q = reinterpret_cast<EffectParameter*>(m);
    // Parts of one value stand next to each other in the list, so the first node without the flag
    // belongs to the next parameter. The starting node is exempt because a first part does not
    // carry the flag.
    if (n > 0 && !(q->flags & PARAM_LATER_PART)) break;
    out[n++] = q->channel;
  }
  return n;
}

char* CopyText(const char* text, size_t most) {
  if (!text) return nullptr;
  // strnlen stops at the limit, so a text without an end is not read past it.
  const size_t n = strnlen(text, most);
  auto* copy = static_cast<char*>(AllocMemoryQk(n + 1, 1));
  // The terminator is not copied; the extra byte requested above is its place, and this function
  // relies on the allocation for its value.
  if (copy) memcpy(copy, text, n);
  return copy;
}

// --- Interaction callbacks --------------------------------------------------------------------------

int32_t CheckoutParam(void* ref, int32_t index, int32_t time, int32_t step, uint32_t, FxParamDef* out) {
  HdcMessageRun("checkout_param");
  AfterEffectsPlugin* p = AfterEffectsPlugin::FromReference(ref);
  if (!p || !out) return 0;
  // Module time turned back into frames: 384 with a step of 128 is frame 3. A step of 0 gives
  // frame 0 instead of a division by zero.
  const int32_t t = step ? time / step : 0;
  // Indexes count from 1, matching the slots of BuildParameterArray. For 0 or an unknown index,
  // out stays as the caller left it.
  EffectParameter* parameter = p->ParameterAt(index);
  if (!parameter) return 0;
  const FxParamDef* def = BlockDefinition(parameter->kindData);
  // Counted from the object's start: the document frame is that count with the start added back.
  const double at = t + p->start;
  Channel* channels[3] = {};
  const int parts = PartChannels(parameter, channels);
  double values[3] = {};
  switch (def->param_type) {
    case FX_PARAM_LAYER: {
      const double v = BlockValues(parameter->kindData)[0];
      HdcMessageRun("Layer %f", v);
      // An empty world tells the module there is no layer; it stays that way if no frame exists or
      // the copy below fails.
      out->u.ld.world = FxWorld{};
      Document* d = p->context && p->context->document ? p->context->document : CurrentDocument;
      QkBitmap* frame = d && d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr;
      // The small addition lets a value such as 0.99999999 count as 1 despite the truncation. A
      // value of 1 selects the document's current frame.
      if (ToInt(v + 1e-7) == 1 && frame) {
        // The module gets a padded copy, so its writes do not touch the live frame. Send frees the
        // copy once the entry procedure returns, so the module must not keep the pointer for a
        // later call.
        GuardedWorld g;
        if (g.CopyOf(frame)) {
          p->checkedOutWorlds.push_back(g);
          out->u.ld.world = g.world;
        }
      }
      return 0;
    }
    case FX_PARAM_SLIDER:
    case FX_PARAM_FIX_SLIDER:
    case FX_PARAM_ANGLE:
    case FX_PARAM_CHECKBOX:
    case FX_PARAM_POPUP:
    case FX_PARAM_COLOR:
    case FX_PARAM_POINT:
      *out = *def;
      // Part by part, an existing channel value is evaluated at the requested frame; a part
      // without one falls back to the value stored in the block.
      for (int i = 0; i < parts; ++i)
        values[i] = channels[i] && channels[i]->value ? EvaluateChannel(channels[i], at) : BlockValues(parameter->kindData)[i];
      // The values go into the module's copy, so the stored definition keeps those of the current
      // frame.
      ValuesIntoDefinition(out, values, p->pointScale);
      return 0;
    case FX_PARAM_CUSTOM: HdcMessageRun("Custom"); return 0;
    case FX_PARAM_NO_DATA: HdcMessageRun("No Data"); return 0;
    default: return 0;
  }
}

// Nothing is released here, because Send frees the checked-out layers when the module returns.
int32_t CheckinParam(void*, FxParamDef*) {
  HdcMessageRun("checkin_param");
  return 0;
}

// Called back by the module during FX_PARAMS_SETUP. It copies the definition into a new block,
// turns the default into host units and adds the matching host parameter, which then carries the
// block in kindData.
int32_t AddParam(void* ref, int32_t, const FxParamDef* def) {
  AfterEffectsPlugin* p = AfterEffectsPlugin::FromReference(ref);
  if (!p || !def) return 0;
  void* block = AllocMemoryQk(kModuleBlockBytes, 1);
  if (!block) return 0;
  FxParamDef* d = BlockDefinition(block);
  *d = *def;
  // The name comes from the module and may fill its field completely, so an end is forced before
  // it is used as a string.
  d->name[sizeof d->name - 1] = 0;
  double* v = BlockValues(block);
  // The first declaration puts a preview parameter in front. It gets no block here, so ParameterAt
  // and BuildParameterArray pass over it and the module's numbering is not shifted.
  if (IsListEmpty(reinterpret_cast<List*>(&p->parameters))) AddEffectParameter(p, PARAM_PREVIEW, nullptr, "", nullptr);
  EffectParameter* made = nullptr;
  char* text = nullptr;
  const char* name = d->name;
  // A control drawn by the module itself takes precedence over its parameter type, so no default
  // is converted for it.
  if (d->ui_flags & FX_UI_FLAG_CONTROL) {
    made = AddEffectParameterTags(p, PARAM_CUSTOM, nullptr, name, EFFECT_TAG_WIDTH, (uintptr_t)d->ui_width,
                                  EFFECT_TAG_HEIGHT, (uintptr_t)d->ui_height);
  } else {
    switch (d->param_type) {
      case FX_PARAM_LAYER: {
        const double lo = 0, hi = 100;
        v[0] = 0;
        made = AddEffectParameterTags(p, PARAM_LAYER, &v[0], name, EFFECT_TAG_MIN, (uintptr_t)&lo, EFFECT_TAG_MAX,
                                      (uintptr_t)&hi);
        break;
      }
      case FX_PARAM_SLIDER:
      case FX_PARAM_FIX_SLIDER: {
        const bool fixed = d->param_type == FX_PARAM_FIX_SLIDER;
        // Fixed-point sliders declare their limits times 65536, whole-number ones as they are. A
        // fixed valid_max of 6553600 becomes 100.
        const double k = fixed ? 65536.0 : 1.0;
        const double lo = (fixed ? d->u.fd.valid_min : d->u.sd.valid_min) / k;
        const double hi = (fixed ? d->u.fd.valid_max : d->u.sd.valid_max) / k;
        const double slo = (fixed ? d->u.fd.slider_min : d->u.sd.slider_min) / k;
        const double shi = (fixed ? d->u.fd.slider_max : d->u.sd.slider_max) / k;
        v[0] = (fixed ? d->u.fd.dephault : d->u.sd.dephault) / k;
        // A whole-number slider passes TAG_IGNORE in the place of the decimals tag, so one call
        // serves both kinds and the value after it is skipped.
        made = AddEffectParameterTags(p, PARAM_NUMBER, &v[0], name, EFFECT_TAG_MIN, (uintptr_t)&lo, EFFECT_TAG_MAX,
                                      (uintptr_t)&hi, EFFECT_TAG_SLIDER_MIN, (uintptr_t)&slo, EFFECT_TAG_SLIDER_MAX,
                                      (uintptr_t)&shi, fixed ? EFFECT_TAG_DECIMALS : (uint32_t)TAG_IGNORE,
                                      (uintptr_t)(fixed ? d->u.fd.precision : 0));
        break;
      }
      case FX_PARAM_ANGLE:
        // Fixed-point degrees to radians: 2949120 is 45 degrees and becomes about 0.785.
        v[0] = d->u.ad.dephault / 65536.0 * M_PI / 180;
        made = AddEffectParameter(p, PARAM_ANGLE, &v[0], name, nullptr);
        break;
      case FX_PARAM_CHECKBOX:
        v[0] = d->u.bd.dephault;
        // The label lives in the module's memory, so it is copied and the definition is pointed at
        // the copy. A failed copy leaves null, and the host parameter then gets an empty label.
        text = CopyText(d->u.bd.name, 255);
        d->u.bd.name = text;
        made = AddEffectParameter(p, PARAM_CHECKBOX, &v[0], text ? text : "", nullptr);
        break;
      case FX_PARAM_COLOR:
        v[0] = d->u.cd.dephault.red / 255.0, v[1] = d->u.cd.dephault.green / 255.0, v[2] = d->u.cd.dephault.blue / 255.0;
        made = AddEffectParameterTags(p, PARAM_COLOR, &v[0], name, EFFECT_TAG_VALUE2, (uintptr_t)&v[1], EFFECT_TAG_VALUE3,
                                      (uintptr_t)&v[2]);
        break;
      case FX_PARAM_POINT:
        // Declared as percentages of the effect area; kept in its pixels.
        v[0] = (p->effectWidth - 1) * (d->u.td.x_dephault / 65536.0) * 0.01;
        // 100 percent is the last pixel and not one past it: with a height of 481, 50 percent is
        // 240. The effect size must be known by now, which is why Open sets it before it sends
        // FX_PARAMS_SETUP.
        v[1] = (p->effectHeight - 1) * (d->u.td.y_dephault / 65536.0) * 0.01;
        made = AddEffectParameterTags(p, PARAM_POINT, &v[0], name, EFFECT_TAG_VALUE2, (uintptr_t)&v[1]);
        break;
      case FX_PARAM_POPUP:
        v[0] = d->u.pd.dephault;
        // As with the checkbox label, the list of choices is copied and the definition points at
        // the copy; at most 4095 characters are kept.
        text = CopyText(d->u.pd.names, 4095);
        d->u.pd.names = text;
        made = AddEffectParameterTags(p, PARAM_POPUP, &v[0], name, EFFECT_TAG_CHOICES, (uintptr_t)(text ? text : ""));
        break;
      case FX_PARAM_CUSTOM:
        HdcMessageRun("add_param CUSTOM !!!");
        made = AddEffectParameter(p, PARAM_GROUP, nullptr, name, nullptr);
        break;
      case FX_PARAM_NO_DATA:
        made = AddEffectParameterTags(p, PARAM_GROUP, nullptr, name, EFFECT_TAG_GROUP_KIND, (uintptr_t)2);
        break;
      default: break;
    }
  }
  // Reached for an unknown type or when the host could not add the parameter. No parameter refers
  // to the block or the text yet, so both are released here.
  if (!made) {
    FreeMemoryQk(text);
    FreeMemoryQk(block);
    return 0;
  }
  // The host's pointer to the text is stored outside the definition, which the module can write
  // to, so the copy can still be found if the module changes its own pointer.
  memcpy(static_cast<UBYTE*>(block) + kModuleBlockTextAt, &text, sizeof text);
  // A non-null kindData marks a parameter as declared by the module, and from here the parameter
  // owns the block.
  made->kindData = block;
  return 0;
}

int32_t AnswerNothing(void*) { return 0; }
// Returns 0, which tells the module to carry on with its work.
int32_t Progress(void*, int32_t, int32_t) { return 0; }

int32_t RegisterUi(void*, const FxCustomUIInfo* info) {
  HdcMessageRun("register_ui");
  if (info && info->events) HdcMessageRun("register_ui events");
  return 0;
}
int32_t CheckoutLayerAudio(void*, int32_t, int32_t, int32_t, uint32_t, void**) {
  HdcMessageRun("checkout_layer_audio");
  return 0;
}
int32_t CheckinLayerAudio(void*, void*) {
  HdcMessageRun("checkin_layer_audio");
  return 0;
}
int32_t GetAudioData(void*, void*, void**, int32_t*) {
  HdcMessageRun("get_audio_data");
  return 0;
}
int32_t StoreRef(void* ref, int32_t, int32_t, int32_t, void** out) {
  if (out) *out = ref;
  return 0;
}
int32_t ArrayElement(const int32_t* array, int32_t index) { return array && index >= 0 ? array[index] : 0; }

// Twelve named entries followed by ten reserved ones make up the 22 pointers asserted at the top.
// Their order is what a module goes by.
const FxInteractCallbacks kInteractions = {
    CheckoutParam, CheckinParam, AddParam,     AnswerNothing, Progress,      RegisterUi,
    CheckoutLayerAudio, CheckinLayerAudio, GetAudioData, StoreRef, ArrayElement, AnswerNothing,
    {ReservedFunc, ReservedFunc, ReservedFunc, ReservedFunc, ReservedFunc, ReservedFunc, ReservedFunc, ReservedFunc,
     ReservedFunc, ReservedFunc}};

// The size of the padding each side of a world's pixels.
size_t GuardBytes(size_t rowBytes) { return std::max<size_t>(65536, ((rowBytes * 8) + 63) & ~(size_t)63); }

// The value changes with the position, 0xA5 at 0 and 0xB8 at 1, so a module filling the padding
// with one constant byte is noticed.
UBYTE GuardByte(size_t i) { return (UBYTE)(0xA5 ^ (i * 29)); }

}  // namespace

// --- Guarded worlds ----------------------------------------------------------------------------------

bool GuardedWorld::Allocate(LONG width, LONG height) {
  // Releases an earlier block first, so an object can be allocated again. A refused size leaves it
  // empty.
  Free();
  if (width <= 0 || height <= 0) return false;
  const size_t rowBytes = (size_t)width * 4;
  body = rowBytes * (size_t)height;
  // Eight rows rounded up to 64 bytes, but at least 65536: a width of 640 gives 65536, a width of
  // 4000 gives 128000. Writing a few rows too far therefore still lands in this block.
  guard = GuardBytes(rowBytes);
  // The layout is padding, pixels, padding, in one allocation.
  block = static_cast<UBYTE*>(AllocMemoryQk(body + 2 * guard, 1));
  if (!block) return false;
  // Both paddings receive the same pattern, counted from their own start, which is how Intact
  // compares them.
  for (size_t i = 0; i < guard; ++i) block[i] = block[guard + body + i] = GuardByte(i);
  world = FxWorld{};
  world.world_flags = 2;
  world.width = width, world.height = height;
  world.rowbytes = (intptr_t)rowBytes;
  // Points behind the front padding, so this address must not be passed to FreeMemoryQk; Free uses
  // block.
  world.data = reinterpret_cast<FxPixel*>(block + guard);
  world.extent_hint = FxRect{0, 0, (int16_t)std::min<LONG>(height, 32767), (int16_t)std::min<LONG>(width, 32767)};
  return true;
}

bool GuardedWorld::CopyOf(const QkBitmap* b) { return b && CopyOf(b, 0, 0, b->width, b->height); }

bool GuardedWorld::CopyOf(const QkBitmap* b, LONG x, LONG y, LONG width, LONG height) {
  if (!b || !Allocate(width, height)) return false;
  for (LONG r = 0; r < height; ++r) {
    // Rows outside the bitmap are passed over and stay as the allocation delivered them.
    if (y + r < 0 || y + r >= b->height) continue;
    // Cuts the row to the bitmap. With x -2, width 10 and a bitmap 5 wide, x0 is 2 and x1 is 7, so
    // the five pixels land in columns 2 to 6.
    const LONG x0 = std::max<LONG>(0, -x), x1 = std::min<LONG>(width, b->width - x);
    if (x1 > x0)
      memcpy(reinterpret_cast<UBYTE*>(PixelAt(&world, x0, r)), b->base + (size_t)(y + r) * b->rowBytes + (size_t)(x + x0) * 4,
             (size_t)(x1 - x0) * 4);
  }
  return true;
}

bool GuardedWorld::Intact() const {
  // An empty object counts as intact, so WorldsIntact and Render can ask without knowing whether a
  // world was allocated.
  if (!block) return true;
  for (size_t i = 0; i < guard; ++i)
    if (block[i] != GuardByte(i) || block[guard + body + i] != GuardByte(i)) return false;
  return true;
}

void GuardedWorld::CopyInto(QkBitmap* b, LONG fromX, LONG fromY, LONG toX, LONG toY, LONG width, LONG height) const {
  if (!block || !b || !b->base) return;
  for (LONG r = 0; r < height; ++r) {
    const LONG sy = fromY + r, dy = toY + r;
    if (sy < 0 || sy >= world.height || dy < 0 || dy >= b->height) continue;
    // k counts from both left edges, so source and destination shift together. With fromX -4 the
    // copy begins at k 4, where the source column is 0.
    LONG k0 = std::max<LONG>({0, -fromX, -toX}), k1 = std::min<LONG>({width, world.width - fromX, b->width - toX});
    if (k1 > k0)
      memcpy(b->base + (size_t)dy * b->rowBytes + (size_t)(toX + k0) * 4, PixelAt(&world, fromX + k0, sy),
             (size_t)(k1 - k0) * 4);
  }
}

void GuardedWorld::Free() {
  FreeMemoryQk(block);
  // An emptied object reports itself intact and can be allocated afresh; without the reset a later
  // Free would release the same block twice.
  block = nullptr;
  world = FxWorld{};
  guard = body = 0;
}

// --- The kind ------------------------------------------------------------------------------------------

const FxUtilityCallbacks* EffectModuleUtilities() {
  // BuildRecords comes through here before each Send, so an entry a module has overwritten is
  // restored for the next call.
  FillUtilities(&gUtilities);
  return &gUtilities;
}
const FxInteractCallbacks* EffectModuleInteractions() { return &kInteractions; }

PluginInstance* NewAfterEffectsPlugin() { return new AfterEffectsPlugin(); }

AfterEffectsPlugin::AfterEffectsPlugin() {
  // SendCustomAreaMessage tests this value before it casts a PluginInstance down to this class.
  kind = PLUGIN_KIND_AFTER_EFFECTS;
  std::lock_guard<std::mutex> lock(gLiveMutex);
  // Registered from construction on, so callbacks can resolve the reference during the first setup
  // call.
  gLive.insert(this);
}

AfterEffectsPlugin::~AfterEffectsPlugin() {
  {
    // Removed from the set before anything is freed, so a late callback gets null instead of a
    // half-destroyed object. The inner braces give the lock back before the freeing starts.
    std::lock_guard<std::mutex> lock(gLiveMutex);
    gLive.erase(this);
  }
  sourceWorld.Free();
  outputWorld.Free();
  for (GuardedWorld& g : madeWorlds) g.Free();
  FreeCheckedOutWorlds();
}

AfterEffectsPlugin* AfterEffectsPlugin::FromReference(void* ref) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  // The pointer is compared and not dereferenced, so a stale or invented reference gives null. The
  // lock covers the lookup alone, not the caller's use of the instance afterwards.
  return gLive.count(ref) ? static_cast<AfterEffectsPlugin*>(ref) : nullptr;
}

EffectParameter* AfterEffectsPlugin::ParameterAt(LONG index) {
  // Index 0 is the input layer, which has no host parameter and so gives null.
  if (index < 1) return nullptr;
  LONG i = 0;
  for (MinNode* n = parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* q = reinterpret_cast<EffectParameter*>(n);
    // The same test as in BuildParameterArray, so that an index and an array slot mean the same
    // parameter. A preview, a slider, a three-part colour and a checkbox number the slider 1, the
    // colour 2 and the checkbox 3.
    if ((q->flags & PARAM_LATER_PART) || !q->kindData) continue;
    if (++i == index) return q;
  }
  return nullptr;
}

void AfterEffectsPlugin::BuildRecords(const QkBitmap* picture) {
  FxInData& i = in;
  // Both records start from zero in each call; what has to last between calls lives in state and
  // is copied in below.
  i = FxInData{};
  i.inter = &kInteractions;
  i.utils = EffectModuleUtilities();
  i.effect_ref = this;
  Document* d = context && context->document ? context->document : CurrentDocument;
  i.quality = d && d->interpolationQuality == 1 ? 0 : 1;
  i.version_major = 11, i.version_minor = 0;
  i.serial_num = kSerialNumber;
  i.appl_id = kApplicationId;
  i.num_params = state.numParams;
  // Time is counted from the object's start: frame 15 of an object starting at 5 is 10 * 128 =
  // 1280. CheckoutParam reverses this.
  i.current_time = ToInt((time - start) * kTimeStep);
  i.time_step = kTimeStep;
  i.total_time = kTotalTime;
  i.local_time_step = kTimeStep;
  i.time_scale = kTimeScale;
  const double sx = previewing ? previewScale : context ? context->scaleX : 1.0;
  const double sy = previewing ? previewScale : context ? context->scaleY : 1.0;
  // Remembered because BuildParameterArray, CheckoutParam and the reading back of points have to
  // use the same scale. BuildRecords must therefore run before the array is built.
  pointScale[0] = sx, pointScale[1] = sy;
  if (picture) {
    i.width = picture->width, i.height = picture->height;
    i.extent_hint = FxRect{0, 0, (int16_t)picture->height, (int16_t)picture->width};
    // The scale is given as a fraction of the picture: 640 wide at 0.5 is 320 / 640.
    i.downsample_x_num = ToInt(picture->width * sx), i.downsample_x_den = picture->width;
    i.downsample_y_num = ToInt(picture->height * sy), i.downsample_y_den = picture->height;
  } else {
    // Calls outside a frame get a nominal size and a scale of 1, which also keeps the denominators
    // from being 0.
    i.width = 320, i.height = 200;
    i.downsample_x_num = i.downsample_x_den = i.downsample_y_num = i.downsample_y_den = 1;
  }
  i.pixel_aspect_num = i.pixel_aspect_den = 1;
  i.global_data = state.globalData;
  i.sequence_data = state.sequenceData;
  i.frame_data = state.frameData;
  FxOutData& o = out;
  // The out record is loaded with the saved values, so a field the module leaves alone comes back
  // unchanged in ReportAndSave. Clearing it first also removes the previous message.
  o = FxOutData{};
  o.global_data = state.globalData;
  o.num_params = state.numParams;
  o.sequence_data = state.sequenceData;
  o.flat_sdata_size = state.flatSize;
  o.frame_data = state.frameData;
  o.width = state.width, o.height = state.height;
  o.origin_v = state.originV, o.origin_h = state.originH;
  o.out_flags = state.outFlags;
}

FxParamDef** AfterEffectsPlugin::BuildParameterArray(const FxWorld* layer) {
  LONG declared = 0;
  for (MinNode* n = parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* q = reinterpret_cast<EffectParameter*>(n);
    if (!(q->flags & PARAM_LATER_PART) && q->kindData) ++declared;
  }
  // Sized for the larger of the module's own count and the parameters found, plus the input layer
  // and one spare slot. Three declared and a count of 5 give 7 slots.
  const size_t slots = (size_t)std::max<LONG>(state.numParams + 1, declared + 1) + 1;
  auto** array = static_cast<FxParamDef**>(AllocMemoryQk(slots * sizeof(FxParamDef*), 1));
  auto* input = static_cast<FxParamDef*>(AllocMemoryQk(sizeof(FxParamDef), 1));
  // If one of the two allocations fails, the other is given back and the caller gets null.
  if (!array || !input) {
    FreeMemoryQk(array);
    FreeMemoryQk(input);
    return nullptr;
  }
  if (layer) input->u.ld.world = *layer;
  array[0] = input;
  size_t at = 1;
  for (MinNode* n = parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* q = reinterpret_cast<EffectParameter*>(n);
    if ((q->flags & PARAM_LATER_PART) || !q->kindData) continue;
    // The array points at the stored definitions themselves, not at copies. Changes the module
    // makes stay in the block, where CustomAreaMessage looks for them.
    FxParamDef* def = BlockDefinition(q->kindData);
    // Refreshes the definition from the host's values, so the module sees the current ones.
    ValuesIntoDefinition(def, BlockValues(q->kindData), pointScale);
    array[at++] = def;
  }
  return array;
}

void AfterEffectsPlugin::FreeParameterArray(FxParamDef** array) {
  if (!array) return;
  // Slot 0 is the one definition allocated for the array. The others belong to their parameters
  // and must outlive it.
  FreeMemoryQk(array[0]);
  FreeMemoryQk(array);
}

void AfterEffectsPlugin::FreeCheckedOutWorlds() {
  for (GuardedWorld& g : checkedOutWorlds) {
    // Tested before freeing; overran carries the finding to the next WorldsIntact.
    if (!g.Intact()) overran = true;
    g.Free();
  }
  checkedOutWorlds.clear();
}

int32_t AfterEffectsPlugin::Send(int32_t selector, FxParamDef** params, FxWorld* output, void* extra, bool report) {
  if (!entryProcedure) return FX_ERR_INTERNAL;
  const int32_t answer = entryProcedure(selector, &in, &out, params, output, extra);
  // Layer copies last for one call of the module. This comes before the callers' WorldsIntact, so
  // damage to their padding is included there.
  FreeCheckedOutWorlds();
  // Without report the answer is replaced by 0, which suppresses the general error text. A message
  // the module wrote itself is shown in both cases, and the state is saved in both.
  if (report) ReportAndSave(answer);
  else ReportAndSave(0);
  return answer;
}

void AfterEffectsPlugin::ReportAndSave(int32_t answer) {
  out.return_msg[sizeof out.return_msg - 1] = 0;
  // The module's own message comes first; the general text needs both the display flag and a
  // non-zero answer.
  if (out.return_msg[0]) UserMessageQk("%s", out.return_msg);
  else if ((out.out_flags & FX_OUT_DISPLAY_ERROR_MESSAGE) && answer != 0) UserMessageQk("%s", kSevereError);
  // Carries the module's data and sizes over to the next BuildRecords. Leaving out a field here
  // would hand the module its old value again.
  state.globalData = out.global_data;
  state.numParams = out.num_params;
  state.sequenceData = out.sequence_data;
  state.flatSize = out.flat_sdata_size;
  state.frameData = out.frame_data;
  state.width = out.width, state.height = out.height;
  state.originV = out.origin_v, state.originH = out.origin_h;
  state.outFlags = out.out_flags;
}

bool AfterEffectsPlugin::WorldsIntact() {
  // overran stands for worlds already freed, whose padding can no longer be examined.
  bool intact = sourceWorld.Intact() && outputWorld.Intact() && !overran;
  for (const GuardedWorld& g : madeWorlds) intact = intact && g.Intact();
  return intact;
}

void AfterEffectsPlugin::StopOverrun() {
  // The flag is set below, so the user is told once and not again for later frames.
  if (!(flags & INSTANCE_DISABLED))
    UserMessageQk(kOverrunMessage, displayName ? displayName : (entry && entry->name ? entry->name : ""));
  overran = true;
  flags |= INSTANCE_DISABLED;
  PassFrameUnchanged();
}

void AfterEffectsPlugin::PassFrameUnchanged() {
  // Between frames the pointers are null and there is nothing to restore. If both are one bitmap,
  // the picture is in place already.
  if (!destination || !source || destination == source) return;
  for (LONG y = 0; y < std::min(source->height, destination->height); ++y)
    memcpy(destination->base + (size_t)y * destination->rowBytes, source->base + (size_t)y * source->rowBytes,
           (size_t)std::min(source->width, destination->width) * 4);
}

LONG AfterEffectsPlugin::Open(void* procedure) {
  // 1.
  entryProcedure = reinterpret_cast<FxEntryProc>(procedure);
  if (!entryProcedure) return 0;
  flags |= INSTANCE_WHOLE_AREA;
  SetDisplayName(entry && entry->name ? entry->name : "");
  // 2.
  QkRect area{0, 0, 0, 0};
  // A non-empty selection sets the effect size, otherwise the document's bounds do; with neither
  // it stays 0 by 0.
  if (context && context->selection && context->selection->width > 0 && context->selection->height > 0)
    area = *context->selection;
  else if (Document* d = context && context->document ? context->document : CurrentDocument)
    area = d->bounds;
  // Has to come before FX_PARAMS_SETUP, because AddParam turns point percentages into pixels with
  // these sizes.
  effectWidth = area.width, effectHeight = area.height;
  // 3.
  BuildRecords(nullptr);
  // If the module refuses, Open fails with globalSetUp_ still false, so Close sends no setdown for
  // a setup that did not succeed.
  if (Send(FX_GLOBAL_SETUP, nullptr, nullptr, nullptr, true) != 0) return 0;
  globalSetUp_ = true;
  // 4.
  BuildRecords(nullptr);
  // During this call the module declares its parameters through AddParam.
  Send(FX_PARAMS_SETUP, nullptr, nullptr, nullptr, true);
  // 5.
  BuildRecords(nullptr);
  // Built after the parameter setup, since the list has no declared parameters before it.
  FxParamDef** array = BuildParameterArray(nullptr);
  Send(FX_SEQUENCE_SETUP, array, nullptr, nullptr, true);
  sequenceSetUp_ = true;
  // 6.
  static const struct {
    uint32_t flag;
    const char* text;
  } kTraced[] = {{FX_OUT_WORKS_IN_PLACE, "Outflags: WORKS_IN_PLACE"},   {FX_OUT_NON_PARAM_VARY, "Outflags: NON_PARAM_VARY"},
                 {FX_OUT_WIDE_TIME_INPUT, "Outflags: WIDE_TIME_INPUT"}, {FX_OUT_I_EXPAND_BUFFER, "Outflags: I_EXPAND_BUFFER"},
                 {FX_OUT_I_SHRINK_BUFFER, "Outflags: I_SHRINK_BUFFER"}, {FX_OUT_USE_OUTPUT_EXTENT, "Outflags: USE_OUTPUT_EXTENT"},
                 {FX_OUT_KEEP_RESOURCE_OPEN, "Outflags: KEEP_RESOURCE_OPEN"}, {FX_OUT_I_DO_DIALOG, "Outflags: I_DO_DIALOG"},
                 {FX_OUT_SEND_DO_DIALOG, "Outflags: SEND_DO_DIALOG"}};
  for (const auto& t : kTraced)
    if (state.outFlags & t.flag) HdcMessageRun("%s", t.text);
  if (state.outFlags & FX_OUT_NON_PARAM_VARY) flags |= INSTANCE_TIME_VARIES;
  if (state.outFlags & FX_OUT_I_DO_DIALOG) flags |= INSTANCE_OWN_DIALOG;
  // The dialog is sent with the array from the sequence setup, which is why the array is freed
  // after this step.
  if (state.outFlags & FX_OUT_SEND_DO_DIALOG) {
    BuildRecords(nullptr);
    Send(FX_DO_DIALOG, array, nullptr, nullptr, true);
  }
  // 7.
  FreeParameterArray(array);
  return 1;
}

LONG AfterEffectsPlugin::Close() {
  // The setdowns go out in reverse order of the setups, and just for the setups recorded by Open.
  if (sequenceSetUp_) {
    BuildRecords(nullptr);
    Send(FX_SEQUENCE_SETDOWN, nullptr, nullptr, nullptr, true);
  }
  if (globalSetUp_) {
    BuildRecords(nullptr);
    Send(FX_GLOBAL_SETDOWN, nullptr, nullptr, nullptr, true);
  }
  // Cleared so that a second Close sends nothing more to the module.
  sequenceSetUp_ = globalSetUp_ = false;
  FreeBitmapQk(previewSource);
  FreeBitmapQk(previewMask);
  previewSource = previewMask = nullptr;
  FreeGBufferArrayQk(previewGBuffers);
  // Freed after the setdowns, because the module can still use or dispose of its worlds during
  // them.
  for (GuardedWorld& g : madeWorlds) g.Free();
  madeWorlds.clear();
  return 1;
}

LONG AfterEffectsPlugin::FrameSetup(QkBitmap* frameSource, QkBitmap* frameDestination, QkBitmap* mask,
                                    QkGBuffer** gbuffers, const QkRect* work) {
  PreviewAtFrameSetup(this, frameSource, mask, gbuffers, work);
  workRect[0] = work->x, workRect[1] = work->y, workRect[2] = work->width, workRect[3] = work->height;
  clearedAtSetup[0] = clearedAtSetup[1] = 0;
  source = frameSource, destination = frameDestination, areaMask = mask;
  savedSource = savedDestination = nullptr;
  // With a mask, the effect works on copies of the work rectangle. ForgetFrame later writes the
  // result back to the real destination and frees the copies.
  if (mask) {
    QkBitmap* s = AllocBitmapQk(work->width, work->height, frameSource->depth);
    QkBitmap* d = s ? AllocBitmapQk(work->width, work->height, frameSource->depth) : nullptr;
    if (!s || !d) {
      FreeBitmapQk(s);
      FreeBitmapQk(d);
      source = destination = areaMask = nullptr;
      return 0;
    }
    // savedRect remembers where the copies came from, as workRect is moved to 0, 0 below.
    // ForgetFrame needs the original position.
    for (int i = 0; i < 4; ++i) savedRect[i] = workRect[i];
    savedSource = frameSource, savedDestination = frameDestination;
    for (LONG y = 0; y < work->height; ++y) {
      // The copy's row 0 is row work->y of the picture, and work->x pixels of 4 bytes are skipped:
      // for x 40 that is 160 bytes.
      memcpy(s->base + (size_t)y * s->rowBytes, frameSource->base + (size_t)(work->y + y) * frameSource->rowBytes + (size_t)work->x * 4,
             (size_t)work->width * 4);
      memcpy(d->base + (size_t)y * d->rowBytes,
             frameDestination->base + (size_t)(work->y + y) * frameDestination->rowBytes + (size_t)work->x * 4,
             (size_t)work->width * 4);
    }
    source = s, destination = d;
    workRect[0] = workRect[1] = 0;
  }
  effectWidth = source->width, effectHeight = source->height;
  // A disabled effect keeps its frame pointers but gets no padded worlds and no call. FrameSetdown
  // still has to run, to release the masked copies.
  if (flags & INSTANCE_DISABLED) {
    flags &= ~INSTANCE_CAPTURE;
    return 1;
  }
  // The module needs both worlds. If one cannot be made, the other is released and the frame setup
  // fails.
  if (!sourceWorld.CopyOf(source) || !outputWorld.CopyOf(destination)) {
    sourceWorld.Free();
    outputWorld.Free();
    return 0;
  }
  BuildRecords(source);
  FxParamDef** array = BuildParameterArray(&sourceWorld.world);
  Send(FX_FRAME_SETUP, array, &outputWorld.world, nullptr, true);
  FreeParameterArray(array);
  // Tested right after the call, so a module that wrote outside is turned off before it gets to
  // render.
  if (!WorldsIntact()) StopOverrun();
  return 1;
}

LONG AfterEffectsPlugin::Render(const QkRect*) {
  if ((flags & INSTANCE_DISABLED) || !source || !destination) return 1;
  BuildRecords(source);
  GuardedWorld temporary;
  GuardedWorld* output = &outputWorld;
  // The module may have asked for its own output size; 0 means it did not. The size is kept in
  // state, so it holds for later frames until the module changes it.
  const bool sized = state.width && state.height && (state.width != destination->width || state.height != destination->height);
  if (sized) {
    // The size comes from the module, so it is held to 1 to 32767 before memory is requested. If
    // it does not fit, the module is not called.
    if (state.width < 0 || state.height < 0 || state.width > kLargestWorld || state.height > kLargestWorld ||
        !temporary.Allocate(state.width, state.height))
      return 1;
    output = &temporary;
  }
  FxParamDef** array = BuildParameterArray(&sourceWorld.world);
  const int32_t answer = Send(FX_RENDER, array, &output->world, nullptr, true);
  FreeParameterArray(array);
  // temporary is empty unless a size was asked for, and an empty world counts as intact.
  const bool intact = WorldsIntact() && temporary.Intact();
  // Comes before the look at the answer and before the copy back: once padding is damaged, none of
  // the module's pixels are taken over, whatever it answered.
  if (!intact) {
    temporary.Free();
    StopOverrun();
    return 1;
  }
  // A module that could not render leaves the frame as it was.
  if (answer != 0) {
    temporary.Free();
    PassFrameUnchanged();
    return 1;
  }
  if (sized) {
    // The origin says where the picture starts in the module's larger output. With 200 by 150,
    // origin 50, 25 and a destination of 100 by 100, the pixels from 50, 25 on land at 0, 0.
    const LONG w = std::min(state.width, destination->width), h = std::min(state.height, destination->height);
    temporary.CopyInto(destination, state.originH, state.originV, 0, 0, w, h);
    temporary.Free();
  } else {
    outputWorld.CopyInto(destination, 0, 0, 0, 0, destination->width, destination->height);
  }
  return 1;
}

LONG AfterEffectsPlugin::FrameSetdown(LONG) {
  // A disabled module is not called, but the result must still be written back and the copies
  // freed.
  if (flags & INSTANCE_DISABLED) {
    ForgetFrame();
    return 1;
  }
  if (!previewing) flags &= ~(INSTANCE_CAPTURE | INSTANCE_PREVIEW_STALE);
  // Runs before the module is called, so the pictures are gone by then and the records are built
  // without one.
  ForgetFrame();
  BuildRecords(nullptr);
  FxParamDef** array = BuildParameterArray(nullptr);
  // Gives the module a valid pointer to a world without pixels in place of null.
  FxWorld empty{};
  Send(FX_FRAME_SETDOWN, array, &empty, nullptr, true);
  FreeParameterArray(array);
  if (!WorldsIntact()) StopOverrun();
  return 1;
}

void AfterEffectsPlugin::ForgetFrame() {
  // savedDestination is set just for a masked frame; otherwise source and destination belong to
  // the caller and are not freed here.
  if (savedDestination && destination) {
    // Writes the result to where it was taken from. The second condition stops at the last row of
    // the real destination.
    for (LONG y = 0; y < savedRect[3] && savedRect[1] + y < savedDestination->height; ++y)
      memcpy(savedDestination->base + (size_t)(savedRect[1] + y) * savedDestination->rowBytes + (size_t)savedRect[0] * 4,
             destination->base + (size_t)y * destination->rowBytes, (size_t)savedRect[2] * 4);
    FreeBitmapQk(source);
    FreeBitmapQk(destination);
  }
  savedSource = savedDestination = nullptr;
  source = destination = areaMask = nullptr;
  sourceWorld.Free();
  outputWorld.Free();
}

LONG AfterEffectsPlugin::About() {
  BuildRecords(nullptr);
  Send(FX_ABOUT, nullptr, nullptr, nullptr, true);
  return 1;
}

LONG AfterEffectsPlugin::Dialog() {
  BuildRecords(nullptr);
  FxParamDef** array = BuildParameterArray(nullptr);
  Send(FX_DO_DIALOG, array, nullptr, nullptr, true);
  FreeParameterArray(array);
  return 1;
}

LONG AfterEffectsPlugin::ShowPalette() {
  if (palette && PaletteOpenQk(palette)) {
    ActivatePaletteQk(palette, 1);
    return 1;
  }
  return BuildEffectPalette(this);
}

LONG AfterEffectsPlugin::UpdatePalette(LONG refresh) { return UpdateStandardEffectPalette(this, refresh); }

void AfterEffectsPlugin::CustomAreaMessage(EffectParameter* parameter, const QkHookMessage* message) {
  if (!parameter || !message) return;
  const LONG m = message->message;
  FxEvent* event = nullptr;
  int32_t type = 0;
  // Drawing has a record of its own, while press, drag and release share clickEvent. What the
  // module leaves in send_drag at the press therefore survives a redraw in between.
  if (m == QK_MSG_DRAW || m == QK_MSG_REDRAW || m == QK_MSG_DRAW_MORE) event = &drawEvent, type = FX_EVENT_DRAW;
  else if (m == QK_MSG_PRESS) event = &clickEvent, type = FX_EVENT_CLICK;
  else if (m == QK_MSG_RELEASE && dragging) event = &clickEvent, type = FX_EVENT_CLICK;
  else if (m == QK_MSG_MOVE && dragging) event = &clickEvent, type = FX_EVENT_DRAG;
  else return;
  // The context record.
  eventContext.signature[0] = FX_CONTEXT_SIGNATURE_0;
  eventContext.signature[1] = FX_CONTEXT_SIGNATURE_1;
  eventContext.window_type = FX_WINDOW_EFFECT;
  eventContext.native_window = nullptr;
  // The module expects a handle, a pointer to a pointer, so the event refers to this member and
  // not to the record itself.
  contextHandle = &eventContext;
  // The message's item is preferred to the parameter's gadget. With neither, the area starts at 0,
  // 0 with the size kept in the parameter.
  const QkItem* item = message->item ? message->item : parameter->gadget;
  QkRect frame{0, 0, 0, 0};
  if (palette) GetPaletteFrameQk(palette, &frame);
  const LONG gx = item ? item->x : 0, gy = item ? item->y : 0, gw = item ? item->width : parameter->width,
             gh = item ? item->height : parameter->height;
  const LONG left = gx + frame.x, top = gy + frame.y;
  event->event_type = type;
  event->context = &contextHandle;
  memset(&event->effect_win, 0, sizeof event->effect_win);
  event->effect_win.param_index = parameter->number;
  event->effect_win.area = FX_AREA_CONTROL;
  // Right and bottom are inclusive here. An item of 80 by 40 at 10, 20 in a palette at 300, 200
  // covers 310, 220 to 389, 259.
  event->effect_win.current_frame = FxLRect{left, top, left + gw - 1, top + gh - 1};
  // The same area counted from its own corner, with right and bottom exclusive: top 0, left 0,
  // bottom 40, right 80.
  event->effect_win.frame = FxRect{0, 0, (int16_t)gh, (int16_t)gw};
  if (type == FX_EVENT_DRAW) {
    event->u.draw.update_rect = event->effect_win.current_frame;
    event->u.draw.depth = SuggestedDepthQk();
  } else {
    QkTimer timer;
    StartTimerQk(&timer);
    event->u.click.when = (uint32_t)(timer.start / 1000);
    // The message counts from the item's corner, so the area's position is added to match
    // current_frame: x 5 in the example above is 315.
    event->u.click.x = message->x + left;
    event->u.click.y = message->y + top;
    event->u.click.modifiers = 1;
    event->u.click.continue_refcon[0] = 0;
    event->u.click.last_time = 0;
    // Cleared at the press, so a wish for dragging left from an earlier click does not start a new
    // one.
    if (m == QK_MSG_PRESS) event->u.click.send_drag = 0;
  }
  // Has to follow the reset of last_time above; it marks the release as the end of the drag.
  if (m == QK_MSG_RELEASE) event->u.click.last_time = 1;
  BuildRecords(source);
  FxParamDef** array = BuildParameterArray(nullptr);
  Send(FX_EVENT, array, nullptr, event, false);
  FreeParameterArray(array);
  // The module decides at the press whether it wants the drag. If not, later moves and the release
  // are dropped at the top of this method.
  if (m == QK_MSG_PRESS) dragging = event->u.click.send_drag != 0;
  else if (m == QK_MSG_RELEASE) dragging = false;
  // What the module changed is read back and keyed.
  bool changed = false;
  for (MinNode* n = parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* q = reinterpret_cast<EffectParameter*>(n);
    if ((q->flags & PARAM_LATER_PART) || !q->kindData) continue;
    FxParamDef* def = BlockDefinition(q->kindData);
    if (!(def->flags & FX_PARAM_FLAG_CHANGED)) continue;
    // Cleared once seen; otherwise the next event would read and key the same change again.
    def->flags &= ~(uint32_t)FX_PARAM_FLAG_CHANGED;
    DefinitionIntoValues(def, BlockValues(q->kindData), pointScale);
    // The new values are already in the block at this point. A colour or point has several
    // channels, and each existing one is keyed.
    if (operation && q->channel) {
      Channel* channels[3] = {};
      const int parts = PartChannels(q, channels);
      for (int i = 0; i < parts; ++i)
        if (channels[i]) operation->KeyChannels(channels[i]);
    }
    changed = true;
  }
  // Events that changed no parameter, such as plain drawing, end here without marking the object
  // or posting a change.
  if (!changed) return;
  if (object) MarkObjectChanged(object);
  PostChange(CHANGE_OUTLINES_ONLY);
  // A disabled effect does not alter the picture, so its changes post just the outline update.
  if (!(flags & INSTANCE_DISABLED)) PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
}

void SendCustomAreaMessage(PluginInstance* instance, EffectParameter* parameter, const QkHookMessage* message) {
  // The kind is set in the class's constructor, so this test is what makes the cast below valid;
  // other instances are ignored.
  if (!instance || instance->kind != PLUGIN_KIND_AFTER_EFFECTS) return;
  static_cast<AfterEffectsPlugin*>(instance)->CustomAreaMessage(parameter, message);
}
