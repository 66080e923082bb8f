// The plug-in list: every effect the program knows, one PluginEntry each with its item in
// the Effects menu (one submenu per category). Filled at start-up by the scan of the plug-in
// folders, the built-in effects and the filter interpretation file "psinfo.ini".
#pragma once

#include "effects/effects.h"
#include "effects/module_interface.h"
#include "qklib.h"

// The interface record handed to the program's own effect procedures.
using PluginInterfaceRecord = VelmoRecord;
typedef intptr_t (*EffectEntryProc)(PluginInterfaceRecord* record, int32_t selector);

// One filter case of a Photoshop filter: input handling, output handling, two flags.
struct PhotoshopFilterCase {
  UBYTE input, output, flag1, flag2;
};

// One 16-bit field of a filter's parameter block described by "psinfo.ini".
struct InterpretedParameter {
  MinNode node;
  LONG kind;    // PSINFO_* (0: unknown, declares nothing)
  LONG width;   // always 1: a 16-bit field
  LONG offset;  // bytes into the parameter block; -1 when not given
  char* label;
  char* choices;  // Cycle only
  double a, b, c;
};

enum : LONG { PSINFO_UNKNOWN = 0, PSINFO_ANGLE = 1, PSINFO_SLIDER = 4, PSINFO_CHECK = 7, PSINFO_CYCLE = 8 };
enum : ULONG { PSINFO_INTERPRETED = 0x1, PSINFO_BACKGROUND_COLOR = 0x2, PSINFO_FOREGROUND_COLOR = 0x4 };

struct PhotoshopFilterData {
  ULONG modes;                    // 0xFFFF for filters described by PiMI
  PhotoshopFilterCase cases[7];
  ULONG interpretation;           // PSINFO_INTERPRETED ...
  LONG blockSize;                 // "Size"
  MinList parameters;             // InterpretedParameter
};

struct AfterEffectsData {
  ULONG version;      // eVER
  ULONG flags;        // aeFL
  ULONG globalFlags;  // eGLO
  UWORD information;  // eINF
};

struct PluginEntry {
  Node node;             // in PluginList
  LONG kind;             // PLUGIN_KIND_*
  char* category;        // the Effects submenu's text
  char* name;            // the item's text, or for an interpreted filter the lookup name
  char* shownName;       // an interpreted filter's "PS+ " name, else null
  QkMenuItem* menuItem;
  void* kindData;        // PhotoshopFilterData or AfterEffectsData; null for kind 1
  LONG versionMajor, versionMinor;
  LONG priority;         // larger first in the submenu
  QkPlugin plugin;       // file spec, load flags, entry name
  EffectEntryProc procedure;  // a built-in effect's; null for modules
  LONG index;            // inside an own-interface module
};

extern List PluginList;

// The per-file callback of the folder scan (EnumFilesQk): registers what the file declares;
// a file that is no module of this system, fails to load, has no entry, declares nonsense
// or dies while it is probed is skipped with a trace line. Always 1 (the scan goes on).
int ProbePluginFile(QkFileSpec file, ULONG fileType, PluginScanRecord* record);
// The scan of one plug-in folder and its sub-folders; nothing when it does not exist.
void ScanEffectModules(QkFileSpec folder, PluginScanRecord* record);
// Asks an entry procedure to describe its effects and registers each. plugin: the module's
// record, or null for a built-in procedure.
void RegisterInfoProcEffects(EffectEntryProc procedure, PluginScanRecord* record, QkPlugin* plugin);
// Finds or makes the category's submenu and adds the entry's item (code 167); the entry is
// appended to the list. 0 when the item cannot be made.
int AddPluginMenuEntry(PluginScanRecord* record, PluginEntry* entry, const char* category, const char* name);
void ShowScanProgress(PluginEntry* entry, PluginScanRecord* record);
// The entry by category and name (case-insensitive; the name may carry a trailing "..."),
// with the old "MAX Filters" names mapped to "3D Post"; null when there is none.
PluginEntry* FindPluginEntry(List* list, const char* category, const char* name);
// The filter interpretation file "psinfo.ini" of the program folder, or the file given.
void ReadPsInfoFile(List* list);
void ReadPsInfoFileFrom(List* list, QkFileSpec spec);
// Sorts the Effects menu: submenus by name, items by priority (larger first), Photoshop and
// After Effects items last.
void SortEffectsMenu(UWORD menuId);
// Frees every entry (the menu items stay to the menus).
void FreePluginList(List* list);

// The command code of the Effects menu items, and the Effects menu.
enum : LONG { EFFECT_MENU_COMMAND = 167, EFFECTS_MENU_ID = 7 };
