/*
 * Runs two modal dialogs that edit a clip's output settings, and after the second one writes a
 * single frame as an image file. Each dialog copies the clip, builds its palette and publishes its
 * state through a file-level pointer, because the event callback receives nothing but the event.
 * Events change the clip directly and the gadgets are then set again from it, so the clip holds
 * the only current values; cancelling puts the copied settings back. The size and channel gadgets
 * are built, set and read by helpers that both dialogs share.
 */
#include "render/outputsettings.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bitmaps.h"
#include "core/globals.h"
#include "core/reports.h"
#include "core/resample.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/paintenv.h"
#include "objects/requester.h"
#include "render/ramplayer.h"
#include "render/renderjob.h"

namespace {

// The ids from OS_SIZE to OS_INVERT must stay consecutive and in this order, since the shared
// helpers reach them as an offset from OS_SIZE: 105 + PLUS_COLOR (3) is OS_COLOR, 108.
enum : LONG {
  OS_INFO = 100,
  OS_FORMAT = 101,
  OS_OPTIONS = 102,
  OS_FRAME_START = 103,
  OS_FRAME_INCREMENT = 104,
  OS_SIZE = 105,
  OS_CUSTOM_WIDTH = 106,
  OS_CUSTOM_HEIGHT = 107,
  OS_COLOR = 108,
  OS_ALPHA = 109,
  OS_COLOR_ALPHA = 110,
  OS_PREMULTIPLY = 111,
  OS_INVERT = 112,
  OS_NO_FIELDS = 113,
  OS_UPPER_FIRST = 114,
  OS_LOWER_FIRST = 115,
  OS_PULLDOWN_CHECK = 116,
  OS_PULLDOWN_POPUP = 117,
  OS_OK = 118,
  OS_CANCEL = 119,
};

// The same layout as above, counted from SI_SIZE: 4 + PLUS_INVERT (7) is SI_INVERT, 11. A gap or
// another order here would send events to the wrong setting.
enum : LONG {
  SI_FORMAT = 1,
  SI_OPTIONS = 2,
  SI_SIZE = 4,
  SI_CUSTOM_WIDTH = 5,
  SI_CUSTOM_HEIGHT = 6,
  SI_COLOR = 7,
  SI_ALPHA = 8,
  SI_COLOR_ALPHA = 9,
  SI_PREMULTIPLY = 10,
  SI_INVERT = 11,
  SI_OK = 5000,
  SI_CANCEL = 5001,
};

// The order of the names is the order of the size modes, because the pop-up's item number minus 1
// is stored as sizeMode.
const char kSizeModes[] = "Full,Half,Quarter,Mini,Custom";
// The position in this list is the stored pullDown value: None is 0 and the five patterns are 1 to
// 5.
const char kPullDowns[] = "None,WWWSS,WWSSW,WSSWW,SSWWW,SWWWS";
const char kImageFailed[] = "Error Saving Image!";
const char kSaveImage[] = "Save Image";
constexpr ULONG kCreator = QK_FOURCC('Q', 'Z', 'R', 'V');

void Modify(LONG id, uint32_t tag, uintptr_t value) {
  const TagItem tags[] = {{tag, value}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}
void Enable(LONG id, bool on) { Modify(id, QK_TAG_DISABLED, on ? 0 : 1); }
void Show(LONG id, bool on) { Modify(id, QK_TAG_HIDDEN, on ? 0 : 1); }
// An id the current palette does not have is skipped, so the setters need not know which gadgets
// were built.
void SetValue(LONG id, double v) {
  if (FindItemQk(id)) SetGadgetStateQk(id, v);
}

// No format counts as one that writes neither movies nor alpha, so callers may pass a clip's
// format before one is chosen.
bool WritesMovies(const QkFormat* f) { return f && (f->exportProperties & QK_EXPORT_MOVIE); }
bool WritesAlpha(const QkFormat* f) { return f && (f->exportProperties & QK_EXPORT_ALPHA); }

// Walks the format table until it returns null. The order of the result fixes the pop-up's item
// numbers, so items and events must use the same list.
std::vector<const QkFormat*> OfferedFormats() {
  std::vector<const QkFormat*> list;
  for (LONG i = 0; const QkFormat* f = GetFormatQk(i); ++i)
    if (IsOfferedOutputFormat(f)) list.push_back(f);
  return list;
}

// Compares pointers, not names; -1 when the format is not offered or is null.
LONG IndexOf(const std::vector<const QkFormat*>& list, const QkFormat* f) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == f) return (LONG)i;
  return -1;
}

// Options belong to one format, so this goes with every change of format. Clearing the pointer and
// size keeps the clip from referring to the freed block.
void FreeOptions(QkClip* clip) {
  FreeMemoryQk(clip->formatOptions);
  clip->formatOptions = nullptr;
  clip->formatOptionsSize = 0;
}

// The rate written: the source rate, 1.25 times it with pull-down.
void FollowPullDown(QkClip* clip) {
  // A rate of 24 is written as 30 with any pull-down pattern and as 24 without. It is computed
  // from rate, which stays unchanged, so repeated calls do not add up.
  clip->outputRate = clip->videoRate = clip->pullDown ? clip->rate * 1.25 : clip->rate;
}

