/* The program's own effect module interface: what a module (an ELF shared object) and the
 * host exchange. Plain C, so a module may be written in C or C++; docs/plugin-modules.md
 * explains every field and how to build a module. The records keep their fields in the
 * order and with the values the interface fixes, at this machine's own widths.
 *
 * A module exports one entry procedure (VelmoEffectMain unless its "QFX " resource names
 * another) and declares its resources in a section ".velmo_resources". The host calls the
 * procedures with an interface record and a selector; the record carries the frame, the
 * values the host keeps current, the module's procedures and the host's callbacks. */
#ifndef VELMO_EFFECTS_MODULE_INTERFACE_H
#define VELMO_EFFECTS_MODULE_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- Pictures ------------------------------------------------------------------------- */

/* A 32-bit picture: bytes alpha, red, green, blue per pixel (straight alpha), or an 8-bit
 * mask. The host's own bitmap record. */
typedef struct VelmoBitmap {
  void* priv;
  int32_t width, height, depth;
  int32_t rowBytes;
  int32_t bytesPerPixel;
  uint8_t* base;
  char* sharedName;
} VelmoBitmap;

/* One G-buffer channel: slot 0 a float depth, 1 an 8-bit material id, 2 a 16-bit object
 * id, ..., 6 an 8-bit coverage. */
typedef struct VelmoGBuffer {
  int32_t channel;
  int32_t width, height;
  int32_t bytesPerPixel;
  int32_t rowBytes;
  uint8_t* base;
} VelmoGBuffer;

typedef struct VelmoRect {
  int32_t x, y, width, height;
} VelmoRect;

/* --- The interface record ------------------------------------------------------------- */

typedef struct VelmoRecord VelmoRecord;
typedef struct VelmoHostBlock1 VelmoHostBlock1;
typedef struct VelmoHostBlock2 VelmoHostBlock2;
typedef struct VelmoGadgetHooks VelmoGadgetHooks;

/* Every procedure of a module: the record and a selector, answering a number. */
typedef intptr_t (*VelmoProc)(VelmoRecord* record, int32_t selector);

/* H: the host writes it; P: the module writes it. */
struct VelmoRecord {
  uint32_t flags;             /* P at open: VELMO_FLAG_* */
  int32_t count;              /* describe: effects in the module, P at index 0 (preset 1) */
  char* name;                 /* describe: the effect's menu name; open: its display name, P */
  char* category;             /* describe: the Effects submenu, P */
  int32_t versionMajor;       /* describe, P (0.0 counts as 1.0) */
  int32_t versionMinor;
  int32_t priority;           /* describe: larger sorts first in its submenu, P (preset 0) */
  int32_t index;              /* the effect's index inside the module, H */
  char* description;          /* the about box's text, P */
  int32_t interfaceVersion;   /* H presets 1000 before describe; P answers 1 (or less) */
  int32_t hostVersion;        /* H presets 1000 before describe */
  uint8_t reserved44[4];
  double pixelAspect;         /* of the frame, H at frame set-up */
  double scaleX, scaleY;      /* of the render, H at frame set-up; 1.0 at open */
  double previewScale;        /* P (preset 1.0) */
  int32_t passNumber;         /* H, in the copy render gets */
  char* passString;           /* P (preset "h"): one letter per pass, VELMO_PASS_* */
  void* data;                 /* the module's own, P: it allocates and frees it */
  uint8_t reserved92[20];
  VelmoProc closeProc;        /* P at open: selector 3 */
  VelmoProc renderProc;       /* P at open: selectors 10, 11, 12, 14 */
  VelmoProc paletteProc;      /* P at open, may be null: selectors 21 ... 32 */
  VelmoHostBlock1* host;      /* H */
  VelmoHostBlock2* host2;     /* H */
  VelmoGadgetHooks* hooks;    /* H */
  VelmoBitmap* source;        /* H: the frame before the effect */
  VelmoBitmap* destination;   /* H: where the effect writes (the source when in place) */
  VelmoBitmap* mask;          /* H: 8-bit area mask, or null */
  VelmoRect area;             /* H: the work rectangle of the frame */
  VelmoRect tile;             /* H, in the copy render gets */
  uint8_t reserved180[16];
  int32_t quality;            /* H: interpolation quality, 2 (1 while previewing) */
  VelmoRect sourceArea;       /* H: the area with a mask, else the whole source */
  uint8_t reserved216[32];
  int32_t renderOffsetX, renderOffsetY;  /* H: the source's place in the document frame */
  int32_t previewWidth, previewHeight;   /* H: the source's size while previewing */
  int32_t areaOffsetX, areaOffsetY;      /* H */
  uint8_t reserved272[8];
  VelmoGBuffer** gbuffers;    /* H: eight channel pointers (null where absent) */
  uint8_t reserved284[12];
  double time;                /* H: the document frame being rendered */
  double start;               /* H: the object's first frame */
  double timeOffset;          /* H: 0.0 */
  double duration;            /* H: the object's length in frames */
  uint8_t reserved328[16];
  int32_t queryWhat;          /* H: selector 14's question */
  uint32_t* queryAnswer;      /* H: where selector 14 puts its answer */
  uint8_t reserved352[8];
  int32_t zero360;            /* H: 0 at frame set-up */
  void* instance;             /* H: the host's instance (its callbacks find it here) */
};

