// Least bodies of the document-side commands until undo, edit targets, object edits,
// Commit Edits and project saving are built; each says it was reached in the trace. They
// are weak, so the real definitions replace them when they land.
#include "commands_pending.h"

#include "document.h"

#define PENDING [[gnu::weak]]

PENDING EditTarget* CurrentEditTarget = nullptr;
PENDING EditTarget DocumentEditTarget = {};
// The switch of the current edit target, with its two callbacks.
PENDING void SetEditTarget(EditTarget* target) {
  DebugTraceQk("pending: SetEditTarget");
  if (target == CurrentEditTarget) return;
  EditTarget* old = CurrentEditTarget;
  CurrentEditTarget = nullptr;
  if (old && old->deactivate) old->deactivate(old->context);
  if (target) {
    target->flags |= 0x4;
    if (target->activate) target->activate(target->context);
  }
  CurrentEditTarget = target;
}
// Copy fills it once the edit targets copy pixels.
PENDING QkBitmap* ImageClipboard = nullptr;

// Undo and redo step through the document's undo lists.
PENDING void UndoLastStep() { DebugTraceQk("pending: UndoLastStep"); }
PENDING void RedoLastStep() { DebugTraceQk("pending: RedoLastStep"); }
// Renders the edited frames into the footage.
PENDING void CommitEdits(LONG frame) { DebugTraceQk("pending: CommitEdits %d", (int)frame); }
// Pastes the clipboard into the selection, as is or fitted; duplicates objects or pixels.
PENDING void PasteInto() { DebugTraceQk("pending: PasteInto"); }
PENDING void PasteFitInto() { DebugTraceQk("pending: PasteFitInto"); }
PENDING void DuplicateCommand() { DebugTraceQk("pending: DuplicateCommand"); }

// Restack, group and align the selected objects with an undo record.
PENDING void ObjectsToFront() { DebugTraceQk("pending: ObjectsToFront"); }
PENDING void ObjectsForward() { DebugTraceQk("pending: ObjectsForward"); }
PENDING void ObjectsToBack() { DebugTraceQk("pending: ObjectsToBack"); }
PENDING void ObjectsBackward() { DebugTraceQk("pending: ObjectsBackward"); }
PENDING void MakeGroup() { DebugTraceQk("pending: MakeGroup"); }
PENDING void UngroupSelected() { DebugTraceQk("pending: UngroupSelected"); }
PENDING void DeleteAllObjects(List* objects) {
  DebugTraceQk("pending: DeleteAllObjects %d", objects ? (int)CountListQk(objects) : -1);
}
PENDING void AlignObjectsHorizontally(LONG mode) { DebugTraceQk("pending: AlignObjectsHorizontally %d", (int)mode); }
PENDING void AlignObjectsVertically(LONG mode) { DebugTraceQk("pending: AlignObjectsVertically %d", (int)mode); }
// Move or extend the selected objects' frame ranges to the current time.
PENDING void SetObjectsInPoint() { DebugTraceQk("pending: SetObjectsInPoint"); }
PENDING void SetObjectsOutPoint() { DebugTraceQk("pending: SetObjectsOutPoint"); }
PENDING void MoveObjectsToInPoint() { DebugTraceQk("pending: MoveObjectsToInPoint"); }
PENDING void MoveObjectsToOutPoint() { DebugTraceQk("pending: MoveObjectsToOutPoint"); }
PENDING void NudgeSelectedObjects(double dx, double dy) { DebugTraceQk("pending: NudgeSelectedObjects %g %g", dx, dy); }
// Sets the document's next object id above every id in use.
PENDING void RecomputeNextObjectId(Document*) { DebugTraceQk("pending: RecomputeNextObjectId"); }

// Writes the project file safely; nothing can be written until the writer exists.
PENDING int SaveProject(Document*, QkFileSpec spec) {
  DebugTraceQk("pending: SaveProject %s", spec ? FileSpecToDosQk(spec) : "(none)");
  return 0;
}
// Reads a project's objects into the current document.
PENDING int ImportProjectFile(QkFileSpec spec, LONG withUndo) {
  DebugTraceQk("pending: ImportProjectFile %s %d", spec ? FileSpecToDosQk(spec) : "(none)", (int)withUndo);
  return 0;
}
