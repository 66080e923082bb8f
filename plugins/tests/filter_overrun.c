/* Filters that write past what the host gave them: "Overrun" fills its output buffer and 64
 * bytes beyond it in every run after its dialog's (its private long counts the runs),
 * "Overrun Block" writes 8 bytes past its parameter block at every prepare. */
#include "filter_common.h"

DECLARE_TWO_FILTERS(
    FILTER_PIPL("\x07" "Overrun", "OverrunMain", CASE_ON, CASE_OFF, CASE_OFF),
    FILTER_PIPL("\x0d" "Overrun Block", "OverrunBlockMain", CASE_ON, CASE_OFF, CASE_OFF));

/* Calls of each selector. */
VELMO_EXPORT int VelmoTestOverrunCalls[6];

static void Common(int16_t selector, FilterHostRecord* r, int16_t* result) {
  *result = FILTER_NO_ERROR;
  if (selector >= 0 && selector <= 5) ++VelmoTestOverrunCalls[selector];
  if (selector == FILTER_PARAMETERS && !NewBlock(r, 8)) *result = FILTER_OUT_OF_MEMORY;
}

VELMO_EXPORT void OverrunMain(int16_t selector, FilterHostRecord* r, intptr_t* data, int16_t* result) {
  Common(selector, r, result);
  if (selector == FILTER_START) Request(r, r->filterRect.top, r->filterRect.bottom, 2, 2);
  if (selector == FILTER_CONTINUE) {
    if (!r->outData) return;
    const int32_t bytes = r->outRowBytes * (r->outRect.bottom - r->outRect.top);
    memset(r->outData, 0, (size_t)bytes + (*data > 0 ? 64 : 0));
    RequestNothing(r);
  }
  if (selector == FILTER_FINISH) ++*data;
}

VELMO_EXPORT void OverrunBlockMain(int16_t selector, FilterHostRecord* r, intptr_t* data, int16_t* result) {
  (void)data;
  Common(selector, r, result);
  if (selector == FILTER_PREPARE && r->parameters) memset(r->parameters->data, 0x55, 16);
  if (selector == FILTER_START) RequestNothing(r);
}
