// qk_types.h - the integer types and the opaque records every topic of the platform library
// shares.
#pragma once

#include <cstdint>

typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t WORD;
typedef uint16_t UWORD;
typedef uint8_t UBYTE;

// Records the library keeps to itself, passed around by pointer.
struct QkPalette;
struct QkItem;
struct QkDrawInfo;
