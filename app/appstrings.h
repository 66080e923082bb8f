// The application's texts for the program's string table.
#pragma once

#include "core/stringids.h"

extern const StringBlock MenuStrings, CommandStrings, PreferenceStrings, GadgetStrings;
