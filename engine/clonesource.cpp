/*
 * Keeps one bitmap with a frame of the document that rub-through and clone painting copy from, and
 * paints from it. A stroke runs through FollowCloneSource, which sets the anchors and fetches the
 * frame, and then a kernel per pixel, which maps the painted position to a source position,
 * samples the bitmap and passes the color to the current draw mode. Fetching takes a frame buffer
 * or the footage as it stands, while RenderCloneSourceFrame can have the compositor render the
 * source first. They share CloneSourceBitmap, the note of what it holds, and CurrentCloneRecord.
 * The rest picks sources, draws their markers, deletes objects whose source is closing, and stores
 * records and source documents in project files, where the documents must be written and read
 * before the records that number them.
 */
#include "engine/clonesource.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/bitmaps.h"
#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "core/reports.h"
#include "core/resample.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "document/project.h"
#include "document/undo.h"
#include "engine/channelmode.h"
#include "engine/compositor.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "engine/engine_strings.h"
#include "engine/framebuffers.h"

// The painting tool's own record, used whenever no object's record is current.
CloneRecord CurrentCloneSettings;
// The record the kernels take their offsets from: the tool's own or one belonging to an object.
// Whoever frees a record must first point this back to CurrentCloneSettings, as ReadCloneRecord
// does.
CloneRecord* CurrentCloneRecord = &CurrentCloneSettings;
// Null until a source is first readied, and replaced when the needed size changes, so a pointer to
// it must not be kept across a fetch.
QkBitmap* CloneSourceBitmap = nullptr;

