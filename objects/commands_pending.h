// Object-making entry points the command dispatcher calls whose own code is still to come.
#pragma once

#include "qklib.h"

// Kinds: 1 invert, 2 feather, 3 select all, 4 select none, 7 expand, 8 contract, 9 G-buffer.
void CreateOperationObject(LONG kind);
void MakeOutline();
void MakeCurve();
// 1 on success.
int CreateFillObject();
void OpenShadowOptions();
void OpenObjectOptions();
// GBufferSelectOp::SetPickRect: the G-buffer selection of the operation picks the object
// under the document point.
struct OperationBody;
void GBufferSelectSetPickRect(OperationBody* operation, double x, double y);
