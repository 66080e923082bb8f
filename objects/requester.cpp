#include "objects/requester.h"

#include "engine/engine_services.h"

void AddOkCancelGroup() {
  InitGroupQk();
  AddGadgetQk(5000, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "OK", nullptr);
  AddGadgetQk(5001, QK_POS_RIGHT_OF, 5000, QK_GK_BUTTON, 3, "Cancel", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
}

void CloseRequester(QkPalette* palette, intptr_t result) {
  if (QkEnvironment* env = GetEnvironmentQk()) env->modalResult = result;
  ClosePaletteQk(palette);
}

bool RequesterClosed(QkEvent* e) {
  switch (e->type) {
    case QK_EV_GADGET:
      if (e->code != 5000 && e->code != 5001) return false;
      CloseRequester(e->window, e->code == 5000);
      return true;
    case QK_EV_KEY_COMMAND:
      if (e->code != 501 && e->code != 502) return false;
      CloseRequester(e->window, e->code == 501);
      return true;
    case QK_EV_CLOSE_REQUEST: CloseRequester(e->window, 0); return true;
    default: return false;
  }
}

intptr_t ShowRequester(LONG paletteId, const char* title, QkEventCallback callback) {
  const QkKeyGroup* keys = EngineServices.RequestersKeyGroup();
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(callback)},
                         {QkTagIf(keys != nullptr, QK_TAG_KEY_GROUP), QkTagValue(keys)},
                         {TAG_DONE, 0}};
  if (!EndPaletteQk(paletteId, title, end)) return 0;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  return DisplayPaletteQk(show);
}
