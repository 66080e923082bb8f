// Documents: the Document record, the open-document list, the current document, creating
// documents from settings or over footage, reading their background frames and closing them.
#pragma once

#include "document/channels.h"
#include "qklib.h"

struct DocumentWindow;
struct ObjectNode;
struct SelectionMask;
struct MaxClient;

// Document flags. (The command dispatcher keeps its own names for a few of them.)
enum : ULONG {
  DOC_LOCKED_AT_FRAME = 0x2,        // the background is not re-read when the time changes
  DOC_CHANGED = 0x4,                // changed since it was last read or saved
  DOC_CLIP_HELD_OPEN = 0x8,         // reads skip the open and close of the background clip
  DOC_POLYGON_GESTURE = 0x10,
  DOC_AUTO_OBJECT_DURATIONS = 0x20,
  DOC_COMMIT_ON_FRAME = 0x40,
  DOC_MARQUEE_OFF = 0x80,
  DOC_EDITED_FRAMES = 0x100,        // the clip carries edited frames: it stays open after reads
  DOC_FULL_RENDER = 0x200,
  DOC_FROM_SETTINGS = 0x400,        // made by CreateDocument rather than over a file
  DOC_NO_BACKGROUND = 0x800,        // the background track is off: reads give transparent black
  DOC_RENDERING_OUTPUT = 0x1000,
  DOC_RENDERING_FIELDS = 0x2000,
  DOC_FIELD_RENDERING = 0x4000,
  DOC_SCRUB_RAW = 0x8000,
  DOC_TRACKING = 0x10000,
  DOC_COMMITTING = 0x20000,
  DOC_COMMAND_STATE = 0x40000,
};

// A time range of five words: state, first frame, last frame, and two further values (for
// the footage: the document frame at which footage frame 0 shows, and the clip's last frame).
struct TimeRange {
  LONG state;
  LONG first;
  LONG last;
  LONG offset;
  LONG clipLast;
};

// One buffered frame of a document: a named shared bitmap other processes can open, and a
// private copy of the background frame.
struct FrameBuffer {
  Node node;
  LONG width, height;
  ULONG flags;          // 0x1 needed (while the list is rebuilt)
  LONG number;          // from FrameBufferCounter
  double frameTime;
  QkBitmap* frame;      // "Trevanix Velmo Buffer %d"
  QkBitmap* background; // null for documents made from settings
  QkBitmap* saved;
  double renderedTime;   // -1: stale
  double backgroundTime; // footage time of the background last read into it; -1: none
};

// What the frame compositor renders with; the effect hosts read the quality.
struct RenderContext {
  LONG mode;
  QkRect rect;
  struct Document* document;
  double scaleX, scaleY;
  double pixelAspect;
  QkBitmap** bitmap;  // the slot holding the bitmap being rendered
  LONG quality;
  LONG captureMark;
  LONG offscreenMark;
  LONG originX, originY;
  QkRect* selection;
};

// The motion tracker's trackers of one document and what they drive; the tracker manager
// owns what the lists hold and frees it when the document closes.
struct TrackerSet {
  MinList trackers;  // in number order
  MinList parents;   // the parents the trackers drive, in the host's order
  MinList spare;     // kept empty
  struct Tracker* currentTracker;
  ULONG parts;           // tracked parts: 1 position, 2 scale, 4 rotation; 0 off
  ULONG availableParts;  // what the parents offer while the set is off
  LONG parentCount;
  LONG paletteFlag;
  struct DocumentWindow* window;  // the window the trackers were made in
};

// The timeline's saved view of a document.
struct TimelineViewState {
  List rows;
  LONG firstFrame;
  LONG lastFrame;
  double scrollY;
};

// What a render of a document covers and how far it has come. Every document has two, one
// for movie renders and one for RAM renders, so that the render dialog keeps the range of each.
struct RenderRange {
  LONG running;      // nonzero while the job renders
  ULONG status;      // 0x1 rendering a frame, 0x2 writing it, 0x4 finished; 0 idle
  QkTimer timer;     // started when the output opens
  LONG first, last;  // the frames rendered, inclusive
  double current;    // the frame being rendered
  double rate;       // the rate times are shown at (the output's source rate); 0 before
  QkJob* job;        // the render job while the dialog is up
};

