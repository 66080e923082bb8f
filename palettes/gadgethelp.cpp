/*
 * Changes one tag at a time on a gadget; "on" is sent inverted as disabled or hidden, and pen
 * numbers wrap at 32.
 */
#include "palettes/gadgethelp.h"

namespace gadget {

void Modify(LONG id, uint32_t tag, uintptr_t value) {
  const TagItem tags[] = {{tag, value}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}

void Enable(LONG id, bool on) { Modify(id, QK_TAG_DISABLED, on ? 0 : 1); }

void Show(LONG id, bool on) { Modify(id, QK_TAG_HIDDEN, on ? 0 : 1); }

ULONG PenColor(ULONG pen) {
  const QkEnvironment* env = GetEnvironmentQk();
  return env ? env->colorTable[pen & 31] : 0xD4D0C8;
}

}  // namespace gadget
