// Tools: the tool objects the pointer and keys go to, and the current tool.
#pragma once

#include "qklib.h"

struct Document;

// The tool object's fields and operations the rest of the program uses.
struct Tool {
  LONG number = 0;   // 1..24; 20 or less are drawing tools
  LONG cursorId = 1;
  ULONG flags = 0;   // 0x1 paints with the brush, 0x2 cross-hairs, 0x4 no grid snap, 0x10 uses the paint source

  explicit Tool(LONG n) : number(n) {}
  virtual ~Tool() = default;
  virtual void MouseDown(Document*, double, double, ULONG) {}
  virtual void MouseMove(Document*, double, double, ULONG) {}
  virtual void MouseUp(Document*, double, double, ULONG) {}
  virtual void Idle(Document*, double, double, ULONG) {}
  // Nonzero when the tool used the key.
  virtual LONG Key(LONG, LONG, ULONG) { return 0; }
  virtual void Finish(LONG) {}
};

enum : LONG { TOOL_FREEHAND = 1, TOOL_EDIT_OBJECTS = 13, TOOL_ERASER = 19, TOOL_PICK = 24 };

extern Tool* CurrentTool;
extern LONG CurrentToolIndex;
extern Tool* SavedDrawingTool;
extern LONG SavedDrawingToolIndex;

// Puts the tools' calls into the services of the layers below them; the program does it once
// at start-up.
void InstallToolsServices();

// Makes tool 1..24 current (25 and above are ignored); posts 0x8 and dispatches.
void SetCurrentTool(LONG number);
Tool* CreateTool(LONG number);

// Palette toggles: close the palette when open, else build and show it.
void ToggleToolsPalette();
void ToggleCoordinatesPalette();
void ToggleToolOptionsPalette();
