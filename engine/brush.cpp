/*
 * Turns a brush's shape into an 8-bit coverage mask: the outline becomes a closed path, the path
 * is filled, and span callbacks write the bytes, shaded by the brush's profile where it is not
 * flat. The builder works through one shared transform and one shared profile table, so two builds
 * must not overlap. A key stored with finished masks lets a later render reuse them, and a list of
 * kept masks, oldest first, bounds the memory they hold. That list points at the brushes
 * themselves, so a brush's masks must be released before the brush is. The last functions work out
 * vector angles and the brush as seen through a shape's transform.
 */
#include "brush.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <unordered_map>
#include <cstring>

#include "core/changes.h"
#include "document/document.h"
#include "document/objects.h"
#include "engine_strings.h"
#include "path.h"
#include "scanconvert.h"

List BrushList;
Brush* CurrentBrush = nullptr;
Brush* SpareBrush = nullptr;
// Holds the profile of the brush built last, already scaled by its flow; a size-only build leaves
// it as it was.
UBYTE BrushProfileTable[256];

namespace {

// Masks beyond these sizes are refused as if memory had run out: a brush read from a
// damaged file must not take the machine down.
constexpr LONG kMaxMaskSide = 16384;
// This is 64 MB for one mask, and a brush has two. The side limit alone would let a square mask
// reach 256 MB.
constexpr int64_t kMaxMaskBytes = int64_t(1) << 26;

// The builder's pixel-to-brush transform; one shared set, valid during one build.
struct MaskBuild {
  UBYTE* mask;
  LONG width, height;  // of the mask
  double centreX, centreY;  // w1 / 2, h1 / 2
  double pixelAspect, cosA, sinA;
  double invR, invH;  // 1 / half-size, 0 for a half-size of 0
  bool elliptical;
} gBuild;

inline UBYTE* MaskAt(LONG x, LONG y) {
  if (x < 0 || y < 0 || x >= gBuild.width || y >= gBuild.height) return nullptr;
  return gBuild.mask + (size_t)y * gBuild.width + x;
}

// Truncates rather than rounds: a coverage of 0.5 gives 127.
inline UBYTE FlatByte(double c) { return (UBYTE)std::clamp<LONG>((LONG)(c * 255.0), 0, 255); }

// Used when the whole profile table is 255, so a span has one value and can be set at once. A span
// at x -2 with count 5 is clipped to the three pixels 0 to 2.
void FlatSpans(Path*, LONG y, const PathSpan* spans, LONG count) {
  if (y < 0 || y >= gBuild.height) return;
  for (LONG i = 0; i < count; ++i) {
    const PathSpan& s = spans[i];
    LONG x0 = std::max<LONG>(s.x, 0), x1 = std::min<LONG>(s.x + s.count, gBuild.width);
    // Without this test a span wholly outside the mask would give a negative length, which turns
    // huge as a size_t.
    if (x1 > x0) memset(gBuild.mask + (size_t)y * gBuild.width + x0, FlatByte(s.coverage), (size_t)(x1 - x0));
  }
}

// Undoes Geometry::Map for the pixel's centre, then measures the distance as a fraction of the
// half-size. Halfway to the edge, d is 0.5 and the table is read at index 127.
UBYTE ProfileByte(LONG x, LONG y, double c) {
  double dx = x + 0.5 - gBuild.centreX, dy = y + 0.5 - gBuild.centreY;
  double X = gBuild.pixelAspect * dx * gBuild.cosA - dy * gBuild.sinA;
  double Y = gBuild.pixelAspect * dx * gBuild.sinA + dy * gBuild.cosA;
  double u = X * gBuild.invR, v = Y * gBuild.invH;
  // Lines of equal opacity are ellipses in the one case and rectangles in the other.
  double d = gBuild.elliptical ? std::sqrt(u * u + v * v) : std::max(std::fabs(u), std::fabs(v));
  double scaled = d * 255.0;
  // Large values and NaN are caught before the cast, because converting them to LONG is undefined.
  LONG index = scaled >= 256.0 || !(scaled == scaled) ? 255 : (LONG)scaled;
  index = std::clamp<LONG>(index, 0, 255);
  return (UBYTE)std::clamp<LONG>((LONG)(BrushProfileTable[index] * c), 0, 255);
}

void ProfileSpans(Path*, LONG y, const PathSpan* spans, LONG count) {
  for (LONG i = 0; i < count; ++i)
    for (LONG x = spans[i].x, end = x + spans[i].count; x < end; ++x)
      if (UBYTE* m = MaskAt(x, y)) *m = ProfileByte(x, y, spans[i].coverage);
}

// Map turns brush axes into pixels. As y points down, a positive angle lifts the X axis on screen.
// The division makes up for pixels that are not square: at a pixel aspect of 2, a width of 10
// covers 5 columns.
struct Geometry {
  double r, h, cosA, sinA, pa;
  void Map(double X, double Y, double* x, double* y) const {
    *x = (X * cosA + Y * sinA) / pa;
    *y = -X * sinA + Y * cosA;
  }
};

// The brush outline moved by (-ox, -oy); null when memory is exhausted.
Path* OutlinePath(const Brush* b, const Geometry& g, double ox, double oy) {
  Path* path = PathNew();
  if (!path) return nullptr;
  path->flags = PATH_CLOSED;
  if (b->type == BRUSH_RECTANGULAR) {
    const double corners[4][2] = {{g.r, -g.h}, {g.r, g.h}, {-g.r, g.h}, {-g.r, -g.h}};
    for (const auto& c : corners) {
      double x, y;
      g.Map(c[0], c[1], &x, &y);
      if (!PathAddPoint(path, x - ox, y - oy, PATH_KIND_STRAIGHT, 0)) {
        PathFree(path);
        return nullptr;
      }
    }
  } else {
    const double k = 5.0 / 3.0;  // tangent along the ellipse at each axis point
    const double pts[4][2] = {{0, g.h}, {-g.r, 0}, {0, -g.h}, {g.r, 0}};
    const double tan[4][2] = {{-g.r, 0}, {0, -g.h}, {g.r, 0}, {0, g.h}};
    for (int i = 0; i < 4; ++i) {
      double x, y, tx, ty;
      g.Map(pts[i][0], pts[i][1], &x, &y);
      // Tangents are directions, so they are turned and scaled like the points but not moved by
      // the origin.
      g.Map(tan[i][0] * k, tan[i][1] * k, &tx, &ty);
      PathPoint* p = PathAddPoint(path, x - ox, y - oy, PATH_KIND_CUBIC, 0);
      if (!p) {
        PathFree(path);
        return nullptr;
      }
      // Equal tangents on both sides keep the outline free of corners at the four points.
      p->inX = p->outX = tx;
      p->inY = p->outY = ty;
    }
  }
  return path;
}

void ForgetDabPositions(Brush* b) {
  b->currentDabX = b->currentDabY = BRUSH_NO_POSITION;
  b->lastDabX = b->lastDabY = BRUSH_NO_POSITION;
}

// Gathers what BuildBrush reads to make the masks. Spacing, handles and size scale are left out,
// as changing them does not alter the masks; a new input to the build has to be added here and in
// SameKey.
BrushMaskKey KeyOf(const Brush* b) {
  BrushMaskKey k{};
  k.type = b->type;
  k.diameter = b->diameter, k.aspect = b->aspect, k.angle = b->angle;
  k.pixelAspect = CurrentPixelAspect();
  k.flags = b->flags;
  k.flow = b->flow;
  // FNV-1a over what the profile table is made from.
  uint64_t h = 1469598103934665603ull;
  // Fields are hashed one by one, not as whole structures, so list pointers and padding do not
  // count and a copied profile gives the same digest.
  auto mix = [&h](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const UBYTE*>(p)[i]) * 1099511628211ull;
  };
  if (const ProfileCurve* c = b->profile) {
    mix(&c->flags, sizeof c->flags);
    mix(&c->tangentDivisor, sizeof c->tangentDivisor);
    for (MinNode* n = c->points.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
      auto* p = reinterpret_cast<const ProfileCurvePoint*>(n);
      for (double v : {p->x, p->y, p->inX, p->inY, p->outX, p->outY}) mix(&v, sizeof v);
      mix(&p->kind, sizeof p->kind);
    }
  }
  k.profile = h;
  return k;
}

