// Clips: the format list, the clip record, frame reads with fields, the edit table with its
// temporary frames, clip options, the guesses and G-buffers. Decoding itself is done by the
// movie (FFmpeg) and image (OpenImageIO) readers.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "qk_footage.h"
#include "qk_internal.h"

namespace {

// The names the program looks formats up by; the first is the default output.
const QkFormat kFormats[] = {
    {"QuickTime", "mov,qt", 1, QK_IMPORT_WRITABLE, QK_EXPORT_MOVIE | QK_EXPORT_ALPHA},
    {"Video for Windows", "avi", 1, QK_IMPORT_WRITABLE, QK_EXPORT_MOVIE},
    {"MPEG-4", "mp4,m4v", 1, QK_IMPORT_WRITABLE, QK_EXPORT_MOVIE},
    {"BMP", "bmp", 0, QK_IMPORT_WRITABLE, 0},
    {"PNG", "png", 0, QK_IMPORT_WRITABLE, QK_EXPORT_ALPHA},
    {"Targa", "tga,tpic", 0, QK_IMPORT_WRITABLE, QK_EXPORT_ALPHA},
    {"TIFF", "tif,tiff", 0, QK_IMPORT_WRITABLE, QK_EXPORT_ALPHA},
    {"JPEG", "jpg,jpeg,jpe,jfif", 1, QK_IMPORT_WRITABLE, 0},
    {"OpenEXR", "exr", 0, QK_IMPORT_WRITABLE, QK_EXPORT_ALPHA},
    {"DPX", "dpx", 0, QK_IMPORT_WRITABLE, QK_EXPORT_ALPHA},
    {"Cineon", "cin", 0, 0, 0},
    {"Ram", "", 0, QK_IMPORT_INTERNAL, QK_EXPORT_MOVIE | QK_EXPORT_ALPHA},
    // What else the libraries read. Not Maya IFF: its reader writes past its buffers on a
    // damaged file, and nothing of ours can check such a file first.
    {"Movie", "mkv,webm,mxf,mpg,mpeg,m2v,m2ts,ts,vob,flv,wmv,asf,dv,y4m,ogv,3gp,gif", 0, 0, QK_EXPORT_MOVIE},
    {"Image", "sgi,rgb,rgba,bw,hdr,psd,pic,jp2,j2k,webp,ppm,pgm,pbm,pnm,ico,tx,dds,rla,sm,fits,heic,avif",
     0, 0, QK_EXPORT_ALPHA},
};
// Points into kFormats, whose entries are static, so the pointers stay valid for the whole run.
// Only InitFormatModulesQk fills it; the index-based calls (CountFormatsQk, FormatNameQk,
// GetFormatQk) see nothing until then.
std::vector<const QkFormat*> gLoaded;
// Reason for the latest failure, read through GetLastErrorQk. Both OpenClipQk versions and
// GetFrameQk reset it to 0 on entry, so a caller has to read it before starting another of these
// calls.
LONG gLastError = 0;

// The part of a clip record that needs C++ construction, hung on QkClip::priv. AllocClip creates
// it and FreeClipQk deletes it; the record itself is plain memory from AllocMemoryQk, so nothing
// here would be destroyed by freeing the record alone.
struct ClipPriv {
  uint64_t serial = 0;                           // names the clip's temporary frames
  // Null while the clip is closed. EnsureOpen takes a reader that is set as proof that the file is
  // open, and builds a new one when it is missing.
  std::unique_ptr<QkFootageReader> reader;
  std::vector<std::string> paths;                // the files of a sequence, in frame order
  std::unique_ptr<QkClipWriter> writer;          // while an output is written
  bool writing = false;                          // made an output by CreateClipQk
  bool countPending = false;                     // opened with QK_TAG_CLIP_COUNT_LATER, not counted yet
};
uint64_t gNextSerial = 1;
// Lets QkCloseAllClipsQk reach clips whose owners have not freed them. AllocClip adds a record and
// FreeClipQk removes it, so a record must not be released in another way.
std::set<QkClip*> gClips;  // every clip record alive

ClipPriv* Priv(const QkClip* clip) { return static_cast<ClipPriv*>(clip->priv); }

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char holds for bytes
  // above 127, as in UTF-8 names.
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// Compares whole items of a comma-separated list, so "tif" does not match the item "tiff". ext
// must already be lower case, as the callers make it. Empty items are skipped, so the empty list
// of "Ram" matches no extension at all.
bool ListHas(const char* list, const std::string& ext) {
  std::string l = list;
  size_t start = 0;
  while (start <= l.size()) {
    size_t comma = l.find(',', start);
    if (comma == std::string::npos) comma = l.size();
    if (comma > start && l.compare(start, comma - start, ext) == 0) return true;
    start = comma + 1;
  }
  return false;
}


// Makes the bare record that new, opened and cloned clips all start from. Priv() is dereferenced
// without a check throughout, so a record is handed out only once its private part exists; if that
// allocation fails, the record is given back and null returned.
QkClip* AllocClip() {
  auto* clip = static_cast<QkClip*>(AllocMemoryQk(sizeof(QkClip), 1));
  if (!clip) return nullptr;
  auto* priv = new (std::nothrow) ClipPriv;
  if (!priv) {
    FreeMemoryQk(clip);
    return nullptr;
  }
  // A fresh serial for each record, clones included, keeps the temporary frame files of two clips
  // apart, because Make_TempName builds it into the name.
  priv->serial = gNextSerial++;
  clip->priv = priv;
  NewList(&clip->ramFrames);
  clip->depth = 32;
  clip->color[3] = 1.0;
  clip->pixelAspect = 1.0;
  clip->frameIncrement = 1;
  gClips.insert(clip);
  return clip;
}

// The sequence a numbered file belongs to: name = prefix + digits + suffix, where the digits
// are the last run of digits in the file name.
struct NumberedName {
  std::string folder, prefix, suffix;
  std::string digits;
};

// Searches backwards from the last dot, so digits in the extension are not taken for the frame
// number. "/shots/v2_take0012b.exr" gives folder "/shots/", prefix "v2_take", digits "0012" and
// suffix "b.exr". False when there is no digit before the extension, and then out is left
// untouched.
bool SplitNumbered(const std::string& path, NumberedName* out) {
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  size_t end = dot == std::string::npos ? name.size() : dot;
  size_t last = end;
  while (last > 0 && !std::isdigit((unsigned char)name[last - 1])) --last;
  if (last == 0) return false;
  size_t first = last;
  while (first > 0 && std::isdigit((unsigned char)name[first - 1])) --first;
  if (last - first > 9) return false;  // not a frame number a LONG holds
  out->folder = folder;
  out->prefix = name.substr(0, first);
  out->digits = name.substr(first, last - first);
  out->suffix = name.substr(last);
  return true;
}

// Puts another number into the name, padded to the width of the original digits: with "0012", 7
// becomes "0007", and 12345 keeps its five digits. A negative number is written as 0.
std::string NumberedPath(const NumberedName& n, LONG number) {
  std::string digits = std::to_string(number < 0 ? 0 : number);
  if (digits.size() < n.digits.size()) digits.insert(0, n.digits.size() - digits.size(), '0');
  return n.folder + n.prefix + digits + n.suffix;
}

// The numbers of the files of the run beside path, sorted. Padded runs need the same width;
// unpadded names match any width without leading zeros.
std::vector<LONG> FindRun(const NumberedName& n) {
  std::vector<LONG> numbers;
  std::error_code ec;
  // The error_code forms keep an unreadable or missing folder from throwing; the loop then does
  // not run and the run comes back empty.
  std::filesystem::directory_iterator it(n.folder.empty() ? "." : n.folder, ec), end;
  bool padded = n.digits.size() > 1 && n.digits[0] == '0';
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Requires at least one character between prefix and suffix. It also stops the two from
    // overlapping in a short name and keeps the length passed to substr below from wrapping
    // around.
    if (name.size() <= n.prefix.size() + n.suffix.size()) continue;
    if (name.compare(0, n.prefix.size(), n.prefix) != 0) continue;
    if (name.compare(name.size() - n.suffix.size(), n.suffix.size(), n.suffix) != 0) continue;
    std::string mid = name.substr(n.prefix.size(), name.size() - n.prefix.size() - n.suffix.size());
    // At most nine digits, the same limit as in SplitNumbered, so that stol and the cast to LONG
    // below cannot overflow.
    if (mid.empty() || mid.size() > 9 || !std::all_of(mid.begin(), mid.end(), [](char c) { return std::isdigit((unsigned char)c); }))
      continue;
    if (padded ? mid.size() != n.digits.size() : (mid.size() > 1 && mid[0] == '0')) continue;
    if (!it->is_regular_file(ec)) continue;
    numbers.push_back((LONG)std::stol(mid));
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// The format name comes from the reader, the extension from the path. When both point to the same
// kind, movie or still, the entry for the extension wins; when they disagree, as with a movie
// under a still's extension, the reader's finding wins because it looked at the content. Null when
// neither is known.
const QkFormat* FormatForName(const std::string& formatName, const std::string& ext) {
  const QkFormat* byExt = FindFormatByExtensionQk(ext.c_str());
  const QkFormat* byName = FindFormatQk(formatName.c_str());
  if (byName && byExt && (byName->exportProperties & QK_EXPORT_MOVIE) == (byExt->exportProperties & QK_EXPORT_MOVIE))
    return byExt;
  return byName ? byName : byExt;
}

// What opening a file found.
struct Opened {
  std::unique_ptr<QkFootageReader> reader;
  std::vector<std::string> paths;
  std::vector<LONG> table;
  bool sequence = false;
  QkFootageInfo info;
  std::string ext;
  bool countLater = false;  // asked for: the count may come after the open
};

// Opens the footage of the record's file spec (and its frame table, when it has one).
// sequenceWish: 1 a sequence, 0 a single file, -1 decide by the files beside it.
bool OpenFootage(const QkClip* clip, int sequenceWish, Opened* o) {
  std::string path = FileSpecToDosQk(clip->fileSpec);
  std::error_code ec;
  // A missing file or a folder is reported as unreadable here, before a reader could report it as
  // an unknown format.
  if (!std::filesystem::is_regular_file(path, ec)) {
    gLastError = QK_ERR_UNREADABLE;
    return false;
  }
  o->ext = QkExtensionOfQk(path);
  const QkFormat* byExt = FindFormatByExtensionQk(o->ext.c_str());
  // Decides only which reader is tried first; the other one still gets its turn when the first
  // does not recognise the content, so a wrong extension need not prevent the open.
  bool stillFirst = QkIsImageExtensionQk(o->ext) || (byExt && !(byExt->exportProperties & QK_EXPORT_MOVIE));
  LONG error = QK_ERR_UNKNOWN_FORMAT;

  auto tryImages = [&]() {
    o->paths.clear();
    o->table.clear();
    o->sequence = false;
    NumberedName n;
    if (sequenceWish != 0 && SplitNumbered(path, &n)) {
      // A record that already has a frame table keeps it instead of scanning the folder again, so
      // the frames of a re-opened sequence do not shift when files were added or removed beside
      // it.
      if (clip->isSequence && clip->frameTable && clip->frameTableCount > 0)
        o->table.assign(clip->frameTable, clip->frameTable + clip->frameTableCount);
      else
        o->table = FindRun(n);
      // A lone numbered file counts as a sequence only when that was asked for. With sequenceWish
      // -1, "photo_0042.jpg" without neighbours opens as a single still; with 1 it becomes a
      // sequence of one frame.
      if (o->table.size() >= 2 || (sequenceWish == 1 && !o->table.empty())) {
        o->sequence = true;
        for (LONG number : o->table) o->paths.push_back(NumberedPath(n, number));
      }
    }
    if (!o->sequence) {
      o->table.clear();
      o->paths.assign(1, path);
    }
    LONG e = 0;
    o->reader = QkOpenImagesQk(o->paths, &o->info, &e);
    if (!o->reader) error = e;
  };
  auto tryMovie = [&]() {
    LONG e = 0;
    // Starts from a clean info and, further down, resets paths, table and sequence, because
    // tryImages may have filled them before it failed.
    o->info = QkFootageInfo{};
    o->reader = QkOpenMovieQk(path, &o->info, &e, o->countLater);
    if (!o->reader) error = e;
    o->paths.assign(1, path);
    o->table.clear();
    o->sequence = false;
  };

  // The second reader is tried only after QK_ERR_UNKNOWN_FORMAT. Any other error means the first
  // reader knew the format but could not open the file, and that more useful error is the one to
  // report.
  if (stillFirst) {
    tryImages();
    if (!o->reader && error == QK_ERR_UNKNOWN_FORMAT) tryMovie();
  } else {
    tryMovie();
    if (!o->reader && error == QK_ERR_UNKNOWN_FORMAT) tryImages();
  }
  if (!o->reader) {
    gLastError = error;
    return false;
  }
  return true;
}

bool StoreFrameTable(QkClip* clip, const std::vector<LONG>& table) {
  LONG* copy = nullptr;
  if (!table.empty()) {
    // Copies before the old table is freed, so a failed allocation leaves the clip with its
    // previous table. An empty table is stored as null with a count of 0.
    copy = static_cast<LONG*>(AllocMemoryQk(table.size() * sizeof(LONG), 0));
    if (!copy) return false;
    std::copy(table.begin(), table.end(), copy);
  }
  FreeMemoryQk(clip->frameTable);
  clip->frameTable = copy;
  clip->frameTableCount = (LONG)table.size();
  return true;
}

// Fills a new record with everything the file says.
bool ApplyFootage(QkClip* clip, Opened* o) {
  // Used only for a record just allocated, since it overwrites rates, fields, alpha mode and frame
  // counts. The overload that re-opens a clip sets its fields one by one to keep the user's
  // settings.
  const QkFootageInfo& info = o->info;
  if (!StoreFrameTable(clip, o->sequence ? o->table : std::vector<LONG>{})) {
    gLastError = QK_ERR_UNREADABLE;
    return false;
  }
  clip->width = info.width;
  clip->height = info.height;
  // The depth records whether the file has alpha; decoded frames are 32 bits either way.
  // GuessAlphaQk relies on this and declines clips whose depth is not 32.
  clip->depth = info.hasAlpha ? 32 : 24;
  clip->frameCount = clip->frames = info.frames;
  clip->rate = clip->videoRate = clip->outputRate = info.rate;
  clip->timeOrigin = info.timeOrigin;
  clip->fieldOrder = info.fieldOrder;
  clip->pixelAspect = info.pixelAspect > 0 ? info.pixelAspect : 1.0;
  clip->alphaMode = info.hasAlpha ? QK_ALPHA_COLOR_ALPHA : QK_ALPHA_COLOR;
  clip->format = FormatForName(info.formatName, o->ext);
  clip->flags = (clip->flags & ~QK_CLIP_GBUFFERS) | (info.hasGBuffers ? (ULONG)QK_CLIP_GBUFFERS : 0u);
  clip->isSequence = o->sequence ? 1 : 0;
  // While this is set, frameCount is provisional. ClipFrameCountQk settles it, so code that
  // depends on the real count has to call that first.
  Priv(clip)->countPending = info.countLater;
  Priv(clip)->reader = std::move(o->reader);
  Priv(clip)->paths = std::move(o->paths);
  clip->open = 1;
  return true;
}

// Where footage frame or temporary frame c of the clip comes from.
struct FrameSource {
  bool temp = false;
  LONG number = 0;  // temporary number (negative) or footage frame
};

// The edit table is a list of pairs (start, length) laid end to end over the clip's frames. A
// start of 0 or more runs upwards through footage frames, a negative one runs downwards through
// temporary frames. With the pairs (0,3), (-1,1), (4,6), clip frame 3 is temporary frame -1, and
// clip frame 5 lies one into the last pair and is footage frame 5.
FrameSource ResolveFrame(const QkClip* clip, LONG c) {
  FrameSource s;
  s.number = c;
  if (!clip->editTable || clip->editCount <= 0) return s;
  LONG at = 0;
  for (LONG i = 0; i < clip->editCount; ++i) {
    LONG a = clip->editTable[2 * i], b = clip->editTable[2 * i + 1];
    // Empty pairs take up no clip frames, so they must not move the running position.
    if (b <= 0) continue;
    if (c < at + b) {
      LONG k = c - at;
      if (a < 0) {
        s.temp = true;
        s.number = a - k;
      } else {
        s.number = a + k;
      }
      return s;
    }
    at += b;
  }
  // Beyond the table: the footage frame of the same number.
  return s;
}

// A temporary frame is raw pixels without a header, width * 4 bytes per row and no padding. The
// size therefore has to match exactly; a file cut short or made for other dimensions is refused
// before anything is read into the bitmap.
bool ReadTempFrame(QkClip* clip, LONG number, QkBitmap* bitmap) {
  QkFileSpec spec = Make_TempName(clip, number, 0);
  if (!spec) return false;
  QkFileInfo* file = OpenFileQk(spec, QK_READ);
  FreeFileSpecQk(spec);
  if (!file) return false;
  const LONG rowBytes = bitmap->width * 4;
  bool ok = FileSizeQk(file) == rowBytes * bitmap->height;
  for (LONG y = 0; ok && y < bitmap->height; ++y)
    ok = ReadFileQk(file, bitmap->base + (size_t)y * bitmap->rowBytes, rowBytes) == rowBytes;
  CloseFileQk(file);
  return ok;
}

// Writes rows without the bitmap's own row padding, so a frame can be read back into a bitmap with
// a different rowBytes. An existing file of the same number is replaced, which ModifyFrameQk uses
// to repaint a frame.
bool WriteTempFrame(QkClip* clip, LONG number, const QkBitmap* bitmap) {
  QkFileSpec spec = Make_TempName(clip, number, 0);
  if (!spec) return false;
  QkFileInfo* file = CreateFileQk(spec, QK_WRITE, QK_FOURCC(' ', ' ', ' ', ' '), QK_FOURCC(' ', ' ', ' ', ' '));
  FreeFileSpecQk(spec);
  if (!file) return false;
  bool ok = true;
  for (LONG y = 0; ok && y < bitmap->height; ++y)
    ok = WriteFileQk(file, bitmap->base + (size_t)y * bitmap->rowBytes, bitmap->width * 4) != 0;
  if (!ok) {
    DiscardFileQk(file);
    return false;
  }
  // The result of closing counts as well, since data can still fail to reach the disk at that
  // point.
  return CloseFileQk(file) != 0;
}

// Finds the files through the negative pairs of the edit table, so it has to run while the table
// and the private serial still exist. The table itself is left unchanged.
void DeleteTempFrames(QkClip* clip) {
  for (LONG i = 0; clip->editTable && i < clip->editCount; ++i) {
    LONG a = clip->editTable[2 * i], b = clip->editTable[2 * i + 1];
    if (a >= 0) continue;
    for (LONG k = 0; k < b && k < 0x7fffffff; ++k) {
      QkFileSpec spec = Make_TempName(clip, a - k, 0);
      if (spec) DeleteFileQk(spec);
      FreeFileSpecQk(spec);
    }
  }
}

// The clip frame a time names, and whether it names the later half of the frame.
bool FramePosition(const QkClip* clip, const QkTime* time, LONG* frame, bool* secondHalf) {
  // With a rate, a time is value / rate seconds; without one, value is already a frame number. For
  // a clip at 24 frames per second, value 45 at rate 30 is 1.5 seconds and so frame 36. A null
  // time means frame 0.
  double rate = clip->rate > 0 ? clip->rate : 1.0;
  double pos = time ? (time->rate > 0 ? time->value / time->rate * rate : time->value) : 0.0;
  // Infinity and NaN are refused here because converting them to LONG further down would be
  // undefined.
  if (!std::isfinite(pos)) return false;
  // The small tolerance absorbs rounding: a position that comes out as 2.9999999 is meant as frame
  // 3, and a plain floor would show frame 2.
  double f = std::floor(pos + 1e-6);
  if (f < 0) f = 0;
  // Positions past the end show the last frame. With a frameCount of 0 there is no upper limit to
  // apply.
  if (clip->frameCount > 0 && f > clip->frameCount - 1) f = clip->frameCount - 1;
  *frame = (LONG)f;
  *secondHalf = pos - f >= 0.5 - 1e-6;
  return true;
}

// Tells whether a single field is wanted: at 30 frames per second, a duration of 1/60 second is
// 0.5 frame and qualifies. A duration without a rate does not, as its length in seconds is
// unknown.
bool IsHalfFrame(const QkClip* clip, const QkTime* duration) {
  if (!duration || duration->rate <= 0 || duration->value <= 0) return false;
  double frames = duration->value / duration->rate * (clip->rate > 0 ? clip->rate : 1.0);
  return frames <= 0.5 + 1e-6;
}

void FillColor(QkBitmap* b, const QkClip* clip) {
  // Pixels are stored as alpha, red, green, blue, while packedColor holds red in bits 16 to 23,
  // green in 8 to 15 and blue in 0 to 7. 0x336699 becomes the bytes FF 33 66 99, fully opaque.
  ULONG c = clip->packedColor;
  for (LONG y = 0; y < b->height; ++y) {
    UBYTE* row = b->base + (size_t)y * b->rowBytes;
    for (LONG x = 0; x < b->width; ++x) {
      row[4 * x] = 255;
      row[4 * x + 1] = (UBYTE)(c >> 16);
      row[4 * x + 2] = (UBYTE)(c >> 8);
      row[4 * x + 3] = (UBYTE)c;
    }
  }
}

// Keeps the rows of one field (parity 0 even rows, 1 odd rows) and repeats each over its
// neighbour of the other field, so a field shows at full height without mixing in the other.
void KeepField(QkBitmap* b, int parity) {
  for (LONG y = 0; y < b->height; ++y) {
    if ((y & 1) == parity) continue;
    // Even rows are repeated downwards, odd rows upwards. With an odd height the last row has
    // nothing below it and takes the row above: of 5 rows with parity 1, row 4 copies row 3.
    // Source rows are of the kept field and are not overwritten, so working in place is fine.
    LONG from = parity == 0 ? y - 1 : (y + 1 < b->height ? y + 1 : y - 1);
    if (from < 0 || from >= b->height) continue;
    memcpy(b->base + (size_t)y * b->rowBytes, b->base + (size_t)from * b->rowBytes, (size_t)b->width * 4);
  }
}

// Lets callers read from a clip that was closed in between: the file is opened again on demand
// through the re-opening OpenClipQk, which checks that the frame size still fits.
bool EnsureOpen(QkClip* clip) {
  if (!clip->fileSpec || Priv(clip)->writing) return true;  // description only, or an output
  if (Priv(clip)->reader) return true;
  return OpenClipQk(clip, nullptr) != nullptr;
}

// The common path for frame reads by GetFrameQk and the guesses. The edit table is consulted
// first, so a painted frame comes from its temporary file even when the footage is closed; next a
// clip without a file is filled with its colour; only then is the decoder asked.
bool ReadClipFrame(QkClip* clip, LONG c, QkBitmap* bitmap) {
  FrameSource src = ResolveFrame(clip, c);
  if (src.temp) {
    if (ReadTempFrame(clip, src.number, bitmap)) return true;
    gLastError = QK_ERR_UNREADABLE;
    return false;
  }
  if (!clip->fileSpec) {
    FillColor(bitmap, clip);
    return true;
  }
  if (!EnsureOpen(clip)) return false;
  LONG error = 0;
  // Frame 0 can be shown without waiting for the count. For another footage frame the count is
  // taken first, so that the range check below compares against the real length.
  if (src.number != 0 && Priv(clip)->countPending && ClipFrameCountQk(clip) <= 0) return false;
  if (src.number < 0 || (!Priv(clip)->countPending && src.number >= clip->frameCount)) {
    gLastError = QK_ERR_UNREADABLE;
    return false;
  }
  if (!Priv(clip)->reader->ReadFrame(src.number, bitmap->base, bitmap->rowBytes, &error)) {
    gLastError = error ? error : QK_ERR_UNREADABLE;
    return false;
  }
  return true;
}

// Makes room for at least the given number of pairs, with a minimum of 8 to spare early edits from
// reallocating. On failure the old table is still in place and valid.
bool Growable(QkClip* clip, LONG pairs) {
  if (pairs <= clip->editCountAllocated && clip->editTable) return true;
  LONG room = std::max<LONG>(pairs, 8);
  auto* table = static_cast<LONG*>(AllocMemoryQk((size_t)room * 2 * sizeof(LONG), 1));
  if (!table) return false;
  if (clip->editTable) memcpy(table, clip->editTable, (size_t)clip->editCount * 2 * sizeof(LONG));
  FreeMemoryQk(clip->editTable);
  clip->editTable = table;
  clip->editCountAllocated = room;
  return true;
}

// Rebuilds the table as the list of pairs, merging neighbours that continue each other.
bool StoreTable(QkClip* clip, const std::vector<std::pair<LONG, LONG>>& pairs) {
  std::vector<std::pair<LONG, LONG>> merged;
  // Footage pairs join when the next starts where the last one ends: (0,3) and (3,7) become
  // (0,10). Temporary pairs run downwards, so (-1,1) and (-2,1) become (-1,2). A footage pair and
  // a temporary pair do not merge.
  for (auto pr : pairs) {
    if (pr.second <= 0) continue;
    if (!merged.empty()) {
      auto& last = merged.back();
      bool continues = (last.first >= 0 && pr.first >= 0 && pr.first == last.first + last.second) ||
                       (last.first < 0 && pr.first < 0 && pr.first == last.first - last.second);
      if (continues) {
        last.second += pr.second;
        continue;
      }
    }
    merged.push_back(pr);
  }
  // Room is secured before the first entry is overwritten, so a failure leaves the clip's edits as
  // they were.
  if (!Growable(clip, (LONG)merged.size())) return false;
  for (size_t i = 0; i < merged.size(); ++i) {
    clip->editTable[2 * i] = merged[i].first;
    clip->editTable[2 * i + 1] = merged[i].second;
  }
  clip->editCount = (LONG)merged.size();
  return true;
}

}  // namespace

std::string QkExtensionOfQk(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot inside a folder name is no extension: "/a.b/file" gives "".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(path.substr(dot + 1));
}

// True for still formats the program lists, matched without regard to case. Movie formats and
// those marked internal are left out.
bool QkIsOfferedStillExtensionQk(const std::string& extension) {
  const std::string ext = Lower(extension);
  if (ext.empty()) return false;
  for (const QkFormat& f : kFormats)
    if (!(f.exportProperties & QK_EXPORT_MOVIE) && !(f.importProperties & QK_IMPORT_INTERNAL) && ListHas(f.extensions, ext))
      return true;
  return false;
}

// ---------------------------------------------------------------------------------------
// Format list
// ---------------------------------------------------------------------------------------

int InitFormatModulesQk(const QkScanDesc* desc) {
  // Clearing first lets the list be built again without doubling its entries.
  gLoaded.clear();
  for (const QkFormat& format : kFormats) {
    // The progress text is optional: with a null desc, or one without a drawing target, the list
    // is built silently.
    if (desc && desc->info) {
      std::string text = std::string("Loading ") + format.name + " module...";
      SetBackPenQk(desc->info, 17);
      SetPenQk(desc->info, 18);
      ClipRectQk(desc->info, desc->x, desc->y, desc->width, desc->height);
      EraseRectQk(desc->info, desc->x, desc->y, desc->x + desc->width, desc->y + desc->height);
      DrawTextQk(desc->info, text.c_str(), desc->x, desc->y);
    }
    gLoaded.push_back(&format);
  }
  DebugTraceQk("%d format modules loaded", (int)gLoaded.size());
  return 1;
}

LONG CountFormatsQk() { return (LONG)gLoaded.size(); }

const char* FormatNameQk(LONG index) {
  const QkFormat* f = GetFormatQk(index);
  return f ? f->name : nullptr;
}

const QkFormat* GetFormatQk(LONG index) {
  if (index < 0 || index >= (LONG)gLoaded.size()) return nullptr;
  return gLoaded[(size_t)index];
}

// Lookups also work before InitFormatModulesQk, so clips can be opened from tests and tools.
const QkFormat* FindFormatQk(const char* name) {
  if (!name) return nullptr;
  std::string n = Lower(name);
  for (const QkFormat& f : kFormats)
    if (Lower(f.name) == n) return &f;
  return nullptr;
}

const QkFormat* FindFormatByExtensionQk(const char* extension) {
  if (!extension) return nullptr;
  // Takes the extension with or without its leading dot and in either case. The first matching
  // entry of kFormats wins, so the order of that table matters.
  std::string e = Lower(extension[0] == '.' ? extension + 1 : extension);
  if (e.empty()) return nullptr;
  for (const QkFormat& f : kFormats)
    if (ListHas(f.extensions, e)) return &f;
  return nullptr;
}

ULONG GetExportPropertiesQk(const QkFormat* format) { return format ? format->exportProperties : 0; }

LONG GetLastErrorQk() { return gLastError; }

// ---------------------------------------------------------------------------------------
// Clip records
// ---------------------------------------------------------------------------------------

QkClip* NewClipQk(LONG width, LONG height, LONG depth, LONG frames, double rate, const double color[4],
                  ULONG packedColor, LONG fieldOrder) {
  // Makes a clip without a file: until one is set, its frames are filled with packedColor. Only
  // the size is required; other values that are 0 or less fall back to a depth of 32, one frame
  // and 30 frames per second.
  if (width <= 0 || height <= 0) return nullptr;
  QkClip* clip = AllocClip();
  if (!clip) return nullptr;
  clip->width = width;
  clip->height = height;
  clip->depth = depth > 0 ? depth : 32;
  clip->frameCount = clip->frames = frames > 0 ? frames : 1;
  clip->rate = clip->videoRate = clip->outputRate = rate > 0 ? rate : 30.0;
  if (color)
    for (int i = 0; i < 4; ++i) clip->color[i] = color[i];
  clip->packedColor = packedColor;
  clip->fieldOrder = fieldOrder;
  clip->referenceWidth = clip->outputWidth = width;
  clip->referenceHeight = clip->outputHeight = height;
  return clip;
}

QkClip* CloneClipQk(const QkClip* clip) {
  if (!clip) return nullptr;
  ClipFrameCountQk(const_cast<QkClip*>(clip));  // the copy's count is known
  QkClip* copy = AllocClip();
  if (!copy) return nullptr;
  // The structure assignment below overwrites everything, so the copy's own private part is put
  // aside and restored. The list head is set up anew too, because the copied one would link to the
  // original's frames.
  void* priv = copy->priv;
  *copy = *clip;
  copy->priv = priv;
  NewList(&copy->ramFrames);
  copy->open = 0;
  copy->ioDepth = 0;
  // The edited frames stay with the original: their temporary files are its own.
  copy->editTable = nullptr;
  copy->editCount = copy->editCountAllocated = copy->largestTemp = 0;
  copy->fileSpec = nullptr;
  copy->frameTable = nullptr;
  // All owned pointers are null before the first copy is made. If one of the copies fails,
  // FreeClipQk then releases only what the clone really owns and not the original's memory.
  copy->formatOptions = nullptr;
  bool ok = true;
  if (clip->fileSpec) ok = (copy->fileSpec = CopyFileSpecQk(clip->fileSpec)) != nullptr;
  if (ok && clip->frameTable && clip->frameTableCount > 0) {
    copy->frameTable = static_cast<LONG*>(AllocMemoryQk((size_t)clip->frameTableCount * sizeof(LONG), 0));
    ok = copy->frameTable != nullptr;
    if (ok) memcpy(copy->frameTable, clip->frameTable, (size_t)clip->frameTableCount * sizeof(LONG));
  }
  if (ok && clip->formatOptions && clip->formatOptionsSize > 0) {
    copy->formatOptions = AllocMemoryQk((size_t)clip->formatOptionsSize, 0);
    ok = copy->formatOptions != nullptr;
    if (ok) memcpy(copy->formatOptions, clip->formatOptions, (size_t)clip->formatOptionsSize);
  }
  if (!ok) {
    FreeClipQk(copy);
    return nullptr;
  }
  return copy;
}

QkClip* OpenClipQk(QkFileSpec spec, const TagItem* tags) {
  gLastError = 0;
  if (!spec) {
    gLastError = QK_ERR_UNREADABLE;
    return nullptr;
  }
  QkClip* clip = AllocClip();
  if (!clip) {
    gLastError = QK_ERR_UNREADABLE;
    return nullptr;
  }
  clip->fileSpec = CopyFileSpecQk(spec);
  // Without either tag the files beside this one decide. The wish for a sequence wins here when
  // both tags are given.
  int wish = FindTagItem(tags, QK_TAG_CLIP_SEQUENCE) ? 1 : (FindTagItem(tags, QK_TAG_CLIP_SINGLE) ? 0 : -1);
  Opened o;
  o.countLater = FindTagItem(tags, QK_TAG_CLIP_COUNT_LATER) != nullptr;
  if (!clip->fileSpec || !OpenFootage(clip, wish, &o) || !ApplyFootage(clip, &o)) {
    // FreeClipQk runs clean-up code of its own, so the error is saved across it. A 0 becomes
    // QK_ERR_UNREADABLE, so that a failed open does not report success.
    LONG error = gLastError ? gLastError : QK_ERR_UNREADABLE;
    FreeClipQk(clip);
    gLastError = error;
    return nullptr;
  }
  clip->referenceWidth = clip->outputWidth = clip->width;
  clip->referenceHeight = clip->outputHeight = clip->height;
  return clip;
}

// Re-opening keeps what the user or the project set (rates, fields, alpha, frame table, the
// frame count field, edits); only the decoder and what it alone knows come from the file.
QkClip* OpenClipQk(QkClip* clip, const TagItem* tags) {
  gLastError = 0;
  if (!clip) return nullptr;
  // Nothing to decode for a colour clip, and nothing to reload when a reader is still there; both
  // are simply marked open.
  if (!clip->fileSpec || Priv(clip)->reader) {
    clip->open = 1;
    return clip;
  }
  // A record already known as a sequence opens as one again even if only one of its files is left,
  // unless a single file is asked for.
  int wish = FindTagItem(tags, QK_TAG_CLIP_SINGLE) ? 0
             : (clip->isSequence || FindTagItem(tags, QK_TAG_CLIP_SEQUENCE)) ? 1 : -1;
  Opened o;
  if (!OpenFootage(clip, wish, &o)) {
    clip->open = 0;
    return nullptr;
  }
  // A record whose file changed size would no longer fit the program's bitmaps.
  if (o.info.width != clip->width || o.info.height != clip->height) {
    clip->open = 0;
    gLastError = QK_ERR_UNREADABLE;
    return nullptr;
  }
  if (!clip->frameTable && o.sequence && !StoreFrameTable(clip, o.table)) {
    gLastError = QK_ERR_UNREADABLE;
    return nullptr;
  }
  if (o.sequence) clip->isSequence = 1;
  clip->frameCount = o.info.frames;
  // A length the user shortened survives: 50 stays 50 in a file of 100 frames, while 120 is cut to
  // 100.
  if (clip->frames <= 0 || clip->frames > clip->frameCount) clip->frames = clip->frameCount;
  // countLater was left off for this open, so the count in o.info is taken as final.
  Priv(clip)->countPending = false;
  if (!clip->format) clip->format = FormatForName(o.info.formatName, o.ext);
  clip->flags = (clip->flags & ~QK_CLIP_GBUFFERS) | (o.info.hasGBuffers ? (ULONG)QK_CLIP_GBUFFERS : 0u);
  Priv(clip)->reader = std::move(o.reader);
  Priv(clip)->paths = std::move(o.paths);
  clip->open = 1;
  return clip;
}

LONG ClipFrameCountQk(QkClip* clip) {
  if (!clip) return 0;
  ClipPriv* p = Priv(clip);
  if (!p->countPending) return clip->frameCount;
  // Cleared before the work starts, so counting is attempted once. After a failure the clip keeps
  // a count of 0 and later calls return that at once instead of decoding the file again.
  p->countPending = false;
  LONG error = 0;
  LONG count = 0;
  if (p->reader) {
    count = p->reader->CountFrames(&error);
  } else if (OpenClipQk(clip, nullptr)) {
    // Closed before it was counted: counted by an open of its own, and left closed.
    count = clip->frameCount;
    CloseClipQk(clip);
  } else {
    error = gLastError;
  }
  if (count <= 0) {
    gLastError = error ? error : QK_ERR_UNREADABLE;
    count = 0;
  }
  // Replaces frames as well as frameCount, so whatever length was set while the count was pending
  // is overwritten.
  clip->frameCount = clip->frames = count;
  return count;
}

// Releases the decoder but keeps the record, its edits and its temporary files, so a later read
// can open it again through EnsureOpen. Outstanding begin calls are forgotten, as ioDepth goes
// back to 0.
void CloseClipQk(QkClip* clip) {
  if (!clip) return;
  // An output still being written is completed with what it holds.
  if (Priv(clip)->writer) {
    if (!Priv(clip)->writer->Finish()) DebugTraceQk("output %s not completed", clip->fileSpec ? clip->fileSpec : "");
    Priv(clip)->writer.reset();
  }
  // From here on the clip is treated as ordinary footage: with the flag cleared, EnsureOpen opens
  // the file just written when a frame is asked for.
  Priv(clip)->writing = false;
  Priv(clip)->reader.reset();
  clip->open = 0;
  clip->ioDepth = 0;
}

// The order matters. The temporary files are found through the edit table and named with the
// private serial, so they go before either is freed, and the record leaves gClips before its
// memory is released.
void FreeClipQk(QkClip* clip) {
  if (!clip) return;
  CloseClipQk(clip);
  DeleteTempFrames(clip);
  QkFreeRamFramesQk(clip);
  gClips.erase(clip);
  delete Priv(clip);
  FreeFileSpecQk(clip->fileSpec);
  FreeMemoryQk(clip->frameTable);
  FreeMemoryQk(clip->editTable);
  FreeMemoryQk(clip->formatOptions);
  FreeMemoryQk(clip);
}

// Removes open outputs and temporary files but frees no record, so pointers held elsewhere stay
// valid. Calling FreeClipQk in this loop would erase from the set being walked.
void QkCloseAllClipsQk() {
  for (QkClip* clip : gClips) {
    CloseClipQk(clip);
    DeleteTempFrames(clip);
  }
}

// Begin and end calls nest through ioDepth, and only the end that brings it to 0 completes an
// output. Each successful begin therefore needs its own end; a failed one is not counted.
int BeginClipIOQk(QkClip* clip, const TagItem*) {
  if (!clip) return 0;
  if (!EnsureOpen(clip)) return 0;
  clip->open = 1;
  ++clip->ioDepth;
  return 1;
}

int EndClipIOQk(QkClip* clip, const TagItem*) {
  if (!clip) return 0;
  if (clip->ioDepth > 0) --clip->ioDepth;
  // The last end of an output's I/O completes the file: 0 when that failed.
  if (clip->ioDepth == 0 && Priv(clip)->writer) {
    const bool finished = Priv(clip)->writer->Finish();
    Priv(clip)->writer.reset();
    return finished ? 1 : 0;
  }
  return 1;
}

// Hands out the slot itself, so the caller can place a writer in it. The clip owns that writer
// from then on: EndClipIOQk or CloseClipQk finishes and destroys it. The reference is valid only
// as long as the clip.
std::unique_ptr<QkClipWriter>& QkClipWriterSlotQk(QkClip* clip) { return Priv(clip)->writer; }
bool& QkClipWritingQk(QkClip* clip) { return Priv(clip)->writing; }

// ---------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------

int GetFrameQk(QkClip* clip, QkBitmap* bitmap, const QkTime* time, const QkTime* duration) {
  gLastError = 0;
  // The bitmap must be 32 bits deep and exactly the clip's size; nothing is scaled here. A
  // mismatch returns 0 and leaves the last error at 0.
  if (!clip || !bitmap || !bitmap->base || bitmap->depth != 32 || bitmap->width != clip->width ||
      bitmap->height != clip->height)
    return 0;
  LONG c = 0;
  bool secondHalf = false;
  if (!FramePosition(clip, time, &c, &secondHalf)) return 0;
  // Frames past the first are placed within the count, which is waited for then.
  if (c != 0 && Priv(clip)->countPending) {
    ClipFrameCountQk(clip);
    if (!FramePosition(clip, time, &c, &secondHalf)) return 0;
  }
  if (!ReadClipFrame(clip, c, bitmap)) return 0;
  if (IsHalfFrame(clip, duration) && clip->fieldOrder != QK_FIELDS_NONE) {
    // Parity 0 is the even rows, the upper field. For an upper-first clip the first half of a
    // frame shows the even rows and the second half the odd ones; for lower-first it is the other
    // way round.
    int first = clip->fieldOrder == QK_FIELDS_UPPER_FIRST ? 0 : 1;
    KeepField(bitmap, secondHalf ? 1 - first : first);
  }
  return 1;
}

// Names the file of a temporary frame by process, clip serial and number without its sign: process
// 4321, serial 7, frame -3 gives "velmo-4321-7-3.frame". Programs sharing a scratch folder thus
// keep apart. The caller frees the result; null when no scratch folder is set.
QkFileSpec Make_TempName(QkClip* clip, LONG number, LONG) {
  if (!clip) return nullptr;
  QkFileSpec folder = GetScratchDirQk();
  if (!folder && GetEnvironmentQk()) folder = GetEnvironmentQk()->scratchFolder;
  if (!folder) return nullptr;
  char name[96];
  snprintf(name, sizeof name, "velmo-%ld-%llu-%lld.frame", (long)getpid(), (unsigned long long)Priv(clip)->serial,
           (long long)std::llabs((long long)number));
  return MakeFileSpecInQk(folder, name);
}

// Gives the path of another frame in the same sequence, keeping folder, prefix, suffix and
// padding. It does not check whether that file exists, and returns null when the name holds no
// usable number.
QkFileSpec SequenceNumber_to_Name(QkFileSpec spec, LONG number) {
  if (!spec) return nullptr;
  NumberedName n;
  if (!SplitNumbered(FileSpecToDosQk(spec), &n)) return nullptr;
  return MakeFileSpecQk(NumberedPath(n, number).c_str());
}

// Stores the bitmap as the content of one or more frames without touching the footage: the pixels
// go to temporary files and the edit table is changed to point at them. A duration spanning
// several frames gives each of them the same picture.
int ModifyFrameQk(QkClip* clip, QkBitmap* bitmap, const QkTime* start, const QkTime* duration) {
  ClipFrameCountQk(clip);
  if (!clip || !bitmap || !bitmap->base || bitmap->depth != 32 || bitmap->width != clip->width ||
      bitmap->height != clip->height || clip->frameCount <= 0)
    return 0;
  LONG c = 0;
  bool half = false;
  if (!FramePosition(clip, start, &c, &half)) return 0;
  // Reads clamp to the clip; a write outside it is an error.
  double pos = start ? (start->rate > 0 ? start->value / start->rate * clip->rate : start->value) : 0.0;
  // FramePosition has already clamped the frame, so the unclamped position is worked out again to
  // notice a start before or after the clip.
  if (pos < -1e-6 || std::floor(pos + 1e-6) >= clip->frameCount) return 0;
  LONG count = 1;
  if (duration && duration->rate > 0 && duration->value > 0) {
    double frames = duration->value / duration->rate * (clip->rate > 0 ? clip->rate : 1.0);
    // Rounds to whole frames but writes at least one, so half a frame's duration still changes a
    // whole frame. The line after the block cuts a span that runs past the end.
    count = std::max<LONG>(1, (LONG)std::llround(frames));
  }
  count = std::min<LONG>(count, clip->frameCount - c);

  std::vector<std::pair<LONG, LONG>> pairs;
  if (clip->editTable && clip->editCount > 0) {
    LONG covered = 0;
    for (LONG i = 0; i < clip->editCount; ++i) {
      pairs.emplace_back(clip->editTable[2 * i], clip->editTable[2 * i + 1]);
      covered += std::max<LONG>(0, clip->editTable[2 * i + 1]);
    }
    // Frames beyond the table stand for themselves in ResolveFrame. Here they need a pair of their
    // own so the search below can find and split them: a table covering 6 of 10 frames gets (6,4)
    // added.
    if (covered < clip->frameCount) pairs.emplace_back(covered, clip->frameCount - covered);
  } else {
    pairs.emplace_back(0, clip->frameCount);
  }

  // Works on a copy of the counter; the clip's own value moves on only when the new table is in
  // place.
  LONG largest = clip->largestTemp;
  std::vector<LONG> written;  // new temporary numbers, removed again on failure
  for (LONG k = 0; k < count; ++k) {
    LONG frame = c + k;
    // Find the pair holding the frame.
    LONG at = 0;
    // The search starts from the front for each frame because a split in the previous round may
    // have changed the pairs and their positions.
    size_t i = 0;
    for (; i < pairs.size(); ++i) {
      if (frame < at + pairs[i].second) break;
      at += pairs[i].second;
    }
    if (i == pairs.size()) break;
    LONG a = pairs[i].first, b = pairs[i].second, off = frame - at;
    if (a < 0) {
      // Already a temporary frame of ours: replace its file.
      if (!WriteTempFrame(clip, a - off, bitmap)) goto failed;
      continue;
    }
    LONG number = -(largest + 1);
    if (!WriteTempFrame(clip, number, bitmap)) goto failed;
    written.push_back(number);
    ++largest;
    // Cuts the pair around the frame. With (0,10), frame 4 and no temporary frames so far, the
    // result is (0,4), (-1,1), (5,5). At frame 0 the first piece has length 0 and is dropped by
    // the clean-up below.
    std::vector<std::pair<LONG, LONG>> split = {{a, off}, {number, 1}, {a + off + 1, b - off - 1}};
    pairs.erase(pairs.begin() + (long)i);
    pairs.insert(pairs.begin() + (long)i, split.begin(), split.end());
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](auto& pr) { return pr.second <= 0; }), pairs.end());
  }
  if (!StoreTable(clip, pairs)) goto failed;
  clip->largestTemp = largest;
  return 1;

