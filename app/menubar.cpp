/*
 * Builds the menu bar from one table and keeps its items in step with the program. BuildMenuBar
 * comes first: it walks the table, resets what is remembered about the menus and registers
 * MenuChangeListener. From then on a watched change gathers a fresh MenuState, and ApplyRules
 * turns it into enabled and checked items, addressed by id. PrepareMenus uses the same kind of
 * snapshot for labels and window marks, while RebuildWindowMenu replaces the window items that
 * PrepareMenus and WindowMenuItemOf look up in gWindowItems.
 */
#include "menubar.h"

#include <cstdio>
#include <string>
#include <utility>

#include "core/changes.h"
#include "document/edittarget.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/undo.h"
#include "render/ramplayer.h"
#include "render/ramstale.h"
#include "view/view.h"

namespace {

// ---- The menus, as data, in build order ----

enum RowKind { MENU, SUBMENU, END_SUBMENU, ITEM, SEPARATOR };

// Tag bits of a row; each becomes its tag with the value 0.
enum : ULONG {
  T_CHANGING = 0x1,  // 0x703
  T_DIALOG = 0x2,    // 0x706
  T_CHECK = 0x4,     // 0x707
  T_ABOUT = 0x8,     // 0x70D
  T_HELP = 0x10,     // 0x70E
};

// A row does not name its parent: BuildMenuBar puts it into the menu or submenu opened last.
struct MenuRow {
  RowKind kind;
  LONG id;              // menu id or item id
  ULONG textId;         // 0: literal
  LONG code;
  ULONG tags;
  const char* literal;
};

#define M_(id, text) {MENU, id, text, 0, 0, nullptr}
#define S_(id, text) {SUBMENU, id, text, 0, 0, nullptr}
#define E_ {END_SUBMENU, 0, 0, 0, 0, nullptr}
#define I_(id, text, code, tags) {ITEM, id, text, code, tags, nullptr}
#define L_(id, text, code, tags) {ITEM, id, 0, code, tags, text}
#define SEP {SEPARATOR, 0, 0, 0, 0, nullptr}

// The rules below name items by number and sweep runs such as 169 to 176, 182 to 190 and 214 to
// 222, so renumbering a row, or putting an unrelated id inside a run, changes what they switch. A
// SUBMENU row needs its own END_SUBMENU, because building pops one parent for it.
const MenuRow kMenuRows[] = {
    M_(MENU_FILE, 200),
    I_(100, 201, 2, T_DIALOG),
    I_(101, 202, 1, T_DIALOG),
    I_(103, 205, 3, 0),
    I_(105, 206, 6, 0),
    I_(106, 207, 7, T_DIALOG),
    I_(107, 210, 8, T_DIALOG),
    I_(104, 211, 5, 0),
    I_(102, 204, 9, T_DIALOG),
    SEP,
    I_(162, 291, 146, T_DIALOG),
    I_(163, 292, 147, T_DIALOG),
    SEP,
    S_(MENU_COMMIT_EDITS, 212),
    I_(108, 213, 10, 0),
    I_(109, 214, 11, T_CHECK),
    E_,
    SEP,
    I_(166, 295, 131, T_DIALOG),
    I_(167, 296, 132, T_DIALOG),
    I_(168, 297, 133, T_DIALOG),
    SEP,
    S_(MENU_PREFERENCES, 215),
    I_(121, 216, 161, T_DIALOG),
    I_(122, 217, 162, T_DIALOG),
    I_(123, 218, 163, T_DIALOG),
    I_(124, 219, 164, T_DIALOG),
    I_(125, 220, 165, T_DIALOG),
    I_(126, 221, 166, T_DIALOG),
    E_,
    SEP,
    I_(111, 224, 13, 0),

    M_(MENU_EDIT, 225),
    I_(112, 226, 15, T_CHANGING),
    I_(113, 227, 16, T_CHANGING),
    SEP,
    I_(114, 228, 17, 0),
    I_(115, 229, 18, 0),
    I_(116, 230, 19, 0),
    I_(117, 231, 21, 0),
    I_(118, 232, 22, 0),
    I_(119, 233, 20, 0),
    I_(120, 234, 46, 0),
    I_(159, 287, 44, 0),
    I_(160, 288, 45, 0),

    M_(MENU_SELECT, 240),
    I_(127, 241, 23, 0),
    I_(128, 242, 24, 0),
    I_(129, 243, 25, 0),
    I_(132, 244, 28, T_DIALOG),
    SEP,
    I_(133, 245, 29, T_DIALOG),
    I_(134, 246, 30, T_DIALOG),
    I_(135, 247, 31, T_DIALOG),
    SEP,
    I_(136, 250, 32, 0),

    M_(MENU_OBJECT, 260),
    I_(137, 261, 33, 0),
    I_(138, 262, 34, 0),
    I_(139, 263, 35, 0),
    I_(140, 264, 36, 0),
    SEP,
    I_(141, 265, 37, 0),
    I_(142, 266, 38, 0),
    I_(143, 268, 39, 0),
    I_(144, 269, 40, 0),
    SEP,
    S_(MENU_HORIZONTAL_ALIGNMENT, 270),
    I_(145, 271, 116, 0),
    I_(146, 272, 117, 0),
    I_(147, 273, 118, 0),
    I_(148, 274, 119, 0),
    I_(149, 275, 120, 0),
    I_(150, 276, 121, 0),
    E_,
    S_(MENU_VERTICAL_ALIGNMENT, 277),
    I_(151, 278, 122, 0),
    I_(152, 279, 123, 0),
    I_(153, 280, 124, 0),
    I_(154, 281, 125, 0),
    I_(155, 282, 126, 0),
    I_(156, 283, 127, 0),
    E_,
    I_(157, 286, 43, T_CHECK),
    I_(158, 284, 41, T_DIALOG),
    I_(161, 285, 42, T_DIALOG),

    // Filled by the plug-in scan.
    M_(MENU_EFFECTS, 289),

    M_(MENU_MOVIE, 290),
    I_(164, 293, 129, T_CHECK),
    I_(165, 294, 130, T_CHECK),
    SEP,
    I_(169, 298, 106, 0),
    I_(170, 299, 105, 0),
    I_(171, 300, 109, 0),
    I_(172, 301, 110, 0),
    I_(173, 302, 111, 0),
    I_(174, 303, 112, T_DIALOG),
    I_(175, 304, 103, 0),
    I_(176, 305, 104, 0),

    M_(MENU_WINDOW, 320),
    I_(177, 321, 47, 0),
    SEP,
    I_(178, 322, 48, T_CHECK),
    I_(179, 323, 49, T_CHECK),
    S_(MENU_VIEW_MODE, 326),
    I_(182, 327, 148, T_CHECK),
    I_(183, 328, 149, T_CHECK),
    I_(184, 329, 150, T_CHECK),
    I_(185, 330, 151, T_CHECK),
    I_(186, 331, 152, T_CHECK),
    I_(187, 332, 153, T_CHECK),
    I_(188, 333, 154, T_CHECK),
    I_(189, 334, 155, T_CHECK),
    I_(190, 335, 156, T_CHECK),
    E_,
    S_(MENU_FIELD_MODE, 336),
    I_(191, 337, 157, T_CHECK),
    I_(192, 338, 158, T_CHECK),
    I_(193, 339, 159, T_CHECK),
    E_,
    S_(MENU_FRAME_RATE, 350),
    L_(214, "10", 178, T_CHECK),
    L_(215, "15", 179, T_CHECK),
    L_(216, "24", 180, T_CHECK),
    L_(217, "25", 181, T_CHECK),
    L_(218, "29.97", 182, T_CHECK),
    L_(219, "30", 183, T_CHECK),
    L_(220, "60", 184, T_CHECK),
    L_(221, "Max", 185, T_CHECK),
    L_(222, "Custom", 186, T_CHECK | T_DIALOG),
    E_,
    SEP,
    I_(180, 324, 50, T_CHECK),
    I_(181, 325, 51, T_DIALOG),
    SEP,
    I_(195, 351, 74, 0),
    I_(196, 352, 75, 0),
    I_(197, 353, 79, 0),
    I_(198, 354, 80, 0),
    I_(199, 355, 81, T_CHECK),
    SEP,
    S_(MENU_PALETTES, 356),
    I_(200, 357, 90, 0),
    I_(211, 359, 100, 0),
    I_(207, 373, 97, 0),
    I_(208, 375, 98, 0),
    I_(209, 377, 99, 0),
    I_(210, 379, 101, 0),
    SEP,
    I_(201, 361, 91, 0),
    I_(206, 371, 96, 0),
    SEP,
    I_(202, 363, 92, 0),
    I_(203, 365, 93, 0),
    I_(204, 367, 94, 0),
    I_(205, 369, 95, 0),
    SEP,
    I_(212, 381, 102, 0),
    E_,

    {MENU, MENU_HELP, 400, 0, T_HELP, nullptr},
    I_(223, 401, 187, T_HELP | T_DIALOG),
    {SEPARATOR, 0, 0, 0, T_HELP, nullptr},
    I_(110, 222, 12, T_ABOUT | T_DIALOG),
};

#undef M_
#undef S_
#undef E_
#undef I_
#undef L_
#undef SEP

// A row's tag list: each tag with the value 0, ended by TAG_DONE.
struct RowTags {
  // Eight is the exact maximum: two separator tags, five tag bits and the TAG_DONE that ends the
  // list. A further tag bit needs a larger array.
  TagItem items[8];
};

// Returned by value, so the list stays valid in the caller's copy. For T_ABOUT | T_DIALOG it holds
// QK_TAG_OPENS_DIALOG, QK_TAG_ABOUT_ITEM and TAG_DONE.
RowTags TagsOf(ULONG bits, bool separator) {
  RowTags t{};
  int n = 0;
  if (separator) {
    t.items[n++] = {QK_TAG_SEPARATOR, 0};
    t.items[n++] = {QK_TAG_SEPARATOR_ITEM, 0};
  }
  if (bits & T_CHANGING) t.items[n++] = {QK_TAG_CHANGING_TEXT, 0};
  if (bits & T_DIALOG) t.items[n++] = {QK_TAG_OPENS_DIALOG, 0};
  if (bits & T_CHECK) t.items[n++] = {QK_TAG_CHECKABLE, 0};
  if (bits & T_ABOUT) t.items[n++] = {QK_TAG_ABOUT_ITEM, 0};
  if (bits & T_HELP) t.items[n++] = {QK_TAG_HELP_MENU, 0};
  t.items[n] = {TAG_DONE, 0};
  return t;
}

// ---- State kept between notifications ----

ChangeListener* gListener = nullptr;
MenuStateReader gReader = nullptr;

// Remembers what these menus were last switched to, so repeated notifications make no needless
// EnableMenuQk calls. It has to match the real menus: if the two drift apart, a switch that was
// needed is skipped.
struct KeptEnabling {
  bool editMenus = true;    // menus 4-7
  bool alignment = true;    // submenus 11 and 12
  bool commitEdits = true;  // submenu 2
  bool viewMode = true;     // submenu 13
  bool fieldMode = true;    // submenu 14
};
KeptEnabling gKept;

// The Window menu items of the windows, in the order they were inserted.
std::vector<std::pair<const void*, QkMenuItem*>> gWindowItems;

// Searches the shared list for the node instead of relying on gListener alone, so a listener taken
// out of the list elsewhere is registered again by the next BuildMenuBar. The callback field is
// read only once the node has been found there.
bool ListenerRegistered() {
  if (!gListener) return false;
  for (MinNode* n = ChangeListeners.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    if (n == &gListener->node && gListener->callback == MenuChangeListener) return true;
  return false;
}

// Starts from the defaults of MenuState, so a reader needs to fill in only what holds at the
// moment.
MenuState Gather() {
  MenuState s;
  if (gReader) gReader(&s);
  else ReadMenuState(&s);
  return s;
}

// Callers pass masked flag words as well as true conditions. The bool parameter folds them first,
// so 0x10 left from a mask arrives at the library as 1.
void Enable(LONG item, bool on) { EnableMenuItemQk(item, on ? 1 : 0); }
void Check(LONG item, bool on) { CheckMenuItemQk(item, on ? 1 : 0); }
void EnableRange(LONG first, LONG last, bool on) {
  for (LONG i = first; i <= last; ++i) Enable(i, on);
}
void CheckRange(LONG first, LONG last, bool on) {
  for (LONG i = first; i <= last; ++i) Check(i, on);
}

// A submenu or menu switched only when its kept state changes.
void EnableKept(bool& kept, bool on, std::initializer_list<LONG> menus) {
  if (kept == on) return;
  kept = on;
  for (LONG m : menus) EnableMenuQk(m, on ? 1 : 0);
}

// The Frame Rate item the RAM player's rate checks.
LONG FrameRateItem(double rate) {
  // The rate becomes hundredths, and the added 0.1 keeps a product that lands just under a whole
  // number from being cut to the one below. 29.97 gives about 2997.1 and so 2997, item 218; 23.976
  // gives 2397 and falls to 222, the custom item. 1000 frames per second counts as the maximum,
  // item 221.
  switch ((LONG)(rate * 100.0 + 0.1)) {
    case 1000: return 214;
    case 1500: return 215;
    case 2400: return 216;
    case 2500: return 217;
    case 2997: return 218;
    case 3000: return 219;
    case 6000: return 220;
    case 100000: return 221;
    default: return 222;
  }
}

// Derives the items from the snapshot afresh at each call; flags matter only for the whole-menu
// switches at the top. Later steps build on earlier ones: the field mode marks read the kept state
// that EnableKept has just stored.
void ApplyRules(ULONG flags, const MenuState& s) {
  const bool doc = s.document, win = s.window, ram = s.ram;

  if (flags & CHANGE_CURRENT_DOCUMENT) {
    if (doc != gKept.editMenus) {
      for (LONG m : {MENU_EDIT, MENU_SELECT, MENU_OBJECT, MENU_EFFECTS}) EnableMenuQk(m, doc ? 1 : 0);
      gKept.editMenus = doc;
      gKept.alignment = doc;
    }
    EnableMenuQk(MENU_MOVIE, doc || ram);
  }

  for (LONG item : {162, 166, 167, 177, 178, 180, 181, 157, 102}) Enable(item, doc);
  Enable(179, doc && win && s.meshLines);
  Enable(168, s.staleRamFrames);
  for (LONG item : {105, 106, 107, 103}) Enable(item, doc || ram);
  EnableRange(169, 176, doc || ram);

  const bool fields = doc && s.clipFields;
  EnableKept(gKept.commitEdits, doc, {MENU_COMMIT_EDITS});
  EnableKept(gKept.viewMode, win, {MENU_VIEW_MODE});
  EnableKept(gKept.fieldMode, fields, {MENU_FIELD_MODE});
  Enable(165, fields);

  Enable(163, doc && !(s.documentFlags & 0x400));
  Enable(104, doc && s.projectFile);

  // While a RAM player is active the edit bits count as 0, which turns off the seven items below
  // together. Otherwise an editState of 0x12 enables 115 and 120 through 0x2, 127 through 0x10,
  // and 128 because 0x2 is one of its three bits; 114, 116 and 159 stay off.
  const ULONG edit = (!ram && s.editTarget) ? s.editState : 0;
  Enable(114, edit & 0x1);
  Enable(115, edit & 0x2);
  Enable(120, edit & 0x2);
  Enable(116, edit & 0x4);
  Enable(159, edit & 0x8);
  Enable(128, edit & (0x1 | 0x2 | 0x8));
  Enable(127, edit & 0x10);

  const bool mask = doc && s.selectionMask;
  Enable(132, doc && s.clipGBuffers);
  Enable(117, mask && s.imageClipboard);
  Enable(118, mask && s.imageClipboard);
  for (LONG item : {129, 133, 134, 135, 136}) Enable(item, mask);

  EnableRange(195, 199, win || ram);

  // A background without footage cannot be locked.
  Enable(164, doc && s.clipFootage);
  Check(164, doc && s.clipFootage && (s.documentFlags & 0x2));
  Check(165, doc && (s.documentFlags & 0x4000));
  Check(157, doc && (s.documentFlags & 0x20));
  Check(109, doc && (s.documentFlags & 0x40));

  if (win) {
    Check(178, s.windowFlags & 0x1);
    Check(179, s.windowFlags & 0x40);
    Check(180, s.windowFlags & 0x4);
    // Exactly one mark for a mode from 0 to 8: mode 3 checks 185 and clears the other eight. A
    // value outside that range clears them all.
    for (LONG mode = 0; mode <= 8; ++mode) Check(182 + mode, s.viewMode == mode);
  } else {
    CheckRange(178, 180, false);
    CheckRange(182, 190, false);
  }
  if (gKept.fieldMode) {
    for (LONG mode = 0; mode <= 2; ++mode) Check(191 + mode, win && s.fieldMode == mode);
  } else {
    CheckRange(191, 193, false);
  }

  EnableMenuQk(MENU_FRAME_RATE, ram);
  CheckRange(214, 222, false);
  if (ram) Check(FrameRateItem(s.ramRate), true);

  Enable(MENU_ITEM_UNDO, doc && s.undoText);
  Enable(MENU_ITEM_REDO, doc && s.redoText);

  if (doc) {
    for (LONG item : {137, 138, 139, 140, 158, 161}) Enable(item, s.currentObject);
    Enable(160, s.anyObject);
    Enable(141, s.selectedTopLevel >= 1);
    Enable(142, s.allGroups);
    // One shape is enough for the submenus, but the last three items of each need two, so with a
    // single shape 145 to 147 and 151 to 153 are available and the others are not.
    EnableKept(gKept.alignment, s.selectedShapes >= 1, {MENU_HORIZONTAL_ALIGNMENT, MENU_VERTICAL_ALIGNMENT});
    if (gKept.alignment) {
      EnableRange(148, 150, s.selectedShapes > 1);
      EnableRange(154, 156, s.selectedShapes > 1);
    }
    Enable(143, s.allText);
    Enable(144, s.allStrokes);
  } else {
    EnableRange(137, 144, false);
    for (LONG item : {158, 160, 161}) Enable(item, false);
    EnableRange(148, 150, false);
    EnableRange(154, 156, false);
    EnableKept(gKept.alignment, false, {MENU_HORIZONTAL_ALIGNMENT, MENU_VERTICAL_ALIGNMENT});
  }

  MakeMenuBarQk();
}

void SetUndoText(LONG item, const char* text, ULONG prefixId, ULONG cannotId) {
  // Label and enabling are set together, and null chooses the cannotId text with a disabled item.
  // This repeats the Undo and Redo rules of ApplyRules, so the items are right even when the undo
  // list changed without a watched notification.
  if (text) {
    std::string t = std::string(GetStringQk(prefixId)) + text;
    SetMenuItemTextQk(item, t.c_str());
    EnableMenuItemQk(item, 1);
  } else {
    SetMenuItemTextQk(item, QK_STR(cannotId));
    EnableMenuItemQk(item, 0);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------

namespace {

// The shape kinds the Object menu's conversions and Ungroup ask for.
enum : LONG { KIND_STROKE = 1, KIND_GROUP = 4, KIND_TEXT = 5 };

// What the Object items read of the selected objects of the current document.
void ReadSelectedObjects(MenuState* s) {
  // Adds to the counters it finds, so they must come in as 0. The three answers start true and one
  // shape of another kind turns them false: a group selected together with a text gives
  // selectedShapes 2 and all three false.
  bool groups = true, text = true, strokes = true;
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    if (!o->parent) ++s->selectedTopLevel;
    if (!o->shape) continue;
    ++s->selectedShapes;
    groups = groups && o->shape->kind == KIND_GROUP;
    text = text && o->shape->kind == KIND_TEXT;
    strokes = strokes && o->shape->kind == KIND_STROKE;
  }
  // None of them holds when no shape object is selected.
  s->allGroups = s->selectedShapes > 0 && groups;
  s->allText = s->selectedShapes > 0 && text;
  s->allStrokes = s->selectedShapes > 0 && strokes;
}

}  // namespace

// Leaves whatever does not apply untouched, so it needs a fresh record whose defaults then stand.
// The texts and window pointers are borrowed from the program, so the record is for use at once,
// not for keeping.
void ReadMenuState(MenuState* s) {
  Document* d = CurrentDocument;
  s->document = d != nullptr;
  s->ram = RamPlayerActive != nullptr;
  s->activeRamWindow = RamPlayerActive;
  s->staleRamFrames = HasStaleRamFrames() != 0;
  s->imageClipboard = ImageClipboard != nullptr;
  if (s->ram) s->ramRate = RamPlayer::GetFrameRate();
  if (d) {
    s->documentFlags = d->flags;
    s->projectFile = d->projectFile != nullptr;
    s->undoText = FirstUndoText(d);
    s->redoText = FirstRedoText(d);
    if (const QkClip* c = d->clip) {
      // A clip made from settings only describes the format: it has no footage.
      s->clipFootage = c->fileSpec != nullptr;
      s->clipFields = c->fieldOrder != QK_FIELDS_NONE && c->pullDown == 0;
      s->clipGBuffers = (c->flags & QK_CLIP_GBUFFERS) != 0;
    }
    s->selectionMask = d->activeMask != nullptr;
    s->meshLines = !IsListEmpty(&d->uvwMesh);
    s->currentObject = d->currentObject != nullptr;
    s->anyObject = !IsListEmpty(&d->objects);
    ReadSelectedObjects(s);
  }
  if (DocumentWindow* w = CurrentDocumentWindow) {
    s->window = true;
    s->currentWindow = w;
    s->windowFlags = w->flags;
    s->viewMode = w->viewMode;
    s->fieldMode = w->fieldMode;
  }
  if (EditTarget* t = CurrentEditTarget) {
    s->editTarget = true;
    s->editState = t->state ? t->state(t->context) : 0;
  }
  // The casts rely on Document and DocumentWindow starting with their list node. The node without
  // a successor is the list's end marker, not an entry.
  for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    auto* doc = reinterpret_cast<Document*>(n);
    for (Node* wn = doc->windows.lh_Head; wn && wn->ln_Succ; wn = wn->ln_Succ)
      s->windows.push_back({reinterpret_cast<DocumentWindow*>(wn), false, doc->name ? doc->name : ""});
  }
}

void SetMenuStateReader(MenuStateReader reader) { gReader = reader; }

// menu is where items go at the moment and parents holds the way back. Under File, the Commit
// Edits row pushes 1 and makes menu 2, items 108 and 109 go there, and END_SUBMENU pops 1 so the
// next separator lands in File again.
void BuildMenuBar() {
  LONG menu = 0;
  std::vector<LONG> parents;
  for (const MenuRow& r : kMenuRows) {
    const char* text = r.literal ? r.literal : QK_STR(r.textId);
    RowTags tags = TagsOf(r.tags, r.kind == SEPARATOR);
    switch (r.kind) {
      case MENU:
        AddMenuQk(r.id, text, tags.items);
        menu = r.id;
        parents.clear();
        break;
      case SUBMENU:
        AddSubMenuQk(menu, r.id, text, tags.items);
        parents.push_back(menu);
        menu = r.id;
        break;
      case END_SUBMENU:
        menu = parents.back();
        parents.pop_back();
        break;
      case ITEM:
        AddMenuItemQk(menu, r.id, text, r.code, tags.items);
        break;
      case SEPARATOR:
        AddMenuItemQk(menu, 0, nullptr, 0, tags.items);
        break;
    }
  }
  // Everything is built enabled.
  gKept = KeptEnabling();
  gWindowItems.clear();
  // The test keeps a second build from adding a second listener and running the rules twice per
  // change.
  if (!ListenerRegistered()) gListener = AddChangeListener(MenuChangeListener, nullptr, 0);
  MakeMenuBarQk();
}

void MenuChangeListener(ULONG flags, void*) {
  const ULONG kWatched = CHANGE_OBJECT_SELECTION | CHANGE_TOOL | CHANGE_OBJECT_DATA | CHANGE_CURRENT_DOCUMENT |
                         CHANGE_DOCUMENT_STATE;
  if (!(flags & kWatched)) return;
  ApplyRules(flags, Gather());
}

void PrepareMenus() {
  MenuState s = Gather();
  SetUndoText(MENU_ITEM_UNDO, s.document ? s.undoText : nullptr, 8002, 8000);
  SetUndoText(MENU_ITEM_REDO, s.document ? s.redoText : nullptr, 8003, 8001);
  SetMenuItemTextQk(105, QK_STR(s.ram ? 208 : 206));
  SetMenuItemTextQk(106, QK_STR(s.ram ? 209 : 207));
  const bool shown = s.document && s.selectionMask && (s.documentFlags & 0x80);
  SetMenuItemTextQk(136, QK_STR(shown ? 251 : 250));
  CheckMenuItemQk(199, s.window && (s.windowFlags & 0x20));

  // Unchecks items by kind: a RAM window's item is compared with the active RAM window, a document
  // window's with the current one. A window not in the snapshot is treated as a document window.
  for (auto& [window, item] : gWindowItems) {
    bool ramWindow = false;
    for (const MenuWindowEntry& e : s.windows)
      if (e.window == window) ramWindow = e.ram;
    const void* keep = ramWindow ? s.activeRamWindow : s.currentWindow;
    if (window != keep) CheckMenuItemQk(item->id, 0);
  }
  const void* active = s.activeRamWindow ? s.activeRamWindow : s.currentWindow;
  if (QkMenuItem* item = WindowMenuItemOf(active)) CheckMenuItemQk(item->id, 1);
}

// Removes its own old items first, so it can be called again whenever the windows change. The ids
// are read while the items are still in the menu.
void RebuildWindowMenu() {
  RemoveMenuItemQk(MENU_ITEM_WINDOW_SEPARATOR);
  for (auto& entry : gWindowItems) RemoveMenuItemQk(entry.second->id);
  gWindowItems.clear();

  MenuState s = Gather();
  LONG n = 0;
  for (const MenuWindowEntry& w : s.windows) {
    ++n;
    // Comes with the first window only, so an empty list leaves no separator. Its fixed id is what
    // the next rebuild removes.
    if (n == 1) {
      const TagItem sep[] = {{QK_TAG_MENU, (uintptr_t)MENU_WINDOW},
                             {QK_TAG_MENU_ITEM_ID, (uintptr_t)MENU_ITEM_WINDOW_SEPARATOR},
                             {QK_TAG_SEPARATOR, 0},
                             {QK_TAG_SEPARATOR_ITEM, 0},
                             {TAG_DONE, 0}};
      InsertMenuItemQk(MENU_WINDOW, nullptr, 0, sep);
    }
    char number[16];
    LONG code;
    if (n < 11) {
      // The first nine windows get digits 1 to 9 and the tenth 0, with command codes 135 to 144.
      // From the eleventh on there is no digit and the code is shared, 134 for document windows
      // and 145 for RAM windows; the window pointer in the item's user data tells them apart.
      snprintf(number, sizeof number, "&%d ", (int)(n % 10));
      code = 134 + n;
    } else {
      snprintf(number, sizeof number, "   ");
      code = w.ram ? 145 : 134;
    }
    std::string text = number + w.name + (w.ram ? " (RAM)" : "");
    const TagItem tags[] = {{QK_TAG_MENU, (uintptr_t)MENU_WINDOW},
                            {QK_TAG_SEPARATOR_ITEM, 0},
                            {QK_TAG_CHECKABLE, 0},
                            {QK_TAG_USER_DATA_ITEM, reinterpret_cast<uintptr_t>(w.window)},
                            {TAG_DONE, 0}};
    // Only items that were really made are kept, since PrepareMenus reads item->id without a test.
    if (QkMenuItem* item = InsertMenuItemQk(MENU_WINDOW, text.c_str(), code, tags))
      gWindowItems.push_back({w.window, item});
  }
  MakeMenuBarQk();
}

// A window opened since the last rebuild gives null, so callers have to test the result.
QkMenuItem* WindowMenuItemOf(const void* window) {
  if (!window) return nullptr;
  for (auto& [w, item] : gWindowItems)
    if (w == window) return item;
  return nullptr;
}

void SetMenuItemTextById(LONG itemId, const char* textOrId) { SetMenuItemTextQk(itemId, textOrId); }
