/*
 * Runs the preference dialogs and the floating Processors palette. The dialogs share one pattern:
 * a Run function saves the globals it edits, builds gadgets showing them, and calls ShowDialog,
 * which returns when the dialog closes. Meanwhile the callback writes straight into those globals,
 * so open documents can show a change at once, and a result of 0 makes the Run function copy the
 * saved values back. A new gadget therefore needs its id in the callback and its value among the
 * saved ones. The Processors palette has no Cancel and saves nothing.
 */
#include "prefdialogs.h"

#include <cstdio>
#include <cstring>

#include "core/changes.h"
#include "core/stringids.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/rendercache.h"
#include "gadgethooks.h"
#include "globals.h"
#include "keygroups.h"
#include "palettes/colorpicker.h"
#include "prefs.h"
#include "timeline/filmstrip.h"
#include "view/docwindow.h"
#include "view/view.h"

namespace {

// ---------------------------------------------------------------------------------------
// What every dialog shares

const ULONG kPerCommandFlag = 0x40000;  // the current document's "rebuild every time display"
const LONG kScratchLabelChars = 29;

// The skeleton of every dialog callback: OK and Cancel by gadget or key; 1 when it handled
// the event, so the dialog's own part only sees the other gadgets.
bool HandleOkCancel(QkEvent* event) {
  // The comma closes the dialog first and then returns true. Key commands arrive because
  // ShowDialog attaches the Requesters key group.
  if (event->type == QK_EV_GADGET) {
    if (event->code == GADGET_OK) return CloseDialog(event->window, 1), true;
    if (event->code == GADGET_CANCEL) return CloseDialog(event->window, 0), true;
  } else if (event->type == QK_EV_KEY_COMMAND) {
    if (event->code == KEY_CMD_OKAY) return CloseDialog(event->window, 1), true;
    if (event->code == KEY_CMD_CANCEL) return CloseDialog(event->window, 0), true;
  }
  return false;
}

// One group holding OK and Cancel side by side.
void AddOkCancelGroup(LONG groupId, LONG position, LONG reference) {
  // OK goes in first because Cancel is placed to the right of it. The caller passes an id not used
  // by another group of its palette and the group to place this one against.
  InitGroupQk();
  AddGadgetQk(GADGET_OK, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "OK", nullptr);
  const TagItem gap[] = {{QK_TAG_GAP_BEFORE, 50}, {TAG_DONE, 0}};
  AddGadgetQk(GADGET_CANCEL, QK_POS_RIGHT_OF, GADGET_OK, QK_GK_BUTTON, 3, QK_STR(STR_CANCEL), gap);
  EndGroupQk(groupId, position, reference, nullptr, nullptr);
}

// Ends the palette and shows it modally; the modal result (1 OK, 0 Cancel).
intptr_t ShowDialog(LONG paletteId, ULONG titleId, QkEventCallback callback) {
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(callback)},
                         {QK_TAG_KEY_GROUP, QkTagValue(RequestersKeyGroup())},
                         {TAG_DONE, 0}};
  // A palette that could not be built gives the same 0 as Cancel, so the caller restores its saved
  // values.
  if (!EndPaletteQk(paletteId, QK_STR(titleId), end)) return 0;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  return DisplayPaletteQk(show);
}

