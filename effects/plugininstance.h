// Effect instances and their parameters. Every effect applied to an object is one
// PluginInstance of a plug-in kind (the program's own interface, Photoshop filters, After
// Effects effects); every parameter is an EffectParameter whose value lives in a channel of
// the instance's channel group, so parameters are keyed, interpolated, shown in the
// timeline and saved like the properties of shapes.
#pragma once

#include <cstddef>

#include "document/channels.h"
#include "document/document.h"
#include "qklib.h"

struct EffectEntry;
struct EffectOp;
struct ObjectNode;
struct PluginEntry;

// The document's record every instance of the document renders with.
using EffectContext = RenderContext;

enum : LONG { PLUGIN_KIND_NATIVE = 1, PLUGIN_KIND_PHOTOSHOP = 2, PLUGIN_KIND_AFTER_EFFECTS = 5 };

// Instance flags.
enum : ULONG {
  INSTANCE_CAPTURE = 0x1,         // new: every instance of the frame captures its preview
  INSTANCE_DISABLED = 0x2,        // skipped
  INSTANCE_PREVIEW_STALE = 0x4,
  INSTANCE_RENDERING = 0x8,       // from frame set-up to frame set-down
  INSTANCE_CUSTOM_PALETTE = 0x800,
  INSTANCE_IN_PLACE = 0x1000,     // may be handed the source as destination
  INSTANCE_WHOLE_AREA = 0x2000,   // one render for the whole area
  INSTANCE_TIME_VARIES = 0x4000,
  INSTANCE_GBUFFERS = 0x20000,    // works on the whole bitmap, combines its mask answer
  INSTANCE_OWN_DIALOG = 0x40000,
};

// Parameter types.
enum : LONG {
  PARAM_ANGLE = 1,
  PARAM_PERCENT = 2,
  PARAM_SIGNED_PERCENT = 3,
  PARAM_NUMBER = 4,
  PARAM_FINE_NUMBER = 5,
  PARAM_GROUP = 6,
  PARAM_CHECKBOX = 7,
  PARAM_POPUP = 8,
  PARAM_LAYER = 9,
  PARAM_COLOR = 10,
  PARAM_POINT = 11,
  PARAM_PREVIEW = 12,
  PARAM_BUTTON = 13,
  PARAM_CUSTOM = 14,
  PARAM_TEXT = 15,
  PARAM_PICK_NUMBER = 16,
};

// Parameter flags.
enum : ULONG {
  PARAM_FIRST_PART = 0x1,   // of a colour or point
  PARAM_LATER_PART = 0x2,   // second or third part: palettes and lookups skip it
  PARAM_SLIDER_OPTION = 0x4,
  PARAM_NEW_PAGE = 0x8,
  PARAM_FLAG_10 = 0x10,
};

// Declaration tags.
enum : uint32_t {
  EFFECT_TAG_POSITION = 0x20000,
  EFFECT_TAG_RANGE = 0x20001,
  EFFECT_TAG_PARENT = 0x20002,
  EFFECT_TAG_GROUP_FLAG = 0x20003,
  EFFECT_TAG_KEYFRAMED = 0x20004,
  EFFECT_TAG_LOCKED = 0x20005,
  EFFECT_TAG_SELECTED = 0x20006,
  EFFECT_TAG_ID = 0x20007,
  EFFECT_TAG_SLIDER_OPTION = 0x20008,
  EFFECT_TAG_DECIMALS = 0x20009,
  EFFECT_TAG_MIN_INT = 0x2000a,
  EFFECT_TAG_MAX_INT = 0x2000b,
  EFFECT_TAG_MIN = 0x2000c,
  EFFECT_TAG_MAX = 0x2000d,
  EFFECT_TAG_SLIDER_MIN_INT = 0x2000e,
  EFFECT_TAG_SLIDER_MAX_INT = 0x2000f,
  EFFECT_TAG_SLIDER_MIN = 0x20010,
  EFFECT_TAG_SLIDER_MAX = 0x20011,
  EFFECT_TAG_CHOICES = 0x20012,
  EFFECT_TAG_VALUE2 = 0x20013,
  EFFECT_TAG_VALUE3 = 0x20014,
  EFFECT_TAG_GADGET_TAGS = 0x20015,
  EFFECT_TAG_CHANGE_CALLBACK = 0x20017,
  EFFECT_TAG_WIDTH = 0x20018,
  EFFECT_TAG_HEIGHT = 0x20019,
  EFFECT_TAG_NEW_PAGE = 0x2001a,
  EFFECT_TAG_FLAG_10 = 0x2001b,
  EFFECT_TAG_INITIAL = 0x2001c,
  EFFECT_TAG_INTEGER_FIELD = 0x2001e,
  EFFECT_TAG_REAL_FIELD = 0x2001f,
  EFFECT_TAG_PICK_CHANNEL = 0x20020,
  EFFECT_TAG_GROUP_KIND = 0x20021,
  EFFECT_TAG_HIDDEN = 0x20022,
};

