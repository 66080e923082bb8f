// qk_clip.h - clips, footage and format modules (qk_clip.cpp, qk_clipspec.cpp).
#pragma once

#include "qk_bitmap.h"
#include "qk_files.h"
#include "qk_list.h"
#include "qk_tags.h"
#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Clips and format modules
// ---------------------------------------------------------------------------------------
struct QkScanDesc {
  QkDrawInfo* info;  // where progress is written, or null
  LONG x, y, width, height;
};
// Loads the movie and image format modules, showing progress in the box.
int InitFormatModulesQk(const QkScanDesc* desc);
// Number of format modules and the name of the n-th (from 0).
LONG CountFormatsQk();
const char* FormatNameQk(LONG index);

// Format properties.
enum : ULONG {
  QK_EXPORT_ALPHA = 0x1,     // the format can store an alpha channel
  QK_EXPORT_MOVIE = 0x2,     // one file holds many frames (else a still per file)
  QK_IMPORT_WRITABLE = 0x8,  // the library can write it
  QK_IMPORT_INTERNAL = 0x80, // held in memory ("Ram")
};

// One format module. The list lives as long as the library; the first entry is the default
// output format.
struct QkFormat {
  const char* name;         // "QuickTime", "PNG", ...
  const char* extensions;   // lower case, comma separated, first is the one written: "mov,qt"
  LONG optionFlag;          // nonzero when the format has an options dialog
  ULONG importProperties;   // QK_IMPORT_*
  ULONG exportProperties;   // QK_EXPORT_*
};
// The n-th format module (from 0), or null.
const QkFormat* GetFormatQk(LONG index);
// Looked up by name without regard to case, or by a file extension ("png", ".PNG"); null
// when none matches.
const QkFormat* FindFormatQk(const char* name);
const QkFormat* FindFormatByExtensionQk(const char* extension);
// Export properties of a format (0 for null).
ULONG GetExportPropertiesQk(const QkFormat* format);

// Why the last OpenClipQk or frame read failed (0 when it did not).
enum : LONG {
  QK_ERR_NONE = 0,
  QK_ERR_UNKNOWN_FORMAT = 14,  // no module knows the file
  QK_ERR_NO_MEMORY = 15,       // the file asks for more memory than reading it may take
  QK_ERR_UNREADABLE = 16,      // missing, truncated or damaged
  QK_ERR_CODEC = 17,           // a known container whose codec cannot be decoded
  QK_ERR_CANCELLED = 18,       // the user cancelled
};
LONG GetLastErrorQk();

// A time or a duration: value in units of 1 / rate seconds ({t, rate} is frame t at rate).
struct QkTime {
  double value;
  double rate;
};

// Field orders and alpha modes.
enum : LONG { QK_FIELDS_NONE = 0, QK_FIELDS_UPPER_FIRST = 1, QK_FIELDS_LOWER_FIRST = 2 };
enum : LONG { QK_ALPHA_COLOR = 0, QK_ALPHA_ALPHA = 1, QK_ALPHA_COLOR_ALPHA = 2 };
// Output size modes: the output size follows the reference size set by SetClipOptionsQk.
enum : LONG { QK_SIZE_FULL = 0, QK_SIZE_HALF = 1, QK_SIZE_QUARTER = 2, QK_SIZE_MINI = 3, QK_SIZE_CUSTOM = 4 };

// Clip flags.
enum : ULONG {
  QK_CLIP_GBUFFERS = 0x4,  // the footage carries G-buffer channels
};

