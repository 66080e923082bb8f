// Least bodies of the dialogs the commands open, until the settings dialogs are
// built; each says it was reached in the trace. The settings dialogs accept
// what they are given, so a new document gets the proposed settings. Weak, so the real
// ones replace them.
#include "dialogs_pending.h"

#define PENDING [[gnu::weak]]

PENDING LONG RunNewDocumentDialog(void*, LONG mode, ...) {
  DebugTraceQk("pending: RunNewDocumentDialog %d", (int)mode);
  return 1;
}
PENDING LONG RunDocumentSettingsDialog(void*, LONG mode, ...) {
  DebugTraceQk("pending: RunDocumentSettingsDialog %d", (int)mode);
  return 0;
}
PENDING LONG RunFootageSettingsDialog(void*, ...) {
  DebugTraceQk("pending: RunFootageSettingsDialog");
  return 0;
}