// Callers store a new size mode or custom size first and call this afterwards, so the clip's
// options are set with the new values in place.
void SetReference(QkClip* clip, LONG w, LONG h) {
  const TagItem tags[] = {{QK_TAG_REFERENCE_WIDTH, (uintptr_t)w}, {QK_TAG_REFERENCE_HEIGHT, (uintptr_t)h}, {TAG_DONE, 0}};
  SetClipOptionsQk(clip, tags);
}

// Custom chosen before any size was typed starts at the full size, not at nothing.
void StartCustomAtReference(QkClip* clip, LONG w, LONG h) {
  // Anything under 8 counts as not set. A reference width of 1920 is taken as it is, one of 5
  // becomes 8, and a custom size of 8 or more is kept.
  if (clip->sizeMode != QK_SIZE_CUSTOM) return;
  if (clip->customWidth < 8) clip->customWidth = std::max<LONG>(8, w);
  if (clip->customHeight < 8) clip->customHeight = std::max<LONG>(8, h);
}

// Puts back a clip's settings from a copy taken before a dialog, the copy's file spec and
// options taking the place of the clip's own.
void RestoreSettings(QkClip* clip, QkClip* saved) {
  // Swapping leaves each block with exactly one owner: what the dialog put into the clip moves to
  // the copy, which both callers free soon after.
  std::swap(clip->fileSpec, saved->fileSpec);
  std::swap(clip->formatOptions, saved->formatOptions);
  std::swap(clip->formatOptionsSize, saved->formatOptionsSize);
  std::swap(clip->formatOptionsKind, saved->formatOptionsKind);
  // Plain values are simply assigned. A setting that a dialog learns to change must be listed here
  // as well, or it would survive a cancel.
  clip->format = saved->format;
  clip->frameCount = saved->frameCount;
  clip->frames = saved->frames;
  clip->rate = saved->rate;
  clip->videoRate = saved->videoRate;
  clip->outputRate = saved->outputRate;
  clip->fieldOrder = saved->fieldOrder;
  clip->pullDown = saved->pullDown;
  clip->alphaMode = saved->alphaMode;
  clip->invertedAlpha = saved->invertedAlpha;
  clip->premultiplied = saved->premultiplied;
  clip->sizeMode = saved->sizeMode;
  clip->customWidth = saved->customWidth;
  clip->customHeight = saved->customHeight;
  clip->referenceWidth = saved->referenceWidth;
  clip->referenceHeight = saved->referenceHeight;
  clip->outputWidth = saved->outputWidth;
  clip->outputHeight = saved->outputHeight;
  clip->frameStart = saved->frameStart;
  clip->frameIncrement = saved->frameIncrement;
  memcpy(clip->region, saved->region, sizeof clip->region);
}

// The Frame Size and Channels gadgets both dialogs have, numbered on from the size pop-up:
// the pop-up, custom width and height, then Color, Alpha, Color+Alpha, Premultiply Color and
// Invert Alpha.
enum : LONG { PLUS_WIDTH = 1, PLUS_HEIGHT = 2, PLUS_COLOR = 3, PLUS_ALPHA = 4, PLUS_COLOR_ALPHA = 5, PLUS_PREMULTIPLY = 6, PLUS_INVERT = 7 };

void AddSizeGadgets(LONG base) {
  const TagItem popup[] = {{QK_TAG_ITEM_TEXT, QkTagValue(kSizeModes)}, {TAG_DONE, 0}};
  AddGadgetQk(base, QK_POS_FIRST, 0, QK_GK_POPUP, 3, nullptr, popup);
  // The fields accept 0 to 65536; the event handlers raise anything below 8 once the entry is
  // finished.
  const TagItem number[] = {{QK_TAG_CHARS_WIDE, 6}, {QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 65536}, {TAG_DONE, 0}};
  AddGadgetQk(base + PLUS_WIDTH, QK_POS_RIGHT_OF, base, QK_GK_INTEGER, 3, nullptr, number);
  AddGadgetQk(base + PLUS_HEIGHT, QK_POS_RIGHT_OF, base + PLUS_WIDTH, QK_GK_INTEGER, 3, "x", number);
}

void AddChannelGadgets(LONG base) {
  AddGadgetQk(base + PLUS_COLOR, QK_POS_FIRST, 0, QK_GK_RADIO, 3, "Color", nullptr);
  AddGadgetQk(base + PLUS_ALPHA, QK_POS_BELOW, base + PLUS_COLOR, QK_GK_RADIO, 3, "Alpha", nullptr);
  AddGadgetQk(base + PLUS_COLOR_ALPHA, QK_POS_BELOW, base + PLUS_ALPHA, QK_GK_RADIO, 3, "Color+Alpha", nullptr);
  AddGadgetQk(base + PLUS_PREMULTIPLY, QK_POS_RIGHT_OF, base + PLUS_COLOR, QK_GK_CHECKBOX, 3, "Premultiply Color", nullptr);
  AddGadgetQk(base + PLUS_INVERT, QK_POS_BELOW, base + PLUS_PREMULTIPLY, QK_GK_CHECKBOX, 3, "Invert Alpha", nullptr);
}

// Once the palette is built: the channel radios as one set.
void ExcludeChannels(LONG base) {
  // The list ends with -1.
  const LONG channels[] = {base + PLUS_COLOR, base + PLUS_ALPHA, base + PLUS_COLOR_ALPHA, -1};
  SetItemExclusionQk(channels);
}

