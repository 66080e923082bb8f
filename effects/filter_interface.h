/* The image-filter module interface: the filter record the host hands to a filter's entry
 * point with a selector, the host's callback procedures and its suites. Plain C, so a filter
 * may be written in C or C++; docs/filter-host.md explains every field. The records keep
 * the fields the interface fixes, at this machine's own widths (pointers and handles are 8
 * bytes on a 64-bit system, numbers 32 bits unless a field says otherwise).
 *
 * A filter module is an ELF shared object whose ".velmo_resources" section declares a
 * "PiPL" resource of kind "8BFM" (docs/plugin-modules.md); its entry point is
 * VelmoEffectMain unless the PiPL's "wx86" property names another:
 *
 *   void VelmoEffectMain(int16_t selector, FilterHostRecord* record, intptr_t* data,
 *                        int16_t* result);
 */
#ifndef VELMO_EFFECTS_FILTER_INTERFACE_H
#define VELMO_EFFECTS_FILTER_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FILTER_FOURCC(a, b, c, d) (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))

/* --- Selectors of the entry point ------------------------------------------------------ */
enum {
  FILTER_ABOUT = 0,       /* data: the record's platform data as the about record */
  FILTER_PARAMETERS = 1,  /* the filter's dialog: make or fill the parameters handle */
  FILTER_PREPARE = 2,
  FILTER_START = 3,       /* set the first input and output requests */
  FILTER_CONTINUE = 4,    /* write the output buffer, set the next requests (empty: done) */
  FILTER_FINISH = 5
};

/* Results a filter answers in *result (0: done). */
enum {
  FILTER_NO_ERROR = 0,
  FILTER_OUT_OF_MEMORY = -108,
  FILTER_USER_CANCELLED = -128,
  /* The filter wrote its own message into the record's errorText. */
  FILTER_REPORTED_ERROR = -30904
};

/* Image modes and filter cases. */
enum { FILTER_MODE_RGB = 3 };
enum {
  FILTER_CASE_FLAT = 1,                      /* flat image, no selection */
  FILTER_CASE_EDITABLE_TRANSPARENCY = 4,     /* no selection */
  FILTER_CASE_PROTECTED_TRANSPARENCY = 6     /* no selection */
};

/* --- Small types ------------------------------------------------------------------------ */
typedef int32_t FilterFixed; /* 16.16 fixed point */
#define FILTER_FIXED_ONE 0x10000

typedef struct FilterRect {
  int32_t top, left, bottom, right;
} FilterRect;

typedef struct FilterPoint {
  int32_t v, h;
} FilterPoint;

typedef struct FilterColor16 {
  uint16_t red, green, blue;
} FilterColor16;

/* A handle: the master block whose first word points at the data block. The host locks
 * both for their whole life, so *handle is always the data. mark is "OTOF". */
typedef struct FilterMasterBlock {
  void* data;
  char mark[4];
  int32_t reserved;
} FilterMasterBlock;
typedef FilterMasterBlock* FilterHandle;

typedef struct FilterMonitor {
  FilterFixed gamma;
  FilterFixed redX, redY, greenX, greenY, blueX, blueY;
  FilterFixed whiteX, whiteY;
  FilterFixed ambient;
} FilterMonitor;

/* The block the record's platform data points at. */
typedef struct FilterPlatformData {
  void* mainWindow; /* the program's main window */
} FilterPlatformData;

/* A plane of samples for the image services: data at (bounds.top, bounds.left), rows
 * rowBytes apart, samples colBytes apart. */
typedef struct FilterImagePlane {
  void* data;
  FilterRect bounds;
  int32_t rowBytes;
  int32_t colBytes;
} FilterImagePlane;

/* Interleaved red, green, blue samples for display pixels. */
typedef struct FilterPixelMap {
  int32_t version;
  FilterRect bounds;
  int32_t imageMode;
  int32_t rowBytes;
  int32_t colBytes;
  int32_t planeBytes;
  void* baseAddr;
} FilterPixelMap;

/* Where display pixels draws: the platform context. The host converts the pixel map to
 * this native bitmap's depth: 16 (5-5-5 in a little-endian 16-bit word), 24 or 32 (blue,
 * green, red bytes, a fourth byte 0 at 32). */
typedef struct FilterDrawContext {
  int32_t width, height;
  int32_t depth;
  int32_t rowBytes;
  uint8_t* base;
} FilterDrawContext;

/* What host-procedure selectors 15 and 16 resample: coordinates holds one 16.16 source
 * column per destination sample of the area (15; the source row is the destination's), or
 * a source row and column pair per sample (16), row by row. The host writes result. */
