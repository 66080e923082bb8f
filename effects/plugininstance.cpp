/*
 * Turns an effect's parameter declarations into records and channels, and keeps the instance that
 * owns them. AddEffectParameter reads the tags into a Declaration, picks or copies a range, makes
 * the channel under the parent group and appends a record to the instance's list; colours and
 * points go through AddPartsParameter, which makes a group with one channel per part. Channels
 * borrow their names from the records, so channels are freed before records. ReleasePluginInstance
 * keeps to that order when it takes an instance down.
 */
#include "effects/plugininstance.h"

#include <cstring>
#include <new>

#include "core/changes.h"
#include "core/globals.h"
#include "core/textutil.h"
#include "document/objects.h"
#include "effects/pluginlist.h"

// flags, minimum, maximum, decimals, unit, grid step, offset, scale, display factor, drag
// step, snap step, names.
ChannelRange EffectAngleRange = {0, -1e30, 1e30, 2, 0xB0, 45, 0, 57.29577951308232, 1, 0.017453292519943295,
                                 0.7853981633974483, nullptr};
// These records are shared: RangeFor hands out their address when a declaration asks for nothing
// special, so a change to one reaches every channel that uses it. Scale times display factor is
// 200 x 0.5 = 100 here, in line with the '%' unit, and 200 x 0.005 = 1 in EffectFineRange.
ChannelRange EffectUnitRange = {RANGE_LIMITED, 0, 1, 0, '%', 25, 0, 200, 0.5, 0.005, 0.1, nullptr};
ChannelRange EffectSignedUnitRange = {RANGE_LIMITED, -1, 1, 0, '%', 25, 0, 200, 0.5, 0.005, 0.1, nullptr};
ChannelRange EffectFineRange = {0, -1e30, 1e30, 2, 0, 25, 0, 200, 0.005, 0.005, 0.1, nullptr};
ChannelRange EffectSwitchRange = {RANGE_LIMITED, 0, 1, 0, 0, 50, 0, 1, 1, 1, 50, "Off,On"};
ChannelRange EffectFreeRange = {0, -1e30, 1e30, 2, 0, 50, 0, 1, 1, 1, 50, nullptr};

