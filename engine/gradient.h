// Gradients: the calls of the gradient paint source that the paint objects make.
#pragma once

#include "qklib.h"

struct Gradient;
struct ObjectNode;

// Builds the gradient's group and point channels in the object's channel group.
void GradientCreateChannels(Gradient* gradient, ObjectNode* object);
// 0 on failure; keepIds keeps the source groups' object ids, leavePoints leaves the points.
int GradientCopy(const Gradient* source, Gradient* destination, LONG keepIds, LONG leavePoints);
// Evaluates the gradient's channels at the time.
void GradientSetTime(Gradient* gradient, double time);
// Turns the gradient (points in frame coordinates, the rotation of the shape and its
// groups) into the coefficients and ramps the gradient kernels read.
void GradientSetup(Gradient* gradient, double x0, double y0, double x1, double y1, double rotation);
// Sets the points from the object's box for the gradient's direction preset.
void GradientApplyDirection(ObjectNode* object);
// The gradient part of a shape body; the reader attaches a new record to the slot (or none).
int GradientWrite(QkFileInfo* file, const Gradient* gradient);
int GradientRead(QkFileInfo* file, Gradient** slot, ObjectNode* object);
