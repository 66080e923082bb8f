#include "document/project.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/bitmaps.h"
#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "core/reports.h"
#include "core/stringids.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "document/undo.h"

ProjectVersion ProjectFileVersion = CurrentProjectVersion;
LONG ProjectSaveMode = 0;
double ImportScale[2] = {1.0, 1.0};
LONG ImportIdBase = 0;

bool ProjectVersionAtLeast(LONG major, LONG minor) {
  return ProjectFileVersion.major > major || (ProjectFileVersion.major == major && ProjectFileVersion.minor >= minor);
}

namespace {

const char* const kBadFormat = "Bad File Format!!";
const char* const kNewerVersion = "This project was saved with a newer version of Velmo.\nI cannot load this file.";
const char* const kCannotFind = "Can't find file!";
const char* const kSaveFailed = "Save failed";
const char* const kRescale = "Do you wish to rescale the objects to fit the document size?";
const char* const kImportStep = "Import Project";

// Only the flags that describe the document travel in a project; what a command, a job or a
// gesture has under way (changed, clip held open, renders, tracking, committing) does not.
constexpr ULONG kProjectFlags = DOC_LOCKED_AT_FRAME | DOC_AUTO_OBJECT_DURATIONS | DOC_COMMIT_ON_FRAME | DOC_MARQUEE_OFF |
                                DOC_NO_BACKGROUND | DOC_FIELD_RENDERING;
// Documents a project may ask for: larger ones are damage, not a size to allocate.
constexpr LONG kLargestSide = 16384;
constexpr int64_t kLargestFrame = (int64_t)8192 * 8192;
constexpr LONG kLargestFrameCount = 10000000;
// Groups inside groups deeper than this are damage (each level reads on the stack).
constexpr int kDeepestNesting = 64;
// The object flags a file gives an object: selection object, selected, automatic duration,
// visible, drop shadow on. The others (a valid cache, changed, an owned name, a restored
// member, kept by id) are the program's own: a file never sets them.
constexpr ULONG kFileObjectFlags = OBJECT_SELECTION | OBJECT_SELECTED | OBJECT_AUTO_DURATION | OBJECT_VISIBLE | OBJECT_SHADOW_ON;
// Marks of imported objects until the import's undo step takes them.
constexpr LONG kImportMark = 2;

const char kVdoc[4] = {'V', 'D', 'O', 'C'};

bool Is(const char id[4], const char* name) { return memcmp(id, name, 4) == 0; }
LONG Here(QkFileInfo* f) { return SeekFileQk(f, 0, QK_SEEK_CURRENT); }
LONG Padded(LONG length) { return length + (length & 1); }

// The ends of the chunks being read, innermost last.
std::vector<LONG> Limits;
struct ChunkLimit {
  explicit ChunkLimit(LONG end) { Limits.push_back(end); }
  ~ChunkLimit() { Limits.pop_back(); }
};
int NestingDepth = 0;
// The ids each object being read has taken for itself and its groups, innermost last.
std::vector<std::unordered_set<LONG>> IdsTaken;

struct Chunk {
  char id[4];
  LONG at, data, length, next;
};

enum class Walk { End, Chunk, Damaged };

// The chunk header at `at`, checked against the region it sits in.
Walk ChunkAt(QkFileInfo* f, LONG at, LONG end, Chunk* c) {
  if ((int64_t)at + 8 > end) return Walk::End;
  if (SeekFileQk(f, at, QK_SEEK_START) < 0) return Walk::Damaged;
  if (ReadChunkId(f, c->id) != 4 || ReadLongBE(f, &c->length) != 4) return Walk::Damaged;
  c->at = at;
  c->data = at + 8;
  if (c->length < 0 || (int64_t)c->data + c->length > end) return Walk::Damaged;
  const int64_t next = (int64_t)c->data + Padded(c->length);
  c->next = (LONG)(next > end ? end : next);
  return Walk::Chunk;
}

// Calls each(chunk) for every top-level chunk until it returns false; Damaged when a chunk
// does not fit the file.
template <class F>
Walk WalkChunks(QkFileInfo* f, F each) {
  const LONG size = FileSizeQk(f);
  Chunk c;
  for (LONG at = 8;; at = c.next) {
    const Walk w = ChunkAt(f, at, size, &c);
    if (w != Walk::Chunk) return w;
    if (!each(c)) return Walk::Chunk;
  }
}

// Every top-level chunk fits the file: checked before any of them is read.
bool WellFormed(QkFileInfo* f) {
  return WalkChunks(f, [](const Chunk&) { return true; }) != Walk::Damaged;
}

bool IsContentChunk(const char id[4]) {
  return Is(id, "CHNL") || Is(id, "CHHD") || Is(id, "SHAP") || Is(id, "OPER") || Is(id, "FRMS") || Is(id, "OBJT");
}

// Pass 2: every CDOC chunk before the content opens its clone-source document, looked for
// beside the project too. A source that cannot be opened has been said; the objects that
// clone from it are read without it, so the project still opens.
void ReadCloneSourceChunks(QkFileInfo* file, QkFileSpec spec) {
  QkFileSpec projectSpec = CopyFileSpecQk(spec);
  WalkChunks(file, [&](const Chunk& c) {
    if (IsContentChunk(c.id)) return false;
    if (Is(c.id, "CDOC")) {
      ChunkLimit limit(c.data + c.length);
      DocumentServices.LoadCloneSourceDocuments(file, c.length, projectSpec);
    }
    return true;
  });
  FreeFileSpecQk(projectSpec);
}

// --- The header ---------------------------------------------------------------------------

// 32-bit fields swapped on reading: 0, 4, 8 and the runs below (first, last offset).
const LONG kLongRuns[][2] = {{0, 8}, {76, 104}, {116, 152}, {164, 172}, {184, 208}, {220, 240}, {264, 300}};
const LONG kShortRuns[][2] = {{108, 114}, {156, 162}, {212, 218}};


// What the header holds, in this machine's order.
struct Header {
  UBYTE raw[PROJECT_HEADER_BYTES];
  LONG Long(LONG at) const {
    LONG v;
    memcpy(&v, raw + at, 4);
    return v;
  }
  UWORD Short(LONG at) const {
    UWORD v;
    memcpy(&v, raw + at, 2);
    return v;
  }
  void SetLong(LONG at, LONG v) { memcpy(raw + at, &v, 4); }
  void SetShort(LONG at, UWORD v) { memcpy(raw + at, &v, 2); }
  double Fixed(LONG at) const { return Long(at) / 65536.0; }
  void SetFixed(LONG at, double v) { SetLong(at, (LONG)std::trunc(v * 65536.0)); }
  // A pixel aspect kept in 16.16 (0: square): the value known already (the footage's own)
  // when the file holds its 16.16 form, else the shortest decimal that gives what the file
  // holds, so that 0.9 comes back 0.9 and the picture is drawn as it was saved.
  double PixelAspect(LONG at, double known) const {
    const LONG stored = Long(at);
    if (stored == 0) return 1.0;
    auto fixed = [](double v) { return (LONG)std::trunc(v * 65536.0); };
    if (known > 0 && std::isfinite(known) && fixed(known) == stored) return known;
    for (double scale = 10; scale <= 1e6; scale *= 10) {
      const double v = std::round(Fixed(at) * scale) / scale;
      if (fixed(v) == stored) return v;
    }
    return Fixed(at);
  }
  double Color(LONG at) const { return Short(at) / 65535.0; }
  void SetColor(LONG at, double v) {
    const double t = std::trunc((v < 0 ? 0 : v > 1 ? 1 : v) * 65535.0);
    SetShort(at, (UWORD)t);
  }
};

Channel* FirstChild(Channel* g) {
  MinNode* n = g->children.mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<Channel*>(n) : nullptr;
}
Channel* NextChild(Channel* c) {
  MinNode* n = c->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<Channel*>(n) : nullptr;
}

void SetDocumentName(Document* d, const char* name) {
  char* owned = DuplicateString(name);
  if (!owned) return;
  FreeMemoryQk(d->name);
  d->name = owned;
  d->node.ln_Name = owned;
  d->channels.name = owned;
}

void ProjectName(QkFileSpec spec, char out[256]) {
  out[0] = 0;
  if (spec) GetFileNameQk(spec, out);
  if (!out[0]) snprintf(out, 256, "%s", GetStringQk(STR_UNTITLED));
}

bool ReadHeaderChunk(QkFileInfo* f, const Chunk& vlmo, Header* h) {
  if (vlmo.length < PROJECT_HEADER_BYTES || SeekFileQk(f, vlmo.data, QK_SEEK_START) < 0) return false;
  if (ReadFileQk(f, h->raw, PROJECT_HEADER_BYTES) != PROJECT_HEADER_BYTES) return false;
  SwapProjectHeader(h->raw);
  return true;
}

// Versions begin at 1.0: anything before is no version a writer wrote.
bool KnownVersion(const Header& h) { return h.Long(0) >= 1 && h.Long(4) >= 0; }

bool NewerThanWritten(const Header& h) {
  const LONG major = h.Long(0), minor = h.Long(4);
  return major > CurrentProjectVersion.major || (major == CurrentProjectVersion.major && minor > CurrentProjectVersion.minor);
}

bool SaneDocumentSize(const Header& h) {
  const LONG w = h.Long(76), hh = h.Long(80), frames = h.Long(84);
  return w >= 1 && hh >= 1 && w <= kLargestSide && hh <= kLargestSide && (int64_t)w * hh <= kLargestFrame && frames >= 1 &&
         frames <= kLargestFrameCount && h.Long(132) > 0;
}

// Versions up to 2.1 kept one alpha value where the alpha mode and premultiplied are now.
void ConvertOldAlpha(Header* h, LONG alphaAt, LONG premultipliedAt) {
  const LONG old = h->Long(alphaAt);
  h->SetLong(alphaAt, old == 0 ? QK_ALPHA_COLOR : QK_ALPHA_COLOR_ALPHA);
  h->SetLong(premultipliedAt, old == 1 ? 1 : 0);
}

void ApplyHeader(Document* d, const Header& h, LONG frameTableKept, LONG* frameTable, LONG frameTableCount) {
  d->flags = (d->flags & ~kProjectFlags) | ((ULONG)h.Long(96) & kProjectFlags);
  d->selectedFirst = h.Long(100);
  d->selectedLast = h.Long(104);
  d->footageRange.first = h.Long(124);
  d->footageRange.last = h.Long(128);
  d->footageRange.offset = h.Long(264);
  d->footageRange.clipLast = h.Long(268);
  if (QkClip* c = d->clip) {
    c->rate = h.Fixed(132);
    c->videoRate = h.Fixed(136);
    if (h.Long(172) > 0) c->frames = h.Long(172);
    c->fieldOrder = h.Long(140);
    c->pullDown = h.Long(144);
    c->alphaMode = h.Long(148);
    c->invertedAlpha = h.Long(152);
    for (int i = 0; i < 3; ++i) c->color[i] = h.Color(156 + 2 * i);
    c->pixelAspect = h.PixelAspect(164, c->pixelAspect);
    c->premultiplied = h.Long(168);
    if (frameTableKept && frameTable) {
      FreeMemoryQk(c->frameTable);
      c->frameTable = frameTable;
      c->frameTableCount = frameTableCount;
    } else {
      FreeMemoryQk(frameTable);
    }
  } else {
    FreeMemoryQk(frameTable);
  }
  d->movieRange.first = h.Long(184);
  d->movieRange.last = h.Long(188);
  if (QkClip* o = d->outputSettings) {
    o->alphaMode = h.Long(192);
    o->fieldOrder = h.Long(196);
    o->pullDown = h.Long(200);
    o->premultiplied = h.Long(204);
    o->invertedAlpha = h.Long(208);
    o->pixelAspect = h.Fixed(220);
    o->frameStart = h.Long(224);
    o->frameIncrement = h.Long(228);
    // A range from a file may run backwards or past what a count holds.
    const int64_t frames = (int64_t)d->movieRange.last - d->movieRange.first + 1;
    o->frameCount = o->frames = (LONG)(frames < 0 ? 0 : frames > 0x7fffffff ? 0x7fffffff : frames);
    if (ProjectVersionAtLeast(2, 4)) {
      o->sizeMode = h.Long(232);
      o->customWidth = h.Long(236);
      o->customHeight = h.Long(240);
      const TagItem tags[] = {{QK_TAG_REFERENCE_WIDTH, (uintptr_t)d->width},
                              {QK_TAG_REFERENCE_HEIGHT, (uintptr_t)d->height},
                              {TAG_DONE, 0}};
      SetClipOptionsQk(o, tags);
    }
  }
  for (int i = 0; i < 3; ++i) d->backgroundColor[i] = h.Color(108 + 2 * i);
  d->backgroundColor[3] = 0.0;
  d->packedColor = PackColor(d->backgroundColor);
  if (QkClip* o = d->outputSettings) {
    for (int i = 0; i < 3; ++i) o->color[i] = d->backgroundColor[i];
    o->color[3] = 1.0;
  }
  if (d->clip) d->clip->packedColor = d->packedColor;
  if (d->currentFrameBuffer) d->currentFrameBuffer->frameTime = -1.0;
}

void FillHeader(Document* d, Header* h) {
  memset(h->raw, 0, sizeof h->raw);
  h->SetLong(0, CurrentProjectVersion.major);
  h->SetLong(4, CurrentProjectVersion.minor);
  h->SetLong(8, 1);
  h->SetLong(76, d->width);
  h->SetLong(80, d->height);
  h->SetLong(84, d->timeRange.last + 1);
  h->SetLong(88, d->currentObject ? ObjectId(d->currentObject) : 0);
  h->SetLong(92, (LONG)std::trunc(d->currentTime));
  h->SetLong(96, (LONG)(d->flags & kProjectFlags));
  h->SetLong(100, d->selectedFirst);
  h->SetLong(104, d->selectedLast);
  for (int i = 0; i < 4; ++i) h->SetColor(108 + 2 * i, d->backgroundColor[i]);
  ProjectWindowState w{};
  const bool window = DocumentServices.GetProjectWindowState(d, &w) != 0;
  h->SetLong(116, w.fieldMode);
  h->SetLong(120, w.viewMode);
  h->SetLong(124, d->footageRange.first);
  h->SetLong(128, d->footageRange.last);
  if (const QkClip* c = d->clip) {
    h->SetFixed(132, c->rate);
    h->SetFixed(136, c->videoRate);
    h->SetLong(140, c->fieldOrder);
    h->SetLong(144, c->pullDown);
    h->SetLong(148, c->alphaMode);
    h->SetLong(152, c->invertedAlpha);
    for (int i = 0; i < 4; ++i) h->SetColor(156 + 2 * i, c->color[i]);
    h->SetFixed(164, c->pixelAspect);
    h->SetLong(168, c->premultiplied);
    h->SetLong(172, c->frames);
  }
  h->SetLong(184, d->movieRange.first);
  h->SetLong(188, d->movieRange.last);
  if (const QkClip* o = d->outputSettings) {
    h->SetLong(192, o->alphaMode);
    h->SetLong(196, o->fieldOrder);
    h->SetLong(200, o->pullDown);
    h->SetLong(204, o->premultiplied);
    h->SetLong(208, o->invertedAlpha);
    for (int i = 0; i < 4; ++i) h->SetColor(212 + 2 * i, o->color[i]);
    h->SetFixed(220, o->pixelAspect);
    h->SetLong(224, o->frameStart);
    h->SetLong(228, o->frameIncrement);
    h->SetLong(232, o->sizeMode);
    h->SetLong(236, o->customWidth);
    h->SetLong(240, o->customHeight);
  }
  h->SetLong(264, d->footageRange.offset);
  h->SetLong(268, d->footageRange.clipLast);
  h->SetLong(272, (LONG)w.flags);
  if (window) {
    h->SetLong(276, w.preceding);
    h->SetLong(280, w.successive);
    h->SetFixed(284, w.currentOpacity);
    h->SetFixed(288, w.precedingStart);
    h->SetFixed(292, w.precedingFade);
    h->SetFixed(296, w.successiveStart);
    h->SetFixed(300, w.successiveFade);
  }
  SwapProjectHeader(h->raw);
}

ProjectWindowState WindowStateOf(const Header& h) {
  ProjectWindowState w{};
  w.fieldMode = h.Long(116);
  w.viewMode = h.Long(120);
  w.flags = (ULONG)h.Long(272);
  // No more onion frames than the document has others: a header's two billion would be steps
  // of a frame-buffer loop.
  const LONG others = h.Long(84) > 1 ? h.Long(84) - 1 : 0;
  w.preceding = std::clamp<LONG>(h.Long(276), 0, others);
  w.successive = std::clamp<LONG>(h.Long(280), 0, others);
  w.currentOpacity = h.Fixed(284);
  w.precedingStart = h.Fixed(288);
  w.precedingFade = h.Fixed(292);
  w.successiveStart = h.Fixed(296);
  w.successiveFade = h.Fixed(300);
  return w;
}

// --- Footage --------------------------------------------------------------------------------

struct Footage {
  QkFileSpec spec = nullptr;    // what is opened: a sequence by its last file
  QkFileSpec stored = nullptr;  // a sequence's file as the project names it (found), or null
  LONG isSequence = 0;
  LONG* table = nullptr;
  LONG tableCount = 0;
  LONG tableKept = 0;
};

// The CLIP body: the footage's spec (found where it was or beside the project) and a
// sequence's frame-number table. False when the chunk is damaged; the spec null when the
// footage is nowhere.
bool ReadFootage(QkFileInfo* f, const Chunk& c, QkFileSpec project, LONG countField, Footage* out) {
  ChunkLimit limit(c.data + c.length);
  // From the chunk's start: the header read before leaves the file at the next chunk's id.
  if (SeekFileQk(f, c.data, QK_SEEK_START) < 0) return false;
  QkFileSpec folder = ProjectFolderSpec(project);
  struct FreeFolder {
    QkFileSpec& s;
    ~FreeFolder() { FreeFileSpecQk(s); }
  } freeFolder{folder};
  const TagItem first[] = {{QK_TAG_SPEC_IS_SEQUENCE, (uintptr_t)&out->isSequence},
                           {QK_TAG_SPEC_ASK, 0},
                           {QK_TAG_SPEC_PROJECT_FOLDER, (uintptr_t)&folder},
                           {QK_TAG_SPEC_SEARCH_BESIDE, 1},
                           {TAG_DONE, 0}};
  FreeFileSpecQk(ReadFileSpecQk(f, first));
  if (out->isSequence) {
    LONG bytes = 0;
    if (ReadLongBE(f, &bytes) != 4) return false;
    if (bytes != -1) {
      if (bytes < 0 || (bytes & 3) || bytes > ProjectChunkLeft(f)) return false;
      out->tableCount = bytes / 4;
      if (out->tableCount > 0) {
        out->table = static_cast<LONG*>(AllocMemoryQk(bytes, 0));
        if (!out->table) return false;
        for (LONG i = 0; i < out->tableCount; ++i)
          if (ReadLongBE(f, &out->table[i]) != 4) return false;
      }
    }
  }
  if (SeekFileQk(f, c.data, QK_SEEK_START) < 0) return false;
  // The table can only vouch for the entries it has.
  const LONG count = countField < out->tableCount ? countField : out->tableCount;
  const TagItem second[] = {{QK_TAG_SPEC_FRAME_TABLE, (uintptr_t)out->table},
                            {QK_TAG_SPEC_ASK, 0},
                            {QK_TAG_SPEC_TABLE_KEPT, (uintptr_t)&out->tableKept},
                            {QK_TAG_SPEC_FRAME_COUNT, (uintptr_t)(count > 0 ? count : 0)},
                            {QK_TAG_SPEC_PROJECT_FOLDER, (uintptr_t)&folder},
                            {QK_TAG_SPEC_SEARCH_BESIDE, 1},
                            {TAG_DONE, 0}};
  out->spec = ReadFileSpecQk(f, second);
  if (out->spec && !out->tableKept) {
    FreeMemoryQk(out->table);
    out->table = nullptr;
    out->tableCount = 0;
  }
  if (out->spec && out->isSequence) {
    const LONG number = out->table && out->tableCount > 0 ? out->table[out->tableCount - 1] : countField - 1;
    if (QkFileSpec last = SequenceNumber_to_Name(out->spec, number)) {
      out->stored = out->spec;
      out->spec = last;
    }
  }
  return true;
}

bool WriteFootage(QkFileInfo* f, const QkClip* clip) {
  const TagItem tags[] = {{QK_TAG_SPEC_IS_SEQUENCE, (uintptr_t)(clip->isSequence ? 1 : 0)}, {TAG_DONE, 0}};
  if (!WriteFileSpecQk(f, clip->fileSpec, tags)) return false;
  if (!clip->isSequence) return true;
  if (!clip->frameTable || clip->frameTableCount <= 0) return WriteLongBE(f, -1) != 0;
  if (!WriteLongBE(f, clip->frameTableCount * 4)) return false;
  for (LONG i = 0; i < clip->frameTableCount; ++i)
    if (!WriteLongBE(f, clip->frameTable[i])) return false;
  return true;
}

// --- Output format ----------------------------------------------------------------------------

bool ReadOutputFormat(QkFileInfo* f, const Chunk& c, Document* d) {
  QkClip* o = d->outputSettings;
  if (!o) return true;
  ChunkLimit limit(c.data + c.length);
  o->format = nullptr;
  LONG n = 0;
  if (ReadLongBE(f, &n) != 4 || n < 1 || n > 1024 || n > ProjectChunkLeft(f)) return false;
  char name[1025];
  if (ReadFileQk(f, name, n) != n) return false;
  name[n] = 0;
  // By name without regard to case (the list's lookup serves before the modules start, too).
  const QkFormat* found = FindFormatQk(name);
  if (!found) return true;
  o->format = found;
  LONG m = 0;
  if (ReadLongBE(f, &m) != 4 || m < 0 || m > ProjectChunkLeft(f)) return false;
  if (m > 0) {
    void* options = AllocMemoryQk(m, 0);
    if (!options) return false;
    if (ReadFileQk(f, options, m) != m) {
      FreeMemoryQk(options);
      return false;
    }
    FreeMemoryQk(o->formatOptions);
    o->formatOptions = options;
    o->formatOptionsSize = m;
  }
  LONG flag = 0;
  if (ReadLongBE(f, &flag) != 4) return false;
  if (flag) {
    const TagItem tags[] = {{QK_TAG_SPEC_ASK, 0}, {QK_TAG_SPEC_MAY_BE_MISSING, 1}, {TAG_DONE, 0}};
    QkFileSpec spec = ReadFileSpecQk(f, tags);
    if (!spec) return false;
    FreeFileSpecQk(o->fileSpec);
    o->fileSpec = spec;
  }
  return true;
}

bool WriteOutputFormat(QkFileInfo* f, const QkClip* o) {
  const char* name = o->format->name ? o->format->name : "";
  const LONG n = (LONG)strlen(name) + 1;
  if (!WriteLongBE(f, n) || !WriteFileQk(f, name, n)) return false;
  const LONG m = o->formatOptions ? o->formatOptionsSize : 0;
  if (!WriteLongBE(f, m) || (m > 0 && !WriteFileQk(f, o->formatOptions, m))) return false;
  if (!o->fileSpec) return WriteLongBE(f, 0) != 0;
  const TagItem tags[] = {{QK_TAG_SPEC_IS_SEQUENCE, 0}, {TAG_DONE, 0}};
  return WriteLongBE(f, 1) && WriteFileSpecQk(f, o->fileSpec, tags);
}

// --- Edited frames ------------------------------------------------------------------------------

bool WriteEmbeddedFrames(QkFileInfo* f, QkClip* clip) {
  if (!WriteLongBE(f, clip->editCount)) return false;
  for (LONG i = 0; i < 2 * clip->editCount; ++i)
    if (!WriteLongBE(f, clip->editTable[i])) return false;
  const LONG frameBytes = clip->width * 4 * clip->height;
  std::vector<UBYTE> frame((size_t)frameBytes);
  for (LONG i = 0; i < clip->editCount; ++i) {
    const LONG a = clip->editTable[2 * i], b = clip->editTable[2 * i + 1];
    if (a >= 0) continue;
    for (LONG k = 0; k < b; ++k) {
      QkFileSpec spec = Make_TempName(clip, a - k, 0);
      QkFileInfo* in = spec ? OpenFileQk(spec, QK_READ) : nullptr;
      FreeFileSpecQk(spec);
      const bool read = in && ReadFileQk(in, frame.data(), frameBytes) == frameBytes;
      if (in) CloseFileQk(in);
      if (!read || !WriteFileQk(f, frame.data(), frameBytes)) return false;
    }
  }
  return true;
}

// --- Channels -------------------------------------------------------------------------------

// The dominant kind of a channel's keys and its flag bit.
LONG DominantKind(const Channel* c) {
  LONG counts[7] = {};
  for (MinNode* n = c->keys.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    const LONG kind = reinterpret_cast<Keypoint*>(n)->kind;
    if (kind >= 1 && kind <= 6) ++counts[kind];
  }
  LONG best = KEY_CONSTANT;
  for (LONG kind : {KEY_LINEAR, KEY_CUBIC, KEY_HERMITE})
    if (counts[kind] > counts[best]) best = kind;
  return best;
}

ULONG KindBit(LONG kind) {
  switch (kind) {
    case KEY_CONSTANT: return 0x2;
    case KEY_LINEAR: return 0x4;
    case KEY_CUBIC: return 0x8;
    default: return 0x10;
  }
}

LONG KindOfBits(ULONG flags) {
  if (flags & 0x2) return KEY_CONSTANT;
  if (flags & 0x4) return KEY_LINEAR;
  if (flags & 0x8) return KEY_CUBIC;
  if (flags & 0x10) return KEY_HERMITE;
  return KEY_CONSTANT;
}

bool DefaultTangents(const Keypoint* k) {
  return std::trunc(k->inSlope * 1e6) == 0 && std::trunc(k->outSlope * 1e6) == 0 && std::trunc(k->inWeight * 1e6) == 1e6 &&
         std::trunc(k->outWeight * 1e6) == 1e6;
}

template <class F>
void ForEachKey(Channel* c, F f) {
  for (MinNode* n = c->keys.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) f(reinterpret_cast<Keypoint*>(n));
}

bool WritePath(QkFileInfo* f, Channel* channel, Channel** previous) {
  BuildChannelPath(ScratchPath, *previous, channel, 1);
  *previous = channel;
  return WriteCString(f, ScratchPath) != 0;
}

bool ReadPath(QkFileInfo* f, char* path) { return ReadCString(f, path, 1024) > 0; }

// Where the writer was when a chunk named a channel the document lacks (a missing plug-in's
// parameter): its path from the root, ":" and numbered components. The chunks after it name
// theirs from there, so a missed channel shifts none of them onto another channel. Empty
// when the previous chunk's channel was found, or when where it was cannot be known.
std::string MissedPath;
bool ChannelPathMissed = false;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The path from the root of what path names from the channel at absolute (":" and its
// components; "" or ":" is the root); "" when it names no component.
std::string FollowPath(const std::string& absolute, const char* path) {
  if (path[0] == ':') return path;
  std::vector<std::string> parts;
  for (size_t at = absolute.empty() ? 0 : 1; at < absolute.size();) {
    size_t end = at;
    while (end < absolute.size() && !IsSeparator(absolute[end])) ++end;
    parts.push_back(absolute.substr(at, end - at));
    at = end + 1;
  }
  const char* s = path;
  for (; IsSeparator(*s); ++s)
    if (!parts.empty()) parts.pop_back();
  if (!*s) return "";
  std::string out = ":";
  for (const std::string& part : parts) out += part + "/";
  return out + s;
}

// What a relative path names from its first component that holds an object's or a tag's id
// (unique in the document, found wherever it is), as paths are resolved when a component is
// not where the path says; null without one.
Channel* FromUniqueId(const char* path, const char* const* aliases) {
  const char* s = path;
  while (IsSeparator(*s)) ++s;
  while (*s) {
    const char* end = s;
    while (*end && !IsSeparator(*end)) ++end;
    if (*s == 1 && end - s > 1) {
      long long id = 0;
      const char* d = s + 1;
      for (; d < end && *d >= '0' && *d <= '9' && id <= 0x7fffffff; ++d) id = id * 10 + (*d - '0');
      if (d == end && id >= 61 && id <= 0x7fffffff) {
        ChannelGroup* root = CurrentDocumentChannels();
        Channel* at = root ? FindChannelById(&root->children, (LONG)id) : nullptr;
        if (!at || !*end) return at;
        return end[1] ? FindChannelByPath(at, end + 1, aliases) : nullptr;
      }
    }
    s = *end ? end + 1 : end;
  }
  return nullptr;
}

// The channel a path names from the previous one (after a miss, from where the writer was).
Channel* ResolvePath(Channel** previous, const char* path, const char* const* aliases) {
  Channel* found = nullptr;
  std::string absolute;
  if (path[0] != ':' && !MissedPath.empty()) {
    absolute = FollowPath(MissedPath, path);
    if (!absolute.empty()) found = FindChannelByPath(nullptr, absolute.c_str(), aliases);
    if (!found) found = FromUniqueId(path, aliases);
  } else if (*previous || path[0] == ':') {
    found = FindChannelByPath(*previous, path, aliases);
  }
  ChannelPathMissed = !found;
  if (found) {
    *previous = found;
    MissedPath.clear();
    return found;
  }
  if (absolute.empty() && path[0] == ':') absolute = path;
  else if (absolute.empty() && *previous) {
    char from[1024];
    BuildChannelPath(from, nullptr, *previous, 1);
    absolute = FollowPath(from, path);
  }
  MissedPath = absolute;
  *previous = nullptr;
  return nullptr;
}

bool ChannelChunkDamaged = false;

// A frame stored as a packed double: keys sit on whole frames, negative ones too.
bool FrameOf(double v, LONG* frame) {
  if (!std::isfinite(v) || v < -2147483648.0 || v > 2147483647.0) return false;
  *frame = (LONG)std::floor(v + 0.5);
  return true;
}

struct ReadKey {
  LONG frame;
  double value;
};

// --- Objects --------------------------------------------------------------------------------

bool Rescaled = false;
double ScaleX = 1.0, ScaleY = 1.0;

void RescaleChannel(Channel* c) {
  ObjectNode* o = ChannelObject(c);
  if (!o || o->parent || c->ownerKind == OWNER_DOCUMENT || c->ownerKind == OWNER_FOOTAGE) return;
  double factor = 0;
  switch (c->id) {
    case 13:
    case 15: factor = ScaleX; break;
    case 14:
    case 16: factor = ScaleY; break;
    case 43: factor = ScaleX < ScaleY ? ScaleX : ScaleY; break;
    default: return;
  }
  ForEachKey(c, [factor](Keypoint* k) {
    k->value *= factor;
    k->inSlope *= factor;
    k->outSlope *= factor;
  });
  if (c->value) *c->value *= factor;
  RecomputeChannel(c);
}

// Step 11: the objects at the time, with their paint sources applied again.
void SettleObjects(Document* d, LONG currentId) {
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    if (o->shape) o->shape->SetPaintSource(o->shape->GetPaintSource());
    if (currentId && ObjectId(o) == currentId) d->currentObject = o;
    if (o->shape) o->shape->SetTime(d->currentTime);
    if (o->operation) o->operation->SetTime(d->currentTime);
  }
}

// The innermost object whose channel group the path passes through, when that object's
// plug-in is missing: the chunk is one of the channels it would have made. *below: the path
// under its group.
ObjectNode* KeepingObject(const std::string& path, std::string* below) {
  ObjectNode* keeping = nullptr;
  for (size_t at = 1; at < path.size(); ++at) {
    if (!IsSeparator(path[at])) continue;
    Channel* c = FindChannelByPath(nullptr, path.substr(0, at).c_str(), nullptr);
    ObjectNode* o = c ? ChannelObject(c) : nullptr;
    if (!o || &o->channelGroup != c) continue;
    bool keeps = o->operation && o->operation->KeepsUnreadChannels();
    if (o->shape)
      for (LONG i = 0; OperationBody* body = o->shape->EffectAt(i, nullptr); ++i) keeps = keeps || body->KeepsUnreadChannels();
    keeping = keeps ? o : nullptr;
    if (keeping) *below = path.substr(at + 1);
  }
  return keeping;
}

// The chunk's bytes from here to its end.
bool ReadRest(QkFileInfo* f, const Chunk& c, std::vector<UBYTE>* out) {
  const LONG here = Here(f), end = c.data + c.length;
  if (here < c.data || here > end) return false;
  out->resize((size_t)(end - here));
  return out->empty() || ReadFileQk(f, out->data(), end - here) == end - here;
}

// The chunks of pass 3 that Open and Import share. False when one is damaged.
struct ContentReader {
  Document* document;
  Channel* previous;
  bool import;
  bool objectsOnly;   // import reads its objects first, its channels after
  bool channelsOnly;
  bool failed = false;
  KeptChannelChunk* lastKept = nullptr;  // the CTAN and CIPL after it go with it

