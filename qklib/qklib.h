// qklib.h - the platform library under Velmo.
//
// The program talks to the desktop, the files, the clock and the processors only through
// this header. Records the program reads directly are plain structs; the rest are opaque.
// Calls return a success flag or a pointer that is null on failure, and take their optional
// arguments as tag lists ended by TAG_DONE.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t WORD;
typedef uint16_t UWORD;
typedef uint8_t UBYTE;

// ---------------------------------------------------------------------------------------
// Tag lists
// ---------------------------------------------------------------------------------------
enum : uint32_t {
  TAG_DONE = 0,    // ends a list
  TAG_IGNORE = 1,  // the item is skipped
  TAG_MORE = 2,    // the data points to the rest of the list
  TAG_SKIP = 3,    // skip this and the next (data) items
};

struct TagItem {
  uint32_t ti_Tag;
  uintptr_t ti_Data;
};

// Advances *cursor over the list and returns the next real item, following TAG_MORE and
// skipping TAG_IGNORE / TAG_SKIP; null at TAG_DONE (or a null list).
const TagItem* NextTagItem(const TagItem** cursor);
// The item with this tag, or null.
const TagItem* FindTagItem(const TagItem* list, uint32_t tag);
// The tag's data, or the default when the list lacks it.
uintptr_t GetTagData(const TagItem* list, uint32_t tag, uintptr_t defaultValue);

// A tag's data from an integer, a pointer or a function pointer.
template <class T>
inline uintptr_t QkTagValue(T v) {
  if constexpr (std::is_pointer_v<T>) return reinterpret_cast<uintptr_t>(v);
  else return static_cast<uintptr_t>(v);
}

// The tag when the condition holds, else TAG_IGNORE: an item a list carries only sometimes.
inline uint32_t QkTagIf(bool condition, uint32_t tag) { return condition ? tag : (uint32_t)TAG_IGNORE; }

// ---------------------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------------------
// Null when memory is exhausted; clear != 0 gives zeroed memory.
void* AllocMemoryQk(size_t size, int clear);
void FreeMemoryQk(void* memory);  // accepts null
// Free memory in bytes (kind 16: what the system can still hand out).
uint64_t AvailableMemoryQk(int kind);
// The machine's physical memory in bytes (0 when the system does not say).
uint64_t PhysicalMemoryQk();

// ---------------------------------------------------------------------------------------
// Lists: doubly linked with a head and tail sentinel folded into the list header.
// ---------------------------------------------------------------------------------------
struct MinNode {
  MinNode* mln_Succ;
  MinNode* mln_Pred;
};

struct Node {
  Node* ln_Succ;
  Node* ln_Pred;
  UBYTE ln_Type;
  int8_t ln_Pri;
  char* ln_Name;
  void* ln_Data;
};

struct List {
  Node* lh_Head;
  Node* lh_Tail;  // always null
  Node* lh_TailPred;
  UBYTE lh_Type;
};

struct MinList {
  MinNode* mlh_Head;
  MinNode* mlh_Tail;  // always null
  MinNode* mlh_TailPred;
};

void NewList(List* list);
void AddHead(List* list, Node* node);
void AddTail(List* list, Node* node);
void Remove(Node* node);
Node* RemHead(List* list);  // null when empty
Node* RemTail(List* list);
// Inserts node after pred; a null pred inserts at the head.
void Insert(List* list, Node* node, Node* pred);
// Inserts by descending ln_Pri, after the nodes of equal priority.
void Enqueue(List* list, Node* node);
// The first node after start (or from the head when start is null) named name, or null.
Node* FindName(List* list, const char* name);
// Replaces the node's name by a copy (freed with the old one by FreeNodeNameQk).
int AddName(Node* node, const char* name);
void FreeNodeNameQk(Node* node);
// Sorts by name, without regard to case; stable.
void Sort_List(List* list);
int IsListEmpty(const List* list);
int CountListQk(const List* list);

void NewList(MinList* list);
void AddHead(MinList* list, MinNode* node);
void AddTail(MinList* list, MinNode* node);
void Remove(MinNode* node);
MinNode* RemHead(MinList* list);
MinNode* RemTail(MinList* list);
void Insert(MinList* list, MinNode* node, MinNode* pred);
int IsListEmpty(const MinList* list);

// ---------------------------------------------------------------------------------------
// Strings, messages and the debug trace
// ---------------------------------------------------------------------------------------
// The program's string table: n ids, n offsets into the text block, the text block.
struct QkStringTable {
  LONG count;
  const ULONG* ids;
  const LONG* offsets;
  const char* text;
};

// A "text or string id" argument: ids travel as small values cast to a pointer.
#define QK_STR(id) ((const char*)(uintptr_t)(id))
inline bool QkIsStringId(const char* t) { return (uintptr_t)t < 0x10000u; }

// The text of a string id; "" for an unknown id (never null).
const char* GetStringQk(ULONG id);
// A text-or-id argument resolved to its text.
const char* QkTextQk(const char* textOrId);

// A modal message with an OK button; text or string id, printf arguments.
void UserMessageQk(const char* textOrId, ...);
void VUserMessageQk(const char* textOrId, va_list args);
// A yes/no question; 1 yes, 0 no.
int AskUserQk(const char* textOrId, ...);
int VAskUserQk(const char* textOrId, va_list args);

// The debug trace: printf-style lines for developers; goes to the file named by VELMO_TRACE
// ("-" is standard error), else nowhere. Changes nothing in the program.
void HdcMessageRun(const char* format, ...);
void DebugTraceQk(const char* format, ...);

// ---------------------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------------------
struct QkTimer {
  int64_t start;  // clock reading (microseconds) at StartTimerQk
};
void StartTimerQk(QkTimer* timer);
// Milliseconds since StartTimerQk; monotonic.
LONG ElapsedTimeQk(QkTimer* timer);
// Milliseconds of the library clock since it began (monotonic).
int64_t ClockMillisQk();

// ---------------------------------------------------------------------------------------
// Files and file specs
// ---------------------------------------------------------------------------------------
// A file spec is a library-owned path text: the name's bytes as the system gave them, with
// '/' the only separator (a '\\' is part of a name; only footage specs stored in projects
// turn it into '/'). Free it with FreeFileSpecQk.
typedef char* QkFileSpec;

QkFileSpec MakeFileSpecQk(const char* path);
// A spec for name inside folder (the name may hold '/' separated sub-folders).
QkFileSpec MakeFileSpecInQk(QkFileSpec folder, const char* name);
QkFileSpec CopyFileSpecQk(QkFileSpec spec);
void FreeFileSpecQk(QkFileSpec spec);  // accepts null
// The folder path of the spec with a trailing '/', written into buffer (1024 bytes).
char* GetPathQk(QkFileSpec spec, char* buffer);
// The last component of the spec, written into buffer (256 bytes).
char* GetFileNameQk(QkFileSpec spec, char* buffer);
// The plain path text (owned by the spec).
const char* FileSpecToDosQk(QkFileSpec spec);
// True when both name the same file.
int FileSpecCompareQk(QkFileSpec a, QkFileSpec b);
int FileExistsQk(QkFileSpec spec);
int IsDirectoryQk(QkFileSpec spec);
int CreateDirQk(QkFileSpec spec);  // also creates missing parents; true when it exists after
int DeleteFileQk(QkFileSpec spec);
int RenameFileQk(QkFileSpec from, QkFileSpec to);

struct QkFileInfo;  // an open file

enum : int { QK_READ = 0, QK_WRITE = 1, QK_READWRITE = 2 };
enum : int { QK_SEEK_CURRENT = 0, QK_SEEK_START = 1, QK_SEEK_END = 2 };

// Opens an existing regular file; null when it cannot be opened (also the "exists?" probe).
// Nothing else is opened (a FIFO, a device, a folder), and the open never blocks;
// FileErrorQk says why it failed.
QkFileInfo* OpenFileQk(QkFileSpec spec, int permission);

