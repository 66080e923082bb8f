// Document-side entry points the command dispatcher calls whose own code is still to come:
// undo, edit targets, object edits, Commit Edits and project files.
#pragma once

#include "qklib.h"

struct Document;

// The receiver of the Edit commands: the document windows share one, the timeline panes
// and RAM player windows have their own.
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
  ULONG (*state)(ULONG context);
  void (*namedStep)(const char* text);  // the undo text of the command about to reach it
};

extern EditTarget* CurrentEditTarget;
extern EditTarget DocumentEditTarget;
// Makes the target current: the old one is deactivated, the new one activated (bit 0x4).
void SetEditTarget(EditTarget* target);
// The image clipboard: a 32-bit bitmap Copy left, or null.
extern QkBitmap* ImageClipboard;

// Undo and redo of the current document.
void UndoLastStep();
void RedoLastStep();
// Commits the edited frames of the current document (-1: every edited frame).
void CommitEdits(LONG frame);
// Paste Into, Paste Fit Into and Duplicate on the current document.
void PasteInto();
void PasteFitInto();
void DuplicateCommand();

// Object edit commands on the selected objects of the current document.
void ObjectsToFront();
void ObjectsForward();
void ObjectsToBack();
void ObjectsBackward();
void MakeGroup();
void UngroupSelected();
void DeleteAllObjects(List* objects);
void AlignObjectsHorizontally(LONG mode);
void AlignObjectsVertically(LONG mode);
void SetObjectsInPoint();
void SetObjectsOutPoint();
void MoveObjectsToInPoint();
void MoveObjectsToOutPoint();
void NudgeSelectedObjects(double dx, double dy);
// The next object id of the document after its objects were replaced.
void RecomputeNextObjectId(Document* document);

// Project files: 1 on success (failures are reported).
int SaveProject(Document* document, QkFileSpec spec);
// The project's objects and channels into the current document; withUndo 1 records an
// undo step.
int ImportProjectFile(QkFileSpec spec, LONG withUndo);