namespace {

constexpr ULONG kKeyframeEffects = 0x400;
// The same 1e30 stands for "no limit" in the range records above and in the slider limits of a
// Declaration.
constexpr double kUnbounded = 1e30;
// A custom area without a declared size.
constexpr LONG kCustomWidth = 100, kCustomHeight = 50;

ChannelRange* DefaultRange(LONG type) {
  switch (type) {
    case PARAM_ANGLE: return &EffectAngleRange;
    case PARAM_PERCENT:
    case PARAM_COLOR: return &EffectUnitRange;
    case PARAM_SIGNED_PERCENT: return &EffectSignedUnitRange;
    case PARAM_FINE_NUMBER:
    case PARAM_POPUP: return &EffectFineRange;
    case PARAM_CHECKBOX: return &EffectSwitchRange;
    default: return &EffectFreeRange;
  }
}

// An owned copy of the record, with room for its names text behind it.
ChannelRange* CopyRange(const ChannelRange* from, const char* names) {
  // Record and text share one allocation, so freeing the record frees the names too. The extra
  // byte is the text's terminator.
  const size_t extra = names ? strlen(names) + 1 : 0;
  auto* r = static_cast<ChannelRange*>(AllocMemoryQk(sizeof(ChannelRange) + extra, 0));
  if (!r) return nullptr;
  *r = *from;
  // A copy made from a shared record must carry the flag itself, as the shared ones do not have
  // it.
  r->flags |= RANGE_OWNED;
  if (names) {
    char* text = reinterpret_cast<char*>(r + 1);
    memcpy(text, names, extra);
    r->names = text;
  } else if (from->names && (from->flags & RANGE_OWNED)) {
    r->names = nullptr;  // a names text that lived behind another copy is not ours
  }
  return r;
}

// What the declaration's tags say.
struct Declaration {
  // The defaults describe a declaration without tags. Position -1 leaves the channel where it was
  // added, at its parent's end, and the has... flags tell a declared 0 from a missing tag.
  LONG position = -1;
  ChannelRange* range = nullptr;
  ChannelGroup* parent = nullptr;
  ULONG channelFlags = 0;
  bool keyframed = false;
  bool hasId = false;
  LONG id = 0;
  ULONG parameterFlags = 0;
  bool hasDecimals = false;
  LONG decimals = 0;
  bool hasMinimum = false, hasMaximum = false;
  double minimum = -kUnbounded, maximum = kUnbounded;
  double sliderMinimum = -kUnbounded, sliderMaximum = kUnbounded;
  const char* choices = nullptr;
  double* value2 = nullptr;
  double* value3 = nullptr;
  const TagItem* gadgetTags = nullptr;
  EffectChangeCallback changeCallback = nullptr;
  LONG width = kCustomWidth, height = kCustomHeight;
  const double* initial = nullptr;
  bool hasGroupKind = false;
  LONG groupKind = 1;
};

// Tags are applied in order, so the last of several equal value tags wins while flag tags add up.
// Pointers are kept as given and not copied, so what they point to must last until the declaration
// is finished.
Declaration ReadTags(const TagItem* tags) {
  Declaration d;
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    const uintptr_t v = t->ti_Data;
    // The data word is read as an integer here and as a pointer to a double below; the tag decides
    // which of the two has a meaning.
    const LONG i = (LONG)(intptr_t)v;
    const double* p = reinterpret_cast<const double*>(v);
    switch (t->ti_Tag) {
      case EFFECT_TAG_POSITION: d.position = i; break;
      case EFFECT_TAG_RANGE: d.range = reinterpret_cast<ChannelRange*>(v); break;
      case EFFECT_TAG_PARENT: d.parent = reinterpret_cast<ChannelGroup*>(v); break;
      case EFFECT_TAG_GROUP_FLAG: d.channelFlags |= CHANNEL_GROUP_OPTION; break;
      case EFFECT_TAG_KEYFRAMED: d.keyframed = true; break;
      case EFFECT_TAG_LOCKED: d.channelFlags |= CHANNEL_LOCKED; break;
      case EFFECT_TAG_SELECTED: d.channelFlags |= CHANNEL_SELECTED; break;
      case EFFECT_TAG_ID: d.hasId = true, d.id = i; break;
      case EFFECT_TAG_SLIDER_OPTION: d.parameterFlags |= PARAM_SLIDER_OPTION; break;
      case EFFECT_TAG_DECIMALS: d.hasDecimals = true, d.decimals = i; break;
      // A limit also sets the slider's limit, so a narrower slider tag must follow it: minimum 0
      // and then slider minimum 10 keeps both, while the other order leaves the slider at 0.
      case EFFECT_TAG_MIN_INT: d.hasMinimum = true, d.minimum = d.sliderMinimum = i; break;
      case EFFECT_TAG_MAX_INT: d.hasMaximum = true, d.maximum = d.sliderMaximum = i; break;
      case EFFECT_TAG_MIN:
        if (p) d.hasMinimum = true, d.minimum = d.sliderMinimum = *p;
        break;
      case EFFECT_TAG_MAX:
        if (p) d.hasMaximum = true, d.maximum = d.sliderMaximum = *p;
        break;
      case EFFECT_TAG_SLIDER_MIN_INT: d.sliderMinimum = i; break;
      case EFFECT_TAG_SLIDER_MAX_INT: d.sliderMaximum = i; break;
      case EFFECT_TAG_SLIDER_MIN:
        if (p) d.sliderMinimum = *p;
        break;
      case EFFECT_TAG_SLIDER_MAX:
        if (p) d.sliderMaximum = *p;
        break;
      case EFFECT_TAG_CHOICES: d.choices = reinterpret_cast<const char*>(v); break;
      case EFFECT_TAG_VALUE2: d.value2 = reinterpret_cast<double*>(v); break;
      case EFFECT_TAG_VALUE3: d.value3 = reinterpret_cast<double*>(v); break;
      case EFFECT_TAG_GADGET_TAGS: d.gadgetTags = reinterpret_cast<const TagItem*>(v); break;
      case EFFECT_TAG_CHANGE_CALLBACK: d.changeCallback = reinterpret_cast<EffectChangeCallback>(v); break;
      case EFFECT_TAG_WIDTH: d.width = i; break;
      case EFFECT_TAG_HEIGHT: d.height = i; break;
      case EFFECT_TAG_NEW_PAGE: d.parameterFlags |= PARAM_NEW_PAGE; break;
      case EFFECT_TAG_FLAG_10: d.parameterFlags |= PARAM_FLAG_10; break;
      case EFFECT_TAG_INITIAL: d.initial = p; break;
      case EFFECT_TAG_GROUP_KIND: d.hasGroupKind = true, d.groupKind = i; break;
      default: break;  // read by the palettes, or unknown
    }
  }
  return d;
}

