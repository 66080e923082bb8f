/*
 * Runs what the colour palettes have in common: toggling, the bookkeeping as one opens or closes,
 * placement, and the menu of named sets. A menu choice enters at SetMenuChosen, which works
 * through the SetKind's list, current name and callbacks. Menu items carry a position in the name
 * list, so the list must keep its order between building the menu and handling a choice.
 */
#include "palettes/colorpalettes.h"

#include <cstring>
#include <strings.h>

#include "core/globals.h"
#include "core/setnames.h"
#include "objects/requester.h"
#include "palettes/modes.h"
#include "palettes/palettes_strings.h"

namespace {

enum : LONG { PALETTE_SWATCHES = 6, PALETTE_PICKER = 8, PALETTE_MIXER = 9, PALETTE_SLIDERS = 10 };
enum : LONG { GADGET_NAME = 1, GADGET_OK = 5000, GADGET_CANCEL = 5001 };

// A menu shows "&" as the mnemonic's mark: a name's own is doubled.
std::string MenuText(const char* name) {
  std::string s;
  for (const char* p = name; *p; ++p) {
    if (*p == '&') s += '&';
    s += *p;
  }
  return s;
}

// Carries the typed text from NameCallback, which reads it before the dialog closes, to
// AskNewSetName.
std::string gTyped;

intptr_t NameCallback(QkEvent* e) {
  const LONG answer = RequesterAnswer(e, GADGET_OK, GADGET_CANCEL);
  // A negative answer means the event settles nothing and the dialog stays up.
  if (answer < 0) return 0;
  if (answer) gTyped = GetGadgetTextQk(GADGET_NAME);
  CloseRequester(e->window, answer);
  return e->type == QK_EV_KEY ? 1 : 0;
}

}  // namespace

void TogglePalette(LONG id, void (*build)()) {
  QkPalette* saved = GetCurrentPaletteQk();
  if (QkPalette* open = FindPaletteQk(id)) ClosePaletteQk(open);
  else build();
  SetCurrentPaletteObjQk(saved);
}

intptr_t ColorPaletteEvent(QkEvent* e, PaletteShowing* p) {
  switch (e->type) {
    case QK_EV_SHOWN:
      // A second shown event finds the listener already registered and does not add another.
      if (!p->registered) p->registered = AddChangeListener(p->listener, nullptr, p->priority);
      SetMenuItemTextQk(p->menuItem, QK_STR(p->hideText));
      PaletteVisibility |= p->visibilityBit;
      break;
    case QK_EV_CLOSED:
      RemoveChangeListener(p->registered);
      p->registered = nullptr;
      if (p->menu) {
        FreePopupMenuQk(*p->menu);
        *p->menu = nullptr;
      }
      SetMenuItemTextQk(p->menuItem, QK_STR(p->showText));
      PaletteVisibility &= ~p->visibilityBit;
      break;
    case QK_EV_GADGET:
      if (p->gadget) p->gadget(e);
      break;
    default: break;
  }
  return 0;
}

void DisplayColorPalette(LONG self) {
  LONG against = 0;
  for (LONG id : {(LONG)PALETTE_SWATCHES, (LONG)PALETTE_MIXER, (LONG)PALETTE_PICKER, (LONG)PALETTE_SLIDERS})
    if (!against && id != self && FindPaletteQk(id)) against = id;
  if (!against && FindPaletteQk(PALETTE_MODES)) against = PALETTE_MODES;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING},
                          {against ? (uint32_t)QK_TAG_AGAINST_PALETTE : (uint32_t)TAG_IGNORE, (uintptr_t)against},
                          {TAG_DONE, 0}};
  DisplayPaletteQk(show);
}

QkMenu* BuildSetMenu(ULONG newTextId, ULONG deleteTextId, List* names, const char* current) {
  InitPopupMenuQk();
  AddPopupItemQk(0, SET_MENU_NEW, PalettesText(newTextId), nullptr);
  AddPopupItemQk(0, SET_MENU_DELETE, PalettesText(deleteTextId), nullptr);
  const TagItem separator[] = {{QK_TAG_SEPARATOR, 0}, {TAG_DONE, 0}};
  AddPopupItemQk(0, SET_MENU_FIRST_SET - 1, nullptr, separator);
  const TagItem check[] = {{QK_TAG_CHECKABLE, 0}, {TAG_DONE, 0}};
  LONG id = SET_MENU_FIRST_SET;
  // The list ends in a sentinel node without a successor, so the loops stop there and not on a
  // null node. A null lh_TailPred marks a list that was never set up.
  if (names && names->lh_TailPred)
    for (Node* n = names->lh_Head; n && n->ln_Succ; n = n->ln_Succ, ++id)
      AddPopupItemQk(0, id, MenuText(n->ln_Name).c_str(), check);
  QkMenu* menu = EndPopupMenuQk();
  if (menu && current && *current) {
    id = SET_MENU_FIRST_SET;
    for (Node* n = names->lh_Head; n && n->ln_Succ; n = n->ln_Succ, ++id)
      if (strcasecmp(n->ln_Name, current) == 0) CheckPopupItemQk(menu, id, 1);
  }
  return menu;
}

