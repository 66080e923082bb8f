// The modal Onion Skin Settings palette of a document window: every change goes into the
// window at once; Cancel puts the settings back, OK turns onion skin on and redraws.
#include "core/changes.h"
#include "document/document.h"
#include "engine/dirtyrect.h"
#include "engine/engine_services.h"
#include "engine/framebuffers.h"

namespace {

// The ids of each frames group must stay consecutive in the order count, start, fade, position,
// because AddFramesGroup derives the last three from the first.
enum : LONG {
  PALETTE_ONION_SKIN = 38,
  GADGET_PRECEDING_COUNT = 0,
  GADGET_PRECEDING_START = 1,
  GADGET_PRECEDING_FADE = 2,
  GADGET_PRECEDING_POSITION = 3,
  GADGET_CURRENT_OPACITY = 4,
  GADGET_SUCCESSIVE_COUNT = 5,
  GADGET_SUCCESSIVE_START = 6,
  GADGET_SUCCESSIVE_FADE = 7,
  GADGET_SUCCESSIVE_POSITION = 8,
  GADGET_OK = 5000,
  GADGET_CANCEL = 5001,
  KEY_OKAY = 501,
  KEY_CANCEL = 502,
};

// Entries are numbered from 1 in this order: AddPosition passes 2 for above, and Apply tests for
// 2.
const char kPositions[] = "Below Current Frame,Above Current Frame";

// The window being set and what it had when the palette opened.
struct Session {
  DocumentWindow* window;
  OnionSettings* settings;
  // Both this and settings point at the live values, which Apply writes directly; the saved copies
  // below serve Cancel.
  ULONG* flags;
  OnionSettings savedSettings;
  ULONG savedFlags;
};
// Set only while OpenOnionSkinSettings runs, and points at a local variable there. It also keeps a
// second palette from opening over the first.
Session* gSession = nullptr;

// Opacities arrive as percentages and are stored as fractions, so 35 becomes 0.35. Frame counts
// lose any fraction, and negative ones become 0. Ids without a case change nothing.
void Apply(Session* s, LONG id, double value) {
  OnionSettings* o = s->settings;
  auto position = [&](ULONG bit) {
    if ((LONG)value == 2) *s->flags |= bit;
    else *s->flags &= ~bit;
  };
  switch (id) {
    case GADGET_PRECEDING_COUNT: o->preceding = value < 0 ? 0 : (LONG)value; break;
    case GADGET_PRECEDING_START: o->precedingStart = value * 0.01; break;
    case GADGET_PRECEDING_FADE: o->precedingFade = value * 0.01; break;
    case GADGET_PRECEDING_POSITION: position(WINDOW_FLAG_PRECEDING_ABOVE); break;
    case GADGET_CURRENT_OPACITY: o->currentOpacity = value * 0.01; break;
    case GADGET_SUCCESSIVE_COUNT: o->successive = value < 0 ? 0 : (LONG)value; break;
    case GADGET_SUCCESSIVE_START: o->successiveStart = value * 0.01; break;
    case GADGET_SUCCESSIVE_FADE: o->successiveFade = value * 0.01; break;
    case GADGET_SUCCESSIVE_POSITION: position(WINDOW_FLAG_SUCCESSIVE_ABOVE); break;
    default: break;
  }
}

// The result is 1 for OK and 0 for Cancel; it is stored before the palette is closed.
void Close(QkPalette* palette, intptr_t result) {
  if (QkEnvironment* env = GetEnvironmentQk()) env->modalResult = result;
  ClosePaletteQk(palette);
}

// Copying the saved settings back overwrites the whole structure, so the current list header is
// set aside first and put back afterwards.
void Cancel(Session* s, QkPalette* palette) {
  // The layers are the window's own: only the numbers and the flags go back.
  const List layers = s->settings->layers;
  *s->settings = s->savedSettings;
  s->settings->layers = layers;
  *s->flags = s->savedFlags;
  Close(palette, 0);
}

// The numbers are already in the window through Apply, so only the flag is left to set. The
// session is still used after the palette closes, which works because it lives in the opener's
// stack frame. The frame buffers are brought up to date before the window is rendered from them.
void Confirm(Session* s, QkPalette* palette) {
  *s->flags |= WINDOW_FLAG_ONION_SKIN;
  Close(palette, 1);
  Document* d = CurrentDocument;
  if (d) {
    UpdateFrameBuffers(d);
    SnapshotFrameBuffers();
  }
  PostChange(CHANGE_DOCUMENT_STATE);
  DispatchChanges();
  EngineServices.OverlayFreeAll(s->window);
  EngineServices.RenderWindowRect(s->window, nullptr);
  EngineServices.UpdateWindowDisplay(s->window);
}

// Without a session the event is ignored. Buttons, keys and the close request end in the same
// Confirm or Cancel, so closing the window also puts the settings back.
intptr_t OnionCallback(QkEvent* e) {
  Session* s = gSession;
  if (!s) return 0;
  switch (e->type) {
    case QK_EV_GADGET:
      if (e->code == GADGET_OK) Confirm(s, e->window);
      else if (e->code == GADGET_CANCEL) Cancel(s, e->window);
      else Apply(s, e->code, e->item ? e->item->value : e->number);
      break;
    case QK_EV_KEY_COMMAND:
      if (e->code == KEY_OKAY) Confirm(s, e->window);
      else if (e->code == KEY_CANCEL) Cancel(s, e->window);
      break;
    case QK_EV_CLOSE_REQUEST: Cancel(s, e->window); break;
    default: break;
  }
  return 0;
}

// The tag carries the address of the local value, which is good only until this function returns.
// The minimum of 0 applies to integers and sliders alike, while the percent sign is set on sliders
// alone.
QkItem* AddNumber(LONG id, LONG kind, LONG position, LONG reference, const char* label, double value) {
  const TagItem tags[] = {{QK_TAG_VALUE, QkTagValue(&value)}, {QK_TAG_MINIMUM, 0}, {TAG_DONE, 0}};
  QkItem* item = AddGadgetQk(id, position, reference, kind, 3, label, tags);
  if (item && kind == QK_GK_SLIDER) GetGadgetDisplayQk(item)->unit = '%';
  return item;
}

// The popup always stands below the gadget named by reference, here the fade slider of its group.
QkItem* AddPosition(LONG id, LONG reference, bool above) {
  const double value = above ? 2 : 1;
  const TagItem tags[] = {{QK_TAG_ITEM_TEXT, QkTagValue(kPositions)}, {QK_TAG_VALUE, QkTagValue(&value)}, {TAG_DONE, 0}};
  return AddGadgetQk(id, QK_POS_BELOW, reference, QK_GK_POPUP, 3, "Position", tags);
}

// The four gadgets of the preceding or successive frames, from the count's id on.
void AddFramesGroup(LONG groupId, LONG position, LONG reference, const char* title, LONG first, LONG count,
                    double start, double fade, bool above) {
  InitGroupQk();
  AddNumber(first, QK_GK_INTEGER, QK_POS_FIRST, 0, "Number of Frames", count);
  // Stored fractions are shown as percentages, 0.35 as 35; Apply does the reverse, so the two
  // factors have to change together.
  AddNumber(first + 1, QK_GK_SLIDER, QK_POS_BELOW, QK_REF_PREVIOUS, "Starting Opacity", start * 100);
  AddNumber(first + 2, QK_GK_SLIDER, QK_POS_BELOW, QK_REF_PREVIOUS, "Opacity Fade", fade * 100);
  AddPosition(first + 3, first + 2, above);
  EndGroupQk(groupId, position, reference, title, nullptr);
}

}  // namespace

