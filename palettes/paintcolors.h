// The current paint colours: the one way every palette, tool and command reads and writes
// the foreground and background colours. While the Edit Objects tool edits objects they act
// on the selected objects instead (with one undo step a drag); while an effect palette
// borrows the colour gadgets they go to the effect instead.
#pragma once

#include "qklib.h"

struct Shape;

// Colours are four doubles red, green, blue, alpha 0..1; alpha is always 1.0. dragging is
// nonzero for an intermediate value of a drag, 0 for a final one; showChannels asks the
// Timeline to show the edited object's colour channels while dragging.
void SetForegroundColor(const double* color, LONG dragging, LONG showChannels = 0);
void SetBackgroundColor(const double* color, LONG dragging, LONG showChannels = 0);
void GetForegroundColor(double* color);
void GetBackgroundColor(double* color);
// While the Edit Objects tool edits objects: the colour sets from now on belong to the undo
// step the caller has just recorded of every selected object with a shape, so they record
// none of their own until a final value ends that step.
void JoinColorUndoStep(LONG which);

// Which channels painting changes: 1 RGBA, 2 RGB, 3 Red, 4 Green, 5 Blue, 6 Alpha,
// 7 Inverted Alpha; 8 for a group being edited.
enum : LONG { CHANNEL_MODE_GROUP = 8 };
LONG GetCurrentChannelMode();

// An effect palette's hold on the colour operations (which: 0 foreground, 1 background).
// Both are null except while it borrows them; it installs and removes them together.
typedef void (*ColorRedirect)(double* color, LONG dragging, LONG which);
extern ColorRedirect ColorSetRedirect;
extern ColorRedirect ColorGetRedirect;

// The Edit Objects tool (13) is current or parked under a temporary tool.
bool EditObjectsToolInUse();
// The current object's shape while the Edit Objects tool is in use; with paintOnly, null for
// a selection object (object-editing mode proper).
Shape* EditedShape(bool paintOnly);

// The colour as the channel mode paints it: Red (r, 0, 0), Green (0, g, 0), Blue (0, 0, b),
// the Alpha modes the grey (r + g + b) / 3; otherwise unchanged.
void FilterColorForChannelMode(LONG channelMode, const double in[3], double out[3]);
// Shows the colour (red, green, blue 0..1) in the Coordinates palette as the channel mode
// paints it: the channels it does not paint are blank, and the Alpha modes show the grey
// (r + g + b) / 3 as alpha (Inverted Alpha: 1 minus the grey). Outside the Alpha modes A
// shows alpha (blank when negative).
void ShowPaintColorReadout(const double rgb[3], double alpha = -1);
// The Color Picker channel (0 all, 1 Red, 2 Green, 3 Blue, 4 Alpha, 5 Inverted Alpha) that
// edits what the channel mode paints.
LONG PickerChannelForChannelMode(LONG channelMode);
// Runs the Color Picker on the foreground (which 0) or background colour in the current
// channel mode and sets what the user confirmed as a final value (showing the channels).
void PickPaintColor(LONG which);
