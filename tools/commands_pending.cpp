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

PENDING PickTool::PickTool() : Tool(TOOL_PICK) {
  flags = ToolTable[TOOL_PICK].flags;
  SetCursor(ToolTable[TOOL_PICK].cursor);
}
// The Pick tool's point, kept in the record only.
PENDING void PickTool::GetPoint(double* x, double* y) const {
  *x = pointX;
  *y = pointY;
}
PENDING void PickTool::SetPoint(double x, double y) {
  pointX = x;
  pointY = y;
}

// The Tools palette.
PENDING void ToggleToolsPalette() { DebugTraceQk("pending: ToggleToolsPalette"); }