// Compares exactly, so the slightest change of a value means a new build.
bool SameKey(const BrushMaskKey& a, const BrushMaskKey& b) {
  return a.type == b.type && a.diameter == b.diameter && a.aspect == b.aspect && a.angle == b.angle &&
         a.pixelAspect == b.pixelAspect && a.flags == b.flags && a.flow == b.flow && a.profile == b.profile;
}

// Set while a brush set is being loaded: it reports one failure for the whole set.
bool gQuietBuild = false;

// The common way out of a failed build: it drops the path, which may be null, and any mask already
// allocated, then gives the 0 for the caller to return.
int BuildFailed(Brush* b, Path* path) {
  PathFree(path);
  FreeBrushMask(b);
  if (!gQuietBuild) ReportEngineOutOfMemory(STR_BUILD_BRUSH);
  return 0;
}

}  // namespace

ProfileCurve* NewFlatProfile() {
  ProfileCurve* c = NewProfileCurve();
  if (!c) return nullptr;
  c->flags = PROFILE_HIDE_HANDLES | PROFILE_CLAMP_Y;
  ProfileCurvePoint* a = ProfileCurveAddPoint(c, 0.0, 1.0);
  ProfileCurvePoint* b = a ? ProfileCurveAddPoint(c, 1.0, 1.0) : nullptr;
  // b is also null when the first point failed, so one test covers both.
  if (!b) {
    FreeProfileCurve(c);
    return nullptr;
  }
  a->kind = b->kind = PROFILE_LINEAR;
  return c;
}