/* Record flags (field flags), set by the module at open. */
enum {
  VELMO_FLAG_CUSTOM_PALETTE = 0x1,
  VELMO_FLAG_IN_PLACE = 0x2,     /* the destination may be the source */
  VELMO_FLAG_WHOLE_AREA = 0x4,   /* render once for the whole area, not per tile */
  VELMO_FLAG_TIME_VARIES = 0x8,  /* the result changes with time alone */
  VELMO_FLAG_GBUFFERS = 0x20     /* reads G-buffers; answers the mask questions */
};

/* Selectors. */
enum {
  VELMO_DESCRIBE = 1,      /* entry: fields count ... hostVersion */
  VELMO_OPEN = 2,          /* entry: a new instance */
  VELMO_CLOSE = 3,         /* close procedure */
  VELMO_FRAME_SETUP = 10,  /* render procedure */
  VELMO_RENDER = 11,       /* render procedure, one tile; may run on several processors */
  VELMO_FRAME_SETDOWN = 12,
  VELMO_QUERY = 14,        /* queryWhat 1: G-buffer channels (bits); 2: mask mode (1-4) */
  VELMO_BUILD_PALETTE = 21,
  VELMO_UPDATE_PALETTE = 22,
  VELMO_PREVIEW_DUE = 23,
  VELMO_AFTER_FRAME = 24,
  VELMO_SAVE_DATA = 30,
  VELMO_DATA_REQUEST = 31,
  VELMO_RESTORE_DATA = 32
};

/* Pass letters of passString: h rows, v columns, c the whole area; a following '-' runs
 * the pass's tiles one after another on one processor. */

/* Parameter types of AddParameter. */
enum {
  VELMO_PARAM_ANGLE = 1,           /* radians */
  VELMO_PARAM_PERCENT = 2,         /* 0..1 */
  VELMO_PARAM_SIGNED_PERCENT = 3,  /* -1..1 */
  VELMO_PARAM_NUMBER = 4,
  VELMO_PARAM_FINE_NUMBER = 5,
  VELMO_PARAM_GROUP = 6,
  VELMO_PARAM_CHECKBOX = 7,        /* 0 or 1 */
  VELMO_PARAM_POPUP = 8,           /* 1..n */
  VELMO_PARAM_LAYER = 9,
  VELMO_PARAM_COLOR = 10,          /* three values: value, tag 0x20013, tag 0x20014 */
  VELMO_PARAM_POINT = 11,          /* two values: value, tag 0x20013 */
  VELMO_PARAM_PREVIEW = 12,
  VELMO_PARAM_BUTTON = 13,
  VELMO_PARAM_CUSTOM = 14,
  VELMO_PARAM_TEXT = 15,           /* value: a text buffer (char*) */
  VELMO_PARAM_PICK_NUMBER = 16
};

