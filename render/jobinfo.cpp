/*
 * Steps a document to a job's frame and formats the text of job information boxes. The line
 * writers take the number of the first free line, send each label and its value through the
 * caller's callback, and return the next free number, so calls can be chained to stack blocks in
 * one box.
 */
#include "render/jobinfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/changes.h"
#include "core/globals.h"
#include "core/textutil.h"
#include "document/document.h"

void SetDocumentTime(Document* d, double t) {
  d->currentTime = t;
  // The fraction is cut off toward zero: time 12.9 is frame 12.
  d->currentFrame = (LONG)std::trunc(t);
}

void FrameTimeText(char* out, double frames, double rate) {
  FormatTime(out, TimeValue{frames, rate}, TIME_MODE_FRAME_NUMBER);
}

void StepJobToFrame(Document* d, double t) {
  // The flags and the current document are set before the change is dispatched, so its handlers
  // already see them. Both flags are still set on return.
  FrameJobRunning = 1;
  ObjectCacheSuspended = 1;
  CurrentDocument = d;
  SetDocumentTime(d, t);
  PostChange(CHANGE_CURRENT_TIME);
  DispatchChanges();
}

LONG WriteBudgetLines(InfoLineWriter line, LONG n, LONG budget, LONG first, LONG last) {
  char text[40];
  line(n++, INFO_LINE_LABEL, "Total Available Frames: ");
  snprintf(text, sizeof text, "%d", (int)budget);
  line(n++, INFO_LINE_VALUE, text);
  line(n++, INFO_LINE_LABEL, "Total Frames: ");
  // Widened before subtracting, so an extreme range cannot overflow LONG. Both ends count: 0 to 99
  // is 100 frames.
  snprintf(text, sizeof text, "%lld", (long long)last - first + 1);
  line(n++, INFO_LINE_VALUE, text);
  return n;
}

LONG WriteRangeLines(InfoLineWriter line, LONG n, LONG first, LONG last, double rate) {
  char a[40];
  line(n++, INFO_LINE_LABEL, "First Frame: ");
  FrameTimeText(a, first, rate);
  line(n++, INFO_LINE_VALUE, a);
  line(n++, INFO_LINE_LABEL, "Last Frame: ");
  FrameTimeText(a, last, rate);
  line(n++, INFO_LINE_VALUE, a);
  return n;
}

void FrameProgressText(char* out, size_t size, const char* time, double current, LONG first, LONG last) {
  // The total is at least 1 and caps the count. For frames 10 to 19, time 12.5 gives 3/10, and
  // time 20 stays at 10/10.
  const LONG total = std::max<LONG>(1, last - first + 1);
  const LONG done = std::min<LONG>((LONG)std::trunc(current - first + 1), total);
  snprintf(out, size, "%s (%d/%d)", time, (int)done, (int)total);
}

LONG WriteTimeLines(InfoLineWriter line, LONG n, bool running, LONG elapsed, bool estimate, double estimated) {
  char a[40], b[40], c[40];
  line(n++, INFO_LINE_LABEL, "Elapsed Time: ");
  line(n++, INFO_LINE_VALUE, running ? FormatDuration(a, elapsed) : "");
  line(n++, INFO_LINE_LABEL, "Estimated Time: ");
  // The cap of 2e9 keeps the double inside a 32-bit LONG before the cast. The remaining time below
  // is also held at 0 once the elapsed time passes the estimate.
  line(n++, INFO_LINE_VALUE, estimate ? FormatDuration(b, (LONG)std::min(estimated, 2e9)) : "");
  line(n++, INFO_LINE_LABEL, "Remaining Time: ");
  line(n++, INFO_LINE_VALUE, estimate ? FormatDuration(c, (LONG)std::min(std::max(estimated - elapsed, 0.0), 2e9)) : "");
  return n;
}
