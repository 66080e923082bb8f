#include "kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "brush.h"
#include "channelmode.h"
#include "core/globals.h"
#include "document/bandwork.h"
#include "document/document.h"
#include "drawmodes.h"
#include "spans.h"

double SmearInFade = 0.0;
LONG SmearInDabX = BRUSH_NO_POSITION, SmearInDabY = BRUSH_NO_POSITION;

namespace {

inline double Clamp01(double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }
inline double SqrtT(double v) { return SqrtTable[std::clamp((int)(255.0 * v), 0, 255)]; }

// The frame every kernel shares: the document, the field skip, and the frame size that
// bounds neighbourhood reads. False when the pixel is to be left alone.
struct Frame {
  Document* doc;
  QkBitmap* frame;
  LONG width, height;
};

inline bool Begin(LONG y, Frame* f) {
  Document* doc = CurrentDocument;
  if (!doc || !doc->backupFrame || !doc->currentFrameBuffer || !doc->currentFrameBuffer->frame) return false;
  if ((doc->flags & DOC_RENDERING_FIELDS) && ((ULONG)y & 1u) == (FieldParity & 1u)) return false;
  f->doc = doc;
  f->frame = doc->currentFrameBuffer->frame;
  f->width = f->frame->width;
  f->height = f->frame->height;
  return true;
}

struct Rgba {
  double r, g, b, a;
};
inline Rgba Read(const QkBitmap* bm, LONG x, LONG y) {
  Rgba p;
  PixelReadDouble(bm, x, y, &p.r, &p.g, &p.b, &p.a);
  return p;
}

// Colour modes: old pixel from the backup frame, one formula per channel, PixelBlendWrite.
template <typename F>
inline void PerChannel(LONG x, LONG y, PaintContext* ctx, F f) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  const Rgba o = Read(fr.doc->backupFrame, x, y);
  PixelBlendWrite(x, y, f(o.r, ctx->red), f(o.g, ctx->green), f(o.b, ctx->blue), ctx->coverage);
}

typedef double (*ChannelFormula)(double c, double p, double s);

template <ChannelFormula F, bool Global>
inline void ChannelKernel(LONG x, LONG y, PaintContext* ctx) {
  const double s = Global ? DrawModeStrength : ctx->strength;
  PerChannel(x, y, ctx, [s](double c, double p) { return F(c, p, s); });
}

// HSV modes: f(hsv of old, paint colour) changes the triple in place.
template <typename F>
inline void Hsv(LONG x, LONG y, PaintContext* ctx, F f) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  const Rgba o = Read(fr.doc->backupFrame, x, y);
  const double old[3] = {o.r, o.g, o.b};
  double h, s, v, rgb[3];
  RgbToHsv(old, &h, &s, &v);
  f(h, s, v, ctx);
  HsvToRgb(h, s, v, rgb);
  PixelBlendWrite(x, y, rgb[0], rgb[1], rgb[2], ctx->coverage);
}

const double kReciprocal[10] = {0.0, 1.0, 1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 5, 1.0 / 6, 1.0 / 7, 1.0 / 8, 1.0 / 9};

// The four neighbours right, below, left, above inside the frame: n inside, k of them with
// alpha, sums over those k.
struct Neighbours {
  int n = 0, k = 0;
  Rgba sum{0, 0, 0, 0};
};
inline Neighbours WalkNeighbours(const Frame& fr, LONG x, LONG y) {
  static const int kDx[4] = {1, 0, -1, 0}, kDy[4] = {0, 1, 0, -1};
  Neighbours nb;
  for (int i = 0; i < 4; ++i) {
    const LONG nx = x + kDx[i], ny = y + kDy[i];
    if (nx < 0 || ny < 0 || nx >= fr.width || ny >= fr.height) continue;
    ++nb.n;
    const Rgba p = Read(fr.doc->backupFrame, nx, ny);
    if (p.a == 0.0) continue;
    ++nb.k;
    nb.sum.r += p.r, nb.sum.g += p.g, nb.sum.b += p.b, nb.sum.a += p.a;
  }
  return nb;
}

// Erase and Behind write bytes themselves: the coverage as the writers form it.
inline bool DirectTarget(const Frame& fr, LONG x, LONG y, double coverage, UBYTE** dst, const UBYTE** old,
                         double* c) {
  if (x < 0 || y < 0 || x >= fr.width || y >= fr.height) return false;
  *c = EffectiveCoverage(fr.doc, x, y, coverage);
  if (*c == 0.0) return false;
  const size_t offset = (size_t)x * (size_t)fr.frame->bytesPerPixel + (size_t)y * (size_t)fr.frame->rowBytes;
  *dst = fr.frame->base + offset;
  *old = fr.doc->backupFrame->base + offset;
  return true;
}