// The range a channel of the declaration gets: the default or given record, or an owned copy
// with the limits, decimals and choices it asks for; null when the copy cannot be made.
ChannelRange* RangeFor(LONG type, const Declaration& d, bool* owned) {
  ChannelRange* base = d.range ? d.range : DefaultRange(type);
  const bool limits = d.hasMinimum || d.hasMaximum;
  // These types get a record of their own even without limit tags, so a later change to one does
  // not touch the shared defaults.
  const bool needs = type == PARAM_POPUP || type == PARAM_LAYER || type == PARAM_POINT || type == PARAM_PICK_NUMBER;
  *owned = limits || needs || d.hasDecimals;
  if (!*owned) return base;
  ChannelRange* r = CopyRange(base, type == PARAM_POPUP ? d.choices : nullptr);
  // *owned is already true at this point, so callers must test the returned pointer and not the
  // flag to see a failure.
  if (!r) return nullptr;
  if (d.hasMinimum) r->minimum = d.minimum;
  if (d.hasMaximum) r->maximum = d.maximum;
  // One declared limit is enough to set the flag; the other side keeps the base record's value. A
  // minimum of 0 on EffectFreeRange gives 0 to 1e30.
  if (limits) r->flags |= RANGE_LIMITED;
  // Clamping before the cast keeps a negative count from wrapping in the byte, where -1 would
  // become 255.
  if (d.hasDecimals) r->decimals = (UBYTE)(d.decimals < 0 ? 0 : d.decimals > 9 ? 9 : d.decimals);
  // A popup's value is the number of its choice, counted from 1. This comes after the declared
  // limits and overrides them: three choices give 1 to 3, and an empty or missing list gives 1 to
  // 1.
  if (type == PARAM_POPUP) {
    r->flags |= RANGE_LIMITED;
    r->minimum = 1;
    const LONG n = d.choices ? CountListItems(d.choices) : 0;
    r->maximum = n > 0 ? n : 1;
  }
  return r;
}

double DocumentTime() { return CurrentDocument ? CurrentDocument->currentTime : 0.0; }

// The n-th child (from 1) of the group, or null.
Channel* NthChild(ChannelGroup* group, LONG n) {
  // The list ends at a tail node without a successor, which is not a child. An n below 1 or past
  // the last child gives null.
  LONG i = 0;
  for (MinNode* c = group->children.mlh_Head; c && c->mln_Succ; c = c->mln_Succ)
    if (++i == n) return reinterpret_cast<Channel*>(c);
  return nullptr;
}

// Puts the channel (already a child of its parent) at the declared position.
void MoveToPosition(Channel* channel, LONG position) {
  ChannelGroup* parent = channel->parent;
  if (!parent || position < 0) return;
  // The channel is taken out first, so the position counts only its siblings. With children A, B,
  // C and X last, position 1 gives A, X, B, C; position 0 puts X first, and one past the end puts
  // it last again.
  Remove(&channel->node);
  if (position == 0) {
    AddHead(&parent->children, &channel->node);
    return;
  }
  Channel* after = NthChild(parent, position);
  if (after) Insert(&parent->children, &channel->node, &after->node);
  else AddTail(&parent->children, &channel->node);
}

// Name, tags and kindData are not set here, yet FreeEffectParameter reads them, so the allocation
// must deliver them as null.
EffectParameter* NewParameter(PluginInstance* instance, LONG type, const Declaration& d) {
  auto* p = static_cast<EffectParameter*>(AllocMemoryQk(sizeof(EffectParameter), 1));
  if (!p) return nullptr;
  p->type = type;
  p->instance = instance;
  p->sliderMinimum = d.sliderMinimum;
  p->sliderMaximum = d.sliderMaximum;
  p->width = d.width;
  p->height = d.height;
  p->flags = d.parameterFlags;
  return p;
}

// A value channel of the parameter: owned by the instance (kind 99), numbered among its
// siblings, keyed at t unless static.
Channel* MakeValueChannel(PluginInstance* instance, ChannelGroup* parent, const char* name, double* value,
                          ChannelRange* range, bool keyframed, LONG frame) {
  // On failure the range remains the caller's to free.
  Channel* c = InitChannel(nullptr, parent, name, value, range, keyframed ? 1 : 0, frame);
  if (!c) return nullptr;
  SetChannelOwner(c, instance, OWNER_EFFECT_PARAMETER);
  AssignNextNumber(c);
  return c;
}

