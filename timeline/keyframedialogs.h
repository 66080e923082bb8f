// The keyframe dialogs: Set Interpolation (the kind for the selected keys or channels),
// Numerical Input (exact values for up to three channels, never keyed here) and Go To Time
// (a frame or time code, absolute or relative). Each is a modal dialog with OK (120) and
// Cancel (121).
#pragma once

#include "document/channels.h"
#include "qklib.h"

// What Set Interpolation edits, in place.
struct SetInterpolationRecord {
  LONG kind;             // KEY_CONSTANT, KEY_LINEAR, KEY_CUBIC, KEY_HERMITE (Bezier), or INTERPOLATION_KEEP
  LONG applyToChannels;  // 0 the selected keypoints, 1 the selected channels
  LONG extrapolate;      // extrapolate after the last keypoint (channels only)
};
// Leave each key's kind as it is.
enum : LONG { INTERPOLATION_KEEP = 7 };

// 1 after OK (the record changed as the dialog left it), 0 after Cancel.
LONG RunSetInterpolationDialog(SetInterpolationRecord* record);

// Tag of Numerical Input: the dialog has a Reset button (any value).
enum : uint32_t { NUMERIC_TAG_RESET = 0x18000 };

// Fields for the channels given (a null or locked one is left out), showing their display
// values; OK writes the typed values, limited to each channel's range, into the channels'
// live values (the caller keys them). 1 after OK, 0 after Cancel or with nothing to edit.
// A null title is "Numerical Input".
LONG RunNumericalInputDialogTags(const char* title, Channel* a, Channel* b, Channel* c, const TagItem* tags);
template <class... A>
LONG RunNumericalInputDialog(const char* title, Channel* a, Channel* b, Channel* c, A... tagsAndValues) {
  TagItem tags[sizeof...(A) / 2 + 2];
  channels_detail::FillTags(tags, tagsAndValues...);
  return RunNumericalInputDialogTags(title, a, b, c, tags);
}
// The channel of a gadget that asks for it (its custom record's flags word has 0x10): the
// dialog for that channel alone; 0 for any other gadget.
LONG RunNumericalInputDialog(QkItem* gadget, Channel* channel);
// One number without a channel, starting from *value: 1 after OK with *value the number typed.
LONG RunNumericalInputDialog(const char* title, double* value);

// The frame typed (limited to the frame range), or -1 after Cancel or without a clip in the
// current document or RAM window.
LONG RunGoToTimeDialog();