void SetSizeGadgets(const QkClip* clip, LONG base) {
  // Pop-up items count from 1, so a stored mode of 2 selects the third item; the event handlers
  // take the 1 off again.
  SetValue(base, clip->sizeMode + 1);
  const bool custom = clip->sizeMode == QK_SIZE_CUSTOM;
  // Both fields are hidden outside Custom but still receive their values below, so they are right
  // as soon as they appear.
  Show(base + PLUS_WIDTH, custom);
  Show(base + PLUS_HEIGHT, custom);
  SetValue(base + PLUS_WIDTH, clip->customWidth);
  SetValue(base + PLUS_HEIGHT, clip->customHeight);
}

void SetChannelGadgets(const QkClip* clip, LONG base) {
  // Only the chosen radio is set; the exclusion list ties the other two to it. A mode that is
  // neither of the alpha ones shows as Color.
  SetValue(base + (clip->alphaMode == QK_ALPHA_ALPHA ? PLUS_ALPHA : clip->alphaMode == QK_ALPHA_COLOR_ALPHA ? PLUS_COLOR_ALPHA : PLUS_COLOR), 1);
  Enable(base + PLUS_COLOR_ALPHA, WritesAlpha(clip->format));
  SetValue(base + PLUS_PREMULTIPLY, clip->premultiplied ? 1 : 0);
  SetValue(base + PLUS_INVERT, clip->invertedAlpha ? 1 : 0);
  // Premultiplying concerns the color and inverting the alpha, so each is disabled when the part
  // it works on is not written.
  Enable(base + PLUS_PREMULTIPLY, clip->alphaMode != QK_ALPHA_ALPHA);
  Enable(base + PLUS_INVERT, clip->alphaMode != QK_ALPHA_COLOR);
}

// A channel gadget's event: true when it was one.
bool ChannelEvent(QkClip* c, LONG code, double number, LONG base) {
  // Taking off the base gives both dialogs the same codes: OS_ALPHA is 109 - 105 = 4 and SI_ALPHA
  // is 8 - 4 = 4. Callers use the result as their refresh flag, since a new channel mode changes
  // which boxes are enabled.
  switch (code - base) {
    case PLUS_COLOR: c->alphaMode = QK_ALPHA_COLOR; return true;
    case PLUS_ALPHA: c->alphaMode = QK_ALPHA_ALPHA; return true;
    case PLUS_COLOR_ALPHA: c->alphaMode = QK_ALPHA_COLOR_ALPHA; return true;
    case PLUS_PREMULTIPLY: c->premultiplied = number != 0.0; return true;
    case PLUS_INVERT: c->invertedAlpha = number != 0.0; return true;
    default: return false;
  }
}

// --- Output Settings --------------------------------------------------------------------

struct OutputDialog {
  // The caller's clip, edited directly while the dialog is open and not owned by it.
  QkClip* clip;
  // The frame size that custom sizes start from and that is passed on with each change of size.
  LONG referenceWidth, referenceHeight;
  // Which optional groups were built, and which of the two pull-down gadgets; fixed before the
  // palette is made.
  bool pullDownPopup, frameSize, formatGroup, detail;
  // Entry i is pop-up item i + 1, so the list must not change while the dialog is open.
  std::vector<const QkFormat*> formats;
};
// Null while no dialog is open. It points to a local of RunOutputSettingsDialog, so it must be
// reset before that function returns.
OutputDialog* gOutput = nullptr;

std::string FormatItems(const std::vector<const QkFormat*>& formats, const QkClip* clip) {
  std::string items;
  for (const QkFormat* f : formats) {
    if (!items.empty()) items += ",";
    items += f->name;
    // A format that cannot hold a movie writes several frames as separate files, hence the suffix
    // from two frames on.
    if (clip->frameCount >= 2 && !WritesMovies(f)) items += " Sequence";
  }
  return items;
}

}  // namespace

bool IsOfferedOutputFormat(const QkFormat* f) {
  return f && (f->importProperties & QK_IMPORT_WRITABLE) && !(f->importProperties & QK_IMPORT_INTERNAL);
}

