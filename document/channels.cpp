/*
 * Keeps animated values as trees of channels, each with a list of keys in frame order, and turns
 * those keys into curves. RecomputeChannel works out polynomial coefficients for the segment that
 * starts at each key, and EvaluateChannel reads them, so a key edit without a recompute leaves the
 * old segments in force. UpdateChannelValue then stores the result in the double that the channel
 * points at. The path functions write one channel's place relative to another as text and resolve
 * such text again, helped inside a ChannelLookupScope by file-wide child indexes that FreeChannel
 * clears.
 */
#include "channels.h"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/changes.h"
#include "core/globals.h"
#include "core/textutil.h"
#include "document/document_services.h"
#include "objects.h"

// The two plugin kinds are resolved through DocumentServices. Kinds numbered from OWNER_OBJECT to
// OWNER_SHAPE_CHANNEL are cast straight to ObjectNode, so a new kind placed between those two must
// have an ObjectNode as its owner.
ObjectNode* ChannelObject(Channel* channel) {
  if (!channel || !channel->owner) return nullptr;
  switch (channel->ownerKind) {
    case OWNER_PLUGIN_GROUP:
    case OWNER_EFFECT_PARAMETER:
      return DocumentServices.PluginInstanceObject(channel->owner);
    default:
      // Documents and footage are no objects, nor is a tracker.
      if (channel->ownerKind >= OWNER_OBJECT && channel->ownerKind <= OWNER_SHAPE_CHANNEL)
        return static_cast<ObjectNode*>(channel->owner);
      return nullptr;
  }
}

namespace {

void ForgetChildIndexes();

// Keys and children are linked through their first member.
Keypoint* AsKey(MinNode* n) { return (n && n->mln_Succ) ? reinterpret_cast<Keypoint*>(n) : nullptr; }
// A node without a successor is the tail end of the list header, not an element, so walks stop
// there with null.
Channel* AsChannel(MinNode* n) { return (n && n->mln_Succ) ? reinterpret_cast<Channel*>(n) : nullptr; }

Keypoint* FirstKey(const Channel* c) { return AsKey(c->keys.mlh_Head); }
// In an empty list mlh_TailPred points back at the header, whose predecessor field is null, so the
// test on mln_Pred gives null there as well.
Keypoint* LastKey(const Channel* c) {
  MinNode* n = c->keys.mlh_TailPred;
  return (n && n->mln_Pred) ? reinterpret_cast<Keypoint*>(n) : nullptr;
}
Keypoint* NextKey(Keypoint* k) { return AsKey(k->node.mln_Succ); }
Keypoint* PrevKey(Keypoint* k) {
  MinNode* p = k->node.mln_Pred;
  return (p && p->mln_Pred) ? reinterpret_cast<Keypoint*>(p) : nullptr;
}
Channel* FirstChild(const Channel* c) { return AsChannel(c->children.mlh_Head); }
Channel* NextSibling(Channel* c) { return AsChannel(c->node.mln_Succ); }

// A channel made without a parent keeps the null links of its zeroed record; FreeChannel uses this
// to avoid unlinking a root from a list it is not in.
bool IsLinked(const Channel* c) { return c->node.mln_Succ && c->node.mln_Pred; }

// Groups have no value pointer and fall back to storedValue.
double LiveValue(const Channel* c) { return c->value ? *c->value : c->storedValue; }

bool ReadingProject() { return (OptionFlags & OPT_READING_PROJECT) != 0; }

// A lock on a group holds for everything below it, so the whole parent chain is checked.
bool LockedHere(const Channel* c) {
  for (const Channel* a = c; a; a = a->parent)
    if (a->flags & CHANNEL_LOCKED) return true;
  return false;
}

// a / b, or fallback where b would make it meaningless (keys read from files may share a
// frame or run backwards).
double SafeDiv(double a, double b, double fallback) {
  if (b == 0.0) return fallback;
  const double q = a / b;
  return std::isfinite(q) ? q : fallback;
}

// Folds ASCII letters only, whatever the locale. LowerAscii must fold the same way, or names that
// match here would be missed in the child index.
bool EqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

// The key comes back unlinked. The caller must insert it so that frames stay ascending, because
// the searches and the evaluation depend on that order.
Keypoint* NewKey(LONG frame, double value, LONG kind) {
  Keypoint* k = static_cast<Keypoint*>(AllocMemoryQk(sizeof(Keypoint), 1));
  if (!k) return nullptr;
  k->frame = frame;
  k->value = value;
  k->kind = kind;
  k->inWeight = k->outWeight = 1.0;
  return k;
}

// Widens the frame range of the object that owns the channel, and of every group above it.
void WidenOwnerRange(Channel* channel, LONG frame) {
  if (!channel->owner || ReadingProject()) return;
  ObjectNode* object = ChannelObject(channel);
  bool changed = false;
  // Elements 1 and 2 act as the first and last frame: a range of 10 to 50 given frame 60 becomes
  // 10 to 60. The walk goes on past a parent that already fits, and one change is posted at the
  // end for the whole chain.
  for (ObjectNode* o = object; o; o = o->parent) {
    if (o->timeRange[1] > frame) o->timeRange[1] = frame, changed = true;
    if (o->timeRange[2] < frame) o->timeRange[2] = frame, changed = true;
  }
  if (changed) PostChange(CHANGE_OBJECT_DATA);
}

// The channels a key edit reaches: the channel itself and, when it is selected, every
// selected sibling; only channels with a range take keys.
template <class F>
void ForEachKeyedSibling(Channel* channel, F f) {
  if (!channel->parent) {
    if (channel->range) f(channel);
    return;
  }
  const bool selected = (channel->flags & CHANNEL_SELECTED) != 0;
  // The next sibling is read after f returns, so f may edit a channel's keys but must not unlink
  // or free the channel.
  for (Channel* c = FirstChild(channel->parent); c; c = NextSibling(c)) {
    if (!c->range) continue;
    if (c == channel || (selected && (c->flags & CHANNEL_SELECTED))) f(c);
  }
}

}  // namespace

const char* KeyKindName(LONG kind) {
  static const char* const names[] = {"linear", "cubic", "catmull", "constant", "bspline", "hermite"};
  return (kind >= 1 && kind <= 6) ? names[kind - 1] : nullptr;
}

// --- Creation and freeing -------------------------------------------------------------------