  // A chunk for a channel a missing plug-in would have made, kept with its object.
  void Keep(QkFileInfo* f, const Chunk& c) {
    std::string below;
    ObjectNode* o = KeepingObject(MissedPath, &below);
    if (!o || SeekFileQk(f, c.data, QK_SEEK_START) < 0) return;
    char path[1024];
    KeptChannelChunk kept;
    memcpy(kept.id, c.id, 4);
    kept.path = below;
    if (ReadCString(f, path, sizeof path) <= 0 || !ReadRest(f, c, &kept.body)) return;
    if (!o->keptChannels) o->keptChannels = new KeptChannelChunks;
    o->keptChannels->chunks.push_back(std::move(kept));
    lastKept = &o->keptChannels->chunks.back();
  }

  bool operator()(QkFileInfo* f, const Chunk& c) {
    if (failed) return false;
    ChunkLimit limit(c.data + c.length);
    const bool objects = !channelsOnly, channels = !objectsOnly;
    if (lastKept && (Is(c.id, "CTAN") || Is(c.id, "CIPL"))) {
      std::pair<std::array<char, 4>, std::vector<UBYTE>> trailer;
      memcpy(trailer.first.data(), c.id, 4);
      if (SeekFileQk(f, c.data, QK_SEEK_START) >= 0 && ReadRest(f, c, &trailer.second))
        lastKept->trailers.push_back(std::move(trailer));
      return true;
    }
    lastKept = nullptr;
    if (channels && Is(c.id, "CHNL")) {
      ChannelChunkDamaged = false;
      Channel* found = ReadChannelChunk(f, c.length, &previous, nullptr);
      if (ChannelChunkDamaged) failed = true;
      else if (found && import && Rescaled) RescaleChannel(found);
      else if (!found && ChannelPathMissed) Keep(f, c);
    } else if (channels && Is(c.id, "CHHD")) {
      ChannelChunkDamaged = false;
      Channel* found = ReadChannelHeaderChunk(f, c.length, &previous, nullptr);
      if (ChannelChunkDamaged) failed = true;
      else if (!found && ChannelPathMissed) Keep(f, c);
    } else if (objects && Is(c.id, "OBJT")) {
      if (!ReadObjectList(f, nullptr, c.length)) failed = true;
    } else if (!import && objects && Is(c.id, "FRMS")) {
      FrameBuffer* b = document->currentFrameBuffer;
      if (!b || !ReadEmbeddedFrames(f, document->clip, b->frame)) {
        failed = true;
      } else {
        b->frameTime = -1.0;
        document->flags |= DOC_EDITED_FRAMES;
        if (!b->background) b->background = AllocBitmapQk(document->width, document->height, 32);
      }
    } else if (!import && objects && Is(c.id, "OPFT") && ProjectSaveMode == 1) {
      if (!ReadOutputFormat(f, c, document)) failed = true;
    }
    return !failed;
  }
};

// The ids of the document's own channels (objects, points, tags) as they were before an
// import. While the file is read its channels take the ids it names, which its channel chunks
// find them by, and a clashing channel of the document gives its id up for the time being.
typedef std::vector<std::pair<Channel*, LONG>> OwnIds;

void CollectOwnIds(Channel* group, OwnIds* own) {
  for (Channel* c = FirstChild(group); c; c = NextChild(c)) {
    if (c->id >= FIRST_OBJECT_ID) own->push_back({c, c->id});
    CollectOwnIds(c, own);
  }
}

// Once the file is read, the document's channels take their ids back and a read channel
// holding one of them gets a fresh id: undo steps recorded before the import name the
// document's objects by those ids.
void GiveOwnIdsBack(Document* d, const OwnIds& own, bool readKept) {
  if (readKept) RecomputeNextObjectId(d);
  for (const auto& [channel, id] : own) {
    if (channel->id == id) continue;
    // A damaged file may name the id more than once.
    for (int guard = 0; readKept && guard < 64; ++guard) {
      Channel* holder = FindChannelById(&d->channels.children, id);
      if (!holder || holder == channel) break;
      holder->id = AllocateObjectId();
    }
    channel->id = id;
  }
}

void ClearReading() {
  MissedPath.clear();
  OptionFlags &= ~OPT_READING_PROJECT;
  Limits.clear();
  NestingDepth = 0;
  IdsTaken.clear();
  Rescaled = false;
}

// Every channel of the tree whose stored id was refused gets the document's next id.
void NumberUnnumbered(Document* d, Channel* group) {
  for (Channel* c = FirstChild(group); c; c = NextChild(c)) {
    if (c->id < 0) c->id = d->nextObjectId++;
    NumberUnnumbered(d, c);
  }
}

// Once a file's objects are all read: the refused ids come after every id it holds.
void NumberUnnumberedGroups(Document* d) {
  RecomputeNextObjectId(d);
  NumberUnnumbered(d, &d->channels);
}

}  // namespace

