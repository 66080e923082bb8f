// The New Document, Document Settings and Footage Settings dialogs, and the commands that
// run them and apply what they return.
#pragma once

#include "qklib.h"

struct Document;
struct NewDocumentSettings;

// Palette ids of the three dialogs.
enum : LONG { PALETTE_NEW_DOCUMENT = 44, PALETTE_DOCUMENT_SETTINGS = 45, PALETTE_FOOTAGE_SETTINGS = 46 };

// Tags of the dialogs, given as (tag, value) pairs ended by 0.
enum : ULONG { SETTINGS_TAG_TITLE = 0x10000, SETTINGS_TAG_LABEL = 0x10001 };

// New Document mode bits.
enum : LONG {
  NEWDOC_COMPOSITION = 0x1,   // the 2D / 3D group in place of the plain colour button
  NEWDOC_SQUARE = 0x2,        // the Square Projection check box
  NEWDOC_TRANSPARENT = 0x4,   // the Transparent check box
  NEWDOC_FIELDS = 0x8,        // the field order radios and the Field Order line
};

// Each edits a copy and writes it back only when accepted: 1 accepted, 0 cancelled.
LONG RunNewDocumentDialog(NewDocumentSettings* settings, LONG mode, ...);
// mode 0x1 shows the Format Options and Fields groups.
LONG RunDocumentSettingsDialog(NewDocumentSettings* settings, LONG mode, ...);
// 0x10000 title, 0x10001 a layer name for the information box.
LONG RunFootageSettingsDialog(QkClip* clip, ...);

// The shown entry of the pixel aspect pop-up (1 Square, 2 D-1 NTSC, 3 D-1 PAL, 4 Custom) and
// of the frame rate pop-up (1..7 the listed rates, 8 Custom).
LONG PixelAspectEntry(double aspect);
LONG FrameRateEntry(double rate);

// The commands: New (2), Document Settings (146) and Footage Settings (147).
void RunNewDocumentCommand();
void RunDocumentSettingsCommand(Document* document);
void RunFootageSettingsCommand(Document* document);
// What Document Settings starts from, and what accepting it changes (mode 1: a document made
// from settings, whose format follows).
void FillDocumentSettings(const Document* document, NewDocumentSettings* settings);
void ApplyDocumentSettings(Document* document, const NewDocumentSettings* settings, LONG mode);
// What accepted footage settings change in the document (the clip was edited in place).
void ApplyFootageSettings(Document* document, LONG oldFrameCount, bool followedFootage);