Channel* InitChannel(Channel* memory, ChannelGroup* parent, const char* name, double* value,
                     ChannelRange* range, LONG animated, LONG firstFrame) {
  // Without a value to point at there is no channel. When memory is passed in, the record stays
  // the caller's: FreeChannel releases just the records flagged CHANNEL_ALLOCATED.
  if (!value) return nullptr;
  Channel* c = memory ? memory : static_cast<Channel*>(AllocMemoryQk(sizeof(Channel), 1));
  if (!c) return nullptr;
  // This wipes the links too, so a record passed in must not be in a list or still hold keys.
  memset(c, 0, sizeof *c);
  if (!memory) c->flags |= CHANNEL_ALLOCATED;
  c->parent = parent;
  c->name = name;
  c->value = value;
  c->range = range;
  c->defaultInterpolation = KEY_HERMITE;
  c->storedValue = *value;
  if (!animated) c->flags |= CHANNEL_STATIC;
  NewList(&c->children);
  NewList(&c->keys);
  if (parent) AddTail(&parent->children, &c->node);
  // Comes last because the first key takes its value and kind from the fields set above. If the
  // key can't be allocated, the channel is still returned, and EvaluateChannel gives its live
  // value.
  AddFirstChannelKey(c, firstFrame);
  return c;
}

Channel* InitChannelById(Channel* memory, ChannelGroup* parent, ULONG nameId, double* value,
                         ChannelRange* range, LONG animated, LONG firstFrame) {
  return InitChannel(memory, parent, nameId ? GetStringQk(nameId) : nullptr, value, range, animated,
                     firstFrame);
}

// A group is a channel record with no value, range or keys, so the tree walks treat both alike. As
// with InitChannel, the memory is zeroed first and the allocated flag is set just for a record
// made here.
ChannelGroup* InitChannelGroup(ChannelGroup* memory, ChannelGroup* parent, const char* name) {
  ChannelGroup* g = memory ? memory : static_cast<ChannelGroup*>(AllocMemoryQk(sizeof(Channel), 1));
  if (!g) return nullptr;
  memset(g, 0, sizeof *g);
  g->flags = CHANNEL_GROUP_BITS | (memory ? 0u : (ULONG)CHANNEL_ALLOCATED);
  g->parent = parent;
  g->name = name;
  NewList(&g->children);
  NewList(&g->keys);
  if (parent) AddTail(&parent->children, &g->node);
  return g;
}

ChannelGroup* InitChannelGroupById(ChannelGroup* memory, ChannelGroup* parent, ULONG nameId) {
  return InitChannelGroup(memory, parent, nameId ? GetStringQk(nameId) : nullptr);
}

void InitChannelGroupById(ChannelGroup* group, ULONG nameId) { InitChannelGroupById(group, nullptr, nameId); }
void InitChannelGroup(ChannelGroup* group) { InitChannelGroup(group, nullptr, nullptr); }

// Returns its argument, null included, so it can wrap an InitChannel call directly.
Channel* SetChannelOwner(Channel* channel, void* owner, UWORD kind) {
  if (!channel) return nullptr;
  channel->owner = owner;
  channel->ownerKind = kind;
  return channel;
}

// Leaves are handled by the same call: their child list is empty, so the recursion ends after
// setting the owner.
void SetChannelOwnerTree(ChannelGroup* group, void* owner, UWORD kind) {
  if (!group) return;
  SetChannelOwner(group, owner, kind);
  for (Channel* c = FirstChild(group); c; c = NextSibling(c)) SetChannelOwnerTree(c, owner, kind);
}

// Fields whose tag is absent keep their value, and unknown tags are skipped.
void SetChannelAttrs(Channel* channel, const TagItem* tags) {
  if (!channel) return;
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    switch (t->ti_Tag) {
      case CHANNEL_TAG_OWNER: channel->owner = reinterpret_cast<void*>(t->ti_Data); break;
      case CHANNEL_TAG_OWNER_KIND: channel->ownerKind = (UWORD)t->ti_Data; break;
      case CHANNEL_TAG_ID: channel->id = (LONG)t->ti_Data; break;
      default: break;
    }
  }
}

// Numbers are unique among siblings, not across the tree. Siblings numbered 2 and 7 give 8: gaps
// are not filled. A channel without a parent gets 1.
void AssignNextNumber(Channel* channel) {
  if (!channel) return;
  LONG largest = 0;
  if (channel->parent)
    for (Channel* c = FirstChild(channel->parent); c; c = NextSibling(c))
      if (c != channel && c->id > largest) largest = c->id;
  channel->id = largest + 1;
}

// The node is a key's first member, so the pointer taken off the list is also the one that was
// allocated. The list is left empty and usable.
void FreeChannelKeys(Channel* channel) {
  if (!channel) return;
  while (MinNode* n = RemHead(&channel->keys)) FreeMemoryQk(n);
}

// Children are not freed here; FreeChannelTree does that. The indexes go first because they hold
// raw channel pointers, the unlinking comes while the links can still be read, and the record
// itself goes last.
void FreeChannel(Channel* channel) {
  if (!channel) return;
  ForgetChildIndexes();
  if (IsLinked(channel)) Remove(&channel->node);
  FreeChannelKeys(channel);
  if (channel->range && (channel->range->flags & RANGE_OWNED)) {
    FreeMemoryQk(channel->range);
    channel->range = nullptr;
  }
  if (channel->flags & CHANNEL_ALLOCATED) FreeMemoryQk(channel);
}

void FreeChannelTree(Channel* channel) {
  if (!channel) return;
  // Deepest first, without recursion: descend along first children to a leaf, free it, and
  // start again from the top.
  for (;;) {
    Channel* child = FirstChild(channel);
    if (!child) break;
    while (Channel* deeper = FirstChild(child)) child = deeper;
    // FreeChannel also unlinks the leaf, which is what lets the next descent take another path and
    // the loop end.
    FreeChannel(child);
  }
  FreeChannel(channel);
}

// Marks the descendants but not the group passed in.
void SelectChannelTree(ChannelGroup* group) {
  if (!group) return;
  for (Channel* c = FirstChild(group); c; c = NextSibling(c)) {
    c->flags |= CHANNEL_SELECTED;
    SelectChannelTree(c);
  }
}

// --- Keys -----------------------------------------------------------------------------------

Keypoint* FindChannelKey(Channel* channel, LONG frame) {
  if (!channel) return nullptr;
  for (Keypoint* k = FirstKey(channel); k; k = NextKey(k))
    if (k->frame == frame) return k;
  return nullptr;
}

// The first hit is the nearest key because frames ascend; FindKeyBefore walks from the other end
// for the same reason.
Keypoint* FindKeyAfter(Channel* channel, LONG frame) {
  if (!channel) return nullptr;
  for (Keypoint* k = FirstKey(channel); k; k = NextKey(k))
    if (k->frame > frame) return k;
  return nullptr;
}