/* Declaration tags of AddParameter: each tag and value is passed as a uintptr_t, the list
 * ends with a 0 tag. VELMO_TAG makes the pair. */
#define VELMO_TAG(tag, value) (uintptr_t)(tag), (uintptr_t)(value)
enum {
  VELMO_TAG_POSITION = 0x20000,      /* int: after the first n siblings; -1 last */
  VELMO_TAG_RANGE = 0x20001,         /* a host range record (not for modules) */
  VELMO_TAG_PARENT = 0x20002,        /* the group channel AddParameter answered */
  VELMO_TAG_GROUP_FLAG = 0x20003,
  VELMO_TAG_KEYFRAMED = 0x20004,     /* keyed whatever the preference says */
  VELMO_TAG_LOCKED = 0x20005,
  VELMO_TAG_SELECTED = 0x20006,
  VELMO_TAG_ID = 0x20007,            /* uint32: the channel id (ParameterChanged and so on) */
  VELMO_TAG_SLIDER_OPTION = 0x20008,
  VELMO_TAG_DECIMALS = 0x20009,      /* int */
  VELMO_TAG_MIN_INT = 0x2000a,       /* int: range and slider */
  VELMO_TAG_MAX_INT = 0x2000b,
  VELMO_TAG_MIN = 0x2000c,           /* double*: range and slider */
  VELMO_TAG_MAX = 0x2000d,
  VELMO_TAG_SLIDER_MIN_INT = 0x2000e,
  VELMO_TAG_SLIDER_MAX_INT = 0x2000f,
  VELMO_TAG_SLIDER_MIN = 0x20010,    /* double* */
  VELMO_TAG_SLIDER_MAX = 0x20011,
  VELMO_TAG_CHOICES = 0x20012,       /* char*: "a,b,c" */
  VELMO_TAG_VALUE2 = 0x20013,        /* double*: green, or y */
  VELMO_TAG_VALUE3 = 0x20014,        /* double*: blue */
  VELMO_TAG_GADGET_TAGS = 0x20015,
  VELMO_TAG_CHANGE_CALLBACK = 0x20017, /* void (*)(VelmoRecord*, double* value) */
  VELMO_TAG_WIDTH = 0x20018,         /* int: a custom area's size */
  VELMO_TAG_HEIGHT = 0x20019,
  VELMO_TAG_NEW_PAGE = 0x2001a,
  VELMO_TAG_FLAG_10 = 0x2001b,
  VELMO_TAG_INITIAL = 0x2001c,       /* double*: written into the value first */
  VELMO_TAG_INTEGER_FIELD = 0x2001e,
  VELMO_TAG_REAL_FIELD = 0x2001f,
  VELMO_TAG_PICK_CHANNEL = 0x20020,  /* int: 1 float, 2 8-bit, 4 16-bit G-buffer channel */
  VELMO_TAG_GROUP_KIND = 0x20021,    /* int: 1 a group, 2 a heading only */
  VELMO_TAG_HIDDEN = 0x20022
};

/* Items of WriteData, as tag pairs: 1001 a 32-bit number, 1002 a double*, 1003 a char*. */
enum { VELMO_DATA_LONG = 1001, VELMO_DATA_DOUBLE = 1002, VELMO_DATA_TEXT = 1003 };

/* A channel the host answers AddParameter with; the module only hands it back. */
typedef struct VelmoChannel VelmoChannel;

/* --- Host callbacks ------------------------------------------------------------------- */

