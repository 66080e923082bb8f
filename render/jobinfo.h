// What the render job and the RAM jobs share: stepping the document to a frame for the
// compositor, and the lines of their information boxes.
#pragma once

#include <cstddef>

#include "qklib.h"

struct Document;

// The styles of an information box's lines.
enum : ULONG { INFO_LINE_LABEL = 130, INFO_LINE_VALUE = 4, INFO_LINE_BLANK = 0 };

// Writes line n of a job's information box.
using InfoLineWriter = void (*)(LONG n, ULONG style, const char* text);

void SetDocumentTime(Document* document, double time);
// A frame number as the boxes and range texts show it.
void FrameTimeText(char* out, double frames, double rate);
// Puts the document at the time for a job's frame and lets the compositor render it: the
// job marks itself running and holds the object cache while it steps.
void StepJobToFrame(Document* document, double time);

// "Total Available Frames" and "Total Frames" from line n; the next line's number.
LONG WriteBudgetLines(InfoLineWriter line, LONG n, LONG budget, LONG first, LONG last);
// "First Frame" and "Last Frame" from line n; the next line's number.
LONG WriteRangeLines(InfoLineWriter line, LONG n, LONG first, LONG last, double rate);
// The current frame of a running job with how far it has come: "time (done/total)".
void FrameProgressText(char* out, size_t size, const char* time, double current, LONG first, LONG last);
// "Elapsed Time", "Estimated Time" and "Remaining Time" from line n; the elapsed value is
// empty unless running, the other two unless there is an estimate. The next line's number.
LONG WriteTimeLines(InfoLineWriter line, LONG n, bool running, LONG elapsed, bool estimate, double estimated);
