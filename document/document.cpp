/*
 * Builds, opens, reads and closes documents, which are records holding a footage clip, output
 * settings, frame buffers, channels and undo lists. CreateDocument makes one from settings and
 * OpenDocumentFile makes one from a footage file; both append it to OpenDocumentList only once
 * nothing more can fail. ReadBackgroundFrame then fetches footage frames on demand and notes in
 * the current frame buffer which one it last read. CloseDocument may ask about saving, then takes
 * the record apart in an order that keeps notifications and windows away from half-freed data.
 * InitDocumentList has to run before a document is added to the list.
 */
#include "document.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/bitmaps.h"
#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "core/reports.h"
#include "core/resample.h"
#include "core/stringids.h"
#include "core/textutil.h"
#include "document/document_services.h"

// Entries are Document records cast from Node pointers, so node has to stay the first member of
// Document.
List OpenDocumentList;
Document* CurrentDocument = nullptr;
LONG FrameBufferCounter = 0;
NewDocumentSettings NewDocumentTemplate = {0, 640, 480, 1, 30, 29.97, 0, 1.0, {0.0, 0.0, 0.0, 0.0}, "", 1};

namespace {

// The number keeps the names of the shared bitmaps apart.
const char kFrameBufferName[] = "Trevanix Velmo Buffer %d";
const char kCreateDocument[] = "Create Document";
const char kUnknownFormat[] = "Can't open file '%s'.\nUnknown file format";

// Two times match when the square of their difference is below this.
constexpr double kSameTime = 0.0001;

// Shared under a name built from the buffer number, unlike the background and backup bitmaps,
// which are plain allocations. Returns what the allocation gives, so callers test for null.
QkBitmap* AllocFrameBufferBitmap(LONG number, LONG width, LONG height) {
  char name[64];
  snprintf(name, sizeof name, kFrameBufferName, (int)number);
  return AllocSharedBitmapQk(width, height, 32, name);
}

// Does not unlink the buffer: take it off its list first, as the RemHead loops do.
void FreeFrameBuffer(FrameBuffer* buffer) {
  if (!buffer) return;
  FreeBitmapQk(buffer->frame);
  FreeBitmapQk(buffer->background);
  FreeBitmapQk(buffer->saved);
  FreeMemoryQk(buffer);
}

// The parts a new document starts with, whichever way it is made.
void InitDocumentLists(Document* d) {
  // Empty lists hold pointers into themselves, so from here on the record cannot be moved or
  // copied to another address.
  d->node.ln_Data = d;
  NewList(&d->objects);
  NewList(&d->selectionMasks);
  NewList(&d->frameBuffers);
  NewList(&d->undoList);
  NewList(&d->redoList);
  NewList(&d->windows);
  NewList(&d->timelineState.highlighted);
  NewList(&d->uvwMesh);
  DocumentServices.InitTrackerSet(&d->trackers);
  d->renderScaleX = d->renderScaleY = 1.0;
  d->nextObjectId = 1000;
  // Stands as the average until AddReadTime records a first successful read.
  d->averageReadTime = 0x7fffffff;
  d->interpolationQuality = 2;
}

// Call it after the size and the current frame buffer are set, because it copies the one and takes
// an address inside the other.
void InitRenderContext(Document* d, double pixelAspect) {
  RenderContext& rc = d->renderContext;
  rc.mode = 1;
  rc.rect = {0, 0, d->width, d->height};
  rc.document = d;
  rc.scaleX = rc.scaleY = 1.0;
  rc.pixelAspect = pixelAspect;
  // Points at the buffer's frame field, not at the bitmap, so a new bitmap put in that field is
  // picked up. A different current frame buffer needs this pointer set again.
  rc.bitmap = d->currentFrameBuffer ? &d->currentFrameBuffer->frame : nullptr;
  rc.quality = 2;
}

// The still-image output settings: the output settings with one frame, and no movie format.
QkClip* MakeStillSettings(const QkClip* output) {
  QkClip* still = CloneClipQk(output);
  if (!still) return nullptr;
  still->frameCount = still->frames = 1;
  if (still->format && (strcasecmp(still->format->name, "QuickTime") == 0 ||
                        strcasecmp(still->format->name, "Video for Windows") == 0)) {
    // The options belong to the movie format being dropped. Pointer and size are cleared with it
    // so that freeing the clip later does not free the options twice.
    FreeMemoryQk(still->formatOptions);
    still->formatOptions = nullptr;
    still->formatOptionsSize = 0;
    still->format = nullptr;
  }
  return still;
}

// Needs d->name set first. The time range is held as a pointer into the document itself, one more
// reason the record must keep its address.
void InitRootChannels(Document* d) {
  InitChannelGroup(&d->channels, nullptr, d->name);
  d->channels.flags |= CHANNEL_ROOT;
  d->channels.id = 1;
  d->channels.timeRange = &d->timeRange.state;
  SetChannelOwner(&d->channels, d, OWNER_DOCUMENT);
}

// Frees whatever a half-made document holds, and the record.
void FreeDocumentParts(Document* d, FrameBuffer* buffer) {
  // A buffer not yet in the list has a null successor and is freed here; a linked one is left to
  // the loop below. This relies on the record starting zeroed, and it is what lets
  // OpenDocumentFile pass its buffer at any stage without a double free.
  if (buffer && !buffer->node.ln_Succ) FreeFrameBuffer(buffer);
  while (Node* n = RemHead(&d->frameBuffers)) FreeFrameBuffer(reinterpret_cast<FrameBuffer*>(n));
  FreeBitmapQk(d->backupFrame);
  FreeMemoryQk(d->name);
  FreeClipQk(d->clip);
  FreeClipQk(d->outputSettings);
  FreeClipQk(d->stillSettings);
  FreeMemoryQk(d->footageName);
  FreeMemoryQk(d);
}

// Takes over the string: both fields share one allocation, which is freed once through d->name. An
// earlier name is not freed, so this suits a document that has none yet.
void SetName(Document* d, char* name) {
  d->name = name;
  d->node.ln_Name = name;
}

// Keeps a running mean over all reads of the document: 10 ms and then 20 ms give 15.
void AddReadTime(Document* d, LONG ms) {
  d->totalReadTime += ms;
  d->readCount += 1;
  d->averageReadTime = d->totalReadTime / d->readCount;
}

}  // namespace

