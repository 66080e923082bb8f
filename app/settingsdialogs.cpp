/*
 * Runs the modal New Document, Document Settings and Footage Settings dialogs and applies their
 * results to documents. The first two share one builder, one refresh and one event callback, told
 * apart by a table of gadget ids, and edit a working copy that reaches the caller on OK. The
 * footage dialog edits the clip itself and puts a saved snapshot back unless OK was chosen. In
 * both designs the callback changes the data and a refresh then writes it back to the gadgets.
 * Callbacks find their dialog through file-wide pointers, which must be set before the first
 * refresh and restored afterwards. The command functions at the end gather a document's values,
 * run a dialog and carry the accepted values into the dependent ranges and clips.
 */
#include "settingsdialogs.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/changes.h"
#include "core/stringids.h"
#include "core/textutil.h"
#include "document/document.h"
#include "formatpresets.h"
#include "gadgethooks.h"
#include "globals.h"
#include "keygroups.h"
#include "menubar.h"
#include "palettes/colorpicker.h"
#include "render/ramplayer.h"
#include "startup.h"
#include "view/view.h"

namespace {

// Popup entries count from 1 and the last one is Custom, so the order here must match the value
// tables below: entry 2 of this list takes kAspects[1], which is 0.9, and entry 4 has no table
// value.
const char kAspectItems[] = "Square,D-1 NTSC,D-1 PAL,Custom";
const char kFootageAspectItems[] = "Square,D-1 (NTSC),D-1 (PAL),Custom";
const char kRateItems[] = "10,15,24,25,29.97,30,60,Custom";
const char kPhaseItems[] = "Unknown,WWWSS,WWSSW,WSSWW,SSWWW,SWWWS";
const char* const kFieldNames[] = {"No Fields", "Upper First", "Lower First"};
// FrameRateEntry compares against these numbers exactly, and the callback stores them unchanged,
// so a rate picked from the popup finds its own entry again.
const double kRates[] = {10, 15, 24, 25, 29.97, 30, 60};
const double kAspects[] = {1.0, 0.9, 1.0666666};
const double kFootageAspects[] = {1.0, 0.9, 16.0 / 15.0};
// Used only when there is no information box to measure text in; otherwise the width in pixels
// decides.
const LONG kFileNameChars = 44;
const LONG kInfoTextMargin = 7;  // the information box's text margin each side

// The pointers are borrowed from the caller's argument list. A null title means the dialog's
// default title; a null label means "Name" in the settings dialogs and no layer line in the
// footage dialog.
struct DialogTags {
  const char* title = nullptr;
  const char* label = nullptr;
};

// (tag, value) pairs ended by a 0 tag.
DialogTags ReadTags(va_list args) {
  DialogTags tags;
  for (;;) {
    // Tags are read as unsigned and values as pointers, so a caller must pass exactly these types
    // and end the list with 0. The value is taken before the tag is looked at, which keeps the
    // pairs in step even when a tag is unknown.
    const unsigned tag = va_arg(args, unsigned);
    if (tag == 0) break;
    const char* value = va_arg(args, const char*);
    if (tag == SETTINGS_TAG_TITLE) tags.title = value;
    else if (tag == SETTINGS_TAG_LABEL) tags.label = value;
  }
  return tags;
}

// OK and Cancel by gadget, keyboard command, plain key or the close box; true when handled.
bool HandleAcceptCancel(QkEvent* e, LONG okId, LONG cancelId) {
  // Stays -1 while the event is none of the dialog's closing events; 0 cancels and 1 accepts, the
  // one value the dialogs take as OK.
  LONG result = -1;
  switch (e->type) {
    case QK_EV_GADGET:
      if (e->code == okId) result = 1;
      else if (e->code == cancelId) result = 0;
      break;
    case QK_EV_KEY_COMMAND:
      if (e->code == 501) result = 1;
      else if (e->code == 502) result = 0;
      break;
    case QK_EV_KEY: {
      // Keys that carry either text qualifier are left alone, so that typing into a field does not
      // close the dialog.
      if (e->qualifier & (QK_QUAL_TEXT_HERE | QK_QUAL_TEXT_ELSEWHERE)) break;
      const LONG key = e->code ? e->code : (LONG)e->value;
      if (key == 111 || key == QK_KEY_RETURN || key == QK_KEY_ENTER) result = 1;
      else if (key == 99 || key == QK_KEY_ESCAPE) result = 0;
      break;
    }
    case QK_EV_CLOSE_REQUEST: result = 0; break;
    default: break;
  }
  if (result < 0) return false;
  CloseDialog(e->window, result);
  return true;
}

// Finishes the palette built so far, shows it as a modal window and returns the result it was
// closed with. Failing to finish the palette, or having no environment, gives 0, which callers
// treat like Cancel.
intptr_t ShowDialog(LONG id, const char* title, QkEventCallback callback) {
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(callback)},
                         {QK_TAG_KEY_GROUP, QkTagValue(RequestersKeyGroup())},
                         {TAG_DONE, 0}};
  if (!EndPaletteQk(id, title, end)) return 0;
  // Cleared before the window opens, so a result left by an earlier dialog cannot be taken for
  // this one's.
  if (QkEnvironment* env = GetEnvironmentQk()) env->modalResult = 0;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  QkEnvironment* env = GetEnvironmentQk();
  return env ? env->modalResult : 0;
}