// Why the last OpenFileQk or OpenSettingsFileQk gave no file.
enum : LONG {
  QK_FILE_OK = 0,
  QK_FILE_MISSING = 1,       // no such file
  QK_FILE_NOT_REGULAR = 2,   // a FIFO, a device, a folder, a socket
  QK_FILE_TOO_LARGE = 3,     // past the bound the reader gave
  QK_FILE_UNREADABLE = 4,    // there, but it cannot be opened (permissions, I/O)
  QK_FILE_UNRECOGNISED = 5,  // for KeepUnusableFileQk: opened, but not a file of its kind
};
LONG FileErrorQk();

// Settings and text files the program reads (preferences, keymap, sets, the string file) are
// read once, at start, and bounded: a regular file of at most maxBytes, else null with
// FileErrorQk set. Line reads start past a UTF-8 byte-order mark, as for every file.
enum : LONG { QK_SETTINGS_FILE_LIMIT = 1 << 20 };
QkFileInfo* OpenSettingsFileQk(QkFileSpec spec, LONG maxBytes);
// Tells the user once that a file the program reads was refused (why: a QK_FILE_* code) and
// is left as it is. Nothing for QK_FILE_OK or QK_FILE_MISSING.
void ReportRefusedFileQk(QkFileSpec spec, LONG why, LONG maxBytes);
// A settings file that exists but cannot be used, and would be written over at quit: it is
// renamed beside itself ("velmo.ini" -> "velmo.ini.bak", then ".bak-2", ...) and the user is
// told once, naming both. Something there that is no regular file is only reported (no save
// replaces it). 1 when it was kept (or there was nothing to keep), 0 when it could not be
// moved (then the caller must not write over it).
int KeepUnusableFileQk(QkFileSpec spec, LONG why, LONG maxBytes);
// Creates a file for writing. It is written beside the old one and only replaces it when
// CloseFileQk succeeds after every write succeeded; a failed or discarded file leaves the
// old one untouched. A symbolic link is written through: its target is replaced in the
// target's own folder and the link stays. Only a regular file is replaced (null when a FIFO,
// a device or a folder is there). A write past the file-size limit fails like any
// other. Temporary files of a save whose process is gone are removed. type and creator are
// four-character codes ("TEXT", "QZRV").
QkFileInfo* CreateFileQk(QkFileSpec spec, int permission, ULONG type, ULONG creator);
// Closes; for a created file, commits it (flush, sync, rename). 0 when anything failed.
int CloseFileQk(QkFileInfo* file);
// Closes a created file without replacing the old one.
void DiscardFileQk(QkFileInfo* file);
LONG ReadFileQk(QkFileInfo* file, void* buffer, LONG length);  // bytes read, -1 on error
int WriteFileQk(QkFileInfo* file, const void* buffer, LONG length);
// Moves and returns the new position (-1 on failure); mode QK_SEEK_CURRENT with offset 0
// reports the position.
LONG SeekFileQk(QkFileInfo* file, LONG offset, int mode);
LONG FileSizeQk(QkFileInfo* file);
// Big-endian integers; the getters return 0 (and leave *value 0) at the end of the file.
int GetLongQk(QkFileInfo* file, LONG* value);
int GetShortQk(QkFileInfo* file, WORD* value);
int PutLongQk(QkFileInfo* file, LONG value);
int PutShortQk(QkFileInfo* file, WORD value);
// Reads one line (without its line end, "\r\n" or "\n") into buffer of size bytes; a longer
// line is cut at size - 1 and the rest of it skipped. 0 at the end of the file. A UTF-8
// byte-order mark at the start of the file is no part of the first line.
int FGetStringQk(QkFileInfo* file, char* buffer, int size);
// Reads one whole line, however long (a text file the program wrote reads back as it was
// written): the line in a buffer of the file's own, valid until the next read or the close,
// and its length in *length (bytes up to a NUL end the text for C-string readers). Null at
// the end of the file or when memory is exhausted.
const char* FGetLineQk(QkFileInfo* file, LONG* length);
// Writes the text and a line end.
int FPutStringQk(QkFileInfo* file, const char* text);
QkFileSpec GetFileSpecOfQk(QkFileInfo* file);
// The system's reason the last failed CreateFileQk, WriteFileQk or CloseFileQk of this thread
// failed ("Permission denied", "No space left on device"); "" when none has failed.
const char* FileErrorTextQk();
// Shows a save or load error as "text\n<the file's path>: <that reason>." so the user knows
// which file failed and why (the text alone when spec is null).
void UserFileErrorQk(const char* textOrId, QkFileSpec spec);

#define QK_FOURCC(a, b, c, d) \
  (((ULONG)(UBYTE)(a) << 24) | ((ULONG)(UBYTE)(b) << 16) | ((ULONG)(UBYTE)(c) << 8) | (ULONG)(UBYTE)(d))

// Calls callback for every file of the folder (sorted by name; sub-folders too when
// recursive), with the file's four-character type from its extension ("QFX ", "8BF ",
// "AEX ", "TEXT", ... or "????"). The callback returns nonzero to go on.
typedef int (*QkEnumCallback)(QkFileSpec file, ULONG type, void* user);
int EnumFilesQk(QkFileSpec folder, QkEnumCallback callback, void* user, int recursive);

// Temporary files go to this folder.
void SetScratchDirQk(QkFileSpec folder);
QkFileSpec GetScratchDirQk();  // owned by the library

// ---------------------------------------------------------------------------------------
// Bitmaps
// ---------------------------------------------------------------------------------------
// A rectangle: x, y, width, height; it covers x to x + width - 1.
struct QkRect {
  LONG x, y, width, height;
};

// 32-bit pixels are the bytes alpha, red, green, blue in memory order, straight alpha;
// 8-bit bitmaps hold masks.
struct QkBitmap {
  void* priv;        // the library's (first in both bitmap records)
  LONG width, height, depth;
  LONG rowBytes;
  LONG bytesPerPixel;
  UBYTE* base;
  char* sharedName;  // the name of a shared bitmap, else null
};

// The display format: 32-bit B, G, R, x in memory (or 16-bit 5-5-5 / 24-bit B, G, R).
struct QkNativeBitmap {
  void* priv;
  LONG width, height, depth;
  LONG rowBytes;
  LONG bytesPerPixel;
  UBYTE* base;
};

QkBitmap* AllocBitmapQk(LONG width, LONG height, LONG depth);
void FreeBitmapQk(void* bitmap);  // a QkBitmap or a QkNativeBitmap; accepts null
// A 32-bit bitmap in named shared memory that another process can map (OpenSharedBitmapQk
// with the name and this process's id). The system name is "/" + name + "." + process id;
// it is removed when the bitmap is freed and at CleanUpQk or exit. A name left over from a
// crashed run is replaced, and segments of runs that died are removed at the first call.
QkBitmap* AllocSharedBitmapQk(LONG width, LONG height, LONG depth, const char* name);
// Maps the shared bitmap another process (pid; 0 = this one) made under the name; null when
// there is none. Freeing it unmaps it and leaves the name to its owner.
QkBitmap* OpenSharedBitmapQk(const char* name, LONG pid);
QkNativeBitmap* AllocNativeBitmapQk(LONG width, LONG height, LONG depth);
void FreeNativeBitmapQk(QkNativeBitmap* bitmap);
// 16, 24 or 32: the depth native bitmaps should have.
LONG SuggestedDepthQk();
// One pixel of a 32-bit bitmap as red, green, blue and alpha 0..1; 0 (and nothing written)
// outside the bitmap or for another depth.
struct QkFloatRGB {
  double red, green, blue, alpha;
};
int ReadFloatPixelQk(const QkBitmap* bitmap, LONG x, LONG y, QkFloatRGB* pixel);
// A picture of the program's (1000 splash, 1001 About), or null when it is missing.
QkNativeBitmap* GetImageQk(LONG resourceId);