// The value tag takes the address of a double, so even a check box state becomes a double variable
// that has to live through the AddGadgetQk call.
QkItem* AddCheckBox(LONG id, LONG position, LONG reference, ULONG labelId, bool on) {
  double value = on ? 1.0 : 0.0;
  const TagItem tags[] = {{QK_TAG_VALUE, QkTagValue(&value)}, {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, QK_GK_CHECKBOX, 3, QK_STR(labelId), tags);
}

// The limits go through ULONG so that a negative one is not sign-extended in a 64-bit tag value:
// -1 is passed as 0xFFFFFFFF. They bound the field, and the callbacks here clamp what they receive
// again.
QkItem* AddInteger(LONG id, LONG position, LONG reference, ULONG labelId, LONG value, LONG minimum, LONG maximum,
                   LONG chars) {
  double v = value;
  const TagItem tags[] = {{QK_TAG_VALUE, QkTagValue(&v)},
                          {QK_TAG_MINIMUM, (uintptr_t)(ULONG)minimum},
                          {QK_TAG_MAXIMUM, (uintptr_t)(ULONG)maximum},
                          {QK_TAG_CHARS_WIDE, (uintptr_t)chars},
                          {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, QK_GK_INTEGER, 3, QK_STR(labelId), tags);
}

// One string holds the texts of all the entries. Values count from 1, as the callbacks expect: 1
// to 3 for the time units.
QkItem* AddPopup(LONG id, LONG position, LONG reference, ULONG labelId, ULONG itemsId, LONG value, LONG chars) {
  double v = value;
  const TagItem tags[] = {{QK_TAG_ITEM_TEXT, QkTagValue(GetStringQk(itemsId))},
                          {QK_TAG_VALUE, QkTagValue(&v)},
                          {QK_TAG_CHARS_WIDE, (uintptr_t)chars},
                          {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, QK_GK_POPUP, 3, QK_STR(labelId), tags);
}

// A 40 x 40 colour swatch that reports a gadget event when released.
QkItem* AddColorWell(LONG id, LONG position, LONG reference, const char* label) {
  const TagItem tags[] = {{QK_TAG_WIDTH, 40},
                          {QK_TAG_HEIGHT, 40},
                          {QK_TAG_HOOK, QkTagValue(&HandleColorSwatch)},
                          {TAG_DONE, 0}};
  QkItem* item = AddGadgetQk(id, position, reference, QK_GK_CUSTOM, 3, label, tags);
  if (item) item->flags |= 0x20;
  return item;
}

// Gadget ids repeat from dialog to dialog, so the palette has to be current before one is used.
// The earlier palette is put back even if the switch failed, which leaves code that was working on
// another palette undisturbed.
void ShowColor(QkPalette* palette, LONG id, const double* rgb) {
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(palette)) SetColorGadgetRgb(id, rgb);
  SetCurrentPaletteObjQk(saved);
}

// Runs the Color Picker on three components (alpha stays as it was in the picker's copy).
void PickColor(double* rgb) {
  // The picker works on a copy, so a refused dialog leaves the caller's colour untouched. The
  // fourth component is only there to fill the picker's format and is dropped.
  double color[4] = {rgb[0], rgb[1], rgb[2], 1.0};
  if (RunColorPickerDialog(color, 0)) {
    rgb[0] = color[0];
    rgb[1] = color[1];
    rgb[2] = color[2];
  }
}

void PickColor(ColorRGBA* c) {
  double color[4] = {c->red, c->green, c->blue, c->alpha};
  if (RunColorPickerDialog(color, 0)) *c = {color[0], color[1], color[2], color[3]};
}

void RedrawAllDocuments() {
  for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    RedrawDocumentRect(reinterpret_cast<Document*>(n), nullptr);
}

void SetBit(ULONG* word, ULONG bit, bool on) { *word = on ? (*word | bit) : (*word & ~bit); }

// ---------------------------------------------------------------------------------------
// General Preferences

struct GeneralSaved {
  ULONG optionFlags;
  LONG undoLevels, renderCacheSize, timeUnits, atStartupAction, frameBufferDevice;
  char scratchDir[sizeof ScratchDirPath];
};

// Shortens a copy, so the button shows a reduced path while ScratchDirPath keeps the full one.
// Item 13 is the folder button.
void SetScratchLabel(QkPalette* palette) {
  char label[sizeof ScratchDirPath];
  snprintf(label, sizeof label, "%s", ScratchDirPath);
  ShortenTextMiddle(label, kScratchLabelChars);
  const TagItem tags[] = {{QK_TAG_LABEL, QkTagValue(static_cast<const char*>(label))}, {TAG_DONE, 0}};
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(palette)) ModifyItemQk(13, tags);
  SetCurrentPaletteObjQk(saved);
}

// The old device is deleted before a new one is made, so the two do not exist at once, and
// choosing 2 again makes a fresh one. A device that exists but reports an error counts as no
// device. Either failure ends with VideoOutput null and FrameBufferDevice 1, matching what the
// popup is set to.
void ChooseFrameBuffer(QkPalette* palette, LONG value) {
  FrameBufferDevice = value;
  delete VideoOutput;
  VideoOutput = nullptr;
  if (value == 2) {
    VideoOutput = CreateVideoOutputDevice();
    if (VideoOutput && VideoOutput->Error()) {
      delete VideoOutput;
      VideoOutput = nullptr;
    }
    if (!VideoOutput) {
      // No board: back to None at once, visibly.
      FrameBufferDevice = 1;
      QkPalette* saved = GetCurrentPaletteQk();
      if (SetCurrentPaletteObjQk(palette)) SetGadgetStateQk(11, 1);
      SetCurrentPaletteObjQk(saved);
    }
  }
  // A new device shows the current frame at once.
  ShowCurrentFrameOnVideoOutput();
}

void ChooseScratchFolder(QkPalette* palette) {
  const TagItem tags[] = {{QK_TAG_REQ_TITLE, QkTagValue("Select Scratch Directory")},
                          {QK_TAG_REQ_FOLDER, QkTagValue(static_cast<char*>(ScratchDirPath))},
                          {TAG_DONE, 0}};
  char before[sizeof ScratchDirPath];
  memcpy(before, ScratchDirPath, sizeof before);
  QkFileSpec folder = AskDirectoryQk(tags);
  if (!folder) {
    memcpy(ScratchDirPath, before, sizeof before);  // the requester may have written its buffer
    return;
  }
  // The path is copied before the spec it came from is freed, and cut if it is longer than the
  // buffer.
  snprintf(ScratchDirPath, sizeof ScratchDirPath, "%s", FileSpecToDosQk(folder));
  FreeFileSpecQk(folder);
  SetScratchLabel(palette);
  UserMessageQk("Changes will not take effect until the\nnext time Velmo is opened.");
}

// The case numbers are the gadget ids given in RunGeneralPrefsDialog. The event's number carries a
// state or a value depending on the gadget, so both readings are prepared before the switch.
intptr_t GeneralPrefsCallback(QkEvent* event) {
  if (HandleOkCancel(event) || event->type != QK_EV_GADGET) return 0;
  const bool on = event->number != 0.0;
  const LONG value = (LONG)event->number;
  switch (event->code) {
    case 1: SetBit(&OptionFlags, OPT_BRUSH_OUTLINE, on); break;
    case 2: SetBit(&OptionFlags, OPT_CROSS_HAIRS, on); break;
    case 3: SetBit(&OptionFlags, PREF_OPT_PLAY_UPDATE_UI, on); break;
    case 4:
      SetBit(&OptionFlags, OPT_MULTI_PROCESSING, on);
      if (QkEnvironment* env = GetEnvironmentQk()) env->processorUse = on ? ProcessorCount : 1;
      break;
    case 5: SetBit(&OptionFlags, OPT_FILE_BROWSER, on); break;
    case 6: UndoLevels = value < 1 ? 1 : value > 32 ? 32 : value; break;
    case 7:
      RenderCacheSize = ClampRenderCacheSize(value);
      if (RenderCacheSize != value) SetGadgetStateQk(7, RenderCacheSize);  // the field shows what was kept
      break;
    case 9:
      if (value >= 1 && value <= 3) TimeUnits = value;
      break;
    case 10:
      if (value >= 1 && value <= 3) AtStartupAction = value;
      break;
    case 11: ChooseFrameBuffer(event->window, value); break;
    case 13: ChooseScratchFolder(event->window); break;
    default: break;
  }
  return 0;
}

}  // namespace

