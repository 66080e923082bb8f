/*
 * Shows a document's or the RAM player's frames as a strip of thumbnails in a palette, where a
 * press picks the current frame and a drag runs through the frames. A cell number goes through the
 * strip's position and step to a frame, GetFilmStripThumbnail finds or renders that frame's
 * picture, and DrawCell puts it on the palette. A job draws the strip one cell per step, and the
 * change listener restarts it when time, objects or the document change. All of this shares
 * gStrip, whose thumbnail size and cell count Build sets before the palette exists. The listener
 * and the job live from the palette's shown event to its closed event.
 */
#include "timeline/filmstrip.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/bitmaps.h"
#include "core/changes.h"
#include "core/globals.h"
#include "core/resample.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "engine/compositor.h"
#include "engine/engine_services.h"
#include "objects/object_services.h"
#include "objects/objectoptions.h"
#include "timeline/timeline_services.h"
#include "timeline/timeline_strings.h"
#include "timeline/transport.h"
#include "view/docwindow.h"

namespace {

enum : LONG {
  MENU_ITEM_FILM_STRIP = 210,
  STR_SHOW_FILM_STRIP = 379,
  STR_HIDE_FILM_STRIP = 380,
  LISTENER_PRIORITY = 10,
  LABEL_HEIGHT = 12,
  BUTTON_SIZE = 16,
  STEP_BUTTON_WIDTH = 20,
  SCROLL_SHORTER = 46,          // the menu button and the two step buttons
  SCROLL_SHORTER_NO_BUTTONS = 16,
  SCREEN_MARGIN = 50,
};
constexpr ULONG kFilmStripBit = 0x800;
// Listener returns at once for changes outside this set, so a new kind of change has to be added
// here before it can be handled there.
constexpr ULONG kWatched = CHANGE_CURRENT_TIME | CHANGE_TIME_SCRUBBED | CHANGE_APPEARANCE | CHANGE_STACKING_ORDER |
                           CHANGE_OBJECT_DATA | CHANGE_CURRENT_DOCUMENT | CHANGE_VIEW;
constexpr ULONG kFilmstripUseRam = 0x4;  // RamPlayerOptions
// Interface colours: the empty cell, the label band, the current frame's label.
constexpr ULONG kEmptyPen = 13, kLabelPen = 12, kCurrentLabelPen = 11;
// Divisors of a picture 640 wide, in menu order from Mini to Large: about 80, 96, 128 and 159
// pixels. MenuChosen and RefreshMenu index them by the item's distance from FS_MENU_MINI.
constexpr double kDivisors[4] = {8.0, 6.666666666666667, 5.0, 4.0251572327044025};
// Used twice by the menu, for the four items in frames and again for the four in seconds.
constexpr LONG kSteps[4] = {1, 2, 5, 10};

// The cache owns raw, and whoever removes an entry frees it. There is one entry per frame number,
// without a note of the document, so entries must not outlive a change of document.
struct CacheEntry {
  QkBitmap* raw;  // the background at thumbnail size
  LONG frame;
  bool used;      // shown in the pass under way
};

// The one state of the strip. vertical, showTime and the thumbnail size are copies that Build
// takes from the options, so a change to those options shows after a rebuild. pressedCell and
// highlighted are -1 when there is no such cell.
struct Strip {
  QkJob* job = nullptr;
  LONG counter = 0;
  LONG cellsDrawn = 0;
  LONG cells = 0;
  LONG thumbWidth = 0, thumbHeight = 0;
  bool vertical = true, showTime = true;
  LONG pressedCell = -1;
  bool dragged = false;
  LONG highlighted = -1;  // the cell whose label shows the current frame
  LONG noDocumentPosition = 0;
  bool rebuilding = false;
  QkMenu* menu = nullptr;
  ChangeListener* listener = nullptr;
  std::vector<CacheEntry> cache;
};
Strip gStrip;

bool Seconds() { return (FilmstripOptions & FS_OPT_SECONDS) != 0; }
bool ShowEdits() { return (FilmstripOptions & FS_OPT_SHOW_EDITS) != 0; }
LONG Step() { return std::max<LONG>(1, FilmstripZoom); }
bool HasFrames() { return CurrentDocument != nullptr || DocumentServices.IsRamPlayerActive(); }
double Rate() { return GetTransportFrameRate(); }
// Position and step are counted in units, which are frames, or whole seconds when the option says
// so. Units and Frames convert between the two.
LONG Units(LONG frames) { return FilmStripUnits(frames, Rate(), Seconds()); }
LONG Frames(LONG units) { return FilmStripFrames(units, Rate(), Seconds()); }
LONG LastFrame() { return GetTransportLastFrame(); }

// Each document carries its own position; the one in gStrip serves when frames are shown without a
// document. The reference follows CurrentDocument, so it must be fetched anew once that changes.
LONG& Position() { return CurrentDocument ? CurrentDocument->filmStripFirst : gStrip.noDocumentPosition; }

LONG CellLength() {
  return gStrip.vertical ? gStrip.thumbHeight + (gStrip.showTime ? LABEL_HEIGHT : 0) : gStrip.thumbWidth;
}
LONG CellHeight() { return gStrip.thumbHeight + (gStrip.showTime ? LABEL_HEIGHT : 0); }

// Steps the document's frames take: the scroll bar's range, from the frame count (last + 1)
// everywhere it is needed.
LONG ScrollSteps() {
  if (!HasFrames()) return 0;
  const LONG units = Units(LastFrame() + 1), step = Step();
  // Rounded up, so that a last step with fewer frames still counts: 101 frames at step 10 make 11
  // steps.
  return (units + step - 1) / step;
}
// The first cell stops where the last step fills the last cell: 11 steps in 4 cells give 7. A
// strip with room for everything gives 0.
LONG ScrollMaximum() { return std::max<LONG>(0, ScrollSteps() - gStrip.cells); }

template <class F>
void InPalette(F f) {
  // Item calls work on the current palette, so it is switched for the call and put back. With the
  // film strip closed f does not run.
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteQk(PALETTE_FILM_STRIP_ID)) f();
  SetCurrentPaletteObjQk(saved);
}

void Modify(LONG id, uint32_t tag, uintptr_t value) {
  const TagItem tags[] = {{tag, value}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}

// The position a multiple of the step, inside the scroll range.
void AlignPosition() {
  LONG& p = Position();
  const LONG step = Step();
  // The division drops the remainder, so position 37 at step 10 becomes 30. The clamp works in
  // steps, as ScrollMaximum does, and the product turns the result back into units.
  p = std::clamp<LONG>(p / step, 0, ScrollMaximum()) * step;
}

void SyncScrollBar() {
  InPalette([] {
    // Aligning comes first, so that the bar shows the position the cells are drawn from. The bar
    // counts steps, not units; GadgetEvent multiplies its value by the step again.
    AlignPosition();
    const TagItem tags[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, (uintptr_t)ScrollMaximum()}, {TAG_DONE, 0}};
    ModifyItemQk(FS_GADGET_SCROLL, tags);
    SetGadgetStateQk(FS_GADGET_SCROLL, Position() / Step());
  });
}

// --- The cache -------------------------------------------------------------------------------

void DropCache() {
  for (CacheEntry& e : gStrip.cache) FreeBitmapQk(e.raw);
  gStrip.cache.clear();
}