// --- Header ---------------------------------------------------------------------------------

void FreeKeptChannels(ObjectNode* object) {
  if (!object) return;
  delete object->keptChannels;
  object->keptChannels = nullptr;
}

void SwapProjectHeader(UBYTE* h) {
  // The exchange between big-endian and this machine's order is its own inverse.
  const UWORD probe = 1;
  UBYTE first;
  memcpy(&first, &probe, 1);
  if (first != 1) return;
  for (const auto& run : kLongRuns)
    for (LONG at = run[0]; at <= run[1]; at += 4) {
      std::swap(h[at], h[at + 3]);
      std::swap(h[at + 1], h[at + 2]);
    }
  for (const auto& run : kShortRuns)
    for (LONG at = run[0]; at <= run[1]; at += 2) std::swap(h[at], h[at + 1]);
}

QkFileSpec ProjectFolderSpec(QkFileSpec project) {
  if (!project) return nullptr;
  char path[1024];
  GetPathQk(project, path);
  return MakeFileSpecQk(path);
}

int ClaimStoredId(LONG id) {
  if (id < 0) return 0;
  return IdsTaken.empty() || IdsTaken.back().insert(id).second ? 1 : 0;
}

LONG ProjectChunkLeft(QkFileInfo* file) {
  const LONG here = Here(file);
  const LONG end = Limits.empty() ? FileSizeQk(file) : Limits.back();
  return here < 0 || end < here ? 0 : end - here;
}