void InitDocumentList() {
  NewList(&OpenDocumentList);
  CurrentDocument = nullptr;
}

// Gives 1.0 as well when there is no current document or it has no clip.
double CurrentPixelAspect() {
  const Document* d = CurrentDocument;
  const double a = d && d->clip ? d->clip->pixelAspect : 1.0;
  // A value no file could mean (0, negative, not a number) counts as square pixels.
  return a > 0 && std::isfinite(a) ? a : 1.0;
}

// Makes 0xRRGGBB from components where 1.0 is full strength. Fractions are cut, not rounded, and
// values outside the range are clamped: {1.0, 0.5, -0.2} gives 255, 127 and 0, so 0xFF7F00.
ULONG PackColor(const double color[3]) {
  auto byte = [](double v) -> ULONG {
    double b = std::trunc(v * 255.0);
    return b < 0 ? 0u : b > 255 ? 255u : (ULONG)b;
  };
  return (byte(color[0]) << 16) | (byte(color[1]) << 8) | byte(color[2]);
}

// Starts from the last template and lays the stored defaults over it, so the defaults win wherever
// both have a value. The name and the fourth colour component come from the template alone.
void GetNewDocumentTemplate(NewDocumentSettings* settings) {
  *settings = NewDocumentTemplate;
  settings->width = NewDocumentSettingsDefault.width;
  settings->height = NewDocumentSettingsDefault.height;
  settings->presetId = NewDocumentSettingsDefault.preset;
  settings->frames = NewDocumentSettingsDefault.duration;
  settings->frameRate = NewDocumentSettingsDefault.frameRate;
  settings->pixelAspect = NewDocumentSettingsDefault.pixelAspect;
  for (int i = 0; i < 3; ++i) settings->backgroundColor[i] = NewDocumentSettingsDefault.backgroundColor[i];
  settings->fieldOrder = NewDocumentSettingsDefault.fieldOrder;
}

// Writes both stores, the counterpart of GetNewDocumentTemplate. A field added to one of these
// functions needs its line in the other, or the stored default will override the new value on the
// next read.
void SetNewDocumentTemplate(const NewDocumentSettings* settings) {
  NewDocumentTemplate = *settings;
  NewDocumentSettingsDefault.width = settings->width;
  NewDocumentSettingsDefault.height = settings->height;
  NewDocumentSettingsDefault.preset = settings->presetId;
  NewDocumentSettingsDefault.duration = settings->frames;
  NewDocumentSettingsDefault.frameRate = settings->frameRate;
  NewDocumentSettingsDefault.pixelAspect = settings->pixelAspect;
  for (int i = 0; i < 3; ++i) NewDocumentSettingsDefault.backgroundColor[i] = settings->backgroundColor[i];
  NewDocumentSettingsDefault.fieldOrder = settings->fieldOrder;
}

