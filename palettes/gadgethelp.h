// The small gadget helpers the palettes share: one tag changed on the current palette's
// gadget, and the colours of the system pens.
#pragma once

#include "qklib.h"

namespace gadget {

void Modify(LONG id, uint32_t tag, uintptr_t value);
void Enable(LONG id, bool on);
void Show(LONG id, bool on);
// The colour of a system pen; the usual dialog grey before the environment exists.
ULONG PenColor(ULONG pen);

}  // namespace gadget
