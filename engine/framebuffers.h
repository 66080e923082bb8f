// Frame buffers and onion skin: a document paints into one frame buffer for the current time
// and, while a window shows onion skin, one for each neighbouring frame it shows. Each holds
// a named shared bitmap (the rendered frame, which the 3D link opens by name) and a private
// copy of the background frame.
#pragma once

#include "qklib.h"

struct Document;
struct DocumentWindow;
struct FrameBuffer;

// Window flags the onion skin reads.
enum : ULONG {
  WINDOW_FLAG_ONION_SKIN = 0x4,
  WINDOW_FLAG_PRECEDING_ABOVE = 0x8,
  WINDOW_FLAG_SUCCESSIVE_ABOVE = 0x10,
};

// One layer a window shows; ln_Type holds the kind.
enum : UBYTE { ONION_ABOVE = 0, ONION_PRECEDING = 1, ONION_CURRENT = 2, ONION_SUCCESSIVE = 3 };
struct OnionLayerEntry {
  Node node;
  FrameBuffer* buffer;
  double opacity;
};

// The onion settings of a document window and the layers built from them, in drawing order.
struct OnionSettings {
  LONG preceding, successive;  // frames shown before and after the current one
  double currentOpacity;
  double precedingStart, precedingFade;
  double successiveStart, successiveFade;
  List layers;
};

// The defaults of a new window: one preceding frame at 0.5, the current frame at 0.5.
void InitOnionSettings(OnionSettings* settings);
void FreeOnionLayers(OnionSettings* settings);

// Two frame times match when the square of their difference is below 0.0001.
bool FrameTimesMatch(double a, double b);

// Rebuilds the frame-buffer list and every window's layers for the document's current
// time, then renders the stale onion frames.
void UpdateFrameBuffers(Document* document);
// Marks stale every other buffer whose frame lies in the range of a changed object (every
// other buffer while a full render is pending).
void InvalidateChangedFrameBuffers();
// Marks every buffer but the current one stale.
void InvalidateOnionBuffers();
// Renders every stale buffer but the current one.
void RenderOnionFrames();
// The modal "Onion Skin Settings" palette of a window.
void OpenOnionSkinSettings(DocumentWindow* window);
