/*
 * Turns a list of colour tags and a list of opacity tags into four byte ramps of 1024 entries, and
 * maps a pixel to a ramp entry by one of four shapes. GradientSetup must run before painting: it
 * fills the shared coefficients, matrix, scale and ramps, which the pixel kernels then only read.
 * A gradient owned by an object also has a channel group, with one subgroup per tag added while it
 * is owned, so that points and tags can be keyed. GradientSetTime writes the values of a given
 * time back and sorts the tags again, since the ramps are built from ascending positions. The
 * stream that GradientWrite makes and GradientRead takes holds tag ids, not positions or colours.
 */
#include "engine/gradient.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/chunkio.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/project.h"
#include "engine/brush.h"
#include "engine/drawmodes.h"
#include "engine/engine_strings.h"

Gradient CurrentGradient;
LONG GradientType = GRADIENT_LINEAR;
// Coefficients of the linear shape, scaled by 65536, which is 1024 ramp entries with six fraction
// bits; LinearIndex shifts those bits out.
LONG GradientA = 0, GradientB = 0, GradientC = 0;
// Two rows of three that map a pixel into the gradient's own axes with the start point at the
// origin. The linear shape does not use it.
double GradientMatrix[6] = {1, 0, 0, 0, 1, 0};
// For the radial shape, ramp entries per unit of transformed distance; for the spiral, radians
// added per unit of distance.
double GradientScale = 0;
// Rows 0 to 2 are red, green and blue, row 3 is opacity.
UBYTE GradientRamps[4][1024];

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kInverseTwoPi = 0.15915494309189535;
constexpr LONG kGradientGroupCode = 5;
constexpr ULONG kTagGroupFlag = 0x400;
constexpr ULONG kKeyPoints = 0x80, kKeyTags = 0x100;  // KeyframeDefaults bits

ChannelRange kPointRange = {0, -1e30, 1e30, 2, 0, 10, 0, 1, 1, 1, 0, nullptr};
ChannelRange kTagRange = {RANGE_LIMITED, 0, 1, 3, 0, 0.1, 0, 1, 1, 0.01, 0, nullptr};

// A node without a successor is the list's end marker and not a channel, so an empty list gives
// null. The test of the head itself covers a list whose fields are still zero.
Channel* First(const Channel* g) {
  MinNode* n = g->children.mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<Channel*>(n) : nullptr;
}
Channel* Next(const Channel* c) {
  MinNode* n = c->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<Channel*>(n) : nullptr;
}
bool Linked(const Channel* c) { return c->node.mln_Succ && c->node.mln_Pred; }

// A null lh_TailPred marks a list that NewList has not set up yet; it counts as empty here.
template <class T>
T* FirstNode(const List* l) {
  Node* n = l->lh_Head;
  return (l->lh_TailPred && n && n->ln_Succ) ? reinterpret_cast<T*>(n) : nullptr;
}
template <class T>
T* NextNode(T* t) {
  Node* n = t->node.ln_Succ;
  return (n && n->ln_Succ) ? reinterpret_cast<T*>(n) : nullptr;
}

// Safe to repeat: NewList leaves lh_TailPred non-null, so a list that already holds tags is not
// reset.
void EnsureLists(Gradient* g) {
  if (!g->colorTags.lh_TailPred) NewList(&g->colorTags);
  if (!g->opacityTags.lh_TailPred) NewList(&g->opacityTags);
}

LONG CurrentWholeFrame() {
  const Document* d = CurrentDocument;
  return d ? (LONG)std::trunc(d->currentTime) : 0;
}

// Owned gradients only. CurrentGradient is excluded by address, so it holds plain values even if
// its object field is set.
bool HasChannels(const Gradient* g) { return g != &CurrentGradient && g->object; }

// The channel is given the address of the gradient's or tag's own field. The id is a fixed code
// that repeats in every tag (36 is the position in each), so tags are told apart by the id of
// their group.
void MakeValue(Channel* c, ChannelGroup* parent, const char* name, double* value, ChannelRange* range, LONG code,
               ULONG flags, bool animated, ObjectNode* object) {
  InitChannel(c, parent, name, value, range, animated ? 1 : 0, CurrentWholeFrame());
  c->id = code;
  c->flags |= flags;
  SetChannelOwner(c, object, OWNER_SHAPE_CHANNEL);
}

// The tag group after `after` (null: at the head) in the gradient group.
void LinkTagGroup(Gradient* g, ChannelGroup* group, Channel* after, const char* name) {
  // The group is initialised without a parent; its parent and its place among the siblings are set
  // below, because the order of tag groups matters to the callers.
  InitChannelGroup(group, nullptr, name);
  group->flags |= kTagGroupFlag;
  // A fresh id for now: GradientRead replaces it with the stored one, and GradientCopy with the
  // source's when ids are kept.
  group->id = AllocateObjectId();
  group->parent = &g->channels;
  SetChannelOwner(group, g->object, OWNER_SHAPE_CHANNEL);
  Insert(&g->channels.children, &group->node, after ? &after->node : nullptr);
}