// ---------------------------------------------------------------------------------------
// Environment, events, the event loop and jobs
// ---------------------------------------------------------------------------------------
struct QkPalette;
struct QkItem;
struct QkDrawInfo;

enum : UWORD {
  QK_EV_KEY = 1,
  QK_EV_PROXIMITY = 2,
  QK_EV_STOP = 3,
  QK_EV_CLICK = 4,
  QK_EV_GADGET = 5,
  QK_EV_IDLE = 6,
  QK_EV_SHOWN = 7,
  QK_EV_CLOSED = 8,
  QK_EV_PALETTE_CLICK = 9,
  QK_EV_ACTIVATED = 11,
  QK_EV_DEACTIVATED = 12,
  QK_EV_MENU = 15,
  QK_EV_MENU_SHOW = 16,
  QK_EV_OPEN_FILE = 18,  // value: a file spec, freed by the library after the event
  QK_EV_HSCROLL = 20,
  QK_EV_VSCROLL = 21,
  // The close box or Alt+F4. A callback that returns 0 and leaves the palette open lets the
  // library close it as the user meant: a modal dialog as Cancel (the callback gets the
  // keyboard command Cancel first), another palette closed. Return nonzero to keep it.
  QK_EV_CLOSE_REQUEST = 22,
  QK_EV_ZOOM = 23,
  QK_EV_KEY_COMMAND = 24,
};

// Qualifier bits.
enum : ULONG {
  QK_QUAL_LAST = 0x1,
  QK_QUAL_X100 = 0x2,
  QK_QUAL_X10 = 0x4,
  QK_QUAL_PRESSED = 0x8,
  QK_QUAL_DRAGGING = 0x10,
  QK_QUAL_RELEASED = 0x20,
  QK_QUAL_DOUBLE = 0x40,
  QK_QUAL_DRAG = 0x80,
  QK_QUAL_META = 0x200,
  QK_QUAL_SHIFT = 0x400,
  QK_QUAL_ALT = 0x800,
  QK_QUAL_CTRL = 0x1000,
  QK_QUAL_TEXT_HERE = 0x2000,   // a text field of this palette has the keyboard
  QK_QUAL_TEXT_ELSEWHERE = 0x4000,
  QK_QUAL_ERASER = 0x8000,
};

struct QkEvent {
  UWORD type;
  uintptr_t value;   // integer value, or a record (menu item, file spec)
  double number;     // a gadget's value
  ULONG qualifier;
  LONG x, y;
  LONG code;
  QkPalette* window;
  QkItem* item;
  intptr_t result;
};

typedef intptr_t (*QkEventCallback)(QkEvent* event);

// Keyboard-command groups handed to InitQk under tag 0xA01.
struct QkCommandPair {
  ULONG nameId;
  ULONG code;
};
struct QkKeyGroup {
  QkKeyGroup* next;
  uintptr_t reserved1;
  ULONG nameId;
  uintptr_t reserved2;
  const QkCommandPair* commands;  // ended by {0, 0}
  uintptr_t reserved3;
};

// The keyboard commands of a dialog's "Requesters" group that every modal dialog answers:
// Okay as its OK button, Cancel as its Cancel button.
enum : LONG { QK_CMD_OKAY = 501, QK_CMD_CANCEL = 502 };

enum : uint32_t {
  QK_TAG_KEY_GROUPS = 0xA01,
  QK_TAG_STRING_TABLE = 0xA04,
  QK_TAG_COMMAND_LINE = 0xA05,
};

struct QkEnvironment {
  QkFileSpec programFolder;   // the read-only install data: Data/, plugins/, the string file
  QkFileSpec userFolder;      // where the program keeps what it writes (velmo.ini, sets)
  QkFileSpec scratchFolder;   // temporary files
  QkFileSpec preferencesFile; // the preferences file inside the user folder
  const char* commandLineFile;  // the file named on the command line, or null
  void* mainWindow;
  void* instance;
  LONG hasDisplay;            // nonzero when displayWidth and displayHeight hold the screen
  LONG displayWidth, displayHeight;
  ULONG colorTable[32];       // interface colours 0xRRGGBB
  LONG processorUse;          // parts MPForkQk runs at once, at most
  ULONG stateWord;
  LONG exitCode;
  intptr_t modalResult;       // what a modal palette leaves when it closes
  LONG penPressure;           // 0..65535
  LONG modalDepth;            // modal palettes open
  LONG noJobsInModal;
  LONG deferCompose;
  LONG hoverBlock;
};

// Starts the library; null on failure. Tags: 0xA01 keyboard groups, 0xA04 the program's
// QkStringTable, 0xA05 the command line (argv[1] as text). A user folder that cannot be
// made or written is said once, with its path and the system's reason; the program runs on
// and its saves report their own failures.
QkEnvironment* InitQk(QkEventCallback callback, const char* preferencesName,
                      const char* stringFileName, void* instance, const TagItem* tags);
QkEnvironment* GetEnvironmentQk();
// Runs the event loop until the user asks to quit: ExitQk, closing the menu bar's window, or
// a quit signal (SIGTERM, SIGINT, SIGHUP). A quit signal first cancels every dialog open at
// that moment (modal palettes, requesters and message boxes end as Cancel).
void HandleGUIQk();
// Asks the running loop to return.
void ExitQk();
// Nonzero while user input waits to be handled.
int AnyMsgsWaitingQk();
// Mouse messages (press, move, release) to custom gadgets waiting in the queue; painters
// may leave work for later while several wait.
LONG QueuedMouseMessagesQk();
// Lets the library take the mouse messages the window system holds while a long paint
// runs. User-interface thread only: a call from any other thread does nothing and is
// counted (QkMouseQueueCallsQk).
void DequeueMouseQueueQk();
// 1: every pointer and pen move reaches the custom gadgets as a message of its own, as a
// stroke needs; 0: the window system may merge moves that come faster than they are
// handled (the default).
void TrackMouseQk(LONG on);
// Lets the window system bring what was just shown on screen, without handling user input
// (at start-up, so the splash is drawn before the work under it begins).
void DrainWindowEventsQk();
// Waits ms milliseconds serving the window system meanwhile (exposes, the window manager's
// messages; never user input, so no program code runs): a wait that keeps windows painted.
// Returns at once when the library is driven.
void ServeWindowEventsQk(LONG ms);
// Closes every library window (each callback gets event 8).
void CleanUpWindowsQk();
// Ends the library.
void CleanUpQk();

struct QkJob {
  void* record;  // the program's record
  void* priv;
};
typedef intptr_t (*QkJobStep)(QkJob* job, int message);  // 1 start, 2 step, 3 end
enum : int { QK_JOB_START = 1, QK_JOB_STEP = 2, QK_JOB_END = 3 };

QkJob* AddJobQk(QkJobStep step, const TagItem* tags);  // not stepped until StartJobQk
void StartJobQk(QkJob* job, const TagItem* tags);      // message 1 now, then 2 between events
void AbortJobQk(QkJob* job);   // message 3 (after the step that calls it returns)
void RemoveJobQk(QkJob* job);  // message 3 to a started job, then freed
int JobRunningQk(QkJob* job);

void BusyQk();
void NotBusyQk();  // busy brackets nest; an unmatched NotBusyQk is ignored
LONG BusyDepthQk();

// Number of processors of the machine (fixed for the run).
LONG GetProcessorsQk();
// Screen size; used when the environment holds no display description.
int GetDisplayFormatQk(LONG* width, LONG* height, const TagItem* tags);
// The size of the area document windows open in: the main window's workspace while the main
// window is on the screen, else the screen (GetDisplayFormatQk).
int GetDocumentAreaQk(LONG* width, LONG* height);

