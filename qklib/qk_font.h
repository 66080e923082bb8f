// qk_font.h - fonts and glyph outlines (qk_font.cpp).
#pragma once

#include "qk_list.h"
#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Fonts
// ---------------------------------------------------------------------------------------
struct QkFont {
  Node node;         // ln_Name: the family name
  char* style;       // "Regular", "Bold", ...
  char* file;        // the font file
  LONG faceIndex;
  void* priv;        // the open face, null while closed
  LONG openStyle;    // the style and size OpenFontQk was last given
  LONG size;
};
// Fills list (NewList'ed by the caller) with the installed fonts, sorted by name.
int GetAvailableFontsQk(List* list);
// Frees the list's fonts, closing those still open.
void FreeFontListQk(List* list);
// Opens the font at a size in points for a resolution in dots per inch each way (72 / pixel
// aspect across gives glyphs stretched for non-square pixels); keeps style and size in the
// record. Reopening an open font changes its size. 1, or 0 when the file cannot be read as a
// scalable font or a value is out of range.
int OpenFontQk(QkFont* font, LONG style, LONG size, LONG xResolution, LONG yResolution);
void CloseFontQk(QkFont* font);

// Glyph outline records, back to back, each a 32-bit kind and 4 unused bytes, then doubles.
enum : LONG {
  QK_OUTLINE_END = 0,          // 8 bytes: the end of the outline
  QK_OUTLINE_MOVE = 1,         // 24: x, y; starts a contour
  QK_OUTLINE_LINE = 2,         // 24: x, y
  QK_OUTLINE_CURVE = 3,        // 56: end x, y; tangent leaving the previous point x, y; tangent
                               // arriving at the end x, y (Hermite: 3 x the Bezier legs)
  QK_OUTLINE_END_CONTOUR = 4,  // 8
};
// The pen's movement after the character (codes 128-255 are Windows-1252) in pixels at the
// open font's size and resolution, unhinted and unrounded; a newline moves by the line
// advance downwards. 0 (and no movement) when the font is not open or lacks the character.
int GetCursorAdvanceQk(QkFont* font, UBYTE character, double* dx, double* dy);
// The horizontal kerning between two characters of the open font, in pixels (negative moves
// the right one closer); 0 without kerning, a closed font or a missing character.
double GetKernQk(QkFont* font, UBYTE left, UBYTE right);
// The distance from one baseline to the next of the open font, in pixels; 0 when closed.
double GetLineAdvanceQk(QkFont* font);
// The Windows-1252 code of a Unicode character (ASCII and Latin-1 as they are, the typographic
// characters at 128-159); -1 for any character the code page lacks.
LONG UnicodeToCp1252Qk(ULONG unicode);

// The outline of a character (codes 128-255 are Windows-1252) of an open font, in pixels at
// its size and resolution, y growing downwards from the baseline, moved by (dx, dy).
// Allocated with AllocMemoryQk (free with FreeMemoryQk); a glyph without contours (a space)
// gives the end record alone. Null when the font is not open, has no glyph for the
// character, or memory runs out. The open font keeps each character's records for the offset
// last asked, so asking again copies them instead of loading the glyph (until it is closed
// or reopened).
void* GetFontOutlineQk(UBYTE character, QkFont* font, double dx, double dy);
