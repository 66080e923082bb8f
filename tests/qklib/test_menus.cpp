// The library's menus: building the bar, changing items, choosing them as a user would,
// items inserted at run time, sorted submenus and the pop-up menus of menu buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qklib.h"
#include "qk_drive.h"
#include "support/testenv.h"

// The library's clean-up of every menu (called by CleanUpQk).
void QkFreeMenusQk();

namespace {

// One event as Callback received it, copied field by field so a test can still inspect it after
// the library's QkEvent is gone. For a menu command, value holds the address of the chosen
// QkMenuItem.
struct Seen {
  UWORD type;
  LONG code;
  uintptr_t value;
  QkPalette* window;
};
// Callback receives nothing but the event, so its log has to live at file scope. SetUp empties it,
// and some tests clear it again between steps.
std::vector<Seen> gSeen;
// What the callback does on event 16, before the menu shows.
void (*gOnMenuShow)(LONG menuId) = nullptr;

// Idle events are dropped because the tests compare exact counts and positions in gSeen. The event
// is logged before gOnMenuShow runs, so anything the hook causes comes later in the log.
intptr_t Callback(QkEvent* e) {
  if (e->type == QK_EV_IDLE) return 0;
  gSeen.push_back({e->type, e->code, e->value, e->window});
  if (e->type == QK_EV_MENU_SHOW && gOnMenuShow) gOnMenuShow(e->code);
  return 0;
}

// Builds one tag. The default of 0 suits flags such as QK_TAG_CHECKABLE and the TAG_DONE that ends
// a list.
TagItem Tag(uint32_t tag, uintptr_t data = 0) { return {tag, data}; }

// Starts the library with a small string table before a test and shuts it down afterwards. The bar
// itself is not built here: a test calls BuildFile or adds its own menus.
class QkMenus : public ::testing::Test {
 protected:
  // The globals outlive a test, so a hook or events left by the previous one would otherwise leak
  // into the next.
  void SetUp() override {
    gSeen.clear();
    gOnMenuShow = nullptr;
    // Static storage keeps the table valid after SetUp returns. Ids are still resolved later, as
    // when a test sets the text of item 111 to QK_STR(205).
    static const ULONG ids[] = {200, 201, 205};
    // Byte offsets into text, counting the terminating zeros: "&File" takes 6 bytes, so "&New"
    // starts at 6. That takes 5 more, so "&Close" starts at 11.
    static const LONG offsets[] = {0, 6, 11};
    static const char text[] = "&File\0&New\0&Close";
    static const QkStringTable table = {3, ids, offsets, text};
    const TagItem tags[] = {{QK_TAG_STRING_TABLE, QkTagValue(&table)}, {TAG_DONE, 0}};
    ASSERT_NE(InitQk(Callback, "Velmo.ini", "", nullptr, tags), nullptr);
  }
  // The menus are freed while the library is still up. CleanUpQk then runs the same clean-up
  // again, so it must also cope with finding no menus.
  void TearDown() override {
    QkFreeMenusQk();
    CleanUpQk();
  }

  // File (1): New, Close, a separator, a submenu Recent (20) with two items, Exit.
  void BuildFile() {
    const TagItem dialog[] = {Tag(QK_TAG_OPENS_DIALOG), Tag(TAG_DONE)};
    // A failing ASSERT leaves only BuildFile, not the test that called it, so the test would carry
    // on with a half-built menu.
    ASSERT_NE(AddMenuQk(1, QK_STR(200), nullptr), nullptr);
    ASSERT_NE(AddMenuItemQk(1, 100, QK_STR(201), 2, dialog), nullptr);
    ASSERT_NE(AddMenuItemQk(1, 103, QK_STR(205), 3, nullptr), nullptr);
    ASSERT_NE(AddMenuSeparatorQk(1, 0), nullptr);
    // The submenu must exist before its items are added, since adding to an unknown menu id
    // returns null. The later calls name it by its own id, 20, just like a menu of the bar.
    ASSERT_NE(AddSubMenuQk(1, 20, "&Recent", nullptr), nullptr);
    ASSERT_NE(AddMenuItemQk(20, 130, "One", 40, nullptr), nullptr);
    ASSERT_NE(AddMenuItemQk(20, 131, "Two", 41, nullptr), nullptr);
    ASSERT_NE(AddMenuItemQk(1, 111, "E&xit", 13, nullptr), nullptr);
    MakeMenuBarQk();
  }

