// The pass engine: every effect, whatever its kind, is run over a frame by PassRun: frame
// set-up, the work rectangle rendered in one pass per letter of the instance's pass string,
// each pass cut into tiles that run on all processors, frame set-down, the result combined
// with the area mask and handed back by exchanging the caller's bitmap pointers.
#pragma once

#include "effects/plugininstance.h"
#include "qklib.h"

// Tags of PassRun.
enum : uint32_t {
  PASS_TAG_CONTINUE = 0x20000,      // LONG (*)(ULONG): asked after each tile of a sequential pass
  PASS_TAG_CONTINUE_ARG = 0x20001,  // its argument
  PASS_TAG_INTERRUPTED = 0x20002,   // LONG*: 0 at the start, 1 when the callback stopped the run
  PASS_TAG_PROGRESS = 0x20003,      // double*: adds (tile area / work area) x 5.0 per sequential tile
  PASS_TAG_NOT_IN_PLACE = 0x20004,  // never hand the source as destination
  PASS_TAG_PREVIEW = 0x20005,       // keep the destination's size; no exchange, callback or progress
  PASS_TAG_MASK = 0x20006,          // QkBitmap* 8-bit: only the pixels it covers change
  PASS_TAG_GBUFFERS = 0x20007,      // QkGBuffer** the document's eight channels
};

typedef LONG (*PassContinueCallback)(ULONG argument);

// The rows of an "h" band (and the columns of a "v" one) for a work rectangle this wide:
// 20 up to 640 pixels, else about 12800 pixels' worth, at least 2.
LONG PassBandSize(LONG width);

// Runs the instance over the frame. source and destination are the caller's variables: on
// return (without the preview tag, and when the run went through) the source variable holds
// the result and the destination variable the other bitmap. The engine never frees a bitmap
// of the caller's: when it had to make a destination of the work area's size (and then a
// source to match), the caller's old bitmaps stay the caller's and the new ones become the
// caller's with the exchange. A run stopped by the continue callback still ends the frame
// (frame set-down, the rendering flag cleared) and exchanges nothing. 1, or 0 when a bitmap
// cannot be allocated.
LONG PassRunTags(PluginInstance* instance, QkBitmap** source, QkBitmap** destination, const TagItem* tags);
template <class... A>
LONG PassRun(PluginInstance* instance, QkBitmap** source, QkBitmap** destination, A... tagsAndValues) {
  TagItem tags[sizeof...(A) / 2 + 2];
  channels_detail::FillTags(tags, tagsAndValues...);
  return PassRunTags(instance, source, destination, tags);
}
