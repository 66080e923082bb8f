// Animation channels and keypoints: every animatable value of the program lives in a
// channel, a node of a tree of channels that holds the value's keys over time and points at
// the double in which the owner keeps its current value.
#pragma once

#include <cstdint>

#include "qklib.h"

// A channel's value range, with the display settings the timeline and effect palettes use.
struct ChannelRange {
  ULONG flags;  // RANGE_*
  double minimum;
  double maximum;
  UBYTE decimals;
  UBYTE unit;  // unit character shown after the value
  double gridStep;
  double displayOffset;  // display value = (value + offset) x scale
  double displayScale;
  double displayFactor;  // shown value = display value x factor
  double dragStep;       // per pixel
  double snapStep;
  const char* names;  // enumeration item texts, or null
};

enum : ULONG {
  RANGE_LIMITED = 0x1,  // set on the 0..1 colour ranges
  RANGE_OWNED = 0x2,    // freed with the channel
};

enum : ULONG {
  CHANNEL_READ_ONLY = 0x1,
  CHANNEL_STATIC = 0x2,  // not animated: the live value and at most one key
  CHANNEL_HOLD = 0x4,    // every segment constant
  CHANNEL_LOCKED = 0x8,
  CHANNEL_ROOT = 0x10,   // a document's root group
  CHANNEL_ALLOCATED = 0x20,
  CHANNEL_GROUP_BITS = 0x280,
  CHANNEL_GROUP = 0x200,
  CHANNEL_ENABLE_ROW = 0x100,
  CHANNEL_SELECTED = 0x20000,
  CHANNEL_HIDDEN_ROW = 0x40000,
  CHANNEL_NOT_IN_PATHS = 0x80000,
  CHANNEL_DISPLAY_200000 = 0x200000,
  CHANNEL_EXTRAPOLATE = 0x400000,
};

enum : UWORD {
  OWNER_DOCUMENT = 1,
  OWNER_FOOTAGE = 2,
  OWNER_OBJECT = 3,
  OWNER_SHAPE_CHANNEL = 10,
  OWNER_PLUGIN_GROUP = 11,
  OWNER_EFFECT_PARAMETER = 99,
  OWNER_TRACKER = 100,
};

enum : LONG {
  KEY_LINEAR = 1,
  KEY_CUBIC = 2,
  KEY_CATMULL = 3,
  KEY_CONSTANT = 4,
  KEY_BSPLINE = 5,
  KEY_HERMITE = 6,
};

// Tags of SetChannelKey and SetChannelAttrs.
enum : ULONG {
  CHANNEL_TAG_OWNER = 0x10000,
  CHANNEL_TAG_OWNER_KIND = 0x10001,
  CHANNEL_TAG_ID = 0x10002,
  KEY_TAG_FLAGS = 0x11000,  // KEY_FORCE, KEY_NO_RECOMPUTE
  KEY_TAG_VALUE = 0x11001,  // double*: the new live value
};

enum : ULONG {
  KEY_FORCE = 0x1,         // a key even on a static channel
  KEY_NO_RECOMPUTE = 0x2,  // the caller recomputes once after a batch
};

// The handle of a key with no neighbour on that side.
constexpr double KEY_NO_HANDLE_FRAMES = 1234.0;
constexpr double KEY_NO_HANDLE_VALUE = 4321.0;

struct Keypoint {
  MinNode node;
  double value;
  LONG frame;
  LONG kind;  // KEY_*: the segment that starts here
  double splineTangent;
  double splineWork;
  double a3, a2, a1, a0;  // frame(s) over the segment, s in 0..1
  double c3, c2, c1, c0;  // value(s)
  double inFrames, inValue;    // the handle arriving at the key
  double outFrames, outValue;  // the handle leaving it
  double inSlope, outSlope;    // user offsets, value per frame
  double inWeight, outWeight;  // handle length factors
};

struct Channel {
  MinNode node;  // in the parent's children
  LONG id;
  Channel* parent;
  MinList children;
  ULONG flags;
  const char* name;  // not owned
  void* owner;
  UWORD ownerKind;
  UWORD defaultInterpolation;
  double storedValue;
  double* value;  // the owner's live double; null for groups
  MinList keys;   // Keypoints, increasing frames
  ChannelRange* range;
  LONG* timeRange;  // five words: state, first frame, last frame, two further values
};

// A channel that only holds child channels.
using ChannelGroup = Channel;

// Texts of the interpolation kinds 1..6 ("linear" .. "hermite"); null outside.
const char* KeyKindName(LONG kind);

// --- Creation and freeing -----------------------------------------------------------------

// Null memory allocates (and the channel is freed with FreeChannel); null when that fails or
// value is null.
Channel* InitChannel(Channel* memory, ChannelGroup* parent, const char* name, double* value,
                     ChannelRange* range, LONG animated, LONG firstFrame);
Channel* InitChannelById(Channel* memory, ChannelGroup* parent, ULONG nameId, double* value,
                         ChannelRange* range, LONG animated, LONG firstFrame);
ChannelGroup* InitChannelGroup(ChannelGroup* memory, ChannelGroup* parent, const char* name);
ChannelGroup* InitChannelGroupById(ChannelGroup* memory, ChannelGroup* parent, ULONG nameId);
// An embedded group with no parent (the current gradient's and clone record's).
void InitChannelGroupById(ChannelGroup* group, ULONG nameId);
void InitChannelGroup(ChannelGroup* group);