void SetOutputSettingsGadgets(QkClip* clip) {
  // Without an open dialog this does nothing, so it may be called at other times.
  OutputDialog* o = gOutput;
  if (!o || !clip) return;
  // A format that keeps no alpha cannot have Color+Alpha.
  if (clip->alphaMode == QK_ALPHA_COLOR_ALPHA && !WritesAlpha(clip->format)) clip->alphaMode = QK_ALPHA_COLOR;
  char text[1200];
  snprintf(text, sizeof text, "File Name: %s", clip->fileSpec ? FileSpecToDosQk(clip->fileSpec) : "Not Set");
  ShortenTextMiddle(text, 60);
  DocumentServices.SetInfoBoxLine(OS_INFO, 0, 0, text);
  // An output size of 0 or less means none has been worked out, and the clip's own size is shown.
  snprintf(text, sizeof text, "Frame Size: %d x %d", (int)(clip->outputWidth > 0 ? clip->outputWidth : clip->width),
           (int)(clip->outputHeight > 0 ? clip->outputHeight : clip->height));
  DocumentServices.SetInfoBoxLine(OS_INFO, 1, 0, text);
  UpdateGadgetQk(OS_INFO);
  if (o->formatGroup) {
    Modify(OS_FORMAT, QK_TAG_ITEM_TEXT, QkTagValue(FormatItems(o->formats, clip).c_str()));
    const LONG at = IndexOf(o->formats, clip->format);
    // A format outside the offered list has no item, so the pop-up keeps what it shows.
    if (at >= 0) SetValue(OS_FORMAT, at + 1);
    Enable(OS_OPTIONS, clip->format && clip->format->optionFlag);
    // Start number and increment matter only when several numbered files are written: 100 frames
    // in a still format enable them, a movie format or a single frame does not.
    const bool numbered = clip->frameCount > 1 && !WritesMovies(clip->format);
    Enable(OS_FRAME_START, numbered);
    Enable(OS_FRAME_INCREMENT, numbered);
    SetValue(OS_FRAME_START, clip->frameStart);
    SetValue(OS_FRAME_INCREMENT, clip->frameIncrement);
  }
  if (o->frameSize) SetSizeGadgets(clip, OS_SIZE);
  if (o->detail) {
    SetChannelGadgets(clip, OS_SIZE);
    SetValue(clip->fieldOrder == QK_FIELDS_UPPER_FIRST   ? OS_UPPER_FIRST
             : clip->fieldOrder == QK_FIELDS_LOWER_FIRST ? OS_LOWER_FIRST
                                                         : OS_NO_FIELDS,
             1);
    // Only one of the two gadgets exists. The pop-up shows the exact pattern, the check box only
    // whether there is one.
    const LONG pullDownId = o->pullDownPopup ? OS_PULLDOWN_POPUP : OS_PULLDOWN_CHECK;
    SetValue(pullDownId, o->pullDownPopup ? clip->pullDown + 1 : (clip->pullDown ? 1 : 0));
    // Pull-down works on fields, so it cannot be chosen until a field order is.
    Enable(pullDownId, clip->fieldOrder != QK_FIELDS_NONE);
  }
  // This comes last so that the rebuilt palette takes in the fields shown or hidden above.
  RebuildPaletteQk();
}

// Sets the gadgets on the first showing, then looks for an answer that closes the dialog, and only
// then treats the event as a gadget change. Only a key that gave an answer is reported as used,
// with 1.
intptr_t OutputSettingsEvent(QkEvent* e) {
  OutputDialog* o = gOutput;
  if (!o) return 0;
  QkClip* c = o->clip;
  // The gadgets are set once the palette is there.
  if (e->type == QK_EV_SHOWN) SetOutputSettingsGadgets(c);
  // A negative answer means the event was neither OK nor Cancel.
  const LONG answer = RequesterAnswer(e, OS_OK, OS_CANCEL);
  if (answer >= 0) {
    CloseRequester(e->window, answer);
    return e->type == QK_EV_KEY ? 1 : 0;
  }
  if (e->type != QK_EV_GADGET) return 0;
  const LONG value = (LONG)e->number;
  bool refresh = false;
  switch (e->code) {
    case OS_FORMAT:
      // The item number is checked against the list before it is used as an index. Choosing the
      // current format again keeps its options and file name.
      if (value >= 1 && value <= (LONG)o->formats.size() && o->formats[(size_t)value - 1] != c->format) {
        c->format = o->formats[(size_t)value - 1];
        FreeOptions(c);
        // The file must be chosen again for the new format.
        FreeFileSpecQk(c->fileSpec);
        c->fileSpec = nullptr;
      }
      refresh = true;
      break;
    case OS_OPTIONS:
      ClipOptionsQk(c);
      refresh = true;
      break;
    case OS_FRAME_START: c->frameStart = value; break;
    case OS_FRAME_INCREMENT: c->frameIncrement = value; break;
    case OS_SIZE:
      // Item 5, Custom, becomes mode 4; the clamp keeps an unexpected number inside the known
      // modes.
      c->sizeMode = std::clamp<LONG>(value - 1, QK_SIZE_FULL, QK_SIZE_CUSTOM);
      // The custom size must be filled in before SetReference, which would otherwise run with an
      // empty one.
      StartCustomAtReference(c, o->referenceWidth, o->referenceHeight);
      SetReference(c, o->referenceWidth, o->referenceHeight);
      refresh = true;
      break;
    case OS_CUSTOM_WIDTH:
    case OS_CUSTOM_HEIGHT:
      // Waits until the entry is released. Acting on each keystroke would turn the leading 1 of
      // 1920 into 8 while it is being typed.
      if (!(e->qualifier & QK_QUAL_RELEASED)) break;
      (e->code == OS_CUSTOM_WIDTH ? c->customWidth : c->customHeight) = value < 9 ? 8 : value;
      SetReference(c, o->referenceWidth, o->referenceHeight);
      refresh = true;
      break;
    case OS_NO_FIELDS:
      c->fieldOrder = QK_FIELDS_NONE;
      // Clearing the pattern must be followed by FollowPullDown, or the written rate would stay at
      // 1.25 times the source.
      c->pullDown = 0;
      FollowPullDown(c);
      refresh = true;
      break;
    case OS_UPPER_FIRST: c->fieldOrder = QK_FIELDS_UPPER_FIRST; refresh = true; break;
    case OS_LOWER_FIRST: c->fieldOrder = QK_FIELDS_LOWER_FIRST; refresh = true; break;
    case OS_PULLDOWN_CHECK:
      // The check box stands for pattern 3, WSSWW in the pop-up's list. No refresh is needed, as
      // the gadget already shows its state and no other gadget shows the rate.
      c->pullDown = e->number != 0.0 ? 3 : 0;
      FollowPullDown(c);
      break;
    case OS_PULLDOWN_POPUP:
      // Item 1, None, becomes 0 and item 6 becomes 5.
      c->pullDown = std::clamp<LONG>(value - 1, 0, 5);
      FollowPullDown(c);
      break;
    default: refresh = ChannelEvent(c, e->code, e->number, OS_SIZE); break;
  }
  if (refresh) SetOutputSettingsGadgets(c);
  return 0;
}

