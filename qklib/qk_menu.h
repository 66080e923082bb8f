// qk_menu.h - the menu bar and pop-up menus (qk_menu.cpp).
#pragma once

#include "qk_tags.h"
#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Menus (qk_menu.cpp)
// ---------------------------------------------------------------------------------------
struct QkMenu;
struct QkMenuItem {
  LONG id;
  LONG code;        // the command code event 15 carries
  void* userData;   // what the program hangs on the item (a window, a plug-in entry)
  QkMenu* menu;
  void* priv;
};
enum : uint32_t {
  QK_TAG_MENU = 0x702,            // the menu id an item is inserted into
  QK_TAG_CHANGING_TEXT = 0x703,
  QK_TAG_SEPARATOR = 0x705,
  QK_TAG_OPENS_DIALOG = 0x706,
  QK_TAG_CHECKABLE = 0x707,
  QK_TAG_SEPARATOR_ITEM = 0x70B,
  QK_TAG_ABOUT_ITEM = 0x70D,
  QK_TAG_HELP_MENU = 0x70E,
  QK_TAG_USER_DATA_ITEM = 0x70F,  // the item's user data
};
enum : uint32_t {
  QK_TAG_MENU_ITEM_ID = 0x710,    // InsertMenuItemQk: the new item's id (else the library picks one)
};

// The menu bar is built from menus (ids chosen by the program, unique), their items (ids
// unique across the bar; 0 lets the library pick one) and submenus. Texts are texts or
// string ids; "&" marks the mnemonic, "&&" is a literal "&". Nothing shows on screen
// until MakeMenuBarQk; choosing an item queues event 15 (code = the item's code, value =
// the QkMenuItem*); a menu about to open first sends event 16 (code = its menu id, value =
// its QkMenu*) to the main callback, at once, so the program can set its texts.
// Item tags (value 0 unless told): QK_TAG_SEPARATOR makes a separator, QK_TAG_CHECKABLE a
// check item, QK_TAG_OPENS_DIALOG shows "..." after the text, QK_TAG_ABOUT_ITEM and
// QK_TAG_HELP_MENU mark the About item and the Help menu, QK_TAG_USER_DATA_ITEM (value)
// sets the user data. Calls naming an unknown id do nothing (or return null / 0).
QkMenu* AddMenuQk(LONG menuId, const char* title, const TagItem* tags);
// A submenu at the end of the menu parentId; menuId 0 lets the library pick the id.
QkMenu* AddSubMenuQk(LONG parentId, LONG menuId, const char* title, const TagItem* tags);
QkMenuItem* AddMenuItemQk(LONG menuId, LONG itemId, const char* text, LONG code, const TagItem* tags);
QkMenuItem* AddMenuSeparatorQk(LONG menuId, LONG itemId);
// An item added at run time to the menu that tag QK_TAG_MENU names (menuId when the tag is
// absent), at the end; QK_TAG_MENU_ITEM_ID gives its id when that id is free (else the
// library picks one). Null when the menu is unknown.
QkMenuItem* InsertMenuItemQk(LONG menuId, const char* text, LONG code, const TagItem* tags);
// Removes and frees an item (a submenu's title entry removes the whole submenu).
void RemoveMenuItemQk(LONG itemId);
void EnableMenuItemQk(LONG itemId, int enable);
// A whole menu of the bar, or a submenu together with its title entry.
void EnableMenuQk(LONG menuId, int enable);
void CheckMenuItemQk(LONG itemId, int check);
void SetMenuItemTextQk(LONG itemId, const char* textOrId);
void SetMenuItemUserDataQk(LONG itemId, void* data);
void* MenuItemUserDataQk(LONG itemId);
// The submenu of menuId whose title is text (compared without "&" and case), or null.
QkMenu* FindSubMenuQk(LONG menuId, const char* text);
// Sorts the submenus of menuId by title (without "&" and case); items and separators keep
// their places before, between and after them.
void SortSubMenusQk(LONG menuId);
// Shows the changes made to the menus.
void MakeMenuBarQk();

// Lookups.
// The id of the bar's n-th menu (from 0, in the bar's order), 0 past the end.
LONG MenuBarMenuIdQk(LONG index);
QkMenuItem* FindMenuItemQk(LONG itemId);
QkMenu* FindMenuQk(LONG menuId);
LONG MenuIdQk(QkMenu* menu);
// The menu's entries (items, separators and submenu title entries) in order: count, and
// the n-th from 0 (null past the end). A submenu's title entry has code 0.
LONG CountMenuEntriesQk(LONG menuId);
QkMenuItem* MenuEntryQk(LONG menuId, LONG index);
// The submenu a title entry opens, else null.
QkMenu* MenuEntrySubMenuQk(QkMenuItem* entry);
// Moves the menu's entry at index from (from 0) to index to; nothing for an index outside.
void MoveMenuEntryQk(LONG menuId, LONG from, LONG to);
int MenuItemEnabledQk(LONG itemId);    // 0 also for an unknown item
int MenuItemCheckedQk(LONG itemId);
int MenuItemIsSeparatorQk(QkMenuItem* item);
// The item's text as the program set it ("" for an unknown item or a separator).
const char* MenuItemTextQk(LONG itemId);
// The tags the item was made with, as flags: bit (tag - 0x700) for each of 0x703..0x70E.
ULONG MenuItemTagsQk(LONG itemId);
int MenuEnabledQk(LONG menuId);
const char* MenuTitleQk(LONG menuId);

// Pop-up menus of menu-button gadgets: their own ids, apart from the menu bar's. Between
// InitPopupMenuQk and EndPopupMenuQk, AddPopupItemQk and AddPopupSubMenuQk build the menu;
// parent 0 is its top level, else a submenu id given before. Choosing an item sends the
// gadget event (type 5, code = gadget id) to the gadget's palette with value = the item id.
void InitPopupMenuQk();
QkMenuItem* AddPopupItemQk(LONG parentId, LONG itemId, const char* text, const TagItem* tags);
QkMenu* AddPopupSubMenuQk(LONG parentId, LONG menuId, const char* title);
QkMenu* EndPopupMenuQk();
void FreePopupMenuQk(QkMenu* popup);  // accepts null
QkMenuItem* FindPopupItemQk(QkMenu* popup, LONG itemId);
void EnablePopupItemQk(QkMenu* popup, LONG itemId, int enable);
void CheckPopupItemQk(QkMenu* popup, LONG itemId, int check);
void SetPopupItemTextQk(QkMenu* popup, LONG itemId, const char* textOrId);
// Opens the pop-up under the gadget (it returns at once; a choice arrives as an event).
void ShowPopupMenuQk(QkMenu* popup, QkItem* gadget);