// ---------------------------------------------------------------------------------------
// Fork and semaphores
// ---------------------------------------------------------------------------------------
// worker(part, parts, data): part runs 1..parts.
typedef void (*QkForkWorker)(LONG part, LONG parts, void* data);
// Runs worker for parts 1..n, n = min(largestParts, the environment's processor use),
// on a persistent pool (the caller's thread runs one part); returns when every part has
// returned; 1 when all ran. A fork from inside a part runs its parts one after another.
LONG MPForkQk(QkForkWorker worker, void* data, LONG largestParts);

struct QkSemaphore;
QkSemaphore* CreateSemaphoreQk(LONG initial, LONG maximum);
void WaitSemaphoreQk(QkSemaphore* semaphore);
void SignalSemaphoreQk(QkSemaphore* semaphore);
void FreeSemaphoreQk(QkSemaphore* semaphore);

// ---------------------------------------------------------------------------------------
// Fonts
// ---------------------------------------------------------------------------------------
struct QkFont {
  Node node;         // ln_Name: the family name
  char* style;       // "Regular", "Bold", ...
  char* file;        // the font file
  LONG faceIndex;
  void* priv;        // the open face, null while closed
  LONG openStyle;    // the style and size OpenFontQk was last given
  LONG size;
};
// Fills list (NewList'ed by the caller) with the installed fonts, sorted by name.
int GetAvailableFontsQk(List* list);
// Frees the list's fonts, closing those still open.
void FreeFontListQk(List* list);
// Opens the font at a size in points for a resolution in dots per inch each way (72 / pixel
// aspect across gives glyphs stretched for non-square pixels); keeps style and size in the
// record. Reopening an open font changes its size. 1, or 0 when the file cannot be read as a
// scalable font or a value is out of range.
int OpenFontQk(QkFont* font, LONG style, LONG size, LONG xResolution, LONG yResolution);
void CloseFontQk(QkFont* font);

// Glyph outline records, back to back, each a 32-bit kind and 4 unused bytes, then doubles.
enum : LONG {
  QK_OUTLINE_END = 0,          // 8 bytes: the end of the outline
  QK_OUTLINE_MOVE = 1,         // 24: x, y; starts a contour
  QK_OUTLINE_LINE = 2,         // 24: x, y
  QK_OUTLINE_CURVE = 3,        // 56: end x, y; tangent leaving the previous point x, y; tangent
                               // arriving at the end x, y (Hermite: 3 x the Bezier legs)
  QK_OUTLINE_END_CONTOUR = 4,  // 8
};
// The outline of a character (codes 128-255 are Windows-1252) of an open font, in pixels at
// its size and resolution, y growing downwards from the baseline, moved by (dx, dy).
// Allocated with AllocMemoryQk (free with FreeMemoryQk); a glyph without contours (a space)
// gives the end record alone. Null when the font is not open, has no glyph for the
// character, or memory runs out.
void* GetFontOutlineQk(UBYTE character, QkFont* font, double dx, double dy);

// ---------------------------------------------------------------------------------------
// Palettes and gadgets (the part the splash and About windows need; grows with the menus
// and dialogs)
// ---------------------------------------------------------------------------------------
enum : uint32_t {
  QK_TAG_CALLBACK = 0x101,
  QK_TAG_WINDOW_KIND = 0x102,
  QK_TAG_WINDOW_STYLE = 0x103,
  QK_TAG_X = 0x10a,
  QK_TAG_Y = 0x10b,
  QK_TAG_MIN_WIDTH = 0x110,
  QK_TAG_MIN_HEIGHT = 0x111,
  QK_TAG_KEY_GROUP = 0x116,
  QK_TAG_WIDTH = 0x302,
  QK_TAG_HEIGHT = 0x303,
  QK_TAG_HOOK = 0x31c,
  QK_TAG_CURSOR = 0x31d,
  QK_TAG_USER_DATA = 0x31e,
  QK_TAG_MARGIN = 0x605,
};

enum : LONG { QK_WIN_DOCUMENT = 1, QK_WIN_MODAL = 2, QK_WIN_FLOATING = 3, QK_WIN_BAR = 4 };
// Window styles: 0x648 a titled, resizable document window with scroll bars; 0x100
// borderless (a borderless document window covers its whole screen).
enum : ULONG { QK_STYLE_DOCUMENT = 0x648, QK_STYLE_BORDERLESS = 0x100 };

enum : LONG {
  QK_GK_BUTTON = 0,
  QK_GK_TOGGLE = 1,
  QK_GK_CHECKBOX = 2,
  QK_GK_RADIO = 3,
  QK_GK_POPUP = 4,
  QK_GK_TEXT = 5,
  QK_GK_INTEGER = 6,
  QK_GK_REAL = 7,
  QK_GK_MENU_BUTTON = 8,
  QK_GK_SLIDER = 9,
  QK_GK_IMAGE_BUTTON = 10,
  QK_GK_STATIC = 11,
  QK_GK_HSCROLL = 13,
  QK_GK_VSCROLL = 14,
  QK_GK_CUSTOM = 15,
  QK_GK_SIZER = 17,
};

// Position codes of gadgets and groups relative to their reference.
enum : LONG { QK_POS_FIRST = 0, QK_POS_LEFT_OF = 1, QK_POS_RIGHT_OF = 2, QK_POS_ABOVE = 256, QK_POS_BELOW = 512 };
enum : LONG { QK_REF_PREVIOUS = -1, QK_REF_BEFORE_PREVIOUS = -2 };

// Custom gadget hook messages.
enum : UWORD {
  QK_MSG_CREATE = 100,
  QK_MSG_RESIZE = 101,
  QK_MSG_FREE_BITMAPS = 102,
  QK_MSG_DESTROY = 103,
  QK_MSG_DRAW = 104,
  QK_MSG_REDRAW = 105,
  QK_MSG_DRAW_MORE = 106,
  QK_MSG_RELEASE = 107,
  QK_MSG_PRESS = 108,
  QK_MSG_MOVE = 109,
  QK_MSG_REDRAW_PRESSED = 110,
  QK_MSG_LEFT = 111,
  QK_MSG_KEY = 112,
  QK_MSG_TICK = 113,
  QK_MSG_LAYOUT = 114,
  QK_MSG_COMMAND = 116,
  QK_MSG_VALUE_SET = 117,
};

struct QkItem {
  LONG id;
  LONG kind;
  LONG x, y;            // in the palette
  LONG width, height;
  void* userData;
  void* custom;         // the hook's own record slot
  LONG pressed;
  LONG disabled;
  ULONG flags;
  double value;
  LONG intValue;
  LONG min, max;
  LONG count;
  QkPalette* palette;
  void* priv;
};

struct QkHookMessage {
  UWORD message;
  QkItem* item;
  LONG x, y;          // gadget pixels
  ULONG qualifier;
  LONG dx;            // horizontal movement since the last message
  LONG resultEvent;   // a gadget event to report (5), else 0
  LONG resultCode;
  intptr_t value;
  LONG command, argument;
};
typedef intptr_t (*QkHook)(QkHookMessage* message);

// Starts building a palette; it becomes the current one.
void InitPaletteQk();
void InitGroupQk();
// Adds a gadget to the group being built; the new item, or null.
QkItem* AddGadgetQk(LONG id, LONG position, LONG reference, LONG kind, LONG labelStyle,
                    const char* label, const TagItem* tags);
