/* What the effect-module test modules share: their PiPL resource (kind "eFKT", a name, the
 * category "Velmo Tests", the entry "EffectMain") and small helpers. */
#ifndef VELMO_TEST_FX_COMMON_H
#define VELMO_TEST_FX_COMMON_H

#include <stdint.h>
#include <string.h>

#include "effects/effect_module_interface.h"
#include "effects/module_interface.h"

/* Builds the resource section of a test effect as constant data and finds pixels by row stride.
   FX_DECLARE_EFFECT fills an FxPipl through FX_KEY and FX_PROP; each property header is followed
   directly by its data, so the struct's own layout is the serialized resource. */
#define FX_EXPORT __attribute__((visibility("default")))
/* The first character lands in the highest byte: 'k', 'i', 'n', 'd' gives 0x6B696E64, which a
   little-endian machine stores as the bytes d, n, i, k. */
#define FX_KEY(a, b, c, d) (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))

typedef struct {
  char vendor[4];
  uint32_t key;
  int32_t id;
  /* Bytes of data behind this header, padding included: 12 for "EffectMain" and its two zero
     bytes. */
  int32_t length;
} FxProperty;

typedef struct {
  int32_t version, count;
  FxProperty kind;
  char kindData[4];
  FxProperty catg;
  /* The length byte 11 and the 11 characters of "Velmo Tests" fill this exactly, so no closing 0
     is stored. */
  char catgData[12];
  FxProperty name;
  char nameData[20];
  FxProperty entry;
  char entryData[12];
  FxProperty sver;
  uint16_t sverData[2];
  FxProperty pver;
  uint16_t pverData[2];
} FxPipl;

#define FX_PROP(k, len) {{'A', 'D', 'B', 'E'}, k, 0, len}

/* The resource section of one effect; name: a text of at most 18 characters. */
#define FX_DECLARE_EFFECT(nameLength, nameText)                                                     \
  static const struct {                                                                             \
    VelmoResourceHeader header;                                                                     \
    VelmoResourceRecord record;                                                                     \
    FxPipl pipl;                                                                                    \
  } fx_resources VELMO_RESOURCES = {                                                                \
      {VELMO_RESOURCE_MAGIC, 1, 1},                                                                 \
      {{'P', 'i', 'P', 'L'}, 16000, sizeof(FxPipl)},                                                \
      {0, 6,                                                                                        \
       FX_PROP(FX_KEY('k', 'i', 'n', 'd'), 4), {'e', 'F', 'K', 'T'},                                \
       FX_PROP(FX_KEY('c', 'a', 't', 'g'), 12), "\x0b" "Velmo Tests",                               \
       FX_PROP(FX_KEY('n', 'a', 'm', 'e'), 20), nameLength nameText,                                \
       FX_PROP(FX_KEY('w', 'x', '8', '6'), 12), "EffectMain",                                       \
       FX_PROP(FX_KEY('e', 'S', 'V', 'R'), 4), {11, 0},                                             \
       FX_PROP(FX_KEY('e', 'P', 'V', 'R'), 4), {2, 0}}}

static inline FxPixel* FxPixelAt(const FxWorld* w, int32_t x, int32_t y) {
  /* Nothing is checked against the world's size. With rowbytes 16, the pixel (3, 2) lies 2 * 16 +
     3 * 4 = 44 bytes in. */
  return (FxPixel*)((uint8_t*)w->data + (intptr_t)y * w->rowbytes + (intptr_t)x * 4);
}

#endif
