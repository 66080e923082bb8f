// Brushes: the stamp every stroke and outline is painted with, and its 8-bit coverage mask
// built from shape, size, aspect, angle, anti-aliasing, flow and profile.
#pragma once

#include "profile.h"
#include "qklib.h"

enum : UWORD { BRUSH_RECTANGULAR = 1, BRUSH_ELLIPTICAL = 2 };
enum : ULONG { BRUSH_AIRBRUSH = 1, BRUSH_ANTIALIAS = 2 };
enum : LONG { BRUSH_NO_POSITION = (LONG)0x80000000 };

// What a brush's masks were built from: another brush shape, size, angle, flags, flow,
// profile or pixel aspect makes them again.
struct BrushMaskKey {
  UWORD type;
  double diameter, aspect, angle, pixelAspect;
  ULONG flags;
  LONG flow;
  uint64_t profile;  // a digest of the profile's points, kinds and flags
};

struct Brush {
  Node node;  // in BrushList (not linked for brushes owned by objects)
  UWORD type;
  double diameter;
  LONG flow;  // 16.16
  double aspect;
  double angle;  // radians, counter-clockwise on screen
  LONG spacing;  // 16.16 of the smaller mask side
  LONG handleX, handleY;  // 16.16 of the mask size less one
  LONG sizeScale;         // 16.16
  ULONG flags;
  LONG maskWidth, maskHeight;
  LONG scaledWidth, scaledHeight;
  UBYTE* sourceMask;
  UBYTE* scaledMask;
  LONG currentDabX, currentDabY;
  LONG lastDabX, lastDabY;
  ProfileCurve* profile;
  BrushMaskKey built;  // of the masks there are (meaningless without them)
};

extern List BrushList;
extern Brush* CurrentBrush;
extern Brush* SpareBrush;
// The mask builder's table: opacity 0..255 by distance 0..255 from the centre.
extern UBYTE BrushProfileTable[256];

// A brush of this type, diameter and aspect with the defaults and a flat profile, its mask
// built; null when memory is exhausted or the build fails.
Brush* CreateBrush(UWORD type, LONG diameter, double aspect);
// Rebuilds the masks for the current document's pixel aspect; with sizeOnly only the mask
// size is computed. 1, or 0 after reporting exhausted memory.
int BuildBrush(Brush* brush, int sizeOnly);
// BuildBrush, unless the masks there are were built from the brush as it is now (and the
// current pixel aspect): an object's brush keeps its mask from one render to the next, and a
// large one is not built again each time. The dab positions are forgotten either way.
int BuildBrushUnlessBuilt(Brush* brush, int sizeOnly);
// Keeps the brush's masks for its next render (an object's brush, once its render is done):
// all the masks so kept take at most 256 MB, the ones kept longest ago freed first (never
// the current brush's), so a project of many large brushes does not hold them all.
void KeepBrushMasks(Brush* brush);
// A brush of a set being loaded: its masks are built while they fit what is left of *budget
// (which shrinks by what they take); past it only the mask size is computed, and the brush
// (sourceMask null) is built with BuildBrush before it is used. Reports nothing: 0 when the
// brush cannot be built at all, which the caller reports once.
int BuildBrushWithinBudget(Brush* brush, int64_t* budget);
void FreeBrushMask(Brush* brush);
Brush* DuplicateBrush(const Brush* brush);
// The closed outline of the brush's rectangle or ellipse, shaped as the mask builder shapes
// it (angle, aspect, the current document's pixel aspect) and centred on (x, y); null for
// another type or when memory is exhausted.
struct Path;
Path* BrushOutlinePath(const Brush* brush, double x, double y);
void FreeBrush(Brush* brush);
// Empties BrushList, clears CurrentBrush and SpareBrush, posts 0x80 and dispatches.
void FreeBrushList();
// The flat profile (0, 1)-(1, 1), Linear, flags 1 and 4; null when memory is exhausted.
ProfileCurve* NewFlatProfile();
// True for exactly two points, (0, 1) and (1, 1) within 1e-5 (or no profile at all).
int IsFlatProfile(const ProfileCurve* profile);
struct ShapeBody;
// Replaces the brush's diameter, angle and aspect by those of the brush seen through the
// shape's object-to-frame transform (the shape renderers put the three values back after).
void PrepareObjectBrush(Brush* brush, const ShapeBody* shape);
// The angle of a vector in radians, 0 to 2 pi, y pointing down (truncated constants).
double GetVectorAngle(double dx, double dy);
// The same with x first multiplied by the current document clip's pixel aspect.
double GetVectorAngleAspect(double x, double y);