std::string SetMenuName(List* names, LONG item) {
  // The reverse of the numbering in BuildSetMenu: item 6 is the name at index 2.
  const char* name = item >= SET_MENU_FIRST_SET ? SetNameAt(names, item - SET_MENU_FIRST_SET) : nullptr;
  return name ? name : "";
}

// The current palette is saved first because building the dialog replaces it, and it is put back
// whether or not the user accepts.
std::string AskNewSetName(LONG paletteId, ULONG titleId) {
  gTyped.clear();
  QkPalette* saved = GetCurrentPaletteQk();
  InitPaletteQk();
  InitGroupQk();
  const TagItem field[] = {{QK_TAG_CHARS_WIDE, SET_NAME_CHARS}, {TAG_DONE, 0}};
  AddGadgetQk(GADGET_NAME, QK_POS_FIRST, 0, QK_GK_TEXT, 0, nullptr, field);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddOkCancelButtons(GADGET_OK, GADGET_CANCEL);
  EndGroupQk(2, QK_POS_BELOW, 1, nullptr, nullptr);
  const intptr_t ok = ShowRequester(paletteId, PalettesText(titleId), NameCallback);
  SetCurrentPaletteObjQk(saved);
  if (!ok) return "";
  char name[64];
  CopySetName(name, sizeof name, gTyped.c_str());
  return name;
}

bool AcceptableSetName(const std::string& name) {
  if (IsValidSetName(name.c_str())) return true;
  UserMessageQk(PalettesText(STR_BAD_SET_NAME), name.c_str());
  return false;
}

namespace {

// The order matters: the set in use is saved under its old name before current is overwritten, and
// startEmpty runs before the second save, so the new file holds the empty start and not the old
// set's contents. Refusals come earlier, while nothing has changed.
void NewSet(const SetKind& k) {
  const std::string name = AskNewSetName(k.dialogId, k.dialogTitle);
  if (name.empty()) return;
  if (FindSetName(k.names, name.c_str())) {
    UserMessageQk(PalettesText(k.existsText));
    return;
  }
  if (!AcceptableSetName(name)) return;
  BusyQk();
  k.save(k.current);
  CopySetName(k.current, 256, name.c_str());
  AddSetName(k.names, k.current);
  Sort_List(k.names);
  k.startEmpty();
  k.save(k.current);
  NotBusyQk();
}

void DeleteSet(const SetKind& k) {
  if (!*k.current) return;
  if (!AskUserQk(PalettesText(k.askDeleteText), k.current)) return;
  // If the removal fails, the name stays in the list and in use.
  if (!k.remove(k.current)) return;
  RemoveSetName(k.names, k.current);
  // No name until another set is loaded: quit writes nothing back for the one deleted.
  k.current[0] = 0;
  // The string copy keeps the name independent of the list while load runs.
  if (const char* first = SetNameAt(k.names, 0)) k.load(std::string(first).c_str());
}

void ChooseSet(const SetKind& k, LONG item) {
  const std::string name = SetMenuName(k.names, item);
  if (name.empty()) return;
  BusyQk();
  // Saving comes first because load replaces the set in memory.
  k.save(k.current);
  k.load(name.c_str());
  NotBusyQk();
}

}  // namespace

// The result tells that the item was handled, so it is true even when the user cancelled a dialog.
// Item 3, the separator, gives false.
bool SetMenuChosen(const SetKind& kind, LONG item) {
  switch (item) {
    case SET_MENU_NEW: NewSet(kind); return true;
    case SET_MENU_DELETE: DeleteSet(kind); return true;
    default:
      if (item < SET_MENU_FIRST_SET) return false;
      ChooseSet(kind, item);
      return true;
  }
}