int IsFlatProfile(const ProfileCurve* profile) {
  if (!profile) return 1;
  auto* a = reinterpret_cast<const ProfileCurvePoint*>(profile->points.mlh_Head);
  // In an empty list the head is the list's own end marker, which has no successor.
  if (!a || !a->node.mln_Succ) return 0;
  auto* b = reinterpret_cast<const ProfileCurvePoint*>(a->node.mln_Succ);
  if (!b->node.mln_Succ) return 0;
  // A third point makes it a real profile, whatever the first two are.
  if (b->node.mln_Succ->mln_Succ) return 0;
  return a->x < 1e-5 && std::fabs(a->y - 1) <= 1e-5 && std::fabs(b->x - 1) <= 1e-5 && std::fabs(b->y - 1) <= 1e-5;
}

Brush* CreateBrush(UWORD type, LONG diameter, double aspect) {
  auto* b = static_cast<Brush*>(AllocMemoryQk(sizeof(Brush), 1));
  if (!b) return nullptr;
  b->type = type;
  b->diameter = diameter;
  b->aspect = aspect;
  // In 16.16 form these are a flow of 1, a spacing of 1/8, handles at 1/2, the middle of the mask,
  // and a size scale of 1.
  b->flow = 65536;
  b->spacing = 8192;
  b->handleX = b->handleY = 32768;
  b->sizeScale = 65536;
  b->flags = BRUSH_ANTIALIAS;
  b->profile = NewFlatProfile();
  // A failed build has already released its masks, so the profile and the brush itself are what
  // remains to free.
  if (!b->profile || !BuildBrush(b, 0)) {
    FreeProfileCurve(b->profile);
    FreeMemoryQk(b);
    return nullptr;
  }
  return b;
}

namespace {

// The brushes whose masks are kept between renders, longest ago first, each with what its
// masks take.
struct KeptMasks {
  std::list<std::pair<Brush*, int64_t>> order;
  // Points into the list, so a brush is found and removed without a search; list iterators stay
  // valid when other elements go.
  std::unordered_map<Brush*, std::list<std::pair<Brush*, int64_t>>::iterator> where;
  // Must stay the sum of the sizes in order, which is why entries are removed through ForgetKept.
  int64_t bytes = 0;
};
KeptMasks gKept;
constexpr int64_t kKeptMaskBudget = int64_t(256) << 20;

void ForgetKept(Brush* b) {
  auto it = gKept.where.find(b);
  if (it == gKept.where.end()) return;
  // The size is read, and the list element erased, while the map entry that leads to them still
  // exists.
  gKept.bytes -= it->second->second;
  gKept.order.erase(it->second);
  gKept.where.erase(it);
}

}  // namespace

