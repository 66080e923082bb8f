// The program's menu bar: what it holds, how the change listener enables and checks it,
// the texts set before a menu shows, the Window menu's window list and the Effects menu.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/keygroups.h"
#include "app/menubar.h"
#include "core/changes.h"
#include "core/stringids.h"
#include "document/commit.h"
#include "document/edittarget.h"
#include "document/objectcommands.h"
#include "document/project.h"
#include "document/undo.h"
#include "document/document.h"
#include "document/objects.h"
#include "engine/masks.h"
#include "objects/shape.h"
#include "qk_drive.h"
#include "view/view.h"
#include "qklib.h"
#include "support/testdocs.h"
#include "support/testenv.h"

// Builds the program's menu bar, compares it with a written-out table and then drives it through
// changes of state. The MenuBar tests put a made-up state into gState, which FakeReader hands to
// the menu code; Notify makes the change listener enable and check items, and PrepareMenus sets
// the texts when a menu opens. Callback records events in gSeen for the tests that choose an item.
// MenuBarOverDocuments runs the same listener over real documents, and MenuKeys compares the shown
// keys with the keymap, the help page and the README.
void QkFreeMenusQk();

namespace {

// What the menu code is told about the program in the MenuBar tests. Changing a field does nothing
// to the bar by itself: a test then calls Notify for the enabling and check marks, or PrepareMenus
// for what is set as a menu opens.
MenuState gState;
void FakeReader(MenuState* s) { *s = gState; }

// One recorded event. For a menu choice, value holds the QkMenuItem pointer as a number; casting
// it back is valid while that item is still in the bar.
struct Seen {
  UWORD type;
  LONG code;
  uintptr_t value;
};
std::vector<Seen> gSeen;

// Idle events are dropped so that tests can count exactly. PrepareMenus runs while the menu-show
// event is handled, which is why QkSimulateMenuQk can meet an item that was disabled a moment
// earlier and refuse it.
intptr_t Callback(QkEvent* e) {
  if (e->type == QK_EV_IDLE) return 0;
  gSeen.push_back({e->type, e->code, e->value});
  if (e->type == QK_EV_MENU_SHOW) PrepareMenus();
  return 0;
}

class MenuBar : public ::testing::Test {
 protected:
  // The order matters: the string table has to be installed before BuildMenuBar takes texts from
  // it, and the hub set up before the same call registers its listener. The reader comes before
  // the bar so that the real program state is not consulted.
  void SetUp() override {
    gState = MenuState();
    gSeen.clear();
    InstallProgramServices();
    const TagItem tags[] = {{QK_TAG_STRING_TABLE, QkTagValue(ProgramStringTable())}, {TAG_DONE, 0}};
    ASSERT_NE(InitQk(Callback, "velmo.ini", "", nullptr, tags), nullptr);
    InitChangeHub();
    SetMenuStateReader(FakeReader);
    BuildMenuBar();
  }
  // The listeners go before the menus they act on, and the menus before the library that holds
  // them. The reader is global, so the null leaves the program's own one in place for whatever
  // test comes next.
  void TearDown() override {
    SetMenuStateReader(nullptr);
    RemoveAllChangeListeners();
    QkFreeMenusQk();
    CleanUpQk();
  }
  // Posts the flags and lets the hub call the listeners.
  void Notify(ULONG flags) {
    PostChange(flags);
    DispatchChanges();
  }
  velmotest::TempHome home;
};

// ---- What the bar holds ----

// One entry of a menu: an item, a separator (item 0) or a submenu's title (item = -menu).
struct Row {
  LONG menu;
  LONG item;
  std::string text;
  LONG code;
  std::string tags;  // D 0x706, C 0x707, U 0x703, A 0x70D, H 0x70E
};

// Bit n of the mask stands for tag 0x700 + n, so 0x706 is bit 6. The letters come out in the order
// tested here, whatever the bits, which is why the table writes DC, DA and DH and not the reverse.
std::string TagLetters(ULONG bits) {
  std::string t;
  auto has = [bits](uint32_t tag) { return (bits >> (tag - 0x700)) & 1u; };
  if (has(0x703)) t += 'U';
  if (has(0x706)) t += 'D';
  if (has(0x707)) t += 'C';
  if (has(0x70D)) t += 'A';
  if (has(0x70E)) t += 'H';
  return t;
}

// Depth first: a submenu gives one row for its title, with the menu id negated, and its entries
// follow at once before the parent goes on. Commit Edits is therefore menu 1, item -2, with the
// rows of menu 2 behind it.
void Walk(LONG menu, std::vector<Row>* rows) {
  for (LONG i = 0; i < CountMenuEntriesQk(menu); ++i) {
    QkMenuItem* e = MenuEntryQk(menu, i);
    if (MenuItemIsSeparatorQk(e)) {
      // Of a separator's tags the H alone is kept, because the one in the Help menu carries it and
      // has to be told from the others.
      rows->push_back({menu, 0, "-", 0, TagLetters(MenuItemTagsQk(e->id)).find('H') != std::string::npos ? "H" : ""});
    } else if (QkMenu* sub = MenuEntrySubMenuQk(e)) {
      rows->push_back({menu, -MenuIdQk(sub), MenuItemTextQk(e->id), 0, ""});
      Walk(MenuIdQk(sub), rows);
    } else {
      rows->push_back({menu, e->id, MenuItemTextQk(e->id), e->code, TagLetters(MenuItemTagsQk(e->id))});
    }
  }
}

TEST_F(MenuBar, HoldsEveryMenuItemTextCodeAndTagInBuildOrder) {
  // The complete bar in the order of building, which is not the order of the ids: File runs 105,
  // 106, 107, 104, 102. An item added, moved or renumbered in the program needs the same change
  // here.
  const std::vector<Row> expected = {
      // File
      {1, 100, "&New", 2, "D"}, {1, 101, "&Open", 1, "D"}, {1, 103, "&Close", 3, ""},
      {1, 105, "&Save Project", 6, ""}, {1, 106, "Save Project &As", 7, "D"}, {1, 107, "Save I&mage", 8, "D"},
      {1, 104, "Re&vert", 5, ""}, {1, 102, "&Import Project", 9, "D"}, {1, 0, "-", 0, ""},
      {1, 162, "&Document Settings", 146, "D"}, {1, 163, "&Footage Settings", 147, "D"}, {1, 0, "-", 0, ""},
      {1, -2, "Commit &Edits", 0, ""}, {2, 108, "&Now", 10, ""}, {2, 109, "&On Frame Changes", 11, "C"},
      {1, 0, "-", 0, ""}, {1, 166, "&Render", 131, "D"}, {1, 167, "Render &to Ram", 132, "D"},
      {1, 168, "&Update Ram Player", 133, "D"}, {1, 0, "-", 0, ""}, {1, -3, "&Preferences", 0, ""},
      {3, 121, "&General", 161, "D"}, {3, 122, "&Transparency", 162, "D"}, {3, 123, "&SafeZone", 163, "D"},
      {3, 124, "&Animation", 164, "D"}, {3, 125, "&Ram Player", 165, "D"}, {3, 126, "&Unwrap Mesh", 166, "D"},
      {1, 0, "-", 0, ""}, {1, 111, "E&xit", 13, ""},
      // Edit
      {4, 112, "&Undo", 15, "U"}, {4, 113, "&Redo", 16, "U"}, {4, 0, "-", 0, ""}, {4, 114, "Cu&t", 17, ""},
      {4, 115, "&Copy", 18, ""}, {4, 116, "&Paste", 19, ""}, {4, 117, "Paste &Into", 21, ""},
      {4, 118, "P&aste && Fit Into", 22, ""}, {4, 119, "&Fill", 20, ""}, {4, 120, "&Duplicate", 46, ""},
      {4, 159, "D&elete", 44, ""}, {4, 160, "Delete &All", 45, ""},
      // Select
      {5, 127, "&All", 23, ""}, {5, 128, "&None", 24, ""}, {5, 129, "&Invert", 25, ""},
      {5, 132, "&G-Buffer Object", 28, "D"}, {5, 0, "-", 0, ""}, {5, 133, "&Feather", 29, "D"},
      {5, 134, "&Expand", 30, "D"}, {5, 135, "&Contract", 31, "D"}, {5, 0, "-", 0, ""},
      {5, 136, "Hide &Marquee", 32, ""},
      // Object
      {6, 137, "Bring To &Front", 33, ""}, {6, 138, "Bring For&ward", 34, ""}, {6, 139, "Send To &Back", 35, ""},
      {6, 140, "&Send Backward", 36, ""}, {6, 0, "-", 0, ""}, {6, 141, "&Group", 37, ""},
      {6, 142, "&Ungroup", 38, ""}, {6, 143, "&Make Outline", 39, ""}, {6, 144, "Make &Curve", 40, ""},
      {6, 0, "-", 0, ""}, {6, -11, "&Horizontal Alignment", 0, ""}, {11, 145, "&Left Justify", 116, ""},
      {11, 146, "&Center Justify", 117, ""}, {11, 147, "&Right Justify", 118, ""},
      {11, 148, "Distribute Lefts", 119, ""}, {11, 149, "Distribute Centers", 120, ""},
      {11, 150, "Distribute Rights", 121, ""}, {6, -12, "&Vertical Alignment", 0, ""},
      {12, 151, "&Top Justify", 122, ""}, {12, 152, "&Center Justify", 123, ""},
      {12, 153, "&Bottom Justify", 124, ""}, {12, 154, "Distribute Tops", 125, ""},
      {12, 155, "Distribute Centers", 126, ""}, {12, 156, "Distribute Bottoms", 127, ""},
      {6, 157, "Au&to Durations", 43, "C"}, {6, 158, "&Options", 41, "D"}, {6, 161, "&Drop Shadow", 42, "D"},
      // Movie
      {8, 164, "&Lock Background", 129, "C"}, {8, 165, "&Field Render", 130, "C"}, {8, 0, "-", 0, ""},
      {8, 169, "Pre&vious Frame", 106, ""}, {8, 170, "&Next Frame", 105, ""}, {8, 171, "&Play Forward", 109, ""},
      {8, 172, "Play &Backward", 110, ""}, {8, 173, "Play &Stop", 111, ""}, {8, 174, "Go To &Time", 112, "D"},
      {8, 175, "Go To Sta&rt", 103, ""}, {8, 176, "Go To &End", 104, ""},
      // Window
      {9, 177, "&New Window", 47, ""}, {9, 0, "-", 0, ""}, {9, 178, "&Show Safe Zones", 48, "C"},
      {9, 179, "Show &Mesh", 49, "C"}, {9, -13, "&View Mode", 0, ""}, {13, 182, "&Normal", 148, "C"},
      {13, 183, "&Transparent", 149, "C"}, {13, 184, "Alpha &Overlay", 150, "C"},
      {13, 185, "&Color Only", 151, "C"}, {13, 186, "&Red", 152, "C"}, {13, 187, "&Green", 153, "C"},
      {13, 188, "&Blue", 154, "C"}, {13, 189, "&Alpha", 155, "C"}, {13, 190, "&Inverted Alpha", 156, "C"},
      {9, -14, "&Field Mode", 0, ""}, {14, 191, "&Both Fields", 157, "C"}, {14, 192, "&First Field", 158, "C"},
      {14, 193, "&Second Field", 159, "C"}, {9, -15, "Frame &Rate", 0, ""}, {15, 214, "10", 178, "C"},
      {15, 215, "15", 179, "C"}, {15, 216, "24", 180, "C"}, {15, 217, "25", 181, "C"},
      {15, 218, "29.97", 182, "C"}, {15, 219, "30", 183, "C"}, {15, 220, "60", 184, "C"},
      {15, 221, "Max", 185, "C"}, {15, 222, "Custom", 186, "DC"}, {9, 0, "-", 0, ""},
      {9, 180, "&Onion Skin", 50, "C"}, {9, 181, "Onion Skin Se&ttings", 51, "D"}, {9, 0, "-", 0, ""},
      {9, 195, "Zoom &In", 74, ""}, {9, 196, "Zoom &Out", 75, ""}, {9, 197, "Fit In &Window", 79, ""},
      {9, 198, "&Conform Window", 80, ""}, {9, 199, "&Screen Mode", 81, "C"}, {9, 0, "-", 0, ""},
      {9, -10, "&Palettes", 0, ""}, {10, 200, "Show &Tools", 90, ""}, {10, 211, "Show &Frame Controls", 100, ""},
      {10, 207, "Show &Brushes", 97, ""}, {10, 208, "Show Mod&es", 98, ""}, {10, 209, "Show Time&line", 99, ""},
      {10, 210, "Show F&ilmstrip", 101, ""}, {10, 0, "-", 0, ""}, {10, 201, "Show &Coordinates", 91, ""},
      {10, 206, "Show Tool &Options", 96, ""}, {10, 0, "-", 0, ""}, {10, 202, "Show &Swatches", 92, ""},
      {10, 203, "Show &Mixer", 93, ""}, {10, 204, "Show &Picker", 94, ""}, {10, 205, "Show Sli&ders", 95, ""},
      {10, 0, "-", 0, ""}, {10, 212, "Show Trac&ker", 102, ""},
      // Help
      {16, 223, "Velmo &Help", 187, "DH"}, {16, 0, "-", 0, "H"}, {16, 110, "&About Velmo", 12, "DA"},
  };
  const std::pair<LONG, const char*> titles[] = {{1, "&File"},   {4, "&Edit"},   {5, "&Select"},
                                                 {6, "&Object"}, {7, "Effec&ts"}, {8, "&Movie"},
                                                 {9, "&Window"}, {16, "&Help"}};
  std::vector<Row> actual;
  for (auto& [id, title] : titles) {
    EXPECT_STREQ(MenuTitleQk(id), title);
    Walk(id, &actual);
  }
  EXPECT_EQ(CountMenuEntriesQk(7), 0) << "Effects is empty until the plug-in scan";
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + " item " + std::to_string(expected[i].item));
    EXPECT_EQ(actual[i].menu, expected[i].menu);
    EXPECT_EQ(actual[i].item, expected[i].item);
    EXPECT_EQ(actual[i].text, expected[i].text);
    EXPECT_EQ(actual[i].code, expected[i].code);
    EXPECT_EQ(actual[i].tags, expected[i].tags);
  }
}

