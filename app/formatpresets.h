// The format preset table of the New Document dialog; the preferences store the default
// format by its name.
#pragma once

#include "qklib.h"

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
extern FormatPreset FormatPresetTable[FORMAT_PRESET_COUNT];

// The row with this id, or null.
FormatPreset* FindFormatPreset(LONG id);
// The row with this name (without regard to case), or null.
FormatPreset* FindFormatPresetByName(const char* name);