// The smear source offset: the brush's previous dab minus its current one.
inline bool SmearOffset(LONG* dx, LONG* dy) {
  const Brush* b = CurrentBrush;
  if (!b || b->lastDabX == BRUSH_NO_POSITION || b->lastDabY == BRUSH_NO_POSITION ||
      b->currentDabX == BRUSH_NO_POSITION || b->currentDabY == BRUSH_NO_POSITION)
    return false;
  *dx = b->lastDabX - b->currentDabX;
  *dy = b->lastDabY - b->currentDabY;
  return true;
}

}  // namespace

// Per-channel formulas: c the old channel, p the paint channel, s the strength the mode
// takes (the context's, or the global one for rows 20-27).
namespace {
inline double AdditiveF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  return std::min(1.0, c + s * p);
}
inline double SubtractiveF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  return std::max(0.0, c - s * p);
}
inline double BrightnessF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  const double d = s - 0.5;
  return d <= 0.0 ? std::max(0.0, c + d) : std::min(1.0, c + d);
}
inline double ContrastF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  const double k = s < 0.5 ? s + 0.5 : 2.0 * s;
  return std::min(1.0, k * c);
}
inline double NegativeF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  return 1.0 - c;
}
inline double MultiplyF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  return p * c;
}
inline double ScreenF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  return p + (1.0 - p) * c;
}
inline double DodgeShadowsF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  const double h = s / 2.0;
  return c + h - h * c;
}
inline double BurnShadowsF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  return std::max(0.0, c * (s + 1) - s);
}
inline double BurnHilightsF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  const double k = (1 - s) * 0.5 + 0.5;
  return k * c;
}
inline double LightenF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  return std::max(c, p);
}
inline double DarkenF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  return std::min(c, p);
}
inline double DifferenceF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  return std::fabs(p - c);
}
inline double SoftLightF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  return p >= 0.5 ? c + 2 * (p - 0.5) * (SqrtT(c) - c) : c * (c + 2 * p * (1 - c));
}
inline double HardLightF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  if (p >= 0.5) {
    const double d = 2 * (p - 0.5);
    return (1 - d) * c + d;
  }
  return 2 * c * p;
}
inline double PosteriseF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  const double d = s / 2.0;
  return Clamp01(std::trunc((c + 1.0 / 255.0) / d) * d);
}
inline double OverlayF(double c, [[maybe_unused]] double p, [[maybe_unused]] double s) {
  return c >= 0.5 ? p + 2 * (1 - p) * (c - 0.5) : 2 * c * p;
}
}  // namespace

void AdditiveKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<AdditiveF, false>(x, y, ctx); }
void SubtractiveKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<SubtractiveF, false>(x, y, ctx); }
void BrightnessKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<BrightnessF, false>(x, y, ctx); }
void ContrastKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<ContrastF, false>(x, y, ctx); }
void NegativeKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<NegativeF, false>(x, y, ctx); }
void MultiplyKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<MultiplyF, false>(x, y, ctx); }
void ScreenKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<ScreenF, false>(x, y, ctx); }
void DodgeShadowsKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<DodgeShadowsF, true>(x, y, ctx); }
void BurnShadowsKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<BurnShadowsF, true>(x, y, ctx); }
void BurnHilightsKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<BurnHilightsF, true>(x, y, ctx); }
void LightenKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<LightenF, false>(x, y, ctx); }
void DarkenKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<DarkenF, false>(x, y, ctx); }
void DifferenceKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<DifferenceF, false>(x, y, ctx); }
void SoftLightKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<SoftLightF, false>(x, y, ctx); }
void HardLightKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<HardLightF, false>(x, y, ctx); }
void OverlayKernel(LONG x, LONG y, PaintContext* ctx) { ChannelKernel<OverlayF, false>(x, y, ctx); }

void PaintKernel(LONG x, LONG y, PaintContext* ctx) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  PixelWrite(x, y, ctx->red, ctx->green, ctx->blue, ctx->coverage);
}

void TintKernel(LONG x, LONG y, PaintContext* ctx) {
  Hsv(x, y, ctx, [](double& h, double&, double&, const PaintContext* c) {
    const double p[3] = {c->red, c->green, c->blue};
    double ps, pv;
    RgbToHsv(p, &h, &ps, &pv);
  });
}

void ColoriseKernel(LONG x, LONG y, PaintContext* ctx) {
  Hsv(x, y, ctx, [](double& h, double& s, double&, const PaintContext* c) {
    const double p[3] = {c->red, c->green, c->blue};
    double pv;
    RgbToHsv(p, &h, &s, &pv);
  });
}

void SharpenKernel(LONG x, LONG y, PaintContext* ctx) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  const Rgba o = Read(fr.doc->backupFrame, x, y);
  const Neighbours nb = WalkNeighbours(fr, x, y);
  const double s = ctx->strength, k = nb.k, n = nb.n;
  PixelWriteWithAlpha(x, y, Clamp01(o.r - (nb.sum.r - o.r * k) * s), Clamp01(o.g - (nb.sum.g - o.g * k) * s),
                      Clamp01(o.b - (nb.sum.b - o.b * k) * s), Clamp01(o.a - (nb.sum.a - o.a * n) * s),
                      ctx->coverage);
}

