// Effects and plug-in hosts: what start-up and quit call.
#pragma once

#include "qklib.h"

// Handed to the plug-in folder scan and to the registration of the built-in effects.
struct PluginScanRecord {
  List* pluginList;
  QkDrawInfo* splashInfo;  // null when the splash could not be drawn
  LONG statusX, statusY, statusWidth, statusHeight;
  UWORD effectsMenuId;     // advanced as Effects menu entries are added
  UWORD nextMenuItemId;
};

extern List PluginList;

typedef intptr_t (*EffectEntryProc)(LONG selector, void* data);
intptr_t ColorCorrectionEntry(LONG selector, void* data);
intptr_t StabilizeEffectEntry(LONG selector, void* data);

// Puts the effect hosts' calls into the services of the layers below them; the program does
// it once at start-up.
void InstallEffectsServices();

void RegisterEffectPaletteListener();
// The per-file callback of the plug-in folder scan.
int ProbePluginFile(QkFileSpec file, ULONG fileType, PluginScanRecord* record);
void RegisterInfoProcEffects(EffectEntryProc entry, PluginScanRecord* record, LONG flags);
void ReadPsInfoFile(List* pluginList);
void SortEffectsMenu(UWORD effectsMenuId);
void FreePluginList(List* pluginList);
