// The Film Strip palette (15): a row or column of thumbnails of the current document's frames
// (or of the active RAM window's), one cell a step of 1-10 frames or seconds, with the time
// under each. Clicking a cell goes to its frame, dragging scrubs, the constrain key widens
// the edit range. A job draws one cell a step between events; the raw thumbnails of the last
// full pass are cached, and with Show Edits the objects are rendered over them through a
// private document at thumbnail size.
#pragma once

#include "qklib.h"

struct Document;

enum : LONG { PALETTE_FILM_STRIP_ID = 15 };
// Gadgets of the palette.
enum : LONG {
  FS_GADGET_MENU = 1,
  FS_GADGET_ZOOM_IN = 2,   // "+": one frame (or second) less a step
  FS_GADGET_ZOOM_OUT = 3,  // "-": one more
  FS_GADGET_SCROLL = 4,
  FS_GADGET_CELLS = 5,
};
// Items of the palette's menu.
enum : LONG {
  FS_MENU_MINI = 1,
  FS_MENU_SMALL = 2,
  FS_MENU_MEDIUM = 3,
  FS_MENU_LARGE = 4,
  FS_MENU_HORIZONTAL = 6,
  FS_MENU_VERTICAL = 7,
  FS_MENU_SHOW_EDITS = 9,
  FS_MENU_SHOW_TIME = 10,
  FS_MENU_SHOW_CURRENT = 11,
  FS_MENU_ZOOM_IN = 13,
  FS_MENU_ZOOM_OUT = 14,
  FS_MENU_GO_TO_CURRENT = 15,
  FS_MENU_1_FRAME = 17,  // 17-20: 1, 2, 5, 10 frames; 21-24: 1, 2, 5, 10 seconds
  FS_MENU_10_SECONDS = 24,
};
// FilmstripOptions bits.
enum : ULONG {
  FS_OPT_VERTICAL = 0x1,
  FS_OPT_SHOW_EDITS = 0x2,
  FS_OPT_SHOW_TIME = 0x4,
  FS_OPT_SHOW_CURRENT = 0x8,
  FS_OPT_SECONDS = 0x10,
};

// Closes the palette when it is open, else builds and shows it (command HideShowFilmStrip).
void ToggleFilmStripPalette();
// With the palette open: drops the cached thumbnails when asked, restarts the thumbnail job
// and brings the scroll bar up to date; 0 when it is closed.
LONG RefreshFilmStrip(LONG dropCache);
// The frame as the strip shows it, in the display format at thumbnail size (the caller frees
// it), or null.
QkNativeBitmap* GetFilmStripThumbnail(double frame);

// Thumbnail size of a document (null: 640 x 480) at a size divisor.
void FilmStripThumbnailSize(const Document* document, double divisor, LONG* width, LONG* height);
// Frames to step units and back at a rate: the identity in frames mode; in seconds whole
// seconds of round(rate) frames, 29.97 counted as drop-frame. 0 for a rate that rounds to 0.
LONG FilmStripUnits(LONG frames, double rate, bool seconds);
LONG FilmStripFrames(LONG units, double rate, bool seconds);

// What the open strip stands at, for the tests and the status of a drag.
struct FilmStripStatus {
  LONG cells;                 // cells along the strip
  LONG thumbWidth, thumbHeight;
  LONG cellLength;            // pixels a cell takes along the strip
  LONG position;              // units of the first cell (the document's)
  LONG scrollRange;           // steps the scroll bar ranges over
  LONG pressedCell;           // -1 when no press is in progress
  LONG cached;                // thumbnails in the cache
  LONG cellsDrawn;            // cells the job has drawn since it last started
  bool jobRunning;
};
// False when the palette is closed.
bool GetFilmStripStatus(FilmStripStatus* status);
// The frame cell i shows (-1 beyond the last frame or without a document).
LONG FilmStripCellFrame(LONG cell);