void SmoothKernel(LONG x, LONG y, PaintContext* ctx) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  const Rgba o = Read(fr.doc->backupFrame, x, y);
  const Neighbours nb = WalkNeighbours(fr, x, y);
  const double s = ctx->strength, rk = kReciprocal[nb.k], rn = kReciprocal[nb.n];
  if (s >= 1.0) {
    PixelWriteWithAlpha(x, y, rk * nb.sum.r, rk * nb.sum.g, rk * nb.sum.b, rn * nb.sum.a, ctx->coverage);
    return;
  }
  PixelWriteWithAlpha(x, y, s * rk * nb.sum.r + (1 - s) * o.r, s * rk * nb.sum.g + (1 - s) * o.g,
                      s * rk * nb.sum.b + (1 - s) * o.b, (1 - s) * o.a + s * rn * nb.sum.a, ctx->coverage);
}

void BlurKernel(LONG x, LONG y, PaintContext* ctx) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  // The frame, not the backup, so the blur builds up along the stroke; the read accessors
  // load bytes atomically, so a neighbour band writing its rows meanwhile is harmless.
  const LONG x0 = std::max<LONG>(0, x - 2), x1 = std::min<LONG>(fr.width - 1, x + 2);
  const LONG y0 = std::max<LONG>(0, y - 2), y1 = std::min<LONG>(fr.height - 1, y + 2);
  if (x0 > x1 || y0 > y1) return;
  const double count = (double)(x1 - x0 + 1) * (y1 - y0 + 1);
  double W = 0, r = 0, g = 0, b = 0;
  for (LONG yy = y0; yy <= y1; ++yy)
    for (LONG xx = x0; xx <= x1; ++xx) {
      const Rgba p = Read(fr.frame, xx, yy);
      if (p.a == 0.0) continue;
      const double w = W + p.a;
      r = (W * r + p.a * p.r) / w;
      g = (W * g + p.a * p.g) / w;
      b = (W * b + p.a * p.b) / w;
      W = w;
    }
  PixelWriteWithAlpha(x, y, r, g, b, W / count, ctx->coverage);
}

void PosteriseKernel(LONG x, LONG y, PaintContext* ctx) {
  if (ctx->strength / 2.0 == 0.0) return;
  ChannelKernel<PosteriseF, false>(x, y, ctx);
}

void EmbossKernel(LONG x, LONG y, PaintContext* ctx) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  if (x <= 0 || y <= 0 || x >= fr.width - 1 || y >= fr.height - 1) {
    PixelBlendWrite(x, y, 0.5, 0.5, 0.5, ctx->coverage);
    return;
  }
  const Rgba p1 = Read(fr.doc->backupFrame, x - 1, y - 1), p2 = Read(fr.doc->backupFrame, x + 1, y + 1);
  const double k = p1.a + p2.a != 0.0 ? 1.0 / (p1.a + p2.a) : 0.0;
  auto ch = [&](double c1, double c2) { return Clamp01((p1.a * c1 - p2.a * c2) * k + 0.5); };
  PixelBlendWrite(x, y, ch(p1.r, p2.r), ch(p1.g, p2.g), ch(p1.b, p2.b), ctx->coverage);
}

void ColorEmbossKernel(LONG x, LONG y, PaintContext* ctx) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  if (x <= 0 || y <= 0 || x >= fr.width - 1 || y >= fr.height - 1) return;
  const Rgba p1 = Read(fr.doc->backupFrame, x - 1, y - 1), p2 = Read(fr.doc->backupFrame, x + 1, y + 1);
  const Rgba o = Read(fr.doc->backupFrame, x, y);
  const double v1 = std::max(p1.r, std::max(p1.g, p1.b)), v2 = std::max(p2.r, std::max(p2.g, p2.b));
  const double old[3] = {o.r, o.g, o.b};
  double h, s, v, rgb[3];
  RgbToHsv(old, &h, &s, &v);
  v = Clamp01(v + (p2.a + o.a) * (v1 * o.a - v2 * p2.a));
  HsvToRgb(h, s, v, rgb);
  PixelBlendWrite(x, y, rgb[0], rgb[1], rgb[2], ctx->coverage);
}

void GrayKernel(LONG x, LONG y, PaintContext* ctx) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  const Rgba o = Read(fr.doc->backupFrame, x, y);
  const double v = 0.299 * o.r + 0.587 * o.g + 0.114 * o.b;
  PixelBlendWrite(x, y, v, v, v, ctx->coverage);
}