struct VelmoHostBlock1 {
  uint32_t signature;  /* 0x12345678 */
  int32_t one, zero, sixteen;
  void* reserved16[12];
  /* AddParameter(record, type, value, name, tags..., 0): the parameter's channel or null.
   * value: a double the host keeps current, (double*)1 for storage of the host's own, or
   * null for types without a value (a char* text buffer for type 15). */
  VelmoChannel* (*AddParameter)(VelmoRecord* record, int32_t type, double* value, const char* name, ...);
  void (*RemoveChannel)(VelmoRecord* record, VelmoChannel* channel);
  /* The channel's value was changed by the module: key it at the effect's time. */
  void (*ParameterChanged)(VelmoRecord* record, int32_t channelId);
  void (*RequestRerender)(VelmoRecord* record);
  /* Document point to the source bitmap's pixels and back. */
  void (*ToSourceCoordinates)(VelmoRecord* record, double* x, double* y);
  void (*FromSourceCoordinates)(VelmoRecord* record, double* x, double* y);
  intptr_t (*PaletteEvent)(void* event);
  intptr_t (*AnswerZero)(void);
  void (*BeginParameterChange)(VelmoRecord* record, int32_t channelId, int32_t recordUndo);
  VelmoRecord* (*EndParameterChange)(VelmoRecord* record);
  /* A channel's value at a time; for an effect on a shape ids 1, 2, 6 name the shape's X
   * Position, Y Position and Rotation. */
  double (*GetParameterValueAt)(VelmoRecord* record, int32_t channelId, double time);
  void* reserved108[12];
  /* which 1: the current frame; what 4: the frame itself, 3: a new bitmap of size[0] by
   * size[1] holding the area of the frame. Free a new one with FreeBitmap. */
  VelmoBitmap* (*GetFrameImage)(int32_t which, int32_t what, const VelmoRect* area, const int32_t* size);
  void (*FreeBitmap)(void* bitmap);
  void* reserved164[14];
  void* (*AllocMemory)(size_t size, int32_t clear);
  void* reserved224;
  void (*FreeMemory)(void* memory);
  void* environment;
  void* reserved236[13];
  void (*EnableParameterGadgets)(VelmoRecord* record, double* value, int32_t enable);
  /* 1 About, 2 Reset, 3 Dialog, 4 Remove, 5 toggle Enabled. */
  void (*PaletteCommand)(VelmoRecord* record, int32_t command);
  void* reserved296[13];
};

struct VelmoHostBlock2 {
  intptr_t (*ShowCustomPalette)(VelmoRecord* record, ...);
  void* reserved4[3];
  void* (*FindPreviewGadget)(VelmoRecord* record, int32_t gadgetId);
  void (*RefreshPreview)(VelmoRecord* record);
  void* reserved24[2];
  void* (*MakeLayerChoiceList)(void);
  void (*FreeLayerChoiceList)(void* list);
  intptr_t (*AnswerOne)(void);
  void (*DoNothing)(void);
  void* reserved48[12];
  int32_t (*IsPreviewPending)(VelmoRecord* record);
  void (*AboutBox)(VelmoRecord* record);
  void* reserved104;
  void (*DoNothingToo)(void);
  void* reserved112;
  void (*RevealParameterInTimeline)(VelmoRecord* record, int32_t channelId);
  void* reserved120[2];
  /* WriteData(record, items..., 0) during VELMO_SAVE_DATA: one data chunk. */
  int32_t (*WriteData)(VelmoRecord* record, ...);
  /* During VELMO_RESTORE_DATA: the items (32-bit numbers, doubles, texts with their 0)
   * one after another in this machine's order, and their size. */
  void* restoredData;
  int32_t restoredSize;
  void* projectFile;
  /* Gadgets of the palette that is current (a custom palette while it is built or hears
   * its events): the data record of the custom gadget with that id (a Velmo*Data of the
   * gadget hook table), or null; the ramp's two colours (0xRRGGBB) and the level slider's
   * three values, each redrawn; and a redraw of any gadget. */
  void* (*GadgetData)(int32_t gadgetId);
  void (*SetRampColors)(int32_t gadgetId, uint32_t start, uint32_t end);
  void (*SetLevelSliderValues)(int32_t gadgetId, double value0, double value1, double value2);
  void (*RedrawGadget)(int32_t gadgetId);
};