void RunGeneralPrefsDialog() {
  // The braces fill GeneralSaved by position, so their order has to follow its fields: the flags,
  // the five numbers, then the folder, which starts empty and is copied by the next line.
  GeneralSaved saved{OptionFlags, UndoLevels, RenderCacheSize, TimeUnits, AtStartupAction, FrameBufferDevice, {}};
  memcpy(saved.scratchDir, ScratchDirPath, sizeof saved.scratchDir);

  // The FrameBuffer names of the preferences, each carrying its value.
  List devices;
  NewList(&devices);
  // The list, its nodes and their names live on the stack. That works because ShowDialog does not
  // return while the popup can still read them.
  Node none{}, digiSuite{};
  char noneName[] = "None", digiName[] = "Matrox DigiSuite";
  none.ln_Name = noneName;
  none.ln_Data = reinterpret_cast<void*>(intptr_t{1});
  digiSuite.ln_Name = digiName;
  digiSuite.ln_Data = reinterpret_cast<void*>(intptr_t{2});
  AddTail(&devices, &none);
  AddTail(&devices, &digiSuite);

  InitPaletteQk();
  InitGroupQk();
  AddInteger(6, QK_POS_FIRST, 0, STR_UNDO_LEVELS, UndoLevels, 1, 32, 6);
  AddInteger(7, QK_POS_BELOW, 6, STR_RENDER_CACHE_SIZE, RenderCacheSize, 0, 0x7FFFFFFF, 6);
  AddTextQk(QK_POS_RIGHT_OF, 7, QK_STR(STR_MBYTES));
  AddPopup(9, QK_POS_BELOW, 7, STR_DISPLAY_TIME_AS, STR_TIME_UNIT_ITEMS, TimeUnits, 17);
  AddPopup(10, QK_POS_BELOW, 9, STR_AT_STARTUP, STR_AT_STARTUP_ITEMS, AtStartupAction, 17);
  double device = FrameBufferDevice;
  const TagItem deviceTags[] = {{QK_TAG_ITEM_LIST, QkTagValue(&devices)},
                                {QK_TAG_LIST_COUNT, 2},
                                {QK_TAG_VALUE, QkTagValue(&device)},
                                {QK_TAG_CHARS_WIDE, 17},
                                {TAG_DONE, 0}};
  AddGadgetQk(11, QK_POS_BELOW, 10, QK_GK_POPUP, 3, QK_STR(STR_FRAME_BUFFER), deviceTags);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);

  InitGroupQk();
  AddTextQk(QK_POS_FIRST, 0, QK_STR(STR_SCRATCH_DIRECTORY));
  char label[sizeof ScratchDirPath];
  snprintf(label, sizeof label, "%s", ScratchDirPath);
  ShortenTextMiddle(label, kScratchLabelChars);
  const TagItem buttonTags[] = {{QK_TAG_CHARS_WIDE, 30}, {TAG_DONE, 0}};
  AddGadgetQk(13, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_BUTTON, 3, label, buttonTags);
  EndGroupQk(2, QK_POS_BELOW, 1, nullptr, nullptr);

  InitGroupQk();
  AddCheckBox(1, QK_POS_FIRST, 0, STR_DISPLAY_BRUSH_OUTLINES, OptionFlags & OPT_BRUSH_OUTLINE);
  AddCheckBox(2, QK_POS_BELOW, 1, STR_DISPLAY_CROSS_HAIRS, OptionFlags & OPT_CROSS_HAIRS);
  AddCheckBox(3, QK_POS_BELOW, 2, STR_UPDATE_UI_DURING_PLAYBACK, OptionFlags & PREF_OPT_PLAY_UPDATE_UI);
  AddCheckBox(4, QK_POS_BELOW, 3, STR_ENABLE_MULTI_PROCESSING, OptionFlags & OPT_MULTI_PROCESSING);
  AddCheckBox(5, QK_POS_BELOW, 4, STR_USE_THUMBNAIL_BROWSER, OptionFlags & OPT_FILE_BROWSER);
  EndGroupQk(3, QK_POS_BELOW, 2, nullptr, nullptr);

  AddOkCancelGroup(4, QK_POS_BELOW, 3);
  if (ShowDialog(PALETTE_GENERAL_PREFS, STR_GENERAL_PREFS, GeneralPrefsCallback) == 0) {
    // What was done to the video output device and the processor use stays.
    OptionFlags = saved.optionFlags;
    UndoLevels = saved.undoLevels;
    RenderCacheSize = saved.renderCacheSize;
    TimeUnits = saved.timeUnits;
    AtStartupAction = saved.atStartupAction;
    FrameBufferDevice = saved.frameBufferDevice;
    memcpy(ScratchDirPath, saved.scratchDir, sizeof saved.scratchDir);
  }
  // Runs after OK and Cancel alike, once the settings have their final values.
  TrimObjectCaches();
  // Compared after the restore, so Cancel does not cause a rebuild.
  if (TimeUnits != saved.timeUnits) {
    // Every time display rebuilds itself on this one change.
    if (CurrentDocument) CurrentDocument->flags |= kPerCommandFlag;
    PostChange(CHANGE_CURRENT_TIME);
    // Dispatched here and not left for later, so that the listeners run while the flag is still
    // set on the document.
    DispatchChanges();
    if (CurrentDocument) CurrentDocument->flags &= ~kPerCommandFlag;
  }
}

