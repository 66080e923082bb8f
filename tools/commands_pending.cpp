// Least bodies of the tools still to come; each says it was reached in the trace. Weak, so
// the real ones replace them.
#include "commands_pending.h"

#define PENDING [[gnu::weak]]

// The tools not built yet: the base with the table's flags and pointer; "No options for
// this tool" in their options group.
PENDING Tool* CreatePendingTool(LONG number) {
  DebugTraceQk("pending: CreateTool %d", (int)number);
  Tool* tool = new Tool(number);
  if (!tool) return nullptr;
  tool->flags = ToolTable[number].flags;
  tool->SetCursor(ToolTable[number].cursor);
  return tool;
}