// Returns 1 with the clip changed after OK, and 0 with its settings put back after a cancel. A
// null clip or a failed copy also gives 0, before any palette is built.
LONG RunOutputSettingsDialog(QkClip* c, const TagItem* tags) {
  if (!c) return 0;
  OutputDialog o{};
  o.clip = c;
  // Without these tags the clip's own size is the reference.
  o.referenceWidth = (LONG)GetTagData(tags, OUTPUT_TAG_REFERENCE_WIDTH, (uintptr_t)c->width);
  o.referenceHeight = (LONG)GetTagData(tags, OUTPUT_TAG_REFERENCE_HEIGHT, (uintptr_t)c->height);
  o.pullDownPopup = FindTagItem(tags, OUTPUT_TAG_PULLDOWN_POPUP) != nullptr;
  o.detail = !FindTagItem(tags, OUTPUT_TAG_FORMAT_ONLY);
  // The size group needs its own tag and is still left out when only the format was asked for.
  o.frameSize = FindTagItem(tags, OUTPUT_TAG_FRAME_SIZE) && o.detail;
  o.formatGroup = !FindTagItem(tags, OUTPUT_TAG_NO_FORMAT);
  o.formats = OfferedFormats();
  const char* title = reinterpret_cast<const char*>(GetTagData(tags, OUTPUT_TAG_TITLE, 0));

  // Opening: without fields there is no pull-down.
  if (c->fieldOrder == QK_FIELDS_NONE) c->pullDown = 0;
  // Copied after the pull-down has been cleared, so that correction remains even when the dialog
  // is cancelled.
  QkClip* saved = CloneClipQk(c);
  if (!saved) {
    ReportOutOfMemoryText("Output Settings");
    return 0;
  }
  // The palette in use is remembered because the new one becomes current while it is built; it is
  // put back once the requester closes.
  QkPalette* before = GetCurrentPaletteQk();
  InitPaletteQk();
  InitGroupQk();
  // Two lines of 60 average characters, matching the 60 to which the file name is shortened.
  const TagItem box[] = {{QK_TAG_HOOK, QkTagValue(DocumentServices.InfoBoxHook)},
                         {QK_TAG_WIDTH, (uintptr_t)(AverageCharWidthQk() * 60)},
                         {QK_TAG_INFO_LINES, 2},
                         {TAG_DONE, 0}};
  AddGadgetQk(OS_INFO, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, box);
  EndGroupQk(1, QK_POS_FIRST, 0, "Information", nullptr);
  // The group that the next one is placed below. Since groups are optional, each one built moves
  // it on, and the buttons end up under the last.
  LONG last = 1;
  if (o.formatGroup) {
    InitGroupQk();
    const std::string items = FormatItems(o.formats, c);
    const TagItem popup[] = {{QK_TAG_ITEM_TEXT, QkTagValue(items.c_str())}, {QK_TAG_CHARS_WIDE, 24}, {TAG_DONE, 0}};
    AddGadgetQk(OS_FORMAT, QK_POS_FIRST, 0, QK_GK_POPUP, 3, nullptr, popup);
    AddGadgetQk(OS_OPTIONS, QK_POS_RIGHT_OF, OS_FORMAT, QK_GK_BUTTON, 3, "Options...", nullptr);
    const TagItem number[] = {{QK_TAG_CHARS_WIDE, 8}, {QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 0x7fffffff}, {TAG_DONE, 0}};
    AddGadgetQk(OS_FRAME_START, QK_POS_BELOW, OS_FORMAT, QK_GK_INTEGER, 3, "Frame Start #:", number);
    AddGadgetQk(OS_FRAME_INCREMENT, QK_POS_RIGHT_OF, OS_FRAME_START, QK_GK_INTEGER, 3, "Frame Increment:", number);
    EndGroupQk(2, QK_POS_BELOW, last, "Format", nullptr);
    last = 2;
  }
  if (o.frameSize) {
    InitGroupQk();
    AddSizeGadgets(OS_SIZE);
    EndGroupQk(3, QK_POS_BELOW, last, "Frame Size", nullptr);
    last = 3;
  }
  if (o.detail) {
    InitGroupQk();
    AddChannelGadgets(OS_SIZE);
    EndGroupQk(4, QK_POS_BELOW, last, "Channels", nullptr);
    InitGroupQk();
    AddGadgetQk(OS_NO_FIELDS, QK_POS_FIRST, 0, QK_GK_RADIO, 3, "No Fields", nullptr);
    AddGadgetQk(OS_UPPER_FIRST, QK_POS_BELOW, OS_NO_FIELDS, QK_GK_RADIO, 3, "Upper First", nullptr);
    AddGadgetQk(OS_LOWER_FIRST, QK_POS_BELOW, OS_UPPER_FIRST, QK_GK_RADIO, 3, "Lower First", nullptr);
    if (o.pullDownPopup) {
      const TagItem popup[] = {{QK_TAG_ITEM_TEXT, QkTagValue(kPullDowns)}, {TAG_DONE, 0}};
      AddGadgetQk(OS_PULLDOWN_POPUP, QK_POS_RIGHT_OF, OS_NO_FIELDS, QK_GK_POPUP, 3, "3:2 PullDown", popup);
    } else {
      AddGadgetQk(OS_PULLDOWN_CHECK, QK_POS_RIGHT_OF, OS_NO_FIELDS, QK_GK_CHECKBOX, 3, "3:2 PullDown", nullptr);
    }
    // Placed beside Channels, not below it, so last becomes 4 and the buttons go under Channels.
    EndGroupQk(5, QK_POS_RIGHT_OF, 4, "Fields", nullptr);
    last = 4;
  }
  InitGroupQk();
  AddOkCancelButtons(OS_OK, OS_CANCEL);
  EndGroupQk(6, QK_POS_BELOW, last, nullptr, nullptr);
  if (o.detail) {
    ExcludeChannels(OS_SIZE);
    const LONG fields[] = {OS_NO_FIELDS, OS_UPPER_FIRST, OS_LOWER_FIRST, -1};
    SetItemExclusionQk(fields);
  }
  // The previous pointer is kept and put back, so a dialog opened from within another leaves the
  // outer one working.
  OutputDialog* outer = gOutput;
  gOutput = &o;
  const intptr_t ok = ShowRequester(0, title ? title : "Output Settings", OutputSettingsEvent);
  gOutput = outer;
  SetCurrentPaletteObjQk(before);
  // Must come before the copy is freed, since the old file spec and options are taken out of it.
  if (!ok) RestoreSettings(c, saved);
  FreeClipQk(saved);
  return ok ? 1 : 0;
}

