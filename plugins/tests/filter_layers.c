/* Two filters of the cases with transparency. "Layer Shift" (editable transparency; it
 * writes every output pixel) swaps red and blue, fills green from the runtime's random
 * numbers and inverts alpha, in two halves served through advance state from its start.
 * "Over Background" (protected transparency) reads alpha with the colour and writes the
 * colour over the record's background colour; the host keeps the frame's alpha. Layer
 * Shift forgets a buffer and a handle at every prepare. */
#include <stdlib.h>

#include "filter_common.h"
#include "filter_reports.h"

DECLARE_TWO_FILTERS(
    FILTER_PIPL("\x0b" "Layer Shift", "LayerShiftMain", CASE_ON, CASE_ON_WRITES_ALL, CASE_OFF),
    FILTER_PIPL("\x0f" "Over Background", "OverMain", CASE_ON, CASE_OFF, CASE_ON));


VELMO_EXPORT LayerReport VelmoTestLayerReport;
#define R VelmoTestLayerReport

static void Keep(FilterHostRecord* r, int i) {
  R.planes[i] = r->planes, R.filterCase[i] = r->filterCase;
  R.inLayerPlanes[i] = r->inLayerPlanes, R.inTransparencyMask[i] = r->inTransparencyMask;
  R.outLayerPlanes[i] = r->outLayerPlanes, R.outNonLayerPlanes[i] = r->outNonLayerPlanes;
}

static void ShiftServed(FilterHostRecord* r) {
  for (int32_t y = r->outRect.top; y < r->outRect.bottom; ++y)
    for (int32_t x = r->outRect.left; x < r->outRect.right; ++x) {
      const uint8_t red = *InSample(r, y, x, 0), blue = *InSample(r, y, x, 2), alpha = *InSample(r, y, x, 3);
      *OutSample(r, y, x, 0) = blue;
      *OutSample(r, y, x, 1) = (uint8_t)(rand() & 0xFF);
      *OutSample(r, y, x, 2) = red;
      *OutSample(r, y, x, 3) = (uint8_t)(255 - alpha);
    }
}

VELMO_EXPORT void LayerShiftMain(int16_t selector, FilterHostRecord* r, intptr_t* data, int16_t* result) {
  (void)data;
  *result = FILTER_NO_ERROR;
  switch (selector) {
    case FILTER_PARAMETERS:
      MakeBlock(r, 4, result);
      break;
    case FILTER_PREPARE: {
      /* Left behind on purpose, with a handle: the host frees them with the instance. */
      void* forgotten = 0;
      r->bufferProcs->allocate(100, &forgotten);
      r->handleProcs->create(100);
      Keep(r, 0);
      break;
    }
    case FILTER_START: {
      ++R.starts;
      const int32_t middle = (r->filterRect.top + r->filterRect.bottom) / 2;
      Request(r, r->filterRect.top, middle, 3, 3);
      if (r->advanceState() || !r->inData || !r->outData) {
        *result = -1;
        break;
      }
      ++R.advances;
      ShiftServed(r);
      Request(r, middle, r->filterRect.bottom, 3, 3);
      if (r->advanceState() || !r->inData || !r->outData) {
        *result = -1;
        break;
      }
      ++R.advances;
      ShiftServed(r);
      RequestNothing(r);
      break;
    }
    case FILTER_CONTINUE: ++R.continues; RequestNothing(r); break;
    default: break;
  }
}

VELMO_EXPORT void OverMain(int16_t selector, FilterHostRecord* r, intptr_t* data, int16_t* result) {
  (void)data;
  *result = FILTER_NO_ERROR;
  switch (selector) {
    case FILTER_PARAMETERS:
      MakeBlock(r, 4, result);
      break;
    case FILTER_PREPARE: Keep(r, 1); break;
    case FILTER_START:
      Request(r, r->filterRect.top, r->filterRect.bottom, 3, 2);
      break;
    case FILTER_CONTINUE:
      if (!r->inData || !r->outData) {
        *result = -1;
        break;
      }
      for (int32_t y = r->outRect.top; y < r->outRect.bottom; ++y)
        for (int32_t x = r->outRect.left; x < r->outRect.right; ++x) {
          const int a = *InSample(r, y, x, 3);
          for (int p = 0; p < 3; ++p)
            *OutSample(r, y, x, p) = (uint8_t)((*InSample(r, y, x, p) * a + r->backColor[p] * (255 - a)) / 255);
        }
      RequestNothing(r);
      break;
    default: break;
  }
}
