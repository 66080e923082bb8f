// The Tracker palette: what the trackers of the current document drive and which parts of
// it follow the track, analysis runs one frame or many, forward or backward, the current
// tracker's reference (Fixed or Roaming, Snap, Tolerance) and how its results are applied,
// and a pop-up menu of display options, selection, resets and imports. It works on the one
// manager's current set; while it is open its change listener keeps the manager in step with
// the documents.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/changes.h"
#include "core/globals.h"
#include "core/imagebuttons.h"
#include "core/stringids.h"
#include "document/document.h"
#include "document/document_services.h"
#include "palettes/colorpicker.h"
#include "tracker.h"
#include "trackergadgets.h"
#include "trackermanager.h"

namespace {

// The MENU_ values that name submenus are given as parent when their items are added, and a GROUP_
// value is what the next group is placed below. They must stay distinct within their kind.
enum : LONG {
  PALETTE_MODES_ID = 5,
  MENU_ITEM_TRACKER = 212,
  MENU_TRACKER_SOURCE = 135,
  MENU_MAGNIFIER_MODE = 131,
  MENU_MAGNIFICATION = 130,
  MENU_RESET = 134,
  MENU_IMPORT = 133,
  MENU_EXPORT = 132,
  GROUP_SUMMARY = 1,
  GROUP_PARTS = 2,
  GROUP_ANALYZE_HEADING = 3,
  GROUP_RUN = 4,
  GROUP_REFERENCE_HEADING = 5,
  GROUP_REFERENCE = 6,
  SUMMARY_WIDTH = 160,
  HEADING_WIDTH = 150,
  TOLERANCE_WIDTH = 120,
  RESULT_VIEW_SIZE = 68,
  MENU_BUTTON_SIZE = 16,
};
// This palette's bit in PaletteVisibility, set when it is shown and cleared when it closes.
constexpr ULONG kTrackerVisibilityBit = 0x1000;

const char* const kAnalyzeCaption = "Analyze";
const char* const kReferenceCaption = "Reference";

// As the end node of a list has a null mln_Succ, an empty list gives null here as well.
Tracker* AsTracker(MinNode* n) { return (n && n->mln_Succ) ? reinterpret_cast<Tracker*>(n) : nullptr; }
LONG Trunc(double v) { return (LONG)std::trunc(v); }

// The gadget is named by its id alone, so the Tracker palette must be the current one. Callers
// outside OpenPalette make it current first and put the previous one back.
void Modify(LONG id, uint32_t tag, uintptr_t value) {
  const TagItem tags[] = {{tag, value}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}
// The tag says disabled, so the sense is turned round here.
void Enable(LONG id, bool on) { Modify(id, QK_TAG_DISABLED, on ? 0 : 1); }

// Which pause button the open palette shows: 0 none, 1 backward, 2 forward.
LONG gPauseShown = 0;

// The data goes in as the gadget's user data by its pointer, so what it points to has to outlive
// the gadget. The heading captions are constants and the summary is a member of the manager.
QkItem* Custom(LONG id, LONG position, LONG reference, LONG width, LONG height, QkHook hook, const void* data) {
  const TagItem tags[] = {{QK_TAG_WIDTH, (uintptr_t)width},
                          {QK_TAG_HEIGHT, (uintptr_t)height},
                          {QK_TAG_HOOK, QkTagValue(hook)},
                          {QK_TAG_USER_DATA, QkTagValue(data)},
                          {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, QK_GK_CUSTOM, 0, nullptr, tags);
}

// The items are one string with commas between them. Their states count from 1, so for
// "Fixed,Roaming" the value 2 means Roaming.
void Popup(LONG id, LONG position, LONG reference, const char* label, const char* items) {
  const TagItem tags[] = {{QK_TAG_ITEM_TEXT, QkTagValue(items)}, {TAG_DONE, 0}};
  AddGadgetQk(id, position, reference, QK_GK_POPUP, 0, label, tags);
}

// Builds the menu from the flags as they are now: the optional entries depend on them and do not
// appear or vanish until the palette is opened again. The check marks are left to
// UpdatePaletteMenu.
QkMenu* BuildPopupMenu(ULONG flags) {
  const TagItem check[] = {{QK_TAG_CHECKABLE, 0}, {TAG_DONE, 0}};
  const TagItem separator[] = {{QK_TAG_SEPARATOR, 0}, {TAG_DONE, 0}};
  InitPopupMenuQk();
  AddPopupItemQk(0, TRACKER_ITEM_SHOW_PATHS, "Show Paths", check);
  AddPopupItemQk(0, TRACKER_ITEM_SHOW_BOXES, "Show Boxes", check);
  AddPopupItemQk(0, TRACKER_ITEM_SHOW_RESULT, "Show Result", check);
  AddPopupItemQk(0, TRACKER_ITEM_BOX_COLOR, "Box Color", nullptr);
  if (flags & TRACKER_HIDE_OBJECTS_ITEM) AddPopupItemQk(0, TRACKER_ITEM_HIDE_OBJECTS, "Hide Objects", check);
  if (flags & TRACKER_SOURCE_MENU) {
    AddPopupSubMenuQk(0, MENU_TRACKER_SOURCE, "Tracker Source");
    AddPopupItemQk(MENU_TRACKER_SOURCE, TRACKER_ITEM_SOURCE_CLIP, "Background Clip", check);
    AddPopupItemQk(MENU_TRACKER_SOURCE, TRACKER_ITEM_SOURCE_CLIP_AND_OBJECTS, "Background Clip and Objects", check);
  }
  AddPopupSubMenuQk(0, MENU_MAGNIFIER_MODE, "Magnifier Mode");
  const char* const modes[] = {"None", "Normal", "Contrast", "Edge"};
  // The item ids follow one another in the order of the names, so an item's offset is the mode
  // itself. UpdatePaletteMenu compares magnifierMode with the same offset.
  for (LONG i = 0; i < 4; ++i) AddPopupItemQk(MENU_MAGNIFIER_MODE, TRACKER_ITEM_MAGNIFIER_NONE + i, modes[i], check);
  AddPopupSubMenuQk(0, MENU_MAGNIFICATION, "Magnification");
  // Magnification 5, for example, gets the id TRACKER_ITEM_MAGNIFICATION_2 + 3.
  for (LONG level = 2; level <= 8; ++level) {
    char text[4];
    snprintf(text, sizeof text, "%d", (int)level);
    AddPopupItemQk(MENU_MAGNIFICATION, TRACKER_ITEM_MAGNIFICATION_2 + level - 2, text, check);
  }
  AddPopupItemQk(0, TRACKER_ITEM_SEPARATOR, nullptr, separator);
  AddPopupItemQk(0, TRACKER_ITEM_SELECT_ALL, "Select All", nullptr);
  AddPopupItemQk(0, TRACKER_ITEM_SELECT_NONE, "Select None", nullptr);
  AddPopupSubMenuQk(0, MENU_RESET, "Reset");
  AddPopupItemQk(MENU_RESET, TRACKER_ITEM_RESET_SHIFT, "Shift Only", nullptr);
  AddPopupItemQk(MENU_RESET, TRACKER_ITEM_RESET_TRACKER, "Tracker", nullptr);
  AddPopupSubMenuQk(0, MENU_IMPORT, "Import");
  AddPopupItemQk(MENU_IMPORT, TRACKER_ITEM_IMPORT_SETUP, "Setup", nullptr);
  AddPopupItemQk(MENU_IMPORT, TRACKER_ITEM_IMPORT_SHIFT, "Shift", nullptr);
  AddPopupItemQk(MENU_IMPORT, TRACKER_ITEM_IMPORT_TRACK, "Track", nullptr);
  AddPopupSubMenuQk(0, MENU_EXPORT, "Export");
  AddPopupItemQk(MENU_EXPORT, TRACKER_ITEM_EXPORT_SETUP, "Setup", nullptr);
  AddPopupItemQk(MENU_EXPORT, TRACKER_ITEM_EXPORT_SHIFT, "Shift", nullptr);
  AddPopupItemQk(MENU_EXPORT, TRACKER_ITEM_EXPORT_TRACK, "Track", nullptr);
  return EndPopupMenuQk();
}

// A file to read, asked for in the folder of the tracker's imports (which follows the
// choice); null when cancelled.
QkFileSpec AskImportFile(char* folder, const char* title, const char* extension) {
  // The filter and the tags live on the stack, which is enough as they serve this one call. The
  // caller owns the returned spec and frees it with FreeFileSpecQk.
  const QkFileFilter filter{"Tracker Setup", extension, 0};
  const TagItem tags[] = {{QK_TAG_REQ_FOLDER, QkTagValue(folder)},
                          {QK_TAG_REQ_TITLE, QkTagValue(title)},
                          {QK_TAG_REQ_FILTER, QkTagValue(&filter)},
                          {QK_TAG_REQ_OPEN_FORM, 0},
                          {TAG_DONE, 0}};
  return AskFileNameQk(tags);
}

}  // namespace

// --- Opening and closing ----------------------------------------------------------------------

void TrackerManager::OpenPalette() {
  // Building and filling the palette changes which palette is current, so the caller's one is
  // remembered and put back on every way out.
  QkPalette* saved = GetCurrentPaletteQk();
  if (FindPaletteQk(PALETTE_TRACKER_ID)) {
    SetCurrentPaletteObjQk(saved);
    return;
  }
  // 1.
  FreePopupMenuQk(popupMenu);
  // Built before the gadgets, because the menu button below takes a pointer to it.
  popupMenu = BuildPopupMenu(flags);
  // 2.
  const LONG line = AverageCharHeightQk();
  InitPaletteQk();
  InitGroupQk();
  Custom(TRACKER_SUMMARY, QK_POS_FIRST, 0, SUMMARY_WIDTH, line + 2, TrackerLabelHook, summary);
  const TagItem menu[] = {{QK_TAG_WIDTH, MENU_BUTTON_SIZE},
                          {QK_TAG_HEIGHT, MENU_BUTTON_SIZE},
                          {QK_TAG_POPUP_MENU, QkTagValue(popupMenu)},
                          {TAG_DONE, 0}};
  AddGadgetQk(TRACKER_MENU, QK_POS_RIGHT_OF, TRACKER_SUMMARY, QK_GK_MENU_BUTTON, 0, nullptr, menu);
  EndGroupQk(GROUP_SUMMARY, QK_POS_FIRST, 0, nullptr, nullptr);

  InitGroupQk();
  AddGadgetQk(TRACKER_OFF, QK_POS_FIRST, 0, QK_GK_TOGGLE, 0, "Off", nullptr);
  AddGadgetQk(TRACKER_POSITION_PART, QK_POS_RIGHT_OF, TRACKER_OFF, QK_GK_TOGGLE, 0, "Position", nullptr);
  AddGadgetQk(TRACKER_SCALE_PART, QK_POS_BELOW, TRACKER_OFF, QK_GK_TOGGLE, 0, "Scale", nullptr);
  AddGadgetQk(TRACKER_ROTATION_PART, QK_POS_RIGHT_OF, TRACKER_SCALE_PART, QK_GK_TOGGLE, 0, "Rotation", nullptr);
  Popup(TRACKER_MODE, QK_POS_RIGHT_OF, TRACKER_POSITION_PART, "Mode:", "Relative,Absolute");
  Popup(TRACKER_APPLY_AXES, QK_POS_BELOW, TRACKER_MODE, "Position:", "X & Y,X Only,Y Only");
  EndGroupQk(GROUP_PARTS, QK_POS_BELOW, GROUP_SUMMARY, nullptr, nullptr);

  InitGroupQk();
  Custom(TRACKER_ANALYZE_HEADING, QK_POS_FIRST, 0, HEADING_WIDTH, line, TrackerHeadingHook, kAnalyzeCaption);
  EndGroupQk(GROUP_ANALYZE_HEADING, QK_POS_BELOW, GROUP_PARTS, nullptr, nullptr);

  InitGroupQk();
  AddPictureButton(TRACKER_STEP_BACK, QK_POS_FIRST, 0, 900, 901, 902, "|<");
  AddPictureButton(TRACKER_RUN_BACK, QK_POS_RIGHT_OF, TRACKER_STEP_BACK, 903, 904, 905, "<");
  AddPictureButton(TRACKER_RUN_FORWARD, QK_POS_RIGHT_OF, TRACKER_RUN_BACK, 906, 907, 908, ">");
  AddPictureButton(TRACKER_STEP_FORWARD, QK_POS_RIGHT_OF, TRACKER_RUN_FORWARD, 909, 910, 911, ">|");
  // Each pause button is placed after the same neighbour as the run button it stands in for: this
  // one after the step back button, like run back, and the next after run back, like run forward.
  // Of such a pair one has to be hidden.
  AddPictureButton(TRACKER_PAUSE_BACK, QK_POS_RIGHT_OF, TRACKER_STEP_BACK, 913, 913, 0, "||", true);
  AddPictureButton(TRACKER_PAUSE_FORWARD, QK_POS_RIGHT_OF, TRACKER_RUN_BACK, 913, 913, 0, "||", true);
  EndGroupQk(GROUP_RUN, QK_POS_BELOW, GROUP_ANALYZE_HEADING, nullptr, nullptr);

  InitGroupQk();
  Custom(TRACKER_REFERENCE_HEADING, QK_POS_FIRST, 0, HEADING_WIDTH, line, TrackerHeadingHook, kReferenceCaption);
  EndGroupQk(GROUP_REFERENCE_HEADING, QK_POS_BELOW, GROUP_RUN, nullptr, nullptr);

  InitGroupQk();
  Popup(TRACKER_TYPE, QK_POS_FIRST, 0, "Type:", "Fixed,Roaming");
  AddGadgetQk(TRACKER_SNAP, QK_POS_BELOW, TRACKER_TYPE, QK_GK_BUTTON, 0, "Snap", nullptr);
  // The slider works in percent, while the channel holds the fraction: 35 is stored as 0.35.
  const TagItem tolerance[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 100}, {QK_TAG_WIDTH, TOLERANCE_WIDTH}, {TAG_DONE, 0}};
  QkItem* slider = AddGadgetQk(TRACKER_TOLERANCE, QK_POS_BELOW, TRACKER_SNAP, QK_GK_SLIDER, 0, "Tolerance", tolerance);
  Custom(TRACKER_RESULT_VIEW, QK_POS_RIGHT_OF, TRACKER_TOLERANCE, RESULT_VIEW_SIZE, RESULT_VIEW_SIZE,
         TrackerResultViewHook, nullptr);
  EndGroupQk(GROUP_REFERENCE, QK_POS_BELOW, GROUP_REFERENCE_HEADING, nullptr, nullptr);

  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&TrackerPaletteCallback)}, {TAG_DONE, 0}};
  QkPalette* palette = EndPaletteQk(PALETTE_TRACKER_ID, "Tracker", end);
  // On failure the popup menu stays with the manager, and the next OpenPalette frees it before
  // building another.
  if (!palette) {
    SetCurrentPaletteObjQk(saved);
    return;
  }
  // The callback finds the manager through this pointer. It tests for null, which covers events
  // that come before this line.
  SetPaletteUserDataQk(palette, this);
  Modify(TRACKER_PAUSE_BACK, QK_TAG_HIDDEN, 1);
  Modify(TRACKER_PAUSE_FORWARD, QK_TAG_HIDDEN, 1);
  // Must agree with the two hidden pause buttons. UpdatePalette changes the buttons only when this
  // value changes, so a value left from an earlier opening would leave the wrong ones showing.
  gPauseShown = 0;
  Modify(TRACKER_RESULT_VIEW, QK_TAG_HIDDEN, (flags & TRACKER_SHOW_MATCH) ? 0 : 1);
  // The unit can only be set if the slider was made.
  if (slider) GetGadgetDisplayQk(slider)->unit = '%';
  // 3.
  const bool modes = FindPaletteQk(PALETTE_MODES_ID) != nullptr;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING},
                          {modes ? (uint32_t)QK_TAG_AGAINST_PALETTE : (uint32_t)TAG_IGNORE, PALETTE_MODES_ID},
                          {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  // 4.
  if (!listener) listener = AddChangeListener(TrackerChangeListener, this, 0);
  // The library fills the gadgets of an open palette only.
  UpdatePalette();
  SetCurrentPaletteObjQk(saved);
}

