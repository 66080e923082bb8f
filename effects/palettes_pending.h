// The effect palettes and previews, whose own code is still to come: the standard
// parameters palette, its commands, the preview and the canvas picks. The instances call
// them by these names.
#pragma once

#include "qklib.h"

class PluginInstance;

// Builds and shows the standard palette of the instance; 1 when it is shown.
LONG BuildEffectPalette(PluginInstance* instance);
// Shows the instance's palette floating at its palette position.
intptr_t ShowEffectPalette(PluginInstance* instance, const TagItem* tags);
// Sets every gadget of the standard palette from the current values.
void UpdateEffectPaletteGadgets(PluginInstance* instance);
// The standard palette's event callback.
intptr_t HandleEffectPaletteEvent(QkEvent* event);
// 1 About, 2 Reset, 3 Dialog, 4 Remove, 5 toggle Enabled.
void PaletteCommand(PluginInstance* instance, LONG command);
// Keeps scaled copies of the frame's source, mask and G-buffers for the preview.
void CapturePreviewSource(PluginInstance* instance, QkBitmap* source, QkBitmap* mask, QkGBuffer** gbuffers,
                          const QkRect* rect);
// Renders the preview again (render 1) or shows the last one (0).
void RefreshEffectPreview(PluginInstance* instance, LONG render);
// Ends a pending canvas pick (of the instance, or any when null).
void CancelEffectPicks(PluginInstance* instance);
