// The modal requesters and dialogs below the program: a palette of settings with OK and
// Cancel, closed by its buttons, the requesters' Okay and Cancel keys, the confirm and cancel
// keys or the window's close, shown until then.
#pragma once

#include "qklib.h"

// OK and Cancel side by side in the group being built.
void AddOkCancelButtons(LONG okId, LONG cancelId);
// The first group of the palette being built: OK (5000) and Cancel (5001) side by side.
void AddOkCancelGroup();

// Closes the requester with the result (1 OK, 0 Cancel) for DisplayPaletteQk to return.
void CloseRequester(QkPalette* palette, intptr_t result);

// What the event answers: 1 OK (the OK button, the Okay key command, Return or Enter while no
// text field has the keyboard), 0 Cancel (the Cancel button, the Cancel key command, Escape,
// the window's close), -1 neither.
LONG RequesterAnswer(const QkEvent* e, LONG okId, LONG cancelId);

// What the callback does first: OK and Cancel, by button, key or the window's close, close
// the requester. True when the event was one of these.
bool RequesterClosed(QkEvent* e);

// The palette being built ended with the callback and the requesters' keys and shown modal
// until it closes: 1 for OK, 0 for Cancel or when it could not be built.
intptr_t ShowRequester(LONG paletteId, const char* title, QkEventCallback callback);
