// The effect palettes: the standard parameters palette built from an instance's parameter
// list (one row of gadgets a parameter, pages, an optional live preview, the About, Reset,
// Dialog, Remove and Enabled buttons), its events and commands, the preview of the effect
// on a scaled copy of the last frame, and the canvas picks of colours, points and G-buffer
// values through the Eye Dropper and the Pick tool.
#pragma once

#include "qklib.h"

class PluginInstance;
struct Channel;

// Gadget ids of the standard palette.
enum : LONG {
  EFFECT_GADGET_FIRST = 30000,  // parameter gadgets, upward in parameter order
  EFFECT_GADGET_RESET = 29990,
  EFFECT_GADGET_ABOUT = 29991,
  EFFECT_GADGET_DIALOG = 29992,
  EFFECT_GADGET_REMOVE = 29993,
  EFFECT_GADGET_ENABLED = 29994,
  EFFECT_GADGET_PAGE = 29900,   // + page, at most 10 pages
};
// The standard palettes' id.
constexpr LONG EFFECT_PALETTE_ID = 600;

// Builds and shows the standard palette of the instance; 1 when it is shown.
LONG BuildEffectPalette(PluginInstance* instance);
// Shows the instance's palette floating at its palette position.
intptr_t ShowEffectPalette(PluginInstance* instance, const TagItem* tags);
// Sets every gadget of the standard palette from the current values.
void UpdateEffectPaletteGadgets(PluginInstance* instance);
// An instance's UpdatePalette on the standard palette: its gadgets from the current values
// when the palette is open, then the preview rendered again when refresh is set; 1.
LONG UpdateStandardEffectPalette(PluginInstance* instance, LONG refresh);
// The standard palette's event callback (own-interface modules get it for theirs).
intptr_t HandleEffectPaletteEvent(QkEvent* event);
// 1 About, 2 Reset, 3 Dialog, 4 Remove, 5 toggle Enabled.
void PaletteCommand(PluginInstance* instance, LONG command);
// Turns the effect on or off (one undo step "Effect Enable Change").
void SetEffectEnabled(PluginInstance* instance, LONG on);
// Removes the effect: a standalone effect object goes, a list effect leaves its shape's list
// (with the shape's "Effects" group when it was the last). One undo step "Delete".
void DeleteEffect(PluginInstance* instance);
// Keeps scaled copies of the frame's source, mask and G-buffers for the preview.
void CapturePreviewSource(PluginInstance* instance, QkBitmap* source, QkBitmap* mask, QkGBuffer** gbuffers,
                          const QkRect* rect);
// Renders the preview again (render 1) or shows the last one (0).
void RefreshEffectPreview(PluginInstance* instance, LONG render);
// The frame set-up's preview step of every host: captures the frame for an open palette's preview
// when one is due and marks the context once a capturing instance has run; 1 when the preview
// was rendered again.
int PreviewAtFrameSetup(PluginInstance* instance, QkBitmap* source, QkBitmap* mask, QkGBuffer** gbuffers,
                        const QkRect* work);
// Hands a rendered preview to the preview gadget and draws it.
void DrawEffectPreview(PluginInstance* instance, QkBitmap* bitmap);
// Keys the channel (a group: every value channel in it) at the effect's time, marks the
// object changed and posts an outline change.
void EffectParameterChanged(PluginInstance* instance, Channel* channel);

// Canvas picks: at most one is pending. The callback hears the instance and the parameter
// once the pick ends.
typedef void (*EffectPickCallback)(PluginInstance* instance, void* parameter);
void StartColorPick(PluginInstance* instance, void* parameter, QkItem* gadget, QkItem* pickGadget,
                    EffectPickCallback callback);
void StartPointPick(PluginInstance* instance, void* parameter, QkItem* gadget, QkItem* pickGadget,
                    EffectPickCallback callback);
void StartGBufferPick(PluginInstance* instance, void* parameter, QkItem* gadget, QkItem* pickGadget,
                      EffectPickCallback callback);
// Ends a pending canvas pick (of the instance, or any when null).
void CancelEffectPicks(PluginInstance* instance);
// Ends a pending pick because the user chose another tool (the tool stays).
void CancelEffectPicksForTool();
// The instance a pick is pending for, or null.
PluginInstance* EffectPickInstance();

// The text shortened in the middle to at most 34 characters, as the text gadgets show it.
void ShortenEffectText(const char* text, char* out, size_t size);
