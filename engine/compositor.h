// The frame compositor: keeps the current document's frame (the current frame buffer's
// bitmap) equal to the background with every object painted over it at the current time.
// It is the main change listener: a time change re-evaluates every object and re-renders,
// an appearance or stacking change re-renders (from the render caches where it can), an
// outline change only redraws the outlines. Renders carry a budget in ms (0x7fffffff: none)
// and return 0 when interrupted (or out of memory), 1 when done.
#pragma once

#include "qklib.h"

struct ObjectNode;
struct ShapeBody;

constexpr LONG NO_BUDGET = 0x7fffffff;

// What the renders of one nesting of objects share.
extern QkRect PendingRenderRect;  // renders that did not reach the display
extern LONG TempBitmapDepth;      // temporary bitmaps and pre-object copies open
extern LONG RecordedDrawMode;     // 43: none yet
extern LONG RecordedChannelMode;  // 8: none yet
extern LONG RecordedPreserveTransparency;
extern QkBitmap* PreObjectCopy;

// Registers FrameRenderWatcher (priority 0) once.
void InstallFrameRenderWatcher();
void FrameRenderWatcher(ULONG flags, void* userData);

// full 0 allows a partial render; fromBackground 1: the frame already holds the background
// (it is only snapshotted); toDisplay 1 redraws the windows and tells the 3D link and the
// RAM player. 0 also when no object is active at the current time.
LONG RenderFrame(LONG full, LONG fromBackground, LONG toDisplay, LONG budget);
// Re-renders from the deepest changed object up, after putting back the pixels under it
// from the caches; needFull is set when a changed object has no valid cache.
LONG RenderDirtyPart(LONG toDisplay, LONG budget, LONG* needFull);
LONG RenderObjectNode(ObjectNode* node, LONG partial, LONG budget);
// The node's drop shadow.
LONG RenderObjectPass(ObjectNode* node, LONG budget);
// The shape's enabled effects, in list order.
LONG RenderEffectList(ShapeBody* shape, LONG budget);
// The background into the frame bitmap and the backup frame.
void FillFrameBackground();
// Blends the temporary bitmap of an object with effects back into the real frame through
// the recorded draw mode; holder receives the temporary bitmap, mask is given back.
struct SelectionMask;
void BlendTempBitmap(QkBitmap** holder, SelectionMask* mask);
void BlendTempBitmapRows(LONG part, LONG parts, void* data);
// The rows of the field being written, from the frame into the backup frame.
void CopyFieldLines();

// Shape::SetTime and Operation::SetTime of every object of the current document.
void SetAllObjectTimes(double time);
