// qk_shm.h - bitmaps in shared memory (qk_shm.cpp).
#pragma once

#include "qk_bitmap.h"

// ---------------------------------------------------------------------------------------
// Shared bitmaps
// ---------------------------------------------------------------------------------------
// A 32-bit bitmap in named shared memory that another process can map (OpenSharedBitmapQk
// with the name and this process's id). The system name is "/" + name + "." + process id;
// it is removed when the bitmap is freed and at CleanUpQk or exit. A name left over from a
// crashed run is replaced, and segments of runs that died are removed at the first call.
QkBitmap* AllocSharedBitmapQk(LONG width, LONG height, LONG depth, const char* name);
// Maps the shared bitmap another process (pid; 0 = this one) made under the name; null when
// there is none. Freeing it unmaps it and leaves the name to its owner.
QkBitmap* OpenSharedBitmapQk(const char* name, LONG pid);
