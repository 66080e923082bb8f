// The Object Options and Shadow Options palettes: the current object's placement, drawing
// options and drop shadow, applied to the selected objects with one undo step a change.
#pragma once

#include "qklib.h"

struct Document;
struct ObjectNode;

struct ChangeListener;
typedef void (*ChangeCallback)(ULONG flags, void* userData);

// The palettes' listener while they are shown: added at event 7, removed at event 8 (the
// handle kept in *handle). True when the event was one of the two.
bool ListenWhileShown(const QkEvent* event, ChangeListener** handle, ChangeCallback listener);

void OpenObjectOptions();
// Fills the gadgets from the current object (nothing while the palette is closed).
void UpdateObjectOptions();
// The undo filter: applying the gadget being applied would change the object.
LONG ObjectOptionsWouldChange(ObjectNode* object);
// The gadget's value applied to one object: 1 when a property that needs a new render changed.
LONG ApplyObjectOption(LONG gadget, ObjectNode* object);

void OpenShadowOptions();
void UpdateShadowOptions();
// The undo filter of shadow changes: the object's shape has drop-shadow data.
LONG HasDropShadow(ObjectNode* object);
intptr_t ShadowPreviewHook(QkHookMessage* message);
// The preview's private document (in no document list) of that size, whose frame is the
// work bitmap; null when memory ran out. The letter the preview shows, a filled curve.
Document* CreateShadowPreviewDocument(LONG width, LONG height, QkNativeBitmap* native);
ObjectNode* CreateShadowPreviewObject(Document* preview);
void FreeShadowPreviewDocument(Document* preview);