void KeepBrushMasks(Brush* brush) {
  if (!brush || !brush->sourceMask) return;
  // Removing the brush first moves it to the recent end and replaces its old size, so it is not
  // counted twice.
  ForgetKept(brush);
  // Two masks of one byte a pixel: a 1024 by 1024 brush takes 2 MB, so 128 of them fill the
  // budget.
  const int64_t bytes = (int64_t)brush->maskWidth * brush->maskHeight * 2;
  gKept.order.emplace_back(brush, bytes);
  gKept.where[brush] = std::prev(gKept.order.end());
  gKept.bytes += bytes;
  for (auto it = gKept.order.begin(); gKept.bytes > kKeptMaskBudget && it != gKept.order.end();) {
    // The iterator moves on before the masks are freed, because FreeBrushMask erases this very
    // element. The brush just kept and the current one are passed over, so the total can stay
    // above the budget.
    Brush* old = (it++)->first;
    if (old != brush && old != CurrentBrush) FreeBrushMask(old);
  }
}

void FreeBrushMask(Brush* brush) {
  if (!brush) return;
  // Has to come along with the freeing, or the kept list would go on counting memory that is gone.
  // The mask sizes in the brush are left standing.
  ForgetKept(brush);
  FreeMemoryQk(brush->sourceMask);
  FreeMemoryQk(brush->scaledMask);
  brush->sourceMask = brush->scaledMask = nullptr;
}

int BuildBrushWithinBudget(Brush* brush, int64_t* budget) {
  gQuietBuild = true;
  // A size-only pass tells what the masks would take before anything is allocated for them.
  int built = BuildBrush(brush, 1);
  // The source mask and its scaled copy.
  const int64_t bytes = built ? (int64_t)brush->maskWidth * brush->maskHeight * 2 : 0;
  if (built && bytes <= *budget) {
    built = BuildBrush(brush, 0);
    // The budget shrinks after a successful build, so a failed one costs the set nothing.
    if (built) *budget -= bytes;
  } else if (built) {
    DebugTraceQk("brush of %g pixels left unbuilt: the set's masks would take more than its budget", brush->diameter);
  }
  // Reset on the way out, or later failures of single brushes would go unreported.
  gQuietBuild = false;
  return built;
}

Path* BrushOutlinePath(const Brush* brush, double x, double y) {
  if (!brush || (brush->type != BRUSH_RECTANGULAR && brush->type != BRUSH_ELLIPTICAL)) return nullptr;
  Geometry g;
  g.r = brush->diameter / 2;
  g.h = g.r * brush->aspect;
  g.cosA = std::cos(brush->angle);
  g.sinA = std::sin(brush->angle);
  g.pa = CurrentPixelAspect();
  // OutlinePath subtracts its offset, hence the negated centre.
  return OutlinePath(brush, g, -x, -y);
}