Channel* SetChannelOwner(Channel* channel, void* owner, UWORD kind);
void SetChannelOwnerTree(ChannelGroup* group, void* owner, UWORD kind);
void SetChannelAttrs(Channel* channel, const TagItem* tags);
template <class... A>
void SetChannelAttrsTags(Channel* channel, A... tagsAndValues);

void AssignNextNumber(Channel* channel);

void FreeChannelKeys(Channel* channel);
// Unlinks the channel from its parent first.
void FreeChannel(Channel* channel);
// Every descendant, deepest first, then the channel; the children list is left empty, so
// freeing a tree twice is harmless.
void FreeChannelTree(Channel* channel);
void SelectChannelTree(ChannelGroup* group);

// --- Keys ---------------------------------------------------------------------------------

Keypoint* SetChannelKeyTagList(Channel* channel, LONG frame, const TagItem* tags);
// Tags and values as arguments, ended by 0.
template <class... A>
Keypoint* SetChannelKey(Channel* channel, LONG frame, A... tagsAndValues);
Keypoint* AddFirstChannelKey(Channel* channel, LONG frame);
void DeleteChannelKey(Channel* channel, LONG frame);
Keypoint* FindChannelKey(Channel* channel, LONG frame);
Keypoint* FindKeyAfter(Channel* channel, LONG frame);
Keypoint* FindKeyBefore(Channel* channel, LONG frame);
// Moves the key to the frame, keeping the list in frame order; a frame another key holds
// gives it the next free frame on its side of travel (one later when moving later, one
// earlier when moving earlier). Does not recompute. The key's new frame.
LONG MoveChannelKey(Channel* channel, Keypoint* key, LONG frame);
LONG CountChannelKeys(const Channel* channel);
int CopyChannelKeys(Channel* source, Channel* destination);
void OffsetChannelKeys(Channel* channel, double delta);
void DistributeKeyValues(Channel* channel);
void ReverseKeyValues(Channel* channel);
void NegateKeyValues(Channel* channel);

// Makes keys and a range read from outside (project files) safe to recompute and evaluate:
// a key not after the previous key's frame is dropped, an unknown kind becomes linear,
// a non-finite value becomes 0, weight 1.0, slope 0; a non-finite range bound becomes
// -1e30 or 1e30, and reversed bounds are swapped. Returns the number of keys dropped.
LONG SanitizeChannel(Channel* channel);

void RecomputeChannel(Channel* channel);
double EvaluateChannel(Channel* channel, double time);
int UpdateChannelValue(Channel* channel, double time);
// s in 0..1 for a3 s^3 + a2 s^2 + a1 s + a0 = t.
double SolveSegmentParameter(double a3, double a2, double a1, double a0, double t);

// --- Handles ------------------------------------------------------------------------------

void KeyOutHandleToTangent(Keypoint* key, double handleFrames, double handleValue, double* weightOut,
                           double* slopeOut);
void KeyInHandleToTangent(Keypoint* key, double handleFrames, double handleValue, double* weightOut,
                          double* slopeOut);
void KeyOutSlopeFromHandle(Keypoint* key, double handleValue, double* slopeOut);
void KeyInSlopeFromHandle(Keypoint* key, double handleValue, double* slopeOut);

// --- Trees and paths ----------------------------------------------------------------------

int IsChannelInTree(MinList* children, Channel* channel);
Channel* FindChannelByValue(MinList* children, const double* value);
Channel* FindChannelById(MinList* children, LONG id);
// out holds at least 1024 bytes; a path longer than that is cut.
char* BuildChannelPath(char* out, Channel* base, Channel* target, LONG numbered);
// A null base stands for the current document's root group. aliases: pairs of texts, ended
// by a null.
Channel* FindChannelByPath(Channel* base, const char* path, const char* const* aliases);
// While one lives, FindChannelByPath hashes its lookups in long child lists (a reader
// resolving a project's paths); freeing a channel forgets them.
struct ChannelLookupScope {
  ChannelLookupScope();
  ~ChannelLookupScope();
  ChannelLookupScope(const ChannelLookupScope&) = delete;
  ChannelLookupScope& operator=(const ChannelLookupScope&) = delete;
};

// --- Templates ----------------------------------------------------------------------------

namespace channels_detail {
template <class... A>
inline void FillTags(TagItem* out, A... values) {
  const uintptr_t v[] = {QkTagValue(values)..., 0};
  size_t n = sizeof...(A);
  size_t i = 0, k = 0;
  // Pairs until a zero tag; a trailing tag without value ends the list.
  for (; i + 1 < n + 1 && v[i] != 0; i += 2, ++k) {
    out[k].ti_Tag = (uint32_t)v[i];
    out[k].ti_Data = (i + 1 < n) ? v[i + 1] : 0;
  }
  out[k].ti_Tag = TAG_DONE;
  out[k].ti_Data = 0;
}
}  // namespace channels_detail

template <class... A>
Keypoint* SetChannelKey(Channel* channel, LONG frame, A... tagsAndValues) {
  TagItem tags[sizeof...(A) / 2 + 2];
  channels_detail::FillTags(tags, tagsAndValues...);
  return SetChannelKeyTagList(channel, frame, tags);
}

template <class... A>
void SetChannelAttrsTags(Channel* channel, A... tagsAndValues) {
  TagItem tags[sizeof...(A) / 2 + 2];
  channels_detail::FillTags(tags, tagsAndValues...);
  SetChannelAttrs(channel, tags);
}