TEST_F(MenuBar, PaletteItemsSwitchToTheHideTextThatFollowsTheirShowText) {
  // Item id and the string id of its Show text. The Hide text has to be the very next id, so Show
  // Tools at 357 pairs with 358; the array of expected texts below keeps the same order as the
  // items.
  const std::pair<LONG, ULONG> items[] = {{200, 357}, {211, 359}, {207, 373}, {208, 375}, {209, 377},
                                          {210, 379}, {201, 361}, {206, 371}, {202, 363}, {203, 365},
                                          {204, 367}, {205, 369}, {212, 381}};
  const char* hide[] = {"Hide &Tools",  "Hide &Frame Controls", "Hide &Brushes", "Hide Mod&es",
                        "Hide Time&line", "Hide F&ilmstrip", "Hide &Coordinates", "Hide Tool &Options",
                        "Hide &Swatches", "Hide &Mixer",     "Hide &Picker",      "Hide Sli&ders",
                        "Hide Trac&ker"};
  for (size_t i = 0; i < std::size(items); ++i) {
    SetMenuItemTextById(items[i].first, QK_STR(items[i].second + 1));
    EXPECT_STREQ(MenuItemTextQk(items[i].first), hide[i]);
  }
}

TEST_F(MenuBar, ListenerIsRegisteredOnceAtPriorityZero) {
  BuildMenuBar();  // built again: the registration is kept
  int count = 0;
  // Walks an Exec-style list: the last real node is followed by a tail node whose successor is
  // null, so the loop stops there without treating it as a listener. The cast relies on the node
  // being the first member of ChangeListener.
  for (MinNode* n = ChangeListeners.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* l = reinterpret_cast<ChangeListener*>(n);
    if (l->callback == MenuChangeListener) {
      ++count;
      EXPECT_EQ(l->priority, 0);
    }
  }
  EXPECT_EQ(count, 1);
}