int BuildBrush(Brush* brush, int sizeOnly) {
  if (!brush) return 0;
  // The old masks go first, even for a size-only build, so after a failure the brush has none.
  FreeBrushMask(brush);
  const double pa = CurrentPixelAspect();
  if (ProfileCurve* p = brush->profile) {
    p->scaleX = p->scaleY = 255;
    p->offsetX = p->offsetY = 0;
    p->minX = p->minY = 0.0;
    p->maxX = p->maxY = 1.0;
  }
  // Another type counts as built, without masks and with its size fields untouched.
  if (brush->type != BRUSH_RECTANGULAR && brush->type != BRUSH_ELLIPTICAL) {
    ForgetDabPositions(brush);
    return 1;
  }
  // The finite tests are needed beside the limits, because a NaN compared with a limit is false
  // and would pass.
  if (!std::isfinite(brush->diameter) || !std::isfinite(brush->aspect) || !std::isfinite(brush->angle) ||
      std::fabs(brush->diameter) > kMaxMaskSide || std::fabs(brush->diameter * brush->aspect) > kMaxMaskSide)
    return BuildFailed(brush, nullptr);

  Geometry g;
  g.r = brush->diameter / 2;
  g.h = g.r * brush->aspect;
  g.cosA = std::cos(brush->angle);
  g.sinA = std::sin(brush->angle);
  g.pa = pa;

  // 1. The outline's extent gives the mask origin.
  Path* path = OutlinePath(brush, g, 0, 0);
  if (!path || !PathInitRect(path, -1, -1, 0)) return BuildFailed(brush, path);
  // The floor keeps the sub-pixel position: an unrotated rectangle 5 wide on square pixels starts
  // at -2.5, gets the origin -3 and so runs from 0.5 to 5.5 in the mask.
  double fx = std::floor(path->extent[0]), fy = std::floor(path->extent[1]);
  // A non-anti-aliased ellipse no bigger than a pixel stamps exactly one pixel, wherever
  // its outline falls on the grid.
  bool aa = brush->flags & BRUSH_ANTIALIAS;
  bool onePixel = brush->type == BRUSH_ELLIPTICAL && !aa && path->extent[2] - path->extent[0] <= 1.0 &&
                  path->extent[3] - path->extent[1] <= 1.0;
  PathFree(path);

  // 2. The outline again, moved to the origin, filled in bands.
  path = OutlinePath(brush, g, fx, fy);
  if (!path) return BuildFailed(brush, nullptr);
  if (aa) path->flags |= PATH_ANTIALIAS;
  path->userData[0] = brush;
  if (!PathInitRect(path, -1, -1, 1)) return BuildFailed(brush, path);

  // 3. One spare column and row for the sub-pixel shift of dabs.
  LONG w1 = path->bounds[2] - path->bounds[0] + 1, h1 = path->bounds[3] - path->bounds[1] + 1;
  // An empty outline can give a negative size; with the spare column and row the mask is then
  // still 1 by 1.
  w1 = std::max<LONG>(w1, 0);
  h1 = std::max<LONG>(h1, 0);
  if (onePixel) w1 = h1 = 1;
  LONG mw = w1 + 1, mh = h1 + 1;
  // The earlier test limits the brush before it is turned. Rotation and a small pixel aspect can
  // still widen its mask, so the real size is tested too, before it is stored in the brush.
  if (mw > kMaxMaskSide || mh > kMaxMaskSide || (int64_t)mw * mh > kMaxMaskBytes) return BuildFailed(brush, path);
  brush->maskWidth = brush->scaledWidth = mw;
  brush->maskHeight = brush->scaledHeight = mh;
  if (sizeOnly) {
    PathFree(path);
    ForgetDabPositions(brush);
    return 1;
  }

  // 4. The masks.
  size_t bytes = (size_t)mw * mh;
  // The fill writes just the pixels it covers, so the source mask has to start out as zeros; the
  // scaled one is overwritten whole by the copy in step 7.
  brush->sourceMask = static_cast<UBYTE*>(AllocMemoryQk(bytes, 1));
  brush->scaledMask = static_cast<UBYTE*>(AllocMemoryQk(bytes, 0));
  if (!brush->sourceMask || !brush->scaledMask) return BuildFailed(brush, path);

  // 5. The profile table, cleared first so no entry of an earlier brush survives, scaled by
  // the flow (clamped to 0..1 so entries cannot wrap).
  memset(BrushProfileTable, 0, sizeof BrushProfileTable);
  if (brush->profile) RasterizeProfileCurve(brush->profile, BrushProfileTable);
  else memset(BrushProfileTable, 255, sizeof BrushProfileTable);
  // Flow counts for airbrushes alone. A flow of 32768 turns 255 into 127, while a factor of 65536
  // leaves entries as they are.
  LONG factor = (brush->flags & BRUSH_AIRBRUSH) ? std::clamp<LONG>(brush->flow, 0, 65536) : 65536;
  bool flat = true;
  for (UBYTE& e : BrushProfileTable) {
    e = (UBYTE)(((ULONG)e * (ULONG)factor >> 16) & 0xFF);
    flat = flat && e == 255;
  }

  // 6. The fill.
  gBuild.mask = brush->sourceMask;
  gBuild.width = mw;
  gBuild.height = mh;
  // The centre leaves out the spare column and row; counting them would shift the profile by half
  // a pixel.
  gBuild.centreX = w1 / 2.0;
  gBuild.centreY = h1 / 2.0;
  gBuild.pixelAspect = pa;
  gBuild.cosA = g.cosA;
  gBuild.sinA = g.sinA;
  // With a half-size of 0 the distance along that axis becomes 0 instead of infinite.
  gBuild.invR = g.r != 0 ? 1.0 / g.r : 0.0;
  gBuild.invH = g.h != 0 ? 1.0 / g.h : 0.0;
  gBuild.elliptical = brush->type == BRUSH_ELLIPTICAL;
  if (onePixel) {
    brush->sourceMask[0] = 255;
  } else {
    path->spanCallback = flat ? FlatSpans : ProfileSpans;
    PathFill(path, path->bounds[1], path->bounds[3], 0);
  }
  gBuild.mask = nullptr;

  // 7.
  memcpy(brush->scaledMask, brush->sourceMask, bytes);
  PathFree(path);
  ForgetDabPositions(brush);
  // Stored last, so the key describes complete masks and not a build that broke off.
  brush->built = KeyOf(brush);
  return 1;
}

