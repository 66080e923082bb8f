// The display compositor: turns a rectangle of a document's 32-bit frame (or of several
// onion-skin frames) into a document window's screen-format display bitmap, scaled by the
// zoom with nearest-neighbour sampling in 16.16 fixed point, in one of nine view modes, with
// one field's lines doubled when a single field is viewed, the area around the document
// filled and the title-safe and action-safe frames drawn. It is built on the stack for each
// recomposition and works in bands split over the processors.
#pragma once

#include "qklib.h"

enum : LONG { DISPLAY_OFFSET_UNSET = -12345 };

struct DisplayCompositor {
  QkRect output{0, 0, 0, 0};     // the display rectangle the last Draw wrote
  QkRect source{0, 0, 0, 0};     // the part of the document shown
  double originX = 0.0, originY = 0.0;  // the visible x and y; a fraction shifts the sampling
  LONG offsetX = DISPLAY_OFFSET_UNSET, offsetY = DISPLAY_OFFSET_UNSET;
  LONG zoom = 0x10000;
  LONG viewMode = 0;
  LONG fieldMode = 0;
  LONG fieldOrder = 0;
  ULONG background = 0;          // 0xRRGGBB
  ULONG checker[2] = {0xCCCCCC, 0xFFFFFF};
  LONG checkerSize = 8;
  LONG fillOutside = 1;
  LONG titleSafe = 80, videoSafe = 90;
  ULONG safeColor = 0x8080FF;
  LONG showSafeZones = 0;
  LONG layerCount = 0;
  const QkBitmap* reference = nullptr;
  const UBYTE** layerBases = nullptr;  // count + 1 entries, ended by null
  LONG* layerOpacities = nullptr;      // trunc(opacity x 256)
  LONG rowBytes = 0;
  LONG layerCapacity = 0;              // entries the layer arrays were made for

  DisplayCompositor() = default;
  ~DisplayCompositor();
  DisplayCompositor(const DisplayCompositor&) = delete;
  DisplayCompositor& operator=(const DisplayCompositor&) = delete;

  // 1, or 0 when the layer arrays cannot be allocated (the layer is left out).
  LONG AddOnionLayer(const QkBitmap* frame, double opacity, LONG count, LONG isCurrent);
  // From the source (null when onion layers were added) into the display bitmap, the
  // document rectangle (null: the whole frame).
  void Draw(const QkBitmap* source, QkNativeBitmap* display, const QkRect* rect);
  // Part k of n of the work rectangle.
  void Band(LONG part, LONG parts, const QkBitmap* source, QkNativeBitmap* display, const QkRect& r);
  void DocToDisplay(LONG* x, LONG* y) const;
};

void DisplayBandWorker(LONG part, LONG parts, void* data);
