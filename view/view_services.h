// What the document windows need of the layers above them: the current tool, which the
// pointer and the tablet reach in document coordinates; the Coordinates palette's read-outs;
// the motion tracker, which sees the pointer first; the effect palettes; the RAM player; the
// 3D link's mesh overlay. Each layer puts its own calls in at start-up; until then each call
// does the least the windows need alone (there is no tool, no tracker manager, nothing to
// show).
#pragma once

#include <cstddef>

#include "qklib.h"

struct Document;
struct DocumentWindow;
struct DisplayCompositor;

// Flags of a tool the display reads.
enum : ULONG { TOOL_PAINTS_WITH_BRUSH = 0x1, TOOL_CROSS_HAIRS = 0x2, TOOL_NO_GRID_SNAP = 0x4 };

struct ViewServiceCalls {
  // Tools: 1 with the current tool's number (1..24; 20 or less draw), pointer shape and
  // flags, 0 when there is none; Tool::MouseDown, MouseMove, MouseUp and Idle of it.
  LONG (*CurrentToolInfo)(LONG* index, LONG* cursor, ULONG* flags);
  void (*ToolMouseDown)(Document* document, double x, double y, ULONG qualifier);
  void (*ToolMouseMove)(Document* document, double x, double y, ULONG qualifier);
  void (*ToolMouseUp)(Document* document, double x, double y, ULONG qualifier);
  void (*ToolIdle)(Document* document, double x, double y, ULONG qualifier);

  // The Coordinates palette: the pointer's position and the pixel under it (a negative
  // component is shown empty); blanking every read-out.
  void (*ShowCoordinatesXY)(LONG x, LONG y);
  void (*ShowCoordinatesPixel)(const QkFloatRGB* pixel);
  void (*ClearCoordinatesReadout)();

  // The tracker manager: TrackerManager::SetCurrentSet (the document's set at its time, or
  // none for a null document), DrawOverlays, MouseDown, MouseUp and MouseDrag (nonzero when
  // the tracker took the pointer), StopAnalysis.
  void (*TrackerSetCurrentSet)(Document* document, double time);
  void (*TrackerDrawOverlays)(DocumentWindow* window);
  LONG (*TrackerMouseDown)(DocumentWindow* window, double x, double y, ULONG qualifier);
  LONG (*TrackerMouseUp)(DocumentWindow* window);
  LONG (*TrackerMouseDrag)(DocumentWindow* window, double x, double y, ULONG qualifier);
  void (*TrackerStopAnalysis)();

  // Effects: closes (0) or reopens (1) the effect parameter palettes around a change of the
  // current document.
  void (*SetEffectPalettesShown)(LONG shown);

  // RAM player: RamPlayer::CloseAll.
  void (*RamPlayerCloseAll)();

  // 3D link: the texture-coordinate mesh over a recomposed window rectangle.
  void (*DrawMeshOverlay)(DocumentWindow* window, const DisplayCompositor* compositor);
};

extern ViewServiceCalls ViewServices;
// The calls as they stand before any layer puts its own in, and each one's name and layer.
struct ServiceHookInfo;
extern const ViewServiceCalls ViewServiceDefaults;
extern const ServiceHookInfo ViewServiceHooks[];
extern const size_t ViewServiceHookCount;