/* Custom gadget hooks: preview, colour ramp, curve editor, colour box, hue field,
 * histogram, level slider, then nothing. Each is a hook of the library's custom gadgets
 * (kind 15): a palette adds the gadget with the hook, then sets fields of the gadget's data
 * record (the gadget's custom-record slot) once the palette is built. The hooks report
 * their edits as gadget events with the qualifiers 8 (a drag starts), 16 (every move) and
 * 32 (the mouse is released). */
struct VelmoGadgetHooks {
  void* hook[16];
};
enum {
  VELMO_HOOK_PREVIEW = 0,
  VELMO_HOOK_COLOR_RAMP = 1,
  VELMO_HOOK_CURVE_EDITOR = 2,
  VELMO_HOOK_COLOR_BOX = 3,
  VELMO_HOOK_HUE_FIELD = 4,
  VELMO_HOOK_HISTOGRAM = 5,
  VELMO_HOOK_LEVEL_SLIDER = 6
};

/* The gadgets' data records. Colours are packed 0xRRGGBB; bitmaps are the library's
 * display-format bitmaps, owned by the gadget. A record is zero-filled at creation, then
 * holds the defaults given beside the fields. */

/* Histogram: 256 bars, the largest clipped when one bin dominates. The gadget's state (the
 * library's value set, message 117) is the address of the counts to show. */
typedef struct VelmoHistogramData {
  const uint32_t* counts;        /* 256 counts, or null */
  uint32_t background;           /* pen 20 */
  uint32_t barColor;             /* pen 19 */
  void* item;
  void* bitmap;
  int32_t plotLeft, plotTop;     /* 7, 0 */
  int32_t plotWidth, plotHeight; /* bitmap width - 14, bitmap height */
} VelmoHistogramData;

enum { VELMO_RAMP_VERTICAL = 0x1, VELMO_RAMP_OPEN_TOP = 0x2, VELMO_RAMP_OPEN_BOTTOM = 0x4 };

/* Colour ramp: start to end colour along the ramp (vertical ramps start at the bottom),
 * each channel optionally looked up in a table of 256 values 0..1. */
typedef struct VelmoRampData {
  uint32_t flags;                /* VELMO_RAMP_* */
  double start[3];               /* red, green, blue 0..1 */
  double end[3];
  const double* table;           /* 256 entries, each 0..255, or null */
  int32_t margin;                /* along the ramp, each end */
  uint32_t background;           /* pen 20 */
  void* item;
  void* bitmap;
  int32_t insetX, insetY;
  int32_t width, height;         /* the ramp inside the bitmap */
} VelmoRampData;

enum {
  VELMO_LEVELS_ONE = 0x1,        /* marker 0 only */
  VELMO_LEVELS_TWO = 0x2,        /* markers 0 and 1 */
  VELMO_LEVELS_RELATIVE = 0x4,   /* marker 1 lies between 0 and 2, as a fraction of them */
  VELMO_LEVELS_GRABBED0 = 0x10,  /* the marker the last drag moved */
  VELMO_LEVELS_GRABBED1 = 0x20,
  VELMO_LEVELS_GRABBED2 = 0x40
};

/* Level slider: up to three triangular markers on a track, values 0..1. */
typedef struct VelmoLevelSliderData {
  uint32_t flags;                /* VELMO_LEVELS_*; RELATIVE at creation */
  double value[3];               /* 0, 0.5, 1 */
  uint32_t background;           /* pen 20 */
  uint32_t lineColor;            /* pen 19 */
  uint32_t markerColor[3];       /* pen 19 */
  void* item;
  void* bitmap;
  int32_t margin, trackTop;      /* 7, 0 */
  int32_t trackWidth, height;    /* bitmap width - 14, bitmap height */
  int32_t markerSize;            /* 8 */
} VelmoLevelSliderData;