// ---------------------------------------------------------------------------------------
// Transparency Preferences

namespace {

// Divides evenly by the three pattern sizes, giving 24, 12 or 6 whole squares across.
const LONG kPreviewSize = 96;

// Draws the pattern off screen and copies it to the item in one step. The bitmap is freed outside
// the drawing test, so it is released even when DrawBeginQk gives nothing; the hook returns 1 on
// each path.
intptr_t CheckerPreviewHook(QkHookMessage* m) {
  if (m->message != QK_MSG_DRAW && m->message != QK_MSG_REDRAW) return 1;
  QkItem* item = m->item;
  QkNativeBitmap* bitmap = AllocNativeBitmapQk(item->width, item->height, 32);
  if (!bitmap) return 1;
  DrawCheckerboard(bitmap, PatternSize, TransparencyColor1, TransparencyColor2);
  if (QkDrawInfo* info = DrawBeginQk(item)) {
    DrawBitmapQk(info, bitmap, 0, 0);
    DrawEndQk(info);
  }
  FreeNativeBitmapQk(bitmap);
  return 1;
}

void RedrawTransparency(QkPalette* palette) {
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(palette)) UpdateGadgetQk(4);
  SetCurrentPaletteObjQk(saved);
  RedrawAllDocuments();
}

intptr_t TransparencyPrefsCallback(QkEvent* event) {
  if (HandleOkCancel(event) || event->type != QK_EV_GADGET) return 0;
  switch (event->code) {
    case 1: {
      LONG item = (LONG)event->number;
      // Entries 1, 2 and 3 stand for squares of 4, 8 and 16 pixels. RunTransparencyPrefsDialog
      // turns the size back into an entry, so both mappings have to change together.
      PatternSize = item == 1 ? 4 : item == 3 ? 16 : 8;
      break;
    }
    case 2:
      PickColor(TransparencyColor1);
      ShowColor(event->window, 2, TransparencyColor1);
      break;
    case 3:
      PickColor(TransparencyColor2);
      ShowColor(event->window, 3, TransparencyColor2);
      break;
    default: return 0;
  }
  RedrawTransparency(event->window);
  return 0;
}

}  // namespace

