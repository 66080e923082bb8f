#include "numericinput.h"

// Will show the modal "Numerical Input" dialog and return the typed number; until it is
// built, the value stays as it was, as after Cancel.
LONG RunNumericalInputDialog(const char*, double*) { return 0; }