failed:
  // The clip's table does not mention these new files yet, so DeleteTempFrames could not find them
  // later; they have to be removed here.
  for (LONG n : written) {
    QkFileSpec spec = Make_TempName(clip, n, 0);
    if (spec) DeleteFileQk(spec);
    FreeFileSpecQk(spec);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Options and guesses
// ---------------------------------------------------------------------------------------

void SetClipOptionsQk(QkClip* clip, const TagItem* tags) {
  // Values outside the accepted range fall back to 0 rather than being refused, and unknown tags
  // are passed over. The output size is worked out again on each call, even when no size tag is
  // given.
  if (!clip) return;
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    LONG v = (LONG)t->ti_Data;
    switch (t->ti_Tag) {
      case QK_TAG_FIELD_ORDER: clip->fieldOrder = (v >= 0 && v <= 2) ? v : 0; break;
      case QK_TAG_PULLDOWN: clip->pullDown = (v >= 0 && v <= 5) ? v : 0; break;
      case QK_TAG_SIZE_MODE: clip->sizeMode = (v >= 0 && v <= 4) ? v : 0; break;
      case QK_TAG_CUSTOM_WIDTH: clip->customWidth = v; break;
      case QK_TAG_CUSTOM_HEIGHT: clip->customHeight = v; break;
      case QK_TAG_REFERENCE_WIDTH: clip->referenceWidth = v; break;
      case QK_TAG_REFERENCE_HEIGHT: clip->referenceHeight = v; break;
      default: break;
    }
  }
  // Without fields there is no pull-down.
  if (clip->fieldOrder == QK_FIELDS_NONE) clip->pullDown = 0;
  // The scaled sizes start from the reference size, or from the clip's own where none is set. 1920
  // x 1080 becomes 480 x 270 at a quarter. In custom mode a missing width or height keeps the
  // reference value, and the result is at least 1 x 1.
  LONG w = clip->referenceWidth > 0 ? clip->referenceWidth : clip->width;
  LONG h = clip->referenceHeight > 0 ? clip->referenceHeight : clip->height;
  switch (clip->sizeMode) {
    case QK_SIZE_HALF: w /= 2; h /= 2; break;
    case QK_SIZE_QUARTER: w /= 4; h /= 4; break;
    case QK_SIZE_MINI: w /= 8; h /= 8; break;
    case QK_SIZE_CUSTOM:
      if (clip->customWidth > 0) w = clip->customWidth;
      if (clip->customHeight > 0) h = clip->customHeight;
      break;
    default: break;
  }
  clip->outputWidth = std::max<LONG>(1, w);
  clip->outputHeight = std::max<LONG>(1, h);
}

