/*
 * Runs image filters through a host record: it lends the filter callbacks, suites and guarded
 * memory, and turns its rectangle requests into pixel buffers and back. Open builds the record,
 * FrameSetup stores the bitmaps, Render drives the selectors, FrameSetdown drops the bitmaps and
 * Close frees what is left. Callbacks find their instance through the shared gCurrent, so it must
 * be set around a call into a filter. Shared tables hold the true address and size of lent blocks;
 * CheckBlocks compares them after each call, and a mismatch stops that instance. InteractiveRun
 * uses the same path for the filter's own dialog.
 */
#include "effects/filterhost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/document.h"
#include "effects/effectpalette.h"

// The arguments follow the order of the placeholders: the filter's name comes first, then the
// numeric result here or the filter's own text in the message below.
const char* const kFilterFailed = "The filter \"%s\" failed (error %d).";
const char* const kFilterSaid = "The filter \"%s\" could not run: %s";
const char* const kFilterOverran = "The filter \"%s\" wrote past the memory it was given and was stopped.";

namespace {

// --- Guarded blocks ---------------------------------------------------------------------------
// Every block the host hands a filter (pixel buffers, handle data, buffers of the buffer suite,
// the error text) carries a header and a tail of known bytes. The host checks them after each
// call into the filter: a filter that wrote past its block is stopped before anything it
// wrote is used, and its stray bytes land in the tail, never in another allocation.

constexpr uint64_t kGuardMagic = 0x5645'4C4D'4F47'5244ull;
// A check reads the whole tail, so this length sets both how far past a block's end a stray write
// is noticed and what a block costs: 4096 bytes on top of its 16-byte header.
constexpr size_t kGuardTail = 4096;

// Sits directly in front of the data the filter sees. The size here is a copy for comparison; the
// trusted one is in GuardedBlocks.
struct GuardHeader {
  size_t size;
  uint64_t magic;
};
static_assert(sizeof(GuardHeader) == 16, "keeps the data 16-byte aligned");

// The pattern starts 0xA5, 0xB8 and repeats after 256 bytes. Since 29 is odd, those 256 bytes all
// differ, so a run of one repeated value can match at no more than one place in each 256.
UBYTE TailByte(size_t i) { return (UBYTE)(0xA5 ^ (i * 29)); }

// The true size of every guarded block, kept apart from the header a filter could overwrite.
std::unordered_map<void*, size_t>& GuardedBlocks() {
  // A function-local static is built on first use, so the table exists however early a block is
  // allocated.
  static std::unordered_map<void*, size_t> blocks;
  return blocks;
}

GuardHeader* HeaderOf(void* data) { return static_cast<GuardHeader*>(data) - 1; }

// Writes the guard for a new block and also repairs a damaged one. A repair must pass the size
// from GuardedBlocks, because the header's own size may be the part that was overwritten.
void Arm(void* data, size_t size) {
  GuardHeader* h = HeaderOf(data);
  h->size = size;
  h->magic = kGuardMagic;
  UBYTE* tail = static_cast<UBYTE*>(data) + size;
  for (size_t i = 0; i < kGuardTail; ++i) tail[i] = TailByte(i);
}

void* GuardedAlloc(size_t size) {
  // Blocks above 1 GiB are refused before header and tail are added, so the sum below cannot wrap.
  if (size > ((size_t)1 << 30)) return nullptr;
  auto* h = static_cast<GuardHeader*>(AllocMemoryQk(sizeof(GuardHeader) + size + kGuardTail, 1));
  if (!h) return nullptr;
  void* data = h + 1;
  Arm(data, size);
  // Registering the block is what makes it known to the size, check and rearm functions; an
  // unregistered pointer counts as damaged in GuardedIntact.
  GuardedBlocks()[data] = size;
  return data;
}

// Answers 0 for null and for unknown pointers, which looks the same as a real block of size 0;
// callers that care must test membership first.
size_t GuardedSize(void* data) {
  auto it = data ? GuardedBlocks().find(data) : GuardedBlocks().end();
  return it == GuardedBlocks().end() ? 0 : it->second;
}

// Null counts as intact because an instance has no input or output buffer between requests, and
// CheckBlocks passes both pointers without testing them.
bool GuardedIntact(void* data) {
  if (!data) return true;
  auto it = GuardedBlocks().find(data);
  if (it == GuardedBlocks().end()) return false;
  const GuardHeader* h = HeaderOf(data);
  // The tail is located with the table's size, not the header's, so a damaged header cannot send
  // the scan to a wrong address.
  if (h->magic != kGuardMagic || h->size != it->second) return false;
  const UBYTE* tail = static_cast<UBYTE*>(data) + it->second;
  for (size_t i = 0; i < kGuardTail; ++i)
    if (tail[i] != TailByte(i)) return false;
  return true;
}

// Puts back the guard of a block found overwritten, so that only a new overrun counts.
void Rearm(void* data) {
  auto it = data ? GuardedBlocks().find(data) : GuardedBlocks().end();
  if (it != GuardedBlocks().end()) Arm(data, it->second);
}

void GuardedFree(void* data) {
  if (!data) return;
  // The entry goes first, so the table never lists memory that has been released.
  GuardedBlocks().erase(data);
  FreeMemoryQk(HeaderOf(data));
}

// --- Handles and buffers ----------------------------------------------------------------------
// One handle layout throughout: a master block {data pointer, "OTOF"} and a guarded data
// block, both kept locked. Only handles and buffers of these sets are touched: a filter that
// passes anything else gets nothing done.

// Each handle with its true data block (the master block is the filter's to overwrite).
std::unordered_map<FilterMasterBlock*, void*>& Handles() {
  // The value is the data address the host handed out. Comparing it with the master block's data
  // field shows whether the filter changed that field, and the host reads and frees through this
  // copy.
  static std::unordered_map<FilterMasterBlock*, void*> handles;
  return handles;
}
std::unordered_set<void*>& Buffers() {
  static std::unordered_set<void*> buffers;
  return buffers;
}

// The filter whose selector runs (the callbacks find it here) and whether it is the
// interactive run of its dialog.
PhotoshopFilterPlugin* gCurrent = nullptr;
// Set while InteractiveRun is calling the filter. AdvanceStateProc then skips writing output back,
// and ReportFailure shows a failure even if the same code was shown before.
bool gInteractive = false;
// A block found overwritten when it was freed or resized: the next check stops the filter.
bool gOverrunSeen = false;

// The instance each handle and buffer was made for (null: made outside any call); an
// instance's leftovers go with it.
std::unordered_map<void*, PhotoshopFilterPlugin*>& Owners() {
  // One map serves handles and buffers, keyed by master block or buffer address, so Close can
  // gather both kinds in a single pass.
  static std::unordered_map<void*, PhotoshopFilterPlugin*> owners;
  return owners;
}

bool IsHandle(FilterHandle h) { return h && Handles().count(h) != 0; }

// Makes the master block and the guarded data, then enters the handle in both tables. If either
// allocation fails nothing is registered and the caller gets null.
FilterHandle NewHandle(size_t size) {
  auto* master = static_cast<FilterMasterBlock*>(AllocMemoryQk(sizeof(FilterMasterBlock), 1));
  void* data = master ? GuardedAlloc(size) : nullptr;
  if (!data) {
    FreeMemoryQk(master);
    return nullptr;
  }
  master->data = data;
  memcpy(master->mark, "OTOF", 4);
  Handles()[master] = data;
  // Outside a call into a filter gCurrent may be null, so SetParameterBlock overwrites this owner
  // with its own instance.
  Owners()[master] = gCurrent;
  return master;
}

// Unknown handles are ignored, which makes a second dispose of the same handle harmless to the
// tables. The data is freed through the address kept in the table, even if the filter changed the
// one in the master block.
void DisposeHandle(FilterHandle h) {
  auto it = h ? Handles().find(h) : Handles().end();
  if (it == Handles().end()) return;
  GuardedFree(it->second);
  Handles().erase(it);
  Owners().erase(h);
  FreeMemoryQk(h);
}


// --- Callbacks ------------------------------------------------------------------------------

int32_t AbortProc() { return gCurrent && gCurrent->stopped ? 1 : 0; }
void ProgressProc(int32_t, int32_t) {}

// The buffer pointer is always written when the caller gives one: the new block, or null for a
// negative size or a failed allocation. A size of 0 gives a real block with only its guards.
int32_t BufferAllocate(int32_t size, void** buffer) {
  if (!buffer) return FILTER_OUT_OF_MEMORY;
  *buffer = size >= 0 ? GuardedAlloc((size_t)size) : nullptr;
  if (!*buffer) return FILTER_OUT_OF_MEMORY;
  Buffers().insert(*buffer);
  Owners()[*buffer] = gCurrent;
  return FILTER_NO_ERROR;
}
void* BufferLock(void* buffer, uint8_t) { return Buffers().count(buffer) ? buffer : nullptr; }
void BufferUnlock(void*) {}
void BufferFree(void* buffer) {
  // Erasing doubles as the membership test, so freeing an unknown pointer or the same buffer twice
  // stops here.
  if (!Buffers().erase(buffer)) return;
  Owners().erase(buffer);
  // The guard must be examined now, since the block will be gone by the time CheckBlocks runs. The
  // flag carries the finding over to that check.
  if (!GuardedIntact(buffer)) gOverrunSeen = true;
  GuardedFree(buffer);
}
int32_t BufferSpace() { return 16000000; }

FilterHandle HandleNew(int32_t size) { return size >= 0 ? NewHandle((size_t)size) : nullptr; }
void HandleDispose(FilterHandle h) { DisposeHandle(h); }
// Takes the size by way of the stored data address, so a changed master block does not alter the
// answer.
int32_t HandleGetSize(FilterHandle h) { return IsHandle(h) ? (int32_t)GuardedSize(Handles()[h]) : 0; }
// A filter that grows its handle writes into the new size: the block really grows (its
// bytes kept, the new ones zero), and a failure says so.
int32_t HandleSetSize(FilterHandle h, int32_t size) {
  // Resizing builds a second block, copies the smaller of the two sizes and frees the old one:
  // going from 8 to 12 bytes or from 12 to 8 copies 8. The master block keeps its address, so the
  // filter's handle stays valid, but a data pointer it saved earlier does not.
  if (!IsHandle(h) || size < 0) return FILTER_OUT_OF_MEMORY;
  const size_t old = GuardedSize(Handles()[h]);
  if ((size_t)size == old) return FILTER_NO_ERROR;
  void* data = GuardedAlloc((size_t)size);
  // The old block is still in place at this point, so a failed resize leaves the handle and its
  // contents as they were.
  if (!data) return FILTER_OUT_OF_MEMORY;
  void*& kept = Handles()[h];
  // As in BufferFree, damage has to be recorded before the old block disappears. A data pointer
  // the filter changed itself counts as damage too.
  if (!GuardedIntact(kept) || h->data != kept) gOverrunSeen = true;
  memcpy(data, kept, old < (size_t)size ? old : (size_t)size);
  GuardedFree(kept);
  kept = data;
  h->data = data;
  return FILTER_NO_ERROR;
}
void* HandleLock(FilterHandle h, uint8_t) { return IsHandle(h) ? Handles()[h] : nullptr; }
void HandleUnlock(FilterHandle) {}
void HandleRecoverSpace(int32_t) {}

// The resource suite is present but empty: the count is 0, lookups give null, and an added
// resource is accepted with result 0 and not stored.
int16_t ResourceCount(uint32_t) { return 0; }
FilterHandle ResourceGet(uint32_t, int16_t) { return nullptr; }
void ResourceDelete(uint32_t, int16_t) {}
int32_t ResourceAdd(uint32_t, FilterHandle) { return 0; }

// Answers by key alone and ignores the signature. Unknown keys give the value 0 with no error, and
// the complex result is written for the interface colour key only.
int32_t GetProperty(uint32_t, uint32_t key, int32_t index, intptr_t* simple, FilterHandle* complex) {
  intptr_t value = 0;
  switch (key) {
    case FILTER_PROP_BIG_NUDGE_H:
    // The value equals 10 * FILTER_FIXED_ONE.
    case FILTER_PROP_BIG_NUDGE_V: value = 0xa0000; break;
    case FILTER_PROP_CLIPPING_PATH:
    case FILTER_PROP_TARGET_PATH:
    case FILTER_PROP_WORK_PATH: value = -1; break;
    case FILTER_PROP_INTERFACE_COLOR: {
      // Two words a colour: the pair of the library's colour scheme at twice the index.
      FilterHandle h = NewHandle(8);
      // An index outside 0 to 15 still yields a handle, but nothing is copied into it. Index 3
      // reads table entries 6 and 7; index 15 reads the last pair, 30 and 31.
      if (h && index >= 0 && index < 16) {
        const QkEnvironment* env = GetEnvironmentQk();
        uint32_t words[2] = {env ? (uint32_t)env->colorTable[2 * index] : 0u,
                             env ? (uint32_t)env->colorTable[2 * index + 1] : 0u};
        memcpy(h->data, words, sizeof words);
      }
      // The handle passes to the filter, which may dispose of it; otherwise Close collects it
      // through Owners. With nowhere to put it, it is freed at once.
      if (complex) *complex = h;
      else DisposeHandle(h);
      break;
    }
    case FILTER_PROP_INTERPOLATION: {
      // The instance's own document is preferred, and the current one stands in when no filter is
      // running or it has no document.
      Document* d = gCurrent && gCurrent->context && gCurrent->context->document ? gCurrent->context->document
                                                                                  : CurrentDocument;
      // Quality 2 is passed on as 2; any other quality, or no document, answers 1.
      value = d && d->interpolationQuality == 2 ? 2 : 1;
      break;
    }
    case FILTER_PROP_MODE: value = 3; break;
    case FILTER_PROP_CHANNELS: value = 4; break;
    case FILTER_PROP_PATHS: value = 0; break;
    default: value = 0; break;
  }
  if (simple) *simple = value;
  return FILTER_NO_ERROR;
}
int32_t SetProperty(uint32_t, uint32_t, int32_t, intptr_t, FilterHandle) { return 0; }

// One sample of a plane at (row, column), or null outside its bounds.
UBYTE* PlaneSample(FilterImagePlane* plane, LONG row, LONG column) {
  // The bounds are half-open and data points at their top left corner. With top 10, left 5,
  // rowBytes 100 and colBytes 4, sample (12, 7) lies at 2 * 100 + 2 * 4 = 208 bytes.
  const FilterRect& b = plane->bounds;
  if (row < b.top || row >= b.bottom || column < b.left || column >= b.right) return nullptr;
  return static_cast<UBYTE*>(plane->data) + (ptrdiff_t)(row - b.top) * plane->rowBytes +
         (ptrdiff_t)(column - b.left) * plane->colBytes;
}

// Rounds halves upwards, also below zero: 0x18000 is 1.5 and gives 2, while -0x8000 is -0.5 and
// gives 0.
LONG Nearest(FilterFixed v) { return (LONG)std::floor((double)v / FILTER_FIXED_ONE + 0.5); }

// Copies the nearest source sample for each destination sample. The method argument of the two
// suite procedures is dropped before it gets here, so it has no effect on the result.
int32_t Interpolate(FilterImagePlane* source, FilterImagePlane* destination, const FilterRect* area,
                    const FilterFixed* coordinates, bool twoD) {
  if (!source || !destination || !area || !coordinates || !source->data || !destination->data) return -1;
  // Counts samples of the area, not samples written. It must advance even where a sample is
  // skipped, or the later coordinates would belong to the wrong place.
  size_t i = 0;
  for (LONG row = area->top; row < area->bottom; ++row)
    for (LONG column = area->left; column < area->right; ++column, ++i) {
      // In the two-dimensional form sample i uses entries 2i and 2i + 1, row before column: sample
      // 3 reads its row at 6 and its column at 7.
      const LONG sr = twoD ? Nearest(coordinates[2 * i]) : row;
      const LONG sc = Nearest(twoD ? coordinates[2 * i + 1] : coordinates[i]);
      UBYTE* from = PlaneSample(source, sr, sc);
      UBYTE* to = PlaneSample(destination, row, column);
      // A point outside either plane leaves the destination sample as it was, and the call still
      // reports success.
      if (from && to) *to = *from;
    }
  return FILTER_NO_ERROR;
}
int32_t Interpolate1D(FilterImagePlane* s, FilterImagePlane* d, const FilterRect* a, const FilterFixed* c, int32_t) {
  return Interpolate(s, d, a, c, false);
}
int32_t Interpolate2D(FilterImagePlane* s, FilterImagePlane* d, const FilterRect* a, const FilterFixed* c, int32_t) {
  return Interpolate(s, d, a, c, true);
}

const struct {
  uint32_t code, answer;
} kHandshake[] = {
#define FILTER_PAIR(code, answer) {(uint32_t)(code), (uint32_t)(answer)},
    FILTER_HANDSHAKE_CODES(FILTER_PAIR)
#undef FILTER_PAIR
};
static_assert(sizeof kHandshake / sizeof kHandshake[0] == 13, "thirteen handshake pairs");

// Selector 1 uses data as both question and answer, replacing the code in place. For 15 and 16 the
// same pointer is the address of a request record, whose result field takes the outcome. Other
// selectors change nothing.
void HostProc(int16_t selector, intptr_t* data) {
  if (!data) return;
  if (selector == 1) {
    const uint32_t code = (uint32_t)*data;
    uint32_t answer = 0;
    // An unknown code is answered with 0, the same number the known code 'selm' gets; the trace is
    // what tells them apart.
    if (!FilterHandshakeAnswer(code, &answer)) DebugTraceQk("Unknown Host Code: %.8x", code);
    *data = (intptr_t)answer;
  } else if (selector == 15 || selector == 16) {
    auto* request = reinterpret_cast<FilterResampleRequest*>(data);
    request->result = Interpolate(request->source, request->destination, request->area, request->coordinates,
                                  selector == 16);
  }
}

int32_t ProcessEvent(void*) {
  DebugTraceQk("ProcessEvent");
  return 0;
}

int32_t ColorServices(void*) {
  DebugTraceQk("ColorServices");
  return 0;
}

// The pixel map's red, green, blue samples as a native bitmap of the context's depth, at the
// row and column.
int32_t DisplayPixels(const FilterPixelMap* map, const FilterRect* rect, int32_t row, int32_t column, void* context) {
  auto* to = static_cast<FilterDrawContext*>(context);
  if (!map || !rect || !to || !to->base || !map->baseAddr) return -1;
  // Any depth other than 16 or 24 is drawn as 32, four bytes a pixel, so rowBytes and the buffer
  // must fit that.
  const int depth = to->depth == 16 || to->depth == 24 ? to->depth : 32;
  const int bytes = depth / 8;
  // A stride of zero or less falls back to packed RGB: 3 bytes from pixel to pixel and 1 byte from
  // plane to plane.
  const LONG colBytes = map->colBytes > 0 ? map->colBytes : 3, plane = map->planeBytes > 0 ? map->planeBytes : 1;
  for (LONG y = rect->top; y < rect->bottom; ++y) {
    const LONG ty = row + (y - rect->top);
    // Clipping tests each source and target position as a pair instead of trimming the rectangle,
    // so a part that falls outside on one side never shifts the rest.
    if (y < map->bounds.top || y >= map->bounds.bottom || ty < 0 || ty >= to->height) continue;
    for (LONG x = rect->left; x < rect->right; ++x) {
      const LONG tx = column + (x - rect->left);
      if (x < map->bounds.left || x >= map->bounds.right || tx < 0 || tx >= to->width) continue;
      const UBYTE* s = static_cast<const UBYTE*>(map->baseAddr) + (ptrdiff_t)(y - map->bounds.top) * map->rowBytes +
                       (ptrdiff_t)(x - map->bounds.left) * colBytes;
      const UBYTE r = s[0], g = s[plane], b = s[2 * plane];
      UBYTE* d = to->base + (ptrdiff_t)ty * to->rowBytes + (ptrdiff_t)tx * bytes;
      if (depth == 16) {
        // Keeps the top five bits of each colour. Red 255, green 128, blue 0 become 31, 16, 0,
        // which gives the word 0x7E00, stored as bytes 0x00 and 0x7E.
        const uint16_t w = (uint16_t)(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        d[0] = (UBYTE)(w & 0xFF), d[1] = (UBYTE)(w >> 8);
      } else {
        d[0] = b, d[1] = g, d[2] = r;
        if (depth == 32) d[3] = 0;
      }
    }
  }
  return 0;
}

// --- Pixels ---------------------------------------------------------------------------------

// Planes 0..3 are red, green, blue and alpha; the bitmap's bytes are alpha, red, green, blue.
constexpr int kPlaneByte[4] = {1, 2, 3, 0};

// Copies the top left part both bitmaps share, four bytes a pixel. It goes row by row because the
// two may have different row lengths, and identical pointers return early since memcpy must not
// overlap.
void CopyWholeBitmap(const QkBitmap* from, QkBitmap* to) {
  if (!from || !to || from == to) return;
  const LONG h = from->height < to->height ? from->height : to->height;
  const LONG w = from->width < to->width ? from->width : to->width;
  for (LONG y = 0; y < h; ++y)
    memcpy(to->base + (size_t)y * to->rowBytes, from->base + (size_t)y * from->rowBytes, (size_t)w * 4);
}

// An empty input and an empty output rectangle together are how a filter says it has no more
// requests.
bool RectEmpty(const FilterRect& r) { return r.right <= r.left || r.bottom <= r.top; }

UBYTE ColorByte(double v) {
  // Truncates instead of rounding, so 0.5 gives 127. The tiny addition keeps a product that falls
  // just short of a whole number from dropping to the one below; results outside 0 to 255 are
  // clamped.
  const double b = v * 255 + 0.0000005;
  return b <= 0 ? 0 : b >= 255 ? 255 : (UBYTE)b;
}

}  // namespace

// Lets a filter move to its next rectangles without returning from its selector. It does what
// Render's loop does between calls: check the blocks, write the finished output back, then serve
// the new requests.
int32_t AdvanceStateProc() {
  PhotoshopFilterPlugin* p = gCurrent;
  if (!p || !p->record) return FILTER_NO_ERROR;
  if (!p->CheckBlocks()) return FILTER_USER_CANCELLED;
  // Must come before ServeRequests, which may refill or free the output buffer that still holds
  // the finished piece.
  if (!gInteractive) p->WriteBack();
  if (RectEmpty(p->record->inRect) && RectEmpty(p->record->outRect)) return FILTER_NO_ERROR;
  p->ServeRequests();
  return FILTER_NO_ERROR;
}

bool FilterHandshakeAnswer(uint32_t code, uint32_t* answer) {
  for (const auto& pair : kHandshake)
    if (pair.code == code) {
      *answer = pair.answer;
      return true;
    }
  *answer = 0;
  return false;
}

// --- The kind ---------------------------------------------------------------------------------

PluginInstance* NewPhotoshopFilterPlugin() { return new PhotoshopFilterPlugin(); }

PhotoshopFilterPlugin::PhotoshopFilterPlugin() { kind = PLUGIN_KIND_PHOTOSHOP; }

PhotoshopFilterPlugin::~PhotoshopFilterPlugin() {
  // A record still present means Close has not run. That includes an Open that failed halfway,
  // whose partial allocations hang on the record.
  if (record) Close();
}

namespace {

const PhotoshopFilterData* FilterDataOf(const PluginEntry* entry) {
  // Testing the kind first matters because kindData has this type only for entries of this kind;
  // others answer null.
  return entry && entry->kind == PLUGIN_KIND_PHOTOSHOP ? static_cast<const PhotoshopFilterData*>(entry->kindData)
                                                       : nullptr;
}

bool Interpreted(const PluginEntry* entry) {
  const PhotoshopFilterData* d = FilterDataOf(entry);
  return d && (d->interpretation & PSINFO_INTERPRETED);
}

// Rounds to the nearest 1/65536: 1.8 * 65536 is 117964.8 and becomes 117965.
FilterFixed Fixed(double v) { return (FilterFixed)std::lround(v * FILTER_FIXED_ONE); }

template <class T>
T* AllocZeroed() {
  return static_cast<T*>(AllocMemoryQk(sizeof(T), 1));
}

}  // namespace

// Allocates the record and its suites, fills in the fields that stay the same between frames, then
// declares the parameters. It answers 0 on failure and 1 when the instance is ready; the per-frame
// fields are left to SetupFilterRecord.
LONG PhotoshopFilterPlugin::Open(void* procedure) {
  entryProc = reinterpret_cast<FilterEntryProc>(procedure);
  if (!entryProc) return 0;
  record = AllocZeroed<FilterHostRecord>();
  auto* buffers = AllocZeroed<FilterBufferSuite>();
  auto* handles = AllocZeroed<FilterHandleSuite>();
  auto* resources = AllocZeroed<FilterResourceSuite>();
  auto* properties = AllocZeroed<FilterPropertySuite>();
  auto* images = AllocZeroed<FilterImageServicesSuite>();
  auto* platform = AllocZeroed<FilterPlatformData>();
  auto* errorText = static_cast<char*>(GuardedAlloc(FILTER_ERROR_TEXT_BYTES));
  if (record) {
    // Whatever was made is freed by Close.
    record->bufferProcs = buffers, record->handleProcs = handles, record->resourceProcs = resources;
    record->propertyProcs = properties, record->imageServicesProcs = images, record->platformData = platform;
    record->errorText = errorText;
  }
  if (!record || !buffers || !handles || !resources || !properties || !images || !platform || !errorText) {
    // With a record the partial allocations are already attached to it and Close will free them.
    // Without one there is nothing to hold them, so they are released here.
    if (!record) {
      FreeMemoryQk(buffers), FreeMemoryQk(handles), FreeMemoryQk(resources), FreeMemoryQk(properties);
      FreeMemoryQk(images), FreeMemoryQk(platform), GuardedFree(errorText);
    }
    return 0;
  }
  *buffers = {2, 5, BufferAllocate, BufferLock, BufferUnlock, BufferFree, BufferSpace};
  *handles = {1, 7, HandleNew, HandleDispose, HandleGetSize, HandleSetSize, HandleLock, HandleUnlock, HandleRecoverSpace};
  *resources = {3, 4, ResourceCount, ResourceGet, ResourceDelete, ResourceAdd};
  *properties = {1, 2, GetProperty, SetProperty};
  *images = {1, 2, Interpolate1D, Interpolate2D};
  FilterHostRecord* r = record;
  r->abortProc = AbortProc;
  r->progressProc = ProgressProc;
  r->hostProc = HostProc;
  // The same number the handshake answers for 'maxs'.
  r->maxSpace = 0x1400000;
  r->bufferSpace = 0;
  r->isFloating = 0, r->haveMask = 0, r->autoMask = 1;
  r->hostSignature = FILTER_FOURCC('8', 'B', 'I', 'M');
  r->imageMode = FILTER_MODE_RGB;
  r->imageHRes = r->imageVRes = 72 * FILTER_FIXED_ONE;
  r->monitor = {Fixed(1.8),    Fixed(0.625), Fixed(0.34), Fixed(0.28), Fixed(0.595), Fixed(0.155),
                Fixed(0.07),   Fixed(0.3127), Fixed(0.329), Fixed(0.5)};
  const QkEnvironment* env = GetEnvironmentQk();
  platform->mainWindow = env ? env->mainWindow : nullptr;
  r->processEvent = ProcessEvent;
  r->displayPixels = DisplayPixels;
  r->advanceState = AdvanceStateProc;
  r->colorServices = ColorServices;
  r->getPropertyObsolete = GetProperty;
  r->supportsDummyChannels = 1, r->supportsAlternateLayouts = 1;
  r->wantLayout = 0, r->dummyPlaneValue = 0;
  r->supportsAbsolute = 1, r->wantsAbsolute = 0;
  r->cannotUndo = 0, r->supportsPadding = 1;
  r->samplingSupport = 1;
  // ServeRequest takes its sampling step from inputRate; the starting value of 1.0 means one
  // source pixel per sample.
  r->inputRate = r->maskRate = FILTER_FIXED_ONE;

  flags |= INSTANCE_WHOLE_AREA;
  SetDisplayName(entry && entry->shownName ? entry->shownName : entry && entry->name ? entry->name : "");

  const PhotoshopFilterData* fd = FilterDataOf(entry);
  // A filter without an interpreted block brings its own dialog, so only the mix and the two
  // colours become parameters here. Its parameter handle stays null until FILTER_PARAMETERS is
  // called, by Render or by InteractiveRun.
  if (!Interpreted(entry)) {
    flags |= INSTANCE_CUSTOM_PALETTE;
    AddEffectParameterTags(this, PARAM_PERCENT, &mix, "Mix");
    AddEffectParameterTags(this, PARAM_COLOR, &background[0], "Background Color", EFFECT_TAG_VALUE2, &background[1],
                           EFFECT_TAG_VALUE3, &background[2]);
    AddEffectParameterTags(this, PARAM_COLOR, &foreground[0], "Foreground Color", EFFECT_TAG_VALUE2, &foreground[1],
                           EFFECT_TAG_VALUE3, &foreground[2]);
    return 1;
  }
  // An interpreted filter gets a zeroed block of its declared size at once. Because the handle
  // then exists, Render skips FILTER_PARAMETERS, and WritePsInfoParameters fills in the values.
  const std::vector<UBYTE> zeros(fd->blockSize > 0 ? (size_t)fd->blockSize : 0, 0);
  if (!SetParameterBlock(zeros.data(), zeros.size())) return 0;
  AddEffectParameterTags(this, PARAM_PREVIEW, nullptr, "Preview");
  for (MinNode* n = fd->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* ip = reinterpret_cast<InterpretedParameter*>(n);
    const char* label = ip->label ? ip->label : "";
    double initial = ip->a;
    EffectParameter* p = nullptr;
    switch (ip->kind) {
      case PSINFO_ANGLE:
        // The description gives degrees while the parameter holds radians: 90 becomes about
        // 1.5708, and WritePsInfoParameters turns it back into 90.
        initial = ip->a * M_PI / 180;
        p = AddEffectParameterTags(this, PARAM_ANGLE, reinterpret_cast<double*>(1), label, EFFECT_TAG_INITIAL, &initial);
        break;
      case PSINFO_SLIDER:
        p = AddEffectParameterTags(this, PARAM_NUMBER, reinterpret_cast<double*>(1), label, EFFECT_TAG_INITIAL, &initial,
                                   EFFECT_TAG_MIN, &ip->b, EFFECT_TAG_MAX, &ip->c);
        break;
      case PSINFO_CHECK:
        p = AddEffectParameterTags(this, PARAM_CHECKBOX, reinterpret_cast<double*>(1), label, EFFECT_TAG_INITIAL,
                                   &initial, EFFECT_TAG_LOCKED, 1);
        break;
      case PSINFO_CYCLE:
        // A b of 0 marks a list stored from zero, while the popup's value is one higher. A stored
        // 2 is shown as 3, and WritePsInfoParameters subtracts the 1 again; with any other b the
        // number passes through unchanged.
        initial = ip->a + (ip->b == 0 ? 1 : 0);
        p = AddEffectParameterTags(this, PARAM_POPUP, reinterpret_cast<double*>(1), label, EFFECT_TAG_CHOICES,
                                   ip->choices ? ip->choices : "", EFFECT_TAG_LOCKED, 1, EFFECT_TAG_INITIAL, &initial);
        break;
      default: break;
    }
    // This link tells WritePsInfoParameters where and in what form to store the value; parameters
    // without one are skipped there.
    if (p) p->interpretation = ip;
  }
  AddEffectParameterTags(this, PARAM_PERCENT, &mix, "Mix");
  if (fd->interpretation & PSINFO_BACKGROUND_COLOR)
    AddEffectParameterTags(this, PARAM_COLOR, &background[0], "Background Color", EFFECT_TAG_VALUE2, &background[1],
                           EFFECT_TAG_VALUE3, &background[2]);
  if (fd->interpretation & PSINFO_FOREGROUND_COLOR)
    AddEffectParameterTags(this, PARAM_COLOR, &foreground[0], "Foreground Color", EFFECT_TAG_VALUE2, &foreground[1],
                           EFFECT_TAG_VALUE3, &foreground[2]);
  return 1;
}

LONG PhotoshopFilterPlugin::Close() {
  if (gCurrent == this) gCurrent = nullptr;
  // Runs while the record still exists, because it also clears the record's pointers to the two
  // buffers.
  FreeBuffers();
  FreeBitmapQk(previewSource);
  FreeBitmapQk(previewMask);
  previewSource = previewMask = nullptr;
  FreeGBufferArrayQk(previewGBuffers);
  // The handles and buffers the filter left behind.
  std::vector<void*> left;
  // Collected into a list first: freeing a block erases its entry from Owners, which must not
  // happen during the walk over it.
  for (const auto& [block, owner] : Owners())
    if (owner == this) left.push_back(block);
  for (void* block : left) {
    if (Buffers().count(block)) BufferFree(block);
    else DisposeHandle(static_cast<FilterHandle>(block));
  }
  // Freeing the leftovers may have raised the flag. Left set, it would stop whichever filter is
  // checked next.
  gOverrunSeen = false;
  if (record) {
    // Usually the loop above has freed this handle already, and DisposeHandle then finds it
    // missing from the table and does nothing.
    DisposeHandle(record->parameters);
    FreeMemoryQk(record->bufferProcs);
    FreeMemoryQk(record->handleProcs);
    FreeMemoryQk(record->resourceProcs);
    FreeMemoryQk(record->propertyProcs);
    FreeMemoryQk(record->imageServicesProcs);
    FreeMemoryQk(record->platformData);
    GuardedFree(record->errorText);
    FreeMemoryQk(record);
    record = nullptr;
  }
  return 1;
}

// Prefers editable transparency, then protected transparency, then flat. The table starts at case
// 1, so case 4 is looked up at index 3 and case 6 at index 5; a nonzero input entry means the
// filter accepts the case.
LONG PhotoshopFilterPlugin::ChosenCase() const {
  const PhotoshopFilterData* d = FilterDataOf(entry);
  if (d && d->cases[FILTER_CASE_EDITABLE_TRANSPARENCY - 1].input) return FILTER_CASE_EDITABLE_TRANSPARENCY;
  if (d && d->cases[FILTER_CASE_PROTECTED_TRANSPARENCY - 1].input) return FILTER_CASE_PROTECTED_TRANSPARENCY;
  return FILTER_CASE_FLAT;
}

namespace {
// Bit 0 of the chosen case's first flag byte: the filter writes every output pixel, so the
// destination is not filled from the source first.
bool WritesEveryPixel(const PluginEntry* entry, LONG filterCase) {
  const PhotoshopFilterData* d = FilterDataOf(entry);
  return d && (d->cases[filterCase - 1].flag1 & 1);
}
}  // namespace

UBYTE* PhotoshopFilterPlugin::ParameterBlock(size_t* size) const {
  FilterHandle h = record ? record->parameters : nullptr;
  if (!IsHandle(h)) {
    *size = 0;
    return nullptr;
  }
  // The pointer is the live block, not a copy. It is valid until the handle is resized, replaced
  // or disposed of.
  void* kept = Handles()[h];
  *size = GuardedSize(kept);
  return static_cast<UBYTE*>(kept);
}

LONG PhotoshopFilterPlugin::SetParameterBlock(const UBYTE* bytes, size_t size) {
  if (!record) return 0;
  // The new handle is filled before the old one goes. A failed allocation therefore keeps the old
  // block, and bytes may point into the block being replaced.
  FilterHandle h = NewHandle(size);
  if (!h) return 0;
  if (size) memcpy(h->data, bytes, size);
  // Called outside a filter run, NewHandle would have recorded no owner, and CheckBlocks and Close
  // would then pass this handle by.
  Owners()[h] = this;
  DisposeHandle(record->parameters);
  record->parameters = h;
  return 1;
}

// Stores the current parameter values as 16-bit words at the offsets the filter's description
// gives, undoing the conversions made in Open.
void PhotoshopFilterPlugin::WritePsInfoParameters() {
  size_t size = 0;
  UBYTE* block = ParameterBlock(&size);
  if (!block) return;
  for (MinNode* n = parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* p = reinterpret_cast<EffectParameter*>(n);
    auto* ip = static_cast<const InterpretedParameter*>(p->interpretation);
    // Both bytes of the word must lie inside the block: in a block of 10 bytes, offset 8 is the
    // last one written.
    if (!ip || !p->channel || !p->channel->value || ip->offset < 0 || (size_t)ip->offset + 2 > size) continue;
    const double v = *p->channel->value;
    double stored = 0;
    switch (ip->kind) {
      case PSINFO_ANGLE: stored = std::round(v * 180 / M_PI); break;
      case PSINFO_SLIDER: stored = std::round(v); break;
      case PSINFO_CHECK: stored = v != 0 ? 1 : 0; break;
      case PSINFO_CYCLE: stored = std::trunc(v) - (ip->b == 0 ? 1 : 0); break;
      default: continue;
    }
    // Values are clamped before narrowing, so a slider at 40000 is stored as 32767 and does not
    // wrap to a negative number.
    const int16_t word = (int16_t)(stored < -32768 ? -32768 : stored > 32767 ? 32767 : stored);
    // Copied bytewise because the offset need not be even.
    memcpy(block + ip->offset, &word, 2);
  }
}

void PhotoshopFilterPlugin::SetupFilterRecord() {
  FilterHostRecord* r = record;
  const QkEnvironment* env = GetEnvironmentQk();
  static_cast<FilterPlatformData*>(r->platformData)->mainWindow = env ? env->mainWindow : nullptr;
  const LONG w = source ? source->width : 0, h = source ? source->height : 0;
  // Points hold the vertical value first, so the height comes before the width.
  r->imageSize = r->wholeSize = FilterPoint{h, w};
  r->floatCoord = FilterPoint{0, 0};
  // Turns x, y, width, height into top, left, bottom, right: an area of 10, 20, 100, 50 becomes
  // 20, 10, 70, 110.
  r->filterRect = FilterRect{area[1], area[0], area[1] + area[3], area[0] + area[2]};
  for (int i = 0; i < 3; ++i) {
    r->backColor[i] = ColorByte(background[i]);
    r->foreColor[i] = ColorByte(foreground[i]);
  }
  r->backColor[3] = r->foreColor[3] = 255;
  // Multiplying by 257 repeats the byte in both halves of the word, so 255 reaches 65535 and 128
  // becomes 0x8080.
  r->background = FilterColor16{(uint16_t)(r->backColor[0] * 257), (uint16_t)(r->backColor[1] * 257),
                                (uint16_t)(r->backColor[2] * 257)};
  r->foreground = FilterColor16{(uint16_t)(r->foreColor[0] * 257), (uint16_t)(r->foreColor[1] * 257),
                                (uint16_t)(r->foreColor[2] * 257)};
  r->isFloating = 0, r->haveMask = 0, r->autoMask = 1, r->imageMode = FILTER_MODE_RGB;
  r->maskData = nullptr, r->maskRowBytes = 0;
  // The plane counts are cleared first because the switch below sets only those of the chosen
  // case; counts from an earlier case must not remain.
  r->inLayerPlanes = r->inTransparencyMask = r->inLayerMasks = r->inInvertedLayerMasks = r->inNonLayerPlanes = 0;
  r->outLayerPlanes = r->outTransparencyMask = r->outLayerMasks = r->outInvertedLayerMasks = r->outNonLayerPlanes = 0;
  r->absLayerPlanes = r->absTransparencyMask = r->absLayerMasks = r->absInvertedLayerMasks = r->absNonLayerPlanes = 0;
  r->filterCase = ChosenCase();
  switch (r->filterCase) {
    case FILTER_CASE_EDITABLE_TRANSPARENCY:
      r->planes = 4;
      r->inLayerPlanes = r->outLayerPlanes = r->absLayerPlanes = 3;
      r->inTransparencyMask = r->outTransparencyMask = r->absTransparencyMask = 1;
      break;
    case FILTER_CASE_PROTECTED_TRANSPARENCY:
      r->planes = 3;
      // The filter may read the transparency as a fourth plane here but is told of three output
      // planes; Render puts the source alpha back afterwards.
      r->inLayerPlanes = 3, r->inTransparencyMask = 1;
      r->outNonLayerPlanes = 3;
      r->absLayerPlanes = 3, r->absTransparencyMask = 1;
      break;
    default:
      r->planes = 3;
      r->inNonLayerPlanes = r->outNonLayerPlanes = r->absNonLayerPlanes = 3;
      break;
  }
}

// Examines the pixel buffers, the error text and the handles and suite buffers owned by this
// instance. Damaged blocks are repaired after being noted, and the user is told once, since a
// stopped instance returns at the top.
bool PhotoshopFilterPlugin::CheckBlocks() {
  if (stopped) return false;
  bool intact = GuardedIntact(inputBuffer) && GuardedIntact(outputBuffer) && record &&
                GuardedIntact(record->errorText);
  for (auto& [h, kept] : Handles())
    if (Owners()[h] == this && (!GuardedIntact(kept) || h->data != kept || memcmp(h->mark, "OTOF", 4) != 0)) {
      intact = false;
      Rearm(kept);
      // Restores the address and mark from the host's own knowledge, so later code that follows
      // the handle reaches the right block.
      h->data = kept;
      memcpy(h->mark, "OTOF", 4);
    }
  for (void* b : Buffers())
    if (Owners()[b] == this && !GuardedIntact(b)) intact = false, Rearm(b);
  if (!GuardedIntact(record->errorText)) Rearm(record->errorText);
  // Picks up damage seen in blocks that were freed or resized during the call, then clears the
  // flag so that the next filter is not blamed.
  if (gOverrunSeen) intact = false;
  gOverrunSeen = false;
  if (!intact) {
    stopped = true;
    DebugTraceQk("filter host: %s wrote past a block it was given", displayName ? displayName : "?");
    UserMessageQk(kFilterOverran, displayName ? displayName : "");
  }
  return !stopped;
}

// The one place that enters the filter. An overrun is answered as a cancel, which ReportFailure
// passes over because CheckBlocks has already shown its message.
LONG PhotoshopFilterPlugin::Call(int16_t selector, void* about) {
  if (stopped || !entryProc || !record) return FILTER_USER_CANCELLED;
  int16_t result = 0;
  // Cleared before the call so that a message left by an earlier selector is not reported with
  // this one's result.
  record->errorText[0] = 0;
  entryProc(selector, about ? static_cast<FilterHostRecord*>(about) : record, &data, &result);
  if (!CheckBlocks()) return FILTER_USER_CANCELLED;
  return result;
}

void PhotoshopFilterPlugin::ReportFailure(LONG result, const char* when) {
  // A cancel is the user's own choice; a positive result means the filter said why itself.
  if (result == FILTER_NO_ERROR || result == FILTER_USER_CANCELLED || result > 0 || stopped) return;
  // While rendering, a repeated code is shown once: a filter failing with -108 on each frame gives
  // one message, and a different code gives another.
  if (!gInteractive && shownFailure == result) return;
  shownFailure = result;
  const char* name = displayName ? displayName : "";
  char text[FILTER_ERROR_TEXT_BYTES];
  size_t n = 0;
  // Copies at most 255 characters and turns anything outside printable ASCII, line breaks
  // included, into a space, since the filter controls this text.
  for (const char* s = record->errorText; n + 1 < sizeof text && *s; ++s)
    text[n++] = (*s >= 32 && *s < 127) ? *s : ' ';
  text[n] = 0;
  DebugTraceQk("filter host: %s answered %d at %s", name, (int)result, when);
  if (n) UserMessageQk(kFilterSaid, name, text);
  else UserMessageQk(kFilterFailed, name, (int)result);
}

// Without a remembered request the next one is filled afresh, even for the same rectangle. That is
// needed when the bitmaps behind it have changed.
void PhotoshopFilterPlugin::ForgetRequests() {
  inputRequest = FilterRequest{};
  outputRequest = FilterRequest{};
}

void PhotoshopFilterPlugin::FreeBuffers() {
  GuardedFree(inputBuffer);
  GuardedFree(outputBuffer);
  inputBuffer = outputBuffer = nullptr;
  if (record) record->inData = record->outData = nullptr;
  ForgetRequests();
}

void PhotoshopFilterPlugin::ServeRequests() {
  ServeRequest(true);
  ServeRequest(false);
}

// Makes the buffer for one side match the rectangle and planes in the record, then fills it from a
// bitmap. Samples are interleaved without padding: planes 0 to 2 of a 100 by 50 rectangle take 300
// bytes a row and 15000 in all.
void PhotoshopFilterPlugin::ServeRequest(bool input) {
  FilterHostRecord* r = record;
  const FilterRect rect = input ? r->inRect : r->outRect;
  const LONG lo = input ? r->inLoPlane : r->outLoPlane, hi = input ? r->inHiPlane : r->outHiPlane;
  FilterRequest& last = input ? inputRequest : outputRequest;
  UBYTE*& buffer = input ? inputBuffer : outputBuffer;
  const LONG planes = hi - lo + 1;
  const int64_t width = (int64_t)rect.right - rect.left, height = (int64_t)rect.bottom - rect.top;
  // A request the host cannot serve (no planes of these, an empty or enormous rectangle)
  // leaves the filter without data.
  const int64_t size = width > 0 && height > 0 && lo >= 0 && hi <= 3 && planes >= 1 ? planes * width * height : 0;
  if (size <= 0 || size > ((int64_t)1 << 30)) {
    GuardedFree(buffer);
    buffer = nullptr;
    last = FilterRequest{};
    (input ? r->inData : r->outData) = nullptr;
    return;
  }
  // A repeated request keeps the buffer untouched, so output the filter has built up so far is not
  // replaced by a refill.
  if (last.valid && buffer && last.left == rect.left && last.top == rect.top && last.right == rect.right &&
      last.bottom == rect.bottom && last.loPlane == lo && last.hiPlane == hi)
    return;
  // A new rectangle of the same byte size reuses the buffer, so a filter working in equal strips
  // causes no allocation per strip.
  if (!buffer || last.size != (size_t)size) {
    GuardedFree(buffer);
    buffer = static_cast<UBYTE*>(GuardedAlloc((size_t)size));
    if (!buffer) {
      last = FilterRequest{};
      (input ? r->inData : r->outData) = nullptr;
      return;
    }
  }
  const int32_t rowBytes = (int32_t)(planes * width);
  if (input) {
    r->inData = buffer, r->inRowBytes = rowBytes, r->inColumnBytes = planes, r->inPlaneBytes = 1;
  } else {
    r->outData = buffer, r->outRowBytes = rowBytes, r->outColumnBytes = planes, r->outPlaneBytes = 1;
  }
  // WriteBack relies on this copy, because the filter changes the rectangles in the record before
  // the finished output is stored.
  last = FilterRequest{rect.left, rect.top, rect.right, rect.bottom, lo, hi, (size_t)size, true};
  const QkBitmap* from = input ? source : destination;
  // Output starts as a copy of the destination, so pixels the filter leaves alone are written back
  // unchanged. This is skipped if the filter writes each pixel, or if there is no destination, as
  // in InteractiveRun.
  if (!input && (!destination || WritesEveryPixel(entry, ChosenCase()))) return;
  if (!from) return;
  // The input is sampled at the input rate: buffer sample (row, column) is source pixel
  // ((top + row) * step, (left + column) * step).
  const LONG step = input && r->inputRate > FILTER_FIXED_ONE ? (r->inputRate + FILTER_FIXED_ONE / 2) / FILTER_FIXED_ONE : 1;
  for (int64_t y = 0; y < height; ++y) {
    const int64_t sy = (rect.top + y) * step;
    // Rows and columns beyond the bitmap are passed over, so a filter may ask for a margin around
    // the image.
    if (sy < 0 || sy >= from->height) continue;
    const UBYTE* row = from->base + (size_t)sy * from->rowBytes;
    UBYTE* out = buffer + (size_t)(y * rowBytes);
    for (int64_t x = 0; x < width; ++x) {
      const int64_t sx = (rect.left + x) * step;
      if (sx < 0 || sx >= from->width) continue;
      const UBYTE* px = row + (size_t)sx * 4;
      // Planes are packed from lo upwards: with lo 1 and hi 2 the first byte is green, bitmap byte
      // 2, and the second is blue, bitmap byte 3.
      for (LONG p = lo; p <= hi; ++p) out[x * planes + (p - lo)] = px[kPlaneByte[p]];
    }
  }
}

// Stores the finished output piece in the destination. It works from the remembered request, as
// the record already describes the next one.
void PhotoshopFilterPlugin::WriteBack() {
  const FilterRequest& last = outputRequest;
  const FilterHostRecord* r = record;
  if (!destination || !outputBuffer || !last.valid) return;
  // An unchanged request means the filter is still working on the same piece, so it stays in the
  // buffer until the request moves on or becomes empty.
  if (last.left == r->outRect.left && last.top == r->outRect.top && last.right == r->outRect.right &&
      last.bottom == r->outRect.bottom && last.loPlane == r->outLoPlane && last.hiPlane == r->outHiPlane)
    return;
  const LONG planes = last.hiPlane - last.loPlane + 1, width = last.right - last.left;
  for (LONG y = last.top; y < last.bottom; ++y) {
    if (y < 0 || y >= destination->height) continue;
    UBYTE* row = destination->base + (size_t)y * destination->rowBytes;
    const UBYTE* in = outputBuffer + (size_t)(y - last.top) * planes * width;
    for (LONG x = last.left; x < last.right; ++x) {
      if (x < 0 || x >= destination->width) continue;
      for (LONG p = last.loPlane; p <= last.hiPlane; ++p)
        row[(size_t)x * 4 + kPlaneByte[p]] = in[(size_t)(x - last.left) * planes + (p - last.loPlane)];
    }
  }
}

// The bitmaps are borrowed until FrameSetdown, and Render answers 0 without them. A null work
// rectangle keeps the previous area.
LONG PhotoshopFilterPlugin::FrameSetup(QkBitmap* src, QkBitmap* dst, QkBitmap* mask, QkGBuffer**, const QkRect* work) {
  PreviewAtFrameSetup(this, src, nullptr, nullptr, work);
  source = src, destination = dst, areaMask = mask;
  if (work) area[0] = work->x, area[1] = work->y, area[2] = work->width, area[3] = work->height;
  if (flags & INSTANCE_DISABLED) flags &= ~INSTANCE_CAPTURE;
  WritePsInfoParameters();
  return 1;
}

// Calls prepare, start, continue until the requests are empty, and finish; then restores alpha and
// applies the mix. A disabled effect answers 1 without touching the destination.
LONG PhotoshopFilterPlugin::Render(const QkRect*) {
  if (flags & INSTANCE_DISABLED) return 1;
  if (!record || !source || !destination) return 0;
  if (stopped) {
    // A filter that overran is not called again: the frame passes unchanged.
    CopyWholeBitmap(source, destination);
    return 0;
  }
  gCurrent = this;
  gInteractive = false;
  SetupFilterRecord();
  const LONG filterCase = record->filterCase;
  // Fills the destination first, so parts the filter never asks to write show the source.
  if (!WritesEveryPixel(entry, filterCase)) CopyWholeBitmap(source, destination);
  ForgetRequests();
  LONG ok = 1;
  LONG result = 0;
  // The block the filter makes here stays with the record, so later frames skip this call.
  if (!record->parameters) {
    result = Call(FILTER_PARAMETERS);
    if (result) ok = 0, ReportFailure(result, "parameters");
  }
  if (ok) {
    // Restarts the C library's random sequence, so a filter drawing on rand gets the same numbers
    // each time a frame is rendered.
    srand(1);
    result = Call(FILTER_PREPARE);
    if (result) ok = 0, ReportFailure(result, "prepare");
  }
  if (ok) {
    // A filter that never ends its requests is stopped rather than left to hang the program.
    constexpr long kMostCalls = 1L << 20;
    for (long calls = 0; calls < kMostCalls; ++calls) {
      result = Call(calls == 0 ? FILTER_START : FILTER_CONTINUE);
      if (result) {
        ReportFailure(result, calls == 0 ? "start" : "continue");
        break;
      }
      // Must precede the test for empty requests. A filter that asks for rows 0 to 64, then 64 to
      // 100, then nothing has its last strip stored on the call that answers empty.
      WriteBack();
      if (RectEmpty(record->inRect) && RectEmpty(record->outRect)) break;
      ServeRequests();
    }
  }
  FreeBuffers();
  // A failed start or continue leaves ok at 1, so finish still follows a prepare that succeeded.
  // After a failed parameters or prepare call it is left out.
  if (ok && !stopped) Call(FILTER_FINISH);
  if (stopped) {
    // Pieces written before the overrun was found are replaced by the source, so no partly
    // filtered frame remains.
    CopyWholeBitmap(source, destination);
    gCurrent = nullptr;
    return 0;
  }
  if (ok) {
    const LONG x0 = area[0] < 0 ? 0 : area[0], y0 = area[1] < 0 ? 0 : area[1];
    // The area may reach past the image, so it is limited to both bitmaps before any pixel is
    // touched.
    const LONG x1 = std::min<LONG>(area[0] + area[2], std::min(source->width, destination->width));
    const LONG y1 = std::min<LONG>(area[1] + area[3], std::min(source->height, destination->height));
    const bool keepAlpha = filterCase == FILTER_CASE_FLAT || filterCase == FILTER_CASE_PROTECTED_TRANSPARENCY;
    // The mix counts in steps of a thousandth: 0.0004 gives 0 and the loop below is skipped.
    const bool mixing = (LONG)(mix * 1000 + 0.0000005) != 0;
    for (LONG y = y0; y < y1; ++y) {
      const UBYTE* s = source->base + (size_t)y * source->rowBytes;
      UBYTE* d = destination->base + (size_t)y * destination->rowBytes;
      for (LONG x = x0; x < x1; ++x) {
        // Comes before the mix, which then blends two equal alphas and leaves them unchanged.
        if (keepAlpha) d[x * 4] = s[x * 4];
        if (mixing)
          for (int k = 0; k < 4; ++k) {
            // The mix is the source's share: source 200, filtered 100 and mix 0.25 give 125, and a
            // mix of 1 gives the source back.
            const double v = (s[x * 4 + k] - d[x * 4 + k]) * mix + d[x * 4 + k] + 0.0000005;
            d[x * 4 + k] = v <= 0 ? 0 : v >= 255 ? 255 : (UBYTE)v;
          }
      }
    }
  }
  gCurrent = nullptr;
  return ok;
}

LONG PhotoshopFilterPlugin::FrameSetdown(LONG) {
  source = destination = areaMask = nullptr;
  // The flags survive while a preview is in progress, or the effect is disabled.
  if (!(flags & INSTANCE_DISABLED) && !previewing) flags &= ~(INSTANCE_CAPTURE | INSTANCE_PREVIEW_STALE);
  return 1;
}

// The about call gets the platform data in place of the record. The previous gCurrent is put back,
// and the filter's result is not reported.
LONG PhotoshopFilterPlugin::About() {
  if (!record) return 1;
  BusyQk();
  PhotoshopFilterPlugin* saved = gCurrent;
  gCurrent = this;
  Call(FILTER_ABOUT, record->platformData);
  gCurrent = saved;
  NotBusyQk();
  return 1;
}

LONG PhotoshopFilterPlugin::ShowPalette() {
  if (palette && PaletteOpenQk(palette)) {
    ActivatePaletteQk(palette, 1);
    return 1;
  }
  if (Interpreted(entry)) return BuildEffectPalette(this);
  return InteractiveRun();
}

LONG PhotoshopFilterPlugin::UpdatePalette(LONG refresh) {
  return Interpreted(entry) ? UpdateStandardEffectPalette(this, refresh) : 1;
}

// Shows the filter's own dialog on the current frame, then runs prepare, start and at most one
// continue. It answers 1 and marks the instance for capture on success; on cancel or failure it
// restores the old parameters.
LONG PhotoshopFilterPlugin::InteractiveRun() {
  Document* d = context && context->document ? context->document : CurrentDocument;
  QkBitmap* frame = d && d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr;
  if (!frame || !record || stopped) return 0;
  // A cancelled dialog changes nothing: the block is put back as it was.
  size_t savedSize = 0;
  const UBYTE* block = ParameterBlock(&savedSize);
  const bool hadBlock = block != nullptr;
  // A copy is needed because the filter edits the live block in place or may replace it.
  std::vector<UBYTE> saved(block, block + savedSize);
  // Having no destination keeps this run from changing the frame: output buffers are not filled
  // from it and WriteBack returns at once.
  source = frame, destination = nullptr;
  QkRect a{0, 0, frame->width, frame->height};
  if (context && context->selection && context->selection->width > 0 && context->selection->height > 0)
    a = *context->selection;
  area[0] = a.x, area[1] = a.y, area[2] = a.width, area[3] = a.height;
  PhotoshopFilterPlugin* outer = gCurrent;
  gCurrent = this;
  gInteractive = true;
  SetupFilterRecord();
  ForgetRequests();
  BusyQk();
  LONG result = Call(FILTER_PARAMETERS);
  const char* when = "parameters";
  bool prepared = false;
  if (!result) {
    result = Call(FILTER_PREPARE), when = "prepare";
    prepared = !result;
  }
  if (!result) result = Call(FILTER_START), when = "start";
  if (!result && !stopped && !(RectEmpty(record->inRect) && RectEmpty(record->outRect))) {
    ServeRequests();
    result = Call(FILTER_CONTINUE), when = "continue";
  }
  FreeBuffers();
  if (prepared && !stopped) {
    // The failure's own text outlives the finishing call.
    char text[FILTER_ERROR_TEXT_BYTES];
    memcpy(text, record->errorText, sizeof text);
    // The result of finish is ignored, so the outcome of the earlier calls decides whether the
    // dialog counts as accepted.
    Call(FILTER_FINISH);
    memcpy(record->errorText, text, sizeof text);
  }
  NotBusyQk();
  // Reported while gInteractive is still set, so a user who opens the dialog again sees the same
  // failure again.
  ReportFailure(result, when);
  gInteractive = false;
  gCurrent = outer;
  source = nullptr;
  if (result || stopped) {
    if (hadBlock) SetParameterBlock(saved.data(), saved.size());
    else {
      // With no block to go back to, the handle is dropped, and the next Render asks the filter
      // for parameters again.
      DisposeHandle(record->parameters);
      record->parameters = nullptr;
    }
    return 0;
  }
  if (!(flags & INSTANCE_DISABLED)) flags |= INSTANCE_CAPTURE;
  return 1;
}

// --- The effect operation's side ----------------------------------------------------------------

const UBYTE* FilterParameterBlock(PluginInstance* instance, LONG* size) {
  *size = 0;
  // Size is already 0 here, so a missing instance or one of another kind gives null and 0.
  // Otherwise the answer points into the live block and the caller must not free it.
  if (!instance || instance->kind != PLUGIN_KIND_PHOTOSHOP) return nullptr;
  size_t n = 0;
  const UBYTE* block = static_cast<PhotoshopFilterPlugin*>(instance)->ParameterBlock(&n);
  *size = (LONG)n;
  return block;
}

void RestoreFilterParameterBlock(PluginInstance* instance, const UBYTE* bytes, LONG size) {
  if (!instance || instance->kind != PLUGIN_KIND_PHOTOSHOP || size < 0) return;
  static_cast<PhotoshopFilterPlugin*>(instance)->SetParameterBlock(bytes, (size_t)size);
}

void CopyFilterParameterBlock(PluginInstance* to, PluginInstance* from) {
  LONG size = 0;
  const UBYTE* block = FilterParameterBlock(from, &size);
  // If the source instance has no block, the target keeps the one it has.
  if (block) RestoreFilterParameterBlock(to, block, size);
}