// Returns ScratchText, so the name lasts only until that buffer is used again; copy it at once.
// The base is compared without regard to case and the largest number in use is raised by one: with
// base "Doc", open documents "Doc2" and "doc7.qzp" give "Doc8". With no match the number is 1.
const char* NextUntitledName() {
  const char* base = GetStringQk(STR_UNTITLED);
  const size_t n = strlen(base);
  bool any = false;
  LONG largest = 0;
  // The list's end marker is a node without a successor, which is why ln_Succ is tested before the
  // node is treated as a document.
  for (Node* node = OpenDocumentList.lh_Head; node && node->ln_Succ; node = node->ln_Succ) {
    const Document* d = reinterpret_cast<const Document*>(node);
    if (!d->name || strncasecmp(d->name, base, n) != 0) continue;
    int number = -1;
    // Reading stops at the first character that is not a digit, so an extension after the number
    // does no harm.
    if (sscanf(d->name + n, "%d", &number) != 1) number = -1;
    if (!any || number > largest) largest = number;
    any = true;
  }
  snprintf(ScratchText, sizeof ScratchText, "%s%d", base, any ? (int)largest + 1 : 1);
  return ScratchText;
}

void FootageDocumentName(const char* fileName, char* out, size_t size) {
  char name[256];
  snprintf(name, sizeof name, "%s", fileName ? fileName : "");
  const size_t len = strlen(name);
  if (len > 0) {
    // A trailing dot is the only thing removed in this case: "shot.mov." becomes "shot.mov", while
    // "shot.mov" takes the other branch and becomes "shot".
    if (name[len - 1] == '.') {
      name[len - 1] = 0;
    } else {
      // An extension of one to four characters goes.
      for (size_t back = 1; back <= 4 && back < len; ++back)
        if (name[len - 1 - back] == '.') {
          // For "shot.mov" the length is 8 and the dot is met at back 3, index 4. With
          // "clip.footage" no dot lies within reach, so the whole name stays and ".qzp" is added
          // after it.
          name[len - 1 - back] = 0;
          break;
        }
    }
  }
  snprintf(out, size, "%s.qzp", name);
}