LONG RunOutputSettings(QkClip* clip, const TagItem* tags) { return RunOutputSettingsDialog(clip, tags); }

// --- Save Image -------------------------------------------------------------------------

namespace {

struct ImageDialog {
  // Either the document's still settings or a temporary copy of the RAM player's clip.
  QkClip* clip;
  LONG referenceWidth, referenceHeight;
  // False for the RAM player, whose image is preset to color only and gets no channel gadgets.
  bool channels;
  std::vector<const QkFormat*> formats;
};
ImageDialog* gImage = nullptr;

}  // namespace

void SetSaveImageGadgets(QkClip* clip) {
  ImageDialog* s = gImage;
  if (!s || !clip) return;
  // Done before the radios are set, so they show the mode that will really be written after a
  // change to a format without alpha.
  if (clip->alphaMode == QK_ALPHA_COLOR_ALPHA && !WritesAlpha(clip->format)) clip->alphaMode = QK_ALPHA_COLOR;
  const LONG at = IndexOf(s->formats, clip->format);
  if (at >= 0) SetValue(SI_FORMAT, at + 1);
  Enable(SI_OPTIONS, clip->format && clip->format->optionFlag);
  SetSizeGadgets(clip, SI_SIZE);
  if (s->channels) SetChannelGadgets(clip, SI_SIZE);
  RebuildPaletteQk();
}

// Works in the same order as OutputSettingsEvent: showing, answer, gadget change.
intptr_t SaveImageEvent(QkEvent* e) {
  ImageDialog* s = gImage;
  if (!s) return 0;
  if (e->type == QK_EV_SHOWN) SetSaveImageGadgets(s->clip);
  const LONG answer = RequesterAnswer(e, SI_OK, SI_CANCEL);
  if (answer >= 0) {
    CloseRequester(e->window, answer);
    return e->type == QK_EV_KEY ? 1 : 0;
  }
  if (e->type != QK_EV_GADGET) return 0;
  QkClip* c = s->clip;
  const LONG value = (LONG)e->number;
  bool refresh = false;
  switch (e->code) {
    case SI_FORMAT:
      // Only the options are dropped here. The file spec may stay, because the name gets the new
      // format's extension before writing.
      if (value >= 1 && value <= (LONG)s->formats.size() && s->formats[(size_t)value - 1] != c->format) {
        c->format = s->formats[(size_t)value - 1];
        FreeOptions(c);
      }
      refresh = true;
      break;
    case SI_OPTIONS:
      ClipOptionsQk(c);
      refresh = true;
      break;
    case SI_SIZE:
      c->sizeMode = std::clamp<LONG>(value - 1, QK_SIZE_FULL, QK_SIZE_CUSTOM);
      StartCustomAtReference(c, s->referenceWidth, s->referenceHeight);
      SetReference(c, s->referenceWidth, s->referenceHeight);
      refresh = true;
      break;
    case SI_CUSTOM_WIDTH:
    case SI_CUSTOM_HEIGHT: {
      // With a frame width of 720, an entry of 2000 becomes 720 and 3 becomes 8. The upper bound
      // is itself at least 8, because std::clamp requires its bounds in order even for a tiny
      // frame.
      if (!(e->qualifier & QK_QUAL_RELEASED)) break;
      // A picture of the frame is never larger than the frame.
      const LONG limit = e->code == SI_CUSTOM_WIDTH ? s->referenceWidth : s->referenceHeight;
      (e->code == SI_CUSTOM_WIDTH ? c->customWidth : c->customHeight) = std::clamp<LONG>(value, 8, std::max<LONG>(8, limit));
      SetReference(c, s->referenceWidth, s->referenceHeight);
      refresh = true;
      break;
    }
    default: refresh = ChannelEvent(c, e->code, e->number, SI_SIZE); break;
  }
  if (refresh) SetSaveImageGadgets(c);
  return 0;
}