void DropUnused() {
  // The predicate frees the bitmap as it decides. That works because remove_if calls it exactly
  // once for each entry, and erase then cuts off the leftovers.
  auto unused = [](const CacheEntry& e) {
    if (e.used) return false;
    FreeBitmapQk(e.raw);
    return true;
  };
  gStrip.cache.erase(std::remove_if(gStrip.cache.begin(), gStrip.cache.end(), unused), gStrip.cache.end());
}

// The pointer leads into the vector, so the next insertion or removal may make it invalid.
CacheEntry* Cached(LONG frame) {
  for (CacheEntry& e : gStrip.cache)
    if (e.frame == frame) return &e;
  return nullptr;
}

// --- Reading and rendering thumbnails ---------------------------------------------------------

// Holds the background clip open around a batch of reads; true when this call opened it.
bool HoldClip(Document* d) {
  // The flag tells the reading functions that the clip is already open, so they neither open nor
  // close it for each thumbnail. A nested call finds the flag set and returns false, which leaves
  // the release to the outer holder.
  if (!d || !d->clip || (d->flags & DOC_CLIP_HELD_OPEN)) return false;
  if (!d->clip->open && !OpenClipQk(d->clip, nullptr)) return false;
  if (!BeginClipIOQk(d->clip, nullptr)) return false;
  d->flags |= DOC_CLIP_HELD_OPEN;
  return true;
}
void ReleaseClip(Document* d, bool held) {
  if (!held || !d || !d->clip) return;
  EndClipIOQk(d->clip, nullptr);
  // A document with edited frames keeps its clip open.
  if (!(d->flags & DOC_EDITED_FRAMES)) CloseClipQk(d->clip);
  d->flags &= ~DOC_CLIP_HELD_OPEN;
}

// The background frame at thumbnail size. Read on its own (not through the document's read),
// so that the current frame's background and G-buffers stay the document's.
void ReadThumbnailBackground(Document* d, QkBitmap* out, LONG frame) {
  if (d->flags & DOC_NO_BACKGROUND) {
    FillBitmap32(out, 0xFF000000);
    return;
  }
  QkClip* clip = d->clip;
  // t is the frame within the clip: with an offset of 10, document frame 25 reads clip frame 15. A
  // clip of a single frame is a still, so from its start on every time reads frame 0.
  double t = frame - d->footageRange.offset;
  if (clip && clip->frameCount == 1 && t >= 0) t = 0;
  // Outside the footage, or without a clip, the thumbnail is the document's background colour. The
  // same colour stands in when opening or reading fails.
  if (!clip || frame < d->footageRange.first || frame > d->footageRange.last || t < 0 || t >= clip->frameCount) {
    FillBitmap32(out, d->packedColor);
    return;
  }
  const bool held = (d->flags & DOC_CLIP_HELD_OPEN) != 0;
  if (!held) {
    if (!clip->open && !OpenClipQk(clip, nullptr)) {
      FillBitmap32(out, d->packedColor);
      return;
    }
    BeginClipIOQk(clip, nullptr);
  }
  // The frame is read at the clip's own size and then scaled down, with the clip's field order
  // given to the resampler.
  QkBitmap* full = AllocBitmapQk(clip->width, clip->height, 32);
  const QkTime when{t, clip->rate}, duration{1.0, clip->rate};
  const bool read = full && GetFrameQk(clip, full, &when, &duration);
  if (!held) {
    EndClipIOQk(clip, nullptr);
    if (!(d->flags & DOC_EDITED_FRAMES)) CloseClipQk(clip);
  }
  if (read) ResampleBitmap(full, out, clip->fieldOrder);
  else FillBitmap32(out, d->packedColor);
  FreeBitmapQk(full);
}

// ARGB to the display's B, G, R, x.
void PlainCopy(const QkBitmap* from, QkNativeBitmap* to) {
  const LONG w = std::min(from->width, to->width), h = std::min(from->height, to->height);
  for (LONG y = 0; y < h; ++y) {
    const UBYTE* s = from->base + (size_t)y * from->rowBytes;
    UBYTE* d = to->base + (size_t)y * to->rowBytes;
    // The alpha in s[0] is dropped, and a fourth byte is written only if the target has one.
    for (LONG x = 0; x < w; ++x, s += 4, d += to->bytesPerPixel) {
      d[0] = s[3];
      d[1] = s[2];
      d[2] = s[1];
      if (to->bytesPerPixel == 4) d[3] = 0;
    }
  }
}

// The G-buffers the objects' effects need at the frame, read at thumbnail size into the
// private document (none outside the clip's frames).
void ReadThumbnailGBuffers(Document* d, Document* t, LONG frame) {
  QkClip* clip = d->clip;
  if (!clip || (d->flags & DOC_NO_BACKGROUND)) return;
  // The document says which buffers its effects want at this frame; with none wanted the clip is
  // left alone.
  const ULONG mask = DocumentServices.CollectEffectGBufferNeeds(d, frame);
  if (!mask) return;
  double c = frame - d->footageRange.offset;
  if (clip->frameCount == 1 && c >= 0) c = 0;
  if (frame < d->footageRange.first || frame > d->footageRange.last || c < 0 || c >= clip->frameCount) return;
  const bool held = (d->flags & DOC_CLIP_HELD_OPEN) != 0;
  if (!held) {
    if (!clip->open && !OpenClipQk(clip, nullptr)) return;
    BeginClipIOQk(clip, nullptr);
  }
  const QkTime when{c, clip->rate}, duration{1.0, clip->rate};
  const TagItem tags[] = {{QK_TAG_GBUFFER_WIDTH, (uintptr_t)t->width},
                          {QK_TAG_GBUFFER_HEIGHT, (uintptr_t)t->height},
                          {TAG_DONE, 0}};
  // The old buffers are freed and the presence bits cleared before reading, so a failed read does
  // not leave bits of an earlier frame behind.
  FreeGBufferArrayQk(t->gbuffers);
  t->gbufferPresence = 0;
  // A buffer found sets bit 0 and the bit of its slot: slot 3 gives 0x1 | 0x8 = 0x9.
  if (GetGBuffersQk(clip, mask, t->gbuffers, &when, &duration, tags))
    for (int slot = 0; slot < 8; ++slot)
      if (t->gbuffers[slot]) t->gbufferPresence |= 0x1 | (slot ? (0x1u << slot) : 0u);
  if (!held) {
    EndClipIOQk(clip, nullptr);
    if (!(d->flags & DOC_EDITED_FRAMES)) CloseClipQk(clip);
  }
}

void FillNative(QkNativeBitmap* bitmap, ULONG pen) {
  if (QkDrawInfo* info = DrawBeginNativeQk(bitmap)) {
    SetPenQk(info, pen);
    FillRectQk(info, 0, 0, bitmap->width, bitmap->height);
    DrawEndQk(info);
  }
}

// Closing the private document is not the user closing one: playback goes on.
void FreePrivateDocument(Document* t) {
  // StopTransport is replaced by an empty function while the document is freed and put back right
  // after, so nothing between the two assignments may leave early.
  void (*stop)() = DocumentServices.StopTransport;
  DocumentServices.StopTransport = [] {};
  FreeShadowPreviewDocument(t);
  DocumentServices.StopTransport = stop;
}

