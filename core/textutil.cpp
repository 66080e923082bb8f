/*
 * Converts, cuts and formats text, mostly in buffers the caller provides, and reads times and
 * reals back from it. FormatTime and ParseTime are two halves of one conversion: both depend on
 * the global TimeUnits, the rounded rate and the same drop-frame test, so a change to the frame
 * arithmetic of one needs its counterpart in the other. DuplicateString and GrowScratchBuffer are
 * the two that allocate.
 */
#include "textutil.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/globals.h"

char* CountedToCString(char* text) {
  if (!text) return nullptr;
  // Read as unsigned, or lengths from 128 to 255 would turn negative where char is signed.
  size_t n = static_cast<UBYTE>(text[0]);
  memmove(text, text + 1, n);
  text[n] = 0;
  return text;
}

char* CStringToCounted(char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  if (n > 255) n = 255;
  // The length byte takes the room the NUL had, so the text needs no larger buffer but no longer
  // ends in a NUL.
  memmove(text + 1, text, n);
  text[0] = static_cast<char>(static_cast<UBYTE>(n));
  return text;
}

LONG FormatInteger(LONG value, char* out) {
  // Unsigned magnitude, so the most negative value has one too.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char digits[10];
  int count = 0;
  // Digits come out lowest first and are reversed below; testing at the end makes 0 give "0". The
  // longest result, -2147483648, needs 12 bytes with its NUL.
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  LONG written = 0;
  if (value < 0) out[written++] = '-';
  while (count) out[written++] = digits[--count];
  out[written] = 0;
  return written;
}

static bool IsListSeparator(char c) { return c == ',' || c == '|'; }

char* GetListItemText(char* out, const char* list, LONG n) {
  if (!out || !list) return nullptr;
  out[0] = 0;
  if (n < 1) return out;
  const char* p = list;
  // Each pass skips one item and its separator. Items may be empty: item 2 of "a,,c" is "".
  for (LONG item = 1; item < n; ++item) {
    while (*p && !IsListSeparator(*p)) ++p;
    if (!*p) return out;  // fewer items than n
    ++p;
  }
  size_t length = 0;
  while (p[length] && !IsListSeparator(p[length])) ++length;
  memcpy(out, p, length);
  out[length] = 0;
  return out;
}

LONG CountListItems(const char* list) {
  if (!list) return 0;
  // An empty text counts as one item, an empty one.
  LONG count = 1;
  for (const char* p = list; *p; ++p)
    if (IsListSeparator(*p)) ++count;
  return count;
}

char* DuplicateString(const char* text) {
  if (!text) return nullptr;
  size_t size = strlen(text) + 1;
  auto* copy = static_cast<char*>(AllocMemoryQk(size, 0));
  if (copy) memcpy(copy, text, size);
  return copy;
}

void ShortenTextMiddle(char* text, LONG limit) {
  if (!text) return;
  const int64_t n = static_cast<int64_t>(strlen(text));
  const int64_t m = limit;
  if (n <= m) return;
  // For "ABCDEFGHIJ" and a limit of 6, c is 2 and k is 3: the dots fill positions 1 to 3, the tail
  // is taken from position 8, and the result is "A...IJ".
  const int64_t c = (n - m) / 2;
  const int64_t k = n / 2 - c;
  if (k - 2 < 0) return;  // no room for the dots at the start
  text[k - 2] = text[k - 1] = text[k] = '.';
  const int64_t from = n / 2 + c + 1;  // never before k + 1, never past the NUL
  memmove(text + k + 1, text + from, static_cast<size_t>(n - from + 1));
}

