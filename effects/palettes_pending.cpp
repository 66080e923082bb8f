// Least bodies of the effect palettes until they are built; each says it was reached in the
// trace. Weak, so the real ones replace them.
#include "effects/effects.h"
#include "effects/palettes_pending.h"

#define PENDING [[gnu::weak]]

PENDING LONG BuildEffectPalette(PluginInstance*) {
  DebugTraceQk("pending: BuildEffectPalette");
  return 1;
}
PENDING intptr_t ShowEffectPalette(PluginInstance*, const TagItem*) {
  DebugTraceQk("pending: ShowEffectPalette");
  return 0;
}
PENDING void UpdateEffectPaletteGadgets(PluginInstance*) { DebugTraceQk("pending: UpdateEffectPaletteGadgets"); }
PENDING intptr_t HandleEffectPaletteEvent(QkEvent*) {
  DebugTraceQk("pending: HandleEffectPaletteEvent");
  return 0;
}
PENDING void PaletteCommand(PluginInstance*, LONG command) { DebugTraceQk("pending: PaletteCommand %d", (int)command); }
PENDING void CapturePreviewSource(PluginInstance*, QkBitmap*, QkBitmap*, QkGBuffer**, const QkRect*) {
  DebugTraceQk("pending: CapturePreviewSource");
}
PENDING void RefreshEffectPreview(PluginInstance*, LONG) { DebugTraceQk("pending: RefreshEffectPreview"); }
PENDING void CancelEffectPicks(PluginInstance*) { DebugTraceQk("pending: CancelEffectPicks"); }
PENDING void RegisterEffectPaletteListener() { DebugTraceQk("pending: RegisterEffectPaletteListener"); }
