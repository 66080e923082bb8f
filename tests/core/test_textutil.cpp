/*
 * Exercises conversion, list, shortening and time text helpers, mostly by running tables of inputs
 * against exact expected strings. The time tests depend on the global TimeUnits, which selects how
 * FormatTime writes and ParseTime reads; their fixture saves and restores it. Both directions are
 * checked alone and then against each other, so a shown time must read back as the same frame.
 * Allocation failures are forced through a library switch that is set back to 0 afterwards.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "core/globals.h"
#include "core/textutil.h"
#include "qk_drive.h"

namespace {

TEST(TextCountedStrings, ConvertBothWaysInPlace) {
  char text[16] = "hello";
  // The count byte takes the first place and the text moves up by one, which is why six bytes are
  // compared.
  CStringToCounted(text);
  EXPECT_EQ(0, memcmp(text, "\x05hello", 6));
  CountedToCString(text);
  EXPECT_STREQ(text, "hello");

  char empty[4] = {0, 'x', 'y', 0};
  EXPECT_STREQ(CountedToCString(empty), "");
}

TEST(TextCountedStrings, LongTextIsCutTo255) {
  std::string text(300, 'a');
  text[254] = 'L';  // the last one kept
  text[255] = 'X';  // the first one cut
  CStringToCounted(text.data());
  // One byte holds the count, so 255 is the most it can say. The L at index 254 moves to 255 here
  // and back to 254 on return, while the X is lost.
  EXPECT_EQ(static_cast<UBYTE>(text[0]), 255);
  EXPECT_EQ(text[255], 'L');
  CountedToCString(text.data());
  EXPECT_EQ(strlen(text.c_str()), 255u);
  EXPECT_EQ(text[254], 'L');
}

// The lowest LONG is included because its positive counterpart does not fit in 32 bits, so a plain
// negation would overflow.
TEST(TextFormatInteger, WritesDecimalAndReturnsTheLength) {
  struct Case {
    LONG value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {-120, "-120"},
      {1000, "1000"},
      {-1, "-1"},
      {INT32_MAX, "2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  for (const Case& c : cases) {
    char out[16];
    memset(out, 'z', sizeof out);
    EXPECT_EQ(FormatInteger(c.value, out), static_cast<LONG>(strlen(c.text))) << c.text;
    EXPECT_STREQ(out, c.text);
  }
}

// Items count from 1. A position of 0, a negative one or one past the end gives an empty string,
// which a caller cannot tell from an empty item such as the second of "a,,c".
TEST(TextListItems, ItemsEndAtCommaBarOrEnd) {
  struct Case {
    const char* list;
    LONG n;
    const char* item;
  } cases[] = {
      {"a,b|c", 1, "a"},     {"a,b|c", 2, "b"}, {"a,b|c", 3, "c"}, {"a,b|c", 4, ""},
      {"a,,c", 2, ""},       {"a,,c", 3, "c"},  {"", 1, ""},       {"One|Two", 2, "Two"},
      {"trailing,", 2, ""},  {"x,y", 0, ""},    {"x,y", -1, ""},   {"long item,z", 1, "long item"},
  };
  for (const Case& c : cases) {
    char out[32] = "junk";
    EXPECT_EQ(GetListItemText(out, c.list, c.n), out);
    EXPECT_STREQ(out, c.item) << c.list << " item " << c.n;
  }
  char out[8];
  EXPECT_EQ(GetListItemText(out, nullptr, 1), nullptr);
  EXPECT_EQ(GetListItemText(nullptr, "a", 1), nullptr);
}

TEST(TextListItems, CountIsOneMoreThanTheSeparators) {
  // Null has no items, but an empty string has one empty item.
  EXPECT_EQ(CountListItems(nullptr), 0);
  EXPECT_EQ(CountListItems(""), 1);
  EXPECT_EQ(CountListItems("a"), 1);
  EXPECT_EQ(CountListItems("a,b|c"), 3);
  EXPECT_EQ(CountListItems("a,,c"), 3);
  EXPECT_EQ(CountListItems(",|"), 3);
}

TEST(TextDuplicateString, CopiesOrFails) {
  const char* source = "brush";
  char* copy = DuplicateString(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  EXPECT_STREQ(copy, "brush");
  FreeMemoryQk(copy);

  EXPECT_EQ(DuplicateString(nullptr), nullptr);
  // Makes the next allocation fail; the call with 0 below ends this, so later tests are
  // unaffected.
  QkFailAllocationQk(1);
  EXPECT_EQ(DuplicateString("x"), nullptr);
  QkFailAllocationQk(0);
}

// The limit is a guide, not a hard maximum: 21 characters at limit 10 leave 11, so a buffer must
// not be sized by it. With a limit too small to place the dots, the text stays whole.
TEST(TextShortenMiddle, KeepsTheStartAndEndAroundThreeDots) {
  struct Case {
    const char* text;
    LONG limit;
    const char* shortened;
  } cases[] = {
      // n 20, m 10: c 5, k 5: dots at 3..5, then from position 16.
      {"ABCDEFGHIJKLMNOPQRST", 10, "ABC...QRST"},
      // n 21, m 10: c 5, k 5, from 16.
      {"ABCDEFGHIJKLMNOPQRSTU", 10, "ABC...QRSTU"},
      // n 30, m 20: c 5, k 10: dots at 8..10, from 21.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 20, "ABCDEFGH...VWXYZ0123"},
      // n 11, m 10: c 0, k 5: dots at 3..5, from 6.
      {"ABCDEFGHIJK", 10, "ABC...GHIJK"},
      // n 10, m 4: c 3, k 2: dots at 0..2, from 9.
      {"ABCDEFGHIJ", 4, "...J"},
      {"ABCDEFGHIJ", 10, "ABCDEFGHIJ"},  // not longer than the limit
      {"ABCDEFGHIJ", 50, "ABCDEFGHIJ"},
      // k - 2 < 0: left alone.
      {"ABCDEFGHIJ", 2, "ABCDEFGHIJ"},
      {"ABCDE", 0, "ABCDE"},
      {"ABCDE", -100, "ABCDE"},
      {"", -1, ""},
  };
  for (const Case& c : cases) {
    char text[64];
    strcpy(text, c.text);
    ShortenTextMiddle(text, c.limit);
    EXPECT_STREQ(text, c.shortened) << c.text << " to " << c.limit;
  }
}

// Milliseconds are cut, not rounded, so 59999 is 59 seconds. From one hour on seconds are left
// out: 3723000 is 1 h 2 min 3 s and shows two units. A count of 1 takes the singular, 0 the
// plural.
TEST(TextFormatDuration, PicksTheUnitsAndTheirNumber) {
  struct Case {
    LONG ms;
    const char* text;
  } cases[] = {
      {0, "0 Seconds"},
      {999, "0 Seconds"},
      {1000, "1 Second"},
      {59999, "59 Seconds"},
      {60000, "1 Min, 0 Secs"},
      {61000, "1 Min, 1 Sec"},
      {125000, "2 Mins, 5 Secs"},
      {3599000, "59 Mins, 59 Secs"},
      {3600000, "1 Hr, 0 Mins"},
      {3661000, "1 Hr, 1 Min"},
      {3723000, "1 Hr, 2 Mins"},
      {7260000, "2 Hrs, 1 Min"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_STREQ(FormatDuration(out, c.ms), c.text) << c.ms;
  }
}

class TimeTextTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = TimeUnits; }
  void TearDown() override { TimeUnits = saved_; }
  LONG saved_ = 0;
};

constexpr double kNtsc = 29.97;

struct FormatCase {
  LONG units;
  double frames, rate;
  // In these cases it changes the text only for TIME_UNITS_FRAMES_BIAS1: frame 9.5 shows as 10 in
  // mode 0 and as 9 in mode 1.
  LONG mode;
  const char* text;
};

TEST_F(TimeTextTest, FormatsInEveryUnit) {
  // Timecode splits the whole frame number by the rounded rate: 90 at 25 is 3 seconds and 15
  // frames. A negative frame or a rate that rounds to 0 gives dashes, while the plain frame unit
  // still shows -3 for -3.5.
  const FormatCase cases[] = {
      {TIME_UNITS_TIMECODE, 0, 25, 0, "00:00:00:00"},
      {TIME_UNITS_TIMECODE, 90, 25, 0, "00:00:03:15"},
      {TIME_UNITS_TIMECODE, 90.9, 25, 1, "00:00:03:15"},
      // 1 h 2 min 3 s 4 f at 25 fps: 90000 + 3000 + 75 + 4.
      {TIME_UNITS_TIMECODE, 93079, 25, 0, "01:02:03:04"},
      {TIME_UNITS_TIMECODE, 61.0 * 3600 * 25, 25, 0, "01:00:00:00"},  // hours wrap at 60
      {TIME_UNITS_TIMECODE, 1800, 30, 0, "00:01:00:00"},              // 30 is not drop-frame
      {TIME_UNITS_TIMECODE, 48, 23.976, 0, "00:00:02:00"},           // counted as 24
      {TIME_UNITS_TIMECODE, 25, 24.5, 0, "00:00:01:00"},             // half rounds up
      {TIME_UNITS_TIMECODE, 239, 120, 0, "00:00:01:119"},            // 100 fps and more
      {TIME_UNITS_TIMECODE, 0, 0, 0, "--:--:--:--"},
      {TIME_UNITS_TIMECODE, 10, 0.3, 0, "--:--:--:--"},  // rounds to 0 fps: cannot count
      {TIME_UNITS_TIMECODE, 10, -25, 0, "--:--:--:--"},
      {TIME_UNITS_TIMECODE, -1, 25, 0, "--:--:--:--"},
      {TIME_UNITS_TIMECODE, -1, kNtsc, 0, "--;--;--;--"},
      {0, 90, 25, 0, "00:00:03:15"},  // an unknown unit shows timecode
      {TIME_UNITS_FRAMES, 90.7, 25, 0, "90"},
      {TIME_UNITS_FRAMES, 90.7, 25, 1, "90"},
      {TIME_UNITS_FRAMES, -3.5, 25, 0, "-3"},
      {TIME_UNITS_FRAMES, 12, 0, 0, "-"},
      {TIME_UNITS_FRAMES_BIAS1, 0, 25, 0, "1"},
      {TIME_UNITS_FRAMES_BIAS1, 0, 25, 1, "0"},
      {TIME_UNITS_FRAMES_BIAS1, 9.5, 25, 0, "10"},
      {TIME_UNITS_FRAMES_BIAS1, 9.5, 25, 1, "9"},
      {TIME_UNITS_FRAMES_BIAS1, 5, 0, 0, "-"},
      {TIME_UNITS_FRAMES_BIAS1, 5, -1, 1, "-"},
  };
  for (const FormatCase& c : cases) {
    TimeUnits = c.units;
    char out[32];
    EXPECT_STREQ(FormatTime(out, TimeValue{c.frames, c.rate}, c.mode), c.text)
        << "units " << c.units << " frames " << c.frames << " rate " << c.rate << " mode " << c.mode;
  }
}

// Labels 00 and 01 are skipped at every minute but the tenth; a minute after the first
// holds 1798 frames, ten minutes 17982.
struct DropFrameCase {
  double frames;
  const char* text;
};
// The first minute uses 1800 labels, so frame 1800 is shown as 00;01;00;02. The next 1798 frames
// lead to 3598 and 00;02;00;02. Ten minutes hold 1800 + 9 x 1798 = 17982, where the label 00
// returns.
const DropFrameCase kDropFrame[] = {
    {0, "00;00;00;00"},      {1799, "00;00;59;29"},   {1800, "00;01;00;02"},
    {1801, "00;01;00;03"},   {3597, "00;01;59;29"},   {3598, "00;02;00;02"},
    {3599, "00;02;00;03"},   {3600, "00;02;00;04"},   {17981, "00;09;59;29"},
    {17982, "00;10;00;00"},  {17983, "00;10;00;01"},  {19782, "00;11;00;02"},
    {107892, "01;00;00;00"},
};

TEST_F(TimeTextTest, DropFrameTimecodeSkipsLabelsAtMinutes) {
  TimeUnits = TIME_UNITS_TIMECODE;
  for (const DropFrameCase& c : kDropFrame) {
    char out[32];
    EXPECT_STREQ(FormatTime(out, TimeValue{c.frames, kNtsc}, 0), c.text) << c.frames;
    EXPECT_EQ(ParseTime(c.text, kNtsc, 0), c.frames) << c.text;
  }
}

struct ParseCase {
  LONG units;
  const char* text;
  double rate;
  LONG mode;
  double frames;
};

TEST_F(TimeTextTest, ParsesFieldsFromTheRight) {
  // Fields are weighed from the right as frames, seconds, minutes and hours, and an empty one
  // counts as 0: "1::2" is 60 x 25 + 2 = 1502. The rate, not the separator, decides on drop-frame.
  // The shift by one in the biased unit applies to a single field in mode 0.
  const ParseCase cases[] = {
      {TIME_UNITS_TIMECODE, "1:00", 25, 0, 25},
      {TIME_UNITS_TIMECODE, "00:00:03:15", 25, 0, 90},
      {TIME_UNITS_TIMECODE, "01:02:03:04", 25, 0, 93079},
      {TIME_UNITS_TIMECODE, "1::2", 25, 0, 1502},          // 1 min, 0 s, 2 frames
      {TIME_UNITS_TIMECODE, "1:00:00", 30, 0, 1800},       // the rightmost field is frames
      {TIME_UNITS_TIMECODE, "9:01:02:03:04", 25, 0, 93079},  // a fifth field is ignored
      {TIME_UNITS_TIMECODE, "2", 25, 0, 2},
      {TIME_UNITS_TIMECODE, "", 25, 0, 0},
      {TIME_UNITS_TIMECODE, "00:01:00:02", kNtsc, 0, 1800},  // ':' read at drop-frame too
      {TIME_UNITS_TIMECODE, "00;01;00;02", 30, 0, 1802},     // 30 is not drop-frame
      {TIME_UNITS_TIMECODE, "3:00", 0, 0, 0},                // no rate: only frames count
      {TIME_UNITS_FRAMES, "5", 25, 0, 5},
      {TIME_UNITS_FRAMES, "1:00", 25, 0, 25},
      {TIME_UNITS_FRAMES_BIAS1, "1", 25, 0, 0},
      {TIME_UNITS_FRAMES_BIAS1, "5", 25, 0, 4},
      {TIME_UNITS_FRAMES_BIAS1, "5", 25, 1, 5},
      {TIME_UNITS_FRAMES_BIAS1, "0:5", 25, 0, 5},  // two fields: not a bare frame number
  };
  for (const ParseCase& c : cases) {
    TimeUnits = c.units;
    EXPECT_EQ(ParseTime(c.text, c.rate, c.mode), c.frames)
        << "units " << c.units << " text '" << c.text << "' rate " << c.rate << " mode " << c.mode;
  }
  EXPECT_EQ(ParseTime(nullptr, 25, 0), 0.0);
}

TEST_F(TimeTextTest, FieldOver199DigitsRejectsTheWholeText) {
  TimeUnits = TIME_UNITS_TIMECODE;
  const std::string longest = "1" + std::string(198, '0');  // 199 digits
  EXPECT_EQ(ParseTime(longest.c_str(), 25, 0), 1e198);
  const std::string over = longest + "0";
  EXPECT_EQ(ParseTime(over.c_str(), 25, 0), 0.0);
  // One overlong field makes the whole result 0; if it were merely skipped, the frames field would
  // still give 5.
  EXPECT_EQ(ParseTime(("1:" + over + ":5").c_str(), 25, 0), 0.0);
}

// What is shown reads back as the same frame, at every frame of the first 22 minutes.
TEST_F(TimeTextTest, TimecodeReadsBackAsTheFrameShown) {
  TimeUnits = TIME_UNITS_TIMECODE;
  for (double rate : {kNtsc, 25.0, 24.0}) {
    // At 29.97 the range takes in frames 17982 and 35964, the tenth and twentieth minutes, where
    // no labels are skipped.
    for (LONG n = 0; n <= 40000; ++n) {
      char out[32];
      FormatTime(out, TimeValue{static_cast<double>(n), rate}, 0);
      ASSERT_EQ(ParseTime(out, rate, 0), n) << out << " at " << rate;
    }
  }
}

TEST_F(TimeTextTest, FrameNumbersReadBackInEveryFrameUnit) {
  for (LONG units : {TIME_UNITS_FRAMES, TIME_UNITS_FRAMES_BIAS1}) {
    TimeUnits = units;
    for (LONG mode : {0, 1}) {
      // Parsing gets the mode that formatting had: with the bias, frame 0 is written as 1 in mode
      // 0 and as 0 in mode 1, so mixed modes would be off by one.
      for (double n : {0.0, 1.0, 99.0}) {
        char out[32];
        FormatTime(out, TimeValue{n, 25}, mode);
        EXPECT_EQ(ParseTime(out, 25, mode), n) << out << " units " << units << " mode " << mode;
      }
    }
  }
}

TEST(TextScratchBuffer, GrowsOnlyWhenTooSmall) {
  ScratchBuffer buffer = {nullptr, 0};
  ASSERT_EQ(GrowScratchBuffer(&buffer, 100), 1);
  ASSERT_NE(buffer.data, nullptr);
  EXPECT_EQ(buffer.size, 100u);
  memset(buffer.data, 1, 100);  // all of it is usable

  void* first = buffer.data;
  // A smaller request changes neither the pointer nor the size.
  EXPECT_EQ(GrowScratchBuffer(&buffer, 60), 1);
  EXPECT_EQ(buffer.data, first);
  EXPECT_EQ(buffer.size, 100u);

  EXPECT_EQ(GrowScratchBuffer(&buffer, 250), 1);
  EXPECT_EQ(buffer.size, 250u);
  memset(buffer.data, 2, 250);

  QkFailAllocationQk(1);
  // Failure leaves null and 0 instead of the former 250 bytes, so a caller must not go on using
  // the earlier pointer. The cleared record can be grown again.
  EXPECT_EQ(GrowScratchBuffer(&buffer, 1000), 0);
  QkFailAllocationQk(0);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.size, 0u);

  ASSERT_EQ(GrowScratchBuffer(&buffer, 8), 1);
  FreeMemoryQk(buffer.data);
}

}  // namespace
