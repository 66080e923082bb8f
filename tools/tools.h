// Tools: every way the user draws on, selects in or looks at a document window goes through
// one current tool object. Each tool receives the pointer, idle ticks and keys of the document
// windows, builds one group of gadgets in the Tool Options palette and may hold a half-built
// paint object between mouse-down and mouse-up. A temporary view tool (21..24) parks the
// drawing tool and gives it back when the drawing tool is chosen again.
#pragma once

#include <cstddef>

#include "qklib.h"

struct Document;
struct ObjectNode;
struct ShapeBody;

// Tool numbers.
enum : LONG {
  TOOL_FREEHAND = 1,
  TOOL_SKETCH = 2,
  TOOL_LINE = 3,
  TOOL_RECTANGLE = 4,
  TOOL_FILLED_RECTANGLE = 5,
  TOOL_ELLIPSE = 6,
  TOOL_FILLED_ELLIPSE = 7,
  TOOL_FILLED_FREEHAND = 8,
  TOOL_POLYGON = 9,
  TOOL_FILLED_POLYGON = 10,
  TOOL_FILL = 11,
  TOOL_EDIT_OBJECTS = 13,
  TOOL_LASSO = 14,
  TOOL_RECTANGLE_SELECT = 15,
  TOOL_ELLIPSE_SELECT = 16,
  TOOL_POLYGON_SELECT = 17,
  TOOL_MAGIC_WAND = 18,
  TOOL_ERASER = 19,
  TOOL_FIRST_TEMPORARY = 21,  // Magnifier, Eye Dropper, Move, Pick
  TOOL_PICK = 24,
  TOOL_COUNT = 24,
};

// Tool flags (the document windows read them, and the Modes palette).
enum : ULONG {
  TOOLF_PAINTS_WITH_BRUSH = 0x1,
  TOOLF_CROSS_HAIRS = 0x2,
  TOOLF_NO_GRID_SNAP = 0x4,
  TOOLF_STROKE = 0x8,
  TOOLF_PAINT_SOURCE = 0x10,
  TOOLF_VIEW = 0x20,
};

// The stroke tools keep this in last x until the first move after mouse-down.
constexpr double NO_MOVE_YET = 12345678.0;

// The pointer shape every tool starts with, and the arrow.
enum : LONG { TOOL_CURSOR_DEFAULT = 3, TOOL_CURSOR_ARROW = 1 };

// A render that may take as long as it needs, and the live preview's budget.
constexpr LONG TOOL_NO_BUDGET = 0x7fffffff;
constexpr LONG TOOL_PREVIEW_BUDGET = 200;

struct Tool {
  LONG number = 0;   // 1..24
  LONG cursorId = TOOL_CURSOR_DEFAULT;
  ULONG flags = 0;   // TOOLF_*
  ObjectNode* object = nullptr;      // built by the current gesture
  Document* document = nullptr;      // where a tool must remember it
  double start[2] = {0, 0};          // the gesture's first point
  double last[2] = {0, 0};           // the previous point, or NO_MOVE_YET in last[0]
  void* options = nullptr;           // the kind's options record

  // Shows the default pointer in the current document window.
  explicit Tool(LONG n);
  virtual ~Tool() = default;
  virtual void MouseDown(Document*, double, double, ULONG) {}
  virtual void MouseMove(Document*, double, double, ULONG) {}
  virtual void MouseUp(Document*, double, double, ULONG) {}
  virtual void Idle(Document*, double, double, ULONG) {}
  // Nonzero when the tool used the key.
  virtual LONG Key(LONG, LONG, ULONG) { return 0; }
  // Adds the tool's gadgets to the Tool Options group being built (ids number * 50 + k).
  virtual void BuildOptions();
  // Every event of the Tool Options palette while the tool is current.
  virtual void OptionsEvent(QkEvent*) {}
  // Redraws the tool's own canvas feedback; 1 when the object outlines were just redrawn.
  virtual void Finish(LONG) {}

  // Sets the kind's pointer, showing it when it differs from the one shown.
  void SetCursor(LONG cursor);

  // From the library's allocator, zeroed; null when memory runs out.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory);
};

// One row of the tool table.
struct ToolTableEntry {
  const char* name;  // the preferences file's name of the tool
  ULONG flags;
  LONG cursor;
};
// Rows 1..24 (row 0 is empty).
extern const ToolTableEntry ToolTable[TOOL_COUNT + 1];