// --- Channels -------------------------------------------------------------------------------

int WriteChannelChunk(QkFileInfo* f, Channel* channel, Channel** previous) {
  if (!channel) return 1;
  if (!channel->value) return WriteChannelHeaderChunk(f, channel, previous);
  const LONG dominant = DominantKind(channel);
  bool tangents = false, kinds = false;
  ForEachKey(channel, [&](Keypoint* k) {
    tangents = tangents || !DefaultTangents(k);
    kinds = kinds || k->kind != dominant;
  });
  const bool animated = !(channel->flags & CHANNEL_STATIC);
  ULONG flags = 0x80 | KindBit(dominant) | (animated ? 0x1 : 0) | (tangents ? 0x20 : 0) | (kinds ? 0x40 : 0) |
                ((channel->flags & CHANNEL_EXTRAPOLATE) ? 0x100 : 0);
  const LONG at = BeginChunk(f, "CHNL");
  if (at < 0 || !WritePath(f, channel, previous) || !WriteLongBE(f, (LONG)flags)) return 0;
  if (!animated && !WriteDoubleField(f, *channel->value)) return 0;
  bool ok = true;
  ForEachKey(channel, [&](Keypoint* k) { ok = ok && WriteDoubleField(f, k->frame) && WriteDoubleField(f, k->value); });
  if (!ok || !EndChunk(f, at)) return 0;
  if (tangents) {
    const LONG t = BeginChunk(f, "CTAN");
    if (t < 0) return 0;
    ForEachKey(channel, [&](Keypoint* k) {
      if (DefaultTangents(k)) return;
      ok = ok && WriteDoubleField(f, k->frame) && WriteDoubleField(f, k->inSlope) && WriteDoubleField(f, k->outSlope) &&
           WriteDoubleField(f, k->inWeight) && WriteDoubleField(f, k->outWeight);
    });
    if (!ok || !EndChunk(f, t)) return 0;
  }
  if (kinds) {
    const LONG t = BeginChunk(f, "CIPL");
    if (t < 0) return 0;
    ForEachKey(channel, [&](Keypoint* k) {
      if (k->kind == dominant) return;
      ok = ok && WriteDoubleField(f, k->frame) && WriteLongBE(f, k->kind);
    });
    if (!ok || !EndChunk(f, t)) return 0;
  }
  return 1;
}