typedef struct FilterResampleRequest {
  FilterImagePlane* source;
  FilterImagePlane* destination;
  const FilterRect* area;
  const FilterFixed* coordinates;
  int32_t method;
  int32_t result;
} FilterResampleRequest;

/* --- Callback procedures -------------------------------------------------------------- */
typedef int32_t (*FilterAbortProc)(void);
typedef void (*FilterProgressProc)(int32_t done, int32_t total);
/* selector 1: *data holds a 32-bit handshake code and gets its answer; 15 and 16: data is
 * a FilterResampleRequest*. */
typedef void (*FilterHostProc)(int16_t selector, intptr_t* data);
typedef int32_t (*FilterProcessEventProc)(void* event);
typedef int32_t (*FilterDisplayPixelsProc)(const FilterPixelMap* source, const FilterRect* sourceRect, int32_t row,
                                           int32_t column, void* platformContext);
typedef int32_t (*FilterAdvanceStateProc)(void);
typedef int32_t (*FilterColorServicesProc)(void* info);
typedef int32_t (*FilterGetPropertyProc)(uint32_t signature, uint32_t key, int32_t index, intptr_t* simple,
                                         FilterHandle* complex);
typedef int32_t (*FilterSetPropertyProc)(uint32_t signature, uint32_t key, int32_t index, intptr_t simple,
                                         FilterHandle complex);

/* --- Suites: a version and a count of procedures, then the procedures -------------------- */
typedef struct FilterBufferSuite {
  int16_t version, count; /* 2, 5 */
  int32_t (*allocate)(int32_t size, void** buffer);
  void* (*lock)(void* buffer, uint8_t moveHigh);
  void (*unlock)(void* buffer);
  void (*release)(void* buffer);
  int32_t (*space)(void);
} FilterBufferSuite;

typedef struct FilterHandleSuite {
  int16_t version, count; /* 1, 7 */
  FilterHandle (*create)(int32_t size);
  void (*dispose)(FilterHandle handle);
  int32_t (*getSize)(FilterHandle handle);
  int32_t (*setSize)(FilterHandle handle, int32_t size);
  void* (*lock)(FilterHandle handle, uint8_t moveHigh);
  void (*unlock)(FilterHandle handle);
  void (*recoverSpace)(int32_t size);
} FilterHandleSuite;

typedef struct FilterResourceSuite {
  int16_t version, count; /* 3, 4 */
  int16_t (*countResources)(uint32_t type);
  FilterHandle (*getResource)(uint32_t type, int16_t index);
  void (*deleteResource)(uint32_t type, int16_t index);
  int32_t (*addResource)(uint32_t type, FilterHandle data);
} FilterResourceSuite;

typedef struct FilterPropertySuite {
  int16_t version, count; /* 1, 2 */
  FilterGetPropertyProc getProperty;
  FilterSetPropertyProc setProperty;
} FilterPropertySuite;

typedef int32_t (*FilterInterpolateProc)(FilterImagePlane* source, FilterImagePlane* destination,
                                         const FilterRect* area, const FilterFixed* coordinates, int32_t method);
typedef struct FilterImageServicesSuite {
  int16_t version, count; /* 1, 2 */
  FilterInterpolateProc interpolate1D;
  FilterInterpolateProc interpolate2D;
} FilterImageServicesSuite;

/* Property keys. */
#define FILTER_PROP_BIG_NUDGE_H FILTER_FOURCC('b', 'n', 'd', 'H')
#define FILTER_PROP_BIG_NUDGE_V FILTER_FOURCC('b', 'n', 'd', 'V')
#define FILTER_PROP_CLIPPING_PATH FILTER_FOURCC('c', 'l', 'p', 'a')
#define FILTER_PROP_TARGET_PATH FILTER_FOURCC('t', 'g', 'p', 'a')
#define FILTER_PROP_WORK_PATH FILTER_FOURCC('w', 'k', 'p', 'a')
#define FILTER_PROP_INTERFACE_COLOR FILTER_FOURCC('i', 'c', 'l', 'r')
#define FILTER_PROP_INTERPOLATION FILTER_FOURCC('i', 'n', 't', 'p')
#define FILTER_PROP_MODE FILTER_FOURCC('m', 'o', 'd', 'e')
#define FILTER_PROP_CHANNELS FILTER_FOURCC('n', 'u', 'c', 'h')
#define FILTER_PROP_PATHS FILTER_FOURCC('n', 'u', 'p', 'a')

