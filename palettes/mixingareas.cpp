/*
 * Holds one painting surface in memory and moves it to and from binary files: a twelve-byte header
 * of magic, width and height, then packed red, green and blue rows, then a long whose lowest bit
 * is the Mix toggle. Loading builds a complete new bitmap first and swaps it in only on success,
 * so a failed load leaves picture, toggle and name alone. Saving assembles the whole file in
 * memory before it creates one on disk. Named and start-up loads run through the same routine and
 * differ in the flag handed to the file helpers.
 */
#include "palettes/mixingareas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/reports.h"
#include "core/setnames.h"
#include "palettes/mixer.h"
#include "palettes/palettes_strings.h"

QkBitmap* MixingBitmap = nullptr;
List MixingAreaList;
LONG MixEnabled = 1;

namespace {

const char kFolder[] = "Mixers";
constexpr ULONG kMagic = 0x4D695872;  // "MiXr"
constexpr LONG kHeaderBytes = 12;
// The largest area a file may hold, its header and its Mix flag.
constexpr LONG kMixingFileLimit = kHeaderBytes + MIXING_SIZE_LIMIT * MIXING_SIZE_LIMIT * 3 + 4;

using Spec = OwnedFileSpec;


// A NaN would pass through the clamp unchanged, so non-finite input becomes 0 first. 0.5 gives
// 127.5, which rounds to 128.
UBYTE ToByte(double c) { return (UBYTE)std::lround(std::clamp(std::isfinite(c) ? c : 0.0, 0.0, 1.0) * 255.0); }

void Fill(QkBitmap* b, UBYTE r, UBYTE g, UBYTE bl) {
  for (LONG y = 0; y < b->height; ++y) {
    UBYTE* p = b->base + (size_t)y * b->rowBytes;
    for (LONG x = 0; x < b->width; ++x, p += 4) p[0] = 0xFF, p[1] = r, p[2] = g, p[3] = bl;
  }
}

QkBitmap* NewArea() { return AllocBitmapQk(MIXING_WIDTH, MIXING_HEIGHT, 32); }

bool IsAreaFile(QkFileInfo* f) {
  LONG magic = 0;
  return GetLongQk(f, &magic) && (ULONG)magic == kMagic;
}

// Why a file that opened is no mixing area, or QK_FILE_OK with the new area in *area.
LONG ReadArea(QkFileInfo* f, QkBitmap** area) {
  *area = nullptr;
  LONG magic = 0, width = 0, height = 0;
  if (!GetLongQk(f, &magic) || (ULONG)magic != kMagic) return QK_FILE_UNRECOGNISED;
  if (!GetLongQk(f, &width) || !GetLongQk(f, &height)) return QK_FILE_UNRECOGNISED;
  // The fields are signed, hence the tests below zero. Zero itself passes and gives an all-black
  // area.
  if (width < 0 || width > MIXING_SIZE_LIMIT || height < 0 || height > MIXING_SIZE_LIMIT) return QK_FILE_UNRECOGNISED;
  // The rows must all be there: a cut-off file is no area.
  const int64_t rowBytes = (int64_t)width * 3, rows = rowBytes * height;
  if ((int64_t)FileSizeQk(f) < kHeaderBytes + rows) return QK_FILE_UNRECOGNISED;
  // Failing to allocate is the one case that returns QK_FILE_UNREADABLE, which LoadArea turns into
  // the out-of-memory report.
  QkBitmap* b = NewArea();
  if (!b) return QK_FILE_UNREADABLE;
  // A file smaller than the area leaves the rest black. The copy loop writes bytes 1 to 3 only, so
  // the 0xFF in byte 0 comes from here.
  Fill(b, 0, 0, 0);
  std::vector<UBYTE> row((size_t)std::max<int64_t>(rowBytes, 1));
  for (LONG y = 0; y < height; ++y) {
    if (rowBytes && ReadFileQk(f, row.data(), (LONG)rowBytes) != (LONG)rowBytes) {
      FreeBitmapQk(b);
      return QK_FILE_UNRECOGNISED;
    }
    // Rows and pixels past the area are read and passed over.
    if (y >= MIXING_HEIGHT) continue;
    UBYTE* p = b->base + (size_t)y * b->rowBytes;
    // A file 300 wide gives its first 208 pixels; one 100 wide fills 100 and leaves the others
    // black.
    const LONG n = std::min<LONG>(width, MIXING_WIDTH);
    for (LONG x = 0; x < n; ++x, p += 4) p[1] = row[x * 3], p[2] = row[x * 3 + 1], p[3] = row[x * 3 + 2];
  }
  *area = b;
  return QK_FILE_OK;
}

int LoadArea(const char* name, bool startup) {
  const std::string areaName = name ? name : MixerName;
  Spec spec(SetFileSpec(kFolder, areaName.c_str()));
  if (!spec.spec) return 0;
  QkFileInfo* f = OpenSetFile(spec.spec, kMixingFileLimit, startup);
  if (!f) return 0;
  QkBitmap* area = nullptr;
  const LONG why = ReadArea(f, &area);
  if (why == QK_FILE_UNREADABLE) {
    CloseFileQk(f);
    ReportOutOfMemoryText(PalettesText(STR_LOAD_MIXING_AREA));
    return 0;
  }
  if (why != QK_FILE_OK) {
    RefuseSetFile(spec.spec, f, why, kMixingFileLimit, startup);
    return 0;
  }
  // A file that ends after its rows leaves the toggle as it is.
  LONG flag = 0;
  // The flag is found here only because ReadArea reads even the rows it does not keep. Bit 0 alone
  // counts: 3 gives 1, 2 gives 0.
  if (GetLongQk(f, &flag)) MixEnabled = flag & 1;
  CloseFileQk(f);
  // The old bitmap goes only now that nothing can fail; MixingBitmap then owns the new one.
  FreeBitmapQk(MixingBitmap);
  MixingBitmap = area;
  if (name) CopySetName(MixerName, sizeof MixerName, areaName.c_str());
  ShowMixEnabled();
  return 1;
}

// Most significant byte first, so kMagic is stored as 4D 69 58 72.
void PutLong(UBYTE* p, ULONG v) { p[0] = (UBYTE)(v >> 24), p[1] = (UBYTE)(v >> 16), p[2] = (UBYTE)(v >> 8), p[3] = (UBYTE)v; }

}  // namespace

