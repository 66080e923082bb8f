// What the engine needs of the layers above it: the document windows, the tools, the
// tracker, the RAM player and the 3D link. Each layer puts its own calls in at start-up;
// until then each call does the least painting needs on its own (the default).
#pragma once

#include <cstddef>

#include "qklib.h"

struct Channel;
struct CloneRecord;
struct Document;
struct DocumentWindow;
struct ObjectNode;
struct OnionSettings;

// How the current document window shows the document: the part of it shown (document
// pixels), the zoom (16.16), the display bitmap's size and the document-to-window mapping
// (window = document x scale + offset).
struct WindowView {
  QkRect visible;
  LONG zoom;
  LONG width, height;
  double scaleX, offsetX, scaleY, offsetY;
};

// Overlay plots of the selection outline.
enum : LONG { OVERLAY_PLOT_WHITE = 0, OVERLAY_PLOT_BLACK = 1 };

struct EngineServiceCalls {
  // Document windows (of the current window unless one is named). The view mode (0-8) of
  // the current window, -1 when there is none (alone: -1).
  LONG (*CurrentWindowViewMode)();
  // Takes away the current window's overlay records with the id (0: all), flushing them
  // when asked (alone: nothing).
  void (*OverlayErase)(LONG id, LONG flush);
  // Opens (counts up) a drawing context on the current window's display: 1, or 0 when
  // it cannot be drawn into (alone: 0, there is no window); and closes it.
  LONG (*BeginWindowDraw)();
  void (*EndWindowDraw)();
  // Copies the current window's overlay dirty rectangle to the screen (alone: nothing).
  void (*ViewFlushDirtyRect)();
  // Recomposes and shows the rectangle (null: all) in every window of the document.
  void (*RedrawDocumentRect)(Document* document, const QkRect* rect);
  // A window's onion-skin settings and its flags word (alone: null, no window shows onion
  // skin); recomposing, freeing the overlays and redrawing the display of a window.
  OnionSettings* (*WindowOnion)(DocumentWindow* window, ULONG** windowFlags);
  void (*RenderWindowRect)(DocumentWindow* window, const QkRect* rect);
  void (*OverlayFreeAll)(DocumentWindow* window);
  void (*UpdateWindowDisplay)(DocumentWindow* window);
  // The current window's view (0, and nothing filled, when there is none; alone: 0).
  LONG (*CurrentWindowView)(WindowView* view);
  // Overlay record id on the current window with room for capacity plots (0: the
  // default): 1, or 0 when there is no window to draw on (alone: 0); plots into it in
  // window pixels; recolouring the records with the id as marching ants at the phase, then
  // flushing (alone: nothing).
  LONG (*OverlayBegin)(LONG id, LONG capacity);
  void (*OverlayPlot)(LONG kind, LONG x, LONG y);
  void (*OverlayMarch)(LONG id, LONG phase);

  // Tools: Tool::Finish of the current tool and of the parked drawing tool (alone:
  // nothing); the current tool's number and object, as the paint-state snapshot keeps them
  // (alone: 0 and null, and nothing to put back).
  void (*FinishTools)(LONG redraw);
  void (*GetToolState)(LONG* index, void** tool);
  void (*SetToolState)(LONG index, void* tool);

  // Motion tracker, when there is a tracker manager (alone: there is none):
  // TrackerManager::DrawOverlays and TrackerManager::SetTime.
  void (*TrackerDrawOverlays)();
  void (*TrackerSetTime)(double time);

  // RAM player (alone: no RAM clip holds anything): RamPlayer::RefreshFrame,
  // RamPlayer::SyncDocumentTime, RamPlayer::RefreshTimeGadgets, RamPlayer::HasFrame,
  // RamPlayer::CopyFrame.
  void (*RamPlayerRefreshFrame)(Document* document, QkBitmap* frame, double time);
  void (*RamPlayerSyncDocumentTime)();
  void (*RamPlayerRefreshTimeGadgets)();
  LONG (*RamPlayerHasFrame)(Document* document, double time);
  void (*RamPlayerCopyFrame)(Document* document, QkBitmap* frame, double time);

  // 3D link (alone: there is no client): NotifyMaxTime, NotifyMaxTextureChanged.
  void (*NotifyMaxTime)(Document* document);
  void (*NotifyMaxTextureChanged)(Document* document);

  // The program: the "Requesters" keyboard-command group modal palettes take (alone: none).
  const QkKeyGroup* (*RequestersKeyGroup)();

  // Document windows: the clone-source cross in every window of a document (overlay 6) and
  // taking it away again (alone: there is no window).
  void (*PlotCloneMarker)(Document* document, double x, double y);
  void (*EraseCloneMarkers)(Document* document);
  // The Modes palette and the display: the clone-source pick is over, the source time shown
  // as text (alone: nothing shows it).
  void (*EndClonePick)(const char* sourceTime);
  // Timeline: shows and selects the channels (alone: there is no timeline).
  void (*ShowTimelineChannels)(Channel* const* channels, LONG count);

  // Paint objects: the clone record an object's shape paints with (paint sources 3 to 5),
  // else null (alone: no shape is built, none); a new clone source point for an object's
  // shape, keyed (alone: nothing).
  CloneRecord* (*ObjectCloneRecord)(ObjectNode* object);
  void (*SetObjectCloneSource)(ObjectNode* object, Document* source, double x, double y);
};

extern EngineServiceCalls EngineServices;
// The calls as they stand before any layer puts its own in, and each one's name and layer.
struct ServiceHookInfo;
extern const EngineServiceCalls EngineServiceDefaults;
extern const ServiceHookInfo EngineServiceHooks[];
extern const size_t EngineServiceHookCount;

// Puts the engine's own calls into the services of the layers below it and registers its
// texts in the string table; the program does it once at start-up.
void InstallEngineServices();