void MosaicKernel(LONG x, LONG y, PaintContext* ctx) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  const LONG n = 2 * (LONG)std::trunc(10.0 * ctx->strength) + 1;
  if (n < 1) return;
  const LONG sx = std::min<LONG>((x / n) * n + n / 2, fr.width - 1);
  const LONG sy = std::min<LONG>((y / n) * n + n / 2, fr.height - 1);
  const Rgba p = Read(fr.doc->backupFrame, sx, sy);
  PixelWriteWithAlpha(x, y, p.r, p.g, p.b, p.a, ctx->coverage);
}

void LuminanceKernel(LONG x, LONG y, PaintContext* ctx) {
  Hsv(x, y, ctx, [](double&, double&, double& v, const PaintContext* c) {
    v = std::max(c->red, std::max(c->green, c->blue));
  });
}

// Rows 20-27 take the global strength, so pen pressure does not reach them.
void DodgeMidTonesKernel(LONG x, LONG y, PaintContext* ctx) {
  const double S = DrawModeStrength;
  Hsv(x, y, ctx, [S](double&, double& s, double& v, const PaintContext*) {
    s = (1 - S) * s + S * s * s;
    v = (1 - S) * v + S * SqrtT(v);
  });
}

void DodgeHilightsKernel(LONG x, LONG y, PaintContext* ctx) {
  const double S = DrawModeStrength;
  Hsv(x, y, ctx, [S](double&, double& s, double& v, const PaintContext*) {
    s = std::max(0.0, (1 - S) * s + S * ((v + 1) * s - v));
    v = std::min(1.0, (1 - S) * v + S * 2 * v);
  });
}

void BurnMidTonesKernel(LONG x, LONG y, PaintContext* ctx) {
  const double S = DrawModeStrength;
  Hsv(x, y, ctx, [S](double&, double& s, double& v, const PaintContext*) {
    v = (1 - S) * v + S * v * v;
    s = (1 - S) * s + S * (1 - (1 - s) * (1 - s));
  });
}

void SaturateKernel(LONG x, LONG y, PaintContext* ctx) {
  const double S = DrawModeStrength;
  Hsv(x, y, ctx, [S](double&, double& s, double& v, const PaintContext*) {
    const double k = s > 0.5 ? 0.5 + 0.5 * s : 1 - 0.5 * s;
    s = std::min(1.0, (1 - S) * s + S * s / (1 - 0.25 * (1 - v)));
    v = std::min(1.0, (1 - S) * v + S * v / k);
  });
}

void DesaturateKernel(LONG x, LONG y, PaintContext* ctx) {
  const double S = DrawModeStrength;
  Hsv(x, y, ctx, [S](double&, double& s, double& v, const PaintContext*) {
    v = (1 - S) * v + S * (1 - 0.35 * s) * v;
    s = (1 - S) * s + S * 0.75 * s;
  });
}

void EraseKernel(LONG x, LONG y, PaintContext* ctx) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  UBYTE* dst;
  const UBYTE* old;
  double c;
  if (!DirectTarget(fr, x, y, ctx->coverage, &dst, &old, &c)) return;
  for (int i = 1; i < 4; ++i) StorePixelByte(dst + i, LoadPixelByte(old + i));
  StorePixelByte(dst, (UBYTE)std::clamp(std::trunc((1 - c) * LoadPixelByte(old) + 0.5), 0.0, 255.0));
}

void RevertKernel(LONG x, LONG y, PaintContext* ctx) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  const QkBitmap* background = fr.doc->currentFrameBuffer->background;
  Rgba p;
  if (background && x < background->width && y < background->height) {
    p = Read(background, x, y);
  } else {
    const double* bg = fr.doc->backgroundColor;
    p = {bg[0], bg[1], bg[2], bg[3]};
  }
  PixelWriteWithAlpha(x, y, p.r, p.g, p.b, p.a, ctx->coverage);
}

void SmearKernel(LONG x, LONG y, PaintContext* ctx) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  LONG dx, dy;
  if (!SmearOffset(&dx, &dy)) return;
  const LONG sx = x + dx, sy = y + dy;
  if (sx < 0 || sy < 0 || sx >= fr.width || sy >= fr.height) return;
  // Source and destination come from the frame (atomic byte loads: see Blur).
  const Rgba s = Read(fr.frame, sx, sy), d = Read(fr.frame, x, y);
  const double h = ctx->strength / 2.0;
  // The coverage change applies to this pixel only: a local, never the caller's record.
  if (d.a == 0.0) {
    PixelWriteWithAlpha(x, y, s.r, s.g, s.b, s.a, ctx->coverage * h);
    return;
  }
  const double w = s.a * h, u = d.a - w * d.a, sum = u + w;
  PixelWriteWithAlpha(x, y, (w * s.r + u * d.r) / sum, (w * s.g + u * d.g) / sum, (w * s.b + u * d.b) / sum,
                      (1 - h) * d.a + w, ctx->coverage);
}