namespace {

constexpr LONG kCloneGroupCode = 44;
constexpr ULONG kKeyClone = 0x200;  // KeyframeDefaults bit
constexpr LONG kEditObjectsTool = 13;
// Numbers start at 1 because a stored record uses 0 for the project's own document and -1 for no
// record.
constexpr LONG kDocumentsNumberedFrom = 1;

ChannelRange kSourceRange = {0, -1e30, 1e30, 2, 0, 10, 0, 1, 1, 1, 0, nullptr};

// What the bitmap holds: the source document and whole frame it was read from the footage
// for (frames taken from buffers are copied again at every fetch: they may have been painted).
struct FetchedFrame {
  // Only compared as an address, never followed.
  Document* document = nullptr;
  LONG frame = 0;
  // Part of the match, so the same document and frame with another clip is read again.
  QkClip* clip = nullptr;
  // Only a footage read sets this; while it is false the next fetch cannot be skipped.
  bool fromFootage = false;
};
FetchedFrame gFetched;
ChangeListener* gListener = nullptr;

bool SameTime(double a, double b) { return (a - b) * (a - b) < 0.0001; }

// Compares addresses without looking into d, so it can be asked about a pointer whose document may
// already be closed. The casts need the list node to be the first member of Document.
bool IsOpen(const Document* d) {
  for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (reinterpret_cast<const Document*>(n) == d) return true;
  return false;
}

// Called whenever a source is readied; the test keeps the listener from being added twice.
void RegisterListener() {
  if (!gListener) gListener = AddChangeListener(CloneSourceListener, nullptr, -10);
}

// The bitmap at the size the source gives; false when it cannot be had.
bool SizeCloneBitmap(const Document* current, const Document* source) {
  LONG w = source->width, h = source->height;
  // Another document is held at the current document's render scale, so a 640 x 480 source at
  // scale 0.5 needs 320 x 240. The current document's own size is taken as it is.
  if (source != current) {
    w = (LONG)std::trunc(w * current->renderScaleX);
    h = (LONG)std::trunc(h * current->renderScaleY);
  }
  // Truncation can bring a tiny source to nothing: a width of 1 at scale 0.5 becomes 0.
  if (w <= 0 || h <= 0) return false;
  if (CloneSourceBitmap && (CloneSourceBitmap->width != w || CloneSourceBitmap->height != h)) {
    FreeBitmapQk(CloneSourceBitmap);
    CloneSourceBitmap = nullptr;
    // The note goes with the old pixels; kept, it would let a fetch skip filling the new bitmap.
    gFetched = FetchedFrame{};
  }
  if (!CloneSourceBitmap) CloneSourceBitmap = AllocBitmapQk(w, h, 32);
  return CloneSourceBitmap != nullptr;
}

void CopyOrScale(QkBitmap* from) {
  if (!from || !CloneSourceBitmap) return;
  if (from->width == CloneSourceBitmap->width && from->height == CloneSourceBitmap->height)
    CopyBitmapPixels(from, CloneSourceBitmap);
  else
    ResampleBitmap(from, CloneSourceBitmap, 0);
}

// The source document's footage at time t into the bitmap (step 8 of the fetch).
void ReadSourceFootage(Document* s, double t) {
  // Outside the document's time range the source is all zero bytes; inside it, footage that is
  // missing or unreadable gives the background color instead.
  if (t < s->timeRange.first || t > s->timeRange.last) {
    FillBitmap32(CloneSourceBitmap, 0);
    return;
  }
  // From document time to clip time: with an offset of 10, document time 12 is clip frame 2.
  t -= s->footageRange.offset;
  QkClip* clip = s->clip;
  // A single-frame clip holds its image for all later times; before its offset t stays negative
  // and the background color is used.
  if (clip && clip->frameCount == 1 && t > 0) t = 0;
  if (!clip || t < 0 || t >= clip->frameCount) {
    FillBitmap32(CloneSourceBitmap, s->packedColor);
    return;
  }
  // A clip that is held open is neither opened, put into I/O nor closed here; that state belongs
  // to whoever holds it.
  const bool embedded = s->flags & DOC_CLIP_HELD_OPEN;
  if (!embedded) {
    if (!clip->open && !OpenClipQk(clip, nullptr)) {
      FillBitmap32(CloneSourceBitmap, s->packedColor);
      return;
    }
    BeginClipIOQk(clip, nullptr);
  }
  QkTime when{t, clip->rate}, duration{1.0, clip->rate};
  QkBitmap* target = CloneSourceBitmap;
  QkBitmap* temporary = nullptr;
  // The frame is read at the clip's own size, so any other bitmap size goes through a temporary
  // one and is resampled.
  if (clip->width != target->width || clip->height != target->height) target = temporary = AllocBitmapQk(clip->width, clip->height, 32);
  // A temporary bitmap that could not be allocated is caught here too and ends in the background
  // color.
  if (!target || !GetFrameQk(clip, target, &when, &duration)) {
    FillBitmap32(CloneSourceBitmap, s->packedColor);
  } else if (temporary) {
    ResampleBitmap(temporary, CloneSourceBitmap, 0);
  }
  FreeBitmapQk(temporary);
  if (!embedded) {
    EndClipIOQk(clip, nullptr);
    // A clip whose document has edited frames stays open after the read.
    if (!(s->flags & DOC_EDITED_FRAMES)) CloseClipQk(clip);
  }
}

// Matches on the time the buffer is for, not on what was last rendered into it. The buffer's frame
// may be null, which callers treat as plain background.
FrameBuffer* BufferAt(Document* s, double t) {
  for (Node* n = s->frameBuffers.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    auto* b = reinterpret_cast<FrameBuffer*>(n);
    if (SameTime(t, b->frameTime)) return b;
  }
  return nullptr;
}

// Steps 1 and 2 of a fetch: the source and its time, or false when there is nothing to fetch.
bool SourceTime(const CloneRecord* r, Document** source, double* t) {
  const Document* d = CurrentDocument;
  // A record holds a bare document pointer, so the open list is searched before the pointer is
  // followed.
  if (!d || !r || !r->sourceDocument || !IsOpen(r->sourceDocument)) return false;
  // A source that follows time needs the moment it was anchored. With source time 10 anchored at
  // current time 4, a current time of 7 gives source time 13.
  if ((r->flags & CLONE_FOLLOWS_TIME) && !(r->flags & CLONE_ANCHOR_TIMED)) return false;
  *source = r->sourceDocument;
  *t = (r->flags & CLONE_FOLLOWS_TIME) ? r->sourceTime + (d->currentTime - r->anchorTime) : r->sourceTime;
  return true;
}

// What fetching and rendering a source frame begin with: the source and its time, the
// clone source's change listener registered and the clone bitmap sized; false when there is
// nothing to fetch or no bitmap.
bool ReadySource(const CloneRecord* r, Document** source, double* t) {
  if (!SourceTime(r, source, t)) return false;
  RegisterListener();
  return SizeCloneBitmap(CurrentDocument, *source);
}

// Brings the source frame into the bitmap from the cheapest place that has it, without rendering
// anything. r becomes the current record even when the fetch then finds no source, so the kernels
// use its offsets from here on.
void FetchSourceFrame(CloneRecord* r, bool reanchor) {
  if (!r) return;
  CurrentCloneRecord = r;
  // Plain Clone starts each stroke from the source point again, so its anchor is dropped and the
  // next FollowCloneSource call sets it. The aligned mode keeps its anchor and thus its offset
  // between strokes.
  if (reanchor && PaintSource == PAINT_CLONE) r->flags &= ~CLONE_ANCHORED;
  Document* d = CurrentDocument;
  Document* s = nullptr;
  double t = 0;
  if (!ReadySource(r, &s, &t)) return;
  // 5. This document at this time: its frame as it stands.
  if (s == d && SameTime(t, d->currentTime)) {
    // The kernels read this copy and not the live frame, so what a stroke paints does not feed
    // back into its source.
    if (d->currentFrameBuffer && d->currentFrameBuffer->frame) CopyOrScale(d->currentFrameBuffer->frame);
    gFetched = FetchedFrame{};
    return;
  }
  // 7. A buffer holding the frame.
  if (FrameBuffer* b = BufferAt(s, t)) {
    if (b->frame) CopyOrScale(b->frame);
    else FillBitmap32(CloneSourceBitmap, s->packedColor);
    gFetched = FetchedFrame{};
    return;
  }
  // 6, 8. The footage, unless that frame of it is already here.
  const LONG frame = (LONG)std::trunc(t);
  // Saves reading the clip again while the truncated frame is the same: times 12.2 and 12.7 both
  // need frame 12.
  if (gFetched.fromFootage && gFetched.document == s && gFetched.frame == frame && gFetched.clip == s->clip) return;
  ReadSourceFootage(s, t);
  gFetched = FetchedFrame{s, frame, s->clip, true};
}

// Finds the compositor's entry by its callback, so that a render can be limited to it. Entries
// marked removed can still be in the list and are passed over; the result is null when there is
// none.
ChangeListener* CompositorListener() {
  for (MinNode* n = ChangeListeners.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* l = reinterpret_cast<ChangeListener*>(n);
    if (l->callback == FrameRenderWatcher && !l->removed) return l;
  }
  return nullptr;
}

// A position off the bitmap, or a missing bitmap, reads as transparent black. The bilinear sampler
// relies on this when its neighbors fall over an edge.
inline void ReadPixel(LONG x, LONG y, double* r, double* g, double* b, double* a) {
  const QkBitmap* m = CloneSourceBitmap;
  if (!m || x < 0 || y < 0 || x >= m->width || y >= m->height || !PixelReadDouble) {
    *r = *g = *b = *a = 0;
    return;
  }
  PixelReadDouble(m, x, y, r, g, b, a);
}

// The source's alpha becomes part of the coverage: coverage 0.8 over a source alpha of 0.5 paints
// at 0.4, and a transparent source pixel paints at 0.
inline void Paint(LONG x, LONG y, const PaintContext* context, double r, double g, double b, double a) {
  if (!DrawModeColorKernel) return;
  PaintContext c{r, g, b, context->coverage * a, DrawModeStrength};
  DrawModeColorKernel(x, y, &c);
}

void ScaleFactors(double* sx, double* sy) {
  const Document* d = CurrentDocument;
  *sx = d ? d->renderScaleX : 1.0;
  *sy = d ? d->renderScaleY : 1.0;
}

// Every object of the document, members of groups included.
template <class F>
void ForEachObjectOf(Document* doc, F f) {
  // NextObject walks the current document, so doc is made current for the walk. f must not free
  // the object it is given, because the walk goes on from that object.
  Document* saved = CurrentDocument;
  CurrentDocument = doc;
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) f(o);
  CurrentDocument = saved;
}