void EndGroupQk(LONG groupId, LONG position, LONG reference, const char* title, const TagItem* tags);
// Ends building: id (not unique: every document window is 1), title (text or id, may be
// null), tags (0x101 callback, 0x116 keyboard group).
QkPalette* EndPaletteQk(LONG id, const char* title, const TagItem* tags);
// Shows the palette built last (or current). A modal one (kind 2) returns when its
// callback closes it, leaving the environment's modal result; others return at once.
intptr_t DisplayPaletteQk(const TagItem* tags);
void ClosePaletteQk(QkPalette* palette);
void ClosePaletteByIdQk(LONG id);
// Makes the newest open palette with this id current; 0 when none is open.
int SetCurrentPaletteQk(LONG id);
// Makes the palette current; 0 when it is not open. Null makes no palette current (and
// returns 0), so a caller can put back "none" as it found it.
int SetCurrentPaletteObjQk(QkPalette* palette);
QkPalette* GetCurrentPaletteQk();
QkPalette* FindPaletteQk(LONG id);
LONG PaletteIdQk(QkPalette* palette);
int PaletteOpenQk(QkPalette* palette);
void* PaletteUserDataQk(QkPalette* palette);
void SetPaletteUserDataQk(QkPalette* palette, void* data);
// A gadget of the current palette, or null.
QkItem* FindItemQk(LONG id);
// Redraws one gadget of the current palette (custom gadgets get message 104 / 105).
void UpdateGadgetQk(LONG id);

// ---- Gadgets, palettes: the rest of the palette machinery (qk_palette.cpp) ----
// Gadget and group tags besides those above.
enum : uint32_t {
  QK_TAG_CHARS_WIDE = 0x300,     // width in characters
  QK_TAG_INFO_LINES = 0x301,     // information box height in text lines
  QK_TAG_LIST_COUNT = 0x30E,
  QK_TAG_MINIMUM = 0x30F,        // 0x80000000: unbounded
  QK_TAG_MAXIMUM = 0x310,        // 0x7fffffff: unbounded
  QK_TAG_ITEM_LIST = 0x313,      // a List of Nodes whose names are the items
  QK_TAG_ITEM_TEXT = 0x314,      // items as "a,b,c"
  QK_TAG_IMAGE_NORMAL = 0x317,
  QK_TAG_IMAGE_SELECTED = 0x318,
  QK_TAG_IMAGE_DISABLED = 0x319,
  QK_TAG_IMAGE_DISABLED_SELECTED = 0x31A,
  QK_TAG_GROW_X = 0x324,         // percent of the window's growth the gadget takes
  QK_TAG_GROW_Y = 0x325,
  QK_TAG_DISABLED = 0x330,
  QK_TAG_HIDDEN = 0x331,
  QK_TAG_TEXT_VALUE = 0x332,     // const char*
  QK_TAG_LABEL = 0x333,          // const char* (text or id)
  QK_TAG_VALUE = 0x334,          // const double*
  QK_TAG_POPUP_MENU = 0x335,     // QkMenu* of a menu button
  QK_TAG_IN_PLACE_OF = 0x336,    // placed where its reference is
  QK_TAG_AGAINST_PALETTE = 0x337,  // DisplayPaletteQk: shown beside this palette id
  QK_TAG_PLACEHOLDER = 0x338,
  // On a radio or check gadget: the target gadget id (0: the next gadget added that is not
  // a radio or check box) is disabled (0x410) or enabled (0x411) while the gadget is set.
  QK_TAG_DISABLE_WHILE_SET = 0x410,
  QK_TAG_ENABLE_WHILE_SET = 0x411,
  QK_TAG_GAP_BEFORE = 0x506,     // pixels; -1 abuts in one row
  QK_TAG_GAP_AFTER = 0x507,
  QK_TAG_GROUP_MARGIN = 0x600,   // also the palette margin on DisplayPaletteQk
};

// Pop-up values count items from 1; an item of a QK_TAG_ITEM_LIST list stands for the
// integer in its node's ln_Data when that is not null, else for its place from 1.
// Number gadgets keep their value as a double with a truncated copy in intValue; QK_TAG_MINIMUM
// and QK_TAG_MAXIMUM bound it (integers; the display record holds the real bounds).

// What a number gadget shows and how its real value is bounded; set after AddGadgetQk.
struct QkDisplayRecord {
  double minimum, maximum;        // real bounds (from QK_TAG_MINIMUM / QK_TAG_MAXIMUM)
  LONG decimals;                  // digits after the point; -1 (the default): as few as needed, at most 4
  char unit;                      // shown after the value; 0 none
  double scale1, scale2;          // a value drag box's typed value is multiplied by both
  double displayMin, displayMax;  // a slider's displayed range
};
QkDisplayRecord* GetGadgetDisplayQk(QkItem* item);
// The standard height of a one-line gadget (fields, pop-ups, custom gadgets without a size).
LONG StandardGadgetHeightQk();
// Reports a gadget event (type 5, code = the item's id, its value) to the item's palette
// callback through the queue; hooks use it to report on a partner gadget.
void PostGadgetEventQk(QkItem* item, ULONG qualifier);
// Sends a message to the hook of a custom gadget of the current palette: 116 command
// (command, argument), 117 value set (argument: QK_VALUE_PACKED value = 0x00RRGGBB or a
// plain integer, QK_VALUE_RGB value = const double[3], null for black). The hook's answer;
// 0 when there is no such gadget. Message 114 carries argument 1 when the gadget was
// given no size of its own (the standard size mode).
intptr_t SendGadgetMessageQk(LONG id, UWORD message, LONG command, LONG argument, intptr_t value);
enum : LONG { QK_VALUE_PACKED = 0, QK_VALUE_RGB = 1 };
// The id of the gadget this one was placed against (references -1 and -2 resolved), or 0
// when it was placed first.
LONG GadgetReferenceQk(QkItem* item);

// A static text of the current group.
void AddTextQk(LONG position, LONG reference, const char* text);
// Brings a palette to the front and makes it the active window: the palette that was active
// gets event 12 and this one event 11, both at once (before the call returns), as the
// window system tells a window it activates itself. Activation the user makes (a click)
// comes through the queue.
void ActivatePaletteQk(QkPalette* palette, LONG raise);
void ActivatePaletteByIdQk(LONG id, LONG raise);
// Sets the palette's inner size (a document window's scroll bars lie outside it); custom
// gadgets that grow get message 101.
void ResizePaletteQk(QkPalette* palette, LONG width, LONG height);
// The open palettes in the order they were opened: the first (null) or the one after.
QkPalette* NextPaletteQk(QkPalette* after);
// The window kind the palette was shown with (QK_WIN_*), 0 when it is not open.
LONG PaletteKindQk(QkPalette* palette);
// The palette's outer rectangle (its frame) in the coordinates of the document area
// (GetDocumentAreaQk): the main window's workspace, else the screen. 0 when not open.
int GetPaletteFrameQk(QkPalette* palette, QkRect* frame);
void SetPaletteNameQk(QkPalette* palette, const char* textOrId);
// A click in the palette does not make it the active window.
void SupressPaletteActivationQk(QkPalette* palette, LONG flag);
// Lays the current palette out again after gadgets were shown or hidden.
void RebuildPaletteQk();
// Hides or shows every gadget of a group of the current palette as a unit (groups keep the
// id EndGroupQk gave them); the layout follows at the next RebuildPaletteQk.
void ShowGroupQk(LONG groupId, LONG show);
// Changes a gadget of the current palette: tags QK_TAG_DISABLED, QK_TAG_HIDDEN,
// QK_TAG_TEXT_VALUE, QK_TAG_LABEL, QK_TAG_VALUE, QK_TAG_MINIMUM, QK_TAG_MAXIMUM,
// QK_TAG_ITEM_TEXT, QK_TAG_ITEM_LIST, QK_TAG_CURSOR, QK_TAG_USER_DATA, QK_TAG_POPUP_MENU,
// QK_TAG_LIST_COUNT / QK_TAG_INFO_LINES (the count field), QK_TAG_WIDTH, QK_TAG_HEIGHT.
// Changes made by the program report no gadget event; hidden gadgets give up their place
// at the next RebuildPaletteQk.
void ModifyItemQk(LONG id, const TagItem* tags);
// Sets a gadget's state (value); setting one of an exclusive set releases the others.
void SetGadgetStateQk(LONG id, double state);
double GetGadgetValueQk(LONG id);
// The text of a text gadget of the current palette (owned by the gadget), or "".
const char* GetGadgetTextQk(LONG id);
// Makes the listed gadgets (ended by -1) behave as one radio set.
void SetItemExclusionQk(const LONG* ids);
void SetItemExclusionRangeQk(LONG first, LONG last);
// Window scroll bars: tags 0x900-0x907 (h min, max, page, position; v min, max, page,
// position). Events 20 / 21 carry the new position.
void SetScrollPosQk(QkPalette* palette, const TagItem* tags);
// The hook's own record slot of a gadget.
void** GetCustomStructQk(QkItem* item);
// Writes "QkWindow<id>=x y w h shown" lines for the fixed-id palettes; InitQk reads them
// back from the preferences file and DisplayPaletteQk places palettes by them.
int SaveWindowPositionsQk(QkFileInfo* file);
// Interface metrics for layouts.
LONG AverageCharWidthQk();
LONG AverageCharHeightQk();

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

