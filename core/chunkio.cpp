/*
 * Writes and reads the primitives of chunk files through the library's file calls, whose results
 * the plain writers pass straight back. A double goes through text both ways: formatted into
 * ScratchText and packed, or unpacked into ScratchText and scanned. Since that buffer is shared,
 * two conversions must not overlap. BeginChunk leaves a zero length behind and EndChunk goes back
 * to fill it in, so the file must be seekable and nested chunks have to end innermost first.
 */
#include "chunkio.h"

#include <cmath>
#include <cstdio>
#include <cstring>

char ScratchText[1024];
char ScratchPath[1024];

namespace {

// 52 bytes hold 104 codes, one of them the end code.
constexpr LONG kMaxPackedChars = PACKED_DOUBLE_MAX_BYTES * 2 - 1;
// Larger than any real length, so a failed conversion also takes the too-long path in
// EncodePackedDouble.
constexpr LONG kDoesNotFit = 0x7fffffff;

// The field's text of value into ScratchText; its length.
LONG FormatPackedText(double value) {
  // The bias carries values a hair below a decimal (0.29999999999) up to it before the
  // decimals are cut.
  const double biased = value >= 0 ? value + 1e-8 : value - 1e-8;
  // 0.29999999999 prints as "0.300000010", is cut to "0.3000000" and ends as "0.3".
  const int written = snprintf(ScratchText, sizeof(ScratchText), "%.9f", biased);
  if (written < 3 || written >= static_cast<int>(sizeof(ScratchText))) return kDoesNotFit;
  LONG length = written - 2;  // seven decimals: cut, not rounded
  LONG last = length - 1;
  while (last >= 1 && ScratchText[last] == '0') --last;
  // The point is still there for whole numbers and stops the loop above, so 100 keeps its own
  // zeros and loses just the point.
  if (last >= 1 && ScratchText[last] == '.') --last;
  length = last + 1;
  ScratchText[length] = 0;
  return length;
}

// The largest magnitude of this sign whose field fits: just below 10^103 (10^102 with the
// minus sign); found once by stepping from there, so it holds whatever the rounding of the
// text conversion.
double LargestFitting(bool negative) {
  const double sign = negative ? -1.0 : 1.0;
  double d = sign * (negative ? 1e102 : 1e103);
  // Each trial overwrites ScratchText, so the caller has to format its value again afterwards.
  auto fits = [](double v) { return FormatPackedText(v) <= kMaxPackedChars; };
  while (fits(d)) d = std::nextafter(d, sign * HUGE_VAL);
  while (!fits(d)) d = std::nextafter(d, 0.0);
  return d;
}

// 0xA must be caught before the call. Codes 0xB, 0xC and 0xF give ';', '<' and '?', at which the
// scan of the number stops.
char CodeChar(UBYTE code) {
  if (code == 0xD) return '-';
  if (code == 0xE) return '.';
  return static_cast<char>('0' + code);
}

}  // namespace

int WriteChunkId(QkFileInfo* file, const char id[4]) { return WriteFileQk(file, id, 4); }

int WriteLongBE(QkFileInfo* file, LONG value) { return PutLongQk(file, value); }

int WriteShortBE(QkFileInfo* file, WORD value) { return PutShortQk(file, value); }

int WriteByte(QkFileInfo* file, UBYTE value) { return WriteFileQk(file, &value, 1); }

int WriteCString(QkFileInfo* file, const char* text) {
  if (!text) return 1;
  return WriteFileQk(file, text, static_cast<LONG>(strlen(text) + 1));
}

LONG EncodePackedDouble(double value, UBYTE* buffer) {
  // Infinities and NaN print as words, whose letters have no packed code.
  if (!std::isfinite(value)) value = 0;
  LONG length = FormatPackedText(value);
  if (length > kMaxPackedChars) {
    static const double largestPositive = LargestFitting(false);
    static const double largestNegative = LargestFitting(true);
    length = FormatPackedText(value < 0 ? largestNegative : largestPositive);
  }
  LONG count = 0;
  // The low four bits of the ASCII characters are already the codes ('-' is 0x2D, '.' is 0x2E):
  // 1.5 becomes 1E 5A, and -1.5, with an even count, D1 E5 AA.
  for (LONG i = 0; i < length; i += 2) {
    const UBYTE high = ScratchText[i] & 0xF;
    const UBYTE low = i + 1 < length ? ScratchText[i + 1] & 0xF : 0xA;
    buffer[count++] = static_cast<UBYTE>(high << 4 | low);
  }
  if (length % 2 == 0) buffer[count++] = 0xAA;
  return count;
}