/* Hue field: a hue wheel whose outer ring the user turns. */
typedef struct VelmoHueFieldData {
  uint32_t flags;
  double rotation;               /* of the ring, radians; 0 */
  double sectorStart, sectorEnd; /* hues the ring shows; 0, 2 pi */
  int32_t thickness;             /* the ring, percent of the radius; 20 */
  uint32_t background;           /* pen 12 */
  uint32_t lineColor;            /* pen 19 */
  void* item;
  void* bitmap;
  void* pattern;                 /* a hue-by-saturation chart instead of the wheel, or null */
  void* drawInfo;                /* held during a drag */
  int32_t insetX, insetY;        /* 4, 4 */
  int32_t fieldWidth, fieldHeight;
  double lastAngle;              /* of the mouse, clockwise from straight up */
} VelmoHueFieldData;

/* Curve editor: a lookup table of `count` doubles (each 0..count - 1) edited by control
 * points or drawn freehand. */
enum { VELMO_CURVE_SPLINE = 1, VELMO_CURVE_LINEAR = 2, VELMO_CURVE_FREEHAND = 3 };

typedef struct VelmoCurvePoint {
  struct VelmoCurvePoint* next;
  struct VelmoCurvePoint* previous;
  int32_t deleted;               /* dragged onto a neighbour: removed at mouse up */
  int32_t index;                 /* 0 .. count - 1 */
  double value;                  /* 0 .. count - 1 */
  int32_t column, row;           /* plot pixels */
  double dragX, dragY;
} VelmoCurvePoint;

typedef struct VelmoCurveEditorData {
  int32_t mode;                  /* VELMO_CURVE_*; SPLINE at creation */
  double* table;                 /* the gadget's own at creation; a palette points it at its table */
  int32_t count;                 /* 256 */
  int32_t divisionsX, divisionsY;/* the grid: 10, 10 */
  double* scratch;               /* nine doubles per control point */
  int32_t scratchPoints;
  uint32_t background;           /* pen 20 */
  uint32_t curveColor;           /* pen 21 */
  uint32_t gridColor;            /* 0x505050 */
  void* item;
  void* bitmap;
  void* drawInfo;                /* held during a drag */
  int32_t left, top;             /* 3, 3 */
  int32_t plotWidth, plotHeight; /* bitmap size - 6 */
  int32_t lastColumn, lastRow;   /* freehand */
  VelmoCurvePoint* points;       /* sorted by index */
  int32_t pointCount;
  VelmoCurvePoint* grabbed;
  double* freehand;              /* the curve's row (plot pixels, 0 at the top) per column */
  double ownTable[256];
} VelmoCurveEditorData;

/* Commands of the curve editor (the library's command message, 116). */
enum { VELMO_CURVE_RESET_POINTS = 1, VELMO_CURVE_SMOOTH = 2, VELMO_CURVE_FROM_TABLE = 3 };

/* --- Resources ------------------------------------------------------------------------ */

/* The section ".velmo_resources": a header, then `count` records one after another, each a
 * record header, `length` bytes and zero bytes up to a multiple of four. Numbers are in the
 * module's own byte order; the type's four characters stand as they read. */
#define VELMO_RESOURCE_MAGIC {'V', 'E', 'L', 'M', 'O', 'R', 'E', 'S'}
typedef struct VelmoResourceHeader {
  char magic[8];
  uint32_t version; /* 1 */
  uint32_t count;
} VelmoResourceHeader;

typedef struct VelmoResourceRecord {
  char type[4];
  uint32_t id;
  uint32_t length;
} VelmoResourceRecord;

/* The data of a "QFX " resource: the module follows this interface. */
typedef struct VelmoModuleResource {
  uint32_t interfaceVersion; /* 1 */
  char entryName[60];        /* the entry procedure; "" for VelmoEffectMain */
} VelmoModuleResource;

#if defined(__GNUC__)
#define VELMO_RESOURCES __attribute__((section(".velmo_resources"), used, aligned(4)))
#endif

#define VELMO_ENTRY_NAME "VelmoEffectMain"

#ifdef __cplusplus
}
#endif

#endif