char* FormatDuration(char* out, LONG ms) {
  const LONG s = (ms / 1000) % 60;
  const LONG m = (ms / 60000) % 60;
  const LONG h = ms / 3600000;
  // Only the two largest units are shown: 125000 ms gives "2 Mins, 5 Secs", while 3725000 ms gives
  // "1 Hr, 2 Mins" and drops its 5 seconds.
  if (h == 0 && m == 0) sprintf(out, "%d %s", static_cast<int>(s), s == 1 ? "Second" : "Seconds");
  else if (h == 0)
    sprintf(out, "%d %s, %d %s", static_cast<int>(m), m == 1 ? "Min" : "Mins", static_cast<int>(s),
            s == 1 ? "Sec" : "Secs");
  else
    sprintf(out, "%d %s, %d %s", static_cast<int>(h), h == 1 ? "Hr" : "Hrs", static_cast<int>(m),
            m == 1 ? "Min" : "Mins");
  return out;
}

namespace {

// Frames per second as timecode counts them: the rate rounded half away from zero; 0 for
// a rate that cannot count. Capped so a frame field stays within nine digits.
int64_t TimecodeFps(double rate) {
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(rate > 0)) return 0;
  double fps = std::round(rate);
  return fps > 999999999.0 ? 999999999 : static_cast<int64_t>(fps);
}

// The tolerance lets in both 29.97 and 30000/1001 (29.97003), but not a true 30.
bool IsDropFrame(int64_t fps, double rate) { return fps == 30 && std::fabs(rate - 29.97) < 0.0001; }

// trunc(value) within LONG; false for NaN.
bool TruncToLong(double value, LONG* out) {
  if (std::isnan(value)) return false;
  double t = std::trunc(value);
  // Clamped before the cast, because converting a double outside the range of the integer type is
  // undefined.
  if (t > INT32_MAX) t = INT32_MAX;
  if (t < INT32_MIN) t = INT32_MIN;
  *out = static_cast<LONG>(t);
  return true;
}

// Drop-frame labels skip 00 and 01 at every minute but each tenth: a count of frames
// becomes the count the labels read as.
int64_t DropFrameLabel(int64_t n) {
  // Whole ten-minute blocks (17982 frames) each skip 18 labels; within a block, every
  // minute after the first (1800 frames, then 1798 each) skips 2.
  const int64_t blocks = n / 17982;
  int64_t remaining = n - blocks * 17982;
  n += blocks * 18;
  // Frame 1800 leaves the loop as 1802, read as 00;01;00;02. Frame 17982 is one whole block and
  // becomes 18000, read as 00;10;00;00.
  while (remaining >= 1800) {
    remaining -= 1798;
    n += 2;
  }
  return n;
}

