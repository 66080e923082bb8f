#include "drawmodenames.h"

#include "drawmodes.h"

ULONG DrawModeNameId(LONG row) {
  return row >= 1 && row <= DRAW_MODE_LAST_NAMED ? DrawModeTable[row].nameId : 0u;
}

// The block's own text: the preferences file stores these names, so a translated string
// file must not change what is written there.
const char* DrawModeName(LONG row) {
  const ULONG id = DrawModeNameId(row);
  if (!id) return nullptr;
  for (size_t i = 0; i < DrawModeStrings.count; ++i)
    if (DrawModeStrings.entries[i].id == id) return DrawModeStrings.entries[i].text;
  return nullptr;
}
