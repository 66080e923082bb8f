// Output settings: the modal Output Settings dialog that edits an output clip record (format
// and its options, file, frame numbering, size mode, channels, fields and 3:2 pull-down),
// and Save Image, which writes the current frame of the current document, or of the active
// RAM player window, to one image file through its own Image Output Options dialog.
#pragma once

#include "qklib.h"

struct Document;

// Tags of RunOutputSettings.
enum : uint32_t {
  OUTPUT_TAG_TITLE = 0x10000,             // the title (default "Output Settings")
  OUTPUT_TAG_FRAME_SIZE = 0x10001,        // show the Frame Size group
  OUTPUT_TAG_REFERENCE_WIDTH = 0x10002,   // the size the size modes work from (default the clip's)
  OUTPUT_TAG_REFERENCE_HEIGHT = 0x10003,
  OUTPUT_TAG_PULLDOWN_POPUP = 0x10004,    // the pull-down as a pop-up of the five phases
  OUTPUT_TAG_FORMAT_ONLY = 0x10005,       // no Frame Size, Channels and Fields groups
  OUTPUT_TAG_NO_FORMAT = 0x10006,         // no Format group
};

// 1 on OK, 0 on Cancel (the clip is then as it was before the dialog).
LONG RunOutputSettings(QkClip* clip, const TagItem* tags);
LONG RunOutputSettingsDialog(QkClip* clip, const TagItem* tags);
intptr_t OutputSettingsEvent(QkEvent* event);
// The gadgets brought in line with the record (of the dialog that is current).
void SetOutputSettingsGadgets(QkClip* clip);

// The Save Image command: 1 when an image was written. Null saves the active RAM player
// window's frame.
LONG RunSaveImageDialog(Document* document);
intptr_t SaveImageEvent(QkEvent* event);
void SetSaveImageGadgets(QkClip* clip);

// The formats an output can be written in: the library's writable formats, not "Ram".
bool IsOfferedOutputFormat(const QkFormat* format);
