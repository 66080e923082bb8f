// The texts of the menus.
#include "stringids.h"

namespace {
const StringEntry kEntries[] = {
    {0, nullptr},  // placeholder until the first text of this block arrives
};
}  // namespace

const StringBlock MenuStrings = {kEntries, 0};
