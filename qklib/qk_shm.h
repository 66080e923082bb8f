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

// A 32-bit bitmap in shared memory under exactly the POSIX name "/" + name, for programs that
// know nothing of this library: the segment holds only the pixels (bytes A, R, G, B, rows of
// width x 4 bytes, width x height x 4 in all) and only this user may open it (mode 0600). It
// is always made anew: when the name exists already (another program's, or a run's that
// died) nothing is made and *nameTaken is 1, so the caller can take another name. The name
// goes when the bitmap is freed, at CleanUpQk or at exit. Null when it cannot be made.
QkBitmap* AllocExportedBitmapQk(LONG width, LONG height, const char* name, LONG* nameTaken);
// Copies the first length bytes of the POSIX shared memory object another program made under
// the name ("/" + name; a plain name: no '/', not "." or "..", at most 250 bytes) into
// buffer, without mapping it, so the other program can neither change them while they are
// used nor take them away under a reader. 1 when copied; 0 when there is no such object, it
// is not a plain memory object or it is shorter than length.
int ReadSharedMemoryQk(const char* name, void* buffer, int64_t length);
// The size in bytes of that object (named as for ReadSharedMemoryQk), without mapping it; -1
// when there is no such object or it is not a plain memory object.
int64_t SharedMemorySizeQk(const char* name);