namespace {

// Ties a scratch bitmap to the scope, so the early returns in the guesses do not leak it. b is
// null when the allocation failed and has to be checked before use.
struct FrameBitmap {
  QkBitmap* b = nullptr;
  explicit FrameBitmap(const QkClip* clip) : b(AllocBitmapQk(clip->width, clip->height, 32)) {}
  ~FrameBitmap() { FreeBitmapQk(b); }
};

// Unlike GetFrameQk it refuses a frame outside the clip instead of clamping, so a guess is not
// based on the last frame read repeatedly.
bool ReadForGuess(QkClip* clip, LONG c, QkBitmap* b) {
  if (!b || c < 0 || c >= clip->frameCount) return false;
  return ReadClipFrame(clip, c, b);
}

}  // namespace

int GuessAlphaQk(QkClip* clip) {
  // Judges by frame 0 alone, edits included. On a return of 0 the clip's alpha settings have not
  // been touched.
  if (!clip || !clip->fileSpec || clip->depth != 32) return 0;
  FrameBitmap frame(clip);
  if (!ReadForGuess(clip, 0, frame.b)) return 0;
  bool partial = false, colourAboveAlpha = false;
  for (LONG y = 0; y < frame.b->height; ++y) {
    const UBYTE* p = frame.b->base + (size_t)y * frame.b->rowBytes;
    for (LONG x = 0; x < frame.b->width; ++x, p += 4) {
      if (p[0] != 255) partial = true;
      // One colour value above its alpha is enough to rule out premultiplication: alpha 128 with
      // red 200 can only be straight colour, while alpha 128 with red 100 fits both.
      if (p[1] > p[0] || p[2] > p[0] || p[3] > p[0]) colourAboveAlpha = true;
    }
  }
  if (!partial) {
    clip->alphaMode = QK_ALPHA_COLOR;
    clip->premultiplied = 0;
    return 1;
  }
  // Colour never above alpha is what premultiplication over black leaves.
  clip->alphaMode = QK_ALPHA_COLOR_ALPHA;
  clip->invertedAlpha = 0;
  clip->premultiplied = colourAboveAlpha ? 0 : 1;
  if (clip->premultiplied) {
    clip->color[0] = clip->color[1] = clip->color[2] = 0.0;
  }
  return 1;
}