Keypoint* FindKeyBefore(Channel* channel, LONG frame) {
  if (!channel) return nullptr;
  for (Keypoint* k = LastKey(channel); k; k = PrevKey(k))
    if (k->frame < frame) return k;
  return nullptr;
}

LONG MoveChannelKey(Channel* channel, Keypoint* key, LONG frame) {
  // With a key but no channel nothing moves, and the key's present frame is returned.
  if (!channel || !key) return key ? key->frame : 0;
  const LONG from = key->frame;
  if (frame == from) return from;
  // Taken out first so that the key's own old frame doesn't count as occupied in the search below.
  Remove(&key->node);
  // Occupied frames are passed over in the direction of the move. With keys at 0, 10 and 11,
  // moving the first to 10 lands on 12. The caller gets the frame actually used; coefficients are
  // not recomputed here.
  const LONG step = frame > from ? 1 : -1;
  while (FindChannelKey(channel, frame)) frame += step;
  key->frame = frame;
  Keypoint* before = FindKeyBefore(channel, frame);
  Insert(&channel->keys, &key->node, before ? &before->node : nullptr);
  return frame;
}

LONG CountChannelKeys(const Channel* channel) {
  LONG n = 0;
  if (channel)
    for (Keypoint* k = FirstKey(channel); k; k = NextKey(k)) ++n;
  return n;
}

// Goes to the head without comparing frames, so it suits an empty list. RecomputeChannel skips
// static channels, so a0 and c0 are filled in here to make the key a constant curve by itself.
Keypoint* AddFirstChannelKey(Channel* channel, LONG frame) {
  if (!channel) return nullptr;
  const double v = LiveValue(channel);
  Keypoint* k = NewKey(frame, v, channel->defaultInterpolation);
  if (!k) return nullptr;
  k->c0 = v;
  k->a0 = frame;
  AddHead(&channel->keys, &k->node);
  return k;
}

Keypoint* SetChannelKeyTagList(Channel* channel, LONG frame, const TagItem* tags) {
  if (!channel) return nullptr;
  ULONG keyFlags = 0;
  // A value tag is written to the live value first, since the keys below are made from LiveValue.
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    if (t->ti_Tag == KEY_TAG_FLAGS) keyFlags = (ULONG)t->ti_Data;
    else if (t->ti_Tag == KEY_TAG_VALUE && t->ti_Data && channel->value)
      *channel->value = *reinterpret_cast<const double*>(t->ti_Data);
  }
  const bool recompute = !(keyFlags & KEY_NO_RECOMPUTE);

  if (channel->flags & CHANNEL_READ_ONLY) return nullptr;
  if (!ReadingProject() && LockedHere(channel)) return nullptr;

  // A static channel gets no new key unless KEY_FORCE is given. If it has exactly one key, that
  // key follows the live value. The result is null even though the owner's range may have been
  // widened.
  if ((channel->flags & CHANNEL_STATIC) && !(keyFlags & KEY_FORCE)) {
    Keypoint* only = FirstKey(channel);
    if (only && !NextKey(only)) {
      only->value = LiveValue(channel);
      if (recompute) RecomputeChannel(channel);
    }
    WidenOwnerRange(channel, frame);
    return nullptr;
  }

  // Changing an existing key affects this channel alone; selected siblings are reached just when a
  // key has to be added.
  if (Keypoint* existing = FindChannelKey(channel, frame)) {
    existing->value = LiveValue(channel);
    if (recompute) RecomputeChannel(channel);
    return existing;
  }

  Keypoint* own = nullptr;
  // Each sibling gets a key with its own live value, not this channel's, and one that already has
  // a key at the frame keeps it unchanged.
  ForEachKeyedSibling(channel, [&](Channel* c) {
    Keypoint* key = FindChannelKey(c, frame);
    if (!key) {
      Keypoint* before = FindKeyBefore(c, frame);
      Keypoint* first = FirstKey(c);
      // A new key continues the kind of the segment it splits: put at frame 15 between a linear
      // key at 10 and a cubic one at 20, it becomes linear. Ahead of the first key it takes that
      // key's kind.
      const LONG kind = before ? before->kind : first ? first->kind : (LONG)c->defaultInterpolation;
      key = NewKey(frame, LiveValue(c), kind);
      if (!key) return;  // skipped for this channel
      Insert(&c->keys, &key->node, before ? &before->node : nullptr);
    }
    if (recompute) RecomputeChannel(c);
    WidenOwnerRange(channel, frame);
    if (c == channel) own = key;
  });
  // Null when this channel has no range or its key could not be allocated, even if siblings did
  // get keys.
  return own;
}

void DeleteChannelKey(Channel* channel, LONG frame) {
  // The channel passed in decides: if it has no key at the frame, or just one key, its selected
  // siblings are left alone too.
  if (!channel || !FindChannelKey(channel, frame) || CountChannelKeys(channel) < 2) return;
  ForEachKeyedSibling(channel, [&](Channel* c) {
    Keypoint* key = FindChannelKey(c, frame);
    // A channel never loses its last key, a sibling's no more than the channel's own.
    if (!key || CountChannelKeys(c) < 2) return;
    Remove(&key->node);
    FreeMemoryQk(key);
    RecomputeChannel(c);
  });
}

int CopyChannelKeys(Channel* source, Channel* destination) {
  if (!source || !destination) return 0;
  // The old keys go before the source is read, so source and destination must be different
  // channels.
  FreeChannelKeys(destination);
  for (Keypoint* k = FirstKey(source); k; k = NextKey(k)) {
    Keypoint* copy = static_cast<Keypoint*>(AllocMemoryQk(sizeof(Keypoint), 0));
    if (!copy) {
      // A half-made copy is thrown away, so a failed call leaves the destination with no keys, not
      // with its old ones.
      FreeChannelKeys(destination);
      return 0;
    }
    *copy = *k;
    // The structure copy brought the source's links along; AddTail replaces them with the
    // destination's.
    AddTail(&destination->keys, &copy->node);
  }
  // Channels may share one range array, and then there is nothing to copy.
  if (source->timeRange && destination->timeRange && source->timeRange != destination->timeRange)
    memcpy(destination->timeRange, source->timeRange, 5 * sizeof(LONG));
  // Whether the record was allocated is the destination's own business: copying that bit
  // would make FreeChannel free an embedded channel.
  destination->flags = (source->flags & ~CHANNEL_ALLOCATED) | (destination->flags & CHANNEL_ALLOCATED);
  if (destination->value) *destination->value = LiveValue(source);
  destination->storedValue = LiveValue(source);
  // Must follow the flag copy, because the hold, static and locked bits decide what the recompute
  // does.
  RecomputeChannel(destination);
  return 1;
}

