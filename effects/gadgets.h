// The custom gadgets effect palettes share: the effect preview, the colour ramp, the curve
// editor, the colour box, the hue field, the histogram and the level slider. Own-interface
// modules get them through the gadget hook table of their interface record; their data
// records are laid out in effects/module_interface.h.
#pragma once

#include "effects/module_interface.h"
#include "qklib.h"

// Fills the table's slots 0 to 6; the rest stay null.
void FillGadgetHooks(VelmoGadgetHooks* table);

intptr_t HandlePreviewGadget(QkHookMessage* message);
intptr_t HandleColorRamp(QkHookMessage* message);
intptr_t HandleCurveEditor(QkHookMessage* message);
intptr_t HandleHueField(QkHookMessage* message);
intptr_t HandleHistogram(QkHookMessage* message);
intptr_t HandleLevelSlider(QkHookMessage* message);
// The colour box: the program's colour swatch, installed at start-up (its default traces
// that it is pending and draws nothing).
extern QkHook ColorBoxHook;
intptr_t HandleFrameBox(QkHookMessage* message);

// The coordinates box of a point parameter: one line of text ("x,y") in a bevelled box;
// a click reports a gadget event ending with its release. Setting the text redraws the box
// (the item must belong to the current palette).
intptr_t HandleCoordinatesBox(QkHookMessage* message);
void SetCoordinatesBoxText(QkItem* item, const char* text);
const char* CoordinatesBoxText(QkItem* item);

// Of gadgets of the current palette: the ramp's colours (0xRRGGBB, each byte / 255) and the
// level slider's values, each redrawn; the data record of a custom gadget (null for none).
void SetRampColors(LONG id, ULONG start, ULONG end);
void SetLevelSliderValues(LONG id, double value0, double value1, double value2);
void* GadgetDataOf(LONG id);

// The bevelled frame the gadgets share: left and right edges and the optional top and bottom
// lines dark, an inner right edge and inner bottom line in the middle shade, an inner left
// edge and inner top line light.
void DrawGadgetBevel(QkDrawInfo* info, LONG x, LONG y, LONG width, LONG height, bool topLine, bool bottomLine);

// The preview gadget's record: the native bitmap, whether it must be rendered again, the
// image last handed to it (owned by the instance) and the size style (1 to 5; 3 unless set).
struct PreviewGadgetData {
  QkNativeBitmap* bitmap;
  LONG stale;
  QkBitmap* image;
  LONG imageNew;
  LONG style;
};
// Width and height of a preview size style (1 to 5; others are style 3).
void PreviewStyleSize(LONG style, LONG* width, LONG* height);
