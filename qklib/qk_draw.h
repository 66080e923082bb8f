// qk_draw.h - drawing on gadgets and bitmaps (qk_draw.cpp).
#pragma once

#include "qk_bitmap.h"
#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Drawing on gadgets and bitmaps
// ---------------------------------------------------------------------------------------

// Begins drawing on a gadget of the current palette (its backing store); null on failure.
QkDrawInfo* DrawBeginQk(QkItem* item);
// Begins drawing straight into a native bitmap's pixels.
QkDrawInfo* DrawBeginNativeQk(QkNativeBitmap* bitmap);
void DrawEndQk(QkDrawInfo* info);
// Pens are interface colour-table entries (0..31) or, with QK_PEN_RGB, a 0xRRGGBB colour.
#define QK_PEN_RGB 0x80000000u
void SetPenQk(QkDrawInfo* info, ULONG pen);
void SetBackPenQk(QkDrawInfo* info, ULONG pen);
void SetTextTransparentQk(QkDrawInfo* info, int transparent);
enum : LONG { QK_FONT_DEFAULT = 0, QK_FONT_ONE = 1, QK_FONT_SMALL = 2 };
void SetFontQk(QkDrawInfo* info, LONG font);
// Clips further drawing to the rectangle (width or height 0: no clip).
void ClipRectQk(QkDrawInfo* info, LONG x, LONG y, LONG width, LONG height);
// Fills with the background pen.
void EraseRectQk(QkDrawInfo* info, LONG x1, LONG y1, LONG x2, LONG y2);
void FillRectQk(QkDrawInfo* info, LONG x, LONG y, LONG width, LONG height);
void DrawRectQk(QkDrawInfo* info, LONG x, LONG y, LONG width, LONG height);
void DrawLineQk(QkDrawInfo* info, LONG x1, LONG y1, LONG x2, LONG y2);
// Text with its top-left corner at (x, y).
void DrawTextQk(QkDrawInfo* info, const char* text, LONG x, LONG y);
LONG TextWidthQk(QkDrawInfo* info, const char* text);
LONG TextHeightQk(QkDrawInfo* info);
// Copies the source rectangle of the bitmap onto the destination rectangle, scaling.
void StretchBitmapQk(QkDrawInfo* info, QkNativeBitmap* bitmap, const QkRect* source, const QkRect* dest);
void DrawBitmapQk(QkDrawInfo* info, QkNativeBitmap* bitmap, LONG x, LONG y);
// The pixel at (x, y) of what the context draws on, 0xRRGGBB; -1 outside.
LONG ReadDrawPixelQk(QkDrawInfo* info, LONG x, LONG y);


// ---- Drawing additions (qk_draw.cpp) ----
void DrawShineBorderQk(QkDrawInfo* info, LONG x, LONG y, LONG width, LONG height);   // raised
void DrawIShineBorderQk(QkDrawInfo* info, LONG x, LONG y, LONG width, LONG height);  // inset
// Centres the text in the rectangle and draws it; writes where it went.
void CenterTextQk(QkDrawInfo* info, const char* text, const QkRect* box, LONG* x, LONG* y);
// Further drawing uses the disabled look.
void DisableColorQk(QkDrawInfo* info);
// The pointer shape over a gadget: 0 and 3 the library's own, 1 the arrow, 1000-1210 the
// program's.
void SetGadgetCursorQk(QkItem* item, LONG cursorId);