// ---- Enabling ----

TEST_F(MenuBar, WithoutADocumentTheEditMenusAreOffWholeAndTheFirstDocumentEnablesThem) {
  // gState has no document yet. Edit, Select, Object, Effects and Movie go off as whole menus,
  // while items elsewhere, such as those of File, are switched one by one.
  Notify(CHANGE_CURRENT_DOCUMENT);
  for (LONG m : {4, 5, 6, 7, 8}) EXPECT_EQ(MenuEnabledQk(m), 0) << "menu " << m;
  for (LONG item : {162, 166, 167, 177, 157, 164, 102, 105, 103, 169, 176, 104, 163, 112, 113})
    EXPECT_EQ(MenuItemEnabledQk(item), 0) << "item " << item;
  EXPECT_EQ(MenuEnabledQk(2), 0);
  EXPECT_EQ(MenuEnabledQk(13), 0);
  EXPECT_EQ(MenuEnabledQk(15), 0);
  EXPECT_EQ(MenuItemEnabledQk(100), 1) << "New needs nothing";

  // The document is the one field that changes, so what stays off below depends on something more:
  // a project file, footage or a window.
  gState.document = true;
  Notify(CHANGE_CURRENT_DOCUMENT);
  for (LONG m : {4, 5, 6, 7, 8, 2}) EXPECT_EQ(MenuEnabledQk(m), 1) << "menu " << m;
  for (LONG item : {162, 166, 167, 177, 178, 180, 181, 157, 102, 105, 106, 107, 103, 169, 176, 163})
    EXPECT_EQ(MenuItemEnabledQk(item), 1) << "item " << item;
  EXPECT_EQ(MenuItemEnabledQk(104), 0) << "Revert needs a project file";
  EXPECT_EQ(MenuItemEnabledQk(164), 0) << "no footage to lock";
  EXPECT_EQ(MenuEnabledQk(13), 0) << "View Mode needs a window";
}

TEST_F(MenuBar, FlagsItDoesNotWatchChangeNothing) {
  gState.document = true;
  for (ULONG flags : {CHANGE_CURRENT_TIME, CHANGE_DRAW_MODE, CHANGE_APPEARANCE, CHANGE_ZOOM}) {
    Notify(flags);
    EXPECT_EQ(MenuItemEnabledQk(162), 1) << std::hex << flags;
  }
  // Without 0x40000 the whole menus are left as they are.
  gState.document = false;
  // Item 162 going off shows that the listener did run; whole menus wait for
  // CHANGE_CURRENT_DOCUMENT.
  Notify(CHANGE_DOCUMENT_STATE);
  EXPECT_EQ(MenuEnabledQk(4), 1);
  EXPECT_EQ(MenuItemEnabledQk(162), 0);
}

TEST_F(MenuBar, WholeMenusAreSwitchedOnlyWhenTheKeptStateChanges) {
  Notify(CHANGE_CURRENT_DOCUMENT);
  ASSERT_EQ(MenuEnabledQk(4), 0);
  // Changing the menu behind the listener's back makes a repeated call visible: had it switched
  // Edit off again, the next check would read 0. A real change, on and then off, brings the calls
  // back.
  EnableMenuQk(4, 1);  // someone else switched it back on
  Notify(CHANGE_CURRENT_DOCUMENT);
  EXPECT_EQ(MenuEnabledQk(4), 1) << "the kept state said off already: no call";
  gState.document = true;
  Notify(CHANGE_CURRENT_DOCUMENT);
  gState.document = false;
  Notify(CHANGE_CURRENT_DOCUMENT);
  EXPECT_EQ(MenuEnabledQk(4), 0);
}

TEST_F(MenuBar, ARamWindowWithoutADocumentServesFileZoomAndFrameRate) {
  gState.ram = true;
  gState.ramRate = 29.97;
  Notify(CHANGE_CURRENT_DOCUMENT);
  EXPECT_EQ(MenuEnabledQk(8), 1) << "Movie";
  EXPECT_EQ(MenuEnabledQk(4), 0);
  for (LONG item : {105, 106, 107, 103, 169, 173, 195, 196, 197, 198, 199})
    EXPECT_EQ(MenuItemEnabledQk(item), 1) << "item " << item;
  EXPECT_EQ(MenuEnabledQk(15), 1);
  for (LONG item = 214; item <= 222; ++item) EXPECT_EQ(MenuItemCheckedQk(item), item == 218) << item;

  // Opening File sends the menu-show event, and PrepareMenus, called from Callback, changes the
  // texts. Further down PrepareMenus is called directly to the same effect.
  ASSERT_EQ(QkSimulateMenuQk(105), 1);  // the File menu opens first
  EXPECT_STREQ(MenuItemTextQk(105), "&Save");
  EXPECT_STREQ(MenuItemTextQk(106), "Save &As");
  gState.ram = false;
  PrepareMenus();
  EXPECT_STREQ(MenuItemTextQk(105), "&Save Project");
  EXPECT_STREQ(MenuItemTextQk(106), "Save Project &As");
}

TEST_F(MenuBar, ThePlayersRateChecksOneFrameRateItem) {
  // Rate and the item to be checked. 1000 stands for Max, and a rate that fits no item, such as -1
  // or 12.5, falls to Custom. 29.969 still counts as 29.97 while 29.96 does not.
  const std::pair<double, LONG> cases[] = {{10, 214},   {15, 215},   {24, 216},    {25, 217}, {29.97, 218},
                                           {30, 219},   {60, 220},   {1000, 221},  {-1.0, 222}, {12.5, 222},  // +0.1 forgives a rate a hair low
                                           {29.969, 218}, {29.96, 222}};
  gState.ram = true;
  for (auto [rate, item] : cases) {
    gState.ramRate = rate;
    Notify(CHANGE_DOCUMENT_STATE);
    for (LONG i = 214; i <= 222; ++i) EXPECT_EQ(MenuItemCheckedQk(i), i == item) << rate << " item " << i;
  }
  gState.ram = false;
  Notify(CHANGE_DOCUMENT_STATE);
  EXPECT_EQ(MenuEnabledQk(15), 0);
  for (LONG i = 214; i <= 222; ++i) EXPECT_EQ(MenuItemCheckedQk(i), 0);
}