void TrackerManager::ClosePalette() {
  // Closing does no clean-up here. That is done on QK_EV_CLOSED in HandlePaletteEvent.
  if (QkPalette* p = FindPaletteQk(PALETTE_TRACKER_ID)) ClosePaletteQk(p);
}

intptr_t TrackerPaletteCallback(QkEvent* event) {
  auto* m = static_cast<TrackerManager*>(PaletteUserDataQk(event->window));
  if (m) m->HandlePaletteEvent(event);
  return 0;
}

// The manager is the pointer that OpenPalette registered with the listener.
void TrackerChangeListener(ULONG flags, void* manager) {
  if (manager) static_cast<TrackerManager*>(manager)->UpdateDisplay(flags);
}

void TrackerManager::HandlePaletteEvent(QkEvent* e) {
  switch (e->type) {
    case QK_EV_STOP: StopAnalysis(); break;
    case QK_EV_SHOWN:
      SetMenuItemTextQk(MENU_ITEM_TRACKER, QK_STR(STR_HIDE_TRACKER));
      PaletteVisibility |= kTrackerVisibilityBit;
      break;
    case QK_EV_CLOSED: {
      // Playing stops first, while the manager's other palette data is still in place.
      StopResultViewPlay();
      QkPalette* saved = GetCurrentPaletteQk();
      // The button must let go of the menu before the menu is freed below. Modify works on the
      // current palette, so the closing one is made current for the moment.
      if (SetCurrentPaletteObjQk(e->window)) Modify(TRACKER_MENU, QK_TAG_POPUP_MENU, 0);
      SetCurrentPaletteObjQk(saved);
      FreePopupMenuQk(popupMenu);
      popupMenu = nullptr;
      RemoveChangeListener(listener);
      // Lets the next OpenPalette add its listener again.
      listener = nullptr;
      PaletteVisibility &= ~kTrackerVisibilityBit;
      SetMenuItemTextQk(MENU_ITEM_TRACKER, QK_STR(STR_SHOW_TRACKER));
      break;
    }
    case QK_EV_IDLE:
      // Testing for exactly 2 makes this happen once, on the second idle event, however many
      // follow, until idleCount is set back.
      if (++idleCount == 2) MagnifyHeldReference();
      break;
    case QK_EV_GADGET: PaletteGadgetEvent(e); break;
    default: break;
  }
}