int GuessPullDownQk(QkClip* clip) {
  ClipFrameCountQk(clip);
  if (!clip || !clip->fileSpec || clip->fieldOrder == QK_FIELDS_NONE || clip->frameCount < 5 || clip->height < 4)
    return 0;
  FrameBitmap frame(clip);
  if (!frame.b) return 0;
  // A frame whose two fields come from different film frames combs: rows differ from the
  // mean of their neighbours more than within one field.
  double comb[5];
  for (LONG k = 0; k < 5; ++k) {
    if (!ReadForGuess(clip, k, frame.b)) return 0;
    double across = 0, within = 0;
    // Starts and stops two rows from the edges, as the rows two above and two below are read as
    // well.
    for (LONG y = 2; y + 2 < frame.b->height; ++y) {
      const UBYTE* up = frame.b->base + (size_t)(y - 1) * frame.b->rowBytes;
      const UBYTE* mid = frame.b->base + (size_t)y * frame.b->rowBytes;
      const UBYTE* dn = frame.b->base + (size_t)(y + 1) * frame.b->rowBytes;
      const UBYTE* up2 = frame.b->base + (size_t)(y - 2) * frame.b->rowBytes;
      const UBYTE* dn2 = frame.b->base + (size_t)(y + 2) * frame.b->rowBytes;
      for (LONG x = 0; x < frame.b->width * 4; ++x) {
        // Byte 0 of each pixel is alpha, which says nothing about motion.
        if ((x & 3) == 0) continue;
        across += std::fabs(2.0 * mid[x] - up[x] - dn[x]);
        within += std::fabs(2.0 * mid[x] - up2[x] - dn2[x]);
      }
    }
    // Fine detail raises both sums, so the difference leaves mainly what comes from mixing two
    // moments in one frame.
    comb[k] = across - within;
  }
  // One entry for each place the five-frame cycle can start at, W for a whole frame and S for one
  // whose fields come from two film frames. Each pattern is the previous one shifted by one frame.
  static const char* const kPhases[5] = {"WWWSS", "WWSSW", "WSSWW", "SSWWW", "SWWWS"};
  int best = -1;
  double bestScore = 0, second = 0;
  for (int p = 0; p < 5; ++p) {
    double s = 0, w = 0;
    for (int k = 0; k < 5; ++k) (kPhases[p][k] == 'S' ? s : w) += comb[k];
    // The mean of the two S frames minus the mean of the three W frames. Combs of 0, 0, 6, 6, 0
    // score 12/2 - 0 = 6 for "WWSSW", but only 6/2 - 6/3 = 1 for "WSSWW".
    double score = s / 2 - w / 3;
    if (best < 0 || score > bestScore) {
      second = best < 0 ? score : bestScore;
      bestScore = score;
      best = p;
    } else if (score > second) {
      second = score;
    }
  }
  // No motion or no clear cadence: the mixed frames must stand out from the whole ones by
  // a few percent of the frames' own detail, and from every other phase.
  double scale = 0;
  for (double v : comb) scale += std::fabs(v) / 5;
  // Five equal combs, as a still picture gives, cancel to a score of 0, and the <= turns that away
  // even when scale is 0 too.
  if (best < 0 || bestScore <= 0.03 * scale || bestScore < 1.5 * std::max(second, 0.0)) return 0;
  // Phases are stored as 1 to 5, the range SetClipOptionsQk accepts, since 0 stands for no
  // pull-down.
  clip->pullDown = best + 1;
  clip->videoRate = clip->rate;
  return 1;
}