extern Tool* CurrentTool;
extern LONG CurrentToolIndex;
extern Tool* SavedDrawingTool;
extern LONG SavedDrawingToolIndex;

// Puts the tools' calls into the services of the layers below them and registers their
// texts; the program does it once at start-up.
void InstallToolsServices();

// Makes tool 1..24 current (25 and above, and negative numbers, are ignored; 0 leaves no
// tool); a temporary tool parks the drawing tool. Posts 0x8 and dispatches.
void SetCurrentTool(LONG number);
// A new tool of the number; null for any other number or when memory runs out.
Tool* CreateTool(LONG number);
// The tools of later work: the base with the table's flags and pointer.
Tool* CreatePendingTool(LONG number);

enum : LONG { TOOL_OPTIONS_PALETTE = 11 };
// The Tool Options palette (11): one group per tool (group number + 1), the current tool's
// shown.
void ToggleToolOptionsPalette();
void BuildToolOptionsPalette();
void ShowToolOptionsGroup(LONG number);
intptr_t ToolOptionsCallback(QkEvent* event);

// Palette toggles of later work: close the palette when open, else build and show it.
void ToggleToolsPalette();

// Set while the Tool Options palette is built. The tools made only to build their options
// group must leave the live state alone in their constructors and destructors: the pointer,
// the text-entry switch, the document's polygon flag, the overlays and the activation
// suppression belong to the current tool.
extern LONG BuildingToolOptions;

// The steps every object-creating tool shares.
enum : LONG { COMBINE_NONE = 0, COMBINE_ADD = 1, COMBINE_SUBTRACT = 2, COMBINE_INTERSECT = 3 };
// The selection combine mode of the mouse-down qualifiers.
LONG SelectionCombineMode(ULONG qualifiers);
// Makes the gesture's object: named (made unique, at the top of the current document), for a
// selection object flagged and named after its combine mode, its shape made by make; a
// selection without a combine mode clears the selection first; the dirty rectangles are
// reset. Null (nothing left behind) when the object or its shape cannot be made.
ObjectNode* CreateToolObject(const char* name, ShapeBody* (*make)(ObjectNode* object, ULONG shapeFlags),
                             ULONG shapeFlags, LONG selection, LONG combine);
// The live preview of the shape tools (rectangles, ellipses, lines, polygons): each change
// of the shape is drawn into the frame over what the previous one drew, so the user sees the
// object itself while dragging; as an outline instead when it cannot be drawn within 200 ms,
// while the alternate key (0x800) is held, and for a selection object.
struct LivePreview {
  LONG live = 0;            // the frame holds a complete rendering of the shape
  LONG feedbackErased = 0;  // the canvas feedback went with the first complete rendering
  // change updates the shape's points between taking the old drawing away and drawing anew.
  void Update(ObjectNode* object, ULONG qualifiers, void (*change)(void* data), void* data);
};

// Finishes the object at mouse-up: renders it when the frame does not yet hold all of it
// (rendered 0), shows it, finishes and selects it, records its undo step and its cache, and
// accepts the frame.
void CommitToolObject(ObjectNode* object, LONG rendered);

// --- What the tools share ------------------------------------------------------------------

// The document a tool works on: the one the pointer is over, else the current one.
Document* ToolDocument(Document* document);
// The object stands at the top level of the current document (a tool's object may have gone
// with its document).
bool IsCurrentDocumentObject(const ObjectNode* object);
// The document holds an active selection mask: the select tools combine only over one.
bool HasActiveSelection(const Document* document);
// A drag's vector from the tool's start point in the Coordinates palette.
void ShowToolDragVector(const Tool* tool, double x, double y);
// The pen's pressure now while a tablet was there at mouse-down, else full pressure.
LONG ToolPenPressure(LONG tablet);
// A check box of the options group being built, showing on; disabled when asked.
void AddToolCheckBox(LONG id, LONG position, LONG reference, const char* label, bool on, bool disabled = false);
// The value a Tool Options gadget event carries (a pop-up counts its items from 1).
double ToolOptionValue(const QkEvent* event);
// Shows or hides gadgets of the current tool's options group and lays the palette out again
// (nothing while the palette is closed); the ids end with 0.
void ShowToolOptions(const LONG* ids, bool show);
