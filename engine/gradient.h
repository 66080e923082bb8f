// Gradients: a shape whose paint source is Gradient takes its paint colour per pixel from a
// start and an end point, one of four geometries and two lists of tags (colour and opacity),
// every value an animation channel. GradientSetup turns the gradient at the current time into
// a few coefficients and four 1024-entry byte ramps; the gradient kernels map each pixel to a
// ramp entry and hand the ramp colour to the draw mode's colour kernel.
#pragma once

#include "document/channels.h"
#include "engine/paintcontext.h"
#include "qklib.h"

struct ObjectNode;

enum : LONG { GRADIENT_LINEAR = 0, GRADIENT_RADIAL = 1, GRADIENT_ANGULAR = 2, GRADIENT_SPIRAL = 3 };

struct GradientColorTag {
  Node node;
  LONG nodeId;  // stored with the tag
  double position, tangent1, tangent2;
  double color[4];
  ULONG flags;        // 0x1 selected (the Edit Gradient palette)
  double dragOrigin;  // the palette's drag start
  ChannelGroup group; // "Color", its id a fresh object id; absent in the current gradient
  Channel positionChannel, tangent1Channel, tangent2Channel, redChannel, greenChannel, blueChannel;
};

struct GradientOpacityTag {
  Node node;
  LONG nodeId;
  double position, tangent1, tangent2;
  double opacity;
  ULONG flags;
  double dragOrigin;
  ChannelGroup group;  // "Opacity"
  Channel positionChannel, tangent1Channel, tangent2Channel, opacityChannel;
};

struct Gradient {
  LONG type;       // GRADIENT_*
  LONG direction;  // preset in degrees: 0, 45, ... 315
  LONG reserved;   // kept, copied and written; no effect
  double startX, startY, endX, endY;  // object coordinates once the shape is finished
  ChannelGroup channels;  // "Gradient" (object gradients only)
  Channel startXChannel, startYChannel, endXChannel, endYChannel;
  List colorTags;    // GradientColorTag, by position
  List opacityTags;  // GradientOpacityTag, by position
  ObjectNode* object;
};

// The paint settings' own gradient (its tags have no channels).
extern Gradient CurrentGradient;

// What GradientSetup leaves for the kernels.
extern LONG GradientType;
extern LONG GradientA, GradientB, GradientC;  // linear: 65536 x the real coefficients
extern double GradientMatrix[6];
extern double GradientScale;
extern UBYTE GradientRamps[4][1024];  // red, green, blue, opacity

// Builds the gradient group and its point channels in the object's channel group (right
// after the first sub-group) and links the gradient to the object.
void GradientCreateChannels(Gradient* gradient, ObjectNode* object);
// New tags, inserted by position after the last tag whose position is smaller; with
// channels unless the gradient is CurrentGradient. Null when memory ran out.
GradientColorTag* GradientAddColorTag(Gradient* gradient, double position, const double color[4]);
GradientOpacityTag* GradientAddOpacityTag(Gradient* gradient, double position, double opacity);
void GradientFreeColorTag(GradientColorTag* tag);
void GradientFreeOpacityTag(GradientOpacityTag* tag);
// Every tag with its channels; the lists stay usable.
void FreeGradientTags(Gradient* gradient);
// 0 on failure; keepIds keeps the source groups' object ids, leavePoints leaves the points.
int GradientCopy(const Gradient* source, Gradient* destination, LONG keepIds, LONG leavePoints);
// Puts each tag list back in position order when it is not.
void GradientSortTags(Gradient* gradient);
// Evaluates the gradient's channels at the time (the shape evaluates them with its tree;
// the tags are then put back in order).
void GradientSetTime(Gradient* gradient, double time);
// The points from a box in object coordinates (left, top, width, height) for the gradient's
// direction preset and type, each point channel keyed at the frame.
void GradientApplyDirectionToBox(Gradient* gradient, double left, double top, double width, double height, LONG frame);
// Turns the gradient (points in frame coordinates, the rotation of the shape and its
// groups) into the coefficients and ramps, and installs the kernel of its type when the
// current paint source is Gradient, so parts that fork afterwards only read the pointer.
void GradientSetup(Gradient* gradient, double x0, double y0, double x1, double y1, double rotation);
// The kernel of the gradient's type; the dispatch kernel for none.
PixelKernel GradientGetKernel(Gradient* gradient);
void GradientDispatchKernel(LONG x, LONG y, PaintContext* context);
void GradientLinearKernel(LONG x, LONG y, PaintContext* context);
void GradientRadialKernel(LONG x, LONG y, PaintContext* context);
void GradientAngularKernel(LONG x, LONG y, PaintContext* context);
void GradientSpiralKernel(LONG x, LONG y, PaintContext* context);
// The ramp entry a pixel takes under the current setup (the kernels' first step).
LONG GradientRampIndex(LONG x, LONG y);

// The gradient part of a shape body; the reader attaches a new record to the slot (or none).
int GradientWrite(QkFileInfo* file, const Gradient* gradient);
int GradientRead(QkFileInfo* file, Gradient** slot, ObjectNode* object);

// A group read from a file takes its stored object id; a channel of the current document
// that already carries the id gets a fresh one, so the read group keeps its own. An id the
// object being read cannot take (ClaimStoredId) leaves the group unnumbered until the file
// is read.
void TakeStoredObjectId(Channel* group, LONG id);
