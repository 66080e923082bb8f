// The "Numerical Input" dialog for one number.
#pragma once

#include "qklib.h"

// Asks for a number, starting from *value; 1 after OK (with *value the number typed), 0
// after Cancel.
LONG RunNumericalInputDialog(const char* title, double* value);