// The document's working clip as a description: its rate, fields, pixel aspect, frames and
// flags, with no footage to read.
QkClip* DescribeClip(const QkClip* clip) {
  QkClip* copy = CloneClipQk(clip);
  if (!copy) return nullptr;
  // The file and the frame table are freed and their pointers cleared, so that freeing the copy
  // later does not release them a second time.
  FreeFileSpecQk(copy->fileSpec);
  copy->fileSpec = nullptr;
  FreeMemoryQk(copy->frameTable);
  copy->frameTable = nullptr;
  copy->frameTableCount = 0;
  copy->isSequence = 0;
  return copy;
}

void MoveObjects(List* from, List* to) {
  while (Node* n = RemHead(from)) AddTail(to, n);
}

// Draws the raw thumbnail (with the objects at the frame over it when asked) into a new
// display bitmap through a private document and window at thumbnail size, so that channels,
// alpha views and overlays look as in the current window.
QkNativeBitmap* Present(const QkBitmap* raw, LONG frame, bool withObjects) {
  // The result belongs to the caller. Without a current window or document it is filled with the
  // empty cell's colour; without a preview window it is the bare thumbnail, without objects.
  QkNativeBitmap* native = AllocNativeBitmapQk(raw->width, raw->height, 32);
  if (!native) return nullptr;
  DocumentWindow* window = CurrentDocumentWindow;
  Document* d = CurrentDocument;
  if (!window || !d) {
    FillNative(native, kEmptyPen);
    return native;
  }
  // Changes are held back while the globals point at the private document. Both ways out from here
  // on call ResumeChanges.
  SuspendChanges();
  Document* t = CreateShadowPreviewDocument(raw->width, raw->height, native);
  DocumentWindow* preview = t ? ObjectServices.OpenPreviewWindow(t, native) : nullptr;
  if (!preview) {
    PlainCopy(raw, native);
    FreePrivateDocument(t);
    ResumeChanges();
    return native;
  }
  preview->viewMode = window->viewMode;
  preview->fieldMode = window->fieldMode;
  CopyBitmapPixels(raw, t->currentFrameBuffer->frame);
  CopyBitmapPixels(raw, t->backupFrame);
  t->currentTime = frame;
  t->currentFrame = frame;
  t->timeRange = d->timeRange;
  // SetAllObjectTimes and RenderFrame take no document, so the private one is made current for
  // them. The user's document and window must be current again before this function returns.
  CurrentDocument = t;
  CurrentDocumentWindow = preview;
  if (withObjects) {
    // The document's objects, borrowed for one full render at the thumbnail's scale.
    ReadThumbnailGBuffers(d, t, frame);
    // What the objects read of the working clip (pixel aspect, fields, G-buffer flags) is the
    // document's; the private document's own description comes back before it closes.
    QkClip* own = t->clip;
    QkClip* working = d->clip ? DescribeClip(d->clip) : nullptr;
    if (working) t->clip = working;
    // The objects are moved, not copied, so the user's document has none until they are moved
    // back. An early return in between would lose them to the private document.
    MoveObjects(&d->objects, &t->objects);
    t->currentObject = d->currentObject;
    // The ratio of thumbnail to document: 128 pixels for a document 1280 wide give 0.1.
    t->renderScaleX = (double)raw->width / d->width;
    t->renderScaleY = (double)raw->height / d->height;
    // The former value is kept rather than assuming 0, so that a suspension already in force
    // outlasts this render.
    const LONG cachesOff = ObjectCacheSuspended;
    ObjectCacheSuspended = 1;
    // The effects draw into the private document's frame, not the user's.
    TimelineServices.SetEffectsHostContext(&t->renderContext);
    SetAllObjectTimes(frame);
    RenderFrame(1, 1, 0, NO_BUDGET);
    TimelineServices.SetEffectsHostContext(nullptr);
    ObjectCacheSuspended = cachesOff;
    // The object is borrowed too, so the private document lets go of it before it is freed.
    t->currentObject = nullptr;
    MoveObjects(&t->objects, &d->objects);
    t->clip = own;
    FreeClipQk(working);
  }
  ObjectServices.RenderPreviewWindow(preview);
  CurrentDocument = d;
  CurrentDocumentWindow = window;
  // The render set the objects to the thumbnail's frame. They return to the document's time once
  // they are back in its list and it is current again.
  if (withObjects) SetAllObjectTimes(d->currentTime);
  ObjectServices.FreePreviewWindow(preview);
  FreePrivateDocument(t);
  ResumeChanges();
  return native;
}

// --- Drawing the strip -----------------------------------------------------------------------

LONG CellAtFrame(LONG frame) {
  for (LONG i = 0; i < gStrip.cells; ++i) {
    // Frames rise from cell to cell, so the first cell without one ends the search.
    const LONG f = FilmStripCellFrame(i);
    if (f < 0) break;
    // A cell stands for the frames up to the next cell's: at position 20 and step 5, cell 1 covers
    // 25 to 29. A frame that is not on the strip gives -1.
    const LONG next = Frames(Position() + (i + 1) * Step());
    if (f <= frame && frame < next) return i;
  }
  return -1;
}

void CellOrigin(LONG i, LONG* x, LONG* y) {
  *x = gStrip.vertical ? 0 : i * CellLength();
  *y = gStrip.vertical ? i * CellLength() : 0;
}

ULONG InterfaceRgb(ULONG pen) {
  QkEnvironment* env = GetEnvironmentQk();
  return env && pen < 32 ? env->colorTable[pen] : 0;
}

void DrawLabel(QkDrawInfo* info, LONG i, LONG frame, bool current) {
  LONG x, y;
  CellOrigin(i, &x, &y);
  y += gStrip.thumbHeight;
  const LONG w = gStrip.thumbWidth;
  if (current) DrawIShineBorderQk(info, x, y, w, LABEL_HEIGHT);
  else DrawShineBorderQk(info, x, y, w, LABEL_HEIGHT);
  SetPenQk(info, current ? kCurrentLabelPen : kLabelPen);
  FillRectQk(info, x + 1, y + 1, w - 2, LABEL_HEIGHT - 2);
  char text[24];
  FormatTime(text, TimeValue{(double)frame, frame > LastFrame() ? 0.0 : Rate()}, TIME_MODE_FRAME_NUMBER);
  SetFontQk(info, QK_FONT_ONE);
  // Black on the label band; on the current frame's (the interface's text colour, black
  // here) the text stays readable in white.
  SetPenQk(info, QK_PEN_RGB | (current && InterfaceRgb(kCurrentLabelPen) == 0 ? 0xFFFFFF : 0x000000));
  SetTextTransparentQk(info, 1);
  const QkRect box{x, y, w, LABEL_HEIGHT};
  CenterTextQk(info, text, &box, nullptr, nullptr);
}