void OffsetChannelKeys(Channel* channel, double delta) {
  if (!channel) return;
  for (Keypoint* k = FirstKey(channel); k; k = NextKey(k)) k->value += delta;
  // The segment coefficients contain the old values in c0 and would otherwise keep the curve where
  // it was.
  RecomputeChannel(channel);
}

// Spaces the values evenly by key index, not by frame: four keys running from 0 to 30 get 0, 10,
// 20 and 30 wherever they lie. A null channel counts zero keys and returns early. The coefficients
// stay as they were until RecomputeChannel is called.
void DistributeKeyValues(Channel* channel) {
  const LONG n = CountChannelKeys(channel);
  if (n < 2) return;
  const double first = FirstKey(channel)->value, last = LastKey(channel)->value;
  LONG i = 0;
  for (Keypoint* k = FirstKey(channel); k; k = NextKey(k), ++i)
    k->value = ((n - 1 - i) * first + i * last) / (n - 1);
}

// Swaps values alone; frames, kinds, weights and slopes stay with their keys. The coefficients are
// not updated here.
void ReverseKeyValues(Channel* channel) {
  if (!channel) return;
  Keypoint* a = FirstKey(channel);
  Keypoint* b = LastKey(channel);
  // Walking in from both ends swaps key i with key n - 1 - i for i < n / 2.
  while (a && b && a != b) {
    const double t = a->value;
    a->value = b->value;
    b->value = t;
    // With an even count the two pointers end as neighbours and would cross on the next step,
    // swapping values back. With an odd count they meet on the middle key and the loop condition
    // ends it.
    if (NextKey(a) == b) break;
    a = NextKey(a);
    b = PrevKey(b);
  }
}

// Like the reversal above, this changes the key values and leaves the coefficients to a later
// RecomputeChannel.
void NegateKeyValues(Channel* channel) {
  if (!channel) return;
  for (Keypoint* k = FirstKey(channel); k; k = NextKey(k)) k->value = -k->value;
}

// --- Recompute and evaluation ---------------------------------------------------------------

LONG SanitizeChannel(Channel* channel) {
  if (!channel) return 0;
  auto finite = [](double& v, double fallback) {
    if (!std::isfinite(v)) v = fallback;
  };
  LONG dropped = 0;
  Keypoint* previous = nullptr;
  for (Keypoint* k = FirstKey(channel); k;) {
    // Fetched now because the key may be freed below.
    Keypoint* next = NextKey(k);
    // The comparison is with the last key kept, not the last one seen: frames 0, 10, 5, 7, 12 keep
    // 0, 10 and 12, and the result is 2. Afterwards the frames strictly ascend, so no segment has
    // zero length.
    if (previous && k->frame <= previous->frame) {
      Remove(&k->node);
      FreeMemoryQk(k);
      ++dropped;
    } else {
      if (k->kind < KEY_LINEAR || k->kind > KEY_HERMITE) k->kind = KEY_LINEAR;
      finite(k->value, 0);
      finite(k->inWeight, 1.0);
      finite(k->outWeight, 1.0);
      finite(k->inSlope, 0);
      finite(k->outSlope, 0);
      previous = k;
    }
    k = next;
  }
  if (ChannelRange* r = channel->range) {
    if (!(r->minimum >= -1e30)) r->minimum = -1e30;  // also NaN
    if (!(r->maximum <= 1e30)) r->maximum = 1e30;
    // Swapped limits are put in order; otherwise the two clamps in EvaluateChannel would push
    // values to the wrong end.
    if (r->minimum > r->maximum) {
      const double t = r->minimum;
      r->minimum = r->maximum;
      r->maximum = t;
    }
  }
  return dropped;
}

namespace {

// Not-a-knot cubic spline tangents by key index (spacing ignored). The elimination keeps
// D(i) in splineTangent and back substitution overwrites it with m(i), so no memory is
// needed.
void SolveSplineTangents(Keypoint* first, Keypoint* last) {
  // Needs at least four keys: with three, the last divisor would be 2 - 4 * 0.5 = 0. For the
  // values 0, 1, 2, 3 the forward pass leaves 3, 1.5, 1.286 and 1, and back substitution turns
  // these into a tangent of 1 at each key, the slope of the straight line.
  Keypoint* k0 = first;
  Keypoint* k1 = NextKey(k0);
  Keypoint* k2 = NextKey(k1);
  k0->splineWork = 0;
  k0->splineTangent = (k2->value + 4 * k1->value - 5 * k0->value) * 0.5;
  k1->splineWork = 2.0;
  k1->splineTangent = (3 * (k2->value - k0->value) - k0->splineTangent) * 0.5;
  for (Keypoint* k = k2; k != last; k = NextKey(k)) {
    // Interior rows demand m(i-1) + 4 m(i) + m(i+1) = 3 (y(i+1) - y(i-1)). The previous row is
    // already reduced, so its tangent is replaced by p's D minus this key's splineWork times this
    // key's tangent.
    Keypoint* p = PrevKey(k);
    k->splineWork = 1.0 / (4 - p->splineWork);
    k->splineTangent = (3 * (NextKey(k)->value - p->value) - p->splineTangent) / (4 - k->splineWork);
  }
  Keypoint* p = PrevKey(last);
  Keypoint* pp = PrevKey(p);
  last->splineWork = 1.0 / (4 - p->splineWork);
  last->splineTangent = ((5 * last->value - 4 * p->value - pp->value) - 4 * p->splineTangent) / (2 - 4 * last->splineWork);
  // Runs from the last key but one back to the first, because each step needs the finished tangent
  // of the key after it.
  for (Keypoint* k = p; k; k = PrevKey(k)) k->splineTangent -= NextKey(k)->splineWork * NextKey(k)->splineTangent;
}

// Sets the handles of k from its neighbours p and q, either of which may be null at an end of the
// list. The inputs are the stored weights and slopes; the outputs are tangent lengths per segment,
// three times the distance to the curve's control point.
void ComputeHandles(Keypoint* k, Keypoint* p, Keypoint* q) {
  if (p && q) {
    const double span = (double)q->frame - p->frame;
    // r places k between its neighbours, from -1 at p to 1 at q. For frames 0, 10, 40 it is -0.5,
    // so A = 0.5 and B = 1.5, and weights of 1 give handles of 10 and 30 frames. With dy = 8 and
    // no slopes the values are 2 and 6, the same steepness on both sides.
    const double r = SafeDiv(2.0 * ((double)k->frame - p->frame), span, 1.0) - 1;
    const double A = r + 1, B = 1 - r;
    const double dy = q->value - p->value;
    k->inFrames = A * span / 2 * k->inWeight;
    k->inValue = (((double)k->frame - p->frame) * k->inSlope + A * dy / 2) * k->inWeight;
    k->outFrames = B * span / 2 * k->outWeight;
    k->outValue = (((double)q->frame - k->frame) * k->outSlope + B * dy / 2) * k->outWeight;
  } else if (q) {
    // An end key has one segment, and its handle spans half of it at weight 1. The missing side
    // gets marker values, which RecomputeChannel doesn't read because no segment lies there.
    const double span = (double)q->frame - k->frame;
    k->outFrames = span / 2 * k->outWeight;
    k->outValue = (span * k->outSlope + (q->value - k->value) / 2) * k->outWeight;
    k->inFrames = KEY_NO_HANDLE_FRAMES;
    k->inValue = KEY_NO_HANDLE_VALUE;
  } else if (p) {
    const double span = (double)k->frame - p->frame;
    k->inFrames = span / 2 * k->inWeight;
    k->inValue = (span * k->inSlope + (k->value - p->value) / 2) * k->inWeight;
    k->outFrames = KEY_NO_HANDLE_FRAMES;
    k->outValue = KEY_NO_HANDLE_VALUE;
  }
  // A third of the handle must not reach past the neighbouring key. With 10 frames between them
  // and a weight of 4, inFrames would be 40 and is cut to 30. The value part is not cut, so the
  // handle gets steeper.
  if (p && (double)k->frame - k->inFrames / 3 < p->frame) k->inFrames = ((double)k->frame - p->frame) * 3;
  if (q && (double)k->frame + k->outFrames / 3 > q->frame) k->outFrames = ((double)q->frame - k->frame) * 3;
}

// Adjusts the stored kind to the key count: hold overrides everything, two keys leave just
// constant, hermite and linear, and with three keys a cubic becomes hermite because the spline
// solver needs four.
LONG EffectiveKind(const Channel* c, LONG kind, LONG n) {
  if (c->flags & CHANNEL_HOLD) return KEY_CONSTANT;
  if (n == 2 && kind != KEY_CONSTANT && kind != KEY_HERMITE) return KEY_LINEAR;
  if (n == 3 && kind != KEY_CONSTANT && kind != KEY_LINEAR) return KEY_HERMITE;
  return kind;
}

}  // namespace

