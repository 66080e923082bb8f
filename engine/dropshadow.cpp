/*
 * Gives a shape an animatable shadow and paints it from an 8-bit matte. DropShadowAllocMatte has
 * to run first, then ShadowMatteKernel gathers the shape's coverage in the matte, and
 * DropShadowRender blurs it by rows and columns, composes it in the shadow's colour and frees it.
 * The matte is one global, so only one shadow can be in work at a time. Distance, direction and
 * scale are only stored, keyed and copied here; rendering does not read them.
 */
#include "engine/dropshadow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/chunkio.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/project.h"
#include "engine/channelmode.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/engine_strings.h"
#include "engine/paintstate.h"

// Null outside a shadow's rendering; the kernel, the bounds and the render then do nothing.
QkBitmap* ShadowMatte = nullptr;

namespace {

constexpr ULONG KEYFRAME_DROP_SHADOW = 0x1000;
// Far beyond any frame: the blur is limited to the document anyway.
constexpr LONG kLargestRadius = 1 << 20;

// Serves the three colours and also the opacity, which all run from 0 to 1.
ChannelRange kColorRange = {RANGE_LIMITED, 0.0, 1.0, 3, 0, 0.1, 0, 1, 1, 0.01, 0, nullptr};
ChannelRange kDistanceRange = {0, 0.0, 1e30, 1, 0, 1.0, 0, 1, 1, 1.0, 0, nullptr};
// The direction is held in radians: 57.29... is 180/pi, the factor to degrees, and 0.01745... is
// one degree in radians.
ChannelRange kDirectionRange = {0, -1e30, 1e30, 1, 0, 0.1, 0, 57.29577951308232, 1, 0.0174532925199433, 0, nullptr};
ChannelRange kSoftnessRange = {0, 0.0, 255.0, 1, 0, 1.0, 0, 1, 1, 0.1, 0, nullptr};
ChannelRange kScaleRange = {0, -1e30, 1e30, 3, 0, 0.1, 0, 1, 1, 0.01, 0, nullptr};

enum : ULONG {
  STR_DROP_SHADOW = 9045,
  STR_SHADOW_COLOR = 9046,
  STR_SHADOW_RED = 9047,
  STR_SHADOW_GREEN = 9048,
  STR_SHADOW_BLUE = 9049,
  STR_SHADOW_OPACITY = 9050,
  STR_SHADOW_DISTANCE = 9051,
  STR_SHADOW_DIRECTION = 9052,
  STR_SHADOW_SOFTNESS = 9053,
  STR_SHADOW_SCALE = 9054,
};

const char* Name(ULONG id) { return EngineText(id); }

// The channel of the shadow: its code, owner and range, keyed (or static) at the frame.
void MakeChannel(Channel* c, ChannelGroup* parent, ULONG nameId, double* value, ChannelRange* range, LONG code,
                 ObjectNode* object, LONG animated, LONG frame, ULONG extraFlags) {
  InitChannel(c, parent, Name(nameId), value, range, animated, frame);
  c->id = code;
  // Or-ed in, so the flags InitChannel has set are kept.
  c->flags |= extraFlags;
  SetChannelOwner(c, object, OWNER_SHAPE_CHANNEL);
}

// The blur of one pass: the weights, the radius and the rectangle it works in.
struct BlurPass {
  // 2 * radius + 1 values with the centre at index radius; RunBlur owns them and frees them after
  // the fork.
  const double* weights;
  LONG radius;
  QkRect rect;
  QkBitmap* matte;
};

// Filters count bytes (stride apart) in place; ring holds 2R + 1 doubles.
void BlurLine(UBYTE* line, LONG stride, LONG count, const double* weights, LONG R, double* ring) {
  // The line is overwritten as it is filtered, so the ring keeps the original values of the
  // window, item i in slot i % n. With R = 1, the window 2..4 lies in slots 2, 0 and 1.
  const LONG n = 2 * R + 1;
  int64_t sum = 0;
  // Loads the window of item 0, which has nothing to its left.
  for (LONG i = 0; i <= R && i < count; ++i) {
    const UBYTE v = line[(size_t)i * stride];
    ring[i % n] = v;
    sum += v;
  }
  // The sum is an integer, so both shortcuts compare exactly and skip the weighting in flat areas.
  // Near an end fewer than n items are summed, so full is not reached there and the weighted path
  // gives 255 itself.
  const int64_t full = (int64_t)n * 255;
  for (LONG x = 0; x < count; ++x) {
    UBYTE out;
    if (sum == 0) {
      out = 0;
    } else if (sum == full) {
      out = 255;
    } else {
      // Dividing by the weights actually used keeps the ends from darkening: with weights 0.5, 1,
      // 0.5 on a line of 200s, the first item gets 300 / 1.5 = 200.
      double num = 0, den = 0;
      const LONG lo = std::max<LONG>(0, x - R), hi = std::min<LONG>(count - 1, x + R);
      for (LONG i = lo; i <= hi; ++i) {
        const double w = weights[i - x + R];
        num += w * ring[i % n];
        den += w;
      }
      out = den != 0 ? (UBYTE)std::clamp<LONG>((LONG)(num / den + 0.5), 0, 255) : 0;
    }
    line[(size_t)x * stride] = out;
    // The leaving item is subtracted before the entering one is stored, because they are n apart
    // and share a slot.
    if (x - R >= 0) sum -= (int64_t)ring[(x - R) % n];
    if (x + R + 1 < count) {
      const UBYTE v = line[(size_t)(x + R + 1) * stride];
      ring[(x + R + 1) % n] = v;
      sum += v;
    }
  }
}

// The first and last of count items (rows or columns) that part k of n takes.
void PartRange(LONG part, LONG parts, LONG count, LONG* first, LONG* last) {
  *first = (LONG)((int64_t)(part - 1) * count / parts);
  *last = (LONG)((int64_t)part * count / parts) - 1;
}

// Shared by all parts of the compose. Only the rectangle behind shared is written through it, and
// only while holding the semaphore.
struct CompositePass {
  QkBitmap* matte;
  QkSemaphore* semaphore;
  QkRect* shared;
  double red, green, blue;
  double strength;
};

// One pass of the blur (nothing for a sigma of 0); false when the weights cannot be made.
bool RunBlur(void (*worker)(LONG, LONG, void*), double sigma, QkRect* rect, bool rows, const Document* d) {
  // Written this way so that NaN also counts as no blur; the rectangle then stays as it is.
  if (!(sigma > 0)) return true;
  LONG R = 0;
  double* weights = BuildGaussianKernel(sigma, &R);
  if (!weights) return false;
  QkRect r = *rect;
  // The blur carries coverage R pixels outwards, so the rectangle grows along the pass's
  // direction: with R = 4, columns 10..14 become 6..19.
  if (rows) {
    r.x -= R;
    r.width += 2 * R + 1;
  } else {
    r.y -= R;
    r.height += 2 * R + 1;
  }
  // The workers index the matte straight from this rectangle without bounds checks. The caller
  // gets the widened one too, so the column pass covers what the row pass spread.
  r = ClipRect(r, d->width, d->height);
  *rect = r;
  BlurPass pass{weights, R, r, ShadowMatte};
  // A tap costs about a nanosecond.
  if (!IsEmptyRect(r)) MPForkWorkQk(worker, &pass, (rows ? r.height : r.width) / 10 + 1, (2.0 * R + 1) * r.width * r.height);
  FreeMemoryQk(weights);
  return true;
}

void FreeMatte() {
  FreeBitmapQk(ShadowMatte);
  ShadowMatte = nullptr;
}

}  // namespace