bool ClonesFrom(ObjectNode* o, const Document* source) {
  const CloneRecord* r = EngineServices.ObjectCloneRecord(o);
  return r && r->sourceDocument == source;
}

// 16.16 fixed point, truncated: 29.97 becomes 1964113. NaN becomes 0 and the rest is limited to
// the LONG range, since converting a double that does not fit is undefined.
LONG Fixed(double v) {
  const double t = std::trunc(v * 65536.0);
  if (!(t == t)) return 0;
  return (LONG)std::fmax(-2147483648.0, std::fmin(2147483647.0, t));
}

// Most significant byte first, matching GetWord. The vector must already reach at + 4 bytes.
void PutWord(std::vector<UBYTE>& out, size_t at, LONG v) {
  out[at] = (UBYTE)((ULONG)v >> 24), out[at + 1] = (UBYTE)((ULONG)v >> 16);
  out[at + 2] = (UBYTE)((ULONG)v >> 8), out[at + 3] = (UBYTE)v;
}
// Stores 0..1 as 0..65535, limiting values outside: 0.5 becomes 32767, bytes 7F FF, and GetShort
// divides by 65535 again.
void PutShort(std::vector<UBYTE>& out, size_t at, double unit) {
  // Through a 16-bit value: a double of 65535 is no byte.
  const UWORD v = (UWORD)std::trunc(std::fmax(0.0, std::fmin(1.0, unit)) * 65535.0);
  out[at] = (UBYTE)(v >> 8), out[at + 1] = (UBYTE)(v & 0xFF);
}
// The bytes are joined as unsigned, so a top byte of 80 or more gives a negative LONG without
// shifting into a sign bit.
LONG GetWord(const UBYTE* p) { return (LONG)(((ULONG)p[0] << 24) | ((ULONG)p[1] << 16) | ((ULONG)p[2] << 8) | p[3]); }
double GetShort(const UBYTE* p) { return (((ULONG)p[0] << 8) | p[1]) / 65535.0; }

// The document flags a project carries. Saving masks with them and loading replaces just these
// bits, so both sides must use the same set.
constexpr ULONG kKeptDocumentFlags = 0x1 | 0x4 | 0x8 | 0x10 | 0x80 | 0x100 | 0x200 | 0x1000 | 0x2000 | 0x8000 | 0x10000 |
                                     0x20000 | 0x40000;
// Size of the fixed block. The last word used starts at 84; the bytes from 88 on are written as
// zero. The loader reads exactly this many, so a change breaks existing projects.
constexpr size_t kCdocBytes = 120;

void CloneSourceMissing() {
  UserMessageQk("A document used as a clone source couldn't be found!\nSome objects may not load correctly");
}

}  // namespace

// --- Records ------------------------------------------------------------------------------

void CloneCopySettings(CloneRecord* to, const CloneRecord* from) {
  // Copies plain values only. The channels and the owner group tie a record to its own object's
  // channel tree, and copying them would leave two records claiming the same links.
  if (!to || !from || to == from) return;
  to->sourceDocument = from->sourceDocument;
  to->sourceX = from->sourceX, to->sourceY = from->sourceY;
  to->anchorX = from->anchorX, to->anchorY = from->anchorY;
  to->sourceTime = from->sourceTime, to->anchorTime = from->anchorTime;
  to->flags = from->flags;
}

