/* What the image-filter test modules share: the PiPL resource a filter declares (kind "8BFM",
 * category, name, entry point, filter cases) and small helpers for the record. */
#ifndef VELMO_TEST_FILTER_COMMON_H
#define VELMO_TEST_FILTER_COMMON_H

#include <stdint.h>
#include <string.h>

#include "effects/filter_interface.h"
#include "effects/module_interface.h"

#define VELMO_EXPORT __attribute__((visibility("default")))
#define PIPL_KEY(a, b, c, d) (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))

typedef struct {
  char vendor[4];
  uint32_t key;
  int32_t id;
  int32_t length;
} PiplProperty;

/* One filter: names are a length byte and at most 15 characters. */
typedef struct {
  int32_t version, count;
  PiplProperty kind;
  char kindData[4];
  PiplProperty catg;
  char catgData[16];
  PiplProperty name;
  char nameData[16];
  PiplProperty entry;
  char entryData[16];
  PiplProperty fici;
  uint8_t ficiData[28];
} FilterPipl;

#define PIPL_PROP(k, len) {{'A', 'D', 'B', 'E'}, k, 0, len}
/* The seven filter cases (four bytes each: input, output, flag, flag); c1, c4 and c6 are
 * brace-less lists for cases 1, 4 and 6. */
#define FILTER_PIPL(pascalName, entryName, c1, c4, c6)                                      \
  {0,                                                                                      \
   5,                                                                                      \
   PIPL_PROP(PIPL_KEY('k', 'i', 'n', 'd'), 4),                                             \
   {'8', 'B', 'F', 'M'},                                                                   \
   PIPL_PROP(PIPL_KEY('c', 'a', 't', 'g'), 16),                                            \
   "\x0c" "Test Filters",                                                                  \
   PIPL_PROP(PIPL_KEY('n', 'a', 'm', 'e'), 16),                                            \
   pascalName,                                                                             \
   PIPL_PROP(PIPL_KEY('w', 'x', '8', '6'), 16),                                            \
   entryName,                                                                              \
   PIPL_PROP(PIPL_KEY('f', 'i', 'c', 'i'), 28),                                            \
   {c1, 0, 0, 0, 0, 0, 0, 0, 0, c4, 0, 0, 0, 0, c6, 0, 0, 0, 0}}

/* The resource section of a module of one filter, or of two. */
#define DECLARE_ONE_FILTER(first)                                        \
  static const struct {                                                  \
    VelmoResourceHeader header;                                          \
    VelmoResourceRecord r1;                                              \
    FilterPipl p1;                                                       \
  } resources VELMO_RESOURCES = {{VELMO_RESOURCE_MAGIC, 1, 1},           \
                                 {{'P', 'i', 'P', 'L'}, 16000, sizeof(FilterPipl)}, first}
#define DECLARE_TWO_FILTERS(first, second)                               \
  static const struct {                                                  \
    VelmoResourceHeader header;                                          \
    VelmoResourceRecord r1;                                              \
    FilterPipl p1;                                                       \
    VelmoResourceRecord r2;                                              \
    FilterPipl p2;                                                       \
  } resources VELMO_RESOURCES = {{VELMO_RESOURCE_MAGIC, 1, 2},           \
                                 {{'P', 'i', 'P', 'L'}, 16000, sizeof(FilterPipl)}, first, \
                                 {{'P', 'i', 'P', 'L'}, 16001, sizeof(FilterPipl)}, second}

#define CASE_OFF 0, 0, 0, 0
#define CASE_ON 1, 1, 0, 0
/* Supported, and the filter writes every output pixel (flag bit 0). */
#define CASE_ON_WRITES_ALL 1, 1, 1, 0

/* The sample of plane p at (row, column) of a served buffer. */
static inline uint8_t* InSample(FilterHostRecord* r, int32_t row, int32_t column, int32_t plane) {
  return (uint8_t*)r->inData + (row - r->inRect.top) * r->inRowBytes + (column - r->inRect.left) * r->inColumnBytes +
         (plane - r->inLoPlane) * r->inPlaneBytes;
}
static inline uint8_t* OutSample(FilterHostRecord* r, int32_t row, int32_t column, int32_t plane) {
  return (uint8_t*)r->outData + (row - r->outRect.top) * r->outRowBytes + (column - r->outRect.left) * r->outColumnBytes +
         (plane - r->outLoPlane) * r->outPlaneBytes;
}

static inline void Request(FilterHostRecord* r, int32_t top, int32_t bottom, int32_t inHi, int32_t outHi) {
  r->inRect.top = r->outRect.top = top;
  r->inRect.bottom = r->outRect.bottom = bottom;
  r->inRect.left = r->outRect.left = r->filterRect.left;
  r->inRect.right = r->outRect.right = r->filterRect.right;
  r->inLoPlane = r->outLoPlane = 0;
  r->inHiPlane = inHi;
  r->outHiPlane = outHi;
}

static inline void RequestNothing(FilterHostRecord* r) {
  memset(&r->inRect, 0, sizeof r->inRect);
  memset(&r->outRect, 0, sizeof r->outRect);
}

/* A parameter block of the size through the handle suite, zeroed; -108 in *result when
 * there is none. */
static inline FilterHandle NewBlock(FilterHostRecord* r, int32_t size) {
  if (!r->parameters) r->parameters = r->handleProcs->create(size);
  return r->parameters;
}
static inline void MakeBlock(FilterHostRecord* r, int32_t size, int16_t* result) {
  if (!NewBlock(r, size)) *result = FILTER_OUT_OF_MEMORY;
}

#endif