// Takes the picture from the active RAM player if there is one, otherwise from the document's
// frame buffer. Options come first, then the file name, then scaling and writing. The result is
// nonzero only when the frame was added and the file was finished without error.
LONG RunSaveImageDialog(Document* document) {
  // 1.
  PaintEnvironment env{};
  FillPaintEnvironment(&env);
  if (!env.owner) return 0;
  // 2.
  const bool ram = RamPlayerActive != nullptr;
  QkClip* settings = nullptr;
  QkClip* ramCopy = nullptr;
  LONG referenceWidth = 0, referenceHeight = 0;
  if (ram) {
    QkClip* source = RamPlayerActive->clip;
    if (!source) return 0;
    // A copy is edited, so saving an image never alters the clip that is being played.
    ramCopy = CloneClipQk(source);
    if (!ramCopy) {
      ReportOutOfMemoryText(kSaveImage);
      return 0;
    }
    FreeFileSpecQk(ramCopy->fileSpec);
    ramCopy->fileSpec = nullptr;
    FreeOptions(ramCopy);
    // With no format set, the lookup below fails and picks the default.
    ramCopy->format = nullptr;
    ramCopy->frameCount = ramCopy->frames = 1;
    ramCopy->premultiplied = 1;
    ramCopy->alphaMode = QK_ALPHA_COLOR;
    ramCopy->region[0] = ramCopy->region[1] = ramCopy->region[2] = 0, ramCopy->region[3] = 1.0;
    ramCopy->packedColor = 0;
    ramCopy->color[0] = ramCopy->color[1] = ramCopy->color[2] = 0;
    settings = ramCopy;
    referenceWidth = source->width;
    referenceHeight = source->height;
  } else {
    if (!document || !document->stillSettings) return 0;
    // These settings belong to the document, so accepted choices are still there the next time.
    settings = document->stillSettings;
    if (document->clip) {
      memcpy(settings->region, document->clip->region, sizeof settings->region);
      settings->pixelAspect = document->clip->pixelAspect;
    }
    settings->region[3] = 1.0;
    // Color and region are taken from the document at every call, so the stored settings follow
    // later changes to it.
    for (int i = 0; i < 3; ++i) settings->color[i] = document->backgroundColor[i];
    settings->packedColor = document->packedColor;
    referenceWidth = document->width;
    referenceHeight = document->height;
  }
  settings->frameCount = settings->frames = 1;
  SetReference(settings, referenceWidth, referenceHeight);
  // 3.
  ImageDialog s{settings, referenceWidth, referenceHeight, !ram, OfferedFormats()};
  // A format that is missing or not offered is replaced by BMP, matched without regard to case, or
  // else by the first format in the table. The old options go with the old format.
  if (IndexOf(s.formats, settings->format) < 0) {
    FreeOptions(settings);
    const QkFormat* bmp = nullptr;
    for (const QkFormat* f : s.formats)
      if (strcasecmp(f->name, "BMP") == 0) bmp = f;
    settings->format = bmp ? bmp : GetFormatQk(0);
  }
  // Copied after the defaults are filled in, so a cancel returns to a usable format.
  QkClip* saved = CloneClipQk(settings);
  if (!saved) {
    FreeClipQk(ramCopy);
    ReportOutOfMemoryText(kSaveImage);
    return 0;
  }
  // Every exit from here on goes through this. With the RAM player, settings is ramCopy itself, so
  // it must not be used afterwards.
  auto finish = [&](LONG result) {
    FreeClipQk(saved);
    FreeClipQk(ramCopy);
    return result;
  };
  QkPalette* before = GetCurrentPaletteQk();
  InitPaletteQk();
  InitGroupQk();
  std::string items;
  for (const QkFormat* f : s.formats) items += std::string(items.empty() ? "" : ",") + f->name;
  const TagItem popup[] = {{QK_TAG_ITEM_TEXT, QkTagValue(items.c_str())}, {QK_TAG_CHARS_WIDE, 20}, {TAG_DONE, 0}};
  AddGadgetQk(SI_FORMAT, QK_POS_FIRST, 0, QK_GK_POPUP, 3, nullptr, popup);
  AddGadgetQk(SI_OPTIONS, QK_POS_RIGHT_OF, SI_FORMAT, QK_GK_BUTTON, 3, "Options...", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, "Format", nullptr);
  InitGroupQk();
  AddSizeGadgets(SI_SIZE);
  EndGroupQk(2, QK_POS_BELOW, 1, "Frame Size", nullptr);
  LONG last = 2;
  if (s.channels) {
    InitGroupQk();
    AddChannelGadgets(SI_SIZE);
    EndGroupQk(3, QK_POS_BELOW, 2, "Channels", nullptr);
    last = 3;
  }
  InitGroupQk();
  AddOkCancelButtons(SI_OK, SI_CANCEL);
  EndGroupQk(4, QK_POS_BELOW, last, nullptr, nullptr);
  if (s.channels) {
    ExcludeChannels(SI_SIZE);
  }
  ImageDialog* outer = gImage;
  gImage = &s;
  const intptr_t ok = ShowRequester(0, "Image Output Options", SaveImageEvent);
  gImage = outer;
  SetCurrentPaletteObjQk(before);
  // 4.
  if (!ok) {
    RestoreSettings(settings, saved);
    return finish(0);
  }
  // 5.
  char folder[1024] = "", name[256] = "";
  // An earlier file offers its own folder and name again; without one, the requester starts in the
  // folder used last.
  if (settings->fileSpec) {
    GetPathQk(settings->fileSpec, folder);
    GetFileNameQk(settings->fileSpec, name);
  } else {
    snprintf(folder, sizeof folder, "%s", LastRenderFolder);
  }
  const QkFormat* chosen = settings->format;
  // The requester receives the address of chosen and may select another format through it. The
  // clip's own format stays as it was, so the two can be compared afterwards.
  const TagItem tags[] = {{QK_TAG_REQ_FOLDER, QkTagValue(folder)},
                          {QK_TAG_REQ_FILE_NAME, QkTagValue(name)},
                          {QK_TAG_REQ_TITLE, QkTagValue(kSaveImage)},
                          {QK_TAG_REQ_SAVE_FORM, 1},
                          {QK_TAG_REQ_OUTPUT_FORMAT, QkTagValue(&chosen)},
                          {TAG_DONE, 0}};
  QkFileSpec spec = (OptionFlags & OPT_FILE_BROWSER) ? RequestFileSpecQk(tags) : AskFileNameQk(tags);
  // Cancelling at this point writes nothing, but a document keeps the options already accepted
  // with OK.
  if (!spec) return finish(0);
  GetPathQk(spec, LastRenderFolder);
  // 7. The name takes the extension of the format that writes it.
  if (chosen && chosen != settings->format) {
    // Options made for the previous format must not reach the one picked in the file requester.
    FreeOptions(settings);
    settings->format = chosen;
  }
  spec = ApplyFormatExtension(spec, settings->format);
  // The old spec is released just before its pointer is replaced; from here the clip holds the new
  // one.
  FreeFileSpecQk(settings->fileSpec);
  settings->fileSpec = spec;
  // 6.
  const LONG w = settings->outputWidth > 0 ? settings->outputWidth : referenceWidth;
  const LONG h = settings->outputHeight > 0 ? settings->outputHeight : referenceHeight;
  QkBitmap* source = nullptr;
  QkBitmap* temporary = nullptr;
  QkBitmap* scaled = nullptr;
  if (ram) {
    temporary = AllocBitmapQk(referenceWidth, referenceHeight, 32);
    // If the player cannot supply the frame, the bitmap is filled with one value, so no
    // uninitialized memory is written out.
    if (temporary && !RamPlayer::CopyActiveFrame(temporary, RamPlayer::GetTime())) FillBitmap32(temporary, 0xFF000000u);
    source = temporary;
  } else {
    // This bitmap is only borrowed from the frame buffer, which is why temporary and scaled are
    // freed below but source never is.
    source = document->currentFrameBuffer ? document->currentFrameBuffer->frame : nullptr;
  }
  // Scaling is skipped when the size already fits. If the scaled bitmap cannot be allocated,
  // source becomes null and the check below reports it.
  if (source && (source->width != w || source->height != h)) {
    scaled = AllocBitmapQk(w, h, 32);
    if (scaled) ResampleBitmap(source, scaled, !ram && document->clip ? document->clip->fieldOrder : 0);
    source = scaled;
  }
  if (!source) {
    FreeBitmapQk(temporary);
    FreeBitmapQk(scaled);
    ReportOutOfMemoryText(kSaveImage);
    return finish(0);
  }
  // 8.
  LONG written = 0;
  // Each stage that succeeded is ended again: EndClipIOQk only after a successful begin,
  // CloseClipQk after a successful create, even if nothing was written.
  if (CreateClipQk(settings, kCreator)) {
    if (BeginClipIOQk(settings, nullptr)) {
      BusyQk();
      QkTime time{0, 1.0}, duration{1.0, 1.0};
      written = AddFrameQk(settings, source, &time, &duration);
      NotBusyQk();
      // A failure while finishing the file also counts as not written, although the frame itself
      // was accepted.
      if (!EndClipIOQk(settings, nullptr)) written = 0;
    }
    CloseClipQk(settings);
  }
  // 9.
  FreeBitmapQk(temporary);
  FreeBitmapQk(scaled);
  // One message covers a failure at any stage. It needs the file spec, so it comes before finish,
  // which may free the clip holding it.
  if (!written) UserFileErrorQk(kImageFailed, settings->fileSpec);
  return finish(written);
}