  // As a fixture member it is constructed before SetUp and destroyed after TearDown, so it covers
  // the library's whole run.
  velmotest::TempHome home;
};

// Reduces the log to event types, so a test can compare a whole sequence in one check.
std::vector<UWORD> Types() {
  std::vector<UWORD> t;
  for (const Seen& s : gSeen) t.push_back(s.type);
  return t;
}

TEST_F(QkMenus, BuildsItemsWithResolvedTextsCodesAndOrder) {
  BuildFile();
  EXPECT_STREQ(MenuTitleQk(1), "&File");
  EXPECT_STREQ(MenuItemTextQk(100), "&New") << "a string id is resolved through the table";
  EXPECT_STREQ(MenuItemTextQk(111), "E&xit");
  ASSERT_NE(FindMenuItemQk(100), nullptr);
  EXPECT_EQ(FindMenuItemQk(100)->code, 2);
  EXPECT_EQ(FindMenuItemQk(130)->code, 40);
  // A tag is kept as one bit of a mask, and its number minus 0x700 gives the bit's position. Item
  // 100 was built with the dialog tag and item 103 without tags, so the pair shows the bit both
  // set and clear.
  EXPECT_TRUE(MenuItemTagsQk(100) & (1u << (QK_TAG_OPENS_DIALOG - 0x700)));
  EXPECT_FALSE(MenuItemTagsQk(103) & (1u << (QK_TAG_OPENS_DIALOG - 0x700)));

  ASSERT_EQ(CountMenuEntriesQk(1), 5);
  EXPECT_EQ(MenuEntryQk(1, 0)->id, 100);
  EXPECT_EQ(MenuEntryQk(1, 1)->id, 103);
  EXPECT_TRUE(MenuItemIsSeparatorQk(MenuEntryQk(1, 2)));
  QkMenu* recent = MenuEntrySubMenuQk(MenuEntryQk(1, 3));
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(MenuIdQk(recent), 20);
  EXPECT_EQ(recent, FindMenuQk(20));
  EXPECT_EQ(MenuEntryQk(1, 4)->id, 111);
  // The five entries have indices 0 to 4, so index 5 is the first past the end and yields null.
  EXPECT_EQ(MenuEntryQk(1, 5), nullptr);
  EXPECT_EQ(CountMenuEntriesQk(20), 2);
}

TEST_F(QkMenus, UnknownIdsAndDuplicatesAreRefusedQuietly) {
  BuildFile();
  EXPECT_EQ(AddMenuItemQk(99, 500, "x", 1, nullptr), nullptr) << "no menu 99";
  EXPECT_EQ(AddMenuItemQk(1, 100, "again", 1, nullptr), nullptr) << "item 100 exists";
  EXPECT_STREQ(MenuItemTextQk(100), "&New");
  EXPECT_EQ(AddSubMenuQk(1, 20, "again", nullptr), nullptr);
  EXPECT_EQ(FindMenuItemQk(500), nullptr);
  EXPECT_EQ(MenuItemEnabledQk(500), 0);
  EXPECT_STREQ(MenuItemTextQk(500), "");
  // These four calls have nothing to return or check. They pass if an unknown id does no harm and,
  // as the last check shows, sends no event.
  EnableMenuItemQk(500, 0);
  CheckMenuItemQk(500, 1);
  SetMenuItemTextQk(500, "x");
  RemoveMenuItemQk(500);
  EXPECT_EQ(QkSimulateMenuQk(500), 0);
  EXPECT_TRUE(gSeen.empty());
}

// A choice has two stages: QkSimulateMenuQk sends the menu-show event before it returns, while the
// command waits in a queue until QkRunPendingQk. Other tests rely on that gap to change or remove
// items in between.
TEST_F(QkMenus, ChoosingSendsMenuShowFirstThenTheCommandWithTheItem) {
  BuildFile();
  ASSERT_EQ(QkSimulateMenuQk(103), 1);
  ASSERT_EQ(gSeen.size(), 1u) << "event 16 arrives at once, before the menu would show";
  EXPECT_EQ(gSeen[0].type, QK_EV_MENU_SHOW);
  EXPECT_EQ(gSeen[0].code, 1);
  QkRunPendingQk(100);
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[1].type, QK_EV_MENU);
  EXPECT_EQ(gSeen[1].code, 3);
  EXPECT_EQ(gSeen[1].value, reinterpret_cast<uintptr_t>(FindMenuItemQk(103)));
  EXPECT_EQ(gSeen[1].window, nullptr) << "menu commands go to the main callback";
}