// Fills a bitmap of three or four bytes per pixel; other formats, a missing bitmap and a size
// below 1, where 0 would divide by zero, leave without drawing. The cell's column and row decide
// the colour: equal parity gives the first. With a size of 8, pixel (8, 0) is in column 1 and row
// 0 and gets color2, while (8, 8) is in column 1 and row 1 and gets color1.
void DrawCheckerboard(QkNativeBitmap* bitmap, LONG patternSize, const double* color1, const double* color2) {
  if (!bitmap || !bitmap->base || patternSize < 1) return;
  // Clamps before scaling, then cuts the fraction: 0.5 gives 127, 1 and above give 255.
  auto byte = [](double c) { return (UBYTE)(c <= 0 ? 0 : c >= 1 ? 255 : (int)(c * 255)); };
  const UBYTE c1[3] = {byte(color1[2]), byte(color1[1]), byte(color1[0])};  // B, G, R
  const UBYTE c2[3] = {byte(color2[2]), byte(color2[1]), byte(color2[0])};
  const LONG bpp = bitmap->bytesPerPixel;
  if (bpp != 3 && bpp != 4) return;
  for (LONG y = 0; y < bitmap->height; ++y) {
    UBYTE* row = bitmap->base + (size_t)y * (size_t)bitmap->rowBytes;
    const bool rowStartsWithFirst = (y / patternSize) % 2 == 0;
    for (LONG x = 0; x < bitmap->width; ++x) {
      const bool first = ((x / patternSize) % 2 == 0) == rowStartsWithFirst;
      // Three bytes in either format; with four bytes per pixel the last one keeps what it had.
      memcpy(row + (size_t)x * (size_t)bpp, first ? c1 : c2, 3);
    }
  }
}

void RunTransparencyPrefsDialog() {
  const LONG savedPattern = PatternSize;
  double saved1[3], saved2[3];
  memcpy(saved1, TransparencyColor1, sizeof saved1);
  memcpy(saved2, TransparencyColor2, sizeof saved2);

  InitPaletteQk();
  InitGroupQk();
  const TagItem previewTags[] = {{QK_TAG_WIDTH, kPreviewSize},
                                 {QK_TAG_HEIGHT, kPreviewSize},
                                 {QK_TAG_HOOK, QkTagValue(&CheckerPreviewHook)},
                                 {TAG_DONE, 0}};
  AddGadgetQk(4, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, previewTags);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);

  InitGroupQk();
  AddPopup(1, QK_POS_FIRST, 0, STR_PATTERN_SIZE, STR_PATTERN_SIZE_ITEMS,
           PatternSize == 4 ? 1 : PatternSize == 16 ? 3 : 2, 8);
  AddColorWell(2, QK_POS_BELOW, 1, nullptr);
  AddColorWell(3, QK_POS_RIGHT_OF, 2, nullptr);
  EndGroupQk(2, QK_POS_RIGHT_OF, 1, nullptr, nullptr);
  AddOkCancelGroup(3, QK_POS_BELOW, 1);

  // The wells show their colours from the start.
  QkEventCallback callback = [](QkEvent* event) -> intptr_t {
    // The colours can be set only now, because ShowColor needs the finished palette. The lambda
    // captures nothing, which lets it serve as a plain callback pointer.
    if (event->type == QK_EV_SHOWN) {
      ShowColor(event->window, 2, TransparencyColor1);
      ShowColor(event->window, 3, TransparencyColor2);
      return 0;
    }
    return TransparencyPrefsCallback(event);
  };
  if (ShowDialog(PALETTE_TRANSPARENCY_PREFS, STR_TRANSPARENCY_PREFS, callback) == 0) {
    PatternSize = savedPattern;
    memcpy(TransparencyColor1, saved1, sizeof saved1);
    memcpy(TransparencyColor2, saved2, sizeof saved2);
  }
  // Needed after Cancel too, to take the previewed pattern back off the screen. The film strip is
  // refreshed only here, not during the dialog.
  RedrawAllDocuments();
  RefreshFilmStrip(0);
}

// ---------------------------------------------------------------------------------------
// Safe Zone Preferences

namespace {

// The documents with a window that shows safe zones; until windows carry their flags, all.
void RedrawSafeZones() { RedrawAllDocuments(); }

void ShowSafeZoneColor(QkPalette* palette) {
  const double rgb[3] = {SafeZoneColor.red, SafeZoneColor.green, SafeZoneColor.blue};
  ShowColor(palette, 3, rgb);
}

intptr_t SafeZonePrefsCallback(QkEvent* event) {
  if (event->type == QK_EV_SHOWN) {
    ShowSafeZoneColor(event->window);
    return 0;
  }
  if (HandleOkCancel(event) || event->type != QK_EV_GADGET) return 0;
  const LONG value = (LONG)event->number;
  switch (event->code) {
    // One case for both fields: the conditional picks the variable to assign, and the value is
    // held to 0 to 100, so 120 becomes 100 and -5 becomes 0.
    case 1:
    case 2:
      (event->code == 1 ? VideoSafeSize : TitleSafeSize) = value < 0 ? 0 : value > 100 ? 100 : value;
      // Waits for the release, so that dragging the value does not redraw the documents at each
      // step; the final redraw after the dialog catches the rest.
      if (event->qualifier & QK_QUAL_RELEASED) RedrawSafeZones();
      break;
    case 3:
      PickColor(&SafeZoneColor);
      ShowSafeZoneColor(event->window);
      RedrawSafeZones();
      break;
    default: break;
  }
  return 0;
}

}  // namespace

