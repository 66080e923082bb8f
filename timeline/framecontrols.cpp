/*
 * Builds and runs a palette of playback buttons with a time display that can be dragged or
 * clicked. Button events go through the palette callback to the transport commands, while a change
 * listener brings the transport's time and the selection state back into the gadgets. The time
 * display is a custom gadget: its hook draws it, tracks the mouse and posts gadget events, which
 * the same callback turns into seeks. Gadget changes apply to the current palette, so code entered
 * from outside saves that palette, selects this one and restores the saved one at the end.
 */
#include "timeline/framecontrols.h"

#include <cmath>

#include "core/changes.h"
#include "core/globals.h"
#include "core/imagebuttons.h"
#include "core/textutil.h"
#include "document/document.h"
#include "objects/objectoptions.h"
#include "timeline/timeline_strings.h"
#include "timeline/transport.h"

namespace {

enum : LONG {
  PALETTE_TOOLS = 2,
  PALETTE_FRAME_CONTROLS = 4,
  MENU_ITEM_FRAME_CONTROLS = 211,
  STR_SHOW_FRAME_CONTROLS = 359,
  STR_HIDE_FRAME_CONTROLS = 360,
  TIME_WIDTH = 88,
  TIME_HEIGHT = 30,
  JOG_COUNTS = 10,  // mouse counts of a key jog
};
// This palette's bit in PaletteVisibility, set and cleared by the callback as the palette is shown
// and hidden.
constexpr ULONG kFrameControlsBit = 0x400;
// A change with none of these flags leaves the listener at once, before it touches the current
// palette.
constexpr ULONG kWatched = CHANGE_OBJECT_SELECTION | CHANGE_CURRENT_TIME | CHANGE_TIME_SCRUBBED | CHANGE_CURRENT_DOCUMENT;
// Interface colours of the time display.
constexpr ULONG kTimeBackground = 12, kTimeText = 19;

ChangeListener* gListener = nullptr;

// The time display's drag: where the press began, whether it moved, the key jog's counts.
struct TimeDrag {
  // The press point is kept so that the release can put the cursor back there.
  LONG pressX = 0, pressY = 0;
  bool moved = false;
  // Signed sum of horizontal counts since the press or the last key jump; negative is towards the
  // previous key.
  LONG jog = 0;
};
TimeDrag gDrag;

// Changes one attribute of a gadget in the current palette, so the caller must have made this
// palette current first.
void Modify(LONG id, uint32_t tag, uintptr_t value) {
  const TagItem tags[] = {{tag, value}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}
void Show(LONG id, bool shown) { Modify(id, QK_TAG_HIDDEN, shown ? 0 : 1); }

// Key buttons need a selected object; without a document or a current object both are disabled.
void EnableKeyButtons() {
  const bool object = CurrentDocument && CurrentDocument->currentObject;
  Modify(FC_PREVIOUS_KEY, QK_TAG_DISABLED, object ? 0 : 1);
  Modify(FC_NEXT_KEY, QK_TAG_DISABLED, object ? 0 : 1);
}

// Two buttons share the loop setting and just one is visible, the one that shows the present
// state.
void ShowLoopButtons() {
  const bool loop = (OptionFlags & OPT_LOOP_PLAY) != 0;
  Show(FC_LOOP_OFF, !loop);
  Show(FC_LOOP_ON, loop);
}

// The time display follows the transport's range and time.
void UpdateTimeDisplay() {
  // DragTime clamps to this range, so it has to follow the document: a maximum left at 99 would
  // stop a drag there in a document of 200 frames.
  const TagItem range[] = {{QK_TAG_MINIMUM, (uintptr_t)(ULONG)GetTransportFirstFrame()},
                           {QK_TAG_MAXIMUM, (uintptr_t)(ULONG)GetTransportLastFrame()},
                           {TAG_DONE, 0}};
  ModifyItemQk(FC_TIME, range);
  SetGadgetStateQk(FC_TIME, GetTransportTime());
}

void Listener(ULONG flags, void*) {
  if (!(flags & kWatched)) return;
  // While a frame job runs, the display stays still unless the option to update the interface
  // during play is set.
  if (FrameJobRunning && !(OptionFlags & OPT_PLAY_UPDATE_UI)) return;
  QkPalette* saved = GetCurrentPaletteQk();
  // Does nothing when the palette can't be made current, for example when it is closed.
  if (SetCurrentPaletteQk(PALETTE_FRAME_CONTROLS)) {
    if (flags & (CHANGE_CURRENT_TIME | CHANGE_TIME_SCRUBBED | CHANGE_CURRENT_DOCUMENT)) UpdateTimeDisplay();
    if (flags & (CHANGE_OBJECT_SELECTION | CHANGE_CURRENT_DOCUMENT)) EnableKeyButtons();
  }
  SetCurrentPaletteObjQk(saved);
}

// Changes the option first, because ShowLoopButtons reads it back, then lays the palette out again
// for the swapped button.
void SetLoop(bool on) {
  if (on) OptionFlags |= OPT_LOOP_PLAY;
  else OptionFlags &= ~OPT_LOOP_PLAY;
  ShowLoopButtons();
  RebuildPaletteQk();
}

void GadgetEvent(const QkEvent* e) {
  const bool alternate = (e->qualifier & QK_QUAL_ALT) != 0;
  switch (e->code) {
    case FC_FIRST_FRAME: RunTransportCommand(TRANSPORT_FIRST_FRAME); break;
    case FC_PREVIOUS_FRAME: RunTransportCommand(TRANSPORT_PREVIOUS_FRAME); break;
    case FC_PLAY_BACKWARD:
      RunTransportCommand(alternate ? TRANSPORT_SCRUB_PLAY_BACKWARD : TRANSPORT_PLAY_BACKWARD);
      break;
    case FC_PLAY_FORWARD: RunTransportCommand(alternate ? TRANSPORT_SCRUB_PLAY_FORWARD : TRANSPORT_PLAY_FORWARD); break;
    case FC_STOP_BACKWARD:
    case FC_STOP_FORWARD: RunTransportCommand(TRANSPORT_STOP); break;
    case FC_NEXT_FRAME: RunTransportCommand(TRANSPORT_NEXT_FRAME); break;
    case FC_LAST_FRAME: RunTransportCommand(TRANSPORT_LAST_FRAME); break;
    case FC_PREVIOUS_KEY: RunTransportCommand(TRANSPORT_PREVIOUS_KEY); break;
    case FC_NEXT_KEY: RunTransportCommand(TRANSPORT_NEXT_KEY); break;
    // The visible button names the present state, so pressing "off" turns looping on and the other
    // way round.
    case FC_LOOP_OFF: SetLoop(true); break;
    case FC_LOOP_ON: SetLoop(false); break;
    case FC_TIME:
      // Stopping as the stop code does, so that the next play command plays.
      RunTransportCommand(TRANSPORT_STOP);
      // Fractions are cut, so 12.7 seeks to frame 12. The flag is 1 during a drag and 0 for the
      // event posted at release.
      SeekDocumentTime(std::trunc(e->number), (e->qualifier & QK_QUAL_DRAGGING) ? 1 : 0);
      break;
    default: break;
  }
}

intptr_t FrameControlsCallback(QkEvent* e) {
  // Showing and hiding are dealt with here, where the listener is also kept in step; other events
  // go on to the gadget test below.
  if (ListenWhileShown(e, &gListener, Listener)) {
    const bool shown = e->type == QK_EV_SHOWN;
    SetMenuItemTextQk(MENU_ITEM_FRAME_CONTROLS, QK_STR(shown ? STR_HIDE_FRAME_CONTROLS : STR_SHOW_FRAME_CONTROLS));
    if (shown) PaletteVisibility |= kFrameControlsBit;
    else PaletteVisibility &= ~kFrameControlsBit;
    return 0;
  }
  if (e->type == QK_EV_GADGET) GadgetEvent(e);
  return 0;
}

// Gadgets are placed relative to ones already added, so the order of these calls matters. States
// are set once the palette has been completed, and it is displayed last.
void BuildFrameControls() {
  InitPaletteQk();
  InitGroupQk();
  AddPictureButton(FC_FIRST_FRAME, QK_POS_FIRST, 0, 300, 301, 0, "|<");
  AddPictureButton(FC_PREVIOUS_FRAME, QK_POS_RIGHT_OF, FC_FIRST_FRAME, 302, 303, 0, "<|");
  AddPictureButton(FC_PLAY_BACKWARD, QK_POS_RIGHT_OF, FC_PREVIOUS_FRAME, 304, 305, 0, "<");
  AddPictureButton(FC_PLAY_FORWARD, QK_POS_RIGHT_OF, FC_PLAY_BACKWARD, 306, 307, 0, ">");
  AddPictureButton(FC_NEXT_FRAME, QK_POS_RIGHT_OF, FC_PLAY_FORWARD, 308, 309, 0, "|>");
  AddPictureButton(FC_LAST_FRAME, QK_POS_RIGHT_OF, FC_NEXT_FRAME, 310, 311, 0, ">|");
  AddPictureButton(FC_PREVIOUS_KEY, QK_POS_BELOW, FC_FIRST_FRAME, 314, 315, 316, "<K");
  AddPictureButton(FC_NEXT_KEY, QK_POS_RIGHT_OF, FC_PREVIOUS_KEY, 317, 318, 319, "K>");
  AddPictureButton(FC_LOOP_OFF, QK_POS_RIGHT_OF, FC_NEXT_KEY, 322, 323, 0, "Once");
  AddPictureButton(FC_LOOP_ON, QK_POS_RIGHT_OF, FC_LOOP_OFF, 324, 325, 0, "Loop", true);
  const TagItem time[] = {{QK_TAG_WIDTH, TIME_WIDTH},
                          {QK_TAG_HEIGHT, TIME_HEIGHT},
                          {QK_TAG_HOOK, QkTagValue(&FrameControlsTimeHook)},
                          {QK_TAG_MINIMUM, (uintptr_t)(ULONG)GetTransportFirstFrame()},
                          {QK_TAG_MAXIMUM, (uintptr_t)(ULONG)GetTransportLastFrame()},
                          {TAG_DONE, 0}};
  AddGadgetQk(FC_TIME, QK_POS_RIGHT_OF, FC_LOOP_ON, QK_GK_CUSTOM, 0, nullptr, time);
  // A stop button stands next to its play button and takes over from it during play, so both start
  // hidden.
  AddPictureButton(FC_STOP_BACKWARD, QK_POS_RIGHT_OF, FC_PLAY_BACKWARD, 320, 321, 0, "[]", true);
  AddPictureButton(FC_STOP_FORWARD, QK_POS_RIGHT_OF, FC_PLAY_FORWARD, 320, 321, 0, "[]", true);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&FrameControlsCallback)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(PALETTE_FRAME_CONTROLS, QK_STR(STR_FRAME_CONTROLS_TITLE), end)) return;
  Show(FC_STOP_BACKWARD, false);
  Show(FC_STOP_FORWARD, false);
  EnableKeyButtons();
  ShowLoopButtons();
  SetGadgetStateQk(FC_TIME, GetTransportTime());
  const bool tools = FindPaletteQk(PALETTE_TOOLS) != nullptr;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_BAR},
                          {tools ? (uint32_t)QK_TAG_AGAINST_PALETTE : (uint32_t)TAG_IGNORE, PALETTE_TOOLS},
                          {TAG_DONE, 0}};
  DisplayPaletteQk(show);
}