void AttachCloneChannels(CloneRecord* r, ObjectNode* object, LONG paintSource, double time) {
  if (!r || !object) return;
  // Indexed by the distance from PAINT_RUBTHROUGH, so the order must follow the paint source
  // constants. Any other source gets the Clone name.
  static const ULONG kNames[] = {STR_CHANNEL_RUBTHROUGH, STR_CHANNEL_CLONE, STR_CHANNEL_CLONE_ALIGNED};
  const ULONG name = (paintSource >= PAINT_RUBTHROUGH && paintSource <= PAINT_CLONE_ALIGNED)
                         ? kNames[paintSource - PAINT_RUBTHROUGH]
                         : STR_CHANNEL_CLONE;
  ChannelGroup* root = object->channels;
  InitChannelGroup(&r->channels, nullptr, EngineText(name));
  r->channels.id = kCloneGroupCode;
  r->channels.parent = root;
  SetChannelOwner(&r->channels, object, OWNER_SHAPE_CHANNEL);
  // The clone group goes right behind the last group among the root's children; with no group
  // there, after stays null.
  MinNode* after = nullptr;
  for (MinNode* n = root->children.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    if (reinterpret_cast<Channel*>(n)->flags & CHANNEL_GROUP) after = n;
  // The list now links to a node inside the record, so the record must stay at its address until
  // its channel tree is freed.
  Insert(&root->children, &r->channels.node, after);
  r->ownerGroup = root;
  const LONG frame = (LONG)std::trunc(time);
  const LONG animated = (KeyframeDefaults & kKeyClone) ? 1 : 0;
  InitChannel(&r->sourceXChannel, &r->channels, "Source X", &r->sourceX, &kSourceRange, animated, frame);
  InitChannel(&r->sourceYChannel, &r->channels, "Source Y", &r->sourceY, &kSourceRange, animated, frame);
  r->sourceXChannel.id = 45, r->sourceYChannel.id = 46;
  for (Channel* c : {&r->sourceXChannel, &r->sourceYChannel}) {
    c->flags |= CHANNEL_SELECTED;
    SetChannelOwner(c, object, OWNER_SHAPE_CHANNEL);
  }
}

// --- Fetching -----------------------------------------------------------------------------

void FollowCloneSource(double x, double y) {
  // Called with a painted point. The first call of a stroke fixes the anchors and later calls
  // change nothing. Position and time have separate flags because they are dropped on different
  // occasions.
  CloneRecord* r = CurrentCloneRecord ? CurrentCloneRecord : &CurrentCloneSettings;
  if (!(r->flags & CLONE_ANCHORED)) {
    r->anchorX = x, r->anchorY = y;
    r->flags |= CLONE_ANCHORED;
  }
  if (!(r->flags & CLONE_ANCHOR_TIMED)) {
    // Set before the fetch, because a source that follows time is refused while it has no anchor
    // time.
    r->anchorTime = CurrentDocument ? CurrentDocument->currentTime : 0.0;
    r->flags |= CLONE_ANCHOR_TIMED;
    // The anchor just set stays: only a render starts a Clone object's stroke over.
    FetchSourceFrame(r, false);
  }
}

// Starts a plain Clone stroke over as well as fetching, unlike the fetch in FollowCloneSource,
// which must keep the anchor it has just set.
void LoadCloneSourceFrame(CloneRecord* record) { FetchSourceFrame(record, true); }

// Makes the next fetch read anew. Null forgets whatever is held; a document forgets only its own
// frame, and an object's record that clones from it stops being the current one.
void ForgetCloneSourceFrame(Document* document) {
  if (!document || gFetched.document == document) gFetched = FetchedFrame{};
  if (CurrentCloneRecord && CurrentCloneRecord != &CurrentCloneSettings && document &&
      CurrentCloneRecord->sourceDocument == document)
    CurrentCloneRecord = &CurrentCloneSettings;
}

void RenderCloneSourceFrame(CloneRecord* r) {
  Document* d = CurrentDocument;
  Document* s = nullptr;
  double t = 0;
  if (!ReadySource(r, &s, &t)) return;
  // The bitmap is about to get a rendered frame, which must not pass for the footage noted
  // earlier.
  gFetched = FetchedFrame{};
  FrameBuffer* buffer = BufferAt(s, t);
  // Without a buffer for time t, the current one is looked at; its times then fail the test below
  // and lead to a render.
  if (!buffer) buffer = s->currentFrameBuffer;
  if (!buffer) return;
  // Both times must match: the buffer has to be meant for t and also have been rendered at t.
  if (!SameTime(buffer->frameTime, t) || !SameTime(buffer->renderedTime, t)) {
    // Rendering would move the document being painted to another time, so its own other frames
    // come straight from the footage.
    if (s == d) {
      ReadSourceFootage(s, t);
      return;
    }
    CurrentDocument = s;
    s->currentTime = t;
    s->currentFrame = (LONG)std::trunc(t);
    ClearCloneMarkers();
    // Only the compositor hears this time change. Sent to everyone, it would also reach
    // CloneSourceListener, which answers the same flag by calling this function again.
    SetExclusiveChangeListener(CompositorListener());
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
    SetExclusiveChangeListener(nullptr);
    // Only the current document is put back; the source stays at time t.
    CurrentDocument = d;
    // The render may have made another buffer current, so it is looked up again.
    buffer = s->currentFrameBuffer;
    if (!buffer) return;
  }
  if (buffer->frame) CopyOrScale(buffer->frame);
  else FillBitmap32(CloneSourceBitmap, s->packedColor);
}

void CloneSourceListener(ULONG flags, void*) {
  if (flags & CHANGE_CURRENT_TIME) {
    LONG tool = 0;
    void* object = nullptr;
    EngineServices.GetToolState(&tool, &object);
    // Moving in time renders the source afresh only while a clone paint source is chosen, objects
    // are not being edited and no frame job is running.
    if (PaintSource >= PAINT_RUBTHROUGH && PaintSource <= PAINT_CLONE_ALIGNED && tool != kEditObjectsTool &&
        !FrameJobRunning)
      RenderCloneSourceFrame(&CurrentCloneSettings);
  }
  // The anchor time was taken from the former document's time, so the next stroke must take it
  // again.
  if (flags & CHANGE_CURRENT_DOCUMENT) CurrentCloneSettings.flags &= ~CLONE_ANCHOR_TIMED;
  // The document's state may have changed what its footage looks like, so the frame is read again
  // at the next fetch.
  if (flags & CHANGE_DOCUMENT_STATE) gFetched = FetchedFrame{};
}

// --- Kernels ------------------------------------------------------------------------------

void SampleCloneSourceBilinear(double x, double y, double* r, double* g, double* b, double* alpha) {
  const double fx0 = std::floor(x), fy0 = std::floor(y);
  // Keeps the corner and its neighbor one further within LONG. Written as a negated test so that
  // NaN, which fails every comparison, also ends as transparent.
  if (!(fx0 > -2147483647.0 && fx0 < 2147483646.0 && fy0 > -2147483647.0 && fy0 < 2147483646.0)) {
    *r = *g = *b = *alpha = 0;
    return;
  }
  const LONG ix = (LONG)fx0, iy = (LONG)fy0;
  const double fx = x - ix, fy = y - iy;
  double pr[4], pg[4], pb[4], pa[4];
  ReadPixel(ix, iy, &pr[0], &pg[0], &pb[0], &pa[0]);
  // At a practically whole position one pixel is the answer, and three reads are saved.
  if (fx < 0.001 && fy < 0.001) {
    *r = pr[0], *g = pg[0], *b = pb[0], *alpha = pa[0];
    return;
  }
  ReadPixel(ix + 1, iy, &pr[1], &pg[1], &pb[1], &pa[1]);
  ReadPixel(ix, iy + 1, &pr[2], &pg[2], &pb[2], &pa[2]);
  ReadPixel(ix + 1, iy + 1, &pr[3], &pg[3], &pb[3], &pa[3]);
  // Weights include alpha, so transparent neighbors lend no color. At fx 0.25 and fy 0, an opaque
  // red pixel beside a transparent one weighs 0.75 against 0: the result is pure red with alpha
  // 0.75, not a darkened red.
  const double w[4] = {(1 - fx) * (1 - fy) * pa[0], fx * (1 - fy) * pa[1], (1 - fx) * fy * pa[2], fx * fy * pa[3]};
  const double A = w[0] + w[1] + w[2] + w[3];
  // All four pixels are transparent, or those with any weight are; dividing by A would give NaN.
  if (A == 0) {
    *r = *g = *b = *alpha = 0;
    return;
  }
  double sr = 0, sg = 0, sb = 0;
  for (int i = 0; i < 4; ++i) sr += w[i] * pr[i], sg += w[i] * pg[i], sb += w[i] * pb[i];
  *r = sr / A, *g = sg / A, *b = sb / A, *alpha = A;
}

// Takes the source pixel at the painted position itself; no anchor or scale plays a part.
void RubThroughKernel(LONG x, LONG y, PaintContext* context) {
  double r, g, b, a;
  ReadPixel(x, y, &r, &g, &b, &a);
  Paint(x, y, context, r, g, b, a);
}

void CloneKernel(LONG x, LONG y, PaintContext* context) {
  const CloneRecord* c = CurrentCloneRecord ? CurrentCloneRecord : &CurrentCloneSettings;
  double sx, sy, r, g, b, a;
  ScaleFactors(&sx, &sy);
  // Only the source point is scaled; the distance from the anchor is counted in painted pixels.
  // With anchor 100, source 40 and scale 0.5, painting at x 103 samples 3 + 20 = 23.
  SampleCloneSourceBilinear(x - c->anchorX + c->sourceX * sx, y - c->anchorY + c->sourceY * sy, &r, &g, &b, &a);
  Paint(x, y, context, r, g, b, a);
}

void CloneAlignedKernel(LONG x, LONG y, PaintContext* context) {
  const CloneRecord* c = CurrentCloneRecord ? CurrentCloneRecord : &CurrentCloneSettings;
  double sx, sy, r, g, b, a;
  ScaleFactors(&sx, &sy);
  // The whole offset is scaled and added to the position. With anchor 100, source 40 and scale
  // 0.5, painting at x 103 samples 103 - 30 = 73.
  SampleCloneSourceBilinear(x + (c->sourceX - c->anchorX) * sx, y + (c->sourceY - c->anchorY) * sy, &r, &g, &b, &a);
  Paint(x, y, context, r, g, b, a);
}

// --- Choosing a source, the marker, the documents -----------------------------------------

char* CloneSourceTimeText(const CloneRecord* r, char* out) {
  const Document* s = r ? r->sourceDocument : nullptr;
  // Without a source or a current document the text is that of frame 0, so a null record is
  // allowed.
  if (!s || !CurrentDocument) return FormatTime(out, TimeValue{0, 0}, TIME_MODE_FRAME_NUMBER);
  double t = r->sourceTime;
  if ((r->flags & CLONE_ANCHOR_TIMED) && (r->flags & CLONE_FOLLOWS_TIME))
    t = r->sourceTime + CurrentDocument->currentTime - r->anchorTime;
  const double rate = (s->clip && t <= s->timeRange.last) ? s->clip->rate : 0.0;
  return FormatTime(out, TimeValue{t, rate}, TIME_MODE_FRAME_NUMBER);
}

// Ends a pick of the source point. While objects are being edited it changes the records of the
// selected objects; otherwise it sets the tool's record for coming strokes.
void SetCloneSource(Document* document, double x, double y) {
  Document* d = CurrentDocument;
  auto endPick = [](const CloneRecord* r) {
    char text[32] = "";
    EngineServices.EndClonePick(CloneSourceTimeText(r, text));
    DispatchChanges();
  };
  // A document made from settings can be a source only for itself, so from any other document the
  // pick ends with no change.
  if (document && document != d && (document->flags & DOC_FROM_SETTINGS)) {
    UserMessageQk("Sorry, can't clone from a newly created document.");
    EngineServices.EndClonePick(nullptr);
    DispatchChanges();
    return;
  }
  // The Edit Objects tool counts also while a view tool (the Magnifier, say) is parked over it.
  ObjectNode* current = d ? d->currentObject : nullptr;
  if (DocumentServices.EditObjectsToolInUse() && current && current->shape && !(current->flags & OBJECT_SELECTION)) {
    // Undo is recorded before any source changes, and just for objects that have a clone record.
    RecordSelectedUndo("Clone Position Change", 1, [](ObjectNode* o) -> LONG {
      return EngineServices.ObjectCloneRecord(o) != nullptr;
    });
    for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o))
      if (EngineServices.ObjectCloneRecord(o)) EngineServices.SetObjectCloneSource(o, document, x, y);
    CloneRecord* r = EngineServices.ObjectCloneRecord(current);
    if (r) {
      Channel* const channels[] = {&r->sourceXChannel, &r->sourceYChannel};
      EngineServices.ShowTimelineChannels(channels, 2);
    }
    PostChange(CHANGE_APPEARANCE);
    endPick(r);
    return;
  }
  CloneRecord* s = &CurrentCloneSettings;
  s->sourceDocument = document;
  s->sourceX = x, s->sourceY = y;
  s->sourceTime = document ? document->currentTime : 0.0;
  // Without anchors the next stroke fixes new ones, and it is the missing anchor time that makes
  // FollowCloneSource fetch the new source's frame.
  s->flags &= ~(CLONE_ANCHORED | CLONE_ANCHOR_TIMED);
  endPick(s);
}