// ---------------------------------------------------------------------------------------
// Menus (qk_menu.cpp)
// ---------------------------------------------------------------------------------------
struct QkMenu;
struct QkMenuItem {
  LONG id;
  LONG code;        // the command code event 15 carries
  void* userData;   // what the program hangs on the item (a window, a plug-in entry)
  QkMenu* menu;
  void* priv;
};
enum : uint32_t {
  QK_TAG_MENU = 0x702,            // the menu id an item is inserted into
  QK_TAG_CHANGING_TEXT = 0x703,
  QK_TAG_SEPARATOR = 0x705,
  QK_TAG_OPENS_DIALOG = 0x706,
  QK_TAG_CHECKABLE = 0x707,
  QK_TAG_SEPARATOR_ITEM = 0x70B,
  QK_TAG_ABOUT_ITEM = 0x70D,
  QK_TAG_HELP_MENU = 0x70E,
  QK_TAG_USER_DATA_ITEM = 0x70F,  // the item's user data
};
enum : uint32_t {
  QK_TAG_MENU_ITEM_ID = 0x710,    // InsertMenuItemQk: the new item's id (else the library picks one)
};

// The menu bar is built from menus (ids chosen by the program, unique), their items (ids
// unique across the bar; 0 lets the library pick one) and submenus. Texts are texts or
// string ids; "&" marks the mnemonic, "&&" is a literal "&". Nothing shows on screen
// until MakeMenuBarQk; choosing an item queues event 15 (code = the item's code, value =
// the QkMenuItem*); a menu about to open first sends event 16 (code = its menu id, value =
// its QkMenu*) to the main callback, at once, so the program can set its texts.
// Item tags (value 0 unless told): QK_TAG_SEPARATOR makes a separator, QK_TAG_CHECKABLE a
// check item, QK_TAG_OPENS_DIALOG shows "..." after the text, QK_TAG_ABOUT_ITEM and
// QK_TAG_HELP_MENU mark the About item and the Help menu, QK_TAG_USER_DATA_ITEM (value)
// sets the user data. Calls naming an unknown id do nothing (or return null / 0).
QkMenu* AddMenuQk(LONG menuId, const char* title, const TagItem* tags);
// A submenu at the end of the menu parentId; menuId 0 lets the library pick the id.
QkMenu* AddSubMenuQk(LONG parentId, LONG menuId, const char* title, const TagItem* tags);
QkMenuItem* AddMenuItemQk(LONG menuId, LONG itemId, const char* text, LONG code, const TagItem* tags);
QkMenuItem* AddMenuSeparatorQk(LONG menuId, LONG itemId);
// An item added at run time to the menu that tag QK_TAG_MENU names (menuId when the tag is
// absent), at the end; QK_TAG_MENU_ITEM_ID gives its id when that id is free (else the
// library picks one). Null when the menu is unknown.
QkMenuItem* InsertMenuItemQk(LONG menuId, const char* text, LONG code, const TagItem* tags);
// Removes and frees an item (a submenu's title entry removes the whole submenu).
void RemoveMenuItemQk(LONG itemId);
void EnableMenuItemQk(LONG itemId, int enable);
// A whole menu of the bar, or a submenu together with its title entry.
void EnableMenuQk(LONG menuId, int enable);
void CheckMenuItemQk(LONG itemId, int check);
void SetMenuItemTextQk(LONG itemId, const char* textOrId);
void SetMenuItemUserDataQk(LONG itemId, void* data);
void* MenuItemUserDataQk(LONG itemId);
// The submenu of menuId whose title is text (compared without "&" and case), or null.
QkMenu* FindSubMenuQk(LONG menuId, const char* text);
// Sorts the submenus of menuId by title (without "&" and case); items and separators keep
// their places before, between and after them.
void SortSubMenusQk(LONG menuId);
// Shows the changes made to the menus.
void MakeMenuBarQk();

// Lookups.
QkMenuItem* FindMenuItemQk(LONG itemId);
QkMenu* FindMenuQk(LONG menuId);
LONG MenuIdQk(QkMenu* menu);
// The menu's entries (items, separators and submenu title entries) in order: count, and
// the n-th from 0 (null past the end). A submenu's title entry has code 0.
LONG CountMenuEntriesQk(LONG menuId);
QkMenuItem* MenuEntryQk(LONG menuId, LONG index);
// The submenu a title entry opens, else null.
QkMenu* MenuEntrySubMenuQk(QkMenuItem* entry);
int MenuItemEnabledQk(LONG itemId);    // 0 also for an unknown item
int MenuItemCheckedQk(LONG itemId);
int MenuItemIsSeparatorQk(QkMenuItem* item);
// The item's text as the program set it ("" for an unknown item or a separator).
const char* MenuItemTextQk(LONG itemId);
// The tags the item was made with, as flags: bit (tag - 0x700) for each of 0x703..0x70E.
ULONG MenuItemTagsQk(LONG itemId);
int MenuEnabledQk(LONG menuId);
const char* MenuTitleQk(LONG menuId);

// Pop-up menus of menu-button gadgets: their own ids, apart from the menu bar's. Between
// InitPopupMenuQk and EndPopupMenuQk, AddPopupItemQk and AddPopupSubMenuQk build the menu;
// parent 0 is its top level, else a submenu id given before. Choosing an item sends the
// gadget event (type 5, code = gadget id) to the gadget's palette with value = the item id.
void InitPopupMenuQk();
QkMenuItem* AddPopupItemQk(LONG parentId, LONG itemId, const char* text, const TagItem* tags);
QkMenu* AddPopupSubMenuQk(LONG parentId, LONG menuId, const char* title);
QkMenu* EndPopupMenuQk();
void FreePopupMenuQk(QkMenu* popup);  // accepts null
QkMenuItem* FindPopupItemQk(QkMenu* popup, LONG itemId);
void EnablePopupItemQk(QkMenu* popup, LONG itemId, int enable);
void CheckPopupItemQk(QkMenu* popup, LONG itemId, int check);
void SetPopupItemTextQk(QkMenu* popup, LONG itemId, const char* textOrId);
// Opens the pop-up under the gadget (it returns at once; a choice arrives as an event).
void ShowPopupMenuQk(QkMenu* popup, QkItem* gadget);