// --- Gadget events ----------------------------------------------------------------------------

void TrackerManager::PaletteGadgetEvent(QkEvent* e) {
  // Read before StopAnalysis below, because the run buttons need to know whether this click found
  // a run under way.
  const bool wasRunning = (flags & TRACKER_ANALYSIS_RUNNING) != 0;
  if (DocumentServices.StopTransport) DocumentServices.StopTransport();
  StopAnalysis();
  TrackerSet* set = currentSet;
  const double value = e->number;
  // Keys are set on whole frames: at time 12.7 they go to frame 12, while values are still read at
  // the exact time.
  const LONG frame = Trunc(time);
  bool redraw = false, refresh = false;
  switch (e->code) {
    case TRACKER_OFF:
      if (set) ClearTrackers();
      // Also without a set, so that the toggle the user has just clicked is put back to the true
      // state.
      refresh = true;
      break;
    case TRACKER_POSITION_PART:
    case TRACKER_SCALE_PART:
    case TRACKER_ROTATION_PART: {
      if (!set) {
        refresh = true;
        break;
      }
      const ULONG bit = e->code == TRACKER_POSITION_PART ? TRACK_POSITION
                        : e->code == TRACKER_SCALE_PART  ? TRACK_SCALE
                                                         : TRACK_ROTATION;
      analysedTracker = nullptr;
      // The click has already changed the gadget, so when this is the one part left it is set back
      // on and the parts stay as they are.
      if (set->parts == bit) {
        // The last part is switched off by "Off" only.
        SetGadgetStateQk(e->code, 1);
      } else {
        // The other parts keep their bits: with position and scale on, switching scale off leaves
        // position.
        SetTrackedParts(value != 0 ? (set->parts | bit) : (set->parts & ~bit));
      }
      redraw = refresh = true;
      break;
    }
    case TRACKER_STEP_BACK:
    case TRACKER_RUN_BACK:
    case TRACKER_RUN_FORWARD:
    case TRACKER_STEP_FORWARD: {
      // During a run any of them only stops it.
      if (wasRunning) break;
      const bool back = e->code == TRACKER_STEP_BACK || e->code == TRACKER_RUN_BACK;
      // There is no frame before 0 to go back to.
      if (back && !(time > 0)) break;
      if (!NextSelectedTracker(nullptr)) break;
      // A step has the same first and last frame, a run is open-ended. At time 10, step back
      // covers frame 9, run back starts at 9, run forward starts at 10 itself, and step forward
      // covers frame 11.
      switch (e->code) {
        case TRACKER_STEP_BACK: StartAnalysisRun(-1.0, time - 1, time - 1, 1); break;
        case TRACKER_RUN_BACK: StartAnalysisRun(-1.0, time - 1, TRACKER_OPEN_RUN, 1); break;
        case TRACKER_RUN_FORWARD: StartAnalysisRun(1.0, time, TRACKER_OPEN_RUN, 1); break;
        default: StartAnalysisRun(1.0, time + 1, time + 1, 1); break;
      }
      // An open run needs the palette updated so that its pause button can take the place of the
      // run button; a single step shows none.
      refresh = e->code == TRACKER_RUN_BACK || e->code == TRACKER_RUN_FORWARD;
      break;
    }
    // Nothing is left to do, as StopAnalysis was already called above.
    case TRACKER_PAUSE_BACK:
    case TRACKER_PAUSE_FORWARD: break;
    case TRACKER_TYPE: {
      LONG recorded = 0;
      for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) {
        Channel* changed[7] = {&t->typeChannel,           &t->referenceXChannel,  &t->referenceYChannel,
                               &t->referenceWidthChannel, &t->referenceHeightChannel, &t->referenceDxChannel,
                               &t->referenceDyChannel};
        // Recorded before any key is set. The first channel passes 1 and the rest 0, so that two
        // selected trackers with their 14 channels make one undo step.
        for (Channel* c : changed) RecordChannelUndo("Type Change", c, recorded++ == 0 ? 1 : 0);
        KeyTrackerChannel(&t->typeChannel, frame, value == 2 ? TRACKER_ROAMING : TRACKER_FIXED,
                          KEY_CONSTANT);
        double x, y;
        // The reference moves to where the feature was found at this time. With no tracked point
        // it keeps the position it has.
        if (!t->GetTrackedPoint(time, &x, &y)) {
          x = EvaluateChannel(&t->referenceXChannel, time);
          y = EvaluateChannel(&t->referenceYChannel, time);
        }
        KeyTrackerChannel(&t->referenceXChannel, frame, x, KEY_CONSTANT);
        KeyTrackerChannel(&t->referenceYChannel, frame, y, KEY_CONSTANT);
        // The remaining four get a key with their present value, so the whole reference is fixed
        // at the frame where the type changes.
        for (Channel* c : {&t->referenceWidthChannel, &t->referenceHeightChannel, &t->referenceDxChannel,
                           &t->referenceDyChannel})
          KeyTrackerChannel(c, frame, EvaluateChannel(c, time), KEY_CONSTANT);
      }
      // With no tracker selected nothing was changed, and nothing is redrawn.
      redraw = refresh = recorded > 0;
      break;
    }
    case TRACKER_SNAP:
      // The undo step has to hold the state before snapping, so it comes before the loop.
      RecordSelectedUndo("Reference Snap");
      for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) t->SnapReference(time);
      redraw = true;
      break;
    case TRACKER_TOLERANCE:
      // One undo step for the whole drag; a change without a press (a key, a click beside the
      // handle) takes its own.
      if ((e->qualifier & QK_QUAL_PRESSED) || !toleranceUndoTaken) {
        // In a drag the press comes here and sets toleranceUndoTaken; the moves that follow find
        // it set and skip this, until the release clears it.
        RecordSelectedUndo("Tolerance Change");
        toleranceUndoTaken = 1;
      }
      for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t))
        KeyTrackerChannel(&t->toleranceChannel, frame, value * 0.01, KEY_CONSTANT);
      if (e->qualifier & QK_QUAL_RELEASED) {
        toleranceUndoTaken = 0;
        // The frame in view is analysed again with the new tolerance, once the drag is over rather
        // than at each move. First and last frame are the same, so it is this frame alone.
        StartAnalysisRun(1.0, time, time, 0);
      }
      break;
    case TRACKER_MODE:
      for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) t->absolute = value == 2;
      // A second loop, so that results are reapplied when the whole selection already has the new
      // mode.
      for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) ReapplyTrackerResults(t);
      break;
    case TRACKER_APPLY_AXES:
      for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) {
        // The choices are 1 for both axes, 2 for X and 3 for Y, so at most one of the two flags is
        // set and choice 1 clears both.
        t->xOnly = value == 2;
        t->yOnly = value == 3;
      }
      for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) ReapplyTrackerResults(t);
      break;
    // Returns at once, because PaletteMenuChoice does its own redrawing and updating.
    case TRACKER_MENU: PaletteMenuChoice((LONG)(intptr_t)e->value); return;
    default: break;
  }
  if (redraw) RedrawOverlays();
  if (refresh) UpdatePalette();
}