void DrawCloneSourceMarker(double x, double y, LONG duringStroke) {
  // During a stroke the marker follows the record being painted with; otherwise it shows the
  // tool's own.
  const CloneRecord* r = duringStroke && CurrentCloneRecord ? CurrentCloneRecord : &CurrentCloneSettings;
  Document* source = r->sourceDocument;
  if (PaintSource == PAINT_RUBTHROUGH) {
    // Rub-through reads the position being painted, so in the same document the marker would only
    // sit under the pointer.
    if (!source || source == CurrentDocument) return;
  } else if (PaintSource == PAINT_CLONE || PaintSource == PAINT_CLONE_ALIGNED) {
    // Before the first stroke there is no anchor, and so no offset to show.
    if (PaintSource == PAINT_CLONE_ALIGNED && !(r->flags & CLONE_ANCHORED)) return;
    // With anchor 100 and source 40, a pointer at x 103 puts the marker at 43.
    x += r->sourceX - r->anchorX;
    y += r->sourceY - r->anchorY;
  } else {
    ClearCloneMarkers();
    return;
  }
  if (source && IsOpen(source)) EngineServices.PlotCloneMarker(source, x, y);
}

// Markers may stand in the current record's source and in the tool's source; when both are the
// same document it is erased once.
void ClearCloneMarkers() {
  Document* s = CurrentCloneRecord ? CurrentCloneRecord->sourceDocument : nullptr;
  if (s && IsOpen(s)) EngineServices.EraseCloneMarkers(s);
  if (CurrentCloneSettings.sourceDocument && CurrentCloneSettings.sourceDocument != s &&
      IsOpen(CurrentCloneSettings.sourceDocument))
    EngineServices.EraseCloneMarkers(CurrentCloneSettings.sourceDocument);
}