int WritePackedDouble(QkFileInfo* file, double value) {
  UBYTE field[PACKED_DOUBLE_MAX_BYTES];
  return WriteFileQk(file, field, EncodePackedDouble(value, field));
}

int WriteDoubleField(QkFileInfo* file, double value) { return WritePackedDouble(file, value); }

double DecodePackedDouble(const UBYTE* bytes) {
  LONG length = 0;
  for (LONG i = 0; i < PACKED_DOUBLE_MAX_BYTES; ++i) {
    const UBYTE high = bytes[i] >> 4, low = bytes[i] & 0xF;
    if (high == 0xA) break;
    ScratchText[length++] = CodeChar(high);
    if (low == 0xA) break;
    ScratchText[length++] = CodeChar(low);
  }
  ScratchText[length] = 0;
  double value = 0;
  // A field that starts with the end code leaves no text to scan and counts as 0.
  if (sscanf(ScratchText, "%lf", &value) != 1) value = 0;
  return value;
}

LONG BeginChunk(QkFileInfo* file, const char id[4]) {
  if (!WriteChunkId(file, id)) return -1;
  const LONG at = SeekFileQk(file, 0, QK_SEEK_CURRENT);
  if (at < 0 || !WriteLongBE(file, 0)) return -1;
  return at;
}

int EndChunk(QkFileInfo* file, LONG lengthPosition) {
  const LONG end = SeekFileQk(file, 0, QK_SEEK_CURRENT);
  if (end < 0) return 0;
  // With the length at 4 and the end at 13, the data takes 13 - 4 - 4 = 5 bytes; the pad goes to
  // 13 and the file is left at 14.
  const LONG length = end - lengthPosition - 4;
  // The pad follows the length's parity (which is the position's when the chunk began
  // at an even offset), since that is what readers skip.
  const LONG pad = length & 1;
  if (pad && !WriteByte(file, 0)) return 0;
  if (SeekFileQk(file, lengthPosition, QK_SEEK_START) < 0) return 0;
  const int wrote = WriteLongBE(file, length);
  // Done before the result of the length is returned, so the position is restored even when that
  // write failed.
  if (SeekFileQk(file, end + pad, QK_SEEK_START) < 0) return 0;
  return wrote;
}

LONG ReadChunkId(QkFileInfo* file, char id[4]) { return ReadFileQk(file, id, 4) == 4 ? 4 : 0; }

LONG ReadLongBE(QkFileInfo* file, LONG* out) {
  *out = 0;
  return GetLongQk(file, out) ? 4 : 0;
}

LONG ReadShortBE(QkFileInfo* file, WORD* out) {
  *out = 0;
  // Failure is -1 here but 0 in ReadLongBE, so a plain truth test does not catch it.
  return GetShortQk(file, out) ? 2 : -1;
}

LONG ReadCString(QkFileInfo* file, char* buffer, LONG bufferSize) {
  if (!buffer || bufferSize <= 0) return -1;
  for (LONG i = 0; i < bufferSize; ++i) {
    if (ReadFileQk(file, &buffer[i], 1) != 1) {
      buffer[i] = 0;
      return -1;
    }
    if (buffer[i] == 0) return i + 1;
  }
  // No 0 byte came within bufferSize: the last character read gives way to the terminator.
  buffer[bufferSize - 1] = 0;
  return -1;
}

LONG ReadPackedDouble(QkFileInfo* file, double* out) {
  *out = 0;
  UBYTE field[PACKED_DOUBLE_MAX_BYTES];
  LONG count = 0;
  // Testing the low nibble alone catches both endings, as a byte 0xAA carries the end code there
  // too.
  do {
    if (count == PACKED_DOUBLE_MAX_BYTES) return -1;
    if (ReadFileQk(file, &field[count], 1) != 1) return -1;
  } while ((field[count++] & 0xF) != 0xA);
  *out = DecodePackedDouble(field);
  return count;
}

LONG ReadDoubleField(QkFileInfo* file, double* out) { return ReadPackedDouble(file, out); }

int SkipPad(QkFileInfo* file, LONG length) {
  if (!(length & 1)) return 1;
  return SeekFileQk(file, 1, QK_SEEK_CURRENT) >= 0;
}