void SmearInAdvanceDab(double strength) {
  const Brush* b = CurrentBrush;
  if (!b) return;
  if (b->lastDabX == BRUSH_NO_POSITION || b->lastDabY == BRUSH_NO_POSITION) {
    SmearInFade = strength;
    SmearInDabX = b->currentDabX;
    SmearInDabY = b->currentDabY;
    return;
  }
  if (b->currentDabX != SmearInDabX || b->currentDabY != SmearInDabY) {
    SmearInFade = std::max(0.0, SmearInFade - 0.05);
    SmearInDabX = b->currentDabX;
    SmearInDabY = b->currentDabY;
  }
}

void SmearInKernel(LONG x, LONG y, PaintContext* ctx) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  if (!CurrentBrush) return;
  LONG dx = 0, dy = 0;
  // At a stroke's first dab the source is the pixel itself and the fade is the strength,
  // as SmearInAdvanceDab sets it; the kernel only reads the shared fade.
  const bool first = !SmearOffset(&dx, &dy);
  const double f = first ? ctx->strength : SmearInFade, g = 1 - f, h = ctx->strength / 2.0;
  const LONG sx = x + dx, sy = y + dy;
  if (sx < 0 || sy < 0 || sx >= fr.width || sy >= fr.height) return;
  const Rgba s = Read(fr.frame, sx, sy), d = Read(fr.frame, x, y);
  if (d.a == 0.0) {
    PixelWriteWithAlpha(x, y, g * s.r + f * ctx->red, g * s.g + f * ctx->green, g * s.b + f * ctx->blue,
                        g * s.a + f * ctx->coverage, g * h + f);
    return;
  }
  const double w = h * s.a, u = d.a - w * d.a, sum = u + w;
  PixelWriteWithAlpha(x, y, f * ctx->red + g * (u * d.r + w * s.r) / sum, f * ctx->green + g * (u * d.g + w * s.g) / sum,
                      f * ctx->blue + g * (u * d.b + w * s.b) / sum, g * ((1 - h) * d.a + w) + f, ctx->coverage);
}

void BehindKernel(LONG x, LONG y, PaintContext* ctx) {
  Frame fr;
  if (!Begin(y, &fr)) return;
  UBYTE* dst;
  const UBYTE* old;
  double c;
  if (!DirectTarget(fr, x, y, ctx->coverage, &dst, &old, &c)) return;
  const double a = ByteToUnit[LoadPixelByte(old)];
  if (a == 0.0) {
    StorePixelByte(dst + 1, RoundToByte(ctx->red));
    StorePixelByte(dst + 2, RoundToByte(ctx->green));
    StorePixelByte(dst + 3, RoundToByte(ctx->blue));
    StorePixelByte(dst, RoundToByte(c));
    return;
  }
  const double w = c * (1 - a), a2 = a + w;
  StorePixelByte(dst + 1, RoundToByte((a * ByteToUnit[LoadPixelByte(old + 1)] + w * ctx->red) / a2));
  StorePixelByte(dst + 2, RoundToByte((a * ByteToUnit[LoadPixelByte(old + 2)] + w * ctx->green) / a2));
  StorePixelByte(dst + 3, RoundToByte((a * ByteToUnit[LoadPixelByte(old + 3)] + w * ctx->blue) / a2));
  StorePixelByte(dst, RoundToByte(a2));
}