TEST_F(MenuBar, EditItemsFollowTheEditTargetsStateBits) {
  // One bit per command: 0x1 Cut, 0x2 Copy and Duplicate, 0x4 Paste, 0x8 Delete, 0x10 Select All.
  // Select None has no bit of its own; it is on with 0x1, 0x2 or 0x8 but not with 0x4 or 0x10
  // alone. The last row shows that a RAM window overrides them all.
  struct Case {
    ULONG bits;
    bool ram;
    bool cut, copy, paste, del, none, all;
  } cases[] = {
      {0x0, false, 0, 0, 0, 0, 0, 0}, {0x1, false, 1, 0, 0, 0, 1, 0}, {0x2, false, 0, 1, 0, 0, 1, 0},
      {0x4, false, 0, 0, 1, 0, 0, 0}, {0x8, false, 0, 0, 0, 1, 1, 0}, {0x10, false, 0, 0, 0, 0, 0, 1},
      {0x1F, false, 1, 1, 1, 1, 1, 1}, {0x1F, true, 0, 0, 0, 0, 0, 0},
  };
  gState.document = true;
  gState.editTarget = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.ram ? " with RAM" : ""));
    gState.editState = c.bits;
    gState.ram = c.ram;
    Notify(CHANGE_OBJECT_SELECTION);
    EXPECT_EQ(MenuItemEnabledQk(114), c.cut);
    EXPECT_EQ(MenuItemEnabledQk(115), c.copy);
    EXPECT_EQ(MenuItemEnabledQk(120), c.copy) << "Duplicate goes with Copy";
    EXPECT_EQ(MenuItemEnabledQk(116), c.paste);
    EXPECT_EQ(MenuItemEnabledQk(159), c.del);
    EXPECT_EQ(MenuItemEnabledQk(128), c.none);
    EXPECT_EQ(MenuItemEnabledQk(127), c.all);
  }
}

TEST_F(MenuBar, DocumentAndWindowFlagsSetTheCheckMarks) {
  gState.document = true;
  gState.clipFootage = true;
  gState.clipFields = true;
  gState.documentFlags = 0x2 | 0x4000 | 0x20 | 0x40;
  gState.window = true;
  gState.windowFlags = 0x1 | 0x40 | 0x4;
  gState.meshLines = true;
  // Both modes count from the first item of their submenu: 182 + 4 = 186, Red, and 191 + 2 = 193,
  // Second Field. The other items of the submenu must be unchecked, as the second loop tests for
  // several of them.
  gState.viewMode = 4;
  gState.fieldMode = 2;
  Notify(CHANGE_CURRENT_DOCUMENT);
  for (LONG item : {164, 165, 157, 109, 178, 179, 180, 186, 193}) EXPECT_EQ(MenuItemCheckedQk(item), 1) << item;
  for (LONG item : {182, 183, 185, 190, 191, 192}) EXPECT_EQ(MenuItemCheckedQk(item), 0) << item;
  EXPECT_EQ(MenuItemEnabledQk(164), 1);
  EXPECT_EQ(MenuItemEnabledQk(165), 1);
  EXPECT_EQ(MenuItemEnabledQk(179), 1);
  EXPECT_EQ(MenuEnabledQk(13), 1);
  EXPECT_EQ(MenuEnabledQk(14), 1);

  // A background without footage: Lock Background is off and unchecked; no field order:
  // Field Mode is off and its items unchecked.
  gState.clipFootage = false;
  gState.clipFields = false;
  // The document's flag bits are untouched, so Lock Background loses its check because the footage
  // is gone, not because of the flag.
  Notify(CHANGE_DOCUMENT_STATE);
  EXPECT_EQ(MenuItemEnabledQk(164), 0);
  EXPECT_EQ(MenuItemCheckedQk(164), 0);
  EXPECT_EQ(MenuItemEnabledQk(165), 0);
  EXPECT_EQ(MenuEnabledQk(14), 0);
  EXPECT_EQ(MenuItemCheckedQk(193), 0);

  gState.window = false;
  gState.document = false;
  Notify(CHANGE_CURRENT_DOCUMENT);
  for (LONG item : {164, 165, 157, 109, 178, 179, 180, 186}) EXPECT_EQ(MenuItemCheckedQk(item), 0) << item;
  EXPECT_EQ(MenuEnabledQk(13), 0);
}

// ---- Texts before a menu shows ----

TEST_F(MenuBar, UndoAndRedoNameTheirStepOrSayTheyCannot) {
  gState.document = true;
  gState.undoText = "Freehand";
  Notify(CHANGE_DOCUMENT_STATE);
  EXPECT_EQ(MenuItemEnabledQk(112), 1);
  EXPECT_EQ(MenuItemEnabledQk(113), 0);
  // Opening Edit is what writes the step names; until then the items keep the texts they were
  // built with.
  ASSERT_EQ(QkSimulateMenuQk(112), 1);
  EXPECT_STREQ(MenuItemTextQk(112), "&Undo Freehand");
  EXPECT_STREQ(MenuItemTextQk(113), "Can't Redo");
  EXPECT_EQ(MenuItemEnabledQk(113), 0);

  // The last step undone: now only Redo.
  gState.undoText = nullptr;
  // No Notify follows. PrepareMenus alone has to swap both texts and both enabled states as the
  // menu opens, before the choice of Undo is judged; the simulated choice therefore returns 0.
  gState.redoText = "Freehand";
  EXPECT_EQ(QkSimulateMenuQk(112), 0) << "Undo is disabled when the menu opens";
  EXPECT_STREQ(MenuItemTextQk(112), "Can't Undo");
  EXPECT_EQ(MenuItemEnabledQk(112), 0);
  EXPECT_STREQ(MenuItemTextQk(113), "&Redo Freehand");
  EXPECT_EQ(MenuItemEnabledQk(113), 1);
}

TEST_F(MenuBar, TheMarqueeItemAndScreenModeFollowTheDocumentAndWindow) {
  // Show is offered when both hold, a selection mask and flag 0x80; without a mask the flag makes
  // no difference.
  struct Case {
    bool mask;
    ULONG flags;
    const char* text;
  } cases[] = {{false, 0x80, "Hide &Marquee"}, {true, 0, "Hide &Marquee"}, {true, 0x80, "Show &Marquee"}};
  gState.document = true;
  for (const Case& c : cases) {
    gState.selectionMask = c.mask;
    gState.documentFlags = c.flags;
    PrepareMenus();
    EXPECT_STREQ(MenuItemTextQk(136), c.text) << c.mask << " " << c.flags;
  }
  gState.window = true;
  gState.windowFlags = 0x20;
  PrepareMenus();
  EXPECT_EQ(MenuItemCheckedQk(199), 1);
  gState.windowFlags = 0;
  PrepareMenus();
  EXPECT_EQ(MenuItemCheckedQk(199), 0);
}

// ---- Choosing ----

TEST_F(MenuBar, AChosenItemReachesTheMainCallbackWithItsCodeAndItself) {
  ASSERT_EQ(QkSimulateMenuQk(100), 1);
  QkRunPendingQk(100);
  // Exactly the opening of File and the choice: the item's own code, and the item itself for
  // handlers that need more than the code.
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].type, QK_EV_MENU_SHOW);
  EXPECT_EQ(gSeen[0].code, MENU_FILE);
  EXPECT_EQ(gSeen[1].type, QK_EV_MENU);
  EXPECT_EQ(gSeen[1].code, 2) << "NewDocument";
  EXPECT_EQ(gSeen[1].value, reinterpret_cast<uintptr_t>(FindMenuItemQk(100)));

  gSeen.clear();
  Notify(CHANGE_CURRENT_DOCUMENT);  // no document: Edit is off
  EXPECT_EQ(QkSimulateMenuQk(115), 0);
  QkRunPendingQk(100);
  for (const Seen& s : gSeen) EXPECT_NE(s.type, QK_EV_MENU);
}