int WriteChannelHeaderChunk(QkFileInfo* f, Channel* channel, Channel** previous) {
  if (!channel || (!channel->timeRange && !(channel->flags & CHANNEL_ENABLE_ROW))) return 1;
  ULONG flags = 0;
  if ((channel->flags & CHANNEL_ENABLE_ROW) && !DocumentServices.GetTimelineTrackEnabled(channel)) flags |= 0x2;
  if (channel->timeRange) flags |= 0x4;
  const LONG at = BeginChunk(f, "CHHD");
  if (at < 0 || !WritePath(f, channel, previous) || !WriteLongBE(f, (LONG)flags)) return 0;
  if (channel->timeRange)
    for (int i = 1; i <= 4; ++i)
      if (!WriteLongBE(f, channel->timeRange[i])) return 0;
  return EndChunk(f, at);
}

Channel* ReadChannelChunk(QkFileInfo* f, LONG length, Channel** previous, const char* const* aliases) {
  const LONG start = Here(f);
  const LONG end = start + length;
  char path[1024];
  auto damaged = [&]() -> Channel* {
    ChannelChunkDamaged = true;
    return nullptr;
  };
  if (!ReadPath(f, path)) return damaged();
  Channel* channel = ResolvePath(previous, path, aliases);
  if (!channel) return nullptr;
  // The whole body first: a damaged chunk changes nothing.
  LONG flags = 0;
  double staticValue = 0;
  if (ReadLongBE(f, &flags) != 4) return damaged();
  if (!(flags & 0x1) && ReadDoubleField(f, &staticValue) < 0) return damaged();
  std::vector<ReadKey> keys;
  while (Here(f) < end) {
    ReadKey k{};
    if (flags & 0x80) {
      double frame = 0;
      if (ReadDoubleField(f, &frame) < 0 || !FrameOf(frame, &k.frame)) return damaged();
    } else if (ReadLongBE(f, &k.frame) != 4) {
      return damaged();
    }
    if (ReadDoubleField(f, &k.value) < 0) return damaged();
    keys.push_back(k);
  }
  if (Here(f) > end) return damaged();
  struct Tangent {
    LONG frame;
    double in, out, inWeight, outWeight;
  };
  struct Kind {
    LONG frame, kind;
  };
  std::vector<Tangent> tangents;
  std::vector<Kind> kinds;
  LONG next = start + Padded(length);
  const LONG fileEnd = Limits.size() > 1 ? Limits[Limits.size() - 2] : FileSizeQk(f);
  for (const char* id : {"CTAN", "CIPL"}) {
    const bool wanted = (flags & (Is(id, "CTAN") ? 0x20 : 0x40)) != 0;
    if (!wanted) continue;
    Chunk c;
    if (ChunkAt(f, next, fileEnd, &c) != Walk::Chunk || !Is(c.id, id)) continue;
    SeekFileQk(f, c.data, QK_SEEK_START);
    const LONG stop = c.data + c.length;
    while (Here(f) < stop) {
      double frame = 0;
      LONG at = 0;
      if (ReadDoubleField(f, &frame) < 0 || !FrameOf(frame, &at)) return damaged();
      if (Is(id, "CTAN")) {
        Tangent t{at, 0, 0, 1, 1};
        if (ReadDoubleField(f, &t.in) < 0 || ReadDoubleField(f, &t.out) < 0 || ReadDoubleField(f, &t.inWeight) < 0 ||
            ReadDoubleField(f, &t.outWeight) < 0)
          return damaged();
        tangents.push_back(t);
      } else {
        Kind k{at, 0};
        if (ReadLongBE(f, &k.kind) != 4) return damaged();
        kinds.push_back(k);
      }
    }
    if (Here(f) > stop) return damaged();
    next = c.next;
  }
  // Now into the channel.
  if (!channel->value) return nullptr;
  FreeChannelKeys(channel);
  const LONG dominant = KindOfBits((ULONG)flags);
  for (const ReadKey& k : keys) {
    *channel->value = k.value;
    if (Keypoint* key = SetChannelKey(channel, k.frame, KEY_TAG_FLAGS, KEY_FORCE | KEY_NO_RECOMPUTE)) key->kind = dominant;
  }
  channel->flags &= ~CHANNEL_STATIC;
  if (!(flags & 0x1)) {
    channel->flags |= CHANNEL_STATIC;
    *channel->value = staticValue;
  }
  if (flags & 0x100) channel->flags |= CHANNEL_EXTRAPOLATE;
  else channel->flags &= ~CHANNEL_EXTRAPOLATE;
  for (const Tangent& t : tangents)
    if (Keypoint* key = FindChannelKey(channel, t.frame)) {
      key->inSlope = t.in, key->outSlope = t.out;
      key->inWeight = t.inWeight, key->outWeight = t.outWeight;
    }
  for (const Kind& k : kinds)
    if (Keypoint* key = FindChannelKey(channel, k.frame)) key->kind = k.kind;
  SanitizeChannel(channel);
  RecomputeChannel(channel);
  return channel;
}