// Fills list with a new node per document, named after it and pointing to it through ln_Data. The
// nodes are allocated here and left to the caller; if memory runs out the list ends early.
void ListCloneSourceDocuments(List* list) {
  if (!list) return;
  NewList(list);
  for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    Document* doc = reinterpret_cast<Document*>(n);
    // SetCloneSource refuses these as a source from another document, so they are not offered.
    if (doc != CurrentDocument && (doc->flags & DOC_FROM_SETTINGS)) continue;
    auto* entry = static_cast<Node*>(AllocMemoryQk(sizeof(Node), 1));
    if (!entry) return;
    AddName(entry, doc->node.ln_Name ? doc->node.ln_Name : "");
    entry->ln_Data = doc;
    AddTail(list, entry);
  }
}

// To be called while the document is still open, before it is closed. Returns 0 only when the user
// declines; otherwise 1, with all objects in other documents that clone from it freed.
LONG ReleaseCloneSourceDocument(Document* document) {
  if (!document) return 1;
  bool used = false;
  for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    Document* other = reinterpret_cast<Document*>(n);
    if (other == document) continue;
    ForEachObjectOf(other, [&](ObjectNode* o) { used = used || ClonesFrom(o, document); });
  }
  if (!used) return 1;
  if (!AskUserQk("This document is used as the clone source for objects in another document.\nClosing the document "
                 "will cause those objects to be deleted.\nAre you sure you want to close the document?"))
    return 0;
  Document* saved = CurrentDocument;
  for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    Document* other = reinterpret_cast<Document*>(n);
    if (other == document) continue;
    CurrentDocument = other;
    // Holds change messages back while the object tree is being taken apart.
    SuspendChanges();
    bool freed = false;
    // Freeing changes the tree: start over after each.
    for (bool again = true; again;) {
      again = false;
      for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
        if (ClonesFrom(o, document)) {
          FreeObjectNode(o);
          freed = again = true;
          break;
        }
    }
    ResumeChanges();
    if (freed) {
      // Earlier undo steps could bring back objects that clone from the closing document.
      ClearDocumentUndo(other);
      other->flags |= DOC_CHANGED | DOC_FULL_RENDER;
      // The render that follows needs the work buffers; a document without windows lacks
      // them, and has them only while it renders.
      const bool backup = !other->backupFrame, coverage = !other->coverageBuffer;
      if (backup) other->backupFrame = AllocBitmapQk(other->width, other->height, 32);
      if (coverage) other->coverageBuffer = AllocBitmapQk(other->width, other->height, 8);
      PostChange(CHANGE_OBJECT_DATA | CHANGE_STACKING_ORDER);
      DispatchChanges();
      // Only buffers allocated above are freed; those a document already had stay.
      if (backup) FreeBitmapQk(other->backupFrame), other->backupFrame = nullptr;
      if (coverage) FreeBitmapQk(other->coverageBuffer), other->coverageBuffer = nullptr;
    }
  }
  CurrentDocument = saved;
  ForgetCloneSourceFrame(document);
  return 1;
}

// --- Files --------------------------------------------------------------------------------

int WriteCloneRecord(QkFileInfo* file, const CloneRecord* r) {
  // -1 stands for no record, and then no fields follow.
  if (!r) return WriteLongBE(file, -1);
  LONG index = 0;
  // The index is the number WriteCloneSourceDocuments gave the source, so that has to run before
  // the records are written. 0 means the project's own document.
  if (r->sourceDocument && r->sourceDocument != CurrentDocument) index = r->sourceDocument->cloneSourceIndex;
  return WriteLongBE(file, index) && WriteDoubleField(file, r->anchorX) && WriteDoubleField(file, r->anchorY) &&
         WriteDoubleField(file, r->sourceTime) && WriteDoubleField(file, r->anchorTime) &&
         WriteLongBE(file, (LONG)r->flags);
}

// Reads what WriteCloneRecord wrote, and the older forms. Returns 1 also when there is no record
// or its source is not open, and 0 when reading or memory fails.
int ReadCloneRecord(QkFileInfo* file, CloneRecord** slot, ObjectNode* object) {
  const ProjectVersion v = ProjectFileVersion;
  if (v.major == 1 && v.minor == 0) return 1;
  LONG n = 0;
  if (ReadLongBE(file, &n) != 4) return 0;
  if (n == -1) return 1;
  Document* source = CurrentDocument;
  bool found = true;
  // Before 2.9 a number other than 0 is followed by the source's file spec; from 2.9 on it is the
  // index of a source document loaded earlier.
  const bool oldForm = !ProjectVersionAtLeast(2, 9);
  if (oldForm) {
    if (n != 0) {
      LONG sequence = 0;
      const TagItem tags[] = {{QK_TAG_SPEC_ASK, 0}, {QK_TAG_SPEC_IS_SEQUENCE, QkTagValue(&sequence)}, {TAG_DONE, 0}};
      QkFileSpec spec = ReadFileSpecQk(file, tags);
      source = nullptr;
      if (spec) {
        // An open document with the same file is used before the file is opened again.
        for (Node* x = OpenDocumentList.lh_Head; x && x->ln_Succ && !source; x = x->ln_Succ) {
          Document* doc = reinterpret_cast<Document*>(x);
          if (doc->clip && doc->clip->fileSpec && FileSpecCompareQk(doc->clip->fileSpec, spec)) source = doc;
        }
        if (!source) {
          Document* current = CurrentDocument;
          source = OpenDocumentFile(spec, sequence);
          // Opening a file may change the current document, and the object being read belongs to
          // the former one.
          CurrentDocument = current;
          if (source) DocumentServices.OpenDocumentWindowAt(source, 0, 0, 0);
        }
        FreeFileSpecQk(spec);
      }
    }
  } else if (n > 0) {
    source = nullptr;
    for (Node* x = OpenDocumentList.lh_Head; x && x->ln_Succ; x = x->ln_Succ)
      if (reinterpret_cast<Document*>(x)->cloneSourceIndex == n) source = reinterpret_cast<Document*>(x);
    // The remaining fields are still read, so that the file stands at whatever follows the record.
    found = source != nullptr;
  } else if (n < -1) {
    return 0;
  }
  double ax = 0, ay = 0, st = 0, at = 0;
  LONG flags = 0;
  if (ReadDoubleField(file, &ax) < 0 || ReadDoubleField(file, &ay) < 0) return 0;
  // Before 2.10 both times were stored as whole LONGs instead of doubles.
  if (oldForm || !ProjectVersionAtLeast(2, 10)) {
    LONG a = 0, b = 0;
    if (ReadLongBE(file, &a) != 4 || ReadLongBE(file, &b) != 4) return 0;
    st = a, at = b;
  } else if (ReadDoubleField(file, &st) < 0 || ReadDoubleField(file, &at) < 0) {
    return 0;
  }
  if (ReadLongBE(file, &flags) != 4) return 0;
  // A record naming a document that is not open: the object is read without it.
  if (!found) return 1;
  auto* r = static_cast<CloneRecord*>(AllocMemoryQk(sizeof(CloneRecord), 1));
  if (!r) return 0;
  if (slot) {
    if (*slot) {
      // The old record's channels are linked into the object's tree, so they go before its memory
      // does, and the current record is moved off it as well.
      FreeChannelTree(&(*slot)->channels);
      if (CurrentCloneRecord == *slot) CurrentCloneRecord = &CurrentCloneSettings;
      FreeMemoryQk(*slot);
    }
    *slot = r;
  }
  AttachCloneChannels(r, object, PAINT_CLONE, 0);
  r->sourceDocument = source;
  r->anchorX = ax, r->anchorY = ay, r->sourceTime = st, r->anchorTime = at;
  r->flags = (ULONG)flags;
  return 1;
}