// The bytes of a text parameter's buffer: the host never writes more.
constexpr size_t EFFECT_TEXT_BYTES = 256;

// Channel flags the parameters carry.
enum : ULONG {
  CHANNEL_CHOICE = 0x4,          // check boxes and pop-ups (with CHANNEL_STATIC)
  CHANNEL_GROUP_OPTION = 0x400,  // tag 0x20003
  CHANNEL_RED_PART = 0x4000,
  CHANNEL_GREEN_PART = 0x8000,
  CHANNEL_BLUE_PART = 0x10000,
};

class PluginInstance;

// tag 0x20017: the own interface's callback, with its interface record.
typedef void (*EffectChangeCallback)(void* interfaceRecord, double* value);

struct EffectParameter {
  MinNode node;             // in the instance's parameter list
  LONG type;                // PARAM_*
  ULONG flags;              // PARAM_* flags
  double sliderMinimum, sliderMaximum;
  LONG width, height;       // a custom area's gadget
  LONG number;              // 0 on second and third parts
  PluginInstance* instance;
  QkItem* gadget;
  QkItem* pickGadget;
  Channel* channel;         // holds the value; null for types without one
  TagItem* tags;            // a copy of the declaration's tags (first parts)
  TagItem* gadgetTags;      // a copy of tag 0x20015's list, or null
  char* name;               // owned; the channel's name points at it
  void* kindData;
  void* interpretation;
  double storage;           // the value when the declaration passed 1
  char* text;               // a text parameter's buffer (EFFECT_TEXT_BYTES)
  EffectChangeCallback changeCallback;
  double declaredValue;     // the value at declaration, for Reset
};

// The abstract effect instance; the kinds add their own fields and operations.
class PluginInstance {
 public:
  MinList parameters;        // EffectParameter, in creation order
  LONG kind = 0;             // PLUGIN_KIND_*
  ULONG flags = 0;           // INSTANCE_*
  LONG paletteX = -1, paletteY = -1;
  LONG page = 0;
  LONG parameterCount = 0;   // the number of the last parameter
  ChannelGroup channelGroup; // a list effect's own group
  ChannelGroup* group;       // the effect's channels: channelGroup, or a standalone object's group
  EffectContext* context = nullptr;
  PluginEntry* entry = nullptr;
  LONG passNumber = 0;
  char* passPath;            // the pass string ("h" unless the plug-in sets another)
  QkPalette* palette = nullptr;
  QkItem* previewGadget = nullptr;
  QkBitmap* previewSource = nullptr;
  QkBitmap* previewMask = nullptr;
  QkGBuffer* previewGBuffers[8];
  LONG previewRect[4];
  double previewScale = 1.0;
  LONG previewing = 0;
  double time = 0, start = 0, timeOffset = 0, duration = 0;
  ObjectNode* object = nullptr;
  EffectOp* operation = nullptr;
  EffectEntry* listEntry = nullptr;
  char* displayName = nullptr;  // owned