// Returns null after reporting the failure. With settings given, the document is listed but not
// made current and no change is posted; that is left to the caller.
Document* CreateDocument(const NewDocumentSettings* given) {
  // Without settings: the New command's defaults, shown at once as its window would.
  NewDocumentSettings fallback;
  const bool byDefault = given == nullptr;
  if (byDefault) {
    GetNewDocumentTemplate(&fallback);
    snprintf(fallback.name, sizeof fallback.name, "%s", NextUntitledName());
    given = &fallback;
  }
  const NewDocumentSettings& s = *given;
  // Pass the buffer only while it is outside the document's list. Once AddTail has run, the list
  // owns it and the calls below pass null.
  auto fail = [&](Document* d, FrameBuffer* buffer) -> Document* {
    if (d) FreeDocumentParts(d, buffer);
    else FreeFrameBuffer(buffer);
    if (byDefault) ReportOutOfMemory(STR_OPEN_DOCUMENT);
    else ReportOutOfMemoryText(kCreateDocument);
    return nullptr;
  };

  auto* d = static_cast<Document*>(AllocMemoryQk(sizeof(Document), 1));
  if (!d) return fail(nullptr, nullptr);
  InitDocumentLists(d);
  auto* buffer = static_cast<FrameBuffer*>(AllocMemoryQk(sizeof(FrameBuffer), 1));
  if (!buffer) return fail(d, nullptr);
  // A document has at least one frame, since the ranges below end at frames - 1.
  const LONG frames = s.frames < 1 ? 1 : s.frames;
  const double aspect = s.pixelAspect == 0.0 ? 1.0 : s.pixelAspect;

  d->width = s.width;
  d->height = s.height;
  d->bounds = {0, 0, s.width, s.height};

  // The counter moves on before the allocation, so a failed attempt uses up its number too.
  buffer->number = FrameBufferCounter++;
  buffer->frame = AllocFrameBufferBitmap(buffer->number, s.width, s.height);
  if (!buffer->frame) return fail(d, buffer);
  buffer->width = s.width;
  buffer->height = s.height;
  // -1.0 means nothing rendered or read yet. Requested times start at 0, and the squared distance
  // from -1 to 0 is 1, far above kSameTime, so it cannot pass for a match.
  buffer->renderedTime = buffer->backgroundTime = -1.0;

  memcpy(d->backgroundColor, s.backgroundColor, sizeof d->backgroundColor);
  d->backgroundColor[3] = 0.0;
  d->packedColor = PackColor(d->backgroundColor);
  AddTail(&d->frameBuffers, &buffer->node);
  d->currentFrameBuffer = buffer;
  FillBitmap32(buffer->frame, d->packedColor);
  d->flags |= DOC_FROM_SETTINGS;
  InitRenderContext(d, aspect);

  // The clip's colour carries 1.0 in its fourth component while the document's own copy carries
  // 0.0; the packed colour ignores both.
  double clipColor[4] = {d->backgroundColor[0], d->backgroundColor[1], d->backgroundColor[2], 1.0};
  d->clip = NewClipQk(s.width, s.height, 32, frames, s.frameRate, clipColor, d->packedColor, s.fieldOrder);
  if (!d->clip) return fail(d, nullptr);
  d->clip->frameCount = d->clip->frames = frames;
  d->clip->rate = d->clip->videoRate = d->clip->outputRate = s.frameRate;
  memcpy(d->clip->color, clipColor, sizeof clipColor);
  d->clip->packedColor = d->packedColor;
  d->clip->fieldOrder = s.fieldOrder;

  // Last frames are inclusive: 30 frames run from 0 to 29.
  d->timeRange = {0xA, 0, frames - 1, 0, 0};
  d->footageRange = {frames > 1 ? 1 : 0, 0, frames - 1, 0, frames - 1};
  d->movieRange.first = d->ramRange.first = 0;
  d->movieRange.last = d->ramRange.last = frames - 1;
  d->clip->pixelAspect = aspect;

  // Cloned after the clip is filled in, so that size, rate, aspect and frame count carry over to
  // the output.
  d->outputSettings = CloneClipQk(d->clip);
  if (!d->outputSettings) return fail(d, nullptr);
  // The output must not name the footage's file. The pointer is cleared so the clip's own cleanup
  // does not free it again.
  FreeFileSpecQk(d->outputSettings->fileSpec);
  d->outputSettings->fileSpec = nullptr;
  d->outputSettings->outputWidth = d->clip->width;
  d->outputSettings->outputHeight = d->clip->height;
  d->outputSettings->format = GetFormatQk(0);
  d->outputSettings->alphaMode = QK_ALPHA_COLOR;
  d->outputSettings->premultiplied = 1;
  memcpy(d->outputSettings->color, clipColor, sizeof clipColor);
  d->outputSettings->fieldOrder = s.fieldOrder;
  d->outputSettings->frameStart = 1;  // sequences count from name0001
  // Comes after the output settings are complete, because it copies them.
  d->stillSettings = MakeStillSettings(d->outputSettings);
  if (!d->stillSettings) return fail(d, nullptr);

  char* name = DuplicateString(s.name);
  if (!name) return fail(d, nullptr);
  SetName(d, name);
  InitRootChannels(d);

  d->backupFrame = AllocBitmapQk(s.width, s.height, 32);
  if (!d->backupFrame) return fail(d, nullptr);
  FillBitmap32(d->backupFrame, d->packedColor);
  if (d->clip->pixelAspect == 0.0) d->clip->pixelAspect = 1.0;
  // Placed after the last step that can fail: FreeDocumentParts does not unlink the document, so a
  // failure after this would leave a freed record in the list.
  AddTail(&OpenDocumentList, &d->node);
  if (byDefault) {
    CurrentDocument = d;
    PostChange(CHANGE_CURRENT_DOCUMENT);
    DispatchChanges();
  }
  return d;
}