// Carries out one menu item. No case returns early, so the menu's check marks are brought in line
// at the end whatever was chosen, even when a case had nothing to do.
void TrackerManager::PaletteMenuChoice(LONG item) {
  TrackerSet* set = currentSet;
  Tracker* current = set ? set->currentTracker : nullptr;
  bool redraw = false, refresh = false;
  switch (item) {
    case TRACKER_ITEM_SHOW_PATHS: flags ^= TRACKER_SHOW_PATHS, redraw = true; break;
    case TRACKER_ITEM_SHOW_BOXES: flags ^= TRACKER_SHOW_BOXES, redraw = true; break;
    case TRACKER_ITEM_SHOW_RESULT: {
      flags ^= TRACKER_SHOW_MATCH;
      const bool on = (flags & TRACKER_SHOW_MATCH) != 0;
      QkPalette* saved = GetCurrentPaletteQk();
      if (SetCurrentPaletteQk(PALETTE_TRACKER_ID)) {
        // The view plays the current tracker's snapshots, so it is stopped before the loop below
        // frees them.
        if (!on) StopResultViewPlay();
        Modify(TRACKER_RESULT_VIEW, QK_TAG_HIDDEN, on ? 0 : 1);
        // Hiding or showing the view changes the space the gadgets take, so the palette is laid
        // out again.
        RebuildPaletteQk();
      }
      SetCurrentPaletteObjQk(saved);
      for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) {
        if (!on) t->FreeSnapshots();
        // Applies to the selected trackers; the others keep their setting and snapshots.
        t->keepSnapshots = on ? 1 : 0;
      }
      break;
    }
    case TRACKER_ITEM_BOX_COLOR: {
      if (!current) break;
      // Tracker numbers count from 1 and there are 16 colours, so tracker 17 shares the entry of
      // tracker 1, and a new colour for one applies to both.
      const ULONG c = boxColours[(current->number - 1) % 16];
      // Red is in the highest of the three bytes: 0x3366CC becomes 0.2, 0.4, 0.8. The fourth value
      // is fixed at 1.
      double colour[4] = {((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, 1.0};
      if (RunColorPickerDialog(colour, 0) == 1) {
        const ULONG chosen = ((ULONG)Trunc(colour[0] * 255) << 16) | ((ULONG)Trunc(colour[1] * 255) << 8) |
                             (ULONG)Trunc(colour[2] * 255);
        for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t))
          boxColours[(t->number - 1) % 16] = chosen;
      }
      redraw = true;
      break;
    }
    case TRACKER_ITEM_HIDE_OBJECTS:
      // Both flags flip together in one step.
      flags ^= TRACKER_HIDE_OBJECTS | TRACKER_PARENTS_HIDDEN;
      for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) {
        TrackerParentEntry* e = t->parentEntry;
        if (!e || !e->record) continue;
        // Hiding passes 1. Showing again gives back hiddenBefore, so a parent that was hidden to
        // begin with stays hidden.
        SetParentHidden(e->record, e->record->kind, (flags & TRACKER_PARENTS_HIDDEN) ? 1 : e->hiddenBefore);
      }
      RequestRedraw(1);
      break;
    // The two source items are opposite states of one flag, so choosing one clears the check mark
    // of the other.
    case TRACKER_ITEM_SOURCE_CLIP: flags |= TRACKER_IGNORE_OBJECTS; break;
    case TRACKER_ITEM_SOURCE_CLIP_AND_OBJECTS: flags &= ~TRACKER_IGNORE_OBJECTS; break;
    case TRACKER_ITEM_SELECT_ALL:
      if (!set) break;
      for (Tracker* t = NextTracker(nullptr); t; t = NextTracker(t)) t->selected = 1;
      // A current tracker is kept. If there is none, the first in the list takes its place, since
      // the palette's controls are disabled without one.
      if (!set->currentTracker) set->currentTracker = NextTracker(nullptr);
      redraw = refresh = true;
      break;
    case TRACKER_ITEM_SELECT_NONE:
      if (!set) break;
      for (Tracker* t = NextTracker(nullptr); t; t = NextTracker(t)) t->selected = 0;
      set->currentTracker = nullptr;
      redraw = refresh = true;
      break;
    case TRACKER_ITEM_RESET_SHIFT:
    case TRACKER_ITEM_RESET_TRACKER:
      // The undo step must be taken before the loop, while the old shifts and settings are still
      // there.
      RecordSelectedUndo("Tracker Reset");
      for (Tracker* t = NextSelectedTracker(nullptr); t; t = NextSelectedTracker(t)) {
        if (item == TRACKER_ITEM_RESET_SHIFT) t->ResetShift();
        else t->Reset(time);
      }
      PostDataChange();
      redraw = refresh = true;
      break;
    case TRACKER_ITEM_IMPORT_SETUP:
      // A cancelled dialog gives null and leaves no undo step behind. The step covers all
      // trackers, because the results of all are reapplied after the import.
      if (QkFileSpec spec = AskImportFile(loadDir, "Load Tracker Setup", "stabilizer")) {
        RecordAllUndo("Import Setup");
        ImportSetup(spec);
        FreeFileSpecQk(spec);
        for (Tracker* t = NextTracker(nullptr); t; t = NextTracker(t)) ReapplyTrackerResults(t);
      }
      PostDataChange();
      redraw = refresh = true;
      break;
    case TRACKER_ITEM_IMPORT_SHIFT:
    case TRACKER_ITEM_IMPORT_TRACK: {
      redraw = true;
      // An import goes to the first selected tracker only, however many are selected.
      Tracker* t = NextSelectedTracker(nullptr);
      if (!t) break;
      const bool shift = item == TRACKER_ITEM_IMPORT_SHIFT;
      char title[80];
      // A long tracker name is cut by snprintf to what fits into the 80 bytes.
      snprintf(title, sizeof title, shift ? "Import '%s' Shift" : "Import '%s' Track", t->name);
      if (QkFileSpec spec = AskImportFile(loadDir, title, "ascii")) {
        RecordTrackerUndo(shift ? "Import Shift" : "Import Track", t, 1);
        if (shift) ImportShift(spec, t);
        else ImportTrack(spec, t);
        FreeFileSpecQk(spec);
        ReapplyTrackerResults(t);
      }
      break;
    }
    default:
      // These offsets tie the code to the item ids. The check marks expect
      // TRACKER_ITEM_MAGNIFICATION_2 to give 2 and TRACKER_ITEM_MAGNIFIER_NONE to give 0, which
      // holds as long as those ids are 18 and 25; if the ids move, the offsets must move with
      // them.
      if (item >= TRACKER_ITEM_MAGNIFICATION_2 && item < TRACKER_ITEM_MAGNIFICATION_2 + 7) magnification = item - 16;
      else if (item >= TRACKER_ITEM_MAGNIFIER_NONE && item <= TRACKER_ITEM_MAGNIFIER_NONE + 3) magnifierMode = item - 25;
      break;
  }
  if (redraw) RedrawOverlays();
  if (refresh) UpdatePalette();
  UpdatePaletteMenu();
}