void RunSafeZonePrefsDialog() {
  const LONG savedVideo = VideoSafeSize, savedTitle = TitleSafeSize;
  const ColorRGBA savedColor = SafeZoneColor;

  InitPaletteQk();
  // The fields first and the buttons below them, as in every other dialog.
  InitGroupQk();
  AddInteger(1, QK_POS_FIRST, 0, STR_VIDEO_SAFE, VideoSafeSize, 0, 100, 5);
  AddTextQk(QK_POS_RIGHT_OF, 1, "%");
  AddInteger(2, QK_POS_BELOW, 1, STR_TITLE_SAFE, TitleSafeSize, 0, 100, 5);
  AddTextQk(QK_POS_RIGHT_OF, 2, "%");
  AddColorWell(3, QK_POS_BELOW, 2, QK_STR(STR_SAFE_ZONE_COLOR));
  EndGroupQk(2, QK_POS_FIRST, 0, nullptr, nullptr);
  AddOkCancelGroup(1, QK_POS_BELOW, 2);

  if (ShowDialog(PALETTE_SAFE_ZONE_PREFS, STR_SAFE_ZONE_PREFS, SafeZonePrefsCallback) == 0) {
    VideoSafeSize = savedVideo;
    TitleSafeSize = savedTitle;
    SafeZoneColor = savedColor;
  }
  RedrawSafeZones();
}

// ---------------------------------------------------------------------------------------
// Animation Preferences

namespace {

// Check box 2 gives bit 0 and check box 14 bit 12. The shift is valid only from 2 up, which
// callers ensure.
ULONG KeyframeBit(LONG checkBox) { return 1u << (checkBox - 2); }

intptr_t AnimationPrefsCallback(QkEvent* event) {
  if (HandleOkCancel(event) || event->type != QK_EV_GADGET) return 0;
  if (event->code >= 2 && event->code <= 14) SetBit(&KeyframeDefaults, KeyframeBit(event->code), event->number != 0.0);
  return 0;
}

}  // namespace

void RunAnimationPrefsDialog() {
  const ULONG saved = KeyframeDefaults;

  InitPaletteQk();
  InitGroupQk();
  AddTextQk(QK_POS_FIRST, 0, QK_STR(STR_KEYFRAME_INTRO));
  // First column: 2..8; second column: 9, 10, 14, 11, 12, 13.
  AddCheckBox(2, QK_POS_BELOW, QK_REF_PREVIOUS, STR_KEYFRAME_TRANSLATION, KeyframeDefaults & KeyframeBit(2));
  // Label ids are worked out from the check box number, so the keyframe strings must stay
  // consecutive in the order of the numbers: box 3 takes STR_KEYFRAME_TRANSLATION + 1.
  for (LONG n = 3; n <= 8; ++n)
    AddCheckBox(n, QK_POS_BELOW, n - 1, STR_KEYFRAME_TRANSLATION + (ULONG)(n - 2), KeyframeDefaults & KeyframeBit(n));
  // Only the place on screen leaves the numeric order; label and bit still follow the number. With
  // above at 0, box 9 goes to the right of box 2, then 10 below 9, 14 below 10 and 11 below 14.
  const LONG second[] = {9, 10, 14, 11, 12, 13};
  LONG above = 0;
  for (LONG n : second) {
    if (above == 0) AddCheckBox(n, QK_POS_RIGHT_OF, 2, STR_KEYFRAME_TRANSLATION + (ULONG)(n - 2), KeyframeDefaults & KeyframeBit(n));
    else AddCheckBox(n, QK_POS_BELOW, above, STR_KEYFRAME_TRANSLATION + (ULONG)(n - 2), KeyframeDefaults & KeyframeBit(n));
    above = n;
  }
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  AddOkCancelGroup(2, QK_POS_BELOW, 1);

  if (ShowDialog(PALETTE_ANIMATION_PREFS, STR_ANIMATION_PREFS, AnimationPrefsCallback) == 0) KeyframeDefaults = saved;
}

// ---------------------------------------------------------------------------------------
// Ram Player Preferences