// A clip: footage opened from a file (a movie, a still, a numbered image sequence) or a
// record that only describes a format (NewClipQk). The program reads and sets the fields;
// priv belongs to the library.
struct QkClip {
  void* priv;
  LONG width, height, depth;   // depth 32 (A, R, G, B)
  LONG frameCount;             // frames the clip holds
  LONG frames;                 // the clip's own frame field (kept equal to frameCount)
  double rate;                 // frames per second of the footage
  double videoRate;            // video frame rate (the rate x 1.25 with a pull-down phase)
  double outputRate;           // rate written on output
  double timeOrigin;           // seconds of the first frame in the file
  LONG fieldOrder;             // QK_FIELDS_*
  LONG pullDown;               // 0 none, 1..5 the 3:2 phases WWWSS, WWSSW, WSSWW, SSWWW, SWWWS
  LONG alphaMode;              // QK_ALPHA_*
  LONG invertedAlpha;
  LONG premultiplied;
  double color[4];             // r, g, b, a 0..1: the premultiply (and background) colour
  ULONG packedColor;           // 0x00RRGGBB
  double pixelAspect;          // pixel width over height (sample aspect ratio)
  const QkFormat* format;      // the format module, or null
  void* formatOptions;         // the format's own option data (AllocMemoryQk), or null
  LONG formatOptionsSize;      // its length in bytes
  LONG formatOptionsKind;      // the option record's kind, for the format to check
  QkFileSpec fileSpec;         // the footage (owned), or null for a description-only clip
  LONG isSequence;             // a numbered image sequence
  LONG* frameTable;            // sequence: the file number of every frame (AllocMemoryQk)
  LONG frameTableCount;
  // Edited frames: pairs (a, b) in clip frame order; a >= 0 stands for b footage frames from
  // a, a < 0 for b temporary frames numbered a, a - 1, ... (Make_TempName).
  LONG* editTable;             // 2 x editCount values (AllocMemoryQk), or null
  LONG editCount;
  LONG editCountAllocated;     // pairs the table has room for
  LONG largestTemp;            // largest temporary number in use (as a positive count)
  ULONG flags;                 // QK_CLIP_*
  LONG sizeMode;               // QK_SIZE_*
  LONG customWidth, customHeight;
  LONG referenceWidth, referenceHeight;
  LONG outputWidth, outputHeight;
  LONG frameStart, frameIncrement;
  double region[4];            // x, y, width, height (0 width: the whole frame)
  LONG open;                   // the file is open for reading
  LONG ioDepth;                // BeginClipIOQk calls not yet ended
  MinList ramFrames;           // frames of a "Ram" clip
};

// A clip described by settings only: no file; frames read as the colour.
QkClip* NewClipQk(LONG width, LONG height, LONG depth, LONG frames, double rate,
                  const double color[4], ULONG packedColor, LONG fieldOrder);
// A copy of the record with its own file spec, frame table and format options; the copy
// is closed and has no edited frames.
QkClip* CloneClipQk(const QkClip* clip);

// Tags of OpenClipQk: the file is (0x2000) or is not (0x2001) a numbered sequence; without
// either, a file whose name ends in a number opens as a sequence when other files of its run
// exist beside it.
enum : uint32_t { QK_TAG_CLIP_SEQUENCE = 0x2000, QK_TAG_CLIP_SINGLE = 0x2001 };
// Tag of OpenClipQk(spec): the caller asks ClipFrameCountQk for the count before it reads
// frameCount or frames (0 until then) or anything but frame 0. A movie whose frames are
// counted from its packets (MPEG program and transport streams) then opens once its first
// frame is known, its packets read on meanwhile.
enum : uint32_t { QK_TAG_CLIP_COUNT_LATER = 0x2002 };
// Opens footage; null on failure with GetLastErrorQk set. The record form re-opens a closed
// clip from its file spec (frame table, options and edits kept) and returns it. Footage is a
// local file only (never a protocol a name may look like, "pipe:0.mov"); a still is read only
// by the reader of the format its extension names, from the formats listed here, and a
// header that asks for more memory than the read may take is refused (QK_ERR_NO_MEMORY).
QkClip* OpenClipQk(QkFileSpec spec, const TagItem* tags);
QkClip* OpenClipQk(QkClip* clip, const TagItem* tags);
// The clip's frame count, waited for when it opened with QK_TAG_CLIP_COUNT_LATER (the fields
// are then set); 0 with GetLastErrorQk set when the footage turned out unreadable.
LONG ClipFrameCountQk(QkClip* clip);
// Closes the file (decoders released); the record stays valid and can be opened again.
void CloseClipQk(QkClip* clip);
// Closes, deletes the clip's temporary frames and frees the record. Accepts null.
void FreeClipQk(QkClip* clip);
// Brackets a run of reads; the clip is opened when needed. They nest.
int BeginClipIOQk(QkClip* clip, const TagItem* tags);
int EndClipIOQk(QkClip* clip, const TagItem* tags);

// Reads the frame at the time into a 32-bit bitmap of the clip's size. A duration of half a
// frame or less reads one field of the clip's field order (the first field at a whole frame
// time, the second at the half) and repeats its lines over the other field's.
int GetFrameQk(QkClip* clip, QkBitmap* bitmap, const QkTime* time, const QkTime* duration);
// Writes the bitmap (the clip's size) as the frame at start for the duration: the frames go
// to temporary files in the scratch folder and into the edit table, which reads consult
// first. The footage itself is never written.
int ModifyFrameQk(QkClip* clip, QkBitmap* bitmap, const QkTime* start, const QkTime* duration);
// The temporary file of frame number n (negative, as in the edit table) of the clip.
QkFileSpec Make_TempName(QkClip* clip, LONG number, LONG flags);
// The spec of the sequence's file with the given number (the number's digits take the place
// of the name's last run of digits, zero-padded to its width); null when the name has none.
QkFileSpec SequenceNumber_to_Name(QkFileSpec spec, LONG number);