// Returns the listed document, not made current, or null. The caller keeps spec. Each path after
// BusyQk calls NotBusyQk once, failures through the fail lambda.
Document* OpenDocumentFile(QkFileSpec spec, LONG isSequence) {
  if (!spec) return nullptr;
  BusyQk();
  // Starts as the memory failure because most exits are failed allocations; other reasons are set
  // just before failing. A cancelled open ends without a message.
  enum { FAIL_MEMORY, FAIL_FORMAT, FAIL_CANCELLED } why = FAIL_MEMORY;
  Document* d = static_cast<Document*>(AllocMemoryQk(sizeof(Document), 1));
  if (d) InitDocumentLists(d);
  FrameBuffer* buffer = d ? static_cast<FrameBuffer*>(AllocMemoryQk(sizeof(FrameBuffer), 1)) : nullptr;
  QkClip* clip = nullptr;
  auto fail = [&]() -> Document* {
    NotBusyQk();
    if (d) {
      // Covers the stretch between opening the clip and storing it in d->clip. After that
      // FreeDocumentParts frees it, and freeing it here too would be a double free.
      if (clip && !d->clip) FreeClipQk(clip);
      FreeDocumentParts(d, buffer);
    } else {
      FreeFrameBuffer(buffer);
    }
    if (why == FAIL_FORMAT) {
      char fileName[256];
      GetFileNameQk(spec, fileName);
      DebugTraceQk("footage cannot be opened yet: %s", FileSpecToDosQk(spec));
      UserMessageQk(kUnknownFormat, fileName);
    } else if (why == FAIL_MEMORY) {
      ReportOutOfMemory(STR_OPEN_DOCUMENT);
    }
    return nullptr;
  };
  if (!d || !buffer) return fail();

  // While a project is being read, isSequence decides how the file is opened. Otherwise it is
  // ignored and the choice is left to OpenClipQk.
  if (OptionFlags & OPT_READING_PROJECT) {
    const TagItem tags[] = {{isSequence ? QK_TAG_CLIP_SEQUENCE : QK_TAG_CLIP_SINGLE, 0},
                            {QK_TAG_CLIP_COUNT_LATER, 0},
                            {TAG_DONE, 0}};
    clip = OpenClipQk(spec, tags);
  } else {
    const TagItem tags[] = {{QK_TAG_CLIP_COUNT_LATER, 0}, {TAG_DONE, 0}};
    clip = OpenClipQk(spec, tags);
  }
  if (!clip) {
    const LONG error = GetLastErrorQk();
    if (error == QK_ERR_UNKNOWN_FORMAT || error == QK_ERR_UNREADABLE || error == QK_ERR_CODEC) why = FAIL_FORMAT;
    else if (error == QK_ERR_CANCELLED) why = FAIL_CANCELLED;
    return fail();
  }
  if (clip->width < 1 || clip->height < 1) {
    why = FAIL_FORMAT;
    return fail();
  }
  d->clip = clip;

  memcpy(d->backgroundColor, clip->color, sizeof d->backgroundColor);
  d->backgroundColor[3] = 0.0;
  d->packedColor = PackColor(d->backgroundColor);
  clip->color[3] = 1.0;
  clip->packedColor = d->packedColor;

  char fileName[256];
  GetFileNameQk(spec, fileName);
  if (fileName[0]) {
    FootageDocumentName(fileName, ScratchText, sizeof ScratchText);
  } else {
    // The result is already in ScratchText, where the other branch also leaves its name.
    NextUntitledName();
  }
  char* name = DuplicateString(ScratchText);
  if (!name) return fail();
  SetName(d, name);

  buffer->number = FrameBufferCounter++;
  buffer->frame = AllocFrameBufferBitmap(buffer->number, clip->width, clip->height);
  buffer->background = buffer->frame ? AllocBitmapQk(clip->width, clip->height, 32) : nullptr;
  // One test covers both bitmaps, since background stays null when the frame could not be
  // allocated.
  if (!buffer->background) return fail();
  buffer->width = clip->width;
  buffer->height = clip->height;
  buffer->renderedTime = buffer->backgroundTime = -1.0;
  AddTail(&d->frameBuffers, &buffer->node);
  d->currentFrameBuffer = buffer;
  FillBitmap32(buffer->frame, d->packedColor);

  d->width = clip->width;
  d->height = clip->height;
  d->bounds = {0, 0, d->width, d->height};
  InitRenderContext(d, clip->pixelAspect);

  // Frame 0; a frame that cannot be read leaves the colour and is tried again when asked.
  if (BeginClipIOQk(clip, nullptr)) {
    const QkTime time{0.0, clip->rate}, duration{1.0, clip->rate};
    QkTimer timer;
    StartTimerQk(&timer);
    const int read = GetFrameQk(clip, buffer->frame, &time, &duration);
    const LONG ms = ElapsedTimeQk(&timer);
    if (read) {
      // Only successful reads count towards the average.
      AddReadTime(d, ms);
      // Marks frame 0 as read. After a failed read this stays -1.0, which is what makes
      // ReadBackgroundFrame try again.
      buffer->backgroundTime = 0.0;
    } else {
      FillBitmap32(buffer->frame, d->packedColor);
    }
    EndClipIOQk(clip, nullptr);
  }
  // A movie counted from its packets has read them while frame 0 decoded: the count waits
  // for the rest here. A clip without frames cannot be shown: refused like a file of no
  // known format.
  const LONG frames = ClipFrameCountQk(clip);
  // Closed only after the count is known. ReadBackgroundFrame opens the clip again when it needs a
  // frame.
  CloseClipQk(clip);
  if (frames < 1) {
    why = FAIL_FORMAT;
    return fail();
  }
  d->movieRange.first = d->ramRange.first = 0;
  d->movieRange.last = d->ramRange.last = frames - 1;
  d->outputSettings = CloneClipQk(clip);
  if (!d->outputSettings) return fail();
  FreeFileSpecQk(d->outputSettings->fileSpec);
  d->outputSettings->fileSpec = nullptr;
  d->outputSettings->outputWidth = clip->width;
  d->outputSettings->outputHeight = clip->height;
  d->outputSettings->alphaMode = QK_ALPHA_COLOR;
  d->outputSettings->premultiplied = 1;
  d->outputSettings->frameStart = 1;  // sequences count from name0001
  d->stillSettings = MakeStillSettings(d->outputSettings);
  if (!d->stillSettings) return fail();

  InitRootChannels(d);
  d->timeRange.state |= 0xA;
  d->timeRange.first = 0;
  d->timeRange.last = frames - 1;

  char footage[256];
  GetFileNameQk(clip->fileSpec ? clip->fileSpec : spec, footage);
  d->footageName = DuplicateString(footage);
  if (!d->footageName) return fail();
  InitChannelGroup(&d->footageChannels, &d->channels, d->footageName);
  d->footageChannels.flags |= 0x300;
  d->footageChannels.id = 2;
  d->footageChannels.timeRange = &d->footageRange.state;
  SetChannelOwner(&d->footageChannels, d, OWNER_FOOTAGE);
  d->footageRange = {frames > 1 ? 1 : 0, 0, frames - 1, 0, frames - 1};

  d->backupFrame = AllocBitmapQk(d->width, d->height, 32);
  if (!d->backupFrame) {
    // The footage group is linked under the root channels, so it is unlinked before the record
    // holding both is freed.
    Remove(&d->footageChannels.node);
    return fail();
  }
  // Both copies start equal to the frame, whether that holds footage or the fill colour.
  CopyBitmapPixels(buffer->frame, buffer->background);
  CopyBitmapPixels(buffer->frame, d->backupFrame);
  if (clip->pixelAspect == 0.0) clip->pixelAspect = 1.0;
  AddTail(&OpenDocumentList, &d->node);
  NotBusyQk();
  return d;
}