// Item 131 sits in menu 20, which sits in menu 1. The events are therefore show 1, show 20, then
// the command with the item's code 41, outermost menu first.
TEST_F(QkMenus, ASubmenuItemOpensEachMenuOnTheWay) {
  BuildFile();
  ASSERT_EQ(QkSimulateMenuQk(131), 1);
  QkRunPendingQk(100);
  ASSERT_EQ(gSeen.size(), 3u);
  EXPECT_EQ(gSeen[0].code, 1);
  EXPECT_EQ(gSeen[1].type, QK_EV_MENU_SHOW);
  EXPECT_EQ(gSeen[1].code, 20);
  EXPECT_EQ(gSeen[2].type, QK_EV_MENU);
  EXPECT_EQ(gSeen[2].code, 41);
}

// Runs one table of cases over the same bar. The ids of the separator and the submenu's title were
// picked by the library, so they are looked up by position after BuildFile.
TEST_F(QkMenus, DisabledItemsAndMenusAreNotChosen) {
  BuildFile();
  struct Case {
    const char* what;
    void (*disable)();
    LONG item;
  } cases[] = {
      {"the item", [] { EnableMenuItemQk(103, 0); }, 103},
      {"its menu", [] { EnableMenuQk(1, 0); }, 103},
      {"its submenu", [] { EnableMenuQk(20, 0); }, 130},
      {"a separator", [] {}, MenuEntryQk(1, 2)->id},
      {"a submenu's title", [] {}, MenuEntryQk(1, 3)->id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes what the previous case disabled. Without this, "its submenu" could pass merely
    // because menu 1 was still off.
    EnableMenuItemQk(103, 1);
    EnableMenuQk(1, 1);
    EnableMenuQk(20, 1);
    c.disable();
    gSeen.clear();
    EXPECT_EQ(QkSimulateMenuQk(c.item), 0);
    QkRunPendingQk(100);
    // Menu-show events are allowed here, because a menu may open before its item turns out to be
    // unavailable. Only a command would be wrong.
    for (const Seen& s : gSeen) EXPECT_NE(s.type, QK_EV_MENU);
  }
}

// Item 103 starts disabled and the hook enables it during the menu-show event. The result of 1
// shows that the enabled state is read after the callback returns, not before.
TEST_F(QkMenus, TheAnswerToMenuShowDecidesWhatTheUserMeets) {
  BuildFile();
  EnableMenuItemQk(103, 0);
  gOnMenuShow = [](LONG) {
    EnableMenuItemQk(103, 1);
    SetMenuItemTextQk(103, "&Close Now");
  };
  EXPECT_EQ(QkSimulateMenuQk(103), 1) << "enabled while the menu opened";
  EXPECT_STREQ(MenuItemTextQk(103), "&Close Now");
  QkRunPendingQk(100);
  EXPECT_EQ(Types(), (std::vector<UWORD>{QK_EV_MENU_SHOW, QK_EV_MENU}));
}

TEST_F(QkMenus, EnableCheckAndTextChangesAreKept) {
  BuildFile();
  EXPECT_EQ(MenuItemEnabledQk(100), 1) << "items start enabled";
  EXPECT_EQ(MenuItemCheckedQk(100), 0);
  EnableMenuItemQk(100, 0);
  CheckMenuItemQk(130, 1);
  SetMenuItemTextQk(111, QK_STR(205));
  EXPECT_EQ(MenuItemEnabledQk(100), 0);
  EXPECT_EQ(MenuItemCheckedQk(130), 1);
  EXPECT_STREQ(MenuItemTextQk(111), "&Close");
  // A whole submenu goes with its title entry.
  LONG titleId = MenuEntryQk(1, 3)->id;
  // Menu 20 and its title entry share one enabled state, while item 130 keeps its own. Code that
  // asks whether an item can be chosen must therefore look at the menus above it too.
  EnableMenuQk(20, 0);
  EXPECT_EQ(MenuEnabledQk(20), 0);
  EXPECT_EQ(MenuItemEnabledQk(titleId), 0);
  EXPECT_EQ(MenuItemEnabledQk(130), 1) << "its items keep their own state";
  EnableMenuQk(1, 0);
  EXPECT_EQ(MenuEnabledQk(1), 0);
  MakeMenuBarQk();
  SetMenuItemUserDataQk(130, &home);
  EXPECT_EQ(MenuItemUserDataQk(130), &home);
  EXPECT_EQ(FindMenuItemQk(130)->userData, &home);
}

// The queued command would carry the item's address, so removing the item has to take the pending
// choice with it. The menu-show event was already delivered and stays in the log.
TEST_F(QkMenus, RemovingAnItemDropsItsQueuedChoiceAndASubmenuGoesWhole) {
  BuildFile();
  ASSERT_EQ(QkSimulateMenuQk(103), 1);
  RemoveMenuItemQk(103);
  QkRunPendingQk(100);
  EXPECT_EQ(Types(), (std::vector<UWORD>{QK_EV_MENU_SHOW})) << "a freed item never reaches the program";
  EXPECT_EQ(FindMenuItemQk(103), nullptr);
  EXPECT_EQ(CountMenuEntriesQk(1), 4);

  // With Close gone the later entries move up by one: New 0, separator 1, Recent 2, Exit 3.
  RemoveMenuItemQk(MenuEntryQk(1, 2)->id);  // the submenu's title entry
  EXPECT_EQ(FindMenuQk(20), nullptr);
  EXPECT_EQ(FindMenuItemQk(130), nullptr);
  EXPECT_EQ(CountMenuEntriesQk(1), 3) << "New, the separator, Exit";
  MakeMenuBarQk();
  // Its ids are free again.
  EXPECT_NE(AddMenuItemQk(1, 130, "Again", 5, nullptr), nullptr);
}

TEST_F(QkMenus, InsertedItemsCarryTheirMenuIdAndUserData) {
  BuildFile();
  int window = 0;
  // The tags override the arguments: the item goes to menu 20 although the call names menu 1, and
  // it gets id 140. The 135 is its code, which comes back in the event when item 140 is chosen.
  const TagItem tags[] = {Tag(QK_TAG_MENU, 20), Tag(QK_TAG_MENU_ITEM_ID, 140), Tag(QK_TAG_CHECKABLE),
                          Tag(QK_TAG_USER_DATA_ITEM, reinterpret_cast<uintptr_t>(&window)), Tag(TAG_DONE)};
  QkMenuItem* item = InsertMenuItemQk(1, "&1 Untitled-1", 135, tags);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->id, 140);
  EXPECT_EQ(item->menu, FindMenuQk(20)) << "tag 0x702 names the menu";
  // One and Two hold indices 0 and 1, so the new item lands at 2.
  EXPECT_EQ(MenuEntryQk(20, 2), item) << "at the end";
  EXPECT_EQ(item->userData, &window);

  // Without an id the library picks one that meets no other.
  QkMenuItem* a = InsertMenuItemQk(1, "a", 167, nullptr);
  QkMenuItem* b = InsertMenuItemQk(1, "b", 167, nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(FindMenuItemQk(a->id), a);
  EXPECT_EQ(InsertMenuItemQk(77, "c", 1, nullptr), nullptr);

  ASSERT_EQ(QkSimulateMenuQk(140), 1);
  QkRunPendingQk(100);
  // Guards the back() calls below, which are undefined on an empty vector.
  ASSERT_FALSE(gSeen.empty());
  EXPECT_EQ(gSeen.back().code, 135);
  // The event's value is the item's address, so a handler can reach the user data without looking
  // up the id.
  EXPECT_EQ(reinterpret_cast<QkMenuItem*>(gSeen.back().value)->userData, &window);
}

TEST_F(QkMenus, CategorySubmenusAreFoundAndSortedByName) {
  ASSERT_NE(AddMenuQk(7, "Effec&ts", nullptr), nullptr);
  ASSERT_NE(AddMenuItemQk(7, 300, "Top item", 1, nullptr), nullptr);
  const char* categories[] = {"Stylize", "&Blur/Sharpen", "color", "Distort"};
  // Passing 0 as the id lets the library choose one. The submenus are then found by name, and
  // MenuIdQk gives the id needed to add items to them.
  for (const char* c : categories) ASSERT_NE(AddSubMenuQk(7, 0, c, nullptr), nullptr);
  ASSERT_NE(AddMenuItemQk(7, 301, "Bottom item", 1, nullptr), nullptr);

  QkMenu* blur = FindSubMenuQk(7, "blur/sharpen");
  ASSERT_NE(blur, nullptr) << "found without regard to case or mnemonic";
  EXPECT_EQ(FindSubMenuQk(7, "Color"), FindSubMenuQk(7, "COLOR"));
  EXPECT_EQ(FindSubMenuQk(7, "Noise"), nullptr);
  EXPECT_NE(MenuIdQk(blur), 0);
  EXPECT_NE(AddMenuItemQk(MenuIdQk(blur), 0, "AE Fast Blur", 167, nullptr), nullptr);

  SortSubMenusQk(7);
  MakeMenuBarQk();
  // Two items plus four submenus make 6. The items were added first and last, so sorting must move
  // entries 1 to 4 only.
  ASSERT_EQ(CountMenuEntriesQk(7), 6);
  EXPECT_EQ(MenuEntryQk(7, 0)->id, 300) << "items keep their places";
  EXPECT_EQ(MenuEntryQk(7, 5)->id, 301);
  std::vector<std::string> order;
  for (LONG i = 1; i <= 4; ++i) order.push_back(MenuItemTextQk(MenuEntryQk(7, i)->id));
  // The order ignores case and the "&". By plain byte values "color" would come last, because a
  // lowercase "c" sorts after the capital "S" of "Stylize".
  EXPECT_EQ(order, (std::vector<std::string>{"&Blur/Sharpen", "color", "Distort", "Stylize"}));
  EXPECT_EQ(MenuEntrySubMenuQk(MenuEntryQk(7, 1)), blur);
  EXPECT_EQ(CountMenuEntriesQk(MenuIdQk(blur)), 1);
}

TEST_F(QkMenus, BuildingAMenuAgainReplacesItInPlace) {
  BuildFile();
  ASSERT_NE(AddMenuQk(4, "&Edit", nullptr), nullptr);
  // Adding a menu under an id already in use discards the old one with its items and submenus.
  // That is why item id 100 can be used again just below, where a duplicate would otherwise be
  // refused.
  ASSERT_NE(AddMenuQk(1, "&File", nullptr), nullptr);
  EXPECT_EQ(FindMenuItemQk(100), nullptr) << "the old menu's items went with it";
  EXPECT_EQ(FindMenuQk(20), nullptr);
  EXPECT_NE(AddMenuItemQk(1, 100, "&New", 2, nullptr), nullptr);
  MakeMenuBarQk();
}

// ---- The Qt menus behind the records ----

TEST_F(QkMenus, TheScreenShowsTheChangesOnlyWhenTheBarIsMadeOrAMenuOpens) {
  BuildFile();
  // The dots exist only in the shown text: the record of item 100 still reads "&New", as the first
  // test checks.
  EXPECT_EQ(std::string(QkMenuShownTextQk(100)), "&New...") << "dialog items end in \"...\"";
  EXPECT_EQ(QkMenuShownEnabledQk(100), 1);
  EnableMenuItemQk(100, 0);
  SetMenuItemTextQk(103, "&Close All");
  // Setters change the records alone. The Qt menu keeps its old state until MakeMenuBarQk, or the
  // opening of the menu, copies the records across.
  EXPECT_EQ(QkMenuShownEnabledQk(100), 1) << "not shown yet";
  EXPECT_EQ(std::string(QkMenuShownTextQk(103)), "&Close");
  MakeMenuBarQk();
  EXPECT_EQ(QkMenuShownEnabledQk(100), 0);
  EXPECT_EQ(std::string(QkMenuShownTextQk(103)), "&Close All");

  // What the program does on event 16 is on screen before the menu is drawn.
  gOnMenuShow = [](LONG) { SetMenuItemTextQk(111, "&Quit"); };
  // Triggering opens the menu first, so the hook's new text is already on screen here without a
  // call to MakeMenuBarQk.
  ASSERT_EQ(QkTriggerShownMenuItemQk(111), 1);
  EXPECT_EQ(std::string(QkMenuShownTextQk(111)), "&Quit");
  ASSERT_EQ(gSeen.size(), 1u) << "the trigger only queues the choice";
  EXPECT_EQ(gSeen[0].type, QK_EV_MENU_SHOW);
  QkRunPendingQk(100);
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[1].type, QK_EV_MENU);
  EXPECT_EQ(gSeen[1].code, 13);
  EXPECT_EQ(gSeen[1].value, reinterpret_cast<uintptr_t>(FindMenuItemQk(111)));

  EXPECT_EQ(QkTriggerShownMenuItemQk(100), 0) << "disabled on screen";
  EnableMenuQk(20, 0);
  // Needed so that the disabled submenu reaches the Qt menus, which the trigger goes by.
  MakeMenuBarQk();
  EXPECT_EQ(QkTriggerShownMenuItemQk(130), 0) << "its submenu is off";
  EXPECT_EQ(QkMenuShownEnabledQk(MenuEntryQk(1, 3)->id), 0);
}