void PutTwoDigits(char* out, int64_t value) {
  // Holds for 0 to 99 only and writes no NUL; the callers' remainders keep the range.
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

char* FormatTime(char* out, TimeValue time, LONG mode) {
  const LONG units = TimeUnits;
  if (units == TIME_UNITS_FRAMES || units == TIME_UNITS_FRAMES_BIAS1) {
    // Durations stay unbiased: only a position counts from 1, so frame 0 shows as "1".
    const bool biased = units == TIME_UNITS_FRAMES_BIAS1 && mode == TIME_MODE_FRAME_NUMBER;
    LONG n;
    if (!(time.rate > 0) || !TruncToLong(biased ? time.frames + 1 : time.frames, &n)) strcpy(out, "-");
    else FormatInteger(n, out);
    return out;
  }

  const int64_t fps = TimecodeFps(time.rate);
  const bool drop = IsDropFrame(fps, time.rate);
  const char separator = drop ? ';' : ':';
  LONG frames;
  if (fps < 1 || !TruncToLong(time.frames, &frames) || frames < 0) {
    sprintf(out, "--%c--%c--%c--", separator, separator, separator);
    return out;
  }
  int64_t n = frames;
  if (drop) n = DropFrameLabel(n);
  // The remainder keeps the hours to two digits, so they start again at 00 after 59.
  const int64_t hh = n / (fps * 3600) % 60;
  const int64_t mm = n / (fps * 60) % 60;
  const int64_t ss = n / fps % 60;
  const int64_t ff = n % fps;
  PutTwoDigits(out, hh);
  out[2] = separator;
  PutTwoDigits(out + 3, mm);
  out[5] = separator;
  PutTwoDigits(out + 6, ss);
  out[8] = separator;
  if (ff >= 100) {
    sprintf(out + 9, "%lld", static_cast<long long>(ff));  // 100 fps and more
  } else {
    PutTwoDigits(out + 9, ff);
    out[11] = 0;
  }
  return out;
}

double ParseTime(const char* text, double rate, LONG mode) {
  if (!text || !*text) return 0.0;
  const int64_t fps = TimecodeFps(rate);
  const bool drop = IsDropFrame(fps, rate);

  // From the right: frames, seconds, minutes, hours; every non-digit ends a field.
  double fields[4] = {0, 0, 0, 0};
  LONG fieldCount = 0;
  size_t end = strlen(text);
  for (;;) {
    size_t start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    // The limit leaves room for the NUL in the 200-byte buffer below.
    if (end - start > 199) return 0.0;
    // An empty field keeps its 0, so "1::" is one minute; fields beyond the fourth are passed
    // over. A minus sign is just another separator.
    if (fieldCount < 4 && end > start) {
      char digits[200];
      memcpy(digits, text + start, end - start);
      digits[end - start] = 0;
      fields[fieldCount] = strtod(digits, nullptr);
    }
    ++fieldCount;
    if (start == 0) break;
    end = start - 1;
  }

  const double f = static_cast<double>(fps);
  const double frames = fields[0], seconds = fields[1], minutes = fields[2], hours = fields[3];
  double result = frames + seconds * f + minutes * f * 60 + hours * f * 3600;
  // Takes back the skipped labels: 2 for each minute except every tenth, which is 108 an hour.
  // 00;01;00;02 counts 1802, less 2, and gives frame 1800.
  if (drop) result -= 2 * (minutes - std::floor(minutes / 10)) + 108 * hours;
  // Only a lone number is a frame number counted from 1; a text with separators is timecode and is
  // not shifted.
  if (fieldCount == 1 && mode == TIME_MODE_FRAME_NUMBER && TimeUnits == TIME_UNITS_FRAMES_BIAS1)
    result -= 1;
  return result;
}

int GrowScratchBuffer(ScratchBuffer* buffer, size_t size) {
  if (!buffer) return 0;
  if (buffer->size >= size) return 1;
  // The old contents are not carried over. Freeing first avoids holding both blocks at once.
  FreeMemoryQk(buffer->data);
  buffer->data = AllocMemoryQk(size, 0);
  if (!buffer->data) {
    buffer->size = 0;
    return 0;
  }
  buffer->size = size;
  return 1;
}

bool ParseRealText(const char*& s, double* out) {
  const char* p = s;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
  // Unlike "%lf", from_chars accepts neither leading white space nor a plus sign, so both are
  // skipped by hand.
  if (*p == '+') ++p;
  double v;
  auto r = std::from_chars(p, p + strlen(p), v);
  // from_chars also reads "inf" and "nan", which the second test turns away.
  if (r.ec != std::errc() || !std::isfinite(v)) return false;
  *out = v;
  s = r.ptr;
  return true;
}

char* FormatFixed(char* out, size_t size, double value, int decimals) {
  if (!out || !size) return out;
  // The last byte is held back, since to_chars writes no NUL.
  auto r = std::to_chars(out, out + size - 1, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) {
    snprintf(out, size, "%s", "0");
    // As many zeros as fit before the NUL: with a size of 5 and 6 decimals the result is "0.00".
    if (decimals > 0 && size > 2) {
      size_t n = 1;
      out[n++] = '.';
      for (int i = 0; i < decimals && n + 1 < size; ++i) out[n++] = '0';
      out[n] = 0;
    }
    return out;
  }
  *r.ptr = 0;
  return out;
}
