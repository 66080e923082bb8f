/*
 * Takes a snapshot of the painting state: colours and time units come from globals, the rest from
 * the RAM player while it is active, otherwise from the current document.
 */
#include "paintenv.h"

#include <cmath>
#include <cstring>

#include "core/globals.h"
#include "document/document.h"
#include "document/document_services.h"

void FillPaintEnvironment(PaintEnvironment* env) {
  if (!env) return;
  // With no document and no RAM player, the clip, channel group and sizes stay null or zero from
  // here.
  memset(env, 0, sizeof(*env));
  env->owner = CurrentDocument;
  const double bg[4] = {BackgroundColor.red, BackgroundColor.green, BackgroundColor.blue, BackgroundColor.alpha};
  const double fg[4] = {ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue, ForegroundColor.alpha};
  memcpy(env->background, bg, sizeof bg);
  memcpy(env->foreground, fg, sizeof fg);
  env->timeUnits = TimeUnits;
  // While a RAM player window drives time, the RAM player describes it.
  if (DocumentServices.IsRamPlayerActive()) {
    DocumentServices.RamPlayerDescribeActive(env);
    return;
  }
  Document* d = CurrentDocument;
  if (!d) return;
  env->clip = d->clip;
  // Copied as one block of five LONGs, so both layouts must keep the same order.
  memcpy(env->timeRange, &d->timeRange, sizeof env->timeRange);
  // Drops the fraction toward zero: 12.9 gives frame 12.
  env->currentFrame = (LONG)std::trunc(d->currentTime);
  env->selectedFirst = d->selectedFirst;
  env->selectedLast = d->selectedLast;
  // Points into the document, as channelGroup does, so the record must not outlive it.
  env->ownerExtra = &d->timelineState;
  env->width = d->width;
  env->height = d->height;
  env->channelGroup = &d->channels;
}