void DrawTime(QkItem* item) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  if (item->pressed) DrawIShineBorderQk(info, 0, 0, item->width, item->height);
  else DrawShineBorderQk(info, 0, 0, item->width, item->height);
  SetPenQk(info, kTimeBackground);
  // The inset of 2 on each side keeps the border visible: at 88 x 30 the fill is 84 x 26.
  FillRectQk(info, 2, 2, item->width - 4, item->height - 4);
  char text[32];
  FormatTime(text, TimeValue{GetTransportTime(), GetTransportFrameRate()}, TIME_MODE_FRAME_NUMBER);
  SetPenQk(info, kTimeText);
  SetBackPenQk(info, kTimeBackground);
  const QkRect box{2, 2, item->width - 4, item->height - 4};
  CenterTextQk(info, text, &box, nullptr, nullptr);
  DrawEndQk(info);
}

// Clamps to the gadget's range and keeps both forms of the value together; in a range of 0 to 99,
// 120 becomes 99.
void SetTimeValue(QkItem* item, double value) {
  if (value < item->min) value = item->min;
  if (value > item->max) value = item->max;
  item->value = value;
  item->intValue = (LONG)value;
}

// A drag step: one frame a mouse count, or with the constrain key a jog to the next or the
// previous key every 10 counts.
void DragTime(QkHookMessage* m) {
  QkItem* item = m->item;
  // Set even when a key jog falls short of its threshold, so the release still counts as the end
  // of a drag and not as a click.
  gDrag.moved = true;
  double value = item->value + m->dx;
  if (m->qualifier & QK_QUAL_SHIFT) {
    gDrag.jog += m->dx;
    double target;
    // The sum must pass 10: moves of 6 and then 4 do nothing, and one more count jumps to the next
    // key. Until then the function returns with the value unchanged and no event posted.
    if (gDrag.jog > JOG_COUNTS) target = std::trunc(GetNextKeyTime());
    else if (gDrag.jog < -JOG_COUNTS) target = std::trunc(GetPrevKeyTime());
    else return;
    // Counts beyond the threshold are dropped, so one large move of 25 makes a single jump.
    gDrag.jog = 0;
    if (target >= 0) value = target;
  }
  SetTimeValue(item, value);
  PostGadgetEventQk(item, QK_QUAL_DRAGGING);
}

}  // namespace