void DrawCell(QkDrawInfo* info, LONG i) {
  LONG x, y;
  CellOrigin(i, &x, &y);
  // A cell past the last frame is painted empty over its full height, label included.
  const LONG frame = FilmStripCellFrame(i);
  SetPenQk(info, kEmptyPen);
  if (frame < 0) {
    FillRectQk(info, x, y, gStrip.thumbWidth, CellHeight());
    return;
  }
  FillRectQk(info, x, y, gStrip.thumbWidth, gStrip.thumbHeight);
  // The thumbnail is a fresh bitmap owned by this call, so it is freed as soon as it is drawn.
  if (QkNativeBitmap* thumb = GetFilmStripThumbnail(frame)) {
    DrawBitmapQk(info, thumb, x, y);
    FreeNativeBitmapQk(thumb);
  }
  if (gStrip.showTime) {
    const bool current = CellAtFrame((LONG)std::trunc(GetTransportTime())) == i;
    // The cell is remembered so that MoveHighlight can later repaint its label as an ordinary one.
    if (current) gStrip.highlighted = i;
    DrawLabel(info, i, frame, current);
  }
}

// Dashes of 4 white and 4 black along a line of constant x or y.
void DashedLine(QkDrawInfo* info, LONG x0, LONG y0, LONG x1, LONG y1) {
  const bool across = y0 == y1;
  const LONG from = across ? x0 : y0, to = across ? x1 : y1;
  for (LONG a = from; a <= to; a += 4) {
    SetPenQk(info, QK_PEN_RGB | ((((a - from) / 4) % 2) ? 0x000000 : 0xFFFFFF));
    // The last dash is cut at the end of the line: from 0 to 10 the dashes are 0 to 3 white, 4 to
    // 7 black and 8 to 10 white.
    const LONG b = std::min(a + 3, to);
    if (across) DrawLineQk(info, a, y0, b, y0);
    else DrawLineQk(info, x0, a, x0, b);
  }
}

// The cells of the edit range, outlined.
void OutlineEditRange(QkDrawInfo* info, QkItem* item) {
  Document* d = CurrentDocument;
  if (!d) return;
  LONG first = CellAtFrame(d->selectedFirst), last = CellAtFrame(d->selectedLast);
  if (first < 0 && last < 0) return;
  const LONG shownLast = FilmStripCellFrame(0) >= 0 ? gStrip.cells - 1 : -1;
  // An end of the range that is off the strip is moved to the nearer edge. With four cells from
  // frame 20 at step 5, the range 10 to 27 outlines cells 0 and 1.
  if (first < 0) first = d->selectedFirst < FilmStripCellFrame(0) ? 0 : shownLast;
  if (last < 0) last = d->selectedLast < FilmStripCellFrame(0) ? -1 : shownLast;
  if (last < first) return;
  const LONG len = CellLength();
  if (gStrip.vertical) {
    const LONG top = first * len, bottom = (last + 1) * len - 1, right = std::min(item->width, gStrip.thumbWidth) - 1;
    DashedLine(info, 0, top, 0, bottom);
    DashedLine(info, right, top, right, bottom);
    DashedLine(info, 0, top, right, top);
    DashedLine(info, 0, bottom, right, bottom);
  } else {
    const LONG left = first * len, right = (last + 1) * len - 1, bottom = std::min(item->height, CellHeight()) - 1;
    DashedLine(info, left, 0, right, 0);
    DashedLine(info, left, bottom, right, bottom);
    DashedLine(info, left, 0, left, bottom);
    DashedLine(info, right, 0, right, bottom);
  }
}

void AbortJob() {
  if (gStrip.job && JobRunningQk(gStrip.job)) AbortJobQk(gStrip.job);
}

// cell >= 0: that cell alone; -1: every cell (the job is aborted: they are all drawn).
void DrawCells(QkItem* item, LONG cell) {
  if (!item) return;
  // Waiting changes go out before the job is aborted, because Listener may restart the job while
  // handling them.
  DispatchChanges();
  if (cell < 0) AbortJob();
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  Document* d = CurrentDocument;
  // The clip is held open across the whole batch, so drawing all cells opens it once rather than
  // once per cell.
  const bool held = HoldClip(d);
  if (cell >= 0) {
    if (cell < gStrip.cells) DrawCell(info, cell);
  } else {
    SetPenQk(info, kEmptyPen);
    FillRectQk(info, 0, 0, item->width, item->height);
    for (LONG i = 0; i < gStrip.cells; ++i) DrawCell(info, i);
    // While a cell is pressed the outline is left out.
    if (gStrip.pressedCell < 0) OutlineEditRange(info, item);
  }
  ReleaseClip(d, held);
  DrawEndQk(info);
}

void RedrawCell(LONG cell) {
  InPalette([cell] { DrawCells(FindItemQk(FS_GADGET_CELLS), cell); });
}

// --- The job ---------------------------------------------------------------------------------

intptr_t ThumbnailJob(QkJob* job, int message) {
  switch (message) {
    case QK_JOB_START:
      gStrip.counter = 0;
      gStrip.cellsDrawn = 0;
      // The marks are cleared at the start, and GetFilmStripThumbnail sets them again for the
      // frames it uses. What is still unmarked at the end of the pass is no longer on the strip
      // and is dropped. A pass that is aborted before then drops nothing.
      for (CacheEntry& e : gStrip.cache) e.used = false;
      break;
    case QK_JOB_STEP:
      // The cell count is read afresh in each step, since CellHook can change it during a pass.
      if (gStrip.counter < gStrip.cells) {
        RedrawCell(gStrip.counter);
        ++gStrip.counter;
        ++gStrip.cellsDrawn;
      }
      if (gStrip.counter >= gStrip.cells) {
        DropUnused();
        // The pass redrew the cells one by one over the edit range's outline.
        InPalette([] {
          QkItem* item = FindItemQk(FS_GADGET_CELLS);
          QkDrawInfo* info = item && gStrip.pressedCell < 0 ? DrawBeginQk(item) : nullptr;
          if (!info) return;
          OutlineEditRange(info, item);
          DrawEndQk(info);
        });
        AbortJobQk(job);
      }
      break;
    default: break;
  }
  return 1;
}

void RestartJob() {
  // The job exists between the shown and closed events, so outside them this does nothing and
  // callers need not check.
  if (!gStrip.job) return;
  AbortJob();
  StartJobQk(gStrip.job, nullptr);
}

// --- Menu, buttons, scroll bar ---------------------------------------------------------------

void RefreshMenu() {
  QkMenu* m = gStrip.menu;
  if (!m) return;
  const bool doc = CurrentDocument != nullptr;
  for (LONG i = 0; i < 4; ++i) {
    // The scale is a fraction such as 6.67, so it is compared with a tolerance instead of for
    // equality.
    CheckPopupItemQk(m, FS_MENU_MINI + i, std::fabs(FilmstripScale - kDivisors[i]) < 0.01);
  }
  CheckPopupItemQk(m, FS_MENU_HORIZONTAL, !gStrip.vertical);
  CheckPopupItemQk(m, FS_MENU_VERTICAL, gStrip.vertical);
  CheckPopupItemQk(m, FS_MENU_SHOW_EDITS, doc && ShowEdits());
  CheckPopupItemQk(m, FS_MENU_SHOW_TIME, doc && gStrip.showTime);
  CheckPopupItemQk(m, FS_MENU_SHOW_CURRENT, doc && (FilmstripOptions & FS_OPT_SHOW_CURRENT));
  for (LONG id = FS_MENU_SHOW_EDITS; id <= FS_MENU_SHOW_CURRENT; ++id) EnablePopupItemQk(m, id, doc);
  for (LONG id = FS_MENU_ZOOM_IN; id <= FS_MENU_GO_TO_CURRENT; ++id) EnablePopupItemQk(m, id, doc);
  for (LONG i = 0; i < 8; ++i) {
    const LONG id = FS_MENU_1_FRAME + i;
    const bool seconds = i >= 4;
    // An item is ticked when both its unit and its step match. Step 3, which the zoom buttons can
    // reach, ticks none.
    CheckPopupItemQk(m, id, doc && seconds == Seconds() && Step() == kSteps[i % 4]);
    EnablePopupItemQk(m, id, doc);
  }
  InPalette([doc] {
    // Zooming in lowers the step by one, so at step 1 there is nothing left to do and the button
    // is disabled.
    Modify(FS_GADGET_ZOOM_IN, QK_TAG_DISABLED, doc && Step() >= 2 ? 0 : 1);
    Modify(FS_GADGET_ZOOM_OUT, QK_TAG_DISABLED, doc ? 0 : 1);
  });
}