// Returns 1 without touching the values when the shape already has a shadow. Selection objects and
// shapes with flag 0x400 get none. The shadow is attached to the shape last, so an early return
// leaves the shape unchanged.
int DropShadowCreateChannels(ShapeBody* shape) {
  if (!shape || !shape->object) return 0;
  if (shape->dropShadow) return 1;
  ObjectNode* object = shape->object;
  if ((object->flags & OBJECT_SELECTION) || (shape->flags & 0x400)) return 0;
  auto* s = static_cast<DropShadow*>(AllocMemoryQk(sizeof(DropShadow), 1));
  if (!s) return 0;
  s->color[3] = 1.0;
  s->opacity = 0.5;
  s->distance = 20.0;
  // 7/4 pi, that is 315 degrees.
  s->direction = 5.497787143782138;
  s->softness = 0.0;
  s->scale = 1.0;
  // The user's keyframe defaults decide whether the channels start keyed at the current whole
  // frame or static.
  const LONG animated = (KeyframeDefaults & KEYFRAME_DROP_SHADOW) ? 1 : 0;
  const LONG frame = (LONG)std::trunc(shape->GetTime());

  // Groups are set up before the channels that name them as parent. This top group has no parent
  // until it is inserted into the object's channels below.
  InitChannelGroup(&s->shadowGroup, nullptr, Name(STR_DROP_SHADOW));
  s->shadowGroup.id = 48;
  SetChannelOwner(&s->shadowGroup, object, OWNER_SHAPE_CHANNEL);
  InitChannelGroup(&s->colorGroup, &s->shadowGroup, Name(STR_SHADOW_COLOR));
  s->colorGroup.id = 49;
  s->colorGroup.flags |= CHANNEL_ENABLE_ROW;
  SetChannelOwner(&s->colorGroup, object, OWNER_SHAPE_CHANNEL);
  // The three colours share bit 0x20000 and each adds a bit of its own: 0x4000, 0x8000 and
  // 0x10000.
  MakeChannel(&s->red, &s->colorGroup, STR_SHADOW_RED, &s->color[0], &kColorRange, 50, object, animated, frame, 0x24000);
  MakeChannel(&s->green, &s->colorGroup, STR_SHADOW_GREEN, &s->color[1], &kColorRange, 51, object, animated, frame, 0x28000);
  MakeChannel(&s->blue, &s->colorGroup, STR_SHADOW_BLUE, &s->color[2], &kColorRange, 52, object, animated, frame, 0x30000);
  MakeChannel(&s->opacityChannel, &s->shadowGroup, STR_SHADOW_OPACITY, &s->opacity, &kColorRange, 53, object, animated,
              frame, 0);
  MakeChannel(&s->distanceChannel, &s->shadowGroup, STR_SHADOW_DISTANCE, &s->distance, &kDistanceRange, 54, object,
              animated, frame, 0);
  MakeChannel(&s->directionChannel, &s->shadowGroup, STR_SHADOW_DIRECTION, &s->direction, &kDirectionRange, 55, object,
              animated, frame, 0);
  MakeChannel(&s->scaleChannel, &s->shadowGroup, STR_SHADOW_SCALE, &s->scale, &kScaleRange, 59, object, animated, frame,
              0);
  MakeChannel(&s->softnessChannel, &s->shadowGroup, STR_SHADOW_SOFTNESS, &s->softness, &kSoftnessRange, 56, object,
              animated, frame, 0);

  // Right after the object's first sub-group, or at the head.
  ChannelGroup* parent = object->channels;
  MinNode* after = nullptr;
  // The node whose mln_Succ is null is the list's end marker and not a channel, so the loop stops
  // before casting it.
  for (MinNode* n = parent->children.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    if (reinterpret_cast<Channel*>(n)->flags & CHANNEL_GROUP) {
      after = n;
      break;
    }
  s->shadowGroup.parent = parent;
  Insert(&parent->children, &s->shadowGroup.node, after);
  shape->dropShadow = s;
  return 1;
}

int DropShadowCopy(const DropShadow* from, DropShadow* to) {
  if (!from || !to) return 0;
  memcpy(to->color, from->color, sizeof to->color);
  to->opacity = from->opacity;
  to->distance = from->distance;
  to->direction = from->direction;
  to->softness = from->softness;
  to->scale = from->scale;
  // Both arrays must list the channels in the same order, as the keys are copied pair by pair.
  const Channel* src[] = {&from->shadowGroup, &from->colorGroup, &from->red, &from->green, &from->blue,
                          &from->opacityChannel, &from->distanceChannel, &from->directionChannel,
                          &from->softnessChannel, &from->scaleChannel};
  Channel* dst[] = {&to->shadowGroup, &to->colorGroup, &to->red, &to->green, &to->blue, &to->opacityChannel,
                    &to->distanceChannel, &to->directionChannel, &to->softnessChannel, &to->scaleChannel};
  // One failed copy does not stop the others, so after a 0 the target holds the values and
  // whatever keys could be copied.
  int ok = 1;
  for (size_t i = 0; i < sizeof src / sizeof src[0]; ++i)
    if (!CopyChannelKeys(const_cast<Channel*>(src[i]), dst[i])) ok = 0;
  return ok;
}

void DropShadowFree(DropShadow* shadow) {
  if (!shadow) return;
  // The channels are members of the struct, so their tree has to go before its memory. The shape's
  // dropShadow pointer is not reset here; that is up to the caller.
  FreeChannelTree(&shadow->shadowGroup);
  FreeMemoryQk(shadow);
}

// Writes only whether there is a shadow, not its values.
int DropShadowWrite(QkFileInfo* file, const DropShadow* shadow) { return WriteLongBE(file, shadow ? 1 : 0); }

int DropShadowRead(QkFileInfo* file, ShapeBody* shape) {
  // Projects before 2.5 have no marker; reading one would swallow the bytes of whatever follows.
  if (!ProjectVersionAtLeast(2, 5)) return 1;
  LONG marker = 0;
  if (ReadLongBE(file, &marker) != 4) return 0;
  if (marker != 0) DropShadowCreateChannels(shape);
  return 1;
}

int DropShadowAllocMatte() {
  // A matte left from an earlier shadow is freed first, so the pointer is not lost.
  FreeMatte();
  Document* d = CurrentDocument;
  if (!d || !d->currentFrameBuffer) return 0;
  ShadowMatte = AllocBitmapQk(d->currentFrameBuffer->width, d->currentFrameBuffer->height, 8);
  if (!ShadowMatte) return 0;
  for (LONG y = 0; y < ShadowMatte->height; ++y)
    memset(ShadowMatte->base + (size_t)y * ShadowMatte->rowBytes, 0, (size_t)ShadowMatte->width);
  return 1;
}

// Ignores the context's colour and adds only coverage. Overlapping paint joins as old + c - old *
// c, which stays within 1: byte 51 (0.2) with c = 0.5 gives 0.6 and is stored as 153.
void ShadowMatteKernel(LONG x, LONG y, PaintContext* context) {
  QkBitmap* m = ShadowMatte;
  if (!m || x < 0 || y < 0 || x >= m->width || y >= m->height) return;
  double c = context->coverage * PaintOpacity;
  if (CurrentDocument && CurrentDocument->activeMask) c *= SelectionValueAt(x, y);
  UBYTE* p = m->base + (size_t)y * m->rowBytes + x;
  const double old = *p / 255.0;
  const double v = old != 0.0 ? old + c - old * c : c;
  *p = (UBYTE)std::clamp<LONG>((LONG)(255.0 * v + 0.5), 0, 255);
}

void DropShadowMatteBounds(QkRect* out) {
  *out = QkRect{0, 0, 0, 0};
  QkBitmap* m = ShadowMatte;
  if (!m) return;
  // The starting values are inverted, so a matte with no covered pixel leaves right < left and the
  // result stays empty.
  LONG left = m->width, right = -1, top = m->height, bottom = -1;
  for (LONG y = 0; y < m->height; ++y) {
    const UBYTE* row = m->base + (size_t)y * m->rowBytes;
    for (LONG x = 0; x < m->width; ++x) {
      if (!row[x]) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (right >= left) *out = QkRect{left, top, right - left + 1, bottom - top + 1};
}

// The radius is where the bell falls to 0.001 of its centre, about 3.72 sigma: sigma 2 gives 7.43,
// so R = 8 and 17 weights. They are not normalised, since BlurLine divides by their sum. The
// caller frees the array; on null, radius is left unset.
double* BuildGaussianKernel(double sigma, LONG* radius) {
  if (!(sigma > 0) || !std::isfinite(sigma)) return nullptr;
  const double d = 2 * sigma * sigma;
  const double r = std::ceil(std::sqrt(-d * std::log(0.001)));
  // Tested before the conversion to LONG, which an infinite or huge value would overflow.
  if (!(r <= kLargestRadius)) return nullptr;
  const LONG R = (LONG)r;
  auto* w = static_cast<double*>(AllocMemoryQk(sizeof(double) * (size_t)(2 * R + 1), 0));
  if (!w) return nullptr;
  w[R] = 1.0;
  for (LONG k = 1; k <= R; ++k) w[R - k] = w[R + k] = std::exp(-(double)k * k / d);
  *radius = R;
  return w;
}

void DropShadowBlurRows(LONG part, LONG parts, void* data) {
  const BlurPass* p = static_cast<const BlurPass*>(data);
  LONG first, last;
  // Parts count from 1: ten rows in three parts are 0..2, 3..5 and 6..9. With more parts than rows
  // some ranges are empty and their loops do not run.
  PartRange(part, parts, p->rect.height, &first, &last);
  // Each part has its own ring, because the parts run at the same time.
  auto* ring = static_cast<double*>(AllocMemoryQk(sizeof(double) * (size_t)(2 * p->radius + 1), 1));
  if (!ring) return;  // this part's rows stay unblurred
  for (LONG row = first; row <= last; ++row) {
    UBYTE* line = p->matte->base + (size_t)(p->rect.y + row) * p->matte->rowBytes + p->rect.x;
    BlurLine(line, 1, p->rect.width, p->weights, p->radius, ring);
  }
  FreeMemoryQk(ring);
}

// Must follow the row pass, whose output it filters. Parts take separate columns, so they write
// different bytes and need no lock.
void DropShadowBlurColumns(LONG part, LONG parts, void* data) {
  const BlurPass* p = static_cast<const BlurPass*>(data);
  LONG first, last;
  PartRange(part, parts, p->rect.width, &first, &last);
  auto* ring = static_cast<double*>(AllocMemoryQk(sizeof(double) * (size_t)(2 * p->radius + 1), 1));
  if (!ring) return;
  for (LONG col = first; col <= last; ++col) {
    UBYTE* line = p->matte->base + (size_t)p->rect.y * p->matte->rowBytes + p->rect.x + col;
    BlurLine(line, p->matte->rowBytes, p->rect.height, p->weights, p->radius, ring);
  }
  FreeMemoryQk(ring);
}

void DropShadowCompositeRows(LONG part, LONG parts, void* data) {
  const CompositePass* p = static_cast<const CompositePass*>(data);
  LONG first, last;
  PartRange(part, parts, p->matte->height, &first, &last);
  LONG left = p->matte->width, right = -1, top = p->matte->height, bottom = -1;
  // One context per part, since its coverage changes with each pixel.
  PaintContext ctx{p->red, p->green, p->blue, 0.0, p->strength};
  // The mode's own kernel, not the effective one, so a gradient or clone paint source does not
  // replace the shadow's colour.
  const PixelKernel kernel = DrawModeColorKernel;
  for (LONG y = first; y <= last; ++y) {
    const UBYTE* row = p->matte->base + (size_t)y * p->matte->rowBytes;
    for (LONG x = 0; x < p->matte->width; ++x) {
      if (!row[x]) continue;
      ctx.coverage = row[x] / 255.0;
      if (kernel) kernel(x, y, &ctx);
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  // Bounds are gathered locally and merged once per part, so the parts wait on each other only
  // here.
  WaitSemaphoreQk(p->semaphore);
  if (right >= left) *p->shared = UnionRect(*p->shared, QkRect{left, top, right - left + 1, bottom - top + 1});
  SignalSemaphoreQk(p->semaphore);
}

// With go 0 the shadow is dropped and only the matte is freed.
void DropShadowRender(ShapeBody* shape, LONG go) {
  if (!go) {
    FreeMatte();
    return;
  }
  Document* d = CurrentDocument;
  if (!ShadowMatte || !shape || !shape->dropShadow || !d) return;
  const DropShadow* s = shape->dropShadow;
  QkRect r;
  DropShadowMatteBounds(&r);
  // Sigma is half the softness in rendered pixels: softness 10 at scale 1 gives sigma 5 and a
  // radius of 19. If the weights cannot be made, the shadow is given up before any paint state
  // changes.
  if (r.width > 0 && r.height > 0) {
    // Rows, then columns over the rows' widened rectangle.
    if (!RunBlur(DropShadowBlurRows, d->renderScaleX * s->softness * 0.5, &r, true, d) ||
        !RunBlur(DropShadowBlurColumns, d->renderScaleY * s->softness * 0.5, &r, false, d)) {
      FreeMatte();
      return;
    }
  }
  // Saved before the global paint settings are changed and restored after the compose, so the
  // user's mode and opacity survive.
  PaintStateSnapshot saved;
  SavePaintState(&saved);
  // Set before SetDrawMode, which installs the channel accessors again.
  ChannelMode = CHANNEL_RGBA;
  SetDrawMode(DRAWMODE_PAINT);
  PaintOpacity = shape->GetOpacity() * s->opacity;
  QkRect shared{0, 0, 0, 0};
  // Without a semaphore the shadow is not painted, but the state is still restored and the matte
  // freed.
  if (QkSemaphore* semaphore = CreateSemaphoreQk(1, 1)) {
    CompositePass pass{ShadowMatte, semaphore, &shared, s->color[0], s->color[1], s->color[2], DrawModeStrength};
    MPForkWorkQk(DropShadowCompositeRows, &pass, ShadowMatte->height / 20 + 1,
                 4.0 * ShadowMatte->width * ShadowMatte->height);
    FreeSemaphoreQk(semaphore);
  }
  // Still empty when nothing was painted, and then adds nothing.
  AddDisplayDirtyRect(shared);
  RestorePaintState(&saved);
  FreeMatte();
}