// This relies on the parts being appended one after another, with nothing added behind them. A
// `from` that is not in the list would empty it completely.
void FreeParameters(MinList* list, EffectParameter* from) {
  // Only the records made by this declaration: from `from` to the tail.
  while (!IsListEmpty(list)) {
    MinNode* last = list->mlh_TailPred;
    auto* p = reinterpret_cast<EffectParameter*>(last);
    Remove(last);
    const bool done = p == from;
    FreeEffectParameter(p);
    if (done) break;
  }
}

// A colour (three parts) or point (two parts): a group under the parent with a channel and a
// record per part.
EffectParameter* AddPartsParameter(PluginInstance* instance, LONG type, double* value, const char* name,
                                   const TagItem* tags, const Declaration& d, bool keyframed, LONG frame) {
  // The first record stands for the whole parameter: it alone carries the declared name, the
  // number, the tags and the callback. The later ones hold only their part's name, value and
  // channel.
  static const char* const kColorParts[] = {"Red", "Green", "Blue"};
  static const char* const kPointParts[] = {"X", "Y"};
  static const ULONG kColorFlags[] = {CHANNEL_RED_PART, CHANNEL_GREEN_PART, CHANNEL_BLUE_PART};
  const int parts = type == PARAM_COLOR ? 3 : 2;
  double* values[3] = {value, d.value2, d.value3};
  EffectParameter* first = nullptr;
  ChannelGroup* group = nullptr;
  for (int i = 0; i < parts; ++i) {
    EffectParameter* p = NewParameter(instance, type, d);
    if (!p) break;
    // These flags make FindEffectParameterByValue skip the later parts and keep
    // FreeEffectParameter from freeing kindData through them.
    p->flags |= i == 0 ? PARAM_FIRST_PART : PARAM_LATER_PART;
    p->name = DuplicateString(i == 0 ? name : (type == PARAM_COLOR ? kColorParts[i] : kPointParts[i]));
    AddTail(&instance->parameters, &p->node);
    if (i == 0) {
      first = p;
      p->number = ++instance->parameterCount;
      p->tags = CopyEffectTags(tags);
      p->gadgetTags = CopyEffectTags(d.gadgetTags);
      p->changeCallback = d.changeCallback;
      // The group takes the record's name pointer, so the record must outlive the group.
      group = InitChannelGroup(nullptr, d.parent ? d.parent : instance->group, p->name);
      if (!group) break;
      SetChannelOwner(group, instance, OWNER_EFFECT_PARAMETER);
      AssignNextNumber(group);
    }
    // A part without a variable of the caller's lives in its record's storage, so a colour
    // declared with only its red value still gets three working channels.
    double* v = values[i] ? values[i] : &p->storage;
    p->declaredValue = *v;
    bool copyOwned = false;
    // Each part asks for its own range, so with limits declared a colour ends up with three
    // separate copies.
    ChannelRange* range = RangeFor(type, d, &copyOwned);
    if (!range) break;
    const char* channelName = type == PARAM_COLOR ? kColorParts[i] : kPointParts[i];
    p->channel = MakeValueChannel(instance, group, channelName, v, range, keyframed, frame);
    if (!p->channel) {
      if (copyOwned) FreeMemoryQk(range);
      break;
    }
    if (type == PARAM_COLOR) p->channel->flags |= kColorFlags[i];
    // The parts follow the declared id: a point's Y, a colour's green and blue.
    if (d.hasId) p->channel->id = d.id + i;
    // The group is moved once, when it is complete; the parts keep their order inside it.
    if (i == parts - 1) {
      MoveToPosition(group, d.position);
      return first;
    }
  }
  // Something could not be made: nothing of this parameter stays.
  if (group) FreeChannelTree(group);
  // The group and its channels are gone by now, so the names they used can be freed with the
  // records.
  if (first) FreeParameters(&instance->parameters, first);
  return nullptr;
}

}  // namespace

// --- The instance -----------------------------------------------------------------------------

PluginInstance::PluginInstance() {
  NewList(&parameters);
  InitChannelGroup(&channelGroup);
  // The instance starts with its embedded group. Code below compares group with &channelGroup
  // before it treats the group as part of the instance.
  group = &channelGroup;
  flags = INSTANCE_CAPTURE | INSTANCE_PREVIEW_STALE;
  for (QkGBuffer*& g : previewGBuffers) g = nullptr;
  for (LONG& r : previewRect) r = 0;
  SetPassPath("h");
}