void BuildMenu() {
  FreePopupMenuQk(gStrip.menu);
  InitPopupMenuQk();
  const TagItem check[] = {{QK_TAG_CHECKABLE, 0}, {TAG_DONE, 0}};
  const TagItem separator[] = {{QK_TAG_SEPARATOR, 0}, {TAG_DONE, 0}};
  struct Item {
    LONG id;
    const char* text;
    bool checkable;
  };
  // The ids have to agree with the FS_MENU constants and stay consecutive within the size and step
  // groups, because other code finds an entry by its distance from the group's first id. An entry
  // without text is a separator.
  static const Item items[] = {
      {1, "Mini", true},        {2, "Small", true},        {3, "Medium", true},         {4, "Large", true},
      {5, nullptr, false},      {6, "Horizontal", true},   {7, "Vertical", true},       {8, nullptr, false},
      {9, "Show Edits", true},  {10, "Show Time", true},   {11, "Always Show Current Frame", true},
      {12, nullptr, false},     {13, "Zoom In", false},    {14, "Zoom Out", false},     {15, "Go To Current Frame", false},
      {16, nullptr, false},     {17, "1 Frame", true},     {18, "2 Frames", true},      {19, "5 Frames", true},
      {20, "10 Frames", true},  {21, "1 Second", true},    {22, "2 Seconds", true},     {23, "5 Seconds", true},
      {24, "10 Seconds", true},
  };
  for (const Item& i : items) AddPopupItemQk(0, i.id, i.text, i.text ? (i.checkable ? check : nullptr) : separator);
  gStrip.menu = EndPopupMenuQk();
}

void StopEverything() {
  RunTransportCommand(TRANSPORT_STOP);
  ObjectServices.TrackerStopAnalysis();
}

void GoToCurrentFrame() {
  Document* d = CurrentDocument;
  if (!d) return;
  const LONG step = Step(), cells = gStrip.cells, last = LastFrame();
  // Places the current frame in the middle cell: at frame 50, step 5 and five cells, 10 - 2 = 8,
  // so the strip starts at 40 and frame 50 is in cell 2.
  const LONG first = Units((LONG)std::trunc(d->currentTime)) / step - (cells - 1) / 2;
  LONG start = std::max<LONG>(0, Frames(first * step));
  // The last cell shows the last frame at most: the frames end at last + 1.
  if (Frames((first + cells) * step) > last + 1) start = std::max<LONG>(0, last - Frames(cells * step) + 1);
  Position() = (Units(start) / step) * step;
}

void SetStep(LONG step, bool seconds) {
  LONG& p = Position();
  if (seconds != Seconds()) {
    // The position is turned into a frame under the old unit before the option changes, then into
    // the new unit after it. At 24 frames a second, position 50 in frames becomes 2 in seconds.
    const LONG frame = Frames(p);
    if (seconds) FilmstripOptions |= FS_OPT_SECONDS;
    else FilmstripOptions &= ~FS_OPT_SECONDS;
    p = Units(frame);
  }
  FilmstripZoom = std::max<LONG>(1, step);
}

void Rebuild();

void MenuChosen(LONG item) {
  switch (item) {
    case FS_MENU_MINI:
    case FS_MENU_SMALL:
    case FS_MENU_MEDIUM:
    case FS_MENU_LARGE:
      FilmstripScale = kDivisors[item - FS_MENU_MINI];
      // Build refreshes the menu and the scroll bar itself, so the cases that rebuild return
      // without the calls at the end.
      Rebuild();
      return;
    case FS_MENU_HORIZONTAL:
    case FS_MENU_VERTICAL:
      if (item == FS_MENU_VERTICAL) FilmstripOptions |= FS_OPT_VERTICAL;
      else FilmstripOptions &= ~FS_OPT_VERTICAL;
      Rebuild();
      return;
    case FS_MENU_SHOW_TIME:
      FilmstripOptions ^= FS_OPT_SHOW_TIME;
      Rebuild();
      return;
    case FS_MENU_SHOW_EDITS:
      FilmstripOptions ^= FS_OPT_SHOW_EDITS;
      DropCache();
      RestartJob();
      break;
    case FS_MENU_SHOW_CURRENT:
      FilmstripOptions ^= FS_OPT_SHOW_CURRENT;
      if (FilmstripOptions & FS_OPT_SHOW_CURRENT) {
        GoToCurrentFrame();
        RestartJob();
      }
      break;
    case FS_MENU_ZOOM_IN: FilmstripZoom = std::max<LONG>(1, Step() - 1); RestartJob(); break;
    case FS_MENU_ZOOM_OUT: FilmstripZoom = Step() + 1; RestartJob(); break;
    case FS_MENU_GO_TO_CURRENT: GoToCurrentFrame(); RestartJob(); break;
    default:
      if (item >= FS_MENU_1_FRAME && item <= FS_MENU_10_SECONDS) {
        const LONG i = item - FS_MENU_1_FRAME;
        // Items 0 to 3 of the group are frames and 4 to 7 seconds, both over the same four steps:
        // i = 6 gives 5 seconds.
        SetStep(kSteps[i % 4], i >= 4);
        RestartJob();
      }
      break;
  }
  SyncScrollBar();
  RefreshMenu();
}

void GadgetEvent(const QkEvent* e) {
  // Playback and tracking are stopped before any control acts on the position.
  StopEverything();
  switch (e->code) {
    case FS_GADGET_MENU: MenuChosen((LONG)e->value); return;
    case FS_GADGET_ZOOM_IN: FilmstripZoom = std::max<LONG>(1, Step() - 1); RestartJob(); break;
    case FS_GADGET_ZOOM_OUT: FilmstripZoom = Step() + 1; RestartJob(); break;
    case FS_GADGET_SCROLL:
      // The bar's value is in steps: 7 at step 5 is position 35. The event's own number serves
      // when it carries no item.
      Position() = (LONG)(e->item ? e->item->value : e->number) * Step();
      RestartJob();
      break;
    default: return;
  }
  SyncScrollBar();
  RefreshMenu();
}

// --- The cell gadget -------------------------------------------------------------------------

LONG Along(const QkHookMessage* m) { return gStrip.vertical ? m->y : m->x; }

