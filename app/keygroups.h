// The keyboard-command groups handed to the library at start-up.
#pragma once

#include "qklib.h"

const QkKeyGroup* ProgramKeyGroups();