// ---------------------------------------------------------------------------------------
// G-buffers
// ---------------------------------------------------------------------------------------

namespace {
// Bytes per pixel of each G-buffer channel. AllocGBufferQk takes its sizes from here, so a buffer
// filled for a channel has to use this layout.
LONG SlotBytes(LONG channel) {
  switch (channel) {
    case 0: return 4;   // Z
    case 2: return 2;   // object id
    case 3: return 8;   // UV (two floats)
    case 4: return 4;   // normal (packed)
    case 5: return 4;   // colour
    default: return 1;  // material id, coverage, others
  }
}
}  // namespace

QkGBuffer* AllocGBufferQk(LONG channel, LONG width, LONG height) {
  if (channel < 0 || channel > 7 || width <= 0 || height <= 0) return nullptr;
  LONG bpp = SlotBytes(channel);
  // Multiplied in 64 bits so that large sizes are seen: 32768 x 16384 UV pixels of 8 bytes are 4
  // GiB and are refused. Within the limit, rowBytes fits a LONG as well.
  if ((uint64_t)width * (uint64_t)height * (uint64_t)bpp > (uint64_t)INT32_MAX) return nullptr;
  auto* g = static_cast<QkGBuffer*>(AllocMemoryQk(sizeof(QkGBuffer), 1));
  if (!g) return nullptr;
  g->base = static_cast<UBYTE*>(AllocMemoryQk((size_t)width * (size_t)height * (size_t)bpp, 1));
  if (!g->base) {
    FreeMemoryQk(g);
    return nullptr;
  }
  g->channel = channel;
  g->width = width;
  g->height = height;
  g->bytesPerPixel = bpp;
  g->rowBytes = width * bpp;
  return g;
}