// The pressed cell's frame through the position.
LONG PressedFrame() {
  // The clamp is needed because the pressed cell may lie past the last frame. The inner maximum
  // keeps the upper bound from falling below 0.
  return std::clamp<LONG>(Frames(gStrip.pressedCell * Step() + Position()), 0, std::max<LONG>(0, LastFrame()));
}

void Drag(QkHookMessage* m) {
  const LONG delta = gStrip.vertical ? m->dy : m->dx;
  if (!delta) return;
  gStrip.dragged = true;
  const LONG step = Step(), under = gStrip.pressedCell * step;
  // The pressed cell stays where it is and the strip moves beneath it, one step for each pixel.
  // Cell 2 at position 20 and step 5 shows frame 30; three pixels on, the position is 35 and the
  // cell shows 45.
  LONG p = Position() + delta * step;
  // The pressed cell keeps to the document's frames: from frame 0 (or the first cell) to the
  // last frame.
  const LONG lastUnit = Units(std::max<LONG>(0, LastFrame()));
  // With last unit 49 and the pressed cell 10 units in, position 45 is cut to 39, which is off the
  // step until the release aligns it. The lower bound is applied last, so it wins in a document
  // shorter than the strip.
  if (p + under > lastUnit) p = lastUnit - under;
  if (p < 0) p = 0;
  Position() = p;
  if (DocumentServices.IsRamPlayerActive()) TimelineServices.RamPlayerSetTime(Frames(under + p));
  // During the drag the pressed cell alone is redrawn; the others follow when the release restarts
  // the job.
  DrawCells(m->item, gStrip.pressedCell);
}

void Release(QkHookMessage* m) {
  // The frame has to be read before pressedCell is cleared, since it is worked out from it. The
  // clearing in turn comes before any drawing or dispatch below, so that the outline appears and
  // Listener no longer sees a press.
  const LONG frame = PressedFrame();
  const bool dragged = gStrip.dragged;
  gStrip.pressedCell = -1;
  gStrip.dragged = false;
  InfiniteMouseMovesQk(0);
  if (DocumentServices.IsRamPlayerActive()) TimelineServices.RamPlayerSetTime(frame);
  Document* d = CurrentDocument;
  if (!d) {
    if (dragged) {
      SyncScrollBar();
      RestartJob();
    }
    return;
  }
  if (m->qualifier & QK_QUAL_SHIFT) {
    // The edit range widened to the frame; the time stays.
    d->selectedFirst = std::min(d->selectedFirst, frame);
    d->selectedLast = std::max(d->selectedLast, frame);
    DrawCells(m->item, -1);
    return;
  }
  d->selectedFirst = d->selectedLast = frame;
  // The time is already there, so no change is posted and the strip is redrawn here to show the
  // new edit range. Otherwise the posted change has Listener restart the job.
  if (std::fabs(d->currentTime - frame) < 0.01) {
    DrawCells(m->item, -1);
  } else {
    d->currentTime = frame;
    d->currentFrame = frame;
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
  }
  if (dragged) {
    SyncScrollBar();
    RestartJob();
  }
}

intptr_t CellHook(QkHookMessage* m) {
  QkItem* item = m->item;
  const LONG length = CellLength();
  if (length > 0 && m->message != QK_MSG_DESTROY) {
    // Rounded up, so a cell that is partly visible counts: 500 pixels at 108 a cell give 5.
    const LONG fits = ((gStrip.vertical ? item->height : item->width) + length - 1) / length;
    if (fits != gStrip.cells && fits > 0) {
      gStrip.cells = fits;
      SyncScrollBar();
    }
  }
  switch (m->message) {
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
      // A positive intValue asks for the single cell one below it, and 0 for the whole strip. It
      // is reset so that the next draw is a full one again.
      DrawCells(item, item->intValue > 0 ? item->intValue - 1 : -1);
      item->intValue = 0;
      break;
    case QK_MSG_PRESS:
      StopEverything();
      if (!HasFrames() || length <= 0) break;
      gStrip.pressedCell = std::clamp<LONG>(Along(m) / length, 0, std::max<LONG>(0, gStrip.cells - 1));
      gStrip.dragged = false;
      // Release turns this off again; a press that was ignored above has not turned it on.
      InfiniteMouseMovesQk(1);
      break;
    case QK_MSG_MOVE:
      if (gStrip.pressedCell >= 0 && (m->qualifier & QK_QUAL_DRAG)) Drag(m);
      break;
    case QK_MSG_RELEASE:
      if (gStrip.pressedCell >= 0) Release(m);
      break;
    default: break;
  }
  return 1;
}

// --- The change listener ---------------------------------------------------------------------

void MoveHighlight() {
  if (!gStrip.showTime || !CurrentDocument) return;
  const LONG now = CellAtFrame((LONG)std::trunc(GetTransportTime()));
  // When the time moves within the same cell nothing is drawn. Otherwise just the old and the new
  // label are repainted, without touching a thumbnail.
  if (now == gStrip.highlighted) return;
  InPalette([now] {
    QkItem* item = FindItemQk(FS_GADGET_CELLS);
    QkDrawInfo* info = item ? DrawBeginQk(item) : nullptr;
    if (!info) return;
    if (gStrip.highlighted >= 0 && gStrip.highlighted < gStrip.cells)
      DrawLabel(info, gStrip.highlighted, FilmStripCellFrame(gStrip.highlighted), false);
    if (now >= 0) DrawLabel(info, now, FilmStripCellFrame(now), true);
    DrawEndQk(info);
  });
  gStrip.highlighted = now;
}

void ForgetChangedFrames() {
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    if (!(o->flags & OBJECT_CHANGED)) continue;
    const LONG first = ObjectStartFrame(o), last = ObjectEndFrame(o);
    // Both ends of the object's span count as inside. As in DropUnused, the predicate frees the
    // bitmap of each entry it removes.
    auto inside = [first, last](const CacheEntry& e) {
      if (e.frame < first || e.frame > last) return false;
      FreeBitmapQk(e.raw);
      return true;
    };
    gStrip.cache.erase(std::remove_if(gStrip.cache.begin(), gStrip.cache.end(), inside), gStrip.cache.end());
  }
}

void Listener(ULONG flags, void*) {
  if (!(flags & kWatched)) return;
  if (flags & CHANGE_VIEW) {
    RefreshFilmStrip(0);
    return;
  }
  const bool jobs = FrameJobRunning != 0;
  // While the time is being scrubbed and nothing else has changed, moving the highlighted label is
  // enough; the thumbnails stay.
  if ((flags & kWatched) == CHANGE_TIME_SCRUBBED) {
    if (!jobs) MoveHighlight();
    return;
  }
  if (!FindPaletteQk(PALETTE_FILM_STRIP_ID)) return;
  // The cell of the current frame shows the edit, unless the event behind it carried
  // QK_QUAL_LAST, which holds that redraw back.
  if ((flags & CHANGE_OBJECT_DATA) && CurrentDocument && !(LastEventQualifierQk() & QK_QUAL_LAST)) {
    InPalette([] {
      const LONG cell = CellAtFrame((LONG)std::trunc(CurrentDocument->currentTime));
      if (cell >= 0) DrawCells(FindItemQk(FS_GADGET_CELLS), cell);
    });
  }
  if ((flags & (CHANGE_OBJECT_DATA | CHANGE_APPEARANCE | CHANGE_STACKING_ORDER)) && ShowEdits() && !jobs) {
    ForgetChangedFrames();
    RestartJob();
  }
  if (flags & CHANGE_CURRENT_DOCUMENT) {
    // Entries are found by frame number alone, so those of the former document would be taken for
    // frames of the new one.
    DropCache();
    RefreshMenu();
    LONG w = 0, h = 0;
    FilmStripThumbnailSize(CurrentDocument, FilmstripScale, &w, &h);
    // A document of another shape needs cells of another size, which means building the palette
    // anew. Build brings the bar and the menu up to date, so the rest is skipped.
    if (w != gStrip.thumbWidth || h != gStrip.thumbHeight) {
      Rebuild();
      return;
    }
    RestartJob();
  }
  // Mid-press the position is the drag's (scrubbing a RAM window moves its time): the release
  // brings it back within the scroll range.
  const bool pressed = gStrip.pressedCell >= 0;
  if ((flags & CHANGE_CURRENT_TIME) && !jobs && !pressed) {
    if (FilmstripOptions & FS_OPT_SHOW_CURRENT) GoToCurrentFrame();
    RestartJob();
  }
  if (!jobs && !pressed) SyncScrollBar();
}