namespace {

struct MaskPass {
  LONG left, top, width, height;
  const UBYTE* mask;
  LONG maskRowBytes;
  PixelKernel kernel;
  PaintContext base;
  // Whole rows through the span loops, taken when nothing per pixel can differ from the
  // plain case: the RGBA writers, no selection mask, values in range.
  bool spans;
  bool fields;  // rows of FieldParity's parity are left alone
  SpanSetup span;
  double opacity;
  double lut[3][256];  // the blending kinds' new value for each old byte, per channel
  QkBitmap* frame;
  const QkBitmap* backup;
  UBYTE* clearMask;  // when set (the span loops only), each part zeroes its mask rows after them
};

bool InUnitRange(double v) { return v >= 0.0 && v <= 1.0; }  // false for NaN

struct SpanMode {
  PixelKernel kernel;
  ChannelFormula formula;  // null: Paint; else a blending mode's value per channel
  bool global;             // the mode takes the global strength
};
const SpanMode kSpanModes[] = {
    {PaintKernel, nullptr, false},
    {AdditiveKernel, AdditiveF, false},
    {SubtractiveKernel, SubtractiveF, false},
    {BrightnessKernel, BrightnessF, false},
    {ContrastKernel, ContrastF, false},
    {NegativeKernel, NegativeF, false},
    {MultiplyKernel, MultiplyF, false},
    {ScreenKernel, ScreenF, false},
    {DodgeShadowsKernel, DodgeShadowsF, true},
    {BurnShadowsKernel, BurnShadowsF, true},
    {BurnHilightsKernel, BurnHilightsF, true},
    {LightenKernel, LightenF, false},
    {DarkenKernel, DarkenF, false},
    {DifferenceKernel, DifferenceF, false},
    {SoftLightKernel, SoftLightF, false},
    {HardLightKernel, HardLightF, false},
    {OverlayKernel, OverlayF, false},
    {PosteriseKernel, PosteriseF, false},  // not at strength 0, where it writes nothing
};

// A blending mode's values (255 x n for each old byte) as the span loops form them: most
// modes are one line, clamped, or two lines in the old byte. A fit is taken only where the
// single-precision line, its rounding included, stays within kFitError of every value, the
// share of the span loops' error bound left to the new value.
constexpr double kFitError = 8e-5;

// The fit's worst error over old bytes [from, to).
double LineError(const double* v, float slope, float offset, float low, float high, int from, int to) {
  double worst = 0;
  for (int o = from; o < to; ++o) {
    const double raw = (double)slope * o + (double)offset;
    const double line = std::min(std::max(raw, (double)low), (double)high);
    worst = std::max(worst, std::fabs(line - v[o]) + std::fabs(raw) * 0x1p-23);  // two roundings
  }
  return worst;
}

bool Usable(float slope, float offset) { return std::fabs(slope) <= 2.0f && std::fabs(offset) <= 512.0f; }

// One line through the values strictly between their least and largest, clamped to both.
bool FitLine(const double* v, float* slope, float* offset, float* low, float* high) {
  const double lo = *std::min_element(v, v + 256), hi = *std::max_element(v, v + 256);
  int first = -1, last = -1;
  for (int o = 0; o < 256; ++o)
    if (v[o] > lo && v[o] < hi) {
      if (first < 0) first = o;
      last = o;
    }
  double a = 0, b = lo;  // no value between: one value throughout, or a step no line makes
  if (first >= 0 && last > first) {
    a = (v[last] - v[first]) / (last - first);
    b = v[first] - a * first;
  } else if (first >= 0 || hi > lo) {
    return false;
  }
  *slope = (float)a, *offset = (float)b, *low = (float)lo, *high = (float)hi;
  return Usable(*slope, *offset) && LineError(v, *slope, *offset, *low, *high, 0, 256) <= kFitError;
}

// The line through bytes 0 and 1 up to where it leaves the values, the line through 254
// and 255 from there.
bool FitTwoLines(const double* v, float* slope, float* offset, float* split, float* slope2, float* offset2) {
  const double a = v[1] - v[0], b = v[0];
  int at = 2;
  while (at < 256 && std::fabs(a * at + b - v[at]) <= 1e-9) ++at;
  const double a2 = v[255] - v[254], b2 = v[255] - 255 * a2;
  *slope = (float)a, *offset = (float)b, *split = (float)at, *slope2 = (float)a2, *offset2 = (float)b2;
  constexpr float kAny = 1e30f;  // no clamp
  return Usable(*slope, *offset) && Usable(*slope2, *offset2) &&
         LineError(v, *slope, *offset, -kAny, kAny, 0, at) <= kFitError &&
         LineError(v, *slope2, *offset2, -kAny, kAny, at, 256) <= kFitError;
}

// The kind that holds every channel, and its figures.
void FitBlend(const double lut[3][256], SpanSetup* sp) {
  double v[3][256];
  for (int ch = 0; ch < 3; ++ch)
    for (int o = 0; o < 256; ++o) v[ch][o] = 255.0 * lut[ch][o], sp->table[ch][o] = (float)v[ch][o];
  sp->kind = SPAN_LINE;
  for (int ch = 0; ch < 3; ++ch)
    if (!FitLine(v[ch], &sp->slope[ch], &sp->offset[ch], &sp->low[ch], &sp->high[ch])) sp->kind = SPAN_TWO_LINES;
  if (sp->kind == SPAN_LINE) {
    // A slope of 1 whose low limit never acts is a shift: fewer steps.
    bool shift = true;
    for (int ch = 0; ch < 3; ++ch) shift &= sp->slope[ch] == 1.0f && sp->low[ch] <= sp->offset[ch];
    if (shift) sp->kind = SPAN_SHIFT;
    return;
  }
  for (int ch = 0; ch < 3; ++ch)
    if (!FitTwoLines(v[ch], &sp->slope[ch], &sp->offset[ch], &sp->split[ch], &sp->slope2[ch], &sp->offset2[ch])) {
      sp->kind = SPAN_TABLE;
      return;
    }
}

// A blending mode's doubles, fit and exact tables for one paint state. Strokes and fills
// compose many rectangles with one state, so the last is kept (per thread: a part may
// compose too).
struct BlendCache {
  PixelKernel kernel = nullptr;
  double paint[3], strength;
  bool usable;
  double lut[3][256];
  SpanSetup span;
};
thread_local std::unique_ptr<BlendCache> tBlendCache;

bool PrepareBlend(const SpanMode* mode, const double paint[3], double s, MaskPass* pass) {
  if (!tBlendCache) tBlendCache = std::make_unique<BlendCache>();
  BlendCache& cache = *tBlendCache;
  if (cache.kernel != mode->kernel || cache.strength != s || std::memcmp(cache.paint, paint, sizeof cache.paint)) {
    cache.kernel = mode->kernel, cache.strength = s, std::memcpy(cache.paint, paint, sizeof cache.paint);
    cache.usable = false;
    // The very doubles the kernel forms for each old byte.
    for (int ch = 0; ch < 3; ++ch)
      for (int o = 0; o < 256; ++o) {
        const double n = mode->formula(ByteToUnit[o], paint[ch], s);
        if (!InUnitRange(n)) return false;
        cache.lut[ch][o] = n;
      }
    FitBlend(cache.lut, &cache.span);
    for (int ch = 0; ch < 3; ++ch)
      for (int o = 0; o < 256; ++o) {
        UBYTE word[4] = {0, 0, 0, 0};
        word[1 + ch] = RoundToByte(cache.lut[ch][o]);
        std::memcpy(&cache.span.fullWord[ch][o], word, 4);
      }
    cache.usable = true;
  }
  if (!cache.usable) return false;
  std::memcpy(pass->lut, cache.lut, sizeof pass->lut);
  const float scale = pass->span.coverageScale;
  const bool exactFull = pass->span.exactFull;
  pass->span = cache.span;
  pass->span.coverageScale = scale, pass->span.exactFull = exactFull;
  return true;
}

// On the caller's thread, before the fork: whether the span loops may run, and their setup.
void PrepareSpans(MaskPass* pass) {
  pass->spans = false;
  const Document* doc = CurrentDocument;
  if (!doc || !doc->backupFrame || !doc->currentFrameBuffer || !doc->currentFrameBuffer->frame) return;
  QkBitmap* frame = doc->currentFrameBuffer->frame;
  if (doc->activeMask || !RgbaAccessorsInstalled()) return;
  if (frame->bytesPerPixel != 4 || pass->left < 0 || pass->top < 0 || pass->left + pass->width > frame->width ||
      pass->top + pass->height > frame->height)
    return;
  // Single precision holds its error bound for values 0..1 and coverages well above 0.
  const double opacity = PaintOpacity;
  if (!(opacity >= 1e-6 && opacity <= 1.0)) return;
  const double paint[3] = {pass->base.red, pass->base.green, pass->base.blue};
  for (double v : paint)
    if (!InUnitRange(v)) return;
  const SpanMode* mode = nullptr;
  for (const SpanMode& m : kSpanModes)
    if (m.kernel == pass->kernel) mode = &m;
  if (!mode) return;
  const double s = mode->global ? DrawModeStrength : pass->base.strength;
  if (!InUnitRange(s) || (mode->kernel == PosteriseKernel && s / 2.0 == 0.0)) return;

  SpanSetup& sp = pass->span;
  sp = SpanSetup{};
  sp.coverageScale = (float)(opacity / 255.0);
  sp.exactFull = opacity == 1.0;
  if (!mode->formula) {
    sp.kind = SPAN_PAINT;
    for (int ch = 0; ch < 3; ++ch) sp.value[ch] = (float)(255.0 * paint[ch]);
    const UBYTE px[4] = {255, RoundToByte(paint[0]), RoundToByte(paint[1]), RoundToByte(paint[2])};
    std::memcpy(&sp.solidPixel, px, 4);
  } else if (!PrepareBlend(mode, paint, s, pass)) {
    return;
  }
  pass->opacity = opacity;
  pass->frame = frame;
  pass->backup = doc->backupFrame;
  pass->fields = (doc->flags & DOC_RENDERING_FIELDS) != 0;
  pass->spans = true;
}

// A pixel the span loop left undecided: what the kernel gives it, through the RGBA writers
// and the same doubles.
struct SpanRowData {
  const MaskPass* pass;
  const UBYTE* mask;
  const UBYTE* old;
  UBYTE* dst;
};
void ExactPixel(void* data, LONG i) {
  const SpanRowData* row = static_cast<const SpanRowData*>(data);
  const MaskPass* p = row->pass;
  const double c = ByteToUnit[row->mask[i]] * p->opacity;
  UBYTE* dst = row->dst + 4 * (size_t)i;
  const UBYTE* old = row->old + 4 * (size_t)i;
  if (p->span.kind == SPAN_PAINT)
    RgbaWritePixel(dst, old, c, p->base.red, p->base.green, p->base.blue);
  else
    RgbaBlendPixel(dst, old, c, p->lut[0][old[1]], p->lut[1][old[2]], p->lut[2][old[3]]);
}

void SpanRows(const MaskPass* p, LONG first, LONG last) {
  const size_t rowBytes = (size_t)p->frame->rowBytes;
  for (LONG row = first; row < last; ++row) {
    const LONG y = p->top + row;
    if (p->fields && ((ULONG)y & 1u) == (FieldParity & 1u)) continue;
    const size_t at = (size_t)y * rowBytes + (size_t)p->left * 4;
    SpanRowData data{p, p->mask + (size_t)row * (size_t)p->maskRowBytes, p->backup->base + at, p->frame->base + at};
    PaintSpanRow(p->span, data.mask, data.old, data.dst, p->width, ExactPixel, &data);
  }
}

// Zeroes a mask row, writing only the stretches that are not zero already: a stroke's
// coverage is mostly zeros, and a line written back costs the memory traffic a read does not.
void ClearMaskRow(UBYTE* row, LONG width) {
  constexpr LONG kStretch = 64;
  LONG x = 0;
  for (; x + kStretch <= width; x += kStretch) {
    uint64_t any = 0;
    for (LONG k = 0; k < kStretch; k += 8) {
      uint64_t v;
      memcpy(&v, row + x + k, 8);
      any |= v;
    }
    if (any) memset(row + x, 0, kStretch);
  }
  if (x < width) memset(row + x, 0, (size_t)(width - x));
}

void PaintMaskedRows(LONG part, LONG parts, void* data) {
  const MaskPass* p = static_cast<const MaskPass*>(data);
  const LONG first = (LONG)((int64_t)(part - 1) * p->height / parts), last = (LONG)((int64_t)part * p->height / parts);
  if (p->spans) {
    SpanRows(p, first, last);
    if (p->clearMask)
      for (LONG row = first; row < last; ++row) ClearMaskRow(p->clearMask + (size_t)row * (size_t)p->maskRowBytes, p->width);
    return;
  }
  PaintContext ctx = p->base;  // each part its own context: kernels may read it per pixel
  for (LONG row = first; row < last; ++row) {
    const UBYTE* m = p->mask + (size_t)row * (size_t)p->maskRowBytes;
    const LONG y = p->top + row;
    for (LONG i = 0; i < p->width; ++i) {
      if (!m[i]) continue;
      ctx.coverage = ByteToUnit[m[i]];
      p->kernel(p->left + i, y, &ctx);
    }
  }
}

}  // namespace

