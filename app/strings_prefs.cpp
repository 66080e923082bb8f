// The texts of the preferences.
#include "stringids.h"

namespace {
const StringEntry kEntries[] = {
    {0, nullptr},  // placeholder until the first text of this block arrives
};
}  // namespace

const StringBlock PreferenceStrings = {kEntries, 0};