// Writes one source as a chunk: the fixed block, the sequence's frame table if it has one, then
// the file spec. LoadCloneSourceDocuments reads the same offsets in the same order.
int WriteCloneSourceDocument(QkFileInfo* file, Document* doc) {
  if (!file || !doc) return 0;
  std::vector<UBYTE> b(kCdocBytes, 0);
  QkClip* clip = doc->clip;
  PutWord(b, 0, doc->cloneSourceIndex);
  // The last frame plus one: 100 for a range ending at 99. The range's end is stored again at 24,
  // and the loader lets that one win.
  PutWord(b, 4, doc->timeRange.last + 1);
  PutWord(b, 8, (LONG)(doc->flags & kKeptDocumentFlags));
  for (int i = 0; i < 4; ++i) PutShort(b, 12 + 2 * i, doc->backgroundColor[i]);
  PutWord(b, 20, doc->timeRange.first);
  PutWord(b, 24, doc->timeRange.last);
  PutWord(b, 28, doc->footageRange.offset);
  PutWord(b, 32, doc->footageRange.clipLast);
  const bool sequence = clip && clip->isSequence;
  const bool table = sequence && clip->frameTable && clip->frameTableCount > 0;
  if (clip) {
    PutWord(b, 36, Fixed(clip->rate));
    PutWord(b, 40, Fixed(clip->videoRate));
    PutWord(b, 44, clip->fieldOrder);
    PutWord(b, 48, clip->pullDown);
    PutWord(b, 52, clip->alphaMode);
    PutWord(b, 56, clip->premultiplied);
    for (int i = 0; i < 4; ++i) PutShort(b, 60 + 2 * i, clip->color[i]);
    PutWord(b, 68, Fixed(clip->pixelAspect));
    PutWord(b, 72, clip->invertedAlpha);
    PutWord(b, 76, clip->frameTableCount);
  }
  PutWord(b, 80, sequence ? 1 : 0);
  PutWord(b, 84, table ? 1 : 0);
  const LONG start = BeginChunk(file, "CDOC");
  if (start < 0 || !WriteFileQk(file, b.data(), (LONG)b.size())) return 0;
  if (table) {
    // The table is preceded by its length in bytes, four for each entry: 25 entries give 100.
    if (!WriteLongBE(file, 4 * clip->frameTableCount)) return 0;
    for (LONG i = 0; i < clip->frameTableCount; ++i)
      if (!WriteLongBE(file, clip->frameTable[i])) return 0;
  }
  const TagItem tags[] = {{QK_TAG_SPEC_IS_SEQUENCE, (uintptr_t)(sequence ? 1 : 0)}, {TAG_DONE, 0}};
  // Loading starts from the file spec, so a document without one makes the write fail.
  if (!clip || !clip->fileSpec || !WriteFileSpecQk(file, clip->fileSpec, tags)) return 0;
  return EndChunk(file, start);
}

LONG WriteCloneSourceDocuments(QkFileInfo* file, Document* current) {
  if (!current) return 1;
  // Counts every open document, used or not, so a number is the place in the open list and gaps
  // can occur.
  LONG number = kDocumentsNumberedFrom;
  for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ, ++number) {
    Document* doc = reinterpret_cast<Document*>(n);
    if (doc == current) continue;
    bool used = false;
    ForEachObjectOf(current, [&](ObjectNode* o) { used = used || ClonesFrom(o, doc); });
    if (!used) continue;
    // Set before writing, because it goes into the chunk here and into the records that name this
    // source.
    doc->cloneSourceIndex = number;
    if (!WriteCloneSourceDocument(file, doc)) return 0;
  }
  return 1;
}

