// The text shape: one character of one font, drawn from the glyph's outline (filled, as a
// Sketch or with the brush). The shape keeps its own copy of the outline records and the
// font they came from, so it saves and draws without the font open; a project keeps only
// the character and the font, and the glyph is taken again when it is read.
#pragma once

#include "objects/shape.h"

struct CurveShape;
struct Path;
struct QkFont;

// Glyph outline records (of the kinds GetFontOutlineQk gives) written into the curve as
// control points, contours marked, curves with their handles at a quarter of the tangents;
// the curve's reference becomes its box. 0 when memory ran out.
int CurveFromOutline(const void* outline, LONG outlineSize, CurveShape* curve);

struct TextShape : Shape {
  void* outline = nullptr;  // glyph outline records (qklib's layout), owned
  LONG outlineSize = 0;     // bytes, the end record included
  QkFont* font = nullptr;   // the font-list node the glyph came from; not owned
  LONG nameIndex = 0;       // the size the font was opened with
  LONG style = 0;
  int8_t character = 0;     // codes 128-255 held as negative values

  TextShape(ObjectNode* owner, ULONG shapeFlags);
  ~TextShape() override;

  // The glyph of the character from the open font. 0 (and no outline) when the font gives
  // none.
  int SetOutline(UBYTE character, QkFont* font);
  // The glyph as a closed path in point space, or in frame coordinates; null when memory ran
  // out.
  Path* BuildPath(int toFrame);
  // The glyph written into the curve as control points, with the glyph's tangents (handles
  // at a quarter of them); the curve's reference becomes its box.
  int ConvertToCurve(CurveShape* curve);

  LONG Render(LONG budget, LONG partial) override;
  LONG RenderShadow(LONG budget) override;
  void DrawOutline() override;
  void FinishCreation() override;
  LONG HitTest(double x, double y) override;
  int CopyFrom(Shape* source, LONG keepIds) override;
  int Write(QkFileInfo* file) override;
  int Read(QkFileInfo* file) override;
  void Rebuild() override;
};

// The byte length of outline records up to and including the end record; 0 when the
// records end before one within limit bytes (limit < 0: no limit) or hold an unknown kind.
LONG MeasureOutline(const void* records, LONG limit);
// The font-list node a stored font name names: the family's plain face (Regular, Book, Normal or Roman; else its first)
// for a family name, the face itself for "Family Style"; null when none.
QkFont* FindFontByName(const char* name);
// The name a text shape stores for its font: the family for the face that name finds again, else "Family Style". In a buffer of its own; copy it at once.
const char* StoredFontName(const QkFont* font);
// The undo filter of Make Outline: the object holds a text shape.
LONG IsTextObject(ObjectNode* object);
// Make Outline: every selected text object becomes a curve object with the same outline.
void MakeOutline();