// Puts the footage frame for a document time into bitmap, or a plain fill when there is none. The
// note of the last frame read lives in the current frame buffer, not with the bitmap, so it is
// updated even if the caller passes some other bitmap.
void ReadBackgroundFrame(Document* d, QkBitmap* bitmap, double time) {
  if (!d || !bitmap) return;
  FrameBuffer* current = d->currentFrameBuffer;
  // Forgets the last frame read along with the fill; otherwise a later request for that frame
  // would return early and leave the fill showing.
  auto noFrame = [&](ULONG fill) {
    FillBitmap32(bitmap, fill);
    if (current) current->backgroundTime = -1.0;
  };
  if (d->flags & DOC_NO_BACKGROUND) {
    noFrame(0);
    return;
  }
  QkClip* clip = d->clip;
  // Document time, with both ends of the range included.
  if (!clip || time < (double)d->footageRange.first || time > (double)d->footageRange.last) {
    noFrame(d->packedColor);
    return;
  }
  // From document time to footage time: with an offset of 10, document frame 12 reads footage
  // frame 2.
  double t = time - d->footageRange.offset;
  // A still has just frame 0, which is held for the whole range.
  if (clip->frameCount == 1 && t >= 0) t = 0;
  if (t < 0 || t >= (double)clip->frameCount) {
    noFrame(d->packedColor);
    return;
  }
  // The frame counts as present when the times differ by less than 0.01. Nothing is written to
  // bitmap then, so the caller must be passing the one that already holds it.
  if (current && (current->backgroundTime - t) * (current->backgroundTime - t) < kSameTime) return;

  // When set, whoever set the flag has already opened the clip and begun its reading, so this call
  // neither begins, ends nor closes anything.
  const bool held = (d->flags & DOC_CLIP_HELD_OPEN) != 0;
  if (!held) {
    if (!clip->open && !OpenClipQk(clip, nullptr)) {
      noFrame(d->packedColor);
      return;
    }
    BeginClipIOQk(clip, nullptr);
  }
  // Times are frame counts paired with a rate: 1.0 at rate 30 lasts 1/30 second. Doubling the rate
  // further down makes it 1/60, half a frame.
  QkTime when{t, clip->rate}, duration{1.0, clip->rate};
  QkBitmap* target = bitmap;
  QkBitmap* temporary = nullptr;
  if (bitmap->width != clip->width || bitmap->height != clip->height) {
    // The clip is read at its own size and resampled afterwards. If this allocation fails, target
    // is null, read stays 0 and the call ends in the plain fill.
    temporary = AllocBitmapQk(clip->width, clip->height, 32);
    target = temporary;
  }
  int read = 0;
  if (target) {
    // Rendering fields into output without fields: half a frame of the footage's order.
    if ((d->flags & DOC_RENDERING_OUTPUT) && clip->fieldOrder != QK_FIELDS_NONE && d->outputSettings &&
        d->outputSettings->fieldOrder == QK_FIELDS_NONE)
      duration.rate *= 2.0;
    QkTimer timer;
    StartTimerQk(&timer);
    // Dropped before reading, so that buffers of the previous frame are not taken for this one's
    // if the read fails.
    FreeGBufferArrayQk(d->gbuffers);
    d->gbufferPresence = 0;
    read = GetFrameQk(clip, target, &when, &duration);
    if (read) {
      const TagItem tags[] = {{QK_TAG_GBUFFER_WIDTH, (uintptr_t)bitmap->width},
                              {QK_TAG_GBUFFER_HEIGHT, (uintptr_t)bitmap->height},
                              {TAG_DONE, 0}};
      // Extra buffers are read only when some effect asks for them, and at the size of bitmap
      // rather than of the clip.
      const ULONG mask = DocumentServices.CollectEffectGBufferNeeds(d, d->currentTime);
      if (mask && GetGBuffersQk(clip, mask, d->gbuffers, &when, &duration, tags)) {
        // Bit 0 is set as soon as one slot is filled, and slots 1 to 7 add their own bit: slot 3
        // alone gives 0x1 | 0x8 = 0x9.
        for (int slot = 0; slot < 8; ++slot)
          if (d->gbuffers[slot]) d->gbufferPresence |= 0x1 | (slot ? (0x1u << slot) : 0u);
      }
      AddReadTime(d, ElapsedTimeQk(&timer));
    }
  }
  if (!held) {
    EndClipIOQk(clip, nullptr);
    if (!(d->flags & DOC_EDITED_FRAMES)) CloseClipQk(clip);
  }
  if (!read) {
    // Not kept as read: the colour now, and the next request tries again.
    FreeBitmapQk(temporary);
    noFrame(d->packedColor);
    return;
  }
  if (current) current->backgroundTime = t;
  if (temporary) {
    ResampleBitmap(temporary, bitmap, clip->fieldOrder);
    FreeBitmapQk(temporary);
  }
}