void FreeGBufferQk(QkGBuffer* buffer) {
  if (!buffer) return;
  FreeMemoryQk(buffer->base);
  FreeMemoryQk(buffer);
}

// Frees the eight buffers but not the array, which stays the caller's. The entries are set to
// null, so the array can be filled again or passed here once more.
void FreeGBufferArrayQk(QkGBuffer** array) {
  if (!array) return;
  for (int i = 0; i < 8; ++i) {
    FreeGBufferQk(array[i]);
    array[i] = nullptr;
  }
}

// Returns a new buffer and leaves the source to its owner. Each pixel is copied whole from the
// nearest source position, without blending, because averaged object ids or packed normals would
// name something else.
QkGBuffer* ScaleGBufferQk(const QkGBuffer* buffer, LONG width, LONG height) {
  if (!buffer) return nullptr;
  QkGBuffer* g = AllocGBufferQk(buffer->channel, width, height);
  if (!g) return nullptr;
  const LONG bpp = buffer->bytesPerPixel;
  for (LONG y = 0; y < height; ++y) {
    LONG sy = (LONG)(((int64_t)y * buffer->height) / height);
    const UBYTE* src = buffer->base + (size_t)sy * buffer->rowBytes;
    UBYTE* dst = g->base + (size_t)y * g->rowBytes;
    for (LONG x = 0; x < width; ++x) {
      // The 64-bit product keeps wide buffers from overflowing. Going from 4 columns to 2, x = 1
      // reads column 1 * 4 / 2 = 2.
      LONG sx = (LONG)(((int64_t)x * buffer->width) / width);
      memcpy(dst + (size_t)x * bpp, src + (size_t)sx * bpp, (size_t)bpp);
    }
  }
  return g;
}

