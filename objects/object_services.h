// What the paint objects need of the layers above them: the document windows' overlays for
// outline feedback, and the effects for the effect entries of shapes. Each layer puts its own
// calls in at start-up; until then each call does the least the objects need alone.
#pragma once

#include <cstddef>

#include "qklib.h"

struct Channel;
struct Document;
struct DocumentWindow;
struct ObjectNode;
struct OperationBody;

struct ObjectServiceCalls {
  // Opens overlay record id on the current document window: 1, or 0 when there is no
  // window to draw on (alone: 0).
  LONG (*OverlayBegin)(LONG id);
  void (*OverlayEnd)();
  // Document to window coordinates of the current window, in place (alone: unchanged).
  void (*ViewTransformPoint)(double* x, double* y);
  // A line that stands out from what is under it (weight a, 0..255).
  LONG (*OverlayLineContrast)(double x0, double y0, double x1, double y1, LONG a);
  // A new effect operation for the object; loading: its body is read next. Null when it
  // cannot be made (alone: without the effects' calls, none can be).
  OperationBody* (*NewEffectOp)(ObjectNode* object, LONG loading);
  // The tracker manager's StopAnalysis, when there is a manager (alone: nothing to stop).
  void (*TrackerStopAnalysis)();
  // The Color Picker on the colour (red, green, blue, alpha 0..1; channel 0: the whole
  // picker): nonzero when confirmed (alone: no picker, nothing changes, 0).
  LONG (*RunColorPickerDialog)(double* color, LONG channel);
  // The colour swatch gadget's hook (alone: null, the swatch is a plain custom gadget).
  QkHook ColorSwatchHook;
  // The Shadow Options preview's window onto its private document: Transparent view at zoom
  // 1 into the display bitmap, which stays the caller's (alone: there are no windows, null);
  // its whole rectangle composed with it as the current window; and freeing it.
  DocumentWindow* (*OpenPreviewWindow)(Document* document, QkNativeBitmap* display);
  void (*RenderPreviewWindow)(DocumentWindow* window);
  void (*FreePreviewWindow)(DocumentWindow* window);

  // Single pixels of overlay feedback: one that stands out from what is under it, one
  // tinted red (alone: nothing is drawn).
  void (*OverlayPlotContrast)(LONG x, LONG y);
  void (*OverlayPlotRedTinted)(LONG x, LONG y);

  // Document windows: the cursor of the current window by id (alone: nothing).
  void (*SetDocumentWindowCursor)(LONG cursorId);
};

extern ObjectServiceCalls ObjectServices;
// The calls as they stand before any layer puts its own in, and each one's name and layer.
struct ServiceHookInfo;
extern const ObjectServiceCalls ObjectServiceDefaults;
extern const ServiceHookInfo ObjectServiceHooks[];
extern const size_t ObjectServiceHookCount;