// ---------------------------------------------------------------------------------------
// Keyboard commands and tablet (qk_keys.cpp)
// ---------------------------------------------------------------------------------------
// Keyboard commands: the groups handed to InitQk are bound to keys by the keymap file
// "Data/velmo-keys.ini" of the program folder, overridden name by name by "velmo-keys.ini"
// in the user folder. Lines "Name=KeySequence" ("Ctrl+Shift+Z", "Space"; alternatives
// separated by ", "; an empty value unbinds), '#' comments, "[Group]" limiting the lines
// after it to one group (without one a name binds in every group that has it). A bound key
// sends event 24 with the command's code: General commands to the main callback, those of
// a palette's own group (tag 0x116) to that palette while it is the active window. Any
// other key is event 1 (value = character, code = key code below) to the main callback,
// with 0x2000 / 0x4000 when a text gadget has the keyboard; then General keys do not fire.
enum : LONG {
  QK_KEY_F1 = 0x120,      // F1..F12 are 0x120..0x12b
  QK_KEY_HOME = 0x12c,
  QK_KEY_END = 0x12d,
  QK_KEY_PAGE_UP = 0x12e,
  QK_KEY_LEFT = 0x12f,
  QK_KEY_RIGHT = 0x130,
  QK_KEY_UP = 0x131,
  QK_KEY_DOWN = 0x132,
  QK_KEY_PAGE_DOWN = 0x133,
  QK_KEY_DELETE = 0x134,
  QK_KEY_BACKSPACE = 0x135,
  QK_KEY_RETURN = 0x136,
  QK_KEY_INSERT = 0x137,
  QK_KEY_ESCAPE = 0x13c,
  QK_KEY_ENTER = 0x13d,
  QK_KEY_TAB = 96,
};
// Nonzero when a pen tablet is known; the pen's pressure (0..65535) is kept in the
// environment's penPressure, and proximity comes as event 2 (value 1 near, 0 gone;
// qualifier 0x8000 while the eraser end is near). A mouse message to a custom gadget
// carries the pressure of its moment: while the hook runs, penPressure holds the pen's
// pressure when the pen made it, 65535 when a mouse did (a pressed button is full
// pressure).
int TabletAvailableQk();
// Opens the program's help (the HTML help beside the named file, in the desktop's browser).
void HelpQk(const char* helpFile, const TagItem* tags);
// Driving: a key as the keyboard would give it (event 1 or the bound event 24); a key
// sequence in the keymap's notation ("Ctrl+Z"); the bound sequences of a command name
// ("" when unbound, null for an unknown name); pen proximity, eraser end and pressure.
void QkSimulateKeyQk(LONG value, LONG code, ULONG qualifier);
void QkSimulateKeySequenceQk(const char* sequence);
const char* QkKeyBindingQk(const char* commandName);
void QkSimulateTabletQk(LONG proximity, LONG eraser, LONG pressure);

// ---------------------------------------------------------------------------------------
// Requesters (qk_requester.cpp)
// ---------------------------------------------------------------------------------------
// Requesters: a file to open (0x806 = 0) or save (0x807), or a folder. Tags: 0x800 a folder
// buffer of 1024 chars (in: where to start, empty for the last folder of that kind; out:
// the chosen folder), 0x803 title, 0x804 a QkFileFilter*; for RequestFileSpecQk also 0x809 /
// 0x80A trim start / end in seconds (double*, -1.0 = none) and 0x80B the browser's
// options word (ULONG*). The result is a new spec, null when the user cancelled. The
// folder is remembered per kind (open, save, folder) between calls.
enum : uint32_t {
  QK_TAG_REQ_FOLDER = 0x800,
  QK_TAG_REQ_TITLE = 0x803,
  QK_TAG_REQ_FILTER = 0x804,
  QK_TAG_REQ_OPEN_FORM = 0x806,
  QK_TAG_REQ_SAVE_FORM = 0x807,
  QK_TAG_REQ_TRIM_START = 0x809,
  QK_TAG_REQ_TRIM_END = 0x80A,
  QK_TAG_REQ_OPTIONS = 0x80B,
  // An open requester for the program's own files and footage: it offers, chosen first, one
  // filter for the 0x804 filter's files and every movie and image kind the format modules
  // read, then that filter, Movies, Image Sequences and All Files.
  QK_TAG_REQ_FOOTAGE = 0x80C,
};
struct QkFileFilter {
  const char* description;  // "Velmo Project"
  const char* extension;    // "qzp", without the dot
  ULONG type;               // four-character file type
};
QkFileSpec AskFileNameQk(const TagItem* tags);
QkFileSpec RequestFileSpecQk(const TagItem* tags);
QkFileSpec AskDirectoryQk(const TagItem* tags);
// Driving: the next requester answers with this path without showing itself (null: the
// user cancels); answers queue in order. A bare name is taken inside the folder the
// requester starts in, as if typed into it. A requester with no display and no scripted
// answer is cancelled.
void QkScriptRequesterQk(const char* path);
void QkClearRequesterScriptQk();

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
// Opens footage; null on failure with GetLastErrorQk set. The record form re-opens a closed
// clip from its file spec (frame table, options and edits kept) and returns it. Footage is a
// local file only (never a protocol a name may look like, "pipe:0.mov"); a still is read only
// by the reader of the format its extension names, from the formats listed here, and a
// header that asks for more memory than the read may take is refused (QK_ERR_NO_MEMORY).
QkClip* OpenClipQk(QkFileSpec spec, const TagItem* tags);
QkClip* OpenClipQk(QkClip* clip, const TagItem* tags);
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

// ---------------------------------------------------------------------------------------
// Video output boards (qk_video.cpp)
// ---------------------------------------------------------------------------------------
// A board's frame buffer feeds a video monitor; the program maps it and writes 32-bit
// pixels (bytes blue, green, red, alpha) straight into it. On this system a board is
//   "screen:N"   a full-screen window of its own on screen N (from 0) of the desktop;
//   "shm:NAME"   a board simulated in POSIX shared memory (made by QkCreateSimulatedBoardQk
//                or by another process with the same layout), for tests and for tools that
//                take the picture elsewhere.
struct QkVideoBoard;
struct QkVideoBoardMapping {
  UBYTE* address;  // the frame buffer, null when the board gave none
  ULONG width, height;
  ULONG reserved;
  ULONG pitch;     // pixels per row
};
// The path of the board to use, written into path (size bytes): the VELMO_VIDEO_DEVICE
// environment variable when it names one in the forms above, else a screen other than the
// one the program's windows are on. 0 when there is none.
int FindVideoBoardQk(char* path, LONG size);
// Opens the board the path names; null when it cannot be opened.
QkVideoBoard* OpenVideoBoardQk(const char* path);
// Maps the frame buffer into the program's memory (the mapping's fields are filled); 0 when
// the board refuses.
int MapVideoBoardQk(QkVideoBoard* board, QkVideoBoardMapping* mapping);
void UnmapVideoBoardQk(QkVideoBoard* board, QkVideoBoardMapping* mapping);
// Clears buffer 0 or 1 of the board (black) from (0, 0) to (lastX, lastY).
void ClearVideoBoardQk(QkVideoBoard* board, LONG buffer, LONG lastX, LONG lastY);
// What was written into the rectangle of the frame buffer shows on the monitor.
void ShowVideoBoardQk(QkVideoBoard* board, LONG x, LONG y, LONG width, LONG height);
void CloseVideoBoardQk(QkVideoBoard* board);

// ---------------------------------------------------------------------------------------
// Driving: tests (and the automation endpoint) run the program through these, synchronously.
// Nothing here sleeps.
// ---------------------------------------------------------------------------------------
// Appends an event to the library's queue (delivered to the main callback, or to the
// event's window when it names one).
void QkPostEventQk(const QkEvent* event);
// Delivers queued events and steps started jobs until both are exhausted (or max
// iterations); returns the number of iterations.
LONG QkRunPendingQk(LONG max);
// Delivers n idle events to the main callback and the open palettes.
void QkIdleQk(LONG n);
// When set, HandleGUIQk calls the driver instead of waiting for real input; when the
// driver returns, the loop delivers what is still pending and returns as a quit request
// unless ExitQk already ended it. entry counts HandleGUIQk calls from 1.
typedef void (*QkDriver)(void* user, int entry);
void QkSetDriverQk(QkDriver driver, void* user);