struct Document {
  Node node;  // in OpenDocumentList; ln_Data = the document, ln_Name = the name (owned)
  QkRect bounds;
  LONG width, height;
  ULONG flags;
  double currentTime;
  RenderRange movieRange, ramRange;
  LONG commitState;
  LONG nextObjectId;
  QkFileSpec projectFile;
  QkClip* clip;
  ULONG gbufferPresence;
  QkGBufferArray gbuffers;
  QkClip* outputSettings;
  QkClip* stillSettings;
  LONG selectedFirst, selectedLast;
  LONG averageReadTime;  // ms per background read; 0x7fffffff before the first
  LONG totalReadTime;
  LONG readCount;
  char* footageName;
  List frameBuffers;
  FrameBuffer* currentFrameBuffer;
  QkBitmap* backupFrame;
  RenderContext renderContext;
  List selectionMasks;
  SelectionMask* activeMask;
  QkBitmap* scratchMask;
  QkRect renderDirty;
  LONG scratchMaskValid;
  List objects;
  ObjectNode* currentObject;
  ChannelGroup channels;         // root of the document's channel tree
  ChannelGroup footageChannels;  // only for documents over footage
  TimeRange timeRange;
  TimeRange footageRange;
  List windows;
  double backgroundColor[4];
  ULONG packedColor;
  double renderScaleX, renderScaleY;
  List uvwMesh;
  List undoList, redoList;
  QkRect displayDirty;
  QkBitmap* coverageBuffer;
  QkBitmap* pressureBuffer;
  LONG coverageCleared, pressureCleared;
  TimelineViewState timelineState;
  TrackerSet trackers;
  MaxClient* maxClient;
  // Besides the fields above, what the other subsystems keep in a document.
  char* name;            // = node.ln_Name
  LONG currentFrame;     // the current time truncated
  LONG filmStripFirst;   // first frame the film strip shows
  LONG interpolationQuality;  // 2, 1 = low
  Channel* currentChannelAnchor;
  LONG maxClientLive;
  LONG cloneSourceIndex;  // its number among the open documents when a project was last saved
  // At least the bytes its object and undo caches hold: the count of the last trim plus what
  // captures have added since (frees only leave it high), so that a capture walks every
  // object only when the caches may be over the budget.
  int64_t cacheBytesBound;
};

// The settings a document is made from; the settings dialogs copy the record as a whole.
struct NewDocumentSettings {
  ULONG flags;  // NDS_*
  LONG width, height;
  LONG presetId;
  LONG frames;
  double frameRate;
  LONG fieldOrder;  // 0 No Fields, 1 Upper First, 2 Lower First
  double pixelAspect;  // 0 is taken as 1.0
  double backgroundColor[4];
  char name[256];
  LONG compositionMode;  // 1 2D, 2 3D
};

enum : ULONG {
  NDS_SQUARE_PROJECTION = 0x1,
  NDS_TRANSPARENT = 0x2,
  NDS_COLOR_EDITED = 0x10000,
};

extern List OpenDocumentList;
extern Document* CurrentDocument;
extern LONG FrameBufferCounter;
// What the New command starts from; the preferences keep part of it.
extern NewDocumentSettings NewDocumentTemplate;

void InitDocumentList();
// "Untitled-N": one more than the largest N among the open documents, in ScratchText.
const char* NextUntitledName();
// A new document from the settings, appended to the open list; null when memory is exhausted
// (reported). Null settings make one from NewDocumentTemplate under the next untitled name,
// made current as the New command's window would.
Document* CreateDocument(const NewDocumentSettings* settings);
// A document over a movie, a still or (isSequence) an image sequence, with frame 0 read;
// null when the file cannot be opened (reported).
Document* OpenDocumentFile(QkFileSpec spec, LONG isSequence);
// Fills the bitmap with the background frame at the time, or the background colour.
void ReadBackgroundFrame(Document* document, QkBitmap* bitmap, double time);
// 1 when closed, 0 when the user kept it open.
int CloseDocument(Document* document);
// 1 Save, 2 Cancel, 3 Don't Save.
LONG AskSaveChanges(Document* document);

// The current document's pixel aspect (its clip's), 1.0 without a document; brushes, drag
// constraints and glyphs are corrected by it.
double CurrentPixelAspect();

// 0x00RRGGBB of a colour, each component truncated from value x 255.
ULONG PackColor(const double color[3]);
// The document name a footage file gets: its extension of one to four characters (or a
// trailing '.') cut, then ".qzp". Writes at most size bytes.
void FootageDocumentName(const char* fileName, char* out, size_t size);
// The New command's starting settings: NewDocumentTemplate with the frame size, preset,
// duration, rate and pixel aspect the preferences keep; and storing an edited copy back.
void GetNewDocumentTemplate(NewDocumentSettings* settings);
void SetNewDocumentTemplate(const NewDocumentSettings* settings);
