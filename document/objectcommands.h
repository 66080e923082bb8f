// The Object menu's commands and the keyboard's object commands: stacking order, groups,
// deleting, duplicating, alignment and distribution, in and out points and nudging. Each
// records undo first, changes the tree, marks what changed, posts and dispatches once.
// Without a current document each does nothing.
#pragma once

#include "qklib.h"

struct Channel;
struct Document;
struct ObjectNode;

void ObjectsToFront();
void ObjectsForward();
void ObjectsToBack();
void ObjectsBackward();
void MakeGroup();
void UngroupSelected();
void DeleteSelectedObjects();
// Every object of the list (the document's).
void DeleteAllObjects(List* objects);
// 1 on success; a failed copy leaves the copies made so far, unrecorded.
LONG DuplicateSelectedObjects();
// The end of a duplication under suspended notifications: they resume, the copy of the
// current object (when there is one) becomes current, and the selected copies make one undo
// step "Duplicate".
void FinishDuplicate(Document* d, ObjectNode* currentCopy);
// Modes 2 Left, 3 Center, 4 Right, 5 distribute lefts, 6 centres, 7 rights (tops, centres,
// bottoms for the vertical twin).
void AlignObjectsHorizontally(LONG mode);
void AlignObjectsVertically(LONG mode);
void SetObjectsInPoint();
void SetObjectsOutPoint();
void MoveObjectsToInPoint();
void MoveObjectsToOutPoint();
void NudgeSelectedObjects(double dx, double dy);

// A group that is not selected but whose members all are becomes selected in their place.
void NormalizeGroupSelection(List* objects);
// The filter of objects at top level.
LONG IsTopLevelObject(ObjectNode* node);
// Every key of the tree moved by delta frames (frame + delta truncated); nothing for 0.
void ShiftChannelTreeTimes(Channel* channel, double delta);