/* Handshake codes of host-procedure selector 1 and their answers. */
#define FILTER_HANDSHAKE_CODES(X)                                     \
  X(FILTER_FOURCC('V', 'l', 'm', 'o'), FILTER_FOURCC('V', 'L', 'M', 'O')) \
  X(FILTER_FOURCC('v', 'e', 'r', 's'), 0x00010000)                    \
  X(FILTER_FOURCC('b', 'i', 't', 's'), 8)                             \
  X(FILTER_FOURCC('c', 'h', 'a', 'n'), 4)                             \
  X(FILTER_FOURCC('m', 'o', 'd', 'e'), 3)                             \
  X(FILTER_FOURCC('w', 'h', 'o', 'l'), 1)                             \
  X(FILTER_FOURCC('s', 'e', 'l', 'm'), 0)                             \
  X(FILTER_FOURCC('a', 'b', 's', 'l'), 1)                             \
  X(FILTER_FOURCC('d', 'u', 'm', 'y'), 1)                             \
  X(FILTER_FOURCC('p', 'a', 'd', 'd'), 1)                             \
  X(FILTER_FOURCC('s', 'a', 'm', 'p'), 1)                             \
  X(FILTER_FOURCC('m', 'a', 'x', 's'), 0x1400000)                     \
  X(FILTER_FOURCC('b', 'u', 'f', 's'), 16000000)

/* Bytes of the record's errorText buffer. */
#define FILTER_ERROR_TEXT_BYTES 256

/* --- The filter record ----------------------------------------------------------------- */
typedef struct FilterHostRecord {
  int32_t serialNumber;
  FilterAbortProc abortProc;
  FilterProgressProc progressProc;
  FilterHandle parameters;       /* the filter's parameter block, kept with the effect */
  FilterPoint imageSize;
  int32_t planes;
  FilterRect filterRect;
  FilterColor16 background, foreground;
  int32_t maxSpace;
  int32_t bufferSpace;
  FilterRect inRect;             /* the filter's input request */
  int32_t inLoPlane, inHiPlane;
  FilterRect outRect;            /* its output request */
  int32_t outLoPlane, outHiPlane;
  void* inData;                  /* the host's answers */
  int32_t inRowBytes;
  void* outData;
  int32_t outRowBytes;
  uint8_t isFloating, haveMask, autoMask, reserved1;
  FilterRect maskRect;
  void* maskData;
  int32_t maskRowBytes;
  uint8_t backColor[4], foreColor[4];
  uint32_t hostSignature;        /* "8BIM" */
  FilterHostProc hostProc;
  int32_t imageMode;
  FilterFixed imageHRes, imageVRes;
  FilterPoint floatCoord, wholeSize;
  FilterMonitor monitor;
  void* platformData;            /* FilterPlatformData* */
  FilterBufferSuite* bufferProcs;
  FilterResourceSuite* resourceProcs;
  FilterProcessEventProc processEvent;
  FilterDisplayPixelsProc displayPixels;
  FilterHandleSuite* handleProcs;
  uint8_t supportsDummyChannels, supportsAlternateLayouts, reserved2[2];
  int32_t wantLayout;
  int32_t filterCase;
  int32_t dummyPlaneValue;
  FilterAdvanceStateProc advanceState;
  uint8_t supportsAbsolute, wantsAbsolute, cannotUndo, supportsPadding;
  FilterGetPropertyProc getPropertyObsolete;
  int32_t inputPadding, outputPadding, maskPadding;
  uint8_t samplingSupport, reserved3[3];
  FilterFixed inputRate, maskRate;
  FilterColorServicesProc colorServices;
  int32_t inLayerPlanes, inTransparencyMask, inLayerMasks, inInvertedLayerMasks, inNonLayerPlanes;
  int32_t outLayerPlanes, outTransparencyMask, outLayerMasks, outInvertedLayerMasks, outNonLayerPlanes;
  int32_t absLayerPlanes, absTransparencyMask, absLayerMasks, absInvertedLayerMasks, absNonLayerPlanes;
  int32_t inPreDummyPlanes, inPostDummyPlanes, outPreDummyPlanes, outPostDummyPlanes;
  int32_t inColumnBytes, inPlaneBytes, outColumnBytes, outPlaneBytes;
  FilterImageServicesSuite* imageServicesProcs;
  FilterPropertySuite* propertyProcs;
  char* errorText;               /* FILTER_ERROR_TEXT_BYTES of the host's, for a message */
  uint8_t reserved4[64];
} FilterHostRecord;

typedef void (*FilterEntryProc)(int16_t selector, FilterHostRecord* record, intptr_t* data, int16_t* result);

#ifdef __cplusplus
}
#endif

#endif