// A colour or opacity tag's position and tangent channels, the first of its group.
template <class Tag>
void MakePlaceChannels(Tag* t, bool animated, ObjectNode* o) {
  MakeValue(&t->positionChannel, &t->group, EngineText(STR_CHANNEL_TAG_POSITION), &t->position, &kTagRange, 36,
            CHANNEL_SELECTED, animated, o);
  MakeValue(&t->tangent1Channel, &t->group, EngineText(STR_CHANNEL_TAG_TANGENT1), &t->tangent1, &kTagRange, 37,
            CHANNEL_SELECTED, animated, o);
  MakeValue(&t->tangent2Channel, &t->group, EngineText(STR_CHANNEL_TAG_TANGENT2), &t->tangent2, &kTagRange, 38,
            CHANNEL_SELECTED, animated, o);
}

// The tag must already be in colorTags, as its group is placed behind the group of the tag before
// it. The first tag has none before it and goes to the head.
void BuildColorTagChannels(Gradient* g, GradientColorTag* t) {
  GradientColorTag* before = nullptr;
  for (GradientColorTag* o = FirstNode<GradientColorTag>(&g->colorTags); o && o != t; o = NextNode(o)) before = o;
  LinkTagGroup(g, &t->group, before ? &before->group : nullptr, EngineText(STR_CHANNEL_COLOR_TAG));
  const bool animated = KeyframeDefaults & kKeyTags;
  ObjectNode* o = g->object;
  MakePlaceChannels(t, animated, o);
  MakeValue(&t->redChannel, &t->group, EngineText(STR_CHANNEL_RED), &t->color[0], &kTagRange, 39, 0x24000, animated, o);
  MakeValue(&t->greenChannel, &t->group, EngineText(STR_CHANNEL_GREEN), &t->color[1], &kTagRange, 40, 0x28000, animated,
            o);
  MakeValue(&t->blueChannel, &t->group, EngineText(STR_CHANNEL_BLUE), &t->color[2], &kTagRange, 41, 0x30000, animated, o);
}

void BuildOpacityTagChannels(Gradient* g, GradientOpacityTag* t) {
  // Opacity groups follow all colour groups: the first opacity tag is placed behind the last
  // colour tag's group, later ones behind their predecessor. With no colour tags either, it goes
  // to the head.
  Channel* after = nullptr;
  for (GradientOpacityTag* o = FirstNode<GradientOpacityTag>(&g->opacityTags); o && o != t; o = NextNode(o))
    after = &o->group;
  if (!after) {
    GradientColorTag* last = nullptr;
    for (GradientColorTag* c = FirstNode<GradientColorTag>(&g->colorTags); c; c = NextNode(c)) last = c;
    if (last) after = &last->group;
  }
  LinkTagGroup(g, &t->group, after, EngineText(STR_CHANNEL_OPACITY));
  const bool animated = KeyframeDefaults & kKeyTags;
  ObjectNode* o = g->object;
  MakePlaceChannels(t, animated, o);
  MakeValue(&t->opacityChannel, &t->group, EngineText(STR_CHANNEL_OPACITY), &t->opacity, &kTagRange, 42, 0, animated, o);
}

// After the last node whose position is smaller (so before nodes of an equal position).
template <class T>
void InsertByPosition(List* list, T* tag) {
  // Relies on a sorted list, since the walk stops at the first position that is not smaller.
  // Adding 0.5 to 0.2, 0.5, 0.8 puts it straight after 0.2.
  T* after = nullptr;
  for (T* o = FirstNode<T>(list); o && o->position < tag->position; o = NextNode(o)) after = o;
  Insert(list, &tag->node, after ? &after->node : nullptr);
}

template <class T>
void FreeTag(T* tag) {
  if (!tag) return;
  if (tag->node.ln_Succ && tag->node.ln_Pred) Remove(&tag->node);
  // A tag made without channels has a group with neither links nor children, and there is no tree
  // to free. The tree has to go before the tag, because the group and its channels are stored
  // inside the tag's memory.
  if (Linked(&tag->group) || (tag->group.children.mlh_TailPred && !IsListEmpty(&tag->group.children)))
    FreeChannelTree(&tag->group);
  FreeMemoryQk(tag);
}

// Channels of one tag group copied from another; 0 when memory ran out.
int CopyGroupKeys(Channel* from, Channel* to) {
  // The group's own keys first, then its children paired by order and not by id. This works
  // because both groups were filled by the same builder, so a change of the order there must apply
  // to both sides.
  if (!CopyChannelKeys(from, to)) return 0;
  Channel* a = First(from);
  Channel* b = First(to);
  for (; a && b; a = Next(a), b = Next(b))
    if (!CopyChannelKeys(a, b)) return 0;
  return 1;
}