namespace {

// A span-loop compose kept for a full render's bands: everything it reads per pixel is in
// the pass (no paint state, no selection, no fields).
struct MaskPassStep : BandStep {
  std::unique_ptr<MaskPass> pass;
  void Rows(LONG first, LONG last) override {
    const MaskPass* p = pass.get();
    SpanRows(p, first - p->top, last - p->top);
    if (p->clearMask)
      for (LONG y = first; y < last; ++y)
        ClearMaskRow(p->clearMask + (size_t)(y - p->top) * (size_t)p->maskRowBytes, p->width);
  }
};

void PaintMask(LONG left, LONG top, LONG width, LONG height, const UBYTE* mask, LONG maskRowBytes, UBYTE* clear) {
  if (!EffectivePixelKernel || !mask || width <= 0 || height <= 0) return;
  auto pass = std::make_unique<MaskPass>();
  pass->left = left, pass->top = top, pass->width = width, pass->height = height;
  pass->mask = mask, pass->maskRowBytes = maskRowBytes;
  pass->kernel = EffectivePixelKernel;
  pass->base = {ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue, 0.0, DrawModeStrength};
  PrepareSpans(pass.get());
  if (BandWorkActive()) {
    if (pass->spans && !pass->fields) {
      auto step = std::make_unique<MaskPassStep>();
      step->top = top, step->end = top + height;
      step->work = 2.0 * width * height;
      step->bytes = sizeof(MaskPass);
      pass->clearMask = clear;
      step->pass = std::move(pass);
      QueueBandStep(std::move(step));
      return;
    }
    FlushBandWork();  // a kernel reads the paint state per pixel: it runs now
  }
  // Per pixel, a kernel may read coverage beyond its own row: the mask is cleared after
  // every part has returned.
  pass->clearMask = pass->spans ? clear : nullptr;
  // About 2 ns a pixel of the rectangle: the kernel runs only where the mask is not 0.
  MPForkWorkQk(PaintMaskedRows, pass.get(), height / 10 + 1, 2.0 * width * height);
  if (clear && !pass->spans)
    for (LONG row = 0; row < height; ++row) memset(clear + (size_t)row * (size_t)maskRowBytes, 0, (size_t)width);
}

}  // namespace

void PaintMaskedRect(LONG left, LONG top, LONG width, LONG height, const UBYTE* mask, LONG maskRowBytes) {
  PaintMask(left, top, width, height, mask, maskRowBytes, nullptr);
}

void PaintAndClearMaskedRect(LONG left, LONG top, LONG width, LONG height, UBYTE* mask, LONG maskRowBytes) {
  if (!mask || width <= 0 || height <= 0) return;
  if (!EffectivePixelKernel) {
    FlushBandWork();
    for (LONG row = 0; row < height; ++row) memset(mask + (size_t)row * (size_t)maskRowBytes, 0, (size_t)width);
    return;
  }
  PaintMask(left, top, width, height, mask, maskRowBytes, mask);
}