void RecomputeChannel(Channel* channel) {
  // Static and locked channels are evaluated from their live value, and channels without a range
  // take no keys through the editing calls, so neither needs coefficients.
  if (!channel || !channel->range || (channel->flags & (CHANNEL_STATIC | CHANNEL_LOCKED))) return;
  const LONG n = CountChannelKeys(channel);
  if (n == 0) return;
  const bool hold = (channel->flags & CHANNEL_HOLD) != 0;

  if (n >= 4 && !hold) {
    bool anyCubic = false;
    for (Keypoint* k = FirstKey(channel); k; k = NextKey(k)) anyCubic |= k->kind == KEY_CUBIC;
    // One cubic key is enough to solve the whole list, since each tangent depends on the others.
    // This has to precede the segment loop, which reads the tangents at both ends.
    if (anyCubic) SolveSplineTangents(FirstKey(channel), LastKey(channel));
  }

  if (!hold && n > 1)
    for (Keypoint* k = FirstKey(channel); k; k = NextKey(k)) ComputeHandles(k, PrevKey(k), NextKey(k));

  for (Keypoint* k = FirstKey(channel); NextKey(k); k = NextKey(k)) {
    Keypoint* q = NextKey(k);
    const double fk = k->frame, span = (double)q->frame - k->frame;
    const double yk = k->value, delta = q->value - yk;
    // The defaults map s from 0 to 1 evenly onto the segment's frames and hold the value at yk.
    // The kinds below override what they need, so a constant segment is finished already.
    k->a3 = k->a2 = 0;
    k->a1 = span;
    k->a0 = fk;
    k->c3 = k->c2 = k->c1 = 0;
    k->c0 = yk;
    switch (EffectiveKind(channel, k->kind, n)) {
      case KEY_CONSTANT: break;
      case KEY_CUBIC: {
        const double mk = k->splineTangent, mq = q->splineTangent;
        // Chosen so that the curve passes through both keys with slopes mk and mq per segment.
        // From 10 to 14 with flat tangents, c2 = 12 and c3 = -8, which gives 10 + 3 - 1 = 12
        // halfway.
        k->c1 = mk;
        k->c2 = 3 * delta - 2 * mk - mq;
        k->c3 = mk + mq - 2 * delta;
        break;
      }
      case KEY_HERMITE:
        // Time is a cubic in s here too, so frames must be solved for s before the value can be
        // read. When both handles are as long as the span, a3 and a2 come to 0 and time runs
        // evenly.
        k->a3 = k->outFrames + q->inFrames - 2 * span;
        k->a2 = 3 * span - 2 * k->outFrames - q->inFrames;
        k->a1 = k->outFrames;
        k->c3 = k->outValue + q->inValue - 2 * delta;
        k->c2 = 3 * delta - 2 * k->outValue - q->inValue;
        k->c1 = k->outValue;
        break;
      default:  // linear, catmull, and what has no formula of its own (bspline, unknown kinds)
        k->c1 = delta;
        break;
    }
  }
  // No segment starts at the last key, so it becomes a constant and old coefficients from an
  // earlier, longer list are cleared.
  Keypoint* last = LastKey(channel);
  last->a3 = last->a2 = last->a1 = 0;
  last->a0 = last->frame;
  last->c3 = last->c2 = last->c1 = 0;
  last->c0 = last->value;
}

constexpr double kPi = 3.14159265358979323846;