Channel* ReadChannelHeaderChunk(QkFileInfo* f, LONG length, Channel** previous, const char* const* aliases) {
  char path[1024];
  if (!ReadPath(f, path)) {
    ChannelChunkDamaged = true;
    return nullptr;
  }
  Channel* channel = ResolvePath(previous, path, aliases);
  if (!channel) return nullptr;
  LONG flags = 0, values[4] = {};
  if (ReadLongBE(f, &flags) != 4) {
    ChannelChunkDamaged = true;
    return nullptr;
  }
  if (flags & 0x4) {
    for (LONG& v : values)
      if (ReadLongBE(f, &v) != 4) {
        ChannelChunkDamaged = true;
        return nullptr;
      }
    if (channel->timeRange)
      for (int i = 0; i < 4; ++i) channel->timeRange[i + 1] = values[i];
  }
  if (channel->flags & CHANNEL_ENABLE_ROW) DocumentServices.SetTimelineTrackEnabled(channel, (flags & 0x2) ? 0 : 1);
  return channel;
}

// --- Objects --------------------------------------------------------------------------------

int WriteObjectChunk(QkFileInfo* f, ObjectNode* object) {
  if (!object) return 1;
  const LONG at = BeginChunk(f, "OBJT");
  if (at < 0 || !WriteCString(f, object->name ? object->name : "")) return 0;
  if ((Here(f) & 1) && !WriteByte(f, 0)) return 0;
  // The flags as the object has them, as the format stores them; the reader takes only those
  // that describe the object.
  if (!WriteLongBE(f, (LONG)object->flags) || !WriteLongBE(f, ObjectId(object))) return 0;
  if (ShapeBody* shape = object->shape) {
    const LONG s = BeginChunk(f, "SHAP");
    // The kind; the body the shape writes begins with its flags.
    if (s < 0 || !WriteLongBE(f, shape->kind) || !shape->Write(f) || !EndChunk(f, s))
      return 0;
  }
  if (OperationBody* operation = object->operation) {
    const LONG o = BeginChunk(f, "OPER");
    if (o < 0 || !WriteLongBE(f, operation->kind) || !operation->Write(f) || !EndChunk(f, o)) return 0;
  }
  return EndChunk(f, at);
}

int ReadObjectList(QkFileInfo* f, ObjectNode* parent, LONG length) {
  Document* d = CurrentDocument;
  const LONG start = Here(f);
  // Within the chunk around it, and not nested past reason.
  if (!d || start < 0 || length < 0 || length > ProjectChunkLeft(f) || NestingDepth >= kDeepestNesting) return 0;
  const LONG end = start + length;
  ChunkLimit limit(end);
  struct Depth {
    Depth() { ++NestingDepth; }
    ~Depth() { --NestingDepth; }
  } depth;
  // 1.
  char name[1024];
  const LONG nameBytes = ReadCString(f, name, sizeof name);
  if (nameBytes <= 0 || Here(f) > end) return 0;
  if (Here(f) & 1) {
    UBYTE pad;
    if (ReadFileQk(f, &pad, 1) != 1) return 0;
  }
  ObjectNode* object = CreateDetachedObjectNode(name, 0);
  if (!object) return 0;
  auto fail = [&] {
    FreeObjectNode(object);
    return 0;
  };
  // 2.
  LONG flags = 0, id = 0;
  if (ReadLongBE(f, &flags) != 4 || ReadLongBE(f, &id) != 4 || Here(f) > end) return fail();
  // What the file says of the object; whether the node owns its name, has a cache or was
  // changed is the node's own business, never the file's.
  object->flags = (object->flags & ~kFileObjectFlags) | ((ULONG)flags & kFileObjectFlags);
  if (id < ImportIdBase)
    if (Channel* taken = FindChannelById(&d->channels.children, id)) taken->id = AllocateObjectId();
  struct Ids {
    Ids() { IdsTaken.emplace_back(); }
    ~Ids() { IdsTaken.pop_back(); }
  } ids;
  object->channelGroup.id = ClaimStoredId(id) ? id : UNNUMBERED_ID;
  // 3.
  Chunk c;
  for (LONG at = Here(f);; at = c.next) {
    const Walk w = ChunkAt(f, at, end, &c);
    if (w == Walk::End) break;
    if (w == Walk::Damaged) return fail();
    if (c.id[0] == 0 && c.id[1] == 0 && c.id[2] == 0 && c.id[3] == 0) break;
    ChunkLimit inner(c.data + c.length);
    if (Is(c.id, "SHAP")) {
      LONG kind = 0, shapeFlags = 0;
      if (object->shape || object->operation || ReadLongBE(f, &kind) != 4 || ReadLongBE(f, &shapeFlags) != 4) return fail();
      ShapeBody* shape = MakeShapeOfKind(kind, object, (ULONG)shapeFlags);
      if (!shape || !shape->Read(f) || Here(f) > c.data + c.length + 1) return fail();
    } else if (Is(c.id, "OPER")) {
      LONG kind = 0;
      if (object->shape || object->operation || ReadLongBE(f, &kind) != 4) return fail();
      OperationBody* operation = MakeOperationOfKind(kind, object, 1);
      if (!operation || !operation->Read(f) || Here(f) > c.data + c.length + 1) return fail();
    }
    if (SeekFileQk(f, c.next, QK_SEEK_START) < 0) return fail();
  }
  // 4.
  if (parent) {
    if (!parent->shape || !parent->shape->GroupMembers()) return fail();
    parent->shape->AddMember(object);
    parent->shape->MoveMemberToBack(object);
  } else {
    AddTail(&d->channels.children, &object->channelGroup.node);
    object->channelGroup.parent = &d->channels;
    AddTail(&d->objects, &object->node);
    object->parent = nullptr;
  }
  return 1;
}

LONG ImportedObjectFilter(ObjectNode* object) {
  if (!object || object->undoMark != kImportMark) return 0;
  object->undoMark = 0;
  return 1;
}

// --- Edited frames --------------------------------------------------------------------------

int ReadEmbeddedFrames(QkFileInfo* f, QkClip* clip, QkBitmap* bitmap) {
  LONG n = 0;
  if (ReadLongBE(f, &n) != 4 || n < 0) return 0;
  if (n == 0) return 1;
  if (!clip || !bitmap || bitmap->width != clip->width || bitmap->height != clip->height || bitmap->depth != 32) return 0;
  // Every pair and every frame it claims must be in the chunk before anything is taken.
  if ((int64_t)n * 8 > ProjectChunkLeft(f)) return 0;
  std::vector<LONG> pairs((size_t)n * 2);
  for (LONG& v : pairs)
    if (ReadLongBE(f, &v) != 4) return 0;
  const int64_t frameBytes = (int64_t)bitmap->width * 4 * bitmap->height;
  int64_t frames = 0;
  LONG largest = 0;
  for (LONG i = 0; i < n; ++i) {
    const LONG a = pairs[2 * i], b = pairs[2 * i + 1];
    if (b < 0) return 0;
    if (a >= 0) continue;
    if ((int64_t)a - b + 1 < -2147483647LL) return 0;
    frames += b;
    if (b - a - 1 > largest) largest = b - a - 1;
  }
  if (frames * frameBytes > ProjectChunkLeft(f)) return 0;
  LONG* table = static_cast<LONG*>(AllocMemoryQk((LONG)(sizeof(LONG) * pairs.size()), 0));
  if (!table) return 0;
  memcpy(table, pairs.data(), sizeof(LONG) * pairs.size());
  FreeMemoryQk(clip->editTable);
  clip->editTable = table;
  clip->editCount = clip->editCountAllocated = n;
  clip->largestTemp = largest;
  for (LONG i = 0; i < n; ++i) {
    const LONG a = pairs[2 * i], b = pairs[2 * i + 1];
    if (a >= 0) continue;
    for (LONG k = 0; k < b; ++k) {
      QkFileSpec spec = Make_TempName(clip, a - k, 0);
      QkFileInfo* out = spec ? CreateFileQk(spec, QK_WRITE, QK_FOURCC(' ', ' ', ' ', ' '), QK_FOURCC(' ', ' ', ' ', ' '))
                             : nullptr;
      FreeFileSpecQk(spec);
      if (!out) return 0;
      bool ok = true;
      for (LONG y = 0; ok && y < bitmap->height; ++y) {
        UBYTE* row = bitmap->base + (size_t)y * bitmap->rowBytes;
        ok = ReadFileQk(f, row, bitmap->width * 4) == bitmap->width * 4 && WriteFileQk(out, row, bitmap->width * 4);
      }
      if (!ok) {
        DiscardFileQk(out);
        return 0;
      }
      if (!CloseFileQk(out)) return 0;
    }
  }
  return 1;
}