namespace {

// The answers are 1 save, 2 cancel and 3 close without saving.
LONG gSaveAnswer = 2;

// Buttons, key commands and the window's close request all end in the same three answers. Other
// events leave answer at 0 and the palette open.
intptr_t SaveQuestionCallback(QkEvent* event) {
  LONG answer = 0;
  if (event->type == QK_EV_GADGET) {
    if (event->code == 3) answer = 3;
    else if (event->code == 5000) answer = 1;
    else if (event->code == 5001) answer = 2;
  } else if (event->type == QK_EV_KEY_COMMAND) {
    if (event->code == 501) answer = 1;
    else if (event->code == 502) answer = 2;
    else if (event->code == 506) answer = 3;
  } else if (event->type == QK_EV_CLOSE_REQUEST) {
    answer = 2;
  }
  if (answer) {
    gSaveAnswer = answer;
    LibraryEnvironment->modalResult = answer;
    ClosePaletteByIdQk(29);
  }
  return 0;
}

}  // namespace

// Shows the modal question and returns 1, 2 or 3 as kept in gSaveAnswer.
LONG AskSaveChanges(Document* document) {
  char line[1100];
  // Both strings serve as the format here, so each may hold a single %s for the document's name
  // and no other conversion.
  snprintf(line, sizeof line, GetStringQk(QuitInProgress ? STR_BEFORE_QUITTING : STR_BEFORE_CLOSING),
           document->name ? document->name : "");
  // Reset for each question, so a palette that goes away without an answer counts as cancel and
  // the document stays.
  gSaveAnswer = 2;
  InitPaletteQk();
  InitGroupQk();
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_STATIC, 0, QK_STR(STR_SAVE_CHANGES), nullptr);
  AddGadgetQk(2, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_STATIC, 0, line, nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddGadgetQk(3, QK_POS_FIRST, 0, QK_GK_BUTTON, 0, QK_STR(STR_DONT_SAVE), nullptr);
  AddGadgetQk(5001, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, QK_STR(STR_CANCEL), nullptr);
  AddGadgetQk(5000, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, QK_STR(STR_SAVE), nullptr);
  EndGroupQk(2, QK_POS_BELOW, 1, nullptr, nullptr);
  const TagItem endTags[] = {{QK_TAG_CALLBACK, QkTagValue(&SaveQuestionCallback)},
                             {TAG_DONE, 0}};
  // The id has to match the one SaveQuestionCallback closes.
  EndPaletteQk(29, QK_STR(STR_SAVE_QUESTION_TITLE), endTags);
  const TagItem showTags[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  DisplayPaletteQk(showTags);
  return gSaveAnswer;
}

// Returns 1 once the document is gone and the pointer is dead, 0 when it is null or stays open.
// All the ways to back out come before the first part is freed.
int CloseDocument(Document* document) {
  if (!document) return 0;
  DocumentServiceCalls& services = DocumentServices;
  services.StopTransport();
  if (document->flags & DOC_CHANGED) {
    // Show the document before asking about it, even while a quit holds notifications.
    ULONG savedCount = ChangeSuspendCount;
    // A nonzero count would hold back the dispatch below. The saved count returns before the
    // question is asked.
    ChangeSuspendCount = 0;
    if (!services.ShowDocumentWindow(document)) {
      PostChange(CHANGE_CURRENT_DOCUMENT);
      DispatchChanges();
    }
    ChangeSuspendCount = savedCount;
    LONG answer = AskSaveChanges(document);
    if (answer == 2) return 0;
    if (answer == 1) {
      Document* previous = CurrentDocument;
      // The save command takes no argument and works on the current document, so this one is made
      // current for the call.
      CurrentDocument = document;
      services.SaveProjectCommand();
      CurrentDocument = previous;
      // Still marked changed means the save did not go through, and closing now would lose the
      // edits.
      if (document->flags & DOC_CHANGED) return 0;
    }
  }
  if (!services.ReleaseCloneSourceDocument(document)) return 0;
  if (CurrentDocument == document) {
    // Announced while the record is still whole, so that listeners let go of it before anything is
    // freed.
    CurrentDocument = nullptr;
    PostChange(CHANGE_CURRENT_DOCUMENT);
    DispatchChanges();
  }
  if (document->maxClient) services.DisconnectMaxClient(document);
  // The trackers go first: nothing may drive the objects while they are freed.
  services.FreeTrackerSet(&document->trackers);
  services.RamPlayerForgetDocument(document);
  // Holds notifications until ResumeChanges below, so none is delivered while the document is
  // partly freed.
  SuspendChanges();
  services.CloseDocumentWindows(document);
  services.RebuildWindowMenu();

  // Tested again after the window calls, so that the pointer does not outlive the record.
  if (CurrentDocument == document) CurrentDocument = nullptr;
  Remove(&document->node);
  // CreateDocument sets up no footage group, so the parent tells whether there is a node to
  // unlink.
  if (document->footageChannels.parent) {
    Remove(&document->footageChannels.node);
    document->footageChannels.parent = nullptr;
  }
  FreeGBufferArrayQk(document->gbuffers);
  // A clip held open may have several reads begun: a depth of 2 needs two ends before it is closed
  // and freed.
  if ((document->flags & DOC_CLIP_HELD_OPEN) && document->clip) {
    while (document->clip->ioDepth > 0) EndClipIOQk(document->clip, nullptr);
    CloseClipQk(document->clip);
  }
  FreeClipQk(document->clip);
  FreeClipQk(document->outputSettings);
  FreeClipQk(document->stillSettings);
  while (Node* n = RemHead(&document->frameBuffers)) FreeFrameBuffer(reinterpret_cast<FrameBuffer*>(n));
  // Cleared because the calls that follow still receive the document and would otherwise find a
  // freed buffer.
  document->currentFrameBuffer = nullptr;

  services.SelectionFreeAll(document);
  services.ClearUvwMesh(document);
  FreeBitmapQk(document->backupFrame);
  FreeBitmapQk(document->scratchMask);
  FreeBitmapQk(document->coverageBuffer);
  FreeBitmapQk(document->pressureBuffer);
  FreeFileSpecQk(document->projectFile);
  FreeMemoryQk(document->name);
  FreeMemoryQk(document->footageName);

  // The head is fetched anew on each pass, so the loop ends only because FreeObjectNode takes the
  // object off the list.
  while (!IsListEmpty(&document->objects))
    FreeObjectNode(reinterpret_cast<ObjectNode*>(document->objects.lh_Head));
  ClearDocumentUndo(document);
  services.FreeTimelineViewState(&document->timelineState);
  FreeMemoryQk(document);

  ResumeChanges();
  services.ForgetCloneSourceDocument(document);
  // The monitor shows no document once none is current.
  if (!CurrentDocument) services.ClearVideoOutput();
  // Built a second time because the first call ran while the document was still in
  // OpenDocumentList.
  services.RebuildWindowMenu();
  return 1;
}
