/*
 * Builds two-button modal dialogs and turns their events into an answer. ShowRequester finishes
 * the palette and displays it; its callback is expected to hand events to RequesterClosed, which
 * stores an answer in the environment's modalResult and closes the palette. RequesterClosed knows
 * only the button ids 5000 and 5001, the ones AddOkCancelGroup gives.
 */
#include "objects/requester.h"

#include "engine/engine_services.h"

void AddOkCancelButtons(LONG okId, LONG cancelId) {
  AddGadgetQk(okId, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "OK", nullptr);
  AddGadgetQk(cancelId, QK_POS_RIGHT_OF, okId, QK_GK_BUTTON, 3, "Cancel", nullptr);
}

void AddOkCancelGroup() {
  InitGroupQk();
  AddOkCancelButtons(5000, 5001);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
}

void CloseRequester(QkPalette* palette, intptr_t result) {
  // The result is stored before the palette closes; without an environment the palette still
  // closes.
  if (QkEnvironment* env = GetEnvironmentQk()) env->modalResult = result;
  ClosePaletteQk(palette);
}

LONG RequesterAnswer(const QkEvent* e, LONG okId, LONG cancelId) {
  switch (e->type) {
    case QK_EV_GADGET: return e->code == okId ? 1 : e->code == cancelId ? 0 : -1;
    case QK_EV_KEY_COMMAND: return e->code == QK_CMD_OKAY ? 1 : e->code == QK_CMD_CANCEL ? 0 : -1;
    case QK_EV_KEY:
      // Keys typed into a text field are the field's.
      if (e->qualifier & (QK_QUAL_TEXT_HERE | QK_QUAL_TEXT_ELSEWHERE)) return -1;
      // Reached only when no text field has the keyboard, so Escape typed in a field does not
      // cancel here.
      if (e->code == QK_KEY_RETURN || e->code == QK_KEY_ENTER) return 1;
      return e->code == QK_KEY_ESCAPE ? 0 : -1;
    case QK_EV_CLOSE_REQUEST: return 0;
    default: return -1;
  }
}

bool RequesterClosed(QkEvent* e) {
  const LONG answer = RequesterAnswer(e, 5000, 5001);
  // Cancel is 0, not negative, so it closes the requester just as OK does.
  if (answer < 0) return false;
  CloseRequester(e->window, answer);
  return true;
}

intptr_t ShowRequester(LONG paletteId, const char* title, QkEventCallback callback) {
  const QkKeyGroup* keys = EngineServices.RequestersKeyGroup();
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(callback)},
                         {QkTagIf(keys != nullptr, QK_TAG_KEY_GROUP), QkTagValue(keys)},
                         {TAG_DONE, 0}};
  if (!EndPaletteQk(paletteId, title, end)) return 0;
  // A dialog closed without an answer is cancelled.
  if (QkEnvironment* env = GetEnvironmentQk()) env->modalResult = 0;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  return DisplayPaletteQk(show);
}