// ---- The Window menu ----

int gWindows[12];
void* W(int i) { return &gWindows[i]; }

TEST_F(MenuBar, WindowMenuListsDocumentWindowsThenRamWindowsWithTheirItems) {
  // Two windows share the title Shot A, so the item of a window has to be found by its pointer,
  // which the item carries as userData.
  gState.windows = {{W(0), false, "Shot A"}, {W(1), false, "Shot A"}, {W(2), false, "Untitled-1"},
                    {W(3), true, "plate.mov"}};
  // The built entries are the baseline: rebuilding adds one separator and one item per window
  // after them and takes them away again.
  const LONG before = CountMenuEntriesQk(MENU_WINDOW);
  RebuildWindowMenu();
  ASSERT_EQ(CountMenuEntriesQk(MENU_WINDOW), before + 5);
  QkMenuItem* sep = MenuEntryQk(MENU_WINDOW, before);
  EXPECT_EQ(sep->id, 213);
  EXPECT_TRUE(MenuItemIsSeparatorQk(sep));
  const char* texts[] = {"&1 Shot A", "&2 Shot A", "&3 Untitled-1", "&4 plate.mov (RAM)"};
  for (int i = 0; i < 4; ++i) {
    QkMenuItem* item = MenuEntryQk(MENU_WINDOW, before + 1 + i);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(MenuItemTextQk(item->id), texts[i]);
    EXPECT_EQ(item->code, 135 + i) << "SelectView" << i + 1;
    EXPECT_EQ(item->userData, W(i));
    EXPECT_EQ(WindowMenuItemOf(W(i)), item);
    EXPECT_TRUE(MenuItemTagsQk(item->id) & (1u << 7)) << "a check item";
  }

  // Rebuilt: the old entries go, no duplicates.
  gState.windows.erase(gState.windows.begin() + 1);
  // With the second window gone the numbers close up, so W(2) moves from 3 to 2; the count is the
  // separator plus three.
  RebuildWindowMenu();
  EXPECT_EQ(CountMenuEntriesQk(MENU_WINDOW), before + 4);
  EXPECT_EQ(WindowMenuItemOf(W(1)), nullptr);
  EXPECT_STREQ(MenuItemTextQk(WindowMenuItemOf(W(2))->id), "&2 Untitled-1");

  gState.windows.clear();
  RebuildWindowMenu();
  EXPECT_EQ(CountMenuEntriesQk(MENU_WINDOW), before);
  EXPECT_EQ(FindMenuItemQk(213), nullptr) << "no separator without windows";
}

TEST_F(MenuBar, TheTenthWindowIsNumberedZeroAndTheEleventhSelectsItselfThroughItsItem) {
  // Eleven document windows and one RAM window. The first ten have a code each, 135 + i, up to
  // 144. From the eleventh the entries share a code by kind, 134 or 145, and the item's userData
  // is what tells the windows apart.
  for (int i = 0; i < 12; ++i) {
    char name[16];
    snprintf(name, sizeof name, "Doc%d", i + 1);
    gState.windows.push_back({W(i), i == 11, name});
  }
  RebuildWindowMenu();
  EXPECT_STREQ(MenuItemTextQk(WindowMenuItemOf(W(8))->id), "&9 Doc9");
  EXPECT_EQ(WindowMenuItemOf(W(8))->code, 143);
  EXPECT_STREQ(MenuItemTextQk(WindowMenuItemOf(W(9))->id), "&0 Doc10");
  EXPECT_EQ(WindowMenuItemOf(W(9))->code, 144);
  EXPECT_STREQ(MenuItemTextQk(WindowMenuItemOf(W(10))->id), "   Doc11");
  EXPECT_EQ(WindowMenuItemOf(W(10))->code, 134) << "a document window's own entry";
  EXPECT_STREQ(MenuItemTextQk(WindowMenuItemOf(W(11))->id), "   Doc12 (RAM)");
  EXPECT_EQ(WindowMenuItemOf(W(11))->code, 145) << "a RAM window's own entry";

  ASSERT_EQ(QkSimulateMenuQk(WindowMenuItemOf(W(10))->id), 1);
  QkRunPendingQk(100);
  ASSERT_FALSE(gSeen.empty());
  EXPECT_EQ(gSeen.back().type, QK_EV_MENU);
  EXPECT_EQ(reinterpret_cast<QkMenuItem*>(gSeen.back().value)->userData, W(10));
}

TEST_F(MenuBar, TheActiveWindowsItemIsChecked) {
  gState.windows = {{W(0), false, "A"}, {W(1), false, "B"}, {W(2), true, "clip"}};
  RebuildWindowMenu();
  auto checked = [] {
    std::vector<int> c;
    for (int i = 0; i < 3; ++i) c.push_back(MenuItemCheckedQk(WindowMenuItemOf(W(i))->id));
    return c;
  };
  gState.currentWindow = W(1);
  PrepareMenus();
  EXPECT_EQ(checked(), (std::vector<int>{0, 1, 0}));
  gState.currentWindow = W(0);
  PrepareMenus();
  EXPECT_EQ(checked(), (std::vector<int>{1, 0, 0}));
  // An active RAM window takes the check; the current document window keeps its own.
  gState.activeRamWindow = W(2);
  PrepareMenus();
  EXPECT_EQ(checked(), (std::vector<int>{1, 0, 1}));
  gState.activeRamWindow = nullptr;
  PrepareMenus();
  EXPECT_EQ(checked(), (std::vector<int>{1, 0, 0}));
}

// ---- The Effects menu ----

TEST_F(MenuBar, EffectsCategoriesAreInsertedAtRunTimeAndSortedByName) {
  int entryA = 0, entryB = 0, entryC = 0;
  struct Add {
    const char* category;
    const char* name;
    int* entry;
  } adds[] = {{"Stylize", "Emboss", &entryA}, {"Blur/Sharpen", "AE Fast Blur", &entryB}, {"Stylize", "PS Tiles", &entryC}};
  // The three inserts get 167 to 169, ids that Render to Ram, Update Ram Player and Previous Frame
  // already hold, and must not disturb those items.
  LONG nextId = 167;
  for (const Add& a : adds) {
    QkMenu* sub = FindSubMenuQk(MENU_EFFECTS, a.category);
    if (!sub) sub = AddSubMenuQk(MENU_EFFECTS, 0, a.category, nullptr);
    ASSERT_NE(sub, nullptr);
    const TagItem tags[] = {{QK_TAG_MENU, (uintptr_t)MenuIdQk(sub)},
                            {QK_TAG_MENU_ITEM_ID, (uintptr_t)nextId++},
                            {QK_TAG_USER_DATA_ITEM, reinterpret_cast<uintptr_t>(a.entry)},
                            {TAG_DONE, 0}};
    // The three effects share command code 167; what identifies the chosen one is the entry
    // pointer in its userData, checked at the end.
    ASSERT_NE(InsertMenuItemQk(MENU_EFFECTS, a.name, 167, tags), nullptr);
  }
  ASSERT_EQ(CountMenuEntriesQk(MENU_EFFECTS), 2) << "one submenu per category";
  // The scan's ids meet the bar's own (167-169): those items are left as they were.
  EXPECT_STREQ(MenuItemTextQk(167), "Render &to Ram");
  EXPECT_EQ(FindMenuItemQk(169)->code, 106);
  SortSubMenusQk(MENU_EFFECTS);
  MakeMenuBarQk();
  EXPECT_STREQ(MenuItemTextQk(MenuEntryQk(MENU_EFFECTS, 0)->id), "Blur/Sharpen");
  EXPECT_STREQ(MenuItemTextQk(MenuEntryQk(MENU_EFFECTS, 1)->id), "Stylize");
  // Found in lower case although it was added as Stylize: the lookup ignores case.
  QkMenu* stylize = FindSubMenuQk(MENU_EFFECTS, "stylize");
  ASSERT_NE(stylize, nullptr);
  EXPECT_EQ(CountMenuEntriesQk(MenuIdQk(stylize)), 2);

  gState.document = true;
  Notify(CHANGE_CURRENT_DOCUMENT);
  QkMenuItem* tiles = MenuEntryQk(MenuIdQk(stylize), 1);
  ASSERT_NE(tiles, nullptr);
  EXPECT_STREQ(MenuItemTextQk(tiles->id), "PS Tiles");
  ASSERT_EQ(QkSimulateMenuQk(tiles->id), 1);
  QkRunPendingQk(100);
  ASSERT_FALSE(gSeen.empty());
  EXPECT_EQ(gSeen.back().code, 167);
  EXPECT_EQ(reinterpret_cast<QkMenuItem*>(gSeen.back().value)->userData, &entryC);
}