// What a copied colour or opacity tag takes of its source besides its position and value:
// its id, its tangents and, between gradients with channels, its keys (and with keepIds its
// group's id).
template <class Tag>
int CopyTagRest(Tag* from, Tag* to, bool channels, LONG keepIds) {
  to->nodeId = from->nodeId;
  to->tangent1 = from->tangent1, to->tangent2 = from->tangent2;
  if (channels) {
    if (!CopyGroupKeys(&from->group, &to->group)) return 0;
    // Without keepIds the new group keeps the id that LinkTagGroup allocated, so two gradients in
    // one document do not share ids.
    if (keepIds) to->group.id = from->group.id;
  }
  return 1;
}

template <class T>
void SortList(List* list) {
  // Gathers the tags first, so that a list already in order is left untouched. Only the tag nodes
  // are moved; the channel groups keep their order in the tree.
  std::vector<T*> tags;
  bool sorted = true;
  double last = -1e300;
  for (T* t = FirstNode<T>(list); t; t = NextNode(t)) {
    if (t->position < last) sorted = false;
    last = t->position;
    tags.push_back(t);
  }
  if (sorted || tags.size() < 2) return;
  // A stable order: tags of equal position keep their order.
  for (size_t i = 1; i < tags.size(); ++i)
    for (size_t j = i; j > 0 && tags[j]->position < tags[j - 1]->position; --j) std::swap(tags[j], tags[j - 1]);
  // All nodes leave the list before the first is appended, so the list is rebuilt purely in the
  // sorted order.
  for (T* t : tags) Remove(&t->node);
  for (T* t : tags) AddTail(list, &t->node);
}

