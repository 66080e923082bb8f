#include "effects/effects.h"

#include "document/document_services.h"
#include "effects/effectop.h"
#include "effects/plugininstance.h"
#include "objects/object_services.h"
#include "view/view_services.h"

void InstallEffectsServices() {
  DocumentServices.PluginInstanceObject = [](void* instance) { return static_cast<PluginInstance*>(instance)->object; };
  DocumentServices.CollectEffectGBufferNeeds = CollectEffectGBufferNeeds;
  DocumentServices.CloseObjectEffectPalettes = CloseObjectEffectPalettes;
  ObjectServices.NewEffectOp = NewEffectOp;
  ViewServices.SetEffectPalettesShown = SetEffectPalettesShown;
}