  PluginInstance();
  virtual ~PluginInstance();

  // Sets up the kind, calls the plug-in's open, declares the parameters and the display
  // name; 1, or 0 when the plug-in refuses.
  virtual LONG Open(void* entryProcedure) = 0;
  virtual LONG Close() = 0;
  // One frame: the parameter values are current. destination may be the source.
  virtual LONG FrameSetup(QkBitmap* source, QkBitmap* destination, QkBitmap* mask, QkGBuffer** gbuffers,
                          const QkRect* work) = 0;
  // One tile of the work rectangle; may run on several processors at once.
  virtual LONG Render(const QkRect* tile) = 0;
  virtual LONG FrameSetdown(LONG) = 0;
  virtual LONG About() { return 1; }
  // 0 when the user cancels.
  virtual LONG Dialog() { return 1; }
  virtual LONG ShowPalette() { return 1; }
  virtual LONG UpdatePalette(LONG refresh) { return 1; }
  virtual double PreviewScale() { return 1.0; }
  // what 1: the G-buffer channels needed (bits 0x1..0x80); 2: how the effect's mask answer
  // combines with the area mask (1 replace, 2 add, 3 subtract, 4 intersect). The answer is
  // preset by the caller; kinds that do not ask their plug-in leave it.
  virtual LONG Query(LONG what, ULONG* answer) { return 1; }

  // Takes the pass string (at most 63 characters are kept).
  void SetPassPath(const char* path);
  // Takes a copy of the display name.
  void SetDisplayName(const char* name);

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory);

 private:
  char passBuffer_[64];
};

// The default value ranges the parameter types install.
extern ChannelRange EffectAngleRange, EffectUnitRange, EffectSignedUnitRange, EffectFineRange, EffectSwitchRange,
    EffectFreeRange;

// Declares a parameter of the instance. value: a double the channel keeps current,
// (double*)1 for the parameter's storage, null for types without a value (a text buffer of
// EFFECT_TEXT_BYTES for type 15). The parameter (the first part of a colour or point), or
// null when a channel or record cannot be made (those made so far stay).
EffectParameter* AddEffectParameter(PluginInstance* instance, LONG type, double* value, const char* name,
                                    const TagItem* tags);
// The same with the tags and their values as arguments, ended by 0.
template <class... A>
EffectParameter* AddEffectParameterTags(PluginInstance* instance, LONG type, double* value, const char* name,
                                        A... tagsAndValues) {
  TagItem tags[sizeof...(A) / 2 + 2];
  channels_detail::FillTags(tags, tagsAndValues...);
  return AddEffectParameter(instance, type, value, name, tags);
}

// The parameter whose channel holds the value (first parts only), or null.
EffectParameter* FindEffectParameterByValue(PluginInstance* instance, const double* value);
// The channel with the id in the instance's channels, or null.
Channel* FindEffectChannel(PluginInstance* instance, LONG id);
// The instance's value channels, every one in tree order.
template <class F>
void ForEachEffectChannel(PluginInstance* instance, F f);

// Closes the instance and frees it with its parameters and channels; the module is idle.
void ReleasePluginInstance(PluginInstance* instance);
// Frees one parameter record (not its channel).
void FreeEffectParameter(EffectParameter* parameter);

// A copy of the tag list up to its end (TAG_MORE followed), from the library's allocator;
// null for a null or empty list or when memory runs out.
TagItem* CopyEffectTags(const TagItem* tags);

template <class F>
void ForEachEffectChannelIn(Channel* group, F f) {
  for (MinNode* n = group->children.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    Channel* c = reinterpret_cast<Channel*>(n);
    if (c->range && c->value) f(c);
    ForEachEffectChannelIn(c, f);
  }
}

template <class F>
void ForEachEffectChannel(PluginInstance* instance, F f) {
  if (instance && instance->group) ForEachEffectChannelIn(instance->group, f);
}
