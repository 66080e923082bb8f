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

// ---------------------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------------------
// Null when memory is exhausted; clear != 0 gives zeroed memory.
void* AllocMemoryQk(size_t size, int clear);
void FreeMemoryQk(void* memory);  // accepts null
// Free memory in bytes (kind 16: what the system can still hand out).
uint64_t AvailableMemoryQk(int kind);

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
// A file spec is a library-owned path text: '\\' and '/' are accepted on input and stored
// as '/'. Free it with FreeFileSpecQk.
typedef char* QkFileSpec;

QkFileSpec MakeFileSpecQk(const char* path);
// A spec for name inside folder (the name may hold '/' or '\\' separated sub-folders).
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

// Opens an existing file; null when it cannot be opened (also the "exists?" probe).
QkFileInfo* OpenFileQk(QkFileSpec spec, int permission);
// Creates a file for writing. It is written beside the old one and only replaces it when
// CloseFileQk succeeds after every write succeeded; a failed or discarded file leaves the
// old one untouched. type and creator are four-character codes ("TEXT", "QZRV").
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
// line is cut at size - 1 and the rest of it skipped. 0 at the end of the file.
int FGetStringQk(QkFileInfo* file, char* buffer, int size);
// Writes the text and a line end.
int FPutStringQk(QkFileInfo* file, const char* text);
QkFileSpec GetFileSpecOfQk(QkFileInfo* file);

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
QkNativeBitmap* AllocNativeBitmapQk(LONG width, LONG height, LONG depth);
void FreeNativeBitmapQk(QkNativeBitmap* bitmap);
// 16, 24 or 32: the depth native bitmaps should have.
LONG SuggestedDepthQk();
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
// QkStringTable, 0xA05 the command line (argv[1] as text).
QkEnvironment* InitQk(QkEventCallback callback, const char* preferencesName,
                      const char* stringFileName, void* instance, const TagItem* tags);
QkEnvironment* GetEnvironmentQk();
// Runs the event loop until the user asks to quit (ExitQk, a quit signal).
void HandleGUIQk();
// Asks the running loop to return.
void ExitQk();
// Nonzero while user input waits to be handled.
int AnyMsgsWaitingQk();
// Lets the window system bring what was just shown on screen, without handling user input
// (at start-up, so the splash is drawn before the work under it begins).
void DrainWindowEventsQk();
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
  void* priv;
};
// Fills list (NewList'ed by the caller) with the installed fonts, sorted by name.
int GetAvailableFontsQk(List* list);
void FreeFontListQk(List* list);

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
enum : ULONG { QK_STYLE_BORDERLESS = 0x100 };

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
  QK_TAG_DISABLE_WHILE_SET = 0x410,  // dependency on a radio or check gadget id
  QK_TAG_ENABLE_WHILE_SET = 0x411,
  QK_TAG_GAP_BEFORE = 0x506,     // pixels; -1 abuts in one row
  QK_TAG_GAP_AFTER = 0x507,
};

// A static text of the current group.
void AddTextQk(LONG position, LONG reference, const char* text);
// Brings a palette to the front (and makes it active: events 11 / 12).
void ActivatePaletteQk(QkPalette* palette, LONG raise);
void ActivatePaletteByIdQk(LONG id, LONG raise);
// Sets the palette's inner size; custom gadgets that grow get message 101.
void ResizePaletteQk(QkPalette* palette, LONG width, LONG height);
void SetPaletteNameQk(QkPalette* palette, const char* textOrId);
// A click in the palette does not make it the active window.
void SupressPaletteActivationQk(QkPalette* palette, LONG flag);
// Lays the current palette out again after gadgets were shown or hidden.
void RebuildPaletteQk();
// Changes a gadget of the current palette: tags QK_TAG_DISABLED, QK_TAG_HIDDEN,
// QK_TAG_TEXT_VALUE, QK_TAG_LABEL, QK_TAG_VALUE, QK_TAG_MINIMUM, QK_TAG_MAXIMUM,
// QK_TAG_ITEM_TEXT, QK_TAG_ITEM_LIST, QK_TAG_CURSOR.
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
struct QkRect {
  LONG x, y, width, height;
};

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
// (Declarations of the menu calls are added here by the menu module.)

// ---------------------------------------------------------------------------------------
// Keyboard commands and tablet (qk_keys.cpp)
// ---------------------------------------------------------------------------------------
// (Declarations are added here by the keys module.)

// ---------------------------------------------------------------------------------------
// Requesters (qk_requester.cpp)
// ---------------------------------------------------------------------------------------
// (Declarations are added here by the requester module.)

// ---------------------------------------------------------------------------------------
// Clips and format modules (what start-up needs so far)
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
// Sends a custom-gadget message to the hook as the widget would.
intptr_t QkSimulateHookQk(QkItem* item, UWORD message, LONG x, LONG y, ULONG qualifier);
// Sets a gadget's value as the user would and runs the palette's callback with the gadget
// event (code = id, qualifier e.g. QK_QUAL_RELEASED).
void QkSimulateGadgetQk(QkPalette* palette, LONG id, double value, ULONG qualifier);
// A gadget's label text.
const char* QkGadgetLabelQk(QkItem* item);
// The pixel at (x, y) of a gadget's backing store, 0xRRGGBB; -1 outside.
LONG QkGadgetPixelQk(QkItem* item, LONG x, LONG y);