double SolveSegmentParameter(double a3, double a2, double a1, double a0, double t) {
  // Finds s where a3 s^3 + a2 s^2 + a1 s + a0 equals t. Leading coefficients near zero drop the
  // degree, since dividing by them would blow up: a1 = 20 and a0 = 10 at t = 15 reach the linear
  // case and give 0.25.
  const double d = a0 - t;
  if (std::fabs(a3) >= 1e-8) {
    const double p = a2 / a3, q = a1 / a3, r = d / a3;
    const double Q = (p * p - 3 * q) / 9;
    const double R = (2 * p * p * p - 9 * p * q + 27 * r) / 54;
    const double disc = R * R - Q * Q * Q;
    if (disc >= 0) {
      // sign(0) = +1: with 0 the sum below is Q - p/3, which is no root.
      const double sign = R < 0 ? -1.0 : 1.0;
      const double S = -sign * std::cbrt(std::fabs(R) + std::sqrt(disc));
      // S is zero just when R and the discriminant both are, so Q is zero as well and the triple
      // root -p / 3 remains.
      const double T = S != 0 ? Q / S : Q;
      return S + T - p / 3;
    }
    // Rounding can push the ratio slightly past 1 in size, where acos would return NaN.
    const double c = std::fmax(-1.0, std::fmin(1.0, R / std::sqrt(Q * Q * Q)));
    const double theta = std::acos(c);
    const double m = -2 * std::sqrt(Q);
    const double roots[3] = {m * std::cos(theta / 3) - p / 3, m * std::cos((theta - 2 * kPi) / 3) - p / 3,
                             m * std::cos((theta + 2 * kPi) / 3) - p / 3};
    // Three real roots solve the equation, but just those between 0 and 1 lie on this segment.
    for (double s : roots)
      if (s >= 0 && s <= 1) return s;
    return 0;
  }
  if (std::fabs(a2) >= 1e-8) {
    // sign(0) = +1, else a1 = 0 gives u = 0 and s = 0 at every time.
    const double sign = a1 < 0 ? -1.0 : 1.0;
    // A negative discriminant (handles dragged past each other) would give NaN: no real
    // root, so take the nearest real one.
    const double disc = std::fmax(0.0, a1 * a1 - 4 * a2 * d);
    // Adding terms of equal sign avoids cancellation, and the other root follows from the product
    // of the roots. For a2 = 10, a1 = 10, d = -7.5: u = -15, s1 = -1.5 is rejected and s2 = 0.5 is
    // returned.
    const double u = -0.5 * (a1 + sign * std::sqrt(disc));
    const double s1 = u / a2;
    const double s2 = u != 0 ? d / u : 1234.0;
    if (s1 >= 0 && s1 <= 1) return s1;
    if (s2 >= 0 && s2 <= 1) return s2;
    return 0;
  }
  if (std::fabs(a1) >= 1e-8) return (t - a0) / a1;
  return 0;
}

double EvaluateChannel(Channel* channel, double time) {
  if (!channel) return 0;
  // These return before the range clamp at the end, so their value comes back exactly as it is
  // stored.
  if (channel->flags & (CHANNEL_STATIC | CHANNEL_LOCKED)) return LiveValue(channel);
  double v = LiveValue(channel);
  Keypoint* first = FirstKey(channel);
  if (first) {
    Keypoint* last = LastKey(channel);
    double t = time;
    // Times outside the keys are held at the nearest end. The unclamped time is kept for the
    // extrapolation below.
    if (t > last->frame) t = last->frame;
    if (t < first->frame) t = first->frame;
    Keypoint* k = nullptr;
    // Walking back from the end finds the latest key at or before t, which is the one that holds
    // the segment's coefficients.
    for (Keypoint* c = last; c; c = PrevKey(c))
      if (c->frame <= t) {
        k = c;
        break;
      }
    if (!k) k = first;  // keys out of order
    Keypoint* q = NextKey(k);
    if (!q) {
      v = k->value;
      Keypoint* p = PrevKey(k);
      // Continues the straight line through the last two keys: with 0 at frame 0 and 5 at frame
      // 10, time 14 gives 5 + 4 * 0.5 = 7. This applies past the last key; before the first one
      // the value is held.
      if ((channel->flags & CHANNEL_EXTRAPOLATE) && p)
        v = k->value + (time - t) * SafeDiv(k->value - p->value, (double)k->frame - p->frame, 0.0);
    } else {
      double s;
      // Hermite segments have a curved time axis; for the other kinds the fraction of the frames
      // passed is s itself.
      if (k->kind == KEY_HERMITE) s = SolveSegmentParameter(k->a3, k->a2, k->a1, k->a0, t);
      else s = SafeDiv(t - k->frame, (double)q->frame - k->frame, 0.0);
      v = ((k->c3 * s + k->c2) * s + k->c1) * s + k->c0;
      if (!std::isfinite(v)) v = k->value;
    }
  }
  if (channel->range) {
    if (v < channel->range->minimum) v = channel->range->minimum;
    if (v >= channel->range->maximum) v = channel->range->maximum;
  }
  return v;
}

int UpdateChannelValue(Channel* channel, double time) {
  // Groups and channels without a range are not driven by keys and report no change.
  if (!channel || !channel->range || !channel->value) return 0;
  const double v = EvaluateChannel(channel, time);
  // Compared before the store, so the caller can tell whether anything depending on the value
  // needs updating.
  const bool changed = *channel->value != v;
  *channel->value = v;
  return changed ? 1 : 0;
}

// --- Handles --------------------------------------------------------------------------------

namespace {

// The neighbours of a key in its list.
void Neighbours(Keypoint* key, Keypoint** p, Keypoint** q) {
  *p = PrevKey(key);
  *q = NextKey(key);
}

// span and A/B of the handle recompute for this key.
void HandleGeometry(Keypoint* k, Keypoint* p, Keypoint* q, bool out, double* span, double* factor, double* dy) {
  // This has to stay in step with ComputeHandles, because the functions below solve its formulas
  // backwards. A change to one without the other would make a handle jump when it is dragged.
  if (p && q) {
    *span = (double)q->frame - p->frame;
    const double r = SafeDiv(2.0 * ((double)k->frame - p->frame), *span, 1.0) - 1;
    *factor = out ? 1 - r : r + 1;
    *dy = q->value - p->value;
  } else if (out) {
    *span = (double)q->frame - k->frame;
    *factor = 1;
    *dy = q->value - k->value;
  } else {
    *span = (double)k->frame - p->frame;
    *factor = 1;
    *dy = k->value - p->value;
  }
}

bool OutSlope(Keypoint* k, double handleValue, double weight, double* slope) {
  Keypoint *p, *q;
  Neighbours(k, &p, &q);
  // The last key has no outgoing segment, and a weight of zero would leave nothing to divide by.
  // On false, slope is untouched.
  if (!q || weight == 0) return false;
  double span, B, dy;
  HandleGeometry(k, p, q, true, &span, &B, &dy);
  // Undoes outValue = (frames * slope + B * dy / 2) * weight. For frames 0, 10, 40 with dy = 8 and
  // weight 1, a handle value of 12 gives (12 - 6) / 30 = 0.2. The NAN fallback turns keys on the
  // same frame into a failure.
  const double s = SafeDiv(handleValue / weight - B * dy / 2, (double)q->frame - k->frame, NAN);
  if (!std::isfinite(s)) return false;
  *slope = s;
  return true;
}

bool InSlope(Keypoint* k, double handleValue, double weight, double* slope) {
  Keypoint *p, *q;
  Neighbours(k, &p, &q);
  if (!p || weight == 0) return false;
  double span, A, dy;
  HandleGeometry(k, p, q, false, &span, &A, &dy);
  // The mirror of OutSlope: the distance is to the previous key, and A takes the place of B.
  const double s = SafeDiv(handleValue / weight - A * dy / 2, (double)k->frame - p->frame, NAN);
  if (!std::isfinite(s)) return false;
  *slope = s;
  return true;
}

}  // namespace