// --- The palette -----------------------------------------------------------------------------

intptr_t FilmStripCallback(QkEvent* e) {
  switch (e->type) {
    case QK_EV_SHOWN:
      // The listener and the job are added only when absent, so a repeated shown event does not
      // add a second one. The closed event clears both pointers, ready for the next opening.
      if (!gStrip.listener) gStrip.listener = AddChangeListener(Listener, nullptr, LISTENER_PRIORITY);
      SetMenuItemTextQk(MENU_ITEM_FILM_STRIP, QK_STR(STR_HIDE_FILM_STRIP));
      PaletteVisibility |= kFilmStripBit;
      if (!gStrip.job) gStrip.job = AddJobQk(ThumbnailJob, nullptr);
      RestartJob();
      break;
    case QK_EV_CLOSED:
      RemoveChangeListener(gStrip.listener);
      gStrip.listener = nullptr;
      SetMenuItemTextQk(MENU_ITEM_FILM_STRIP, QK_STR(STR_SHOW_FILM_STRIP));
      PaletteVisibility &= ~kFilmStripBit;
      if (!gStrip.rebuilding) DropCache();
      if (gStrip.job) RemoveJobQk(gStrip.job);
      gStrip.job = nullptr;
      FreePopupMenuQk(gStrip.menu);
      gStrip.menu = nullptr;
      gStrip.pressedCell = -1;
      gStrip.highlighted = -1;
      break;
    case QK_EV_GADGET: GadgetEvent(e); break;
    default: break;
  }
  return 0;
}

void Build() {
  FilmstripZoom = Step();
  gStrip.vertical = (FilmstripOptions & FS_OPT_VERTICAL) != 0;
  gStrip.showTime = (FilmstripOptions & FS_OPT_SHOW_TIME) != 0;
  FilmStripThumbnailSize(CurrentDocument, FilmstripScale, &gStrip.thumbWidth, &gStrip.thumbHeight);
  const LONG length = CellLength();
  LONG screenW = 0, screenH = 0;
  QkEnvironment* env = GetEnvironmentQk();
  if (env && env->hasDisplay) screenW = env->displayWidth, screenH = env->displayHeight;
  else GetDisplayFormatQk(&screenW, &screenH, nullptr);
  // The count is raised to at least 2 and then lowered until the strip fits the screen less its
  // margin, though not below 1. On a screen 980 high with cells of 108, 930 pixels hold 8. The
  // result is written back to the option.
  if (FilmstripFrames < 2) FilmstripFrames = 2;
  const LONG room = (gStrip.vertical ? screenH : screenW) - SCREEN_MARGIN;
  while (FilmstripFrames > 1 && FilmstripFrames * length > room) --FilmstripFrames;
  gStrip.cells = FilmstripFrames;
  const LONG stripLength = gStrip.cells * length;
  // A strip with a single cell goes without the step buttons, and the scroll bar then follows the
  // menu button directly.
  const bool buttons = gStrip.cells > 1;
  BuildMenu();

  InitPaletteQk();
  InitGroupQk();
  const LONG width = gStrip.vertical ? gStrip.thumbWidth : stripLength;
  const LONG height = gStrip.vertical ? stripLength : CellHeight();
  const TagItem cells[] = {{QK_TAG_WIDTH, (uintptr_t)width},
                           {QK_TAG_HEIGHT, (uintptr_t)height},
                           {QK_TAG_HOOK, QkTagValue(&CellHook)},
                           {TAG_DONE, 0}};
  AddGadgetQk(FS_GADGET_CELLS, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, cells);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  // The menu button, the step buttons and the scroll bar: a row under the strip, or a column
  // right of it, from its start.
  InitGroupQk();
  const LONG next = gStrip.vertical ? QK_POS_BELOW : QK_POS_RIGHT_OF;
  const TagItem menu[] = {{QK_TAG_POPUP_MENU, QkTagValue(gStrip.menu)},
                          {QK_TAG_WIDTH, BUTTON_SIZE},
                          {QK_TAG_HEIGHT, BUTTON_SIZE},
                          {TAG_DONE, 0}};
  AddGadgetQk(FS_GADGET_MENU, QK_POS_FIRST, 0, QK_GK_MENU_BUTTON, 0, nullptr, menu);
  LONG reference = FS_GADGET_MENU;
  if (buttons) {
    // As high as the menu button, a little wider: the "+" needs 18 pixels.
    const TagItem small[] = {{QK_TAG_WIDTH, STEP_BUTTON_WIDTH}, {QK_TAG_HEIGHT, BUTTON_SIZE}, {TAG_DONE, 0}};
    AddGadgetQk(FS_GADGET_ZOOM_IN, next, FS_GADGET_MENU, QK_GK_BUTTON, 0, "+", small);
    AddGadgetQk(FS_GADGET_ZOOM_OUT, next, FS_GADGET_ZOOM_IN, QK_GK_BUTTON, 0, "-", small);
    reference = FS_GADGET_ZOOM_OUT;
  }
  const LONG barLength = std::max<LONG>(BUTTON_SIZE, stripLength - (buttons ? SCROLL_SHORTER : SCROLL_SHORTER_NO_BUTTONS));
  const TagItem bar[] = {{QK_TAG_WIDTH, (uintptr_t)(gStrip.vertical ? BUTTON_SIZE : barLength)},
                         {QK_TAG_HEIGHT, (uintptr_t)(gStrip.vertical ? barLength : BUTTON_SIZE)},
                         {QK_TAG_MINIMUM, 0},
                         {QK_TAG_MAXIMUM, 0},
                         {TAG_DONE, 0}};
  AddGadgetQk(FS_GADGET_SCROLL, next, reference, gStrip.vertical ? QK_GK_VSCROLL : QK_GK_HSCROLL, 0, nullptr, bar);
  EndGroupQk(2, gStrip.vertical ? QK_POS_RIGHT_OF : QK_POS_BELOW, 1, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&FilmStripCallback)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(PALETTE_FILM_STRIP_ID, QK_STR(STR_FILM_STRIP_TITLE), end)) {
    // Without a palette there will be no closed event to free the menu, so it is freed here.
    FreePopupMenuQk(gStrip.menu);
    gStrip.menu = nullptr;
    return;
  }
  // Both calls look the palette up by its id, so they have to follow EndPaletteQk.
  SyncScrollBar();
  RefreshMenu();
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_BAR}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
}