// Both masks must exist before the key means anything. When they match, they are kept even if only
// the size was asked for.
int BuildBrushUnlessBuilt(Brush* brush, int sizeOnly) {
  if (brush && brush->sourceMask && brush->scaledMask && SameKey(brush->built, KeyOf(brush))) {
    ForgetDabPositions(brush);
    return 1;
  }
  return BuildBrush(brush, sizeOnly);
}

Brush* DuplicateBrush(const Brush* brush) {
  if (!brush) return nullptr;
  auto* b = static_cast<Brush*>(AllocMemoryQk(sizeof(Brush), 0));
  if (!b) return nullptr;
  *b = *brush;
  // The plain copy also took the original's links, name, masks and profile. They are cleared or
  // copied anew, as sharing them would free the same memory twice. The duplicate has no masks
  // until it is built.
  b->node.ln_Succ = b->node.ln_Pred = nullptr;
  b->node.ln_Name = nullptr;
  b->sourceMask = b->scaledMask = nullptr;
  b->profile = nullptr;
  if (brush->profile && !(b->profile = CopyProfileCurve(brush->profile))) {
    FreeMemoryQk(b);
    return nullptr;
  }
  return b;
}

// Does not unlink the brush, so one that is in BrushList has to be removed from it first, as
// FreeBrushList does.
void FreeBrush(Brush* brush) {
  if (!brush) return;
  FreeBrushMask(brush);
  FreeProfileCurve(brush->profile);
  FreeMemoryQk(brush);
}

void FreeBrushList() {
  if (BrushList.lh_TailPred) {  // set up at start-up
    while (Node* n = RemHead(&BrushList)) FreeBrush(reinterpret_cast<Brush*>(n));
  }
  // Just cleared, not freed: a current brush from the list has already gone with it.
  CurrentBrush = nullptr;
  FreeBrush(SpareBrush);
  SpareBrush = nullptr;
  // Posted after the pointers are cleared, so whoever reacts finds no freed brush.
  PostChange(CHANGE_BRUSH);
  DispatchChanges();
}

// Angles grow counter-clockwise on screen: (1, -1) gives about 0.785 and (-1, -1) about 2.356.
// Straight down gives 4.71239, and so does the zero vector, which never reaches the division.
double GetVectorAngle(double dx, double dy) {
  if (dx == 0) return dy >= 0 ? 4.71239 : 1.5708;
  const double t = std::atan(std::fabs(dy / dx));
  // Testing dy <= 0 makes a vector pointing right 0 and not a full turn.
  if (dx > 0) return dy <= 0 ? t : 6.283185 - t;
  return dy >= 0 ? 3.14159 + t : 3.14159 - t;
}

double GetVectorAngleAspect(double x, double y) {
  return GetVectorAngle(CurrentPixelAspect() * x, y);
}

// Sends the ends of the brush's two axes through the transform and reads diameter, angle and
// aspect back from them. At a plain scale of 2 a diameter of 10 becomes 20, with angle and aspect
// unchanged. The angle follows the first axis alone, so a skew that leaves the axes no longer
// square to each other is not fully kept.
void PrepareObjectBrush(Brush* brush, const ShapeBody* shape) {
  if (!brush || !shape) return;
  const double d = brush->diameter, a = brush->angle, pa = CurrentPixelAspect();
  const double h = d * brush->aspect;
  double ax = d * std::cos(a), ay = -d * pa * std::sin(a);
  double bx = h * std::sin(a) / pa, by = h * std::cos(a);
  double ox = 0, oy = 0;
  shape->ObjectToFrame(&ax, &ay);
  shape->ObjectToFrame(&bx, &by);
  shape->ObjectToFrame(&ox, &oy);
  // Subtracting the transformed origin removes the shape's position, leaving pure directions and
  // lengths.
  ax -= ox, ay -= oy, bx -= ox, by -= oy;
  const double diameter = std::sqrt(ax * ax + (ay / pa) * (ay / pa));
  brush->diameter = diameter;
  brush->angle = GetVectorAngleAspect(ax, ay);
  // A brush shrunk to nearly nothing gets aspect 1, which avoids dividing by a diameter near 0.
  brush->aspect = diameter <= 1e-6 ? 1.0 : pa * std::sqrt(bx * bx + (by / pa) * (by / pa)) / diameter;
}