// Per-channel ramp of the tags of one list; value(tag, channel) gives a tag's value.
template <class T, class V>
void BuildRamp(List* list, UBYTE* ramp, V value, bool roundLeading) {
  T* first = FirstNode<T>(list);
  if (!first) return;
  // Entries before the first tag take its value: a first tag at 0.25 fills entries 0 to 255.
  const LONG lead = (LONG)std::trunc(1024.0 * first->position);
  for (LONG e = 0; e < lead && e < 1024; ++e) {
    const double v = value(first);
    // Colours round here and opacities truncate: a value of 0.5 gives 128 for a colour and 127 for
    // an opacity.
    const double b = roundLeading ? std::trunc(255.0 * v + 0.5) : std::trunc(255.0 * v);
    ramp[e] = (UBYTE)(b < 0 ? 0 : b > 255 ? 255 : b);
  }
  for (T* t = first; t; t = NextNode(t)) {
    T* n = NextNode(t);
    // The last tag is blended with itself, which holds its value up to entry 1023 whatever the
    // curve does.
    T* to = n ? n : t;
    const LONG i = (LONG)std::trunc(1024.0 * t->position);
    const LONG j = n ? (LONG)std::trunc(1024.0 * n->position) : 1024;
    // Tags that fall on the same entry span nothing, and skipping them also keeps the division
    // below from a zero divisor. Two tags at 0.5 make a hard edge: entry 511 still belongs to the
    // blend towards the first, entry 512 starts with the second.
    if (j <= i) continue;
    // P and Q are the slopes of the blend curve at its start and end. The cubic below runs from 0
    // to 1 for any P and Q; with both tangents 0 they are 1 and 1, the cubic and square terms
    // vanish, and the blend is linear.
    const double P = 1 - t->tangent2 + 2 * to->tangent1, Q = 1 - to->tangent1 + 2 * t->tangent2;
    const double step = 1.0 / (j - i);
    double sigma = 0;
    const double a = value(t), b = value(to);
    for (LONG e = i; e < j; ++e, sigma += step) {
      // Entries outside the ramp are skipped, but the loop still advances sigma, so a segment that
      // starts before 0 keeps its phase.
      if (e < 0 || e > 1023) continue;
      const double w = (P + Q - 2) * sigma * sigma * sigma + (3 - 2 * P - Q) * sigma * sigma + P * sigma;
      const double v = std::trunc(255.0 * ((1 - w) * a + w * b) + 0.5);
      // Limited before the cast, so that a value beyond the byte range does not wrap.
      ramp[e] = (UBYTE)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

// The negated test also sends a NaN to 0, and both limits are applied while the value is still a
// double, before the cast could overflow.
inline LONG ClampIndex(double e) {
  if (!(e > 0)) return 0;
  if (e >= 1023) return 1023;
  return (LONG)e;
}

// The ramp colour at the index into the colour kernel, the coverage scaled by the opacity.
inline void Finish(LONG x, LONG y, LONG e, const PaintContext* context) {
  if (e < 0) e = 0;
  if (e > 1023) e = 1023;
  // Ramp bytes go back to 0..1. A coverage of 0.5 at an opacity byte of 51 becomes 0.1. The colour
  // kernel gets this new context, and the caller's stays unchanged.
  PaintContext c{GradientRamps[0][e] / 255.0, GradientRamps[1][e] / 255.0, GradientRamps[2][e] / 255.0,
                 context->coverage * GradientRamps[3][e] / 255.0, context->strength};
  if (DrawModeColorKernel) DrawModeColorKernel(x, y, &c);
}

inline void Rotated(LONG x, LONG y, double* u, double* v) {
  const double* m = GradientMatrix;
  *u = m[0] * x + m[1] * y + m[2];
  *v = m[3] * x + m[4] * y + m[5];
}

// The sum is 64-bit because a coefficient times a coordinate can exceed 32 bits; the 32 rounds to
// the nearest entry. With a line from x 0 to 256 at angle 0, GradientB is 256 and the others 0, so
// x = 128 gives 32800 >> 6 = 512. Pixels beyond either end take the first or last entry.
LONG LinearIndex(LONG x, LONG y) {
  const int64_t s = (int64_t)GradientB * x + (int64_t)GradientA * y + GradientC + 32;
  return (LONG)std::clamp<int64_t>(s >> 6, 0, 1023);
}
// With no rotation, an aspect of 1 and an end point 100 across and 50 down, the scale is 1024 /
// 5000. A pixel 50 to the right of the start has u = 2500 and v = 0, which gives entry 512, half
// way to the ellipse's edge.
LONG RadialIndex(LONG x, LONG y) {
  double u, v;
  Rotated(x, y, &u, &v);
  return ClampIndex(std::trunc(GradientScale * std::sqrt(u * u + v * v)));
}
// One turn spreads over the ramp: an angle of pi gives 511.
LONG AngularIndex(LONG x, LONG y) {
  double u, v;
  Rotated(x, y, &u, &v);
  return ClampIndex(std::trunc(GetVectorAngleAspect(u, v) * 1023.0 * kInverseTwoPi));
}
// The angle plus a share that grows with the distance from the start, so the ramp winds outwards
// and repeats each full turn.
LONG SpiralIndex(LONG x, LONG y) {
  double u, v;
  Rotated(x, y, &u, &v);
  const double p = CurrentPixelAspect();
  double w = GetVectorAngleAspect(u, v) + GradientScale * std::sqrt(u * u + (v / p) * (v / p));
  // Whole turns at once, then the steps of the subtraction (w ends in (0, 2 pi]).
  if (w > kTwoPi) {
    // For w = 20 this finds three turns too many and takes off two at once, leaving about 7.43;
    // the loop takes off the last and ends at about 1.15. Far pixels thus need no long loop.
    const double turns = std::ceil(w / kTwoPi) - 1;
    if (turns > 1) w -= (turns - 1) * kTwoPi;
    while (w > kTwoPi) w -= kTwoPi;
  }
  return ClampIndex(std::trunc(w * 1023.0 * kInverseTwoPi));
}

// Casting a double outside the range of LONG is undefined, so a large coefficient, as from a very
// short line far from the origin, is held at the limit. A NaN becomes 0.
LONG Saturate32(double v) {
  const double t = std::trunc(v);
  if (!(t == t)) return 0;
  return (LONG)std::clamp(t, -2147483648.0, 2147483647.0);
}

}  // namespace

// --- Tags ---------------------------------------------------------------------------------

namespace {

// A tag by position, or (a tag read from a file, created empty) after every tag there is.
GradientColorTag* AddColorTag(Gradient* g, double position, const double color[4], bool last) {
  if (!g) return nullptr;
  EnsureLists(g);
  auto* t = static_cast<GradientColorTag*>(AllocMemoryQk(sizeof(GradientColorTag), 1));
  if (!t) return nullptr;
  t->position = position;
  if (color) memcpy(t->color, color, sizeof t->color);
  // Used while reading, when every position is still 0: sorting in would put each tag before its
  // equals and reverse the file's order.
  if (last) AddTail(&g->colorTags, &t->node);
  else InsertByPosition(&g->colorTags, t);
  // Only after the tag is in the list, as BuildColorTagChannels finds the group's place by walking
  // it.
  if (HasChannels(g)) BuildColorTagChannels(g, t);
  return t;
}

GradientOpacityTag* AddOpacityTag(Gradient* g, double position, double opacity, bool last) {
  if (!g) return nullptr;
  EnsureLists(g);
  auto* t = static_cast<GradientOpacityTag*>(AllocMemoryQk(sizeof(GradientOpacityTag), 1));
  if (!t) return nullptr;
  t->position = position;
  t->opacity = opacity;
  if (last) AddTail(&g->opacityTags, &t->node);
  else InsertByPosition(&g->opacityTags, t);
  // As with colour tags, the list must hold the tag before its channels are built.
  if (HasChannels(g)) BuildOpacityTagChannels(g, t);
  return t;
}

}  // namespace

GradientColorTag* GradientAddColorTag(Gradient* g, double position, const double color[4]) {
  return AddColorTag(g, position, color, false);
}

GradientOpacityTag* GradientAddOpacityTag(Gradient* g, double position, double opacity) {
  return AddOpacityTag(g, position, opacity, false);
}

void GradientFreeColorTag(GradientColorTag* tag) { FreeTag(tag); }
void GradientFreeOpacityTag(GradientOpacityTag* tag) { FreeTag(tag); }

// Empties both lists and leaves them ready for new tags. The gradient itself, its end points and
// their channels stay.
void FreeGradientTags(Gradient* g) {
  if (!g) return;
  if (g->colorTags.lh_TailPred)
    while (Node* n = RemHead(&g->colorTags)) FreeTag(reinterpret_cast<GradientColorTag*>(n));
  if (g->opacityTags.lh_TailPred)
    while (Node* n = RemHead(&g->opacityTags)) FreeTag(reinterpret_cast<GradientOpacityTag*>(n));
}

void GradientSortTags(Gradient* g) {
  if (!g) return;
  EnsureLists(g);
  SortList<GradientColorTag>(&g->colorTags);
  SortList<GradientOpacityTag>(&g->opacityTags);
}

// --- Channels -----------------------------------------------------------------------------

void GradientCreateChannels(Gradient* g, ObjectNode* object) {
  // The object's channel root must exist already. Tags added before this call get no channels from
  // it; those added afterwards do, because setting g->object makes HasChannels true.
  if (!g || !object) return;
  EnsureLists(g);
  g->object = object;
  ChannelGroup* root = object->channels;
  InitChannelGroup(&g->channels, nullptr, EngineText(STR_CHANNEL_GRADIENT));
  g->channels.id = kGradientGroupCode;
  g->channels.parent = root;
  SetChannelOwner(&g->channels, object, OWNER_SHAPE_CHANNEL);
  // The gradient group goes directly behind the root's first child group, or to the head when the
  // root has none.
  Channel* firstGroup = nullptr;
  for (Channel* c = First(root); c; c = Next(c))
    if (c->flags & CHANNEL_GROUP) {
      firstGroup = c;
      break;
    }
  Insert(&root->children, &g->channels.node, firstGroup ? &firstGroup->node : nullptr);
  // The end points and the tags follow separate bits of KeyframeDefaults, so one may start
  // animated without the other.
  const bool animated = KeyframeDefaults & kKeyPoints;
  MakeValue(&g->startXChannel, &g->channels, EngineText(STR_CHANNEL_START_X), &g->startX, &kPointRange, 32,
            CHANNEL_SELECTED, animated, object);
  MakeValue(&g->startYChannel, &g->channels, EngineText(STR_CHANNEL_START_Y), &g->startY, &kPointRange, 33,
            CHANNEL_SELECTED, animated, object);
  MakeValue(&g->endXChannel, &g->channels, EngineText(STR_CHANNEL_END_X), &g->endX, &kPointRange, 34, CHANNEL_SELECTED,
            animated, object);
  MakeValue(&g->endYChannel, &g->channels, EngineText(STR_CHANNEL_END_Y), &g->endY, &kPointRange, 35, CHANNEL_SELECTED,
            animated, object);
}

void GradientSetTime(Gradient* g, double time) {
  if (!g) return;
  if (HasChannels(g)) {
    for (Channel* c : {&g->startXChannel, &g->startYChannel, &g->endXChannel, &g->endYChannel})
      if (c->range) UpdateChannelValue(c, time);
    for (GradientColorTag* t = FirstNode<GradientColorTag>(&g->colorTags); t; t = NextNode(t))
      for (Channel* c = First(&t->group); c; c = Next(c)) UpdateChannelValue(c, time);
    for (GradientOpacityTag* t = FirstNode<GradientOpacityTag>(&g->opacityTags); t; t = NextNode(t))
      for (Channel* c = First(&t->group); c; c = Next(c)) UpdateChannelValue(c, time);
  }
  // Animated positions can cross: a tag moving from 0.2 to 0.8 passes one fixed at 0.5, and
  // BuildRamp needs them in order again.
  GradientSortTags(g);
}

// The destination's tags are freed before the source's are read, so the two must be different
// gradients. On 0 the destination has lost its old tags and may hold only part of the new ones.
int GradientCopy(const Gradient* src, Gradient* dst, LONG keepIds, LONG leavePoints) {
  if (!src || !dst) return 0;
  EnsureLists(dst);
  FreeGradientTags(dst);
  dst->type = src->type;
  dst->direction = src->direction;
  dst->reserved = src->reserved;
  // Keys are copied only between two gradients with channels. Otherwise the destination gets just
  // the plain values the source holds at the moment.
  const bool srcChannels = HasChannels(src), dstChannels = HasChannels(dst);
  if (srcChannels && dstChannels && !CopyChannelKeys(const_cast<Channel*>(&src->channels), &dst->channels)) return 0;
  if (!leavePoints) {
    dst->startX = src->startX, dst->startY = src->startY, dst->endX = src->endX, dst->endY = src->endY;
    if (srcChannels && dstChannels) {
      const Channel* from[] = {&src->startXChannel, &src->startYChannel, &src->endXChannel, &src->endYChannel};
      Channel* to[] = {&dst->startXChannel, &dst->startYChannel, &dst->endXChannel, &dst->endYChannel};
      for (int i = 0; i < 4; ++i)
        if (!CopyChannelKeys(const_cast<Channel*>(from[i]), to[i])) return 0;
    }
  }
  List* colors = const_cast<List*>(&src->colorTags);
  for (GradientColorTag* t = FirstNode<GradientColorTag>(colors); t; t = NextNode(t)) {
    // Adding the tag also builds its channels when dst has them, so CopyTagRest finds a group to
    // copy the keys into.
    GradientColorTag* n = GradientAddColorTag(dst, t->position, t->color);
    if (!n || !CopyTagRest(t, n, srcChannels && dstChannels, keepIds)) return 0;
  }
  List* opacities = const_cast<List*>(&src->opacityTags);
  for (GradientOpacityTag* t = FirstNode<GradientOpacityTag>(opacities); t; t = NextNode(t)) {
    GradientOpacityTag* n = GradientAddOpacityTag(dst, t->position, t->opacity);
    if (!n || !CopyTagRest(t, n, srcChannels && dstChannels, keepIds)) return 0;
  }
  return 1;
}

void GradientApplyDirectionToBox(Gradient* g, double L, double T, double width, double height, LONG frame) {
  if (!g) return;
  // The far edges are the last pixels inside the box: 100 wide from 0 ends at 99.
  const double R = L + width - 1, B = T + height - 1;
  struct Points {
    double sx, sy, ex, ey;
  } p;
  // Angles turn counter-clockwise on a y axis that points down, so 90 runs from bottom to top. A
  // direction that is not listed keeps the present points.
  switch (g->direction) {
    case 0: p = {L, B / 2, R, B / 2}; break;
    case 45: p = {L, B, R, T}; break;
    case 90: p = {R / 2, B, R / 2, T}; break;
    case 135: p = {R, B, L, T}; break;
    case 180: p = {R, B / 2, L, B / 2}; break;
    case 225: p = {R, T, L, B}; break;
    case 270: p = {R / 2, T, R / 2, B}; break;
    case 315: p = {L, T, R, B}; break;
    default: p = {g->startX, g->startY, g->endX, g->endY}; break;
  }
  if (g->type == GRADIENT_ANGULAR || g->type == GRADIENT_SPIRAL) {
    p.sx = R / 2, p.sy = B / 2;
  } else if (g->type == GRADIENT_RADIAL) {
    // The radial shape ignores the direction. Its end point is a corner, since GradientSetup takes
    // both half axes of the ellipse from that one point.
    p = {R / 2, B / 2, R, B};
  }
  g->startX = p.sx, g->startY = p.sy, g->endX = p.ex, g->endY = p.ey;
  if (HasChannels(g))
    for (Channel* c : {&g->startXChannel, &g->startYChannel, &g->endXChannel, &g->endYChannel}) SetChannelKey(c, frame);
}

// --- Set-up and kernels -------------------------------------------------------------------

void GradientSetup(Gradient* g, double x0, double y0, double x1, double y1, double R) {
  if (!g) return;
  EnsureLists(g);
  // 1.
  GradientType = g->type;
  const double dx = x1 - x0, dy = y1 - y0;
  const double theta = GetVectorAngleAspect(dx, dy);
  const double c = std::cos(theta), s = std::sin(theta);
  const double p = CurrentPixelAspect();
  double* M = GradientMatrix;
  switch (g->type) {
    case GRADIENT_LINEAR: {  // 2.
      const double len2 = dx * dx + dy * dy;
      // When both ends coincide k is 0, so all three coefficients are 0 and every pixel takes
      // entry 0.
      const double k = len2 != 0 ? 1.0 / std::sqrt(len2) : 0.0;
      GradientB = Saturate32(65536.0 * k * c);
      GradientA = Saturate32(-65536.0 * k * s / p);
      GradientC = Saturate32(65536.0 * (y0 * k * s / p - x0 * k * c));
      break;
    }
    case GRADIENT_RADIAL: {  // 3.
      const double cr = std::cos(R), sr = std::sin(R);
      // The half axes of the ellipse: the end point's offset along each turned axis. If either is
      // 0 the scale is 0, and the whole area takes the first entry.
      const double a = std::fabs(cr * dx - sr * dy / p), b = std::fabs(p * sr * dx + cr * dy);
      GradientScale = (a != 0 && b != 0) ? 1024.0 / (a * b) : 0.0;
      // Each row is multiplied by the other axis and the scale divides by both, which amounts to
      // dividing each offset by its own half axis.
      M[0] = b * cr, M[1] = -b * sr / p, M[3] = a * p * sr, M[4] = a * cr;
      // The last column moves the start point to the origin.
      M[2] = -(x0 * M[0] + y0 * M[1]), M[5] = -(x0 * M[3] + y0 * M[4]);
      break;
    }
    default: {  // 4.
      M[0] = c, M[1] = -s / p, M[3] = p * s, M[4] = c;
      M[2] = -(x0 * M[0] + y0 * M[1]), M[5] = -(x0 * M[3] + y0 * M[4]);
      if (g->type == GRADIENT_SPIRAL) {
        // The end point goes through the matrix just built, so the last column has to be set
        // first.
        const double ue = M[0] * x1 + M[1] * y1 + M[2], ve = M[3] * x1 + M[4] * y1 + M[5];
        const double d = std::sqrt(ue * ue + ve * ve);
        // One full turn is added over the distance d; with d = 0 nothing is added and only the
        // angle remains.
        GradientScale = d != 0 ? kTwoPi / d : 0.0;
      }
      break;
    }
  }
  // 5.
  if (IsListEmpty(&g->colorTags)) {
    // Without colour tags the ramp is flat in the foreground colour, truncated and not rounded.
    const double fg[3] = {ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue};
    for (int ch = 0; ch < 3; ++ch) {
      const double b = std::trunc(255.0 * fg[ch]);
      memset(GradientRamps[ch], (int)(b < 0 ? 0 : b > 255 ? 255 : b), 1024);
    }
  } else {
    for (int ch = 0; ch < 3; ++ch)
      BuildRamp<GradientColorTag>(&g->colorTags, GradientRamps[ch], [ch](GradientColorTag* t) { return t->color[ch]; },
                                  true);
  }
  // 6.
  if (IsListEmpty(&g->opacityTags)) memset(GradientRamps[3], 255, 1024);
  else BuildRamp<GradientOpacityTag>(&g->opacityTags, GradientRamps[3], [](GradientOpacityTag* t) { return t->opacity; }, false);
  // The kernel of the type now, on this thread: the parts only call it.
  if (PaintSource == PAINT_GRADIENT && EffectivePixelKernel == GradientDispatchKernel)
    EffectivePixelKernel = GradientGetKernel(g);
}

// Answers for the gradient last passed to GradientSetup, by the same index functions as the
// kernels; -1 means a type without a shape.
LONG GradientRampIndex(LONG x, LONG y) {
  switch (GradientType) {
    case GRADIENT_LINEAR: return LinearIndex(x, y);
    case GRADIENT_RADIAL: return RadialIndex(x, y);
    case GRADIENT_ANGULAR: return AngularIndex(x, y);
    case GRADIENT_SPIRAL: return SpiralIndex(x, y);
    default: return -1;
  }
}

void GradientLinearKernel(LONG x, LONG y, PaintContext* context) { Finish(x, y, LinearIndex(x, y), context); }
void GradientRadialKernel(LONG x, LONG y, PaintContext* context) { Finish(x, y, RadialIndex(x, y), context); }
void GradientAngularKernel(LONG x, LONG y, PaintContext* context) { Finish(x, y, AngularIndex(x, y), context); }
void GradientSpiralKernel(LONG x, LONG y, PaintContext* context) { Finish(x, y, SpiralIndex(x, y), context); }

// Reached only where no set-up installed a kernel: it calls the one of the type without
// writing the shared pointer, which parts on other threads may be reading.
void GradientDispatchKernel(LONG x, LONG y, PaintContext* context) {
  switch (GradientType) {
    case GRADIENT_LINEAR: GradientLinearKernel(x, y, context); break;
    case GRADIENT_RADIAL: GradientRadialKernel(x, y, context); break;
    case GRADIENT_ANGULAR: GradientAngularKernel(x, y, context); break;
    case GRADIENT_SPIRAL: GradientSpiralKernel(x, y, context); break;
    // An unknown type paints nothing.
    default: break;
  }
}

// A null gradient or an unknown type gets the dispatcher, which decides by GradientType at each
// call.
PixelKernel GradientGetKernel(Gradient* g) {
  if (!g) return GradientDispatchKernel;
  switch (g->type) {
    case GRADIENT_LINEAR: return GradientLinearKernel;
    case GRADIENT_RADIAL: return GradientRadialKernel;
    case GRADIENT_ANGULAR: return GradientAngularKernel;
    case GRADIENT_SPIRAL: return GradientSpiralKernel;
    default: return GradientDispatchKernel;
  }
}

// --- Files --------------------------------------------------------------------------------

void TakeStoredObjectId(Channel* group, LONG id) {
  if (!group) return;
  // An id that cannot be claimed leaves the group marked as unnumbered, without disturbing other
  // channels.
  if (!ClaimStoredId(id)) {
    group->id = UNNUMBERED_ID;
    return;
  }
  if (id >= FIRST_OBJECT_ID && CurrentDocument) {
    // Another channel with the id may be reached more than once only through a damaged
    // tree; each is given a fresh id.
    for (int guard = 0; guard < 64; ++guard) {
      Channel* holder = FindChannelById(&CurrentDocument->channels.children, id);
      if (!holder || holder == group) break;
      holder->id = AllocateObjectId();
    }
  }
  // Set only after other holders were renumbered: the stored id stays with the group that was
  // read, and the channel in its way takes the new one.
  group->id = id;
}

int GradientWrite(QkFileInfo* file, const Gradient* g) {
  // The -1 stands where the type would be, and GradientRead takes it as no gradient.
  if (!g) return WriteLongBE(file, -1);
  if (!WriteLongBE(file, g->type) || !WriteLongBE(file, g->direction) || !WriteLongBE(file, g->reserved)) return 0;
  auto count = [](const List* l) {
    LONG n = 0;
    if (l->lh_TailPred)
      for (Node* x = l->lh_Head; x && x->ln_Succ; x = x->ln_Succ) ++n;
    return n;
  };
  List* colors = const_cast<List*>(&g->colorTags);
  List* opacities = const_cast<List*>(&g->opacityTags);
  if (!WriteLongBE(file, count(colors))) return 0;
  // Two longs a tag, the group's id and then the tag's own. GradientRead's size check counts on
  // these eight bytes, so both must change together.
  for (GradientColorTag* t = FirstNode<GradientColorTag>(colors); t; t = NextNode(t))
    if (!WriteLongBE(file, t->group.id) || !WriteLongBE(file, t->nodeId)) return 0;
  if (!WriteLongBE(file, count(opacities))) return 0;
  for (GradientOpacityTag* t = FirstNode<GradientOpacityTag>(opacities); t; t = NextNode(t))
    if (!WriteLongBE(file, t->group.id) || !WriteLongBE(file, t->nodeId)) return 0;
  return 1;
}

int GradientRead(QkFileInfo* file, Gradient** slot, ObjectNode* object) {
  LONG first = 0;
  if (ReadLongBE(file, &first) != 4) return 0;
  // Success with no gradient: the slot is not written, so the caller must have set it beforehand.
  if (first == -1) return 1;
  auto* g = static_cast<Gradient*>(AllocMemoryQk(sizeof(Gradient), 1));
  if (!g) return 0;
  NewList(&g->colorTags);
  NewList(&g->opacityTags);
  // Handed over before the rest is read, so after a later failure the caller holds the partly read
  // gradient.
  if (slot) *slot = g;
  // Before any tag is added, so that each tag gets a group that can take its stored id.
  if (object) GradientCreateChannels(g, object);
  if (ProjectVersionAtLeast(2, 2)) {
    LONG direction = 0;
    g->type = first;
    if (ReadLongBE(file, &direction) != 4) return 0;
    g->direction = direction;
  } else if (first >= 1 && first <= 7) {
    // Projects before 2.2 keep shape and direction in one number and have no direction field to
    // read: 3 becomes linear at 135 degrees, 8 becomes radial.
    g->type = GRADIENT_LINEAR, g->direction = 45 * first;
  } else if (first == 8) {
    g->type = GRADIENT_RADIAL, g->direction = 0;
  } else {
    g->type = GRADIENT_LINEAR, g->direction = 0;
  }
  LONG reserved = 0;
  if (ReadLongBE(file, &reserved) != 4) return 0;
  g->reserved = reserved;
  // Eight bytes a tag: a count the file cannot hold is damage, not a size to allocate.
  auto plausible = [file](LONG n) {
    // The product is 64-bit because a damaged count such as 536870912 times 8 would wrap to 0 in
    // 32 bits and pass.
    const int64_t left = (int64_t)FileSizeQk(file) - SeekFileQk(file, 0, QK_SEEK_CURRENT);
    return n >= 0 && (int64_t)n * 8 <= left;
  };
  LONG n = 0;
  if (ReadLongBE(file, &n) != 4 || !plausible(n)) return 0;
  for (LONG i = 0; i < n; ++i) {
    LONG groupId = 0, nodeId = 0;
    if (ReadLongBE(file, &groupId) != 4 || ReadLongBE(file, &nodeId) != 4) return 0;
    // Empty, in file order: the positions and colours come with the channel chunks, and a
    // tag whose chunks never come keeps these (never a placeholder of the reader's).
    GradientColorTag* t = AddColorTag(g, 0, nullptr, true);
    if (!t) return 0;
    t->nodeId = nodeId;
    // Without channels there is no group to carry the id, so it is read only to keep the place in
    // the file.
    if (HasChannels(g)) TakeStoredObjectId(&t->group, groupId);
  }
  if (ReadLongBE(file, &n) != 4 || !plausible(n)) return 0;
  for (LONG i = 0; i < n; ++i) {
    LONG groupId = 0, nodeId = 0;
    if (ReadLongBE(file, &groupId) != 4 || ReadLongBE(file, &nodeId) != 4) return 0;
    // Read after the colour tags, so the first opacity group finds the last colour group to stand
    // behind.
    GradientOpacityTag* t = AddOpacityTag(g, 0, 0, true);
    if (!t) return 0;
    t->nodeId = nodeId;
    if (HasChannels(g)) TakeStoredObjectId(&t->group, groupId);
  }
  return 1;
}