void Rebuild() {
  QkPalette* saved = GetCurrentPaletteQk();
  gStrip.rebuilding = true;
  if (QkPalette* open = FindPaletteQk(PALETTE_FILM_STRIP_ID)) ClosePaletteQk(open);
  Build();
  gStrip.rebuilding = false;
  SetCurrentPaletteObjQk(saved == FindPaletteQk(PALETTE_FILM_STRIP_ID) ? nullptr : saved);
}

}  // namespace

void FilmStripThumbnailSize(const Document* d, double divisor, LONG* width, LONG* height) {
  if (divisor <= 0) divisor = 5.0;
  if (!d || d->width <= 0 || d->height <= 0) {
    *width = (LONG)std::trunc(640 / divisor);
    *height = (LONG)std::trunc(480 / divisor);
    return;
  }
  // The factor scales the document to 640 wide, so the width depends on the divisor alone and the
  // height follows the document's shape: 1280 x 720 at divisor 5 gives 128 x 72. Very flat
  // documents still get 1 pixel.
  const double s = 640.0 / d->width;
  *width = std::max<LONG>(1, (LONG)std::trunc(d->width / divisor * s));
  *height = std::max<LONG>(1, (LONG)std::trunc(d->height / divisor * s));
}

namespace {
// The tolerance also admits 30000 / 1001, which is about 29.97003.
bool DropFrame(double rate, LONG r) { return r == 30 && std::fabs(rate - 29.97) < 0.0001; }
}  // namespace

LONG FilmStripUnits(LONG frames, double rate, bool seconds) {
  if (!seconds) return frames;
  const LONG r = (LONG)std::lround(rate);
  if (r <= 0) return 0;
  if (DropFrame(rate, r)) {
    // Drop-frame time skips two numbers every minute except each tenth, so they are added before
    // dividing. 1800 frames become 1802 and give 60 seconds; 18000 become 18018 and give 600.
    const LONG minutes = frames / 1800;
    frames += 2 * (minutes - minutes / 10);
  }
  return frames / r;
}

LONG FilmStripFrames(LONG units, double rate, bool seconds) {
  if (!seconds) return units;
  const LONG r = (LONG)std::lround(rate);
  if (r <= 0) return 0;
  LONG frames = units * r;
  if (DropFrame(rate, r) && units >= 61) {
    // Takes the skipped numbers off again: 61 seconds are 1830 - 2 = 1828 frames, which
    // FilmStripUnits turns back into 61. Up to 60 seconds there is nothing to take off.
    const LONG minutes = (units - 1) / 60;
    frames -= 2 * (minutes - minutes / 10);
  }
  return frames;
}

LONG FilmStripCellFrame(LONG cell) {
  if (!HasFrames() || cell < 0) return -1;
  // Past the last frame the answer is -1, which callers treat as an empty cell: with last frame
  // 99, position 90 and step 5, cells 0 and 1 give 90 and 95, and cell 2 gives -1.
  const LONG f = Frames(Position() + cell * Step());
  return f > LastFrame() || f < 0 ? -1 : f;
}

QkNativeBitmap* GetFilmStripThumbnail(double time) {
  const LONG w = gStrip.thumbWidth, h = gStrip.thumbHeight;
  if (w <= 0 || h <= 0) return nullptr;
  const LONG frame = (LONG)std::trunc(time);
  auto native = [w, h]() { return AllocNativeBitmapQk(w, h, 32); };
  // An active RAM player is the sole source, so a frame it cannot copy yields null instead of
  // falling through to the document.
  if (DocumentServices.IsRamPlayerActive()) {
    QkNativeBitmap* b = native();
    if (b && !TimelineServices.RamPlayerCopyActiveFrameNative(b, frame)) {
      FreeNativeBitmapQk(b);
      b = nullptr;
    }
    return b;
  }
  Document* d = CurrentDocument;
  if (!d) return nullptr;
  // Frames held in RAM are used when the option allows it. If the copy fails, the bitmap is freed
  // and the search goes on below.
  if ((RamPlayerOptions & kFilmstripUseRam) && EngineServices.RamPlayerHasFrame(d, frame)) {
    QkNativeBitmap* b = native();
    if (b && TimelineServices.RamPlayerCopyFrameNative(d, b, frame)) return b;
    FreeNativeBitmapQk(b);
  }
  // The current frame is already rendered in the document with its objects, so it is scaled down
  // and presented without rendering them again. It does not enter the cache.
  if (ShowEdits() && frame == (LONG)std::trunc(d->currentTime) && d->currentFrameBuffer &&
      d->currentFrameBuffer->frame) {
    QkBitmap* scaled = AllocBitmapQk(w, h, 32);
    if (!scaled) return nullptr;
    ResampleBitmap(d->currentFrameBuffer->frame, scaled, 0);
    QkNativeBitmap* b = Present(scaled, frame, false);
    FreeBitmapQk(scaled);
    return b;
  }
  // The cache holds the background alone: the objects are rendered over it every time, so
  // that a cached frame shows the edits as well as a new one.
  const bool objects = ShowEdits() && !IsListEmpty(&d->objects);
  if (CacheEntry* e = Cached(frame)) {
    e->used = true;
    return Present(e->raw, frame, objects);
  }
  QkBitmap* raw = AllocBitmapQk(w, h, 32);
  if (!raw) return nullptr;
  ReadThumbnailBackground(d, raw, frame);
  // From here on the cache owns raw, so it is not freed in this function. It is entered as used,
  // or the end of the running pass would drop it.
  gStrip.cache.push_back({raw, frame, true});
  return Present(raw, frame, objects);
}

// This ordinary definition takes the place of the weak one in commands_pending.cpp when both are
// linked.
LONG RefreshFilmStrip(LONG dropCache) {
  if (!FindPaletteQk(PALETTE_FILM_STRIP_ID)) return 0;
  if (dropCache) DropCache();
  RestartJob();
  SyncScrollBar();
  return 1;
}

void ToggleFilmStripPalette() {
  QkPalette* saved = GetCurrentPaletteQk();
  if (QkPalette* open = FindPaletteQk(PALETTE_FILM_STRIP_ID)) {
    ClosePaletteQk(open);
    SetCurrentPaletteObjQk(saved);
    return;
  }
  Build();
  SetCurrentPaletteObjQk(saved);
}

bool GetFilmStripStatus(FilmStripStatus* s) {
  if (!FindPaletteQk(PALETTE_FILM_STRIP_ID)) return false;
  s->cells = gStrip.cells;
  s->thumbWidth = gStrip.thumbWidth;
  s->thumbHeight = gStrip.thumbHeight;
  s->cellLength = CellLength();
  s->position = Position();
  // The number of steps the frames take, not the bar's maximum, which is lower by the number of
  // cells.
  s->scrollRange = ScrollSteps();
  s->pressedCell = gStrip.pressedCell;
  s->cached = (LONG)gStrip.cache.size();
  s->cellsDrawn = gStrip.cellsDrawn;
  s->jobRunning = gStrip.job && JobRunningQk(gStrip.job);
  return true;
}