int GetGBuffersQk(QkClip* clip, ULONG mask, QkGBuffer** array, const QkTime* time, const QkTime*,
                  const TagItem* tags) {
  if (!clip || !array) return 0;
  // Cleared before any further check, so after a failure or for a clip without G-buffers the
  // caller can still pass the array to FreeGBufferArrayQk. Having none is no error: the call
  // returns 1 with empty slots.
  for (int i = 0; i < 8; ++i) array[i] = nullptr;
  if (!mask || !(clip->flags & QK_CLIP_GBUFFERS) || !clip->fileSpec) return 1;
  LONG w = (LONG)GetTagData(tags, QK_TAG_GBUFFER_WIDTH, (uintptr_t)clip->width);
  LONG h = (LONG)GetTagData(tags, QK_TAG_GBUFFER_HEIGHT, (uintptr_t)clip->height);
  if (w <= 0 || h <= 0) return 0;
  LONG c = 0;
  bool half = false;
  if (!FramePosition(clip, time, &c, &half)) return 0;
  FrameSource src = ResolveFrame(clip, c);
  if (src.temp) return 1;  // a painted-over frame keeps no G-buffers
  if (!EnsureOpen(clip)) return 0;
  QkGBuffer* found[8] = {};
  LONG error = 0;
  if (!Priv(clip)->reader->ReadGBuffers(src.number, mask, found, &error)) {
    // The reader may have filled some channels before it failed; they are freed here because the
    // caller's array has not received them.
    FreeGBufferArrayQk(found);
    gLastError = error ? error : QK_ERR_UNREADABLE;
    return 0;
  }
  for (int i = 0; i < 8; ++i) {
    if (!found[i]) continue;
    // A buffer of the wanted size passes to the caller as it is; otherwise the caller gets a
    // scaled copy and the original is freed here. In both cases the caller owns what ends up in
    // array.
    if (found[i]->width == w && found[i]->height == h) {
      array[i] = found[i];
    } else {
      array[i] = ScaleGBufferQk(found[i], w, h);
      FreeGBufferQk(found[i]);
    }
  }
  return 1;
}