// --- Opening --------------------------------------------------------------------------------

int ReadProject(QkFileInfo* file, QkFileSpec spec, LONG* isProject) {
  LONG dummy = 0;
  if (!isProject) isProject = &dummy;
  *isProject = 0;
  // 1.
  BusyQk();
  SuspendChanges();
  LONG suspended = 1;
  Document* previous = CurrentDocument;
  Document* d = nullptr;
  LONG* frameTable = nullptr;
  auto fail = [&](const char* message) {
    if (d) {
      // A document that never opened has nothing to save.
      d->flags &= ~DOC_CHANGED;
      CurrentDocument = d;
      while (suspended > 0) ResumeChanges(), --suspended;
      CloseDocument(d);
    }
    CurrentDocument = previous;
    ClearReading();
    while (suspended > 0) ResumeChanges(), --suspended;
    FreeMemoryQk(frameTable);
    NotBusyQk();
    if (message) UserMessageQk(message);
    return 0;
  };
  char magic[4];
  if (SeekFileQk(file, 0, QK_SEEK_START) < 0 || ReadFileQk(file, magic, 4) != 4 || memcmp(magic, kVdoc, 4) != 0)
    return fail(nullptr);
  // 2.
  if (!WellFormed(file)) {
    *isProject = 1;
    return fail(kBadFormat);
  }
  Chunk vlmo{}, clip{};
  bool haveHeader = false, haveClip = false;
  const Walk w = WalkChunks(file, [&](const Chunk& c) {
    if (IsContentChunk(c.id)) return false;
    if (Is(c.id, "VLMO") && !haveHeader) vlmo = c, haveHeader = true;
    if (Is(c.id, "CLIP") && !haveClip) clip = c, haveClip = true;
    return !(haveHeader && haveClip);
  });
  if (!haveHeader) return fail(kBadFormat);
  *isProject = 1;
  // 3.
  Header h;
  if (w == Walk::Damaged || !ReadHeaderChunk(file, vlmo, &h)) return fail(kBadFormat);
  ProjectFileVersion = {h.Long(0), h.Long(4)};
  ImportScale[0] = ImportScale[1] = 1.0;
  ImportIdBase = 0;
  ProjectSaveMode = h.Long(8);
  OptionFlags |= OPT_READING_PROJECT;
  if (!KnownVersion(h)) return fail(kBadFormat);
  if (NewerThanWritten(h)) return fail(kNewerVersion);
  if (!ProjectVersionAtLeast(2, 2)) {
    ConvertOldAlpha(&h, 148, 168);
    ConvertOldAlpha(&h, 192, 204);
  }
  if (!SaneDocumentSize(h)) return fail(kBadFormat);
  char name[256];
  ProjectName(spec, name);
  LONG tableCount = 0, tableKept = 0;
  // 4.
  if (haveClip) {
    Footage footage;
    if (!ReadFootage(file, clip, spec, h.Long(172), &footage)) {
      FreeMemoryQk(footage.table);
      FreeFileSpecQk(footage.spec);
      FreeFileSpecQk(footage.stored);
      return fail(kBadFormat);
    }
    frameTable = footage.table;
    tableCount = footage.tableCount;
    tableKept = footage.tableKept;
    if (!footage.spec) {
      FreeFileSpecQk(footage.stored);
      return fail(kCannotFind);
    }
    d = OpenDocumentFile(footage.spec, footage.isSequence);
    FreeFileSpecQk(footage.spec);
    // The sequence keeps the name the project gave it (opened by its last file), so a save
    // of what was read writes what was read.
    if (d && d->clip && footage.stored) std::swap(d->clip->fileSpec, footage.stored);
    FreeFileSpecQk(footage.stored);
    // The creating call has said why the document could not be made.
    if (!d) return fail(nullptr);
    SetDocumentName(d, name);
    d->timeRange.last = h.Long(84) - 1;
  } else {
    // 5.
    NewDocumentSettings s{};
    s.width = h.Long(76);
    s.height = h.Long(80);
    s.frames = h.Long(84);
    s.frameRate = h.Fixed(132);
    s.fieldOrder = h.Long(140);
    s.pixelAspect = h.PixelAspect(164, 0);
    for (int i = 0; i < 4; ++i) s.backgroundColor[i] = h.Color(108 + 2 * i);
    snprintf(s.name, sizeof s.name, "%s", name);
    d = CreateDocument(&s);
    if (!d) return fail(nullptr);
  }
  // 7.
  ApplyHeader(d, h, tableKept, frameTable, tableCount);
  frameTable = nullptr;
  // 8.
  CurrentDocument = d;
  ResumeChanges(), --suspended;
  // 9. The clone sources, with changes heard.
  ReadCloneSourceChunks(file, spec);
  CurrentDocument = d;
  SuspendChanges(), ++suspended;
  // 10.
  ContentReader reader{d, &d->channels, false, false, false};
  {
    ChannelLookupScope hashed;
    WalkChunks(file, [&](const Chunk& c) { return reader(file, c); });
  }
  if (reader.failed) return fail(kBadFormat);
  NumberUnnumberedGroups(d);
  // 11.
  d->currentTime = h.Long(92);
  d->currentFrame = h.Long(92);
  SettleObjects(d, h.Long(88));
  // 12.
  ResumeChanges(), --suspended;
  DocumentServices.ForgetCurrentWindow();
  if (!d->backupFrame && d->currentFrameBuffer) {
    d->backupFrame = AllocBitmapQk(d->width, d->height, 32);
    if (d->backupFrame) CopyBitmapPixels(d->currentFrameBuffer->frame, d->backupFrame);
  }
  if (!d->coverageBuffer) d->coverageBuffer = AllocBitmapQk(d->width, d->height, 8), d->coverageCleared = 0;
  if (TabletAvailableQk() && !d->pressureBuffer)
    d->pressureBuffer = AllocBitmapQk(d->width, d->height, 8), d->pressureCleared = 0;
  // 13.
  const ULONG kept = d->flags & (DOC_AUTO_OBJECT_DURATIONS | DOC_COMMIT_ON_FRAME);
  d->flags &= ~kept;
  PostChange(CHANGE_CURRENT_DOCUMENT | CHANGE_CURRENT_TIME);
  DispatchChanges();
  d->flags |= kept;
  // 14.
  if (RamPlayerOptions & 0x8) DocumentServices.RunLoadIntoRamDialog(d);
  // 15.
  CurrentDocument = previous;
  const ProjectWindowState window = WindowStateOf(h);
  if (!DocumentServices.OpenDocumentWindowAt(d, window.viewMode, window.fieldMode, window.flags)) {
    d->flags &= ~DOC_CHANGED;
    CloseDocument(d);
    CurrentDocument = previous;
    ClearReading();
    NotBusyQk();
    ReportOutOfMemory(STR_OPEN_DOCUMENT);
    return 0;
  }
  if (ProjectVersionAtLeast(2, 8)) DocumentServices.SetWindowOnion(d, &window);
  // 16.
  ClearReading();
  d->flags &= ~DOC_CHANGED;
  RecomputeNextObjectId(d);
  NotBusyQk();
  return 1;
}

int OpenProjectFile(QkFileSpec spec, LONG* isProject) {
  if (isProject) *isProject = 0;
  QkFileInfo* file = spec ? OpenFileQk(spec, QK_READ) : nullptr;
  if (!file) return 0;
  const int ok = ReadProject(file, spec, isProject);
  CloseFileQk(file);
  return ok;
}

// --- Importing ------------------------------------------------------------------------------