// --- Bringing the palette in line ---------------------------------------------------------------

void TrackerManager::SetParentSummary(ULONG availableParts, LONG count) {
  // Once a part is tracked, the available parts and the count stay as they were when tracking
  // began; until then they follow what is passed in. The palette is updated in either case.
  if (currentSet && currentSet->parts == 0) {
    currentSet->availableParts = availableParts;
    currentSet->parentCount = count;
  }
  UpdatePalette();
}

void TrackerManager::UpdatePalette() {
  QkPalette* saved = GetCurrentPaletteQk();
  // With the palette closed there is nothing to fill, so callers need not check whether it is
  // open.
  if (!SetCurrentPaletteQk(PALETTE_TRACKER_ID)) {
    SetCurrentPaletteObjQk(saved);
    return;
  }
  TrackerSet* set = currentSet;
  // 1. The pause button in the place of the button of the run under way.
  const bool running = (flags & TRACKER_ANALYSIS_RUNNING) != 0;
  bool pauseBack = false, pauseForward = false;
  // No pause button shows when the run is at its last frame or one step from it. A step forward
  // from 10 has the last frame 11, and 10 + 1 is 11, so single steps do not make the buttons
  // flicker.
  if (running && time != runLastFrame && time + step != runLastFrame) (step >= 0 ? pauseForward : pauseBack) = true;
  const LONG pause = pauseBack ? 1 : pauseForward ? 2 : 0;
  // The layout is rebuilt only when a different button is due, not at each frame of a run.
  if (pause != gPauseShown) {
    gPauseShown = pause;
    Modify(TRACKER_PAUSE_BACK, QK_TAG_HIDDEN, pauseBack ? 0 : 1);
    Modify(TRACKER_RUN_BACK, QK_TAG_HIDDEN, pauseBack ? 1 : 0);
    Modify(TRACKER_PAUSE_FORWARD, QK_TAG_HIDDEN, pauseForward ? 0 : 1);
    Modify(TRACKER_RUN_FORWARD, QK_TAG_HIDDEN, pauseForward ? 1 : 0);
    RebuildPaletteQk();
  }
  // 2.
  const ULONG parts = set ? set->parts : 0;
  const ULONG available = set ? set->availableParts : 0;
  Enable(TRACKER_POSITION_PART, set && (available & TRACK_POSITION));
  Enable(TRACKER_SCALE_PART, set && (available & TRACK_SCALE));
  Enable(TRACKER_ROTATION_PART, set && (available & TRACK_ROTATION));
  // Off is not a part of its own; it is lit when no part is tracked.
  SetGadgetStateQk(TRACKER_OFF, parts == 0 ? 1 : 0);
  SetGadgetStateQk(TRACKER_POSITION_PART, (parts & TRACK_POSITION) ? 1 : 0);
  SetGadgetStateQk(TRACKER_SCALE_PART, (parts & TRACK_SCALE) ? 1 : 0);
  SetGadgetStateQk(TRACKER_ROTATION_PART, (parts & TRACK_ROTATION) ? 1 : 0);
  // 3.
  if (!set || !available || set->parentCount < 1) {
    summary[0] = 0;
  } else if (parts == 0) {
    LONG kind = 0;
    summary[0] = 0;
    if (TrackerParentRecord* r = NextParent(nullptr, &kind)) {
      char name[32] = {};
      GetParentKindName(kind, name);
      // The record from NextParent has to be given back; it was needed just for its kind.
      FreeParent(r, nullptr);
      const LONG n = set->parentCount;
      // The plural ending is added from two parents on.
      snprintf(summary, sizeof summary, "Track %d %s%s", (int)n, name, n > 1 ? "s" : "");
    }
  }
  if (QkItem* label = FindItemQk(TRACKER_SUMMARY)) {
    label->userData = summary;
    label->value = 0;
    label->intValue = 0;
    UpdateGadgetQk(TRACKER_SUMMARY);
  }
  // 4.
  Tracker* t = set ? set->currentTracker : nullptr;
  const LONG runButtons[] = {TRACKER_STEP_BACK, TRACKER_RUN_BACK, TRACKER_RUN_FORWARD, TRACKER_STEP_FORWARD};
  // Analysis and the settings below work on a tracker, so all of them are disabled while none is
  // current.
  for (LONG id : runButtons) Enable(id, t != nullptr);
  Enable(TRACKER_TYPE, t != nullptr);
  Enable(TRACKER_MODE, t != nullptr);
  Enable(TRACKER_TOLERANCE, t != nullptr);
  if (t) {
    double x, y;
    // The choice of axes has a meaning only while position is tracked.
    Enable(TRACKER_APPLY_AXES, (parts & TRACK_POSITION) != 0);
    // Snapping needs a point found at this time. The coordinates themselves are not used here.
    Enable(TRACKER_SNAP, t->GetTrackedPoint(time, &x, &y) != 0);
    SetGadgetStateQk(TRACKER_TYPE, EvaluateChannel(&t->typeChannel, time) == 2.0 ? 2 : 1);
    SetGadgetStateQk(TRACKER_MODE, t->absolute ? 2 : 1);
    SetGadgetStateQk(TRACKER_APPLY_AXES, t->yOnly ? 3 : t->xOnly ? 2 : 1);
    // Rounded because the fraction is not exact in binary: 0.29 * 100 comes out just under 29 and
    // could otherwise show as 28.
    SetGadgetStateQk(TRACKER_TOLERANCE, std::round(EvaluateChannel(&t->toleranceChannel, time) * 100));
  } else {
    Enable(TRACKER_APPLY_AXES, false);
    Enable(TRACKER_SNAP, false);
    // Without a tracker the popups go back to their first choice and the slider to 0, so that no
    // values of the previous tracker remain.
    SetGadgetStateQk(TRACKER_TYPE, 1);
    SetGadgetStateQk(TRACKER_MODE, 1);
    SetGadgetStateQk(TRACKER_APPLY_AXES, 1);
    SetGadgetStateQk(TRACKER_TOLERANCE, 0);
  }
  // The view holds a pointer into the current tracker, so the palette has to be updated when
  // another tracker becomes current or this one goes away.
  if (QkItem* view = FindItemQk(TRACKER_RESULT_VIEW)) view->userData = t ? &t->snapshots : nullptr;
  // 5.
  SetResultViewTime(this, time);
  UpdatePaletteMenu();
  SetCurrentPaletteObjQk(saved);
}

