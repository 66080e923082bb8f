/*
 * Pins down the byte layout of packed-decimal doubles and of length-prefixed chunks, so that a
 * change in a writer or a reader shows up as a difference in hex. Encoding is compared with fixed
 * bytes and with text from a second, independent calculation. For files, one helper closes a newly
 * written file and returns its raw bytes, while another puts chosen bytes in a file and hands it
 * to the readers. Both work in a temporary home directory.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/chunkio.h"
#include "support/testenv.h"

namespace {

using Bytes = std::vector<UBYTE>;

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string Hex(const std::string& s) {
  std::string out;
  char h[4];
  // The unsigned type matters: a plain char holding 0xFF may be negative and would print as
  // FFFFFFFF.
  for (unsigned char c : s) {
    snprintf(h, sizeof h, "%02X ", c);
    out += h;
  }
  return out;
}

Bytes Encode(double value) {
  UBYTE buffer[PACKED_DOUBLE_MAX_BYTES + 8];
  // The fill byte marks the space after the field. Eight spare bytes follow the longest permitted
  // field, so a short overrun changes a marker instead of harming the stack.
  memset(buffer, 0xEE, sizeof buffer);
  LONG n = EncodePackedDouble(value, buffer);
  EXPECT_LE(n, PACKED_DOUBLE_MAX_BYTES);
  for (LONG i = n; i < static_cast<LONG>(sizeof buffer); ++i)
    EXPECT_EQ(buffer[i], 0xEE) << "wrote past the field at " << i;
  return Bytes(buffer, buffer + n);
}

class ChunkFileTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the readers are closed while home_ still exists.
  void TearDown() override {
    for (QkFileInfo* f : open_) CloseFileQk(f);
  }
  // Runs body on a new file and returns what ended up in it.
  std::string Written(const std::function<void(QkFileInfo*)>& body) {
    const std::string path = home_.file("written.bin");
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    QkFileInfo* file = CreateFileQk(spec, QK_WRITE, QK_FOURCC('B', 'I', 'N', 'A'), QK_FOURCC('V', 'L', 'M', 'O'));
    FreeFileSpecQk(spec);
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    body(file);
    EXPECT_EQ(CloseFileQk(file), 1);
    return velmotest::ReadWholeFile(path);
  }
  // A file holding these bytes, open for reading (closed after the test).
  QkFileInfo* Reading(const std::string& bytes) {
    const std::string path = home_.file("read" + std::to_string(open_.size()) + ".bin");
    velmotest::WriteWholeFile(path, bytes);
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    QkFileInfo* file = OpenFileQk(spec, QK_READ);
    FreeFileSpecQk(spec);
    EXPECT_NE(file, nullptr);
    open_.push_back(file);
    return file;
  }
  velmotest::TempHome home_;
  std::vector<QkFileInfo*> open_;
};

// ---------------------------------------------------------------------------------------
// Packed-decimal doubles
// ---------------------------------------------------------------------------------------

struct PackedCase {
  double value;
  Bytes bytes;
  double decoded;
};

TEST(PackedDouble, EncodesTheTrimmedDecimalTextTwoCodesPerByte) {
  // Digits are stored as themselves, 0xD is the minus, 0xE the point and 0xA the end; a second 0xA
  // fills up an odd count. So -2.25 gives D 2 E 2 5 A, three bytes, while -1 gives D 1 A and needs
  // the filler.
  const PackedCase cases[] = {
      {0.0, {0x0A}, 0.0},
      {-0.0, {0x0A}, 0.0},  // -0.0 >= 0: biased up to +1e-8
      {1.0, {0x1A}, 1.0},
      {-1.0, {0xD1, 0xAA}, -1.0},
      {1.5, {0x1E, 0x5A}, 1.5},
      {0.5, {0x0E, 0x5A}, 0.5},
      {-0.5, {0xD0, 0xE5, 0xAA}, -0.5},
      {-2.25, {0xD2, 0xE2, 0x5A}, -2.25},
      {10.0, {0x10, 0xAA}, 10.0},  // the zero before '.' stays
      {123.0, {0x12, 0x3A}, 123.0},
      {100.5, {0x10, 0x0E, 0x5A}, 100.5},
      {-123.456, {0xD1, 0x23, 0xE4, 0x56, 0xAA}, -123.456},
      {12345678.9, {0x12, 0x34, 0x56, 0x78, 0xE9, 0xAA}, 12345678.9},
      {0.29999999999, {0x0E, 0x3A}, 0.3},                       // the bias carries it up
      {0.12345678, {0x0E, 0x12, 0x34, 0x56, 0x7A}, 0.1234567},  // cut after seven decimals
      {0.99999999, {0x1A}, 1.0},                               // nine decimals round up
      {0.0000001, {0x0E, 0x00, 0x00, 0x00, 0x1A}, 0.0000001},
      {0.00000005, {0x0A}, 0.0},
      {1e-9, {0x0A}, 0.0},
      {-1e-9, {0xD0, 0xAA}, 0.0},  // "-0"
  };
  for (const PackedCase& c : cases) {
    const Bytes encoded = Encode(c.value);
    EXPECT_EQ(Hex(AsString(encoded)), Hex(AsString(c.bytes))) << "value " << c.value;
    // The decoder gets the table's bytes, not the encoder's output, so an error made alike on both
    // sides cannot cancel out.
    EXPECT_EQ(DecodePackedDouble(c.bytes.data()), c.decoded) << "value " << c.value;
  }
}

TEST(PackedDouble, NonFiniteValuesAreWrittenAsZero) {
  for (double v : {double(NAN), -double(NAN), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_EQ(Encode(v), (Bytes{0x0A})) << v;
  }
}

// 52 bytes hold 103 characters and the end code. 1e103 as a double lies just above 10^103,
// so the double below it is the largest with 103 digits; 1e102 lies below 10^102 and is
// the largest that fits with the '-'.
TEST(PackedDouble, HugeMagnitudesAreClampedToTheLargestThatFits) {
  const double largestPositive = std::nextafter(1e103, 0.0);
  struct Case {
    double value, clamped;
  } cases[] = {
      {1e300, largestPositive},  {DBL_MAX, largestPositive}, {1e103, largestPositive},
      {-1e300, -1e102},          {-DBL_MAX, -1e102},         {-1e103, -1e102},
  };
  for (const Case& c : cases) {
    const Bytes encoded = Encode(c.value);
    EXPECT_EQ(encoded.size(), 52u) << c.value;
    // The end code must sit in the very last half-byte. The loop then checks that no earlier byte
    // ends in it, which would stop a reader early.
    EXPECT_EQ(encoded.back() & 0xF, 0xA);
    for (size_t i = 0; i + 1 < encoded.size(); ++i) EXPECT_NE(encoded[i] & 0xF, 0xA) << "byte " << i;
    EXPECT_EQ(DecodePackedDouble(encoded.data()), c.clamped) << c.value;
  }
  // Just inside the limit nothing changes.
  EXPECT_EQ(DecodePackedDouble(Encode(largestPositive).data()), largestPositive);
  EXPECT_EQ(DecodePackedDouble(Encode(-9.5e101).data()), -9.5e101);
}

// The expected field worked out without the encoder: the exact decimal expansion of the
// biased value, rounded to nine decimals (half to even) by digit arithmetic, cut to seven,
// trailing zeros and a bare '.' dropped, packed by hand.
std::string ExpectedText(double v) {
  // The bias moves the value away from zero before the cut, so a decimal that a double holds
  // slightly too low is not cut one unit short. For 0.12345678 it gives 0.12345679, which rounds
  // to 0.123456790 and is cut to 0.1234567.
  const double biased = v >= 0 ? v + 1e-8 : v - 1e-8;
  static char exact[2048];
  snprintf(exact, sizeof exact, "%.1100f", biased);  // every digit of a double is there
  std::string s = exact;
  const bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  const size_t dot = s.find('.');
  std::string digits = s.substr(0, dot) + s.substr(dot + 1, 9);
  const std::string rest = s.substr(dot + 10);
  bool up = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
  // An exact tie goes to the even digit, so it rounds up only when the last kept digit is odd.
  if (rest[0] == '5' && !up) up = (digits.back() - '0') % 2 == 1;
  if (up) {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    // Reached when the carry ran through the whole string: 9.999999999 has become 0000000000 and
    // needs a new leading 1.
    if (i == 0) digits.insert(0, "1");
    else ++digits[i - 1];
  }
  std::string whole = digits.substr(0, digits.size() - 9);
  std::string fraction = digits.substr(digits.size() - 9, 7);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return (negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
}

// Packs without the encoder's help, high half-byte first: "-0.5" becomes D 0 E 5 A, gets a second
// A for an even count, and yields D0 E5 AA.
Bytes Pack(const std::string& text) {
  std::vector<UBYTE> codes;
  for (char c : text) codes.push_back(c == '-' ? 0xD : c == '.' ? 0xE : static_cast<UBYTE>(c - '0'));
  codes.push_back(0xA);
  if (codes.size() % 2) codes.push_back(0xA);
  Bytes bytes;
  for (size_t i = 0; i < codes.size(); i += 2) bytes.push_back(static_cast<UBYTE>(codes[i] << 4 | codes[i + 1]));
  return bytes;
}

TEST(PackedDouble, RandomValuesMatchTheRoundedText) {
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  // Magnitudes stay below 1e14, far from the clamping limits, which ExpectedText does not model.
  std::uniform_int_distribution<int> exponent(-4, 14);
  for (int i = 0; i < 20000; ++i) {
    const double v = mantissa(random) * std::pow(10.0, exponent(random));
    const std::string text = ExpectedText(v);
    const Bytes encoded = Encode(v);
    ASSERT_EQ(Hex(AsString(encoded)), Hex(AsString(Pack(text)))) << "value " << v << " text " << text;
    const double decoded = DecodePackedDouble(encoded.data());
    ASSERT_EQ(decoded, strtod(text.c_str(), nullptr)) << text;
    // The constant covers a cut of less than 1e-7 and the 1e-8 bias. For large values the spacing
    // of doubles outweighs both, about 0.016 near 1e14, so two spacings are allowed on top.
    ASSERT_LE(std::fabs(decoded - v), 1.1e-7 + 2 * std::fabs(std::nextafter(v, 0.0) - v)) << text;
    // Below 1e6 a double is fine enough for the decoded value to give its own text back.
    if (std::fabs(v) < 1e6) {
      ASSERT_EQ(Encode(decoded), encoded) << text;
    }
  }
}

TEST_F(ChunkFileTest, PackedDoublesGoThroughAFile) {
  const double values[] = {0.0, 1.5, -2.25, 10.0, 1e300, -1e300, 0.12345678, NAN};
  const std::string bytes = Written([&](QkFileInfo* f) {
    for (double v : values) EXPECT_EQ(WritePackedDouble(f, v), 1);
    EXPECT_EQ(WriteDoubleField(f, 3.0), 1);
  });
  QkFileInfo* f = Reading(bytes);
  // Fields lie back to back, so one wrong length would misplace those after it. The last entry is
  // the 3.0 from WriteDoubleField, which ReadPackedDouble can read because the two share one
  // format.
  const struct {
    LONG length;
    double value;
  } expected[] = {{1, 0.0}, {2, 1.5}, {3, -2.25}, {2, 10.0}, {52, std::nextafter(1e103, 0.0)},
                  {52, -1e102}, {5, 0.1234567}, {1, 0.0}, {1, 3.0}};
  for (const auto& e : expected) {
    double v = -99;
    EXPECT_EQ(ReadPackedDouble(f, &v), e.length);
    EXPECT_EQ(v, e.value);
  }
  double v = -99;
  EXPECT_EQ(ReadDoubleField(f, &v), -1);  // the end of the file
  EXPECT_EQ(v, 0.0);
}

TEST_F(ChunkFileTest, ReaderTakes52ByteFieldsAndRejectsLongerOnes) {
  // 103 ones and the end code: the longest field.
  std::string longest(51, '\x11');
  longest += '\x1A';
  double v = -99;
  EXPECT_EQ(ReadPackedDouble(Reading(longest), &v), 52);
  EXPECT_EQ(v, strtod(std::string(103, '1').c_str(), nullptr));

  v = -99;
  // No end code within 52 bytes: the reader gives up instead of running on, and clears the value.
  EXPECT_EQ(ReadPackedDouble(Reading(std::string(53, '\x11')), &v), -1);
  EXPECT_EQ(v, 0.0);
  v = -99;
  EXPECT_EQ(ReadPackedDouble(Reading(std::string(52, '\x11') + '\x1A'), &v), -1);
  EXPECT_EQ(v, 0.0);
  v = -99;
  EXPECT_EQ(ReadPackedDouble(Reading("\x12\x34"), &v), -1);  // the file ends inside it
  EXPECT_EQ(v, 0.0);
}

// ---------------------------------------------------------------------------------------
// Chunks
// ---------------------------------------------------------------------------------------

TEST_F(ChunkFileTest, OddLengthChunkIsPaddedAndTheNextFollowsThePad) {
  const std::string bytes = Written([](QkFileInfo* f) {
    // BeginChunk returns the offset of the length field, here just after the four id bytes, and
    // EndChunk needs it to fill in the length.
    EXPECT_EQ(BeginChunk(f, "OBJT"), 4);
    WriteByte(f, 1);
    WriteShortBE(f, 0x0203);
    EXPECT_EQ(EndChunk(f, 4), 1);
    EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 12);
    LONG at = BeginChunk(f, "NEXT");
    EXPECT_EQ(at, 16);
    EXPECT_EQ(EndChunk(f, at), 1);
  });
  // The explicit size is needed because the text contains zero bytes, at which a plain conversion
  // would stop. The stored length stays 3 and leaves out the pad.
  const std::string expected("OBJT\0\0\0\x03\x01\x02\x03\0NEXT\0\0\0\0", 20);
  EXPECT_EQ(Hex(bytes), Hex(expected));
}

TEST_F(ChunkFileTest, EvenLengthChunkHasNoPad) {
  const std::string bytes = Written([](QkFileInfo* f) {
    LONG at = BeginChunk(f, "LAYR");
    WriteLongBE(f, -2);
    EXPECT_EQ(EndChunk(f, at), 1);
  });
  EXPECT_EQ(Hex(bytes), Hex(std::string("LAYR\0\0\0\x04\xFF\xFF\xFF\xFE", 12)));
}

// The outer length counts the inner chunks with their pads, and its own data is odd.
const std::string kNested(
    "DOCU\0\0\0\x19"
    "NAME\0\0\0\x03" "ab\0" "\0"
    "SIZE\0\0\0\x04" "\0\0\x02\x80"
    "\x07" "\0",
    34);

TEST_F(ChunkFileTest, NestedChunksAreWrittenByteForByte) {
  const std::string bytes = Written([](QkFileInfo* f) {
    LONG outer = BeginChunk(f, "DOCU");
    LONG name = BeginChunk(f, "NAME");
    WriteCString(f, "ab");
    EXPECT_EQ(EndChunk(f, name), 1);
    LONG size = BeginChunk(f, "SIZE");
    WriteLongBE(f, 640);
    EXPECT_EQ(EndChunk(f, size), 1);
    WriteByte(f, 7);
    EXPECT_EQ(EndChunk(f, outer), 1);
    EXPECT_EQ(outer, 4);
    EXPECT_EQ(name, 12);
    EXPECT_EQ(size, 24);
  });
  EXPECT_EQ(Hex(bytes), Hex(kNested));
}

TEST_F(ChunkFileTest, NestedChunksReadBackTheDocumentedWay) {
  QkFileInfo* f = Reading(kNested);
  char id[4];
  LONG length = 0;
  ASSERT_EQ(ReadChunkId(f, id), 4);
  EXPECT_EQ(std::string(id, 4), "DOCU");
  ASSERT_EQ(ReadLongBE(f, &length), 4);
  EXPECT_EQ(length, 25);
  // Offset 8, where the outer data begins. Kept so that the end can be found from the length
  // alone: 25 is rounded up to 26, and 8 + 26 = 34.
  const LONG outerStart = SeekFileQk(f, 0, QK_SEEK_CURRENT);

  ASSERT_EQ(ReadChunkId(f, id), 4);
  EXPECT_EQ(std::string(id, 4), "NAME");
  LONG nameLength = 0;
  ReadLongBE(f, &nameLength);
  char text[1024];
  EXPECT_EQ(ReadCString(f, text, sizeof text), 3);
  EXPECT_STREQ(text, "ab");
  // Three bytes of text were read and the pad lies next; without this call the following id would
  // begin with the pad's zero byte.
  EXPECT_EQ(SkipPad(f, nameLength), 1);

  ASSERT_EQ(ReadChunkId(f, id), 4);
  EXPECT_EQ(std::string(id, 4), "SIZE");
  LONG sizeLength = 0, width = 0;
  ReadLongBE(f, &sizeLength);
  EXPECT_EQ(sizeLength, 4);
  EXPECT_EQ(ReadLongBE(f, &width), 4);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(SkipPad(f, sizeLength), 1);  // even: stays
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 32);

  // The unread byte and the pad are skipped by continuing after the outer chunk.
  EXPECT_EQ(SeekFileQk(f, outerStart + ((length + 1) & ~1), QK_SEEK_START), 34);
  EXPECT_EQ(ReadChunkId(f, id), 0);
}

// The pad follows the length, which is what readers skip, even where a chunk begins at an
// odd offset.
TEST_F(ChunkFileTest, PadFollowsTheLengthWhereAChunkBeginsAtAnOddOffset) {
  const std::string bytes = Written([](QkFileInfo* f) {
    // One loose byte puts the first id at offset 1. ODDP has two data bytes and gets no pad though
    // it ends at offset 11; ODD1 has one and gets its pad at offset 20.
    WriteByte(f, 0x55);
    LONG at = BeginChunk(f, "ODDP");
    WriteShortBE(f, static_cast<WORD>(0xAABB));
    EXPECT_EQ(EndChunk(f, at), 1);
    at = BeginChunk(f, "ODD1");
    WriteByte(f, 0xCC);
    EXPECT_EQ(EndChunk(f, at), 1);
  });
  EXPECT_EQ(Hex(bytes), Hex(std::string("\x55" "ODDP\0\0\0\x02\xAA\xBB" "ODD1\0\0\0\x01\xCC\0", 21)));
}

TEST_F(ChunkFileTest, IntegersAndIdsAreBigEndianInReadingOrder) {
  const std::string bytes = Written([](QkFileInfo* f) {
    EXPECT_EQ(WriteChunkId(f, "OBJT"), 1);
    EXPECT_EQ(WriteLongBE(f, 0x12345678), 1);
    EXPECT_EQ(WriteShortBE(f, -2), 1);
    EXPECT_EQ(WriteByte(f, 0x80), 1);
  });
  EXPECT_EQ(Hex(bytes), Hex("OBJT\x12\x34\x56\x78\xFF\xFE\x80"));

  QkFileInfo* f = Reading(std::string("\x80\0\0\0\xFF\xFE", 6));
  LONG l = 1;
  WORD w = 1;
  EXPECT_EQ(ReadLongBE(f, &l), 4);
  EXPECT_EQ(l, INT32_MIN);
  EXPECT_EQ(ReadShortBE(f, &w), 2);
  EXPECT_EQ(w, -2);
}

// End-of-file results differ by reader: ReadChunkId and ReadLongBE give 0, ReadShortBE gives -1,
// so a check for 0 alone misses a failed short. The number is set to 0 even when part of its bytes
// were there.
TEST_F(ChunkFileTest, ReadersReportTheEndOfTheFile) {
  char id[4];
  EXPECT_EQ(ReadChunkId(Reading("OBJ"), id), 0);
  EXPECT_EQ(ReadChunkId(Reading(""), id), 0);
  LONG l = 7;
  EXPECT_EQ(ReadLongBE(Reading("\x01\x02\x03"), &l), 0);
  EXPECT_EQ(l, 0);
  WORD w = 7;
  EXPECT_EQ(ReadShortBE(Reading("\x01"), &w), -1);
  EXPECT_EQ(w, 0);
}

TEST_F(ChunkFileTest, StringsEndWithAZeroByteAndNullWritesNothing) {
  // Null and "" differ in the file: null leaves no bytes, not even the ending zero, so a reader
  // expecting a string there would take the next data for it.
  EXPECT_EQ(Written([](QkFileInfo* f) { EXPECT_EQ(WriteCString(f, nullptr), 1); }), "");
  EXPECT_EQ(Hex(Written([](QkFileInfo* f) { EXPECT_EQ(WriteCString(f, ""), 1); })), Hex(std::string(1, '\0')));
  EXPECT_EQ(Hex(Written([](QkFileInfo* f) { WriteCString(f, "abc"); })), Hex(std::string("abc\0", 4)));
}

TEST_F(ChunkFileTest, ReadCStringNeedsTheWholeStringInTheBuffer) {
  char buffer[1024];
  const std::string fits(1023, 'x');
  // The count includes the zero byte, so 1023 characters just fill the 1024-byte buffer. One more
  // is refused rather than cut.
  EXPECT_EQ(ReadCString(Reading(fits + '\0'), buffer, sizeof buffer), 1024);
  EXPECT_EQ(std::string(buffer), fits);

  EXPECT_EQ(ReadCString(Reading(std::string(1024, 'x') + '\0'), buffer, sizeof buffer), -1);
  EXPECT_EQ(ReadCString(Reading("abc"), buffer, sizeof buffer), -1);  // no 0 byte before the end
  EXPECT_EQ(ReadCString(Reading(std::string(1, '\0')), buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "");

  QkFileInfo* f = Reading(std::string("ab\0cd\0", 6));
  EXPECT_EQ(ReadCString(f, buffer, sizeof buffer), 3);
  EXPECT_EQ(ReadCString(f, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "cd");
}

TEST_F(ChunkFileTest, SkipPadMovesOnlyAfterOddLengths) {
  // Nothing is read beforehand, which shows that the decision rests on the length passed in and
  // not on the file position.
  QkFileInfo* f = Reading("abcd");
  EXPECT_EQ(SkipPad(f, 4), 1);
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 0);
  EXPECT_EQ(SkipPad(f, 3), 1);
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 1);
}

}  // namespace
