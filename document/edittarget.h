// Edit targets and clipboards: the Edit commands go to the current edit target. The document
// windows share one: with the Edit Objects tool it works on objects through the object
// clipboard, otherwise on the selected pixels through the image clipboard, making selection
// operation objects for the selection commands. The timeline panes and the RAM player
// windows have targets of their own.
#pragma once

#include "qklib.h"

struct ObjectNode;

// The receiver of the Edit commands.
struct EditTarget {
  ULONG context;
  ULONG flags;  // 0x4 set when the target becomes active
  void (*activate)(ULONG context);
  void (*deactivate)(ULONG context);
  void (*cut)(void* argument);
  void (*copy)(void* argument);
  void (*paste)(void* argument);
  void (*clear)(void* argument);
  void (*selectAll)(void* argument);
  void (*selectNone)(void* argument);
  // Enable bits: 0x1 Cut, 0x2 Copy and Duplicate, 0x4 Paste, 0x8 Delete, 0x10 Select All.
  ULONG (*state)(ULONG context);
  void (*namedStep)(const char* text);  // the undo text of the command about to reach it
};

enum : ULONG { EDIT_CUT = 0x1, EDIT_COPY = 0x2, EDIT_PASTE = 0x4, EDIT_DELETE = 0x8, EDIT_SELECT_ALL = 0x10 };

extern EditTarget* CurrentEditTarget;
extern EditTarget DocumentEditTarget;
// The object clipboard: detached copies of objects, each keeping the document time at which
// it was copied and whether it was the current object.
extern List ObjectClipboard;
// The image clipboard: a 32-bit bitmap Copy left (or null), the frame position of its
// top-left corner and the pixel aspect it was copied at.
extern QkBitmap* ImageClipboard;
extern LONG ImageClipboardOrigin[2];
extern double ImageClipboardPixelAspect;

// At start-up: the clipboards empty, the document windows' target filled and made current.
void InitDocumentEditTarget();
EditTarget* GetEditTarget();
// Stores the target as the current one, posts 0x100000 and dispatches.
void StoreEditTarget(EditTarget* target);
// Makes the target current: none stored, the old one's deactivate, the new one's activate,
// then it is stored (each store posts 0x100000 and dispatches).
void SetEditTarget(EditTarget* target);
// Empties both clipboards; posts 0x100000 and dispatches.
void FreeClipboard();

// The document windows' target.
void DocumentCut(void* argument);
void DocumentCopy(void* argument);
void DocumentPaste(void* argument);
void DocumentClear(void* argument);
void DocumentSelectAll(void* argument);
void DocumentSelectNone(void* argument);
ULONG DocumentEditState(ULONG context);

// The commands behind them; 1 on success.
int CopyImage();
int CutImage();
// placed: the image's pivot at (x, y), else where it was copied (kept inside the frame);
// scaled by (sx, sy); deselect: a Selection None object first, when there is a selection.
int PasteImage(LONG placed, double x, double y, LONG scaled, double sx, double sy, LONG deselect);
int PasteInto();
int PasteFitInto();
int DuplicatePixels();
int CopyObjects();
// A deep copy of the object at the end of the object clipboard, with the document time and
// whether it is the current object; 0 when memory ran out.
int AddToObjectClipboard(ObjectNode* object);
int CutObjects();
int PasteObjects();
int DuplicateObjects();
// Duplicate: the selected objects with the Edit Objects tool and a current object, else the
// selected pixels.
void DuplicateCommand();