void TrackerManager::UpdatePaletteMenu() {
  QkMenu* menu = popupMenu;
  // The menu exists from OpenPalette until the closed event, so a call outside that time does
  // nothing.
  if (!menu) return;
  TrackerSet* set = currentSet;
  const bool current = set && set->currentTracker;
  CheckPopupItemQk(menu, TRACKER_ITEM_SHOW_PATHS, (flags & TRACKER_SHOW_PATHS) != 0);
  CheckPopupItemQk(menu, TRACKER_ITEM_SHOW_BOXES, (flags & TRACKER_SHOW_BOXES) != 0);
  CheckPopupItemQk(menu, TRACKER_ITEM_SHOW_RESULT, (flags & TRACKER_SHOW_MATCH) != 0);
  // Items that act on the selected trackers are enabled by whether there is a current one.
  EnablePopupItemQk(menu, TRACKER_ITEM_BOX_COLOR, current);
  CheckPopupItemQk(menu, TRACKER_ITEM_HIDE_OBJECTS, (flags & TRACKER_HIDE_OBJECTS) != 0);
  CheckPopupItemQk(menu, TRACKER_ITEM_SOURCE_CLIP, (flags & TRACKER_IGNORE_OBJECTS) != 0);
  CheckPopupItemQk(menu, TRACKER_ITEM_SOURCE_CLIP_AND_OBJECTS, (flags & TRACKER_IGNORE_OBJECTS) == 0);
  for (LONG i = 0; i < 4; ++i) CheckPopupItemQk(menu, TRACKER_ITEM_MAGNIFIER_NONE + i, magnifierMode == i);
  for (LONG i = 0; i < 7; ++i) CheckPopupItemQk(menu, TRACKER_ITEM_MAGNIFICATION_2 + i, magnification == i + 2);
  EnablePopupItemQk(menu, TRACKER_ITEM_RESET_SHIFT, current);
  EnablePopupItemQk(menu, TRACKER_ITEM_RESET_TRACKER, current);
  // Importing a setup concerns the whole set, so one tracker in the list is enough and none needs
  // to be current.
  EnablePopupItemQk(menu, TRACKER_ITEM_IMPORT_SETUP, set && AsTracker(set->trackers.mlh_Head) != nullptr);
  EnablePopupItemQk(menu, TRACKER_ITEM_IMPORT_SHIFT, current);
  EnablePopupItemQk(menu, TRACKER_ITEM_IMPORT_TRACK, current);
  for (LONG id : {TRACKER_ITEM_EXPORT_SETUP, TRACKER_ITEM_EXPORT_SHIFT, TRACKER_ITEM_EXPORT_TRACK})
    EnablePopupItemQk(menu, id, 0);
  QkPalette* saved = GetCurrentPaletteQk();
  // Hands the menu to the button again after its items have changed. The Tracker palette has to be
  // current for this, and the previous one is put back afterwards.
  if (SetCurrentPaletteQk(PALETTE_TRACKER_ID)) Modify(TRACKER_MENU, QK_TAG_POPUP_MENU, QkTagValue(menu));
  SetCurrentPaletteObjQk(saved);
}
