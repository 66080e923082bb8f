// The temporary view tools: the Magnifier zooms the current document window in at a click,
// out at an Alt-click or to a dragged rectangle; the Move tool pans it by dragging; the Eye
// Dropper picks the paint colour (with Alt the background colour) from the frame, a pixel, a
// 3 x 3 average or the average over a dragged rectangle, as the view's channels show it.
// Choosing any of them parks the drawing tool, which comes back as it was.
#pragma once

#include "tools/tools.h"

struct ChangeListener;
struct DocumentWindow;

enum : LONG {
  TOOL_MAGNIFIER = 21,
  TOOL_EYE_DROPPER = 22,
  TOOL_MOVE = 23,
  MAGNIFIER_ZOOM_POPUP = 21 * 50 + 1,
  EYE_DROPPER_AREA_SAMPLE = 22 * 50 + 1,
  // The zoom pop-up's entries: 1..15 the zooms, 16 a separator, 17 any other zoom.
  ZOOM_ENTRY_COUNT = 15,
  ZOOM_ENTRY_OTHER = 17,
};
enum : LONG { CURSOR_ZOOM_IN = 1080, CURSOR_ZOOM_OUT = 1090, CURSOR_MOVE = 1070, CURSOR_EYE_DROPPER = 1100 };

// The pop-up's zooms in percent, entry 1 first.
extern const double ZoomFactorPercent[ZOOM_ENTRY_COUNT];
// The entry (1-based) showing the 16.16 zoom: the first within 0.01 percent of it, else 17.
LONG ZoomFactorEntry(LONG zoom);
// The Magnifier's pop-up shows the current window's zoom (disabled and " --" without one);
// nothing while the Tool Options palette is closed.
void ShowZoomFactor();

// A dotted rectangle (2 pixels on, 2 off) between two document points into the window's
// tool-feedback overlay; nothing when it is zero pixels wide or high on the screen.
void DrawDottedRect(DocumentWindow* window, double x0, double y0, double x1, double y1);

struct MagnifierTool : Tool {
  MagnifierTool();
  ~MagnifierTool() override;
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseMove(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseUp(Document* document, double x, double y, ULONG qualifiers) override;
  void Idle(Document* document, double x, double y, ULONG qualifiers) override;
  void BuildOptions() override;
  void OptionsEvent(QkEvent* event) override;

  LONG pressed = 0;
  LONG dragging = 0;
  ChangeListener* listener = nullptr;
};

struct MoveTool : Tool {
  MoveTool();
  ~MoveTool() override;
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseMove(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseUp(Document* document, double x, double y, ULONG qualifiers) override;
};

// Area Sample: a click averages the 3 x 3 pixels round it; for the program run.
extern LONG EyeDropperAreaSample;

struct EyeDropperTool : Tool {
  EyeDropperTool();
  ~EyeDropperTool() override;
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseMove(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseUp(Document* document, double x, double y, ULONG qualifiers) override;
  void BuildOptions() override;
  void OptionsEvent(QkEvent* event) override;

  LONG active = 0;
  LONG areaDrag = 0;
  LONG toBackground = 0;
  double savedBackground[4] = {0, 0, 0, 0};
  double savedForeground[4] = {0, 0, 0, 0};
  double sample[4] = {0, 0, 0, 0};

 private:
  // Both colours as they were at mouse-down; the sample becomes the target's.
  void RestoreColors(LONG dragging);
  void SetTarget(LONG dragging);
};
