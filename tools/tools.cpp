#include "tools.h"

#include "core/changes.h"
#include "document/document_services.h"
#include "engine/engine_services.h"
#include "view/view_services.h"

Tool* CurrentTool = nullptr;
LONG CurrentToolIndex = TOOL_FREEHAND;
Tool* SavedDrawingTool = nullptr;
LONG SavedDrawingToolIndex = 0;

// The tool classes come with the tools; until then every tool is the plain base.
Tool* CreateTool(LONG number) { return new Tool(number); }

void SetCurrentTool(LONG number) {
  if (number < 1 || number > 24) return;
  delete CurrentTool;
  CurrentTool = CreateTool(number);
  CurrentToolIndex = number;
  PostChange(CHANGE_TOOL);
  DispatchChanges();
}

// The Tools, Coordinates and Tool Options palettes are built with the tools.
void ToggleToolsPalette() {}
void ToggleCoordinatesPalette() {}
void ToggleToolOptionsPalette() {}

namespace {

void FinishTools(LONG redraw) {
  if (CurrentTool) CurrentTool->Finish(redraw);
  if (SavedDrawingTool) SavedDrawingTool->Finish(redraw);
}

void GetToolState(LONG* index, void** tool) {
  *index = CurrentToolIndex;
  *tool = CurrentTool;
}

void SetToolState(LONG index, void* tool) {
  CurrentToolIndex = index;
  CurrentTool = static_cast<Tool*>(tool);
}

// The document windows' pointer reaches the current tool.
LONG CurrentToolInfo(LONG* index, LONG* cursor, ULONG* flags) {
  if (!CurrentTool) return 0;
  *index = CurrentToolIndex;
  *cursor = CurrentTool->cursorId;
  *flags = CurrentTool->flags;
  return 1;
}

void ToolMouseDown(Document* d, double x, double y, ULONG q) {
  if (CurrentTool) CurrentTool->MouseDown(d, x, y, q);
}
void ToolMouseMove(Document* d, double x, double y, ULONG q) {
  if (CurrentTool) CurrentTool->MouseMove(d, x, y, q);
}
void ToolMouseUp(Document* d, double x, double y, ULONG q) {
  if (CurrentTool) CurrentTool->MouseUp(d, x, y, q);
}
void ToolIdle(Document* d, double x, double y, ULONG q) {
  if (CurrentTool) CurrentTool->Idle(d, x, y, q);
}

}  // namespace

void InstallToolsServices() {
  EngineServices.FinishTools = FinishTools;
  EngineServices.GetToolState = GetToolState;
  EngineServices.SetToolState = SetToolState;
  DocumentServices.EditObjectsToolInUse = []() -> LONG {
    return CurrentToolIndex == TOOL_EDIT_OBJECTS || SavedDrawingToolIndex == TOOL_EDIT_OBJECTS;
  };
  DocumentServices.ReselectCurrentTool = [] { SetCurrentTool(CurrentToolIndex); };
  DocumentServices.SetCurrentTool = SetCurrentTool;
  ViewServices.CurrentToolInfo = CurrentToolInfo;
  ViewServices.ToolMouseDown = ToolMouseDown;
  ViewServices.ToolMouseMove = ToolMouseMove;
  ViewServices.ToolMouseUp = ToolMouseUp;
  ViewServices.ToolIdle = ToolIdle;
}