namespace {

// Marks that no limit is set, rather than being a size. FreeMegabytes stops one below it, so a
// measured amount cannot be mistaken for it.
const LONG kAllRam = 0x7FFFFFFF;

LONG FreeMegabytes() {
  // Counts in 64 bits and then caps, so a large amount does not turn negative in a LONG.
  // 3221225472 bytes give 3072.
  uint64_t mb = AvailableMemoryQk(16) / 1048576u;
  return mb > 0x7FFFFFFEu ? 0x7FFFFFFE : (LONG)mb;
}

intptr_t RamPlayerPrefsCallback(QkEvent* event) {
  if (HandleOkCancel(event) || event->type != QK_EV_GADGET) return 0;
  const bool on = event->number != 0.0;
  switch (event->code) {
    case 1:
      // Acts only on the radio that goes on, so an event from the one switched off cannot
      // overwrite the choice.
      if (on) MaxRamPlayerSize = kAllRam;
      break;
    case 2:
      if (on) {
        // The number already in the field becomes the limit, at least 1, without the user having
        // to touch it.
        LONG v = (LONG)GetGadgetValueQk(3);
        MaxRamPlayerSize = v < 1 ? 1 : v;
      }
      break;
    case 3: {
      LONG v = (LONG)event->number;
      MaxRamPlayerSize = v < 1 ? 1 : v;
      break;
    }
    case 5: SetBit(&RamPlayerOptions, 0x1, on); break;
    case 6: SetBit(&RamPlayerOptions, 0x2, on); break;
    case 7: SetBit(&RamPlayerOptions, 0x4, on); break;
    case 8: SetBit(&RamPlayerOptions, 0x8, on); break;
    default: break;
  }
  return 0;
}

}  // namespace

void RunRamPlayerPrefsDialog() {
  const ULONG savedOptions = RamPlayerOptions;
  const LONG savedMax = MaxRamPlayerSize;
  const bool all = MaxRamPlayerSize == kAllRam;

  InitPaletteQk();
  InitGroupQk();
  double radio1 = all ? 1.0 : 0.0, radio2 = all ? 0.0 : 1.0;
  const TagItem r1[] = {{QK_TAG_VALUE, QkTagValue(&radio1)}, {QK_TAG_DISABLE_WHILE_SET, 0}, {TAG_DONE, 0}};
  const TagItem r2[] = {{QK_TAG_VALUE, QkTagValue(&radio2)}, {QK_TAG_ENABLE_WHILE_SET, 0}, {TAG_DONE, 0}};
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_RADIO, 3, QK_STR(STR_USE_ALL_RAM), r1);
  AddGadgetQk(2, QK_POS_BELOW, 1, QK_GK_RADIO, 3, QK_STR(STR_USE_MAXIMUM_OF), r2);
  // With no limit set the field starts at the free memory, a usable figure should the user switch
  // to a limit, instead of showing 2147483647.
  double field = all ? FreeMegabytes() : MaxRamPlayerSize;
  const TagItem f[] = {{QK_TAG_VALUE, QkTagValue(&field)},
                       {QK_TAG_MINIMUM, 1},
                       {QK_TAG_MAXIMUM, 0x7FFFFFFF},
                       {QK_TAG_CHARS_WIDE, 5},
                       {TAG_DONE, 0}};
  AddGadgetQk(3, QK_POS_RIGHT_OF, 2, QK_GK_INTEGER, 0, nullptr, f);
  AddTextQk(QK_POS_RIGHT_OF, 3, QK_STR(STR_MBYTES));
  const LONG radios[] = {1, 2, -1};
  SetItemExclusionQk(radios);
  EndGroupQk(1, QK_POS_FIRST, 0, QK_STR(STR_RAM_USAGE), nullptr);

  InitGroupQk();
  // The masks here and in RamPlayerPrefsCallback have to agree: 5 to 8 stand for 0x1, 0x2, 0x4 and
  // 0x8.
  AddCheckBox(5, QK_POS_FIRST, 0, STR_CACHED_SCRUBBING, RamPlayerOptions & 0x1);
  AddCheckBox(6, QK_POS_BELOW, 5, STR_CACHED_PLAYBACK, RamPlayerOptions & 0x2);
  AddCheckBox(7, QK_POS_BELOW, 6, STR_CACHED_FILMSTRIP, RamPlayerOptions & 0x4);
  EndGroupQk(2, QK_POS_BELOW, 1, QK_STR(STR_RAM_PLAYER_FRAMES), nullptr);

  InitGroupQk();
  AddCheckBox(8, QK_POS_FIRST, 0, STR_ASK_LOAD_INTO_RAM, RamPlayerOptions & 0x8);
  EndGroupQk(3, QK_POS_BELOW, 2, QK_STR(STR_OPEN_DOCUMENT_GROUP), nullptr);
  AddOkCancelGroup(4, QK_POS_BELOW, 3);

  if (ShowDialog(PALETTE_RAM_PLAYER_PREFS, STR_RAM_PLAYER_PREFS, RamPlayerPrefsCallback) == 0) {
    RamPlayerOptions = savedOptions;
    MaxRamPlayerSize = savedMax;
  }
}

// ---------------------------------------------------------------------------------------
// Unwrap Mesh Preferences