// ---- The program's own state, read by the real reader ----

class MenuBarOverDocuments : public MenuBar {
 protected:
  // Starts from the base setup with its fake reader and then returns to the program's own reader,
  // which takes its answers from real documents, windows and objects. The format modules and the
  // document list come after the library they run in.
  void SetUp() override {
    MenuBar::SetUp();
    SetMenuStateReader(nullptr);
    InitFormatModulesQk(nullptr);
    InitDocumentList();
  }
  // The current window may be a local of the test, so the pointer is cleared first. The documents
  // are closed while the library and the menus still exist.
  void TearDown() override {
    CurrentDocumentWindow = nullptr;
    velmotest::CloseEveryDocument();
    MenuBar::TearDown();
  }
  // A document made from settings, current.
  Document* Made(LONG fieldOrder) { return Current(velmotest::MakeDocument("Made", 1.0, fieldOrder)); }
  // A document over footage that the command makes, current; null when a tool is missing.
  Document* Footage(const std::string& name, const std::string& command) {
    // The command has to end where its output path belongs, because the quoted path is appended to
    // it. A non-zero exit status returns null with the current document unchanged. The file lies
    // in the fixture's home directory, which outlives the document.
    const std::string path = home.file(name);
    if (std::system((command + " '" + path + "' >/dev/null 2>&1").c_str()) != 0) return nullptr;
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    Document* d = OpenDocumentFile(spec, 0);
    FreeFileSpecQk(spec);
    return Current(d);
  }
  // Makes the document current and lets the bar follow. Null passes through too, so a failed open
  // reaches the caller's assertion.
  Document* Current(Document* d) {
    CurrentDocument = d;
    Notify(CHANGE_CURRENT_DOCUMENT);
    return d;
  }
  ObjectNode* Shaped(const char* name, LONG kind) {
    // A group needs GroupShape for its member list; any other kind is a plain Shape. In the tests
    // 5 is a text object and 1 a stroke.
    ObjectNode* o = CreateObjectNode(name, 0, 0);
    o->shape = kind == SHAPE_KIND_GROUP ? new GroupShape(o) : new Shape(o, kind);
    return o;
  }
  void Select(std::vector<ObjectNode*> objects) {
    DeselectAllObjects();
    for (ObjectNode* o : objects) o->flags |= OBJECT_SELECTED;
    if (!objects.empty()) CurrentDocument->currentObject = objects[0];
    Notify(CHANGE_OBJECT_SELECTION);
  }
};

// The items that follow the clip: Lock Background (enabled, checked), Footage Settings,
// Field Mode, Field Render and G-Buffer Object, with the document locked at its frame.
struct ClipItems {
  int lock, locked, footageSettings, fieldMode, fieldRender, gbufferObject;
};
void ExpectClipItems(Document* d, const ClipItems& want) {
  // The lock is set in each case, so the expected check is 0 where the clip has no footage to
  // lock, even with the flag on.
  d->flags |= DOC_LOCKED_AT_FRAME;
  PostChange(CHANGE_DOCUMENT_STATE);
  DispatchChanges();
  EXPECT_EQ(MenuItemEnabledQk(164), want.lock);
  EXPECT_EQ(MenuItemCheckedQk(164), want.locked);
  EXPECT_EQ(MenuItemEnabledQk(163), want.footageSettings);
  EXPECT_EQ(MenuEnabledQk(14), want.fieldMode);
  EXPECT_EQ(MenuItemEnabledQk(165), want.fieldRender);
  EXPECT_EQ(MenuItemEnabledQk(132), want.gbufferObject);
}