PluginInstance::~PluginInstance() = default;

// Null means "h", and a longer path is cut to the buffer, always with a terminator. passPath then
// points into this same object, so the caller's text may go away.
void PluginInstance::SetPassPath(const char* path) {
  if (!path) path = "h";
  size_t n = strnlen(path, sizeof passBuffer_ - 1);
  memcpy(passBuffer_, path, n);
  passBuffer_[n] = 0;
  passPath = passBuffer_;
}

void PluginInstance::SetDisplayName(const char* name) {
  // The copy is made before the old text is freed, so the current name may be passed in and a
  // failed allocation keeps it. The embedded group shares the text and has to follow it.
  char* copy = DuplicateString(name ? name : "");
  if (!copy) return;
  FreeMemoryQk(displayName);
  displayName = copy;
  if (group == &channelGroup) channelGroup.name = displayName;
}

// Being noexcept, a failed allocation makes the new expression yield null without running the
// constructor, so the result must be tested.
void* PluginInstance::operator new(size_t size) noexcept { return AllocMemoryQk(size, 1); }
void PluginInstance::operator delete(void* memory) { FreeMemoryQk(memory); }

// --- Parameters -------------------------------------------------------------------------------

TagItem* CopyEffectTags(const TagItem* tags) {
  // Null is returned for no tags, for an empty list and for a failed allocation alike. The copy is
  // shallow: data words that are pointers still lead to the caller's memory.
  if (!tags) return nullptr;
  size_t n = 0;
  const TagItem* cursor = tags;
  while (NextTagItem(&cursor)) ++n;
  if (n == 0) return nullptr;
  auto* copy = static_cast<TagItem*>(AllocMemoryQk((n + 1) * sizeof(TagItem), 0));
  if (!copy) return nullptr;
  // The second walk must take the same steps as the counting one, since n sized the array; the
  // extra entry holds the TAG_DONE.
  cursor = tags;
  size_t i = 0;
  while (const TagItem* t = NextTagItem(&cursor)) copy[i++] = *t;
  copy[i] = TagItem{TAG_DONE, 0};
  return copy;
}

// The record must already be out of its list, and its channel is not freed here.
void FreeEffectParameter(EffectParameter* p) {
  if (!p) return;
  if (!(p->flags & PARAM_LATER_PART) && p->kindData) {
    // A kind may keep a pointer to a block of its own right after its first 148 bytes.
    void* behind = nullptr;
    // The offset of 148 is not a multiple of 8, so the pointer is copied out bytewise and not read
    // through a possibly misaligned address.
    memcpy(&behind, static_cast<UBYTE*>(p->kindData) + 148, sizeof behind);
    FreeMemoryQk(behind);
    FreeMemoryQk(p->kindData);
  }
  FreeMemoryQk(p->tags);
  FreeMemoryQk(p->gadgetTags);
  FreeMemoryQk(p->name);
  FreeMemoryQk(p);
}