int ImportProjectFile(QkFileSpec spec, LONG withUndo) {
  Document* d = CurrentDocument;
  if (!d) {
    LONG isProject = 0;
    return OpenProjectFile(spec, &isProject);
  }
  QkFileInfo* file = spec ? OpenFileQk(spec, QK_READ) : nullptr;
  if (!file) return 0;
  char magic[4];
  if (ReadFileQk(file, magic, 4) != 4 || memcmp(magic, kVdoc, 4) != 0) {
    CloseFileQk(file);
    return 0;
  }
  // 1.
  BusyQk();
  SuspendChanges();
  LONG suspended = 1;
  ObjectNode* lastBefore = LastInList(&d->objects);
  OwnIds own;
  auto fail = [&](const char* message) {
    // What the file added goes again; the document is as it was, its ids included.
    SuspendChanges();
    while (ObjectNode* added = lastBefore ? NextInList(lastBefore) : FirstInList(&d->objects)) FreeObjectNode(added);
    GiveOwnIdsBack(d, own, false);
    ResumeChanges();
    ClearReading();
    while (suspended > 0) ResumeChanges(), --suspended;
    CloseFileQk(file);
    NotBusyQk();
    if (message) UserMessageQk(message);
    return 0;
  };
  if (!WellFormed(file)) return fail(kBadFormat);
  Chunk vlmo{};
  bool haveHeader = false;
  const Walk w = WalkChunks(file, [&](const Chunk& c) {
    if (IsContentChunk(c.id)) return false;
    if (Is(c.id, "VLMO")) {
      vlmo = c;
      haveHeader = true;
      return false;
    }
    return true;
  });
  Header h;
  if (!haveHeader || w == Walk::Damaged || !ReadHeaderChunk(file, vlmo, &h)) return fail(kBadFormat);
  ProjectFileVersion = {h.Long(0), h.Long(4)};
  ImportScale[0] = ImportScale[1] = 1.0;
  ProjectSaveMode = h.Long(8);
  OptionFlags |= OPT_READING_PROJECT;
  if (!KnownVersion(h)) return fail(kBadFormat);
  if (NewerThanWritten(h)) return fail(kNewerVersion);
  RecomputeNextObjectId(d);
  ImportIdBase = d->nextObjectId;
  // 2.
  Rescaled = false;
  const LONG fileWidth = h.Long(76), fileHeight = h.Long(80);
  if ((fileWidth != d->width || fileHeight != d->height) && fileWidth > 0 && fileHeight > 0) {
    NotBusyQk();
    const int yes = AskUserQk(kRescale);
    BusyQk();
    if (yes == 1) {
      ScaleX = (double)d->width / fileWidth;
      ScaleY = (double)d->height / fileHeight;
      ImportScale[0] = ScaleX, ImportScale[1] = ScaleY;
      Rescaled = true;
    }
  }
  // 3.
  ResumeChanges(), --suspended;
  ReadCloneSourceChunks(file, spec);
  CurrentDocument = d;
  SuspendChanges(), ++suspended;
  // 4. The objects, then the channels that name them: a damaged object leaves the
  // document's own channels untouched.
  CollectOwnIds(&d->channels, &own);
  ContentReader objects{d, &d->channels, true, true, false};
  WalkChunks(file, [&](const Chunk& c) { return objects(file, c); });
  if (objects.failed) return fail(kBadFormat);
  ContentReader channels{d, &d->channels, true, false, true};
  {
    ChannelLookupScope hashed;
    WalkChunks(file, [&](const Chunk& c) { return channels(file, c); });
  }
  if (channels.failed) return fail(kBadFormat);
  CloseFileQk(file);
  GiveOwnIdsBack(d, own, true);
  NumberUnnumberedGroups(d);
  // 5. The imported objects on top, in their file order.
  std::vector<ObjectNode*> added;
  for (ObjectNode* o = lastBefore ? NextInList(lastBefore) : FirstInList(&d->objects); o; o = NextInList(o))
    added.push_back(o);
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    ObjectNode* o = *it;
    UnlinkObject(o);
    LinkObjectAtFront(d, o);
    o->undoMark = kImportMark;
  }
  // 6.
  SettleObjects(d, 0);
  // 7.
  if (withUndo) RecordAllObjectsUndo(kImportStep, SNAPSHOT_CREATED, ImportedObjectFilter);
  for (ObjectNode* o : added) ImportedObjectFilter(o);
  // 8.
  ResumeChanges(), --suspended;
  const ULONG kept = d->flags & (DOC_AUTO_OBJECT_DURATIONS | DOC_COMMIT_ON_FRAME);
  d->flags &= ~kept;
  d->flags |= DOC_CHANGED;
  PostChange(CHANGE_OBJECT_DATA | CHANGE_CURRENT_TIME);
  DocumentServices.ActivateCurrentWindow();
  DispatchChanges();
  d->flags |= kept;
  ClearReading();
  RecomputeNextObjectId(d);
  NotBusyQk();
  return 1;
}

// --- Saving ---------------------------------------------------------------------------------

namespace {


bool WriteRaw(QkFileInfo* f, const char* id, const std::vector<UBYTE>& body, const char* path) {
  const LONG at = BeginChunk(f, id);
  return at >= 0 && (!path || WriteCString(f, path)) &&
         (body.empty() || WriteFileQk(f, body.data(), (LONG)body.size())) && EndChunk(f, at);
}

// The chunks kept for the object, their paths from the root (the object's id may have changed
// since they were read); the channel after them is written with its whole path.
bool WriteKeptChannels(QkFileInfo* f, ObjectNode* o, Channel** previous) {
  if (!o->keptChannels || o->keptChannels->chunks.empty()) return true;
  char group[1024];
  BuildChannelPath(group, nullptr, &o->channelGroup, 1);
  for (const KeptChannelChunk& k : o->keptChannels->chunks) {
    const char kind[5] = {k.id[0], k.id[1], k.id[2], k.id[3], 0};
    if (!WriteRaw(f, kind, k.body, (std::string(group) + "/" + k.path).c_str())) return false;
    for (const auto& [trailerId, body] : k.trailers) {
      const char tid[5] = {trailerId[0], trailerId[1], trailerId[2], trailerId[3], 0};
      if (!WriteRaw(f, tid, body, nullptr)) return false;
    }
  }
  *previous = nullptr;
  return true;
}

// The channels under group, each object's kept chunks after its own.
bool WriteChannelTree(QkFileInfo* f, Channel* group, Channel** previous) {
  for (Channel* c = FirstChild(group); c; c = NextChild(c)) {
    if (!WriteChannelChunk(f, c, previous) || !WriteChannelTree(f, c, previous)) return false;
    ObjectNode* o = ChannelObject(c);
    if (o && &o->channelGroup == c && !WriteKeptChannels(f, o, previous)) return false;
  }
  return true;
}

bool WriteProjectBody(QkFileInfo* f, Document* d) {
  // 2.
  if (!WriteFileQk(f, kVdoc, 4) || !WriteLongBE(f, 0)) return false;
  // 3.
  Header h;
  FillHeader(d, &h);
  LONG at = BeginChunk(f, "VLMO");
  if (at < 0 || !WriteFileQk(f, h.raw, PROJECT_HEADER_BYTES) || !EndChunk(f, at)) return false;
  // 4.
  if (!(d->flags & DOC_FROM_SETTINGS) && d->clip && d->clip->fileSpec) {
    at = BeginChunk(f, "CLIP");
    if (at < 0 || !WriteFootage(f, d->clip) || !EndChunk(f, at)) return false;
  }
  // 5.
  if (d->outputSettings && d->outputSettings->format) {
    at = BeginChunk(f, "OPFT");
    if (at < 0 || !WriteOutputFormat(f, d->outputSettings) || !EndChunk(f, at)) return false;
  }
  // 6.
  if (!DocumentServices.WriteCloneSourceDocuments(f, d)) return false;
  // 7.
  if (d->clip && d->clip->editTable && d->clip->editCount > 0) {
    at = BeginChunk(f, "FRMS");
    if (at < 0 || !WriteEmbeddedFrames(f, d->clip) || !EndChunk(f, at)) return false;
  }
  // 8.
  for (ObjectNode* o = FirstInList(&d->objects); o; o = NextInList(o))
    if (!WriteObjectChunk(f, o)) return false;
  // 9.
  Channel* previous = &d->channels;
  return WriteChannelTree(f, &d->channels, &previous);
}

}  // namespace

int SaveProject(Document* d, QkFileSpec spec) {
  if (!d || !spec) return 0;
  // The object walks and the window's state are those of the document being saved.
  Document* previous = CurrentDocument;
  CurrentDocument = d;
  BusyQk();
  // 1. Written beside the old file; it only takes the old one's place once all of it is.
  QkFileInfo* f = CreateFileQk(spec, QK_WRITE, QK_FOURCC('Q', 'Z', 'P', 'j'), QK_FOURCC('Q', 'Z', 'R', 'V'));
  bool ok = f != nullptr;
  if (ok && !WriteProjectBody(f, d)) {
    DiscardFileQk(f);
    ok = false;
  } else if (ok) {
    ok = CloseFileQk(f) != 0;
  }
  CurrentDocument = previous;
  NotBusyQk();
  if (!ok) {
    UserFileErrorQk(kSaveFailed, spec);
    return 0;
  }
  // 10.
  d->flags &= ~DOC_CHANGED;
  if (d->projectFile != spec) {
    FreeFileSpecQk(d->projectFile);
    d->projectFile = CopyFileSpecQk(spec);
  }
  PostChange(CHANGE_DOCUMENT_STATE);
  return 1;
}
