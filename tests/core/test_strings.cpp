// The string table is built from the blocks the layers register.
#include <gtest/gtest.h>

#include <cstring>

#include "core/stringids.h"

namespace {

// Scans by position rather than relying on the ids being sorted, so a wrongly ordered table still
// gives a clear result. Null means the id is absent.
const char* TextOf(const QkStringTable* t, ULONG id) {
  for (LONG i = 0; i < t->count; ++i)
    if (t->ids[i] == id) return t->text + t->offsets[i];
  return nullptr;
}

// The higher id comes first so that the test can see the table being sorted; the 2 below must
// match the number of entries.
const StringEntry kLate[] = {{990001, "late text"}, {990000, "first late text"}};
const StringBlock LateStrings = {kLate, 2};

}  // namespace

TEST(StringRegistry, ALateBlockJoinsTheNextTableAndEarlierTablesStayValid) {
  const QkStringTable* before = ProgramStringTable();
  ASSERT_STREQ(TextOf(before, STR_NOT_ENOUGH_MEMORY), "Not enough memory to %s") << "the core block is always there";
  EXPECT_EQ(TextOf(before, 990000), nullptr);
  // Saved to show later that the earlier table was not altered in place.
  const LONG countBefore = before->count;

  RegisterStringBlock(&LateStrings);
  RegisterStringBlock(&LateStrings);  // once is enough
  const QkStringTable* after = ProgramStringTable();
  // Two, not four: the repeated registration adds nothing.
  EXPECT_EQ(after->count, countBefore + 2);
  EXPECT_STREQ(TextOf(after, 990000), "first late text");
  EXPECT_STREQ(TextOf(after, 990001), "late text");
  for (LONG i = 1; i < after->count; ++i) EXPECT_LT(after->ids[i - 1], after->ids[i]) << "sorted by id";
  EXPECT_EQ(ProgramStringTable(), after) << "nothing new: the same record";

  // The library may still hold the record it was handed first.
  EXPECT_EQ(before->count, countBefore);
  EXPECT_STREQ(TextOf(before, STR_NOT_ENOUGH_MEMORY), "Not enough memory to %s");
  EXPECT_EQ(CountDuplicateStringIds(), 0u);
}