EffectParameter* AddEffectParameter(PluginInstance* instance, LONG type, double* value, const char* name,
                                    const TagItem* tags) {
  if (!instance || type < PARAM_ANGLE || type > PARAM_PICK_NUMBER) return nullptr;
  // 1.
  PostChange(CHANGE_OBJECT_DATA);
  const double t = DocumentTime();
  // Channels are keyed at a whole frame: a current time of 12.7 gives frame 12.
  const LONG frame = (LONG)t;
  // 2.
  Declaration d = ReadTags(tags);
  if (!d.parent) d.parent = instance->group;
  const bool keyframed = (KeyframeDefaults & kKeyframeEffects) || d.keyframed;
  if (!name) name = "";
  // 4, 5.
  if (type == PARAM_COLOR || type == PARAM_POINT)
    return AddPartsParameter(instance, type, value, name, tags, d, keyframed, frame);
  // 6.
  EffectParameter* p = NewParameter(instance, type, d);
  if (!p) return nullptr;
  p->name = DuplicateString(name);
  if (!p->name) {
    FreeEffectParameter(p);
    return nullptr;
  }
  // These kinds get no value channel. A button or custom area has one only when a value pointer is
  // passed.
  const bool noValue = type == PARAM_PREVIEW || type == PARAM_TEXT || type == PARAM_GROUP ||
                       ((type == PARAM_BUTTON || type == PARAM_CUSTOM) && !value);
  if (type == PARAM_TEXT) {
    // For a text parameter the value argument is really a character pointer. It is stored as it
    // is, so the text must outlive the record.
    p->text = reinterpret_cast<char*>(value);
  } else if (!noValue) {
    // The address 1 is a marker and is never dereferenced: it asks for the record's own storage.
    // It gives a button a channel without a variable of the caller's, where null would give it
    // none.
    if (value == reinterpret_cast<double*>(1) || !value) value = &p->storage;
    // The initial value goes in before declaredValue is taken and before the channel is made, so
    // both start from it.
    if (d.initial) *value = *d.initial;
    p->declaredValue = *value;
  }
  Channel* channel = nullptr;
  if (type == PARAM_GROUP) {
    // A group of another kind keeps its record but has no channel, so p->channel stays null for
    // it.
    if (!d.hasGroupKind || d.groupKind == 1) {
      channel = InitChannelGroup(nullptr, d.parent, p->name);
      if (!channel) {
        FreeEffectParameter(p);
        return nullptr;
      }
      SetChannelOwner(channel, instance, OWNER_EFFECT_PARAMETER);
      AssignNextNumber(channel);
      channel->flags |= d.channelFlags & ((ULONG)CHANNEL_GROUP_OPTION | (ULONG)CHANNEL_LOCKED);
      if (d.hasId) channel->id = d.id;
    }
  } else if (!noValue) {
    bool owned = false;
    ChannelRange* range = RangeFor(type, d, &owned);
    if (range) channel = MakeValueChannel(instance, d.parent, p->name, value, range, keyframed, frame);
    if (!channel) {
      // Once the channel has failed nothing else holds the copied range, so it is freed here; a
      // shared or caller's range must not be.
      if (owned) FreeMemoryQk(range);
      FreeEffectParameter(p);
      return nullptr;
    }
    if (d.hasId) channel->id = d.id;
    channel->flags |= d.channelFlags & ((ULONG)CHANNEL_SELECTED | (ULONG)CHANNEL_LOCKED);
    // Checkbox and popup values are choices, so the channel is marked static even if keyframing
    // was asked for.
    if (type == PARAM_CHECKBOX || type == PARAM_POPUP) channel->flags |= (ULONG)CHANNEL_STATIC | (ULONG)CHANNEL_CHOICE;
    if (type == PARAM_LAYER) channel->flags |= CHANNEL_LOCKED;
  }
  // 7.
  p->number = ++instance->parameterCount;
  p->channel = channel;
  p->tags = CopyEffectTags(tags);
  p->gadgetTags = CopyEffectTags(d.gadgetTags);
  p->changeCallback = d.changeCallback;
  AddTail(&instance->parameters, &p->node);
  if (channel) MoveToPosition(channel, d.position);
  return p;
}

EffectParameter* FindEffectParameterByValue(PluginInstance* instance, const double* value) {
  if (!instance || !value) return nullptr;
  for (MinNode* n = instance->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* p = reinterpret_cast<EffectParameter*>(n);
    // Only a parameter's first value finds it: the address of a colour's red part does, that of
    // its green part gives null.
    if (p->flags & PARAM_LATER_PART) continue;
    if (p->channel && p->channel->value == value) return p;
  }
  return nullptr;
}

Channel* FindEffectChannel(PluginInstance* instance, LONG id) {
  if (!instance || !instance->group) return nullptr;
  return FindChannelById(&instance->group->children, id);
}

void ReleasePluginInstance(PluginInstance* instance) {
  if (!instance) return;
  // Close runs while channels and parameters still exist, so an effect can use them in it.
  instance->Close();
  // The channels first: their names belong to the parameter records.
  if (ChannelGroup* g = instance->group)
    while (MinNode* n = g->children.mlh_Head) {
      // The head is read again on each turn, so FreeChannelTree has to unlink what it frees; the
      // tail node without a successor ends the loop.
      if (!n->mln_Succ) break;
      FreeChannelTree(reinterpret_cast<Channel*>(n));
    }
  while (MinNode* n = RemHead(&instance->parameters)) FreeEffectParameter(reinterpret_cast<EffectParameter*>(n));
  // The embedded group's memory goes with the instance, so it must leave its parent's list first.
  // A group held elsewhere only loses its children.
  if (instance->group == &instance->channelGroup && instance->channelGroup.parent)
    Remove(&instance->channelGroup.node);
  if (instance->entry) PluginIdleQk(&instance->entry->plugin, 1);
  FreeMemoryQk(instance->displayName);
  delete instance;
}
