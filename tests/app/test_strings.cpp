/*
 * Checks the installed program string table: strictly rising ids, which a duplicate would break,
 * and an offset that leads to the right text, tried on the out-of-memory message.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app/startup.h"
#include "core/stringids.h"

TEST(StringTable, IdsAreUniqueAndOffsetsPointAtTheirTexts) {
  InstallProgramServices();
  EXPECT_EQ(CountDuplicateStringIds(), 0u);
  const QkStringTable* t = ProgramStringTable();
  ASSERT_GT(t->count, 0);
  for (LONG i = 1; i < t->count; ++i) EXPECT_LT(t->ids[i - 1], t->ids[i]) << "sorted by id";
  bool found = false;
  for (LONG i = 0; i < t->count; ++i)
    if (t->ids[i] == STR_NOT_ENOUGH_MEMORY) found = strcmp(t->text + t->offsets[i], "Not enough memory to %s") == 0;
  EXPECT_TRUE(found);
}