// BuildFile has already made the bar, so these changes must reach Qt menus that exist. Item 112
// has to appear, and 103 has to vanish, which reads as an empty shown text.
TEST_F(QkMenus, ItemsAddedOrRemovedAfterTheBarWasShownFollowOnScreen) {
  BuildFile();
  ASSERT_NE(AddMenuItemQk(1, 112, "&Late", 9, nullptr), nullptr);
  RemoveMenuItemQk(103);
  SortSubMenusQk(1);
  MakeMenuBarQk();
  EXPECT_EQ(std::string(QkMenuShownTextQk(112)), "&Late");
  EXPECT_EQ(std::string(QkMenuShownTextQk(103)), "");
  ASSERT_EQ(QkTriggerShownMenuItemQk(112), 1);
  QkRunPendingQk(100);
  EXPECT_EQ(gSeen.back().code, 9);
}

// ---- Pop-up menus of menu buttons ----

std::vector<QkEvent> gGadgetEvents;
// Stores a copy of the event, since the pointer belongs to the caller. SetUp does not clear
// gGadgetEvents, so the test empties it itself.
intptr_t PaletteCallback(QkEvent* e) {
  if (e->type == QK_EV_GADGET) gGadgetEvents.push_back(*e);
  return 0;
}

// Items are added between InitPopupMenuQk and EndPopupMenuQk, with 0 naming the top level and
// other ids naming submenus. Pop-up ids are separate from the bar's, so 103 can exist in both.
TEST_F(QkMenus, PopupItemsKeepTheirOwnIdsAndReportThemThroughTheGadget) {
  BuildFile();
  InitPopupMenuQk();
  const TagItem check[] = {Tag(QK_TAG_CHECKABLE), Tag(TAG_DONE)};
  const TagItem sep[] = {Tag(QK_TAG_SEPARATOR), Tag(TAG_DONE)};
  ASSERT_NE(AddPopupItemQk(0, 1, "Show Paths", check), nullptr);
  ASSERT_NE(AddPopupSubMenuQk(0, 135, "Tracker Source"), nullptr);
  ASSERT_NE(AddPopupItemQk(135, 6, "Background Clip", check), nullptr);
  ASSERT_NE(AddPopupSubMenuQk(135, 131, "Deeper"), nullptr) << "submenus nest";
  ASSERT_NE(AddPopupItemQk(131, 25, "None", nullptr), nullptr);
  ASSERT_NE(AddPopupItemQk(0, 8, nullptr, sep), nullptr);
  ASSERT_NE(AddPopupItemQk(0, 103, "Same id as a bar item", nullptr), nullptr);
  EXPECT_EQ(AddPopupItemQk(99, 2, "no such submenu", nullptr), nullptr);
  QkMenu* popup = EndPopupMenuQk();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(AddPopupItemQk(0, 3, "after the end", nullptr), nullptr);
  EXPECT_STREQ(MenuItemTextQk(103), "&Close") << "the bar's item 103 is another item";

  // The button needs a displayed palette around it, because a pop-up choice is reported as an
  // event of that gadget to the palette's callback.
  InitPaletteQk();
  InitGroupQk();
  QkItem* button = AddGadgetQk(16, QK_POS_FIRST, 0, QK_GK_BUTTON, 0, "M", nullptr);
  ASSERT_NE(button, nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem ptags[] = {Tag(QK_TAG_CALLBACK, QkTagValue(&PaletteCallback)), Tag(TAG_DONE)};
  QkPalette* palette = EndPaletteQk(41, "Tracker", ptags);
  ASSERT_NE(palette, nullptr);
  const TagItem show[] = {Tag(QK_TAG_WINDOW_KIND, QK_WIN_FLOATING), Tag(TAG_DONE)};
  DisplayPaletteQk(show);
  QkRunPendingQk(100);
  // Drops gadget events that showing the palette may have caused, so the count below covers the
  // choices alone.
  gGadgetEvents.clear();

  CheckPopupItemQk(popup, 6, 1);
  EXPECT_TRUE(FindPopupItemQk(popup, 6) != nullptr);
  EXPECT_EQ(FindPopupItemQk(popup, 7), nullptr);
  EnablePopupItemQk(popup, 1, 0);
  EXPECT_EQ(QkSimulatePopupQk(popup, button, 1), 0) << "disabled";
  EXPECT_EQ(QkSimulatePopupQk(popup, button, 8), 0) << "a separator";
  // Item 25 lies two submenus down, under 131 inside 135, yet it is chosen by its id alone. Its
  // event has the button's id 16 as code and 25 as value.
  EXPECT_EQ(QkSimulatePopupQk(popup, button, 25), 1);
  EXPECT_EQ(QkSimulatePopupQk(popup, button, 103), 1);
  QkRunPendingQk(100);
  ASSERT_EQ(gGadgetEvents.size(), 2u);
  EXPECT_EQ(gGadgetEvents[0].code, 16);
  EXPECT_EQ(gGadgetEvents[0].value, 25u) << "the event carries the item id";
  EXPECT_EQ(gGadgetEvents[0].window, palette);
  EXPECT_EQ(gGadgetEvents[1].value, 103u);
  for (const Seen& s : gSeen) EXPECT_NE(s.type, QK_EV_MENU) << "a pop-up choice is no menu command";

  ShowPopupMenuQk(popup, button);  // offscreen: opens and stays open without a choice
  FreePopupMenuQk(popup);
  EXPECT_EQ(FindPopupItemQk(popup, 6), nullptr) << "a freed pop-up is no longer known";
  // Frees the same pop-up a second time on purpose: the library must recognise a pointer it no
  // longer knows and leave it alone.
  FreePopupMenuQk(popup);
  ClosePaletteQk(palette);
  QkRunPendingQk(100);
}

}  // namespace
