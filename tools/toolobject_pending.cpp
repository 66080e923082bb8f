// Least body: no tool keeps an edited object yet. Weak, so the real one replaces it.
#include "toolobject_pending.h"

[[gnu::weak]] void ToolForgetObject(ObjectNode*) {}
