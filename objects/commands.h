// The object-making commands the command dispatcher calls.
#pragma once

#include "qklib.h"

struct ObjectNode;
struct OperationBody;

// A selection operation object of the kind (1 invert, 2 feather, 3 select all, 4 select
// none, 5 cut, 7 expand, 8 contract, 9 G-buffer), made, applied at once and recorded for
// undo; null when it was cancelled or could not be made.
ObjectNode* CreateOperationObject(LONG kind);
// The document windows' pick for a G-buffer selection operation (kind 9): the object under
// the point (frame coordinates) is the one it selects.
void GBufferSelectSetPickRect(OperationBody* operation, double x, double y);
// Fits curves to the selected strokes, each becoming a curve object in its place.
void MakeCurve();
// A fill object painting the frame or the selection's rectangle; 1 on success.
int CreateFillObject();
