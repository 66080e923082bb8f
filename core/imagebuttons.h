// Image buttons of the palettes, drawn from the program's pictures (Data/Pictures/ID.png).
#pragma once

#include "qklib.h"

// The program's picture of the id, read once for the run; null when there is none.
QkNativeBitmap* ProgramPicture(LONG id);
// An image button of the palette being built: its normal and pressed pictures, and a
// disabled one unless that id is 0; with inPlace it stands in the place of the gadget it is
// placed against (shown one at a time).
QkItem* AddPictureButton(LONG id, LONG position, LONG reference, LONG normal, LONG pressed, LONG disabled,
                         const char* label, bool inPlace = false);
