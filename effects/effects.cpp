/*
 * Joins the effect and plug-in code to the document, object, view, timeline and tool layers by
 * storing function pointers in their service tables. A layer then calls effects through its own
 * table, so the pointers must be stored before the first such call.
 */
#include "effects/effects.h"

#include "document/document_services.h"
#include "effects/effectop.h"
#include "effects/effectpalette.h"
#include "effects/plugininstance.h"
#include "objects/object_services.h"
#include "timeline/timeline_services.h"
#include "tools/tool_services.h"
#include "view/view_services.h"

void InstallEffectsServices() {
  DocumentServices.PluginInstanceObject = [](void* instance) { return static_cast<PluginInstance*>(instance)->object; };
  DocumentServices.CollectEffectGBufferNeeds = CollectEffectGBufferNeeds;
  DocumentServices.CloseObjectEffectPalettes = CloseObjectEffectPalettes;
  ObjectServices.NewEffectOp = NewEffectOp;
  ViewServices.SetEffectPalettesShown = SetEffectPalettesShown;
  TimelineServices.SetEffectsHostContext = SetEffectsHostContext;
  ToolServices.CancelEffectPicks = CancelEffectPicksForTool;
  // An effect's row in the timeline stands for its entry in the object's effects list.
  TimelineServices.EffectEntryOfGroup = [](Channel* group) -> EffectEntry* {
    // These tests must come before the cast, which holds for groups owned by a plug-in.
    if (!group || group->ownerKind != OWNER_PLUGIN_GROUP || !group->owner) return nullptr;
    return static_cast<PluginInstance*>(group->owner)->listEntry;
  };
}
