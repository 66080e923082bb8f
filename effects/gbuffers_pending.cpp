// Least body until effects read G-buffers; weak, so the real one replaces it.
#include "document/document_services.h"

// Will gather the G-buffer channels every enabled effect of the document needs at the time.
[[gnu::weak]] ULONG CollectEffectGBufferNeeds(Document*, double) { return 0; }