enum : int { QK_CLOCK_REAL = 0, QK_CLOCK_MANUAL = 1 };
// A manual clock only moves by QkAdvanceClockQk and by step ms at every reading.
void QkSetClockQk(int mode, LONG stepPerReading);
void QkAdvanceClockQk(LONG ms);
// Forces AnyMsgsWaitingQk: -1 real, 0 never, 1 always.
void QkSetInputPendingQk(int state);
enum : int { QK_FORK_PARALLEL = 0, QK_FORK_SERIAL = 1, QK_FORK_REVERSED = 2 };
void QkSetForkModeQk(int mode);
// Calls of DequeueMouseQueueQk since the library started: on the user-interface thread
// (otherThreads 0) or on any other (1).
LONG QkMouseQueueCallsQk(int otherThreads);
// What TrackMouseQk last set (0 at start).
LONG QkMouseTrackedQk();

// The answer AskUserQk gives without asking (1, 0), or -1 to ask for real. Each call
// takes the next scripted answer; an empty script asks for real.
void QkScriptAnswerQk(int answer);
void QkClearScriptQk();
// Receives every UserMessageQk and AskUserQk text (after formatting) instead of, or
// besides, the screen: show = 0 keeps the box off the screen.
typedef void (*QkMessageSink)(void* user, const char* text, int isQuestion);
void QkSetMessageSinkQk(QkMessageSink sink, void* user, int show);
// Called when a palette is shown (event 7) or closed (event 8), modal ones included, so a
// test can answer a dialog; the palette is current during the call.
typedef void (*QkPaletteWatch)(void* user, QkPalette* palette, int event);
void QkSetPaletteWatchQk(QkPaletteWatch watch, void* user);
// The N-th allocation from now returns null (1 is the next); 0 turns it off.
void QkFailAllocationQk(LONG n);
// Pins the display description (tests do not rely on the offscreen screen's size).
void QkSetDisplayQk(LONG width, LONG height);
// Receives every trace line.
typedef void (*QkTraceSink)(void* user, const char* line);
void QkSetTraceSinkQk(QkTraceSink sink, void* user);
// Chooses a menu item as the user would: the item's menu gets event 16 at once (as when it
// opens), then event 15 is queued when the item and its menus are enabled; a disabled or
// unknown item, or a separator, queues nothing. 1 when event 15 was queued.
int QkSimulateMenuQk(LONG itemId);
// The Qt menus themselves, for tests of the binding: the text an item shows on screen
// ("" until MakeMenuBarQk has shown it) and whether it is enabled there; and opening the
// item's on-screen menus and triggering its on-screen action (1 when it was triggered).
const char* QkMenuShownTextQk(LONG itemId);
int QkMenuShownEnabledQk(LONG itemId);
int QkTriggerShownMenuItemQk(LONG itemId);
// Chooses an item of a menu button's pop-up as the user would; 1 when the gadget event was
// queued (a disabled item queues nothing).
int QkSimulatePopupQk(QkMenu* popup, QkItem* gadget, LONG itemId);
// Sends a custom-gadget message to the hook as the widget would.
intptr_t QkSimulateHookQk(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier);
// Sets a gadget's value as the user would and runs the palette's callback with the gadget
// event (code = id, qualifier e.g. QK_QUAL_RELEASED).
void QkSimulateGadgetQk(QkPalette* palette, LONG id, double value, ULONG qualifier);
// A gadget's label text.
const char* QkGadgetLabelQk(QkItem* item);
// 1 when the gadget is shown: neither it nor its group is hidden.
int QkGadgetShownQk(QkItem* item);
// A palette's title as its window shows it ("" when it has none or is not open).
const char* QkPaletteTitleQk(QkPalette* palette);
// The pixel at (x, y) of a gadget's backing store, 0xRRGGBB; -1 outside.
LONG QkGadgetPixelQk(QkItem* item, LONG x, LONG y);
// A mouse message to a custom gadget as its widget sends it: dx (the movement since the last
// message) and the moved bit 0x80 (after a move while the button is down) are worked out
// the same way; the hook runs when the loop delivers it (QkRunPendingQk), with the pen
// pressure the environment held at the call (as QkSimulateTabletQk left it).
void QkSimulateMouseQk(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier);
// Types the text into a text, integer or real field of the palette and commits it, as
// Enter does (a gadget event with qualifier 0x20 is queued).
void QkSimulateTypingQk(QkPalette* palette, LONG id, const char* text);
// Picks item n (from 1) of a pop-up as the user would.
void QkSimulatePopupQk(QkPalette* palette, LONG id, LONG n);
// Clicks a button, toggle, check box, radio, image or menu button as the user would.
void QkSimulateClickQk(QkPalette* palette, LONG id);

// Tests on a real desktop (an X server with a window manager), where real input is sent
// from outside and the library's own loop must serve it:
// Runs the event loop as HandleGUIQk does, real input included, until done(user) returns
// nonzero (1) or timeoutMs milliseconds have passed (0).
int QkRunUntilQk(int (*done)(void* user), LONG timeoutMs, void* user);
// Nonzero once a quit request (ExitQk, the menu bar's window closed, a quit signal) has come
// since HandleGUIQk last started.
int QkQuitRequestedQk();
// The window system's id of a palette's window, or of the menu bar's window; 0 when none.
ULONG QkPaletteWindowIdQk(QkPalette* palette);
ULONG QkMenuBarWindowIdQk();
// The pixel the screen shows at (x, y) inside the window with that id (the window system's
// own copy, not the program's), 0xRRGGBB; -1 without a real display.
LONG QkWindowScreenPixelQk(ULONG windowId, LONG x, LONG y);
// The pixel the screen shows at (x, y) of a gadget (the desktop's own copy of what is on
// the screen, wherever the gadget's window lives), 0xRRGGBB; -1 without a real display.
LONG QkGadgetScreenPixelQk(QkItem* item, LONG x, LONG y);
// Where the point (x, y) of a gadget lies on the screen, for input sent from outside; 0
// without a real display or when the gadget is not shown.
int QkGadgetScreenPointQk(QkItem* item, LONG x, LONG y, LONG* screenX, LONG* screenY);
// 1 when the palette lives as a sub-window of the main window's workspace.
int QkPaletteInWorkspaceQk(QkPalette* palette);
// The main window (the menu bar's): 1 when it is on the screen, with its state (1
// maximised, 0 normal) in *maximized.
int QkMainWindowStateQk(LONG* maximized);
// A simulated video board in shared memory, named as in "shm:NAME" (letters, digits, '-'
// and '_'); 1 when made. Removing it takes the name away (mappings stay valid until unmapped).
int QkCreateSimulatedBoardQk(const char* name, LONG width, LONG height);
void QkRemoveSimulatedBoardQk(const char* name);
// A pixel of the simulated board as written (bytes blue, green, red, alpha read as a
// little-endian value: 0xAARRGGBB), and how often buffer 0 or 1 was cleared; -1 / 0 when
// there is no such board or pixel.
int64_t QkSimulatedBoardPixelQk(const char* name, LONG x, LONG y);
LONG QkSimulatedBoardClearsQk(const char* name, LONG buffer);
// Writes the palette's window as the screen shows it (with the window manager's frame,
// when there is one) to a PNG file; 1 on success.
int QkSavePaletteImageQk(QkPalette* palette, const char* pngPath);
// Checks the laid-out palette as a user would see it: every text fits its gadget, gadgets
// overlap no other gadget, stay inside the window and inside their group's frame. Returns the
// number of faults and, in report (size bytes), one line for each.
LONG QkCheckPaletteLayoutQk(QkPalette* palette, char* report, LONG size);
// The file filters the last file requester offered, one per line as the user reads them,
// the one chosen first ("Name (*.a *.b)").
const char* QkRequesterFiltersQk();