void KeyOutHandleToTangent(Keypoint* key, double handleFrames, double handleValue, double* weightOut,
                           double* slopeOut) {
  if (!key) return;
  Keypoint *p, *q;
  Neighbours(key, &p, &q);
  if (!q) return;
  double span, B, dy;
  HandleGeometry(key, p, q, true, &span, &B, &dy);
  // The weight comes first, from the handle's length, because the slope formula divides by it.
  // Where weight 1 means 30 frames, a handle of 15 gives 0.5.
  const double w = SafeDiv(handleFrames, B * span / 2, NAN);
  double slope;
  // Both results are known before either is written, so a handle that can't be expressed leaves
  // the caller's weight and slope as they were. A handle of zero length ends here, as its weight
  // is 0.
  if (!std::isfinite(w) || !OutSlope(key, handleValue, w, &slope)) return;
  if (weightOut) *weightOut = w;
  if (slopeOut) *slopeOut = slope;
}

void KeyInHandleToTangent(Keypoint* key, double handleFrames, double handleValue, double* weightOut,
                          double* slopeOut) {
  if (!key) return;
  Keypoint *p, *q;
  Neighbours(key, &p, &q);
  if (!p) return;
  double span, A, dy;
  HandleGeometry(key, p, q, false, &span, &A, &dy);
  // The same inversion for the incoming side, where a weight of 1 reaches back to the previous
  // key, or half of that way for the last key.
  const double w = SafeDiv(handleFrames, A * span / 2, NAN);
  double slope;
  if (!std::isfinite(w) || !InSlope(key, handleValue, w, &slope)) return;
  if (weightOut) *weightOut = w;
  if (slopeOut) *slopeOut = slope;
}

// Keeps the key's stored weight and solves for the slope alone, unlike KeyOutHandleToTangent,
// which derives both.
void KeyOutSlopeFromHandle(Keypoint* key, double handleValue, double* slopeOut) {
  double slope;
  if (key && slopeOut && OutSlope(key, handleValue, key->outWeight, &slope)) *slopeOut = slope;
}

void KeyInSlopeFromHandle(Keypoint* key, double handleValue, double* slopeOut) {
  double slope;
  if (key && slopeOut && InSlope(key, handleValue, key->inWeight, &slope)) *slopeOut = slope;
}

// --- Trees and paths ------------------------------------------------------------------------

namespace {

// Depth first: a channel is tested before its children, and its whole subtree before its next
// sibling. When several match, that order decides which one is returned.
template <class Match>
Channel* FindInTree(MinList* children, Match match) {
  if (!children) return nullptr;
  for (Channel* c = AsChannel(children->mlh_Head); c; c = NextSibling(c)) {
    if (match(c)) return c;
    if (Channel* found = FindInTree(&c->children, match)) return found;
  }
  return nullptr;
}

constexpr int kMaxPathLevels = 20;
constexpr size_t kPathBytes = 1024;

// The chain from the root down to c (c included); 0 when deeper than the limit.
int Ancestors(Channel* c, Channel** out) {
  int n = 0;
  for (Channel* a = c; a; a = a->parent) {
    // A chain of 20 channels still fits; a 21st gives 0, which the path builder treats as a
    // failure.
    if (n == kMaxPathLevels) return 0;
    out[n++] = a;
  }
  // The walk collected the chain from the leaf up; reversing it lets two chains be compared from
  // the root.
  for (int i = 0; i < n / 2; ++i) {
    Channel* t = out[i];
    out[i] = out[n - 1 - i];
    out[n - 1 - i] = t;
  }
  return n;
}

// Appends text, keeping out NUL-terminated within kPathBytes.
void Append(char* out, size_t* length, const char* text) {
  while (*text && *length + 1 < kPathBytes) out[(*length)++] = *text++;
  out[*length] = 0;
}

Channel* RootOf(Channel* c) {
  while (c && c->parent) c = c->parent;
  return c;
}

}  // namespace

// Compares addresses and doesn't read the channel itself.
int IsChannelInTree(MinList* children, Channel* channel) {
  return FindInTree(children, [&](Channel* c) { return c == channel; }) != nullptr;
}

Channel* FindChannelByValue(MinList* children, const double* value) {
  return FindInTree(children, [&](Channel* c) { return c->value == value; });
}

// Siblings are numbered separately by AssignNextNumber, so an id can occur more than once in a
// tree; the first in depth-first order is returned.
Channel* FindChannelById(MinList* children, LONG id) {
  return FindInTree(children, [&](Channel* c) { return c->id == id; });
}

char* BuildChannelPath(char* out, Channel* base, Channel* target, LONG numbered) {
  // The caller's buffer must hold kPathBytes characters, the limit Append cuts at. A missing
  // target, a chain that is too deep or the same channel twice gives an empty string.
  if (!out) return nullptr;
  out[0] = 0;
  if (!target) return out;
  if (!base) base = RootOf(target);
  Channel* b[kMaxPathLevels];
  Channel* t[kMaxPathLevels];
  const int nb = Ancestors(base, b), nt = Ancestors(target, t);
  if (!nb || !nt) return out;
  int i = 0;
  while (i < nb && i < nt && b[i] == t[i]) ++i;
  if (i == nb && i == nt) return out;  // the same channel
  size_t length = 0;
  // When the two share just the root, the path starts from there instead of climbing: from
  // root/A/x to root/B/y it is :B/y. Deeper common parents are reached with one slash per level,
  // so from root/A/x to root/A/y it is /y.
  if (i == 1) Append(out, &length, ":");
  else
    for (int level = i; level < nb; ++level) Append(out, &length, "/");
  for (int level = i; level < nt; ++level) {
    if (level > i) Append(out, &length, "/");
    Channel* c = t[level];
    if (numbered && c->id != 0) {
      // A leading byte of 1 marks the component as a number, which FindChannelByPath recognizes.
      // An id of 0 counts as unnumbered and is written by name.
      char number[16] = {1, 0};
      FormatInteger(c->id, number + 1);
      Append(out, &length, number);
    } else {
      Append(out, &length, c->name ? c->name : "");
    }
  }
  return out;
}