namespace {

// The windows that show the mesh drop their cached drawing, and the documents of any that
// did are redrawn whole.
void RedrawMeshes() {
  for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    auto* d = reinterpret_cast<Document*>(n);
    // One flag per document, so a document with several mesh windows is redrawn once, after the
    // last of them dropped its drawing.
    bool dropped = false;
    for (Node* m = d->windows.lh_Head; m && m->ln_Succ; m = m->ln_Succ) {
      auto* w = reinterpret_cast<DocumentWindow*>(m);
      if (!(w->flags & WINDOW_MESH)) continue;
      FreeBitmapQk(w->meshMask);
      w->meshMask = nullptr;
      dropped = true;
    }
    if (dropped) RedrawDocumentRect(d, nullptr);
  }
}

// Anti-aliasing and colour change the drawn mesh and so drop the cached drawings at once; the
// playback option is only stored. The case numbers match the gadgets of RunMeshPrefsDialog.
intptr_t MeshPrefsCallback(QkEvent* event) {
  if (event->type == QK_EV_SHOWN) {
    ShowColor(event->window, 1, MeshColor);
    return 0;
  }
  if (HandleOkCancel(event) || event->type != QK_EV_GADGET) return 0;
  const bool on = event->number != 0.0;
  switch (event->code) {
    case 2:
      SetBit(&MeshOptions, 0x1, on);
      RedrawMeshes();
      break;
    case 3: SetBit(&MeshOptions, 0x2, on); break;
    case 1:
      PickColor(MeshColor);
      RedrawMeshes();
      ShowColor(event->window, 1, MeshColor);
      break;
    default: break;
  }
  return 0;
}

}  // namespace

void RunMeshPrefsDialog() {
  const ULONG savedOptions = MeshOptions;
  double savedColor[3];
  memcpy(savedColor, MeshColor, sizeof savedColor);

  InitPaletteQk();
  InitGroupQk();
  AddCheckBox(2, QK_POS_FIRST, 0, STR_ANTI_ALIAS_MESH, MeshOptions & 0x1);
  AddCheckBox(3, QK_POS_BELOW, 2, STR_DISPLAY_MESH_DURING_PLAYBACK, MeshOptions & 0x2);
  AddColorWell(1, QK_POS_BELOW, 3, QK_STR(STR_MESH_COLOR));
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  AddOkCancelGroup(2, QK_POS_BELOW, 1);

  if (ShowDialog(PALETTE_MESH_PREFS, STR_MESH_PREFS, MeshPrefsCallback) == 0) {
    MeshOptions = savedOptions;
    memcpy(MeshColor, savedColor, sizeof savedColor);
  }
}

// ---------------------------------------------------------------------------------------
// Processors palette

namespace {

// A button's number is also the processor count it sets. Events with 0 are skipped, because a
// button going off as another goes on must not set its own count.
intptr_t ProcessorsCallback(QkEvent* event) {
  if (event->type != QK_EV_GADGET || event->number == 0.0) return 0;
  if (event->code >= 1 && event->code <= 4)
    if (QkEnvironment* env = GetEnvironmentQk()) env->processorUse = event->code;
  return 0;
}

}  // namespace

void OpenProcessorsPalette() {
  // One palette at most: an open one is brought forward instead of being built again.
  if (QkPalette* open = FindPaletteQk(PALETTE_PROCESSORS)) {
    ActivatePaletteQk(open, 1);
    return;
  }
  QkEnvironment* env = GetEnvironmentQk();
  const LONG use = env ? env->processorUse : 1;
  static const char* const kLabels[] = {"1", "2", "3", "4"};
  InitPaletteQk();
  InitGroupQk();
  for (LONG n = 1; n <= 4; ++n) {
    double value = n == use ? 1.0 : 0.0;
    const TagItem tags[] = {{QK_TAG_VALUE, QkTagValue(&value)}, {QK_TAG_CHARS_WIDE, 4}, {TAG_DONE, 0}};
    // Makes two rows of two: 2 to the right of 1, 3 below 1, 4 to the right of 3.
    const LONG position = n == 1 ? QK_POS_FIRST : n == 3 ? QK_POS_BELOW : QK_POS_RIGHT_OF;
    const LONG reference = n == 1 ? 0 : n == 3 ? 1 : n - 1;
    AddGadgetQk(n, position, reference, QK_GK_TOGGLE, 3, kLabels[n - 1], tags);
  }
  SetItemExclusionRangeQk(1, 4);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&ProcessorsCallback)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(PALETTE_PROCESSORS, "Processors", end)) return;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {QK_TAG_GROUP_MARGIN, 0}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
}

// ---------------------------------------------------------------------------------------

void StripFileExtension(char* text) {
  if (!text) return;
  // Cuts the text in place at its last dot, so shot.001.tif becomes shot.001; without a dot it
  // stays as it is.
  if (char* dot = strrchr(text, '.')) *dot = 0;
}
