// Small text helpers: counted strings, integers, item lists ("a,b|c"), shortened labels,
// durations, and times shown and typed in the user's time units.
#pragma once

#include <cstddef>

#include "qklib.h"

// Counted strings carry their length in the first byte; both conversions work in place.
char* CountedToCString(char* text);
// Texts over 255 characters are cut to 255.
char* CStringToCounted(char* text);

// Decimal text of value (NUL-terminated); the characters written, without the NUL.
LONG FormatInteger(LONG value, char* out);

// Items of a list text end at ',', '|' or the end of the text.
// Copies item n (from 1) into out; out is empty when the list has fewer items. Null when
// out or list is null.
char* GetListItemText(char* out, const char* list, LONG n);
// One more than the separators; 0 for null.
LONG CountListItems(const char* list);

// A copy from AllocMemoryQk (free it with FreeMemoryQk), or null.
char* DuplicateString(const char* text);

// Replaces the middle of a text longer than limit by "...", keeping its start and end.
// A limit too small to keep any start leaves the text as it is.
void ShortenTextMiddle(char* text, LONG limit);

// "5 Seconds", "2 Mins, 5 Secs", "1 Hr, 2 Mins".
char* FormatDuration(char* out, LONG ms);

struct TimeValue {
  double frames;
  double rate;  // frames per second
};

enum : LONG {
  TIME_UNITS_TIMECODE = 1,
  TIME_UNITS_FRAMES = 2,
  TIME_UNITS_FRAMES_BIAS1 = 3,  // frame numbers shown counting from 1
};

enum : LONG {
  TIME_MODE_FRAME_NUMBER = 0,
  TIME_MODE_DURATION = 1,  // durations and counts: never biased
};

// The time in the user's units (TimeUnits): a frame number, or timecode "HH:MM:SS:FF"
// ("HH;MM;SS;FF" at 29.97 drop-frame). Invalid times show "-" or "--:--:--:--".
// out holds at least 12 bytes (20 at rates of 100 fps and more: the frame field grows).
char* FormatTime(char* out, TimeValue time, LONG mode);

// Frames from a typed time: digit runs from the right are frames, seconds, minutes and
// hours, any other character separates them. Either separator is read at drop-frame.
// Returns 0 for a field over 199 digits.
double ParseTime(const char* text, double rate, LONG mode);

// A reusable block that only grows.
struct ScratchBuffer {
  void* data;
  size_t size;
};
// 1 when the buffer holds at least size bytes (a smaller block is replaced by one of
// exactly size bytes); 0 when that allocation fails, leaving the buffer empty.
int GrowScratchBuffer(ScratchBuffer* buffer, size_t size);

// Reals in text files of the program's own (brush and swatch sets), read and written the
// same way whatever the locale. A real as "%lf" reads it: white space and a '+' before it
// are skipped; s moves past it. False (s left as it was) when no finite number is there.
bool ParseRealText(const char*& s, double* out);
// The value with decimals digits after the point, as "%.*f" writes it in the C locale, in
// out (size bytes); "0.000..." when it does not fit.
char* FormatFixed(char* out, size_t size, double value, int decimals);
