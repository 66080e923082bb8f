/* Filters that fail. "Refuses" answers its dialog with its own message; "Fails Later" takes
 * its dialog but runs out of memory at every prepare after it (its private long counts the
 * runs). */
#include "filter_common.h"

DECLARE_TWO_FILTERS(
    FILTER_PIPL("\x07" "Refuses", "RefusesMain", CASE_ON, CASE_OFF, CASE_OFF),
    FILTER_PIPL("\x0b" "Fails Later", "FailsLaterMain", CASE_ON, CASE_OFF, CASE_OFF));

VELMO_EXPORT int VelmoTestFailsPrepares;

VELMO_EXPORT void RefusesMain(int16_t selector, FilterHostRecord* r, intptr_t* data, int16_t* result) {
  (void)data;
  *result = FILTER_NO_ERROR;
  if (selector == FILTER_PARAMETERS) {
    strcpy(r->errorText, "the gamma table is missing");
    *result = FILTER_REPORTED_ERROR;
  }
}

VELMO_EXPORT void FailsLaterMain(int16_t selector, FilterHostRecord* r, intptr_t* data, int16_t* result) {
  *result = FILTER_NO_ERROR;
  switch (selector) {
    case FILTER_PARAMETERS:
      MakeBlock(r, 2, result);
      break;
    case FILTER_PREPARE:
      ++VelmoTestFailsPrepares;
      if (*data > 0) *result = FILTER_OUT_OF_MEMORY;
      break;
    case FILTER_START: RequestNothing(r); break;
    case FILTER_FINISH: ++*data; break;
    default: break;
  }
}