// Footage file specs inside project files. WriteFileSpecQk stores the spec with whether it
// names a numbered sequence (tag 0xB01 with the flag; without it, decided by the files beside
// it). ReadFileSpecQk reads one back and finds the file: where it was, else (0xB05, 0xB07)
// beside the project. Tags of ReadFileSpecQk: 0xB00 = 0 never ask the user; 0xB01 LONG*
// receives the sequence flag; 0xB02 the sequence's frame table (LONG*) with 0xB04 its count;
// 0xB03 LONG* receives whether the table still fits the files found (every numbered file
// there); 0xB05 QkFileSpec* the project's folder; 0xB07 = 1 look beside the project. Null
// when the stored record is damaged or no file is found.
enum : uint32_t {
  QK_TAG_SPEC_ASK = 0xB00,
  QK_TAG_SPEC_IS_SEQUENCE = 0xB01,
  QK_TAG_SPEC_FRAME_TABLE = 0xB02,
  QK_TAG_SPEC_TABLE_KEPT = 0xB03,
  QK_TAG_SPEC_FRAME_COUNT = 0xB04,
  QK_TAG_SPEC_PROJECT_FOLDER = 0xB05,
  QK_TAG_SPEC_SEARCH_BESIDE = 0xB07,
  // = 1: the stored spec even when no file is there yet (an output file not yet rendered).
  QK_TAG_SPEC_MAY_BE_MISSING = 0xB08,
};
int WriteFileSpecQk(QkFileInfo* file, QkFileSpec spec, const TagItem* tags = nullptr);
QkFileSpec ReadFileSpecQk(QkFileInfo* file, const TagItem* tags);

// SetClipOptionsQk tags.
enum : uint32_t {
  QK_TAG_FIELD_ORDER = 0x1001,
  QK_TAG_PULLDOWN = 0x1002,
  QK_TAG_SIZE_MODE = 0x1003,
  QK_TAG_CUSTOM_WIDTH = 0x1004,
  QK_TAG_CUSTOM_HEIGHT = 0x1005,
  QK_TAG_REFERENCE_WIDTH = 0x1008,
  QK_TAG_REFERENCE_HEIGHT = 0x1009,
};
// Sets options; the output width and height follow the size mode and the reference size.
void SetClipOptionsQk(QkClip* clip, const TagItem* tags);
// From the footage: the alpha mode and premultiplication (fails without an alpha channel),
// the 3:2 pull-down phase (fails without fields or without a clear cadence).
int GuessAlphaQk(QkClip* clip);
int GuessPullDownQk(QkClip* clip);

// G-buffers: per-pixel channels rendered beside the colour (EXR layers). Slots and masks:
enum : ULONG {
  QK_GB_Z = 0x1,          // slot 0, float depth
  QK_GB_MATERIAL = 0x2,   // slot 1, 8-bit material id
  QK_GB_OBJECT = 0x4,     // slot 2, 16-bit object id
  QK_GB_COVERAGE = 0x40,  // slot 6, 8-bit coverage
};
enum : uint32_t { QK_TAG_GBUFFER_WIDTH = 0x3001, QK_TAG_GBUFFER_HEIGHT = 0x3002 };
struct QkGBuffer {
  LONG channel;        // slot 0..7
  LONG width, height;
  LONG bytesPerPixel;  // 4 float, 2 16-bit, 1 8-bit
  LONG rowBytes;
  UBYTE* base;
};
typedef QkGBuffer* QkGBufferArray[8];
QkGBuffer* AllocGBufferQk(LONG channel, LONG width, LONG height);
void FreeGBufferQk(QkGBuffer* buffer);
// Frees every buffer of the array and clears the slots.
void FreeGBufferArrayQk(QkGBuffer** array);
// A copy of the buffer at another size (nearest sample), or null.
QkGBuffer* ScaleGBufferQk(const QkGBuffer* buffer, LONG width, LONG height);
// Fills the slots of the mask that the footage has, at the size the tags give (default the
// clip's), nearest-sampled; other slots are set to null (free the array's old buffers first).
// 0 when the frame cannot be read.
int GetGBuffersQk(QkClip* clip, ULONG mask, QkGBuffer** array, const QkTime* time,
                  const QkTime* duration, const TagItem* tags);
