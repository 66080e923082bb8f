#include "effects.h"

#include "document/document_services.h"
#include "effects/plugininstance_pending.h"

List PluginList;

// The effect hosts come with the effects; until then the scan only notes what it saw and
// no effect is registered.
intptr_t ColorCorrectionEntry(LONG, void*) { return 0; }
intptr_t StabilizeEffectEntry(LONG, void*) { return 0; }

void RegisterEffectPaletteListener() {}

int ProbePluginFile(QkFileSpec file, ULONG, PluginScanRecord*) {
  DebugTraceQk("plug-in scan: %s", FileSpecToDosQk(file));
  return 1;
}

void RegisterInfoProcEffects(EffectEntryProc, PluginScanRecord*, LONG) {}
void ReadPsInfoFile(List*) {}
void SortEffectsMenu(UWORD) {}
void FreePluginList(List*) {}

void InstallEffectsServices() {
  DocumentServices.PluginInstanceObject = [](void* instance) { return static_cast<PluginInstance*>(instance)->object; };
}