void OpenOnionSkinSettings(DocumentWindow* window) {
  if (!window || gSession) return;
  ULONG* flags = nullptr;
  OnionSettings* o = EngineServices.WindowOnion(window, &flags);
  if (!o || !flags) return;
  // The copies are taken before any gadget exists, so Cancel returns to the state at opening
  // however many changes were applied.
  Session session{window, o, flags, *o, *flags};
  gSession = &session;

  InitPaletteQk();
  // Groups are numbered 1 to 4 and each later one is placed below the number before it, so a group
  // put in between means renumbering the references.
  AddFramesGroup(1, QK_POS_FIRST, 0, "Preceding Frames", GADGET_PRECEDING_COUNT, o->preceding, o->precedingStart,
                 o->precedingFade, *flags & WINDOW_FLAG_PRECEDING_ABOVE);
  InitGroupQk();
  AddNumber(GADGET_CURRENT_OPACITY, QK_GK_SLIDER, QK_POS_FIRST, 0, "Opacity", o->currentOpacity * 100);
  EndGroupQk(2, QK_POS_BELOW, 1, "Current Frame", nullptr);
  AddFramesGroup(3, QK_POS_BELOW, 2, "Successive Frames", GADGET_SUCCESSIVE_COUNT, o->successive, o->successiveStart,
                 o->successiveFade, *flags & WINDOW_FLAG_SUCCESSIVE_ABOVE);
  InitGroupQk();
  AddGadgetQk(GADGET_OK, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "OK", nullptr);
  const TagItem gap[] = {{QK_TAG_GAP_BEFORE, 50}, {TAG_DONE, 0}};
  AddGadgetQk(GADGET_CANCEL, QK_POS_RIGHT_OF, GADGET_OK, QK_GK_BUTTON, 3, "Cancel", gap);
  EndGroupQk(4, QK_POS_BELOW, 3, nullptr, nullptr);
  const QkKeyGroup* keys = EngineServices.RequestersKeyGroup();
  // The key group tag depends on there being a key group; without one the palette still works
  // through its buttons.
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&OnionCallback)},
                         {QkTagIf(keys != nullptr, QK_TAG_KEY_GROUP), QkTagValue(keys)},
                         {TAG_DONE, 0}};
  // When the palette cannot be built nothing is shown, and the settings stay as they were.
  if (EndPaletteQk(PALETTE_ONION_SKIN, "Onion Skin Settings", end)) {
    const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
    DisplayPaletteQk(show);
  }
  // Reached whether or not the palette was shown. Leaving the pointer set would block later
  // openings and point at a dead local.
  gSession = nullptr;
}
