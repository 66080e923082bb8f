/* Resources of the two other plug-in interfaces, as a module built for this system would
 * declare them (it has no entry procedure, so none of them runs):
 * an After Effects PiPL ("Fast Blur" in "Blur & Sharpen"), one refused for its eSVR 11.1,
 * a Photoshop filter PiPL without a category, and a PiMI filter titled by its 8BFM resource.
 * PiPL property keys are four-character codes stored as little-endian numbers. */
#include <stdint.h>

#include "effects/module_interface.h"

#define KEY(a, b, c, d) (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))

typedef struct {
  char vendor[4];
  uint32_t key;
  int32_t id;
  int32_t length;
} Property;

typedef struct {
  int32_t version, count;
  Property kind;
  char kindData[4];
  Property catg;
  char catgData[16];
  Property name;
  char nameData[12];
  Property sver;
  uint16_t sverData[2];
  Property pver;
  uint16_t pverData[2];
  Property ever;
  uint32_t everData;
} AfterEffectsPipl;

typedef struct {
  int32_t version, count;
  Property kind;
  char kindData[4];
  Property name;
  char nameData[8]; /* exactly its padded length: the text's 0 is not stored */
  Property prty;
  int16_t prtyData[2];
  Property mode;
  uint32_t modeData;
} FilterPipl;

#define PROP(k, len) {{'A', 'D', 'B', 'E'}, k, 0, len}

static const struct {
  VelmoResourceHeader header;
  VelmoResourceRecord r1;
  AfterEffectsPipl fastBlur;
  VelmoResourceRecord r2;
  AfterEffectsPipl refused;
  VelmoResourceRecord r3;
  FilterPipl filter;
} resources VELMO_RESOURCES = {
    {VELMO_RESOURCE_MAGIC, 1, 3},
    {{'P', 'i', 'P', 'L'}, 16000, sizeof(AfterEffectsPipl)},
    {0, 6,
     PROP(KEY('k', 'i', 'n', 'd'), 4), {'e', 'F', 'K', 'T'},
     PROP(KEY('c', 'a', 't', 'g'), 15), "\x0e" "Blur & Sharpen",
     PROP(KEY('n', 'a', 'm', 'e'), 10), "\x09" "Fast Blur",
     PROP(KEY('e', 'S', 'V', 'R'), 4), {11, 0},
     PROP(KEY('e', 'P', 'V', 'R'), 4), {2, 0},
     PROP(KEY('e', 'V', 'E', 'R'), 4), 0x10001},
    {{'P', 'i', 'P', 'L'}, 16001, sizeof(AfterEffectsPipl)},
    {0, 6,
     PROP(KEY('k', 'i', 'n', 'd'), 4), {'e', 'F', 'K', 'T'},
     PROP(KEY('c', 'a', 't', 'g'), 15), "\x0e" "Blur & Sharpen",
     PROP(KEY('n', 'a', 'm', 'e'), 10), "\x09" "Slow Blur",
     PROP(KEY('e', 'S', 'V', 'R'), 4), {11, 1},
     PROP(KEY('e', 'P', 'V', 'R'), 4), {2, 0},
     PROP(KEY('e', 'V', 'E', 'R'), 4), 0x10001},
    {{'P', 'i', 'P', 'L'}, 16002, sizeof(FilterPipl)},
    {0, 4,
     PROP(KEY('k', 'i', 'n', 'd'), 4), {'8', 'B', 'F', 'M'},
     PROP(KEY('n', 'a', 'm', 'e'), 8), "\x07" "Ripples",
     PROP(KEY('p', 'r', 't', 'y'), 2), {3, 0},
     PROP(KEY('m', 'o', 'd', 'e'), 4), 0x8},
};