TEST_F(MenuBarOverDocuments, FootageFieldsAndGBuffersOfTheClip) {
  // From settings, with fields: nothing to lock, no footage settings.
  Document* d = Made(QK_FIELDS_LOWER_FIRST);
  ASSERT_NE(d, nullptr);
  ExpectClipItems(d, {0, 0, 0, 1, 1, 0});
  // A pull-down takes the fields away.
  const TagItem pullDown[] = {{QK_TAG_PULLDOWN, 1}, {TAG_DONE, 0}};
  SetClipOptionsQk(d->clip, pullDown);
  ASSERT_EQ(d->clip->pullDown, 1);
  ExpectClipItems(d, {0, 0, 0, 0, 0, 0});

  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  // Three progressive frames: footage without fields. The next file is coded interlaced with the
  // top field first, which turns on both field items as well.
  d = Footage("plate.avi", "ffmpeg -nostdin -y -f lavfi -i testsrc=size=32x24:rate=25 -frames:v 3 -c:v mjpeg");
  ASSERT_NE(d, nullptr);
  ExpectClipItems(d, {1, 1, 1, 0, 0, 0});
  d = Footage("interlaced.mpg", "ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 "
                                "-c:v mpeg2video -flags +ilme+ildct -top 1");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->clip->fieldOrder, QK_FIELDS_UPPER_FIRST);
  ExpectClipItems(d, {1, 1, 1, 1, 1, 0});

  if (std::system("command -v oiiotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "oiiotool is not installed";
  // Footage with a depth channel offers G-Buffer Object.
  d = Footage("depth.exr", "oiiotool --pattern constant:color=0.2,0.4,0.6 16x8 3 --pattern fill:left=1:right=9 "
                           "16x8 1 --chnames Z --chappend -d float -o");
  ASSERT_NE(d, nullptr);
  // The Z channel is what has to set this flag on the clip, and the flag turns on G-Buffer Object,
  // the last value.
  ASSERT_TRUE(d->clip->flags & QK_CLIP_GBUFFERS);
  ExpectClipItems(d, {1, 1, 1, 0, 0, 1});
}

TEST_F(MenuBarOverDocuments, ObjectItemsFollowTheDocumentsSelectedObjects) {
  ASSERT_NE(Made(0), nullptr);
  for (LONG item : {137, 141, 142, 143, 144, 158, 160, 161}) EXPECT_EQ(MenuItemEnabledQk(item), 0) << item;
  EXPECT_EQ(MenuEnabledQk(11), 0);

  ObjectNode* textA = Shaped("A", 5);
  ObjectNode* textB = Shaped("B", 5);
  ObjectNode* stroke = Shaped("Stroke", 1);
  ObjectNode* member = Shaped("Member", 1);
  ObjectNode* group = Shaped("Group", SHAPE_KIND_GROUP);
  // Puts the stroke into the group by hand: taken out of the list it was created in, added to the
  // members, given its parent. A node can be in one list at a time, so the removal comes first.
  Remove(&member->node);
  AddTail(&static_cast<GroupShape*>(group->shape)->members, &member->node);
  member->parent = group;
  ObjectNode* operation = CreateObjectNode("Invert", 0, 0);  // holds no shape
  Notify(CHANGE_OBJECT_DATA);
  EXPECT_EQ(MenuItemEnabledQk(160), 1) << "Delete All: any object";
  EXPECT_EQ(MenuItemEnabledQk(137), 0) << "no current object";

  struct Case {
    const char* what;
    std::vector<ObjectNode*> selected;
    bool group, ungroup, outline, curve, align, distribute;
  };
  // Make Outline needs every selected object to be text, so a stroke beside it turns it off. Make
  // Curve is on for a single stroke, inside a group or not. Group is refused for an object already
  // in a group. Aligning works from one shape up but not for an operation, and distributing takes
  // more than one.
  const Case cases[] = {
      {"two text objects", {textA, textB}, 1, 0, 1, 0, 1, 1},
      {"a text object and a stroke", {textA, stroke}, 1, 0, 0, 0, 1, 1},
      {"one stroke", {stroke}, 1, 0, 0, 1, 1, 0},
      {"a group", {group}, 1, 1, 0, 0, 1, 0},
      {"a member of a group alone", {member}, 0, 0, 0, 1, 1, 0},
      {"an operation", {operation}, 1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Select(c.selected);
    EXPECT_EQ(MenuItemEnabledQk(141), c.group);
    EXPECT_EQ(MenuItemEnabledQk(142), c.ungroup);
    EXPECT_EQ(MenuItemEnabledQk(143), c.outline);
    EXPECT_EQ(MenuItemEnabledQk(144), c.curve);
    EXPECT_EQ(MenuEnabledQk(11), c.align);
    EXPECT_EQ(MenuEnabledQk(12), c.align);
    if (c.align) {
      for (LONG item : {148, 150, 154, 156}) EXPECT_EQ(MenuItemEnabledQk(item), c.distribute) << item;
    }
    for (LONG item : {137, 138, 139, 140, 158, 161}) EXPECT_EQ(MenuItemEnabledQk(item), 1) << item;
  }
  Select({});
  EXPECT_EQ(MenuItemEnabledQk(137), 0);
  EXPECT_EQ(MenuEnabledQk(11), 0);
}

TEST_F(MenuBarOverDocuments, SelectionMaskClipboardAndMesh) {
  Document* d = Made(0);
  ASSERT_NE(d, nullptr);
  for (LONG item : {129, 133, 134, 135, 136, 117}) EXPECT_EQ(MenuItemEnabledQk(item), 0) << item;
  ASSERT_EQ(SelectionBegin(), 1);
  Notify(CHANGE_DOCUMENT_STATE);
  for (LONG item : {129, 133, 134, 135, 136}) EXPECT_EQ(MenuItemEnabledQk(item), 1) << item;
  EXPECT_EQ(MenuItemEnabledQk(117), 0) << "no image on the clipboard";
  // Paste Into and Paste & Fit Into need both a mask and a clipboard image: this adds the second,
  // and freeing the mask below turns Paste Into off again although the image stays.
  QkBitmap* image = AllocBitmapQk(4, 4, 32);
  ImageClipboard = image;
  Notify(CHANGE_DOCUMENT_STATE);
  EXPECT_EQ(MenuItemEnabledQk(117), 1);
  EXPECT_EQ(MenuItemEnabledQk(118), 1);
  // This flag stays set to the end of the test; once the mask is freed the text is Hide again,
  // because the mask is asked for as well.
  d->flags |= DOC_MARQUEE_OFF;
  PrepareMenus();
  EXPECT_STREQ(MenuItemTextQk(136), "Show &Marquee");
  SelectionFreeAll(d);
  Notify(CHANGE_DOCUMENT_STATE);
  EXPECT_EQ(MenuItemEnabledQk(129), 0);
  EXPECT_EQ(MenuItemEnabledQk(117), 0);
  PrepareMenus();
  EXPECT_STREQ(MenuItemTextQk(136), "Hide &Marquee") << "no mask, nothing hidden";
  ImageClipboard = nullptr;
  FreeBitmapQk(image);

  // Show Mesh: a window on a document whose texture-coordinate mesh has lines.
  DocumentWindow window{};
  window.document = d;
  // The window, and the line added further down, are locals linked into the document's lists, so
  // both are taken out again before they go out of scope and before TearDown closes the document.
  AddTail(&d->windows, &window.node);
  CurrentDocumentWindow = &window;
  Notify(CHANGE_DOCUMENT_STATE);
  EXPECT_EQ(MenuItemEnabledQk(179), 0);
  Node line{};
  AddTail(&d->uvwMesh, &line);
  Notify(CHANGE_DOCUMENT_STATE);
  EXPECT_EQ(MenuItemEnabledQk(179), 1);
  Remove(&line);
  Remove(&window.node);
  CurrentDocumentWindow = nullptr;
}

TEST(MenuStrings, NoIdIsUsedTwice) {
  InstallProgramServices();
  EXPECT_EQ(CountDuplicateStringIds(), 0u);
}

}  // namespace

// ---- The keys the menus show ----

// The bar over the program's keyboard commands, with the shipped keymap and, when given, the
// user's own velmo-keys.ini.
class MenuKeys : public ::testing::Test {
 protected:
  // Called by the test and not from SetUp because the user's keys differ. The file is written
  // before InitQk so that it is there when the library sets up its keymap. No fake reader is set,
  // so the program's own one answers.
  void Start(const char* userKeys) {
    if (userKeys) velmotest::WriteWholeFile(home.file("velmo-keys.ini"), userKeys);
    InstallProgramServices();
    const TagItem tags[] = {{QK_TAG_KEY_GROUPS, QkTagValue(ProgramKeyGroups())},
                            {QK_TAG_STRING_TABLE, QkTagValue(ProgramStringTable())},
                            {TAG_DONE, 0}};
    ASSERT_NE(InitQk(Callback, "velmo.ini", "", nullptr, tags), nullptr);
    InitChangeHub();
    BuildMenuBar();
    MakeMenuBarQk();
  }
  void TearDown() override {
    RemoveAllChangeListeners();
    QkFreeMenusQk();
    CleanUpQk();
  }
  velmotest::TempHome home;
};

struct KeyShown {
  LONG item;
  const char* text;  // the item's text, whatever its key
  const char* key;
};

void ExpectKeys(const std::vector<KeyShown>& rows) {
  for (const KeyShown& r : rows) {
    EXPECT_STREQ(QkMenuShownTextQk(r.item), r.text) << r.item;
    EXPECT_STREQ(QkMenuShownKeyQk(r.item), r.key) << r.item;
  }
}

TEST_F(MenuKeys, EachItemShowsTheKeyTheShippedKeymapGivesItsCommand) {
  Start(nullptr);
  // The shown text adds "..." to items with the D tag: 100 is "&New" in the table of the bar.
  ExpectKeys({{100, "&New...", "Ctrl+N"},
              {101, "&Open...", "Ctrl+O"},
              {105, "&Save Project", "Ctrl+S"},
              {106, "Save Project &As...", "Ctrl+Shift+S"},
              {111, "E&xit", "Ctrl+Q"},
              {113, "&Redo", "Ctrl+Shift+Z"},  // the first of its two keys (no menu has shown to name the step)
              {159, "D&elete", "Del"},
              {171, "&Play Forward", "Space"},
              {173, "Play &Stop", ""},
              {199, "&Screen Mode", "F11"},
              {223, "Velmo &Help...", "F1"},
              {104, "Re&vert", ""},  // no key
              {143, "&Make Outline", ""},
              {110, "&About Velmo...", ""}});
}

// The user's keymap changes what the menus show: a new key, a key taken from another command
// (the user's binding wins), and a command left without one.
TEST_F(MenuKeys, AChangedVelmoKeysIniShowsInTheMenus) {
  // Four kinds of line: a new key, a key taken from New, an empty one that leaves Quit without a
  // key, and a key for a command that had none. New loses Ctrl+N without being named; Save As is
  // not named and keeps its key.
  Start("OpenDocument=Ctrl+Shift+O\nSaveProject=Ctrl+N\nQuit=\nRevert=Ctrl+Alt+R\n");
  ExpectKeys({{101, "&Open...", "Ctrl+Shift+O"},
              {105, "&Save Project", "Ctrl+N"},
              {100, "&New...", ""},
              {111, "E&xit", ""},
              {104, "Re&vert", "Ctrl+Alt+R"},
              {106, "Save Project &As...", "Ctrl+Shift+S"}});
  // What a menu shows is what the key does.
  gSeen.clear();
  QkSimulateKeySequenceQk("Ctrl+N");
  QkRunPendingQk(10);
  ASSERT_FALSE(gSeen.empty());
  EXPECT_EQ(gSeen.back().type, QK_EV_KEY_COMMAND);
  EXPECT_EQ(gSeen.back().code, 6) << "Save Project";
}

// The help page the build lays out beside the program, written from the same tables: every
// menu item that shows a key shows it there with its command, every keyboard command has its
// row with its key, every tool its command.
TEST_F(MenuKeys, TheInstalledHelpPageListsWhatTheMenusAndKeysDo) {
  Start(nullptr);
  const std::string page = velmotest::ReadWholeFile(std::string(VELMO_BUILD_DIR) + "/Help/Velmo_help.html");
  ASSERT_FALSE(page.empty()) << "the build wrote the help page";
  EXPECT_NE(page.find("<title>Velmo Help</title>"), std::string::npos);
  // The pair with neither name nor code ends the table. A code that is not in it gives an empty
  // name, and the row searched for then has an empty command.
  auto nameOf = [](LONG code) {
    for (const QkCommandPair* c = GeneralKeyCommands(); c->nameId || c->code; ++c)
      if ((LONG)c->code == code) return std::string(GetStringQk(c->nameId));
    return std::string();
  };
  auto kbd = [](const std::string& key) { return key.empty() ? key : "<kbd>" + key + "</kbd>"; };
  size_t keyed = 0;
  for (LONG m = 0; LONG menu = MenuBarMenuIdQk(m); ++m) {
    // A work list instead of recursion: submenus are appended while the list is walked. It is
    // indexed afresh each time because push_back can move the elements.
    std::vector<LONG> menus{menu};
    for (size_t k = 0; k < menus.size(); ++k)
      for (LONG i = 0; QkMenuItem* e = MenuEntryQk(menus[k], i); ++i) {
        if (QkMenu* sub = MenuEntrySubMenuQk(e)) menus.push_back(MenuIdQk(sub));
        const std::string key = QkMenuShownKeyQk(e->id);
        if (key.empty()) continue;
        ++keyed;
        EXPECT_NE(page.find("</td><td>" + kbd(key) + "</td><td><code>" + nameOf(e->code) + "</code></td></tr>"),
                  std::string::npos)
            << "menu item " << e->id << " " << key;
      }
  }
  // Without this the loop would pass on a bar that shows no keys at all.
  EXPECT_GT(keyed, 30u);
  size_t commands = 0;
  for (const QkCommandPair* c = GeneralKeyCommands(); c->nameId || c->code; ++c, ++commands) {
    const std::string name = GetStringQk(c->nameId);
    std::string key = QkKeyBindingQk(name.c_str());
    key = key.substr(0, key.find(", "));  // the first of its keys
    EXPECT_NE(page.find("<tr><td><code>" + name + "</code></td><td>" + kbd(key) + "</td>"), std::string::npos) << name;
  }
  EXPECT_GE(commands, 173u) << "every named command of the General group";
  for (const char* tool : {"Freehand", "EditObjects", "Eraser", "MagicWand", "Magnifier"})
    EXPECT_NE(page.find("<tr><td>" + std::string(tool) + "</td><td><code>"), std::string::npos) << tool;
}

// The README's key list is what the menus show: each of its rows names a menu item that shows
// that key, and every item that shows a key has its row.
TEST_F(MenuKeys, TheReadmesKeyListIsWhatTheMenusShow) {
  Start(nullptr);
  const std::string readme = velmotest::ReadWholeFile(std::string(VELMO_TEST_FIXTURES) + "/../../README.md");
  const size_t from = readme.find("\n## Keys\n");
  ASSERT_NE(from, std::string::npos);
  // Ends at the next heading of the same level; the search starts one past the match so that it
  // does not find itself. In the last section find gives npos and substr runs to the end of the
  // text.
  const std::string section = readme.substr(from, readme.find("\n## ", from + 1) - from);
  std::map<std::string, std::string> listed;  // menu path -> key
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    // rfind at position 0 tests for a prefix. Only table rows whose first cell opens with a back
    // quote are read, which passes over the header, the rule line and any prose.
    if (line.rfind("| `", 0) != 0) continue;
    const size_t keyEnd = line.find("` | ", 3);
    ASSERT_NE(keyEnd, std::string::npos) << line;
    std::string key = line.substr(3, keyEnd - 3);
    // A table cell writes a bar in a key as an escaped one; this turns it back.
    for (size_t at; (at = key.find("\\|")) != std::string::npos;) key.replace(at, 2, "|");
    std::string path = line.substr(keyEnd + 4);
    path = path.substr(0, path.rfind(" |"));
    listed[path] = key;
  }
  ASSERT_GT(listed.size(), 30u);
  // A menu's text as the README writes it: no mnemonic, no "...".
  auto plain = [](std::string text) {
    std::string out;
    // A single ampersand marks the mnemonic and is dropped; a double one is kept as one, by
    // stepping to the second and adding it. "P&aste && Fit Into" becomes "Paste & Fit Into".
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] != '&' || (i + 1 < text.size() && text[i + 1] == '&' && ++i)) out += text[i];
    if (out.size() > 3 && out.compare(out.size() - 3, 3, "...") == 0) out.resize(out.size() - 3);
    return out;
  };
  std::map<std::string, std::string> shown;
  // A std::function because the lambda calls itself. The path grows by one title per level, and a
  // submenu's title gets no entry of its own, just a place in the paths of its items.
  std::function<void(LONG, const std::string&)> walk = [&](LONG menu, const std::string& path) {
    for (LONG i = 0; QkMenuItem* e = MenuEntryQk(menu, i); ++i) {
      if (QkMenu* sub = MenuEntrySubMenuQk(e)) {
        walk(MenuIdQk(sub), path + plain(MenuTitleQk(MenuIdQk(sub))) + " \u203A ");
        continue;
      }
      if (*QkMenuShownKeyQk(e->id)) shown[path + plain(QkMenuShownTextQk(e->id))] = QkMenuShownKeyQk(e->id);
    }
  };
  for (LONG m = 0; LONG menu = MenuBarMenuIdQk(m); ++m) walk(menu, plain(MenuTitleQk(menu)) + " \u203A ");
  // Comparing the maps covers both directions: a row too many in the README and a key it does not
  // list both fail.
  EXPECT_EQ(listed, shown);
}