// Closing or building can change the current palette, so the caller's is put back afterwards.
void ToggleFrameControlsPalette() {
  QkPalette* saved = GetCurrentPaletteQk();
  if (QkPalette* open = FindPaletteQk(PALETTE_FRAME_CONTROLS)) ClosePaletteQk(open);
  else BuildFrameControls();
  SetCurrentPaletteObjQk(saved);
}

// Swaps play and stop for the direction being played; any state other than the two directions
// shows both play buttons and hides both stops. The layout is rebuilt once, after all four
// changes.
void ShowFrameControlsPlayButtons(LONG playState) {
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteQk(PALETTE_FRAME_CONTROLS)) {
    Show(FC_PLAY_BACKWARD, playState != PLAY_BACKWARD);
    Show(FC_PLAY_FORWARD, playState != PLAY_FORWARD);
    Show(FC_STOP_BACKWARD, playState == PLAY_BACKWARD);
    Show(FC_STOP_FORWARD, playState == PLAY_FORWARD);
    RebuildPaletteQk();
  }
  SetCurrentPaletteObjQk(saved);
}

intptr_t FrameControlsTimeHook(QkHookMessage* m) {
  QkItem* item = m->item;
  switch (m->message) {
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
    case QK_MSG_DRAW_MORE:
    case QK_MSG_REDRAW_PRESSED: DrawTime(item); break;
    case QK_MSG_PRESS:
      // Lets a drag go on past the screen edge; the release must switch this off again.
      InfiniteMouseMovesQk(1);
      item->pressed = 1;
      gDrag = TimeDrag{m->x, m->y, false, 0};
      DrawTime(item);
      break;
    case QK_MSG_MOVE:
      // Moves count only between a press and its release, and only those with the drag qualifier
      // change the value.
      if (!item->pressed) break;
      if (m->qualifier & QK_QUAL_DRAG) DragTime(m);
      DrawTime(item);
      break;
    case QK_MSG_RELEASE: {
      if (!item->pressed) break;
      item->pressed = 0;
      SetCursorPosQk(item, gDrag.pressX, gDrag.pressY);
      InfiniteMouseMovesQk(0);
      DrawTime(item);
      // Copied before the reset, since the choice between drag and click below still needs it.
      const bool moved = gDrag.moved;
      gDrag.moved = false;
      // A drag ends with a full render where it stopped; a click asks for a time.
      if (moved) PostGadgetEventQk(item, QK_QUAL_RELEASED);
      else RunTransportCommand(TRANSPORT_GO_TO_TIME);
      break;
    }
    // Takes a value set by the program, without the clamping a drag gets. No gadget event is
    // posted here, so following the transport doesn't start another seek.
    case QK_MSG_VALUE_SET:
      item->value = (double)m->value;
      item->intValue = (LONG)m->value;
      DrawTime(item);
      m->value = 1;
      return 1;
    default: break;
  }
  return 1;
}