void SetHidden(LONG id, bool hidden) {
  const TagItem tags[] = {{QK_TAG_HIDDEN, hidden ? 1u : 0u}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}
void SetDisabled(LONG id, bool disabled) {
  const TagItem tags[] = {{QK_TAG_DISABLED, disabled ? 1u : 0u}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}
void SetText(LONG id, const char* text) {
  const TagItem tags[] = {{QK_TAG_TEXT_VALUE, QkTagValue(text)}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}
// The tag carries the address of the parameter, not the number itself, so it is valid only until
// this function returns.
void SetValue(LONG id, double value) {
  const TagItem tags[] = {{QK_TAG_VALUE, QkTagValue(&value)}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}

// Adds a number or text field. With no text the text tag becomes TAG_IGNORE, so the list keeps its
// shape without setting a text. The limits span the whole signed 32-bit range, which leaves it to
// the callbacks to refuse values such as 0 or negative sizes.
QkItem* AddField(LONG id, LONG position, LONG reference, LONG kind, const char* label, LONG chars,
                 double value = 0.0, const char* text = nullptr) {
  const TagItem tags[] = {{QK_TAG_CHARS_WIDE, (uintptr_t)chars},
                          {QK_TAG_VALUE, QkTagValue(&value)},
                          {text ? QK_TAG_TEXT_VALUE : (uint32_t)TAG_IGNORE, QkTagValue(text)},
                          {QK_TAG_MINIMUM, (uintptr_t)0x80000000u},
                          {QK_TAG_MAXIMUM, (uintptr_t)0x7fffffffu},
                          {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, kind, 3, label, tags);
}

// The value is the entry number counted from 1, passed by the address of a double like the other
// gadget values.
QkItem* AddPopup(LONG id, LONG position, LONG reference, const char* label, const char* items, LONG value) {
  double v = value;
  const TagItem tags[] = {{QK_TAG_ITEM_TEXT, QkTagValue(items)}, {QK_TAG_VALUE, QkTagValue(&v)}, {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, QK_GK_POPUP, 3, label, tags);
}

QkItem* AddToggle(LONG id, LONG position, LONG reference, LONG kind, const char* label, bool on) {
  double v = on ? 1.0 : 0.0;
  const TagItem tags[] = {{QK_TAG_VALUE, QkTagValue(&v)}, {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, kind, 3, label, tags);
}

QkItem* AddSwatch(LONG id, LONG position, LONG reference) {
  const TagItem tags[] = {{QK_TAG_WIDTH, 40}, {QK_TAG_HEIGHT, 20}, {QK_TAG_HOOK, QkTagValue(&HandleColorSwatch)}, {TAG_DONE, 0}};
  QkItem* item = AddGadgetQk(id, position, reference, QK_GK_CUSTOM, 1, nullptr, tags);
  if (item) item->flags |= 0x20;  // report on release
  return item;
}

// The line count must cover the lines the matching refresh writes: RefreshSettings fills 5, or 6
// with the field order, and RefreshFootage 5, or 6 with a layer name.
QkItem* AddInfoBox(LONG id, LONG position, LONG reference, LONG lines) {
  const TagItem tags[] = {{QK_TAG_HOOK, QkTagValue(&HandleInfoBox)},
                          {QK_TAG_WIDTH, (uintptr_t)(AverageCharWidthQk() * 52)},
                          {QK_TAG_INFO_LINES, (uintptr_t)lines},
                          {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, QK_GK_CUSTOM, 0, nullptr, tags);
}

void AddButtons(LONG group, LONG reference, LONG okId, LONG cancelId) {
  InitGroupQk();
  AddGadgetQk(okId, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "OK", nullptr);
  AddGadgetQk(cancelId, QK_POS_RIGHT_OF, okId, QK_GK_BUTTON, 3, "Cancel", nullptr);
  EndGroupQk(group, QK_POS_BELOW, reference, nullptr, nullptr);
}

// A text ends when the field is committed (Enter or leaving it).
bool EditEnded(const QkEvent* e) { return (e->qualifier & QK_QUAL_RELEASED) != 0; }

// ---------------------------------------------------------------------------------------
// New Document and Document Settings share their fields and events.

struct SettingsIds {
  // Gadget ids of one dialog. Both tables below are filled by position, so a member added or moved
  // here must be added or moved in each of them.
  LONG name, preset, square, info, width, height;
  LONG aspectPopup, aspectValue, ratePopup, rateValue, field0;
  LONG duration, swatch, transparent, comp2d, comp3d, ok, cancel;
};
const SettingsIds kNewIds = {110, 111, 129, 125, 112, 113, 114, 115, 116, 117, 400, 122, 123, 124, 127, 128, 150, 151};
// -1 stands for a gadget that Document Settings does not have. Code that uses such an id first
// checks newDocument, or a mode bit inside a newDocument branch. The field order radios take three
// ids in a row from field0, here 7 to 9.
const SettingsIds kDocIds = {0, -1, -1, -1, -1, -1, 1, 2, 3, 4, 7, 10, 11, -1, -1, -1, 5000, 5001};

struct SettingsDialog {
  // The working copy all events edit; RunSettings copies it to the caller's settings only after
  // OK.
  NewDocumentSettings s;
  LONG mode;
  const SettingsIds* ids;
  bool newDocument;
  bool formatShown;  // pixel aspect, rate and fields offered
};
// The dialog now running, or null. The callback receives only the event, so this is its way to the
// state.
SettingsDialog* gSettings = nullptr;

// Writes the whole working copy to the gadgets. It runs before the window opens, when it is shown
// and after each accepted edit, so one change shows up in every gadget that depends on it.
void RefreshSettings() {
  SettingsDialog& g = *gSettings;
  const SettingsIds& ids = *g.ids;
  NewDocumentSettings& s = g.s;
  const FormatPreset* row = FindFormatPreset(s.presetId);
  // Document Settings always lets its format fields be edited. New Document shows the size,
  // aspect, rate and field gadgets only for the custom preset; with another preset they are hidden
  // and the information box reports the values.
  const bool custom = !g.newDocument || s.presetId == FORMAT_PRESET_CUSTOM;
  if (g.newDocument) {
    LONG line = 0;
    SetInfoBoxLine(ids.info, line++, 0, "Output Size: %d x %d", (int)s.width, (int)s.height);
    // Width over height times the pixel aspect: 720 x 486 with 0.9 gives 1.333. A height of 0
    // gives 0 instead of a division by zero.
    const double frameAspect = s.height ? (double)s.width / s.height * s.pixelAspect : 0.0;
    if (row && row->id != FORMAT_PRESET_CUSTOM)
      SetInfoBoxLine(ids.info, line++, 0, "Frame Aspect Ratio: %.3f  (%d:%d)", frameAspect, (int)row->frameAspectWidth,
                     (int)row->frameAspectHeight);
    else
      SetInfoBoxLine(ids.info, line++, 0, "Frame Aspect Ratio: %.3f", frameAspect);
    SetInfoBoxLine(ids.info, line++, 0, "Pixel Aspect Ratio: %.3f", s.pixelAspect);
    SetInfoBoxLine(ids.info, line++, 0, "Frame Rate: %.2f frames per second", s.frameRate);
    // This line exists only with NEWDOC_FIELDS, the same test that gives the box its sixth line.
    // An order outside 0..2 is shown as "No Fields" rather than read past the name table.
    if (g.mode & NEWDOC_FIELDS)
      SetInfoBoxLine(ids.info, line++, 0, "Field Order: %s", kFieldNames[s.fieldOrder >= 0 && s.fieldOrder <= 2 ? s.fieldOrder : 0]);
    const bool kelpra = row && (row->id == 12 || row->id == 13);
    // Written for every preset, with empty text where there is no footnote, because the box would
    // otherwise keep the footnote of the preset chosen before.
    SetInfoBoxLine(ids.info, line, 0, "%s", kelpra ? "                                                     *from trevanix" : "");
    SetGadgetStateQk(ids.preset, s.presetId);
    for (LONG id : {ids.width, ids.height}) SetHidden(id, !custom);
    SetValue(ids.width, s.width);
    SetValue(ids.height, s.height);
    if (g.mode & NEWDOC_SQUARE) {
      // Nothing to choose when the preset already has square pixels or is not in the table.
      SetDisabled(ids.square, !row || row->pixelAspect == 1.0);
      SetGadgetStateQk(ids.square, (s.flags & NDS_SQUARE_PROJECTION) ? 1 : 0);
    }
    if (g.mode & NEWDOC_TRANSPARENT) SetGadgetStateQk(ids.transparent, (s.flags & NDS_TRANSPARENT) ? 1 : 0);
    if (g.mode & NEWDOC_COMPOSITION) SetGadgetStateQk(s.compositionMode == 2 ? ids.comp3d : ids.comp2d, 1);
  }
  if (g.formatShown) {
    for (LONG id : {ids.aspectPopup, ids.aspectValue, ids.ratePopup, ids.rateValue}) SetHidden(id, !custom);
    // The popup follows the number, not the other way round: typing 0.9 selects the second entry,
    // and a value that matches none selects Custom.
    SetGadgetStateQk(ids.aspectPopup, PixelAspectEntry(s.pixelAspect));
    SetValue(ids.aspectValue, s.pixelAspect);
    SetGadgetStateQk(ids.ratePopup, FrameRateEntry(s.frameRate));
    SetValue(ids.rateValue, s.frameRate);
    // The radios exist in Document Settings whenever the format is shown, but in New Document only
    // with NEWDOC_FIELDS; gadgets that were not added must not be addressed.
    const bool fields = !g.newDocument || (g.mode & NEWDOC_FIELDS);
    if (fields) {
      for (LONG k = 0; k < 3; ++k) SetHidden(ids.field0 + k, !custom);
      if (s.fieldOrder >= 0 && s.fieldOrder <= 2) SetGadgetStateQk(ids.field0 + s.fieldOrder, 1);
    }
  }
  SetColorGadgetRgb(ids.swatch, s.backgroundColor);
  SetText(ids.name, s.name);
  char duration[32];
  // The length is held in frames and formatted at the current rate, so a new rate changes the time
  // but not the frame count: 60 frames are 2 seconds at 30 and 2.5 seconds at 24.
  FormatTime(duration, TimeValue{(double)s.frames, s.frameRate}, TIME_MODE_DURATION);
  SetText(ids.duration, duration);
  RebuildPaletteQk();
}

// Turns one gadget event into a change of the working copy and then refreshes everything. Closing
// events are dealt with first, and unknown gadgets return before the refresh.
intptr_t SettingsCallback(QkEvent* e) {
  if (!gSettings) return 0;
  SettingsDialog& g = *gSettings;
  const SettingsIds& ids = *g.ids;
  NewDocumentSettings& s = g.s;
  // The information box keeps its lines once it exists on screen.
  if (e->type == QK_EV_SHOWN) RefreshSettings();
  if (HandleAcceptCancel(e, ids.ok, ids.cancel) || e->type != QK_EV_GADGET) return 0;
  const LONG id = e->code;
  const LONG entry = (LONG)e->number;
  if (id == ids.name) {
    // Waits until the edit is committed. Refreshing earlier would write the old name over the text
    // still being typed.
    if (!EditEnded(e)) return 0;
    snprintf(s.name, sizeof s.name, "%s", GetGadgetTextQk(id));
  } else if (g.newDocument && (id == ids.width || id == ids.height)) {
    if (!EditEnded(e)) return 0;
    // Fractions are dropped and anything below 1 becomes 1, which keeps the frame aspect's divisor
    // above zero.
    const LONG v = (LONG)e->number;
    (id == ids.width ? s.width : s.height) = v < 1 ? 1 : v;
  } else if (id == ids.duration) {
    if (!EditEnded(e)) return 0;
    // Read at the current rate, the same one the refresh formats with. The result is cut to whole
    // frames and held to at least one, so an entry that comes to less than one frame still gives a
    // length of 1.
    const double frames = ParseTime(GetGadgetTextQk(id), s.frameRate, TIME_MODE_DURATION);
    s.frames = frames < 1 ? 1 : (LONG)frames;
  } else if (g.newDocument && id == ids.preset) {
    ChooseFormatPreset(&s, entry);
  } else if (id == ids.aspectPopup) {
    // Entries 1 to 3 take a table value; Custom takes what the number field beside the popup
    // holds.
    if (entry >= 1 && entry <= 3) s.pixelAspect = kAspects[entry - 1];
    else s.pixelAspect = GetGadgetValueQk(ids.aspectValue);
  } else if (id == ids.aspectValue) {
    // Zero and negative numbers are dropped, and the refresh below puts the last good value back
    // in the field.
    if (e->number > 0) s.pixelAspect = e->number;
  } else if (id == ids.ratePopup) {
    if (entry >= 1 && entry <= 7) s.frameRate = kRates[entry - 1];
    else s.frameRate = GetGadgetValueQk(ids.rateValue);
  } else if (id == ids.rateValue) {
    if (e->number > 0) s.frameRate = e->number;
  } else if (id >= ids.field0 && id <= ids.field0 + 2) {
    // The radio's distance from the first one is the field order: with field0 at 400, gadget 401
    // gives 1, "Upper First".
    s.fieldOrder = id - ids.field0;
  } else if (id == ids.swatch) {
    if (RunColorPickerDialog(s.backgroundColor, 0)) s.flags |= NDS_COLOR_EDITED;
  } else if (g.newDocument && id == ids.transparent) {
    s.flags ^= NDS_TRANSPARENT;
  } else if (g.newDocument && id == ids.square) {
    // The flag is flipped before the preset is applied again, so that the preset is worked out
    // with the new choice.
    s.flags ^= NDS_SQUARE_PROJECTION;
    ApplyFormatPreset(&s);
  } else if (g.newDocument && (id == ids.comp2d || id == ids.comp3d)) {
    s.compositionMode = id == ids.comp2d ? 1 : 2;
  } else {
    return 0;
  }
  RefreshSettings();
  return 0;
}

// The New Document form of these gadgets, placed inside the already open format group. Document
// Settings builds its own, since there the popup comes first in its group and the fields have a
// group to themselves.
void AddFormatFields(const SettingsIds& ids, LONG reference, bool fields) {
  AddPopup(ids.aspectPopup, QK_POS_BELOW, reference, "Pixel Aspect", kAspectItems, 1);
  AddField(ids.aspectValue, QK_POS_RIGHT_OF, ids.aspectPopup, QK_GK_REAL, nullptr, 8);
  AddPopup(ids.ratePopup, QK_POS_BELOW, ids.aspectPopup, "Frame Rate", kRateItems, 1);
  AddField(ids.rateValue, QK_POS_RIGHT_OF, ids.ratePopup, QK_GK_REAL, nullptr, 8);
  if (!fields) return;
  for (LONG k = 0; k < 3; ++k)
    AddToggle(ids.field0 + k, k ? QK_POS_RIGHT_OF : QK_POS_BELOW, k ? ids.field0 + k - 1 : ids.ratePopup, QK_GK_RADIO,
              kFieldNames[k], false);
  // Makes the three radios exclude one another, so the refresh need only switch on the chosen one.
  SetItemExclusionRangeQk(ids.field0, ids.field0 + 2);
}

// Builds either settings dialog, runs it and copies the result out. Returns 1 after OK; on Cancel,
// or when the dialog could not be opened, it returns 0 and leaves the caller's settings untouched.
LONG RunSettings(SettingsDialog* dialog, NewDocumentSettings* settings, const DialogTags& tags, LONG paletteId,
                 const char* defaultTitle) {
  // Kept and put back at the end, so a dialog that was already running gets its state back when
  // this one closes.
  SettingsDialog* outer = gSettings;
  gSettings = dialog;
  const SettingsIds& ids = *dialog->ids;
  const char* nameLabel = tags.label ? tags.label : "Name";
  InitPaletteQk();
  // 1: the name.
  InitGroupQk();
  AddField(ids.name, QK_POS_FIRST, 0, QK_GK_TEXT, nullptr, 40, 0.0, settings->name);
  EndGroupQk(1, QK_POS_FIRST, 0, nameLabel, nullptr);
  // The number of the lowest group so far, which the next one is placed below. Optional groups
  // move it on: Document Settings without a format goes straight from group 1 to group 4.
  LONG last = 1;
  // 2: format options.
  if (dialog->newDocument) {
    InitGroupQk();
    List presets;
    NewList(&presets);
    Node nodes[FORMAT_PRESET_COUNT] = {};
    for (LONG i = 0; i < FORMAT_PRESET_COUNT; ++i) {
      nodes[i].ln_Name = const_cast<char*>(FormatPresetTable[i].name);
      // Each entry carries its preset id next to its name, so a preset is known by id and not by
      // its place in the table.
      nodes[i].ln_Data = reinterpret_cast<void*>((intptr_t)FormatPresetTable[i].id);
      AddTail(&presets, &nodes[i]);
    }
    double preset = settings->presetId;
    const TagItem presetTags[] = {{QK_TAG_ITEM_LIST, QkTagValue(&presets)},
                                  {QK_TAG_LIST_COUNT, (uintptr_t)FORMAT_PRESET_COUNT},
                                  {QK_TAG_VALUE, QkTagValue(&preset)},
                                  {TAG_DONE, 0}};
    AddGadgetQk(ids.preset, QK_POS_FIRST, 0, QK_GK_POPUP, 3, "Format", presetTags);
    LONG reference = ids.preset;
    if (dialog->mode & NEWDOC_SQUARE) {
      AddToggle(ids.square, QK_POS_BELOW, reference, QK_GK_CHECKBOX, "Square Projection", false);
      reference = ids.square;
    }
    AddInfoBox(ids.info, QK_POS_BELOW, reference, (dialog->mode & NEWDOC_FIELDS) ? 6 : 5);
    AddField(ids.width, QK_POS_BELOW, ids.info, QK_GK_INTEGER, "Width", 6, settings->width);
    AddField(ids.height, QK_POS_RIGHT_OF, ids.width, QK_GK_INTEGER, "Height", 6, settings->height);
    AddFormatFields(ids, ids.width, (dialog->mode & NEWDOC_FIELDS) != 0);
    EndGroupQk(2, QK_POS_BELOW, last, "Format Options", nullptr);
    last = 2;
  } else if (dialog->formatShown) {
    InitGroupQk();
    AddPopup(ids.aspectPopup, QK_POS_FIRST, 0, "Pixel Aspect", kAspectItems, 1);
    AddField(ids.aspectValue, QK_POS_RIGHT_OF, ids.aspectPopup, QK_GK_REAL, nullptr, 8);
    AddPopup(ids.ratePopup, QK_POS_BELOW, ids.aspectPopup, "Frame Rate", kRateItems, 1);
    AddField(ids.rateValue, QK_POS_RIGHT_OF, ids.ratePopup, QK_GK_REAL, nullptr, 8);
    EndGroupQk(2, QK_POS_BELOW, last, "Format Options", nullptr);
    InitGroupQk();
    for (LONG k = 0; k < 3; ++k)
      AddToggle(ids.field0 + k, k ? QK_POS_RIGHT_OF : QK_POS_FIRST, k ? ids.field0 + k - 1 : 0, QK_GK_RADIO, kFieldNames[k], false);
    SetItemExclusionRangeQk(ids.field0, ids.field0 + 2);
    EndGroupQk(3, QK_POS_BELOW, 2, "Fields", nullptr);
    last = 3;
  }
  // Duration.
  InitGroupQk();
  AddField(ids.duration, QK_POS_FIRST, 0, QK_GK_TEXT, nullptr, 12, 0.0, "");
  EndGroupQk(4, QK_POS_BELOW, last, "Duration", nullptr);
  // Background colour.
  InitGroupQk();
  AddSwatch(ids.swatch, QK_POS_FIRST, 0);
  if (dialog->newDocument && (dialog->mode & NEWDOC_TRANSPARENT))
    AddToggle(ids.transparent, QK_POS_RIGHT_OF, ids.swatch, QK_GK_CHECKBOX, "Transparent", false);
  if (!dialog->newDocument) {
    const TagItem hidden[] = {{QK_TAG_HIDDEN, 1}, {TAG_DONE, 0}};
    AddGadgetQk(12, QK_POS_RIGHT_OF, ids.swatch, QK_GK_BUTTON, 3, "Color", hidden);
  }
  EndGroupQk(5, QK_POS_BELOW, 4, "Background Color", nullptr);
  last = 5;
  if (dialog->newDocument && (dialog->mode & NEWDOC_COMPOSITION)) {
    InitGroupQk();
    AddToggle(ids.comp2d, QK_POS_FIRST, 0, QK_GK_RADIO, "2D", false);
    AddToggle(ids.comp3d, QK_POS_RIGHT_OF, ids.comp2d, QK_GK_RADIO, "3D", false);
    SetItemExclusionRangeQk(ids.comp2d, ids.comp3d);
    EndGroupQk(6, QK_POS_BELOW, last, "Composition Mode", nullptr);
    last = 6;
  }
  AddButtons(7, last, ids.ok, ids.cancel);
  // Gives the gadgets their values and hidden states before the window opens; the lines of the
  // information box are written once more when it is shown.
  RefreshSettings();
  const intptr_t result = ShowDialog(paletteId, tags.title ? tags.title : defaultTitle, SettingsCallback);
  gSettings = outer;
  if (result != 1) return 0;
  *settings = dialog->s;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Footage Settings

struct FootageSaved {
  // Holds what the footage dialog may change in the clip. A gadget that edits a further clip field
  // needs that field here, in SaveFootage and in RestoreFootage, or Cancel would leave the edit in
  // place.
  LONG alphaMode, invertedAlpha, premultiplied;
  double color[4];
  ULONG packedColor;
  LONG fieldOrder, pullDown;
  double pixelAspect, rate, videoRate;
};

struct FootageDialog {
  // The live clip, edited in place while the dialog is open.
  QkClip* clip;
  const char* layerName;
  // The rate when the dialog opened, kept apart because the clip's own rate changes as the user
  // edits it.
  double originalRate;
};
FootageDialog* gFootage = nullptr;

FootageSaved SaveFootage(const QkClip* c) {
  FootageSaved s{};
  s.alphaMode = c->alphaMode;
  s.invertedAlpha = c->invertedAlpha;
  s.premultiplied = c->premultiplied;
  memcpy(s.color, c->color, sizeof s.color);
  s.packedColor = c->packedColor;
  s.fieldOrder = c->fieldOrder;
  s.pullDown = c->pullDown;
  s.pixelAspect = c->pixelAspect;
  s.rate = c->rate;
  s.videoRate = c->videoRate;
  return s;
}

void RestoreFootage(QkClip* c, const FootageSaved& s) {
  c->alphaMode = s.alphaMode;
  c->invertedAlpha = s.invertedAlpha;
  c->premultiplied = s.premultiplied;
  memcpy(c->color, s.color, sizeof s.color);
  c->packedColor = s.packedColor;
  // The options call comes before the direct assignments, so the saved field order, pulldown and
  // rates are what remains in the clip whatever the call sets on the way.
  const TagItem tags[] = {{QK_TAG_FIELD_ORDER, (uintptr_t)s.fieldOrder}, {QK_TAG_PULLDOWN, (uintptr_t)s.pullDown}, {TAG_DONE, 0}};
  SetClipOptionsQk(c, tags);
  c->fieldOrder = s.fieldOrder;
  c->pullDown = s.pullDown;
  c->pixelAspect = s.pixelAspect;
  c->rate = s.rate;
  c->videoRate = s.videoRate;
}

// The footage's path as the information box shows it whole after the prefix: shortened in
// the middle of its folders, so the file's own name stays readable; only a name too long for
// the box is shortened itself.
std::string FittedFileName(const char* path, const char* prefix) {
  std::string whole = path ? path : "";
  // Gadget 100 is the information box. Its drawing context supplies the text widths, and its width
  // less both margins is the room for a line.
  QkItem* box = FindItemQk(100);
  QkDrawInfo* info = box ? DrawBeginQk(box) : nullptr;
  if (!info) {
    // ShortenTextMiddle works on the buffer it is given, so it gets a writable copy with its own
    // ending zero.
    std::vector<char> text(whole.begin(), whole.end());
    text.push_back(0);
    ShortenTextMiddle(text.data(), kFileNameChars);
    return text.data();
  }
  const LONG room = box->width - 2 * kInfoTextMargin;
  // The prefix is measured along with the text because both are drawn on the same line.
  auto fits = [&](const std::string& t) { return TextWidthQk(info, (prefix + t).c_str()) <= room; };
  auto shortened = [](const std::string& t, size_t limit) {
    std::vector<char> text(t.begin(), t.end());
    text.push_back(0);
    ShortenTextMiddle(text.data(), (LONG)limit);
    return std::string(text.data());
  };
  std::string shown = whole;
  if (!fits(shown)) {
    const size_t slash = whole.rfind('/');
    // The name keeps its leading slash, so joining it to the shortened folders gives a path again:
    // "/a/b/c.mov" splits into "/a/b" and "/c.mov".
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash);
    const std::string folders = slash == std::string::npos ? std::string() : whole.substr(0, slash);
    shown.clear();
    // Tries ever shorter folders, one character less each time, and stops at the first that fits,
    // which keeps as much of the path as possible. The loop is skipped when even "..." and the
    // name are too wide.
    if (fits("..." + name))
      for (size_t keep = folders.size(); keep >= 3 && shown.empty(); --keep)
        if (fits(shortened(folders, keep) + name)) shown = shortened(folders, keep) + name;
    if (shown.empty()) shown = "..." + name;
    // Reached with text that is still too wide when the name itself is too long; the whole path is
    // then cut in the middle, down to a limit of 3 characters, where it stops even if that does
    // not fit.
    for (size_t keep = whole.size(); !fits(shown) && keep >= 3; --keep) shown = shortened(whole, keep);
  }
  DrawEndQk(info);
  return shown;
}

// Gives the popup entry for an aspect, allowing a difference below 0.01: 1.07 counts as 16/15 and
// gives 3, while 1.2 is near none of them and gives 4, Custom.
LONG FootageAspectEntry(double aspect) {
  for (LONG i = 0; i < 3; ++i)
    if (std::fabs(aspect - kFootageAspects[i]) < 0.01) return i + 1;
  return 4;
}

void RefreshFootage() {
  QkClip* c = gFootage->clip;
  LONG line = 0;
  // The lines are numbered as they are written, so without a layer name the others move up one and
  // fill the five-line box.
  if (gFootage->layerName) SetInfoBoxLine(100, line++, 0, "Layer Name: %s", gFootage->layerName);
  const std::string file = FittedFileName(c->fileSpec ? FileSpecToDosQk(c->fileSpec) : "Not Set", "File Name: ");
  SetInfoBoxLine(100, line++, 0, "File Name: %s", file.c_str());
  SetInfoBoxLine(100, line++, 0, "Frame Size: %d x %d (%d bit)", (int)c->width, (int)c->height, (int)c->depth);
  char duration[32];
  FormatTime(duration, TimeValue{(double)c->frameCount, c->rate}, TIME_MODE_DURATION);
  SetInfoBoxLine(100, line++, 0, "Duration: %s", duration);
  SetInfoBoxLine(100, line++, 0, "Original Frame Rate: %2.2f fps", gFootage->originalRate);
  // A format that is not a movie but has two or more frames is named as a sequence; a single frame
  // is shown by the format name alone.
  const bool sequence = c->format && c->frameCount >= 2 && !(GetExportPropertiesQk(c->format) & QK_EXPORT_MOVIE);
  SetInfoBoxLine(100, line, 0, "Format: %s%s", c->format ? c->format->name : "", sequence ? " Sequence" : "");

  // A mode outside 0..2 is shown as "Color", while the clip keeps its value.
  const LONG mode = c->alphaMode >= 0 && c->alphaMode <= 2 ? c->alphaMode : 0;
  SetGadgetStateQk(102 + mode, 1);
  SetGadgetStateQk(105, c->invertedAlpha ? 1 : 0);
  SetGadgetStateQk(106, c->premultiplied ? 1 : 0);
  // Inversion has no use without an alpha channel, and the premultiplied colour applies only when
  // colour and alpha are both present.
  SetDisabled(105, c->alphaMode == QK_ALPHA_COLOR);
  SetDisabled(106, c->alphaMode != QK_ALPHA_COLOR_ALPHA);
  SetColorGadgetRgb(107, c->color);
  if (c->fieldOrder >= 0 && c->fieldOrder <= 2) SetGadgetStateQk(110 + c->fieldOrder, 1);
  // Popup entries start at 1 and pulldown phases at 0, so phase 0 selects "Unknown" and phase 1
  // "WWWSS". The callback subtracts the 1 again.
  SetGadgetStateQk(113, c->pullDown + 1);
  SetDisabled(113, c->fieldOrder == QK_FIELDS_NONE);
  SetDisabled(114, c->fieldOrder == QK_FIELDS_NONE);
  SetGadgetStateQk(108, FootageAspectEntry(c->pixelAspect));
  SetValue(109, c->pixelAspect);
  SetValue(115, c->rate);
  RebuildPaletteQk();
}

// Hands both values to the clip library in one call instead of assigning the fields.
void SetFields(QkClip* c, LONG order, LONG pullDown) {
  const TagItem tags[] = {{QK_TAG_FIELD_ORDER, (uintptr_t)order}, {QK_TAG_PULLDOWN, (uintptr_t)pullDown}, {TAG_DONE, 0}};
  SetClipOptionsQk(c, tags);
}

// Applies each gadget event straight to the clip, then refreshes, so results of a guess or an
// options call show up at once. RunFootageSettingsDialog undoes the lot if the dialog is not
// accepted.
intptr_t FootageCallback(QkEvent* e) {
  if (!gFootage) return 0;
  QkClip* c = gFootage->clip;
  if (e->type == QK_EV_SHOWN) RefreshFootage();
  if (HandleAcceptCancel(e, 116, 117) || e->type != QK_EV_GADGET) return 0;
  const LONG entry = (LONG)e->number;
  switch (e->code) {
    case 101: {
      BusyQk();
      const int ok = GuessAlphaQk(c);
      NotBusyQk();
      if (!ok) UserMessageQk("Sorry, couldn't determine channel settings from the footage");
      break;
    }
    case 102: case 103: case 104: c->alphaMode = e->code - 102; break;
    case 105: c->invertedAlpha = e->number != 0.0; break;
    case 106: c->premultiplied = e->number != 0.0; break;
    case 107: {
      // The picker works on a copy, so the clip's colour changes only when the picker returns
      // success.
      double color[4] = {c->color[0], c->color[1], c->color[2], c->color[3]};
      if (RunColorPickerDialog(color, 0)) {
        memcpy(c->color, color, sizeof color);
        // The packed form must be renewed with the colour, since the clip keeps both. Choosing a
        // colour in Color+Alpha mode also switches premultiplication on.
        c->packedColor = PackColor(color);
        if (c->alphaMode == QK_ALPHA_COLOR_ALPHA) c->premultiplied = 1;
      }
      break;
    }
    case 108:
      if (entry >= 1 && entry <= 3) c->pixelAspect = kFootageAspects[entry - 1];
      else c->pixelAspect = GetGadgetValueQk(109);
      break;
    case 109:
      if (e->number > 0) c->pixelAspect = e->number;
      break;
    // Pulldown is cleared along with the fields, and the refresh then disables its gadgets; the
    // other two orders keep the current phase.
    case 110: SetFields(c, QK_FIELDS_NONE, 0); break;
    case 111: case 112: SetFields(c, e->code - 110, c->pullDown); break;
    case 113: {
      const TagItem tags[] = {{QK_TAG_PULLDOWN, (uintptr_t)(entry > 0 ? entry - 1 : 0)}, {TAG_DONE, 0}};
      SetClipOptionsQk(c, tags);
      break;
    }
    case 114: {
      BusyQk();
      const int ok = GuessPullDownQk(c);
      NotBusyQk();
      if (!ok) UserMessageQk("Sorry, couldn't determine pulldown from the footage");
      break;
    }
    case 115:
      if (e->number > 0) {
        c->rate = e->number;
        // With pulldown, four film frames fill five video frames, so a rate of 24 gives a video
        // rate of 30.
        c->videoRate = c->pullDown ? c->rate * 1.25 : c->rate;
      }
      break;
    default: return 0;
  }
  RefreshFootage();
  return 0;
}

}  // namespace

// The tolerance lets rounded values match: the popup stores 1.0666666, which differs slightly from
// 16/15 but still gives entry 3.
LONG PixelAspectEntry(double aspect) {
  const double candidates[] = {1.0, 0.9, 16.0 / 15.0};
  for (LONG i = 0; i < 3; ++i)
    if (std::fabs(aspect - candidates[i]) < 0.01) return i + 1;
  return 4;
}

// No tolerance here, so that close rates stay apart: 29.97 gives 5, 30 gives 6 and 23.976 gives 8,
// Custom.
LONG FrameRateEntry(double rate) {
  for (LONG i = 0; i < 7; ++i)
    if (rate == kRates[i]) return i + 1;
  return 8;
}

// The arguments after mode are tag and string pairs ended by 0. The dialog starts from a copy of
// the settings, and the caller's own are written only when 1 is returned.
LONG RunNewDocumentDialog(NewDocumentSettings* settings, LONG mode, ...) {
  if (!settings) return 0;
  va_list args;
  va_start(args, mode);
  const DialogTags tags = ReadTags(args);
  va_end(args);
  SettingsDialog dialog{*settings, mode, &kNewIds, true, true};
  return RunSettings(&dialog, settings, tags, PALETTE_NEW_DOCUMENT, "New Document");
}

LONG RunDocumentSettingsDialog(NewDocumentSettings* settings, LONG mode, ...) {
  if (!settings) return 0;
  va_list args;
  va_start(args, mode);
  const DialogTags tags = ReadTags(args);
  va_end(args);
  // Bit 0 of mode decides whether aspect, rate and fields are offered; without it only name,
  // duration and background can be edited.
  SettingsDialog dialog{*settings, mode, &kDocIds, false, (mode & 0x1) != 0};
  return RunSettings(&dialog, settings, tags, PALETTE_DOCUMENT_SETTINGS, "Document Settings");
}

// Returns 1 with the clip already changed, or 0 with its settings restored. The caller brings the
// document's ranges into line afterwards.
LONG RunFootageSettingsDialog(QkClip* clip, ...) {
  if (!clip) return 0;
  va_list args;
  va_start(args, clip);
  const DialogTags tags = ReadTags(args);
  va_end(args);
  FootageDialog dialog{clip, tags.label, clip->rate};
  FootageDialog* outer = gFootage;
  gFootage = &dialog;
  // Must be taken before the dialog can deliver an event, as the events change the clip directly.
  const FootageSaved saved = SaveFootage(clip);

  InitPaletteQk();
  InitGroupQk();
  AddInfoBox(100, QK_POS_FIRST, 0, tags.label ? 6 : 5);
  EndGroupQk(1, QK_POS_FIRST, 0, "Information", nullptr);
  InitGroupQk();
  AddGadgetQk(101, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "Guess", nullptr);
  AddToggle(102, QK_POS_BELOW, 101, QK_GK_RADIO, "Color", false);
  AddToggle(103, QK_POS_RIGHT_OF, 102, QK_GK_RADIO, "Alpha", false);
  AddToggle(104, QK_POS_RIGHT_OF, 103, QK_GK_RADIO, "Color+Alpha", false);
  SetItemExclusionRangeQk(102, 104);
  AddToggle(105, QK_POS_BELOW, 102, QK_GK_CHECKBOX, "Inverted Alpha", false);
  AddToggle(106, QK_POS_BELOW, 105, QK_GK_CHECKBOX, "Premultiplied with", false);
  AddSwatch(107, QK_POS_RIGHT_OF, 106);
  EndGroupQk(2, QK_POS_BELOW, 1, "Channels", nullptr);
  InitGroupQk();
  AddToggle(110, QK_POS_FIRST, 0, QK_GK_RADIO, "No Fields", false);
  AddToggle(111, QK_POS_RIGHT_OF, 110, QK_GK_RADIO, "Upper First", false);
  AddToggle(112, QK_POS_RIGHT_OF, 111, QK_GK_RADIO, "Lower First", false);
  SetItemExclusionRangeQk(110, 112);
  EndGroupQk(3, QK_POS_BELOW, 2, "Fields", nullptr);
  InitGroupQk();
  AddGadgetQk(114, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "Guess", nullptr);
  AddPopup(113, QK_POS_RIGHT_OF, 114, "Phase", kPhaseItems, 1);
  EndGroupQk(4, QK_POS_BELOW, 3, "3:2 Pulldown", nullptr);
  InitGroupQk();
  AddPopup(108, QK_POS_FIRST, 0, nullptr, kFootageAspectItems, 1);
  AddField(109, QK_POS_RIGHT_OF, 108, QK_GK_REAL, nullptr, 8);
  EndGroupQk(5, QK_POS_BELOW, 4, "Pixel Aspect Ratio", nullptr);
  InitGroupQk();
  AddField(115, QK_POS_FIRST, 0, QK_GK_REAL, nullptr, 8);
  EndGroupQk(6, QK_POS_BELOW, 5, "Frame Rate", nullptr);
  AddButtons(7, 6, 116, 117);
  RefreshFootage();
  const intptr_t result = ShowDialog(PALETTE_FOOTAGE_SETTINGS, tags.title ? tags.title : "Footage Settings", FootageCallback);
  gFootage = outer;
  if (result == 1) return 1;
  // Also reached when the dialog could not be opened, where it writes the saved values back over
  // the same ones.
  RestoreFootage(clip, saved);
  return 0;
}

// ---------------------------------------------------------------------------------------
// The commands

void RunNewDocumentCommand() {
  NewDocumentSettings settings;
  GetNewDocumentTemplate(&settings);
  // The clipboard's image proposes its size once the image clipboard exists.
  snprintf(settings.name, sizeof settings.name, "%s", NextUntitledName());
  // The dialog works with an alpha of 1 in the background colour; it goes back to 0 before the
  // template and the document take the colour.
  settings.backgroundColor[3] = 1.0;
  if (!RunNewDocumentDialog(&settings, NEWDOC_FIELDS, SETTINGS_TAG_TITLE, "New Document", 0)) return;
  settings.backgroundColor[3] = 0.0;
  // Stored once the dialog is accepted and before the document is created, so the choices are
  // remembered even if creation fails.
  SetNewDocumentTemplate(&settings);
  Document* document = CreateDocument(&settings);
  if (!document) return;
  if (!OpenDocumentWindow(document)) {
    // A document without its window is closed again here, so a failure does not leave it open.
    CloseDocument(document);
    ReportOutOfMemory(STR_OPEN_DOCUMENT);
    return;
  }
  // Opening its window makes a document current; until windows exist, it is made so here.
  if (CurrentDocument != document) {
    CurrentDocument = document;
    PostChange(CHANGE_CURRENT_DOCUMENT);
  }
}

void FillDocumentSettings(const Document* d, NewDocumentSettings* s) {
  // Clears everything first, so a document without a clip leaves rate, field order and pixel
  // aspect at 0.
  memset(s, 0, sizeof *s);
  s->presetId = 0;
  s->width = d->width;
  s->height = d->height;
  // The range holds the last frame's index, counted from 0, so a last frame of 299 means 300
  // frames. ApplyDocumentSettings subtracts the 1 again.
  s->frames = d->timeRange.last + 1;
  if (d->clip) {
    s->frameRate = d->clip->rate;
    s->fieldOrder = d->clip->fieldOrder;
    s->pixelAspect = d->clip->pixelAspect;
  }
  memcpy(s->backgroundColor, d->backgroundColor, sizeof s->backgroundColor);
  snprintf(s->name, sizeof s->name, "%s", d->name ? d->name : "");
  s->compositionMode = 1;
}

// Carries accepted settings into the document, its clip and its output settings. Bit 0 of mode
// must be the one the dialog was run with, as it decides whether the format values are taken over
// at all.
void ApplyDocumentSettings(Document* d, const NewDocumentSettings* s, LONG mode) {
  const LONG duration = s->frames < 1 ? 1 : s->frames;
  QkClip* clip = d->clip;
  QkClip* output = d->outputSettings;
  if ((mode & 0x1) && clip) {
    // A pixel aspect of 0 is stored as 1, square pixels, and the render context gets the corrected
    // value.
    clip->pixelAspect = s->pixelAspect == 0.0 ? 1.0 : s->pixelAspect;
    clip->fieldOrder = s->fieldOrder;
    clip->rate = clip->videoRate = clip->outputRate = s->frameRate;
    d->renderContext.pixelAspect = clip->pixelAspect;
    if (output) {
      output->fieldOrder = s->fieldOrder;
      output->rate = clip->rate;
      // The output's own pulldown decides here: a rate of 24 becomes a video rate of 30 with it
      // and stays 24 without.
      output->videoRate = output->pullDown ? clip->rate * 1.25 : clip->rate;
    }
    d->footageRange.offset = 0;
    d->footageRange.first = 0;
    d->footageRange.last = duration - 1;
    d->footageRange.clipLast = duration - 1;
    clip->frameCount = clip->frames = duration;
  }
  memcpy(d->backgroundColor, s->backgroundColor, sizeof d->backgroundColor);
  // The document keeps its background with an alpha of 0 and the output settings keep theirs with
  // 1. The packed colour is made after this, so it matches the document's form.
  d->backgroundColor[3] = 0.0;
  if (output) {
    memcpy(output->color, s->backgroundColor, sizeof output->color);
    output->color[3] = 1.0;
  }
  d->packedColor = PackColor(d->backgroundColor);
  if (clip) clip->packedColor = d->packedColor;
  // Document time starts at 0, so this value equals no frame time in the document and the buffered
  // frame cannot pass for a current one.
  if (d->currentFrameBuffer) d->currentFrameBuffer->frameTime = -10000.0;
  // A still that spanned the whole document is stretched or cut with it: shown over frames 0 to
  // 99, it runs to 199 when the duration becomes 200. This must come before the time range
  // changes, because it compares with the old end.
  if (clip && clip->frameCount == 1 && d->footageRange.first == 0 && d->footageRange.last == d->timeRange.last)
    d->footageRange.last = duration - 1;
  d->timeRange.last = duration - 1;
  d->movieRange.first = 0;
  d->movieRange.last = duration - 1;
  d->selectedFirst = 0;
  d->selectedLast = duration - 1;
  if (output) output->frameCount = output->frames = duration;
  // When the document became shorter than the current position, the position moves to the last
  // frame and the selection shrinks to that frame: at time 250 with 100 frames left, all become
  // 99.
  if (d->currentTime > d->timeRange.last) {
    d->currentTime = d->timeRange.last;
    d->currentFrame = d->timeRange.last;
    d->selectedFirst = d->selectedLast = d->timeRange.last;
  }
  if (strcmp(s->name, d->name ? d->name : "") != 0) {
    const size_t n = strlen(s->name) + 1;
    // The new name is allocated before anything is freed, so if memory runs out the document keeps
    // its old name and project file.
    if (char* name = static_cast<char*>(AllocMemoryQk(n, 0))) {
      memcpy(name, s->name, n);
      FreeFileSpecQk(d->projectFile);
      // A renamed document lets go of its project file, which belonged to the old name.
      d->projectFile = nullptr;
      FreeMemoryQk(d->name);
      d->name = name;
      // The node and the channels share the document's name block instead of owning copies, so
      // both must be pointed at the new one once the old is freed.
      d->node.ln_Name = name;
      d->channels.name = name;
      UpdateDocumentWindowTitles(d);
      RebuildWindowMenu();
    }
  }
  d->flags |= DOC_COMMAND_STATE;
  PostChange(CHANGE_CURRENT_DOCUMENT | CHANGE_OBJECT_DATA | CHANGE_CURRENT_TIME);
}

void RunDocumentSettingsCommand(Document* d) {
  if (!d) return;
  NewDocumentSettings settings;
  FillDocumentSettings(d, &settings);
  // Only a document made from settings may have its format changed here, and the same mode goes to
  // the dialog and to the apply step.
  const LONG mode = (d->flags & DOC_FROM_SETTINGS) ? 1 : 0;
  if (!RunDocumentSettingsDialog(&settings, mode, SETTINGS_TAG_TITLE, "Document Settings", 0)) return;
  ApplyDocumentSettings(d, &settings, mode);
}

// Brings the document into line with a clip the dialog has already changed. The caller must note
// the old frame count and whether the document followed its footage beforehand, since neither can
// be read from the clip now.
void ApplyFootageSettings(Document* d, LONG oldFrameCount, bool followedFootage) {
  QkClip* clip = d->clip;
  if (!clip) return;
  if (clip->frameCount != oldFrameCount) {
    const LONG oldClipLast = d->footageRange.clipLast;
    const LONG newClipLast = d->footageRange.offset + clip->frameCount - 1;
    d->footageRange.clipLast = newClipLast;
    // An end that lay on the clip's last frame follows it, and one beyond the new end is pulled
    // back; an earlier trim stays. If the clip shrinks from 100 to 80 frames at offset 0, an end
    // of 99 becomes 79 and an end of 50 stays.
    if (d->footageRange.last == oldClipLast || d->footageRange.last > newClipLast) d->footageRange.last = newClipLast;
    // Called before the time range is changed below, so it covers the frames of the old length.
    RamPlayer::MarkFramesStale(d, 0.0, (double)d->timeRange.last);
  }
  d->renderContext.pixelAspect = clip->pixelAspect;
  if (followedFootage) d->timeRange.last = d->footageRange.last;
  d->movieRange.first = 0;
  d->movieRange.last = d->timeRange.last;
  d->selectedFirst = 0;
  d->selectedLast = d->timeRange.last;
  if (QkClip* output = d->outputSettings) {
    output->frameCount = output->frames = d->timeRange.last + 1;
    // With pulldown set on the clip, the output gets field order 0; otherwise it takes the clip's
    // order.
    output->fieldOrder = clip->pullDown ? 0 : clip->fieldOrder;
    output->rate = clip->rate;
    output->videoRate = output->pullDown ? clip->rate * 1.25 : clip->rate;
  }
  if (d->currentFrameBuffer) d->currentFrameBuffer->frameTime = -10000.0;
  d->flags |= DOC_COMMAND_STATE;
  PostChange(CHANGE_CURRENT_DOCUMENT | CHANGE_CURRENT_TIME);
}

void RunFootageSettingsCommand(Document* d) {
  if (!d || !d->clip) return;
  // True when the footage fills the document from its first frame to its last. It is worked out
  // before the dialog runs, and only then does the document's length follow the footage
  // afterwards.
  const bool followed = d->footageRange.first == 0 && d->footageRange.last == d->timeRange.last;
  const LONG oldCount = d->clip->frameCount;
  if (!RunFootageSettingsDialog(d->clip, 0)) return;
  ApplyFootageSettings(d, oldCount, followed);
}