namespace {

// While a reader resolves many paths (ChannelLookupScope), each long child list a lookup walks
// is indexed by id and by name on that walk, so the next lookups in it are hashed: a
// document's root holds a group for every object. Only the first child of an id or name is
// kept, the one the walk finds; nothing freed while the scope lasts stays indexed.
struct ChildIndex {
  std::unordered_map<LONG, Channel*> byId;
  std::unordered_map<std::string, Channel*> byName;  // ASCII lower case, as names compare
};
constexpr size_t kIndexedChildren = 32;  // shorter lists are walked
int LookupScopes = 0;
std::unordered_map<const Channel*, ChildIndex>* ChildIndexes = nullptr;

std::string LowerAscii(const char* s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return out;
}

// The index of at's children, made now when the list is long; null for a short list or
// outside a scope.
const ChildIndex* ChildIndexOf(Channel* at) {
  if (!ChildIndexes) return nullptr;
  auto found = ChildIndexes->find(at);
  if (found != ChildIndexes->end()) return &found->second;
  size_t count = 0;
  // Counting stops at 33, so a long list costs no full walk here. 32 children give no index and 33
  // do.
  for (Channel* c = FirstChild(at); c && count <= kIndexedChildren; c = NextSibling(c)) ++count;
  if (count <= kIndexedChildren) return nullptr;
  ChildIndex& index = (*ChildIndexes)[at];
  for (Channel* c = FirstChild(at); c; c = NextSibling(c)) {
    if (c->flags & CHANNEL_NOT_IN_PATHS) continue;
    // emplace leaves an existing entry alone, which keeps the first child of a repeated id or
    // name, as the plain walk would.
    index.byId.emplace(c->id, c);
    if (c->name) index.byName.emplace(LowerAscii(c->name), c);
  }
  return &index;
}

// A child the index names, still the child it was indexed as; null when it names none.
Channel* IndexedChild(const ChildIndex* index, Channel* at, LONG id, const char* name) {
  // Entries can go stale when a channel is renamed, renumbered or moved, so the hit is checked
  // against its present state. On null the caller falls back to walking the list.
  Channel* c = nullptr;
  if (name) {
    auto it = index->byName.find(LowerAscii(name));
    if (it != index->byName.end()) c = it->second;
  } else {
    auto it = index->byId.find(id);
    if (it != index->byId.end()) c = it->second;
  }
  if (!c || c->parent != at || (c->flags & CHANNEL_NOT_IN_PATHS)) return nullptr;
  if (name ? !(c->name && EqualNoCase(c->name, name)) : c->id != id) return nullptr;
  return c;
}

// Clears everything, since a freed channel may be both an indexed parent and an entry under
// another. The next lookup builds anew what it needs.
void ForgetChildIndexes() {
  if (ChildIndexes) ChildIndexes->clear();
}

}  // namespace

ChannelLookupScope::ChannelLookupScope() {
  // Scopes may nest: the outermost one creates the indexes and its end deletes them.
  if (LookupScopes++ == 0) ChildIndexes = new std::unordered_map<const Channel*, ChildIndex>;
}

ChannelLookupScope::~ChannelLookupScope() {
  if (--LookupScopes == 0) {
    delete ChildIndexes;
    ChildIndexes = nullptr;
  }
}

Channel* FindChannelByPath(Channel* base, const char* path, const char* const* aliases) {
  if (!path) return nullptr;
  ChannelGroup* documentRoot = CurrentDocumentChannels();
  Channel* at = base ? base : documentRoot;
  const char* s = path;
  // Leading marks set the starting point: each slash or backslash climbs one level, stopping at
  // the root, and a colon jumps to the root.
  for (;; ++s) {
    if (*s == '/' || *s == '\\') {
      if (at && at->parent) at = at->parent;
    } else if (*s == ':') {
      // Outside any document (gradients, clone records) the base's own tree is the root.
      at = documentRoot ? documentRoot : RootOf(at);
    } else {
      break;
    }
  }
  if (!at) return nullptr;
  if (!*s) return nullptr;  // no component
  while (*s) {
    const char* end = s;
    while (*end && *end != '/' && *end != '\\') ++end;
    const size_t n = (size_t)(end - s);
    // Two separators in a row leave an empty component and fail the lookup, as does one too long
    // for the buffer.
    if (n == 0 || n >= kPathBytes) return nullptr;
    char component[kPathBytes];
    memcpy(component, s, n);
    component[n] = 0;

    Channel* found = nullptr;
    if (component[0] == 1) {
      const char* d = component + 1;
      if (!*d) return nullptr;
      long long id = 0;
      for (; *d; ++d) {
        if (*d < '0' || *d > '9') return nullptr;
        id = id * 10 + (*d - '0');
        // Tested after each digit, so the sum can't overflow and the cast to LONG keeps the value.
        if (id > 0x7fffffff) return nullptr;
      }
      const ChildIndex* index = ChildIndexOf(at);
      if (index) found = IndexedChild(index, at, (LONG)id, nullptr);
      // Also runs after an index miss, so a child added since the index was built is still found.
      for (Channel* c = found ? nullptr : FirstChild(at); c; c = NextSibling(c))
        if (c->id == (LONG)id && !(c->flags & CHANNEL_NOT_IN_PATHS)) {
          found = c;
          break;
        }
      // An id from 61 up that is no child here is searched for in the whole tree, so the result
      // may lie outside the current channel. Lower ids must match a direct child.
      if (!found && id >= 61) {
        Channel* root = documentRoot ? documentRoot : RootOf(at);
        found = FindChannelById(&root->children, (LONG)id);
      }
    } else {
      // Aliases come in pairs, the name in the path and then the name to look for, ended by a
      // null. The first matching pair is used, and the replacement is not looked up again.
      const char* name = component;
      if (aliases)
        for (const char* const* a = aliases; a[0] && a[1]; a += 2)
          if (EqualNoCase(component, a[0])) {
            name = a[1];
            break;
          }
      const ChildIndex* index = ChildIndexOf(at);
      if (index) found = IndexedChild(index, at, 0, name);
      for (Channel* c = found ? nullptr : FirstChild(at); c; c = NextSibling(c))
        if (!(c->flags & CHANNEL_NOT_IN_PATHS) && c->name && EqualNoCase(c->name, name)) {
          found = c;
          break;
        }
    }
    if (!found) return nullptr;
    // The channel found becomes the parent for the next component; when the text runs out, it is
    // the result.
    at = found;
    s = *end ? end + 1 : end;
    if (*end && !*s) return nullptr;  // a trailing separator leaves an empty component
  }
  return at;
}
