// The format preset table of the New Document dialog; the preferences store the default
// format by its name.
#pragma once

#include "qklib.h"

struct NewDocumentSettings;

struct FormatPreset {
  const char* name;
  LONG id;
  LONG width, height;
  double frameAspectWidth, frameAspectHeight;
  double pixelAspect;
  double frameRate;
  LONG fieldOrder;  // 0 No Fields, 1 Upper First, 2 Lower First
  LONG reserved;
};

enum : LONG { FORMAT_PRESET_COUNT = 11, FORMAT_PRESET_CUSTOM = 11 };
// Writable: the Custom row remembers the last custom settings.
extern FormatPreset FormatPresetTable[FORMAT_PRESET_COUNT];

// The row with this id, or null.
FormatPreset* FindFormatPreset(LONG id);
// The row with this name (without regard to case), or null.
FormatPreset* FindFormatPresetByName(const char* name);
// Copies the settings' preset into them (the Custom row first takes the settings' values);
// with Square Projection the width absorbs the pixel aspect, which becomes 1.0.
void ApplyFormatPreset(NewDocumentSettings* settings);
// What choosing a row in the dialog does: leaving Custom remembers the custom values in its
// row, coming back to Custom brings them back, any other row is applied.
void ChooseFormatPreset(NewDocumentSettings* settings, LONG id);