// Reads one chunk, opens its document and restores its settings. Returns 0 after telling the user
// when the source cannot be had. The caller's current document is current again on either outcome
// once a document has been tried.
LONG LoadCloneSourceDocuments(QkFileInfo* file, LONG length, QkFileSpec projectSpec) {
  Document* current = CurrentDocument;
  UBYTE b[kCdocBytes];
  if (length < (LONG)kCdocBytes || ReadFileQk(file, b, (LONG)kCdocBytes) != (LONG)kCdocBytes) {
    CloneSourceMissing();
    return 0;
  }
  const LONG sequence = GetWord(b + 80), hasTable = GetWord(b + 84);
  std::vector<LONG> table;
  if (hasTable == 1) {
    LONG bytes = 0;
    const int64_t left = (int64_t)FileSizeQk(file) - SeekFileQk(file, 0, QK_SEEK_CURRENT);
    // A length that is negative, not a multiple of 4 or longer than the rest of the file is
    // refused before it sizes the table.
    if (ReadLongBE(file, &bytes) != 4 || bytes < 0 || (bytes & 3) || bytes > left) {
      CloneSourceMissing();
      return 0;
    }
    table.resize((size_t)bytes / 4);
    for (LONG& v : table)
      if (ReadLongBE(file, &v) != 4) {
        CloneSourceMissing();
        return 0;
      }
  }
  // The sequence's frame table as the project knew it, held before the document is opened:
  // one that cannot be had is a source that cannot be restored.
  LONG* ownTable = nullptr;
  if (!table.empty() && !(ownTable = static_cast<LONG*>(AllocMemoryQk((LONG)(table.size() * sizeof(LONG)), 0)))) {
    CloneSourceMissing();
    return 0;
  }
  if (ownTable) memcpy(ownTable, table.data(), table.size() * sizeof(LONG));
  // Frees the table on whichever return is taken. It refers to ownTable itself, so setting that to
  // null after the clip takes the table over keeps it from being freed here.
  struct FreeTable {
    LONG*& t;
    ~FreeTable() { FreeMemoryQk(t); }
  } freeTable{ownTable};
  LONG isSequence = sequence, kept = 0;
  // Looked for beside the project too: in its folder, the file's own name not a folder.
  QkFileSpec folder = ProjectFolderSpec(projectSpec);
  const TagItem tags[] = {{QK_TAG_SPEC_ASK, 0},
                          {QK_TAG_SPEC_IS_SEQUENCE, QkTagValue(&isSequence)},
                          {QkTagIf(!table.empty(), QK_TAG_SPEC_FRAME_TABLE), QkTagValue(table.data())},
                          {QK_TAG_SPEC_FRAME_COUNT, (uintptr_t)table.size()},
                          {QK_TAG_SPEC_TABLE_KEPT, QkTagValue(&kept)},
                          {QkTagIf(folder != nullptr, QK_TAG_SPEC_PROJECT_FOLDER), QkTagValue(&folder)},
                          {QK_TAG_SPEC_SEARCH_BESIDE, 1},
                          {TAG_DONE, 0}};
  QkFileSpec spec = ReadFileSpecQk(file, tags);
  FreeFileSpecQk(folder);
  if (!spec) {
    CloneSourceMissing();
    return 0;
  }
  if (isSequence) {
    const LONG frames = GetWord(b + 76);
    // The number of the last frame: the table's last entry, or without a table one less than the
    // stored count, so 100 frames give 99.
    const LONG last = !table.empty() ? table.back() : frames - 1;
    if (QkFileSpec named = SequenceNumber_to_Name(spec, last)) {
      FreeFileSpecQk(spec);
      spec = named;
    }
  }
  Document* doc = OpenDocumentFile(spec, isSequence);
  FreeFileSpecQk(spec);
  if (!doc) {
    CurrentDocument = current;
    CloneSourceMissing();
    return 0;
  }
  doc->timeRange.last = GetWord(b + 4) - 1;
  // Only the kept bits come from the file; the others, 0x2 for example, stay as opening the
  // document set them.
  doc->flags = (doc->flags & ~kKeptDocumentFlags) | ((ULONG)GetWord(b + 8) & kKeptDocumentFlags);
  doc->timeRange.first = GetWord(b + 20);
  doc->timeRange.last = GetWord(b + 24);
  doc->footageRange.offset = GetWord(b + 28);
  doc->footageRange.clipLast = GetWord(b + 32);
  if (QkClip* clip = doc->clip) {
    clip->rate = GetWord(b + 36) / 65536.0;
    clip->videoRate = GetWord(b + 40) / 65536.0;
    clip->fieldOrder = GetWord(b + 44);
    clip->pullDown = GetWord(b + 48);
    clip->alphaMode = GetWord(b + 52);
    clip->premultiplied = GetWord(b + 56);
    for (int i = 0; i < 3; ++i) clip->color[i] = GetShort(b + 60 + 2 * i);
    const double aspect = GetWord(b + 68) / 65536.0;
    // A stored aspect of zero or less cannot be used and becomes 1.
    clip->pixelAspect = aspect > 0 ? aspect : 1.0;
    clip->invertedAlpha = GetWord(b + 72);
    // The sequence as the project knew it: its frame count, and its frame table while that
    // still fits the files found.
    if (const LONG frames = GetWord(b + 76); frames > 0) clip->frames = std::min(frames, clip->frameCount);
    if (kept && ownTable) {
      // The table made when the file was opened gives way to the project's, which the clip owns
      // from here on.
      FreeMemoryQk(clip->frameTable);
      clip->frameTable = ownTable;
      clip->frameTableCount = (LONG)table.size();
      ownTable = nullptr;
    }
  }
  for (int i = 0; i < 3; ++i) doc->backgroundColor[i] = GetShort(b + 12 + 2 * i);
  doc->backgroundColor[3] = 0;
  // Red, green and blue in the low three bytes, truncated: 1.0, 0.5 and 0 give FF7F00.
  doc->packedColor = ((ULONG)(doc->backgroundColor[0] * 255) << 16) | ((ULONG)(doc->backgroundColor[1] * 255) << 8) |
                     (ULONG)(doc->backgroundColor[2] * 255);
  if (doc->clip) doc->clip->packedColor = doc->packedColor;
  // -1 matches no real frame time, so the frame rendered on opening, before these settings, counts
  // as out of date.
  if (doc->currentFrameBuffer) doc->currentFrameBuffer->renderedTime = -1.0;
  // ReadCloneRecord finds the source by this number, so the sources must be loaded before the
  // objects' records.
  doc->cloneSourceIndex = GetWord(b + 0);
  PostChange(CHANGE_CURRENT_DOCUMENT | CHANGE_CURRENT_TIME);
  DispatchChanges();
  if (!DocumentServices.OpenDocumentWindowAt(doc, 0, 0, 0)) {
    ReportOutOfMemoryText("Open Document");
    doc->flags &= ~DOC_CHANGED;
    CloseDocument(doc);
  }
  // Opening the source may have made it current; the rest of the project belongs to the former
  // document.
  CurrentDocument = current;
  return 1;
}