void ScanMixingAreas() { ScanSetFolder(&MixingAreaList, kFolder, kMixingFileLimit, IsAreaFile); }

int LoadMixingArea(const char* name) { return LoadArea(name, false); }

int LoadStartupMixingArea() {
  return LoadStartupSet(&MixingAreaList, MixerName, [](const char* name) { return LoadArea(name, true); });
}

int SaveMixingArea(const char* name) {
  QkBitmap* b = MixingBitmap;
  if (!b || !name || !*name) return 0;
  // For 208 x 144 this is 12 + 89856 + 4 = 89872 bytes.
  const size_t size = (size_t)kHeaderBytes + (size_t)b->width * b->height * 3 + 4;
  std::vector<UBYTE> data;
  try {
    data.resize(size);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  PutLong(&data[0], kMagic);
  PutLong(&data[4], (ULONG)b->width);
  PutLong(&data[8], (ULONG)b->height);
  UBYTE* out = &data[kHeaderBytes];
  for (LONG y = 0; y < b->height; ++y) {
    const UBYTE* p = b->base + (size_t)y * b->rowBytes;
    for (LONG x = 0; x < b->width; ++x, p += 4) *out++ = p[1], *out++ = p[2], *out++ = p[3];
  }
  PutLong(out, MixEnabled ? 1u : 0u);
  const char* error = PalettesText(STR_ERROR_SAVING_MIXING_AREA);
  QkFileInfo* f = CreateSetFile(kFolder, name, QK_FOURCC('M', 'i', 'X', 'r'), error);
  if (!f) return 0;
  return FinishSetFile(f, WriteFileQk(f, data.data(), (LONG)size) != 0, error);
}

void CreateDefaultMixingArea() {
  CopySetName(MixerName, sizeof MixerName, "Default");
  AddSetName(&MixingAreaList, "Default");
  Sort_List(&MixingAreaList);
  // A picture already there is kept and only takes the new name.
  if (MixingBitmap) return;
  MixingBitmap = NewArea();
  if (MixingBitmap) Fill(MixingBitmap, 255, 255, 255);
}

int DeleteMixingArea(const char* name) { return DeleteSetFile(kFolder, name); }

void FreeMixingBitmap() {
  FreeBitmapQk(MixingBitmap);
  // Cleared so that saving and filling see that there is no area.
  MixingBitmap = nullptr;
}

void FreeMixingAreaNames() { FreeSetNames(&MixingAreaList); }

void FillMixingArea(const double rgb[3]) {
  if (MixingBitmap) Fill(MixingBitmap, ToByte(rgb[0]), ToByte(rgb[1]), ToByte(rgb[2]));
}
