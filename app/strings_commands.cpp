// The texts of the commands.
#include "stringids.h"

namespace {
const StringEntry kEntries[] = {
    {0, nullptr},  // placeholder until the first text of this block arrives
};
}  // namespace

const StringBlock CommandStrings = {kEntries, 0};
