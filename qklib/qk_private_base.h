// Internal calls of the base modules (memory, time, fork, files) for the rest of qklib and
// for the library's own tests. Nothing outside qklib/ and tests/qklib/ includes this.
#pragma once

#include "qklib.h"

// Stops and joins the fork pool's helper threads (CleanUpQk). A later MPForkQk starts a
// new pool.
void QkShutdownPoolQk();

// Back to the state of a fresh run: real clock, parallel forks, no injected allocation
// failure, no processor-use override.
void QkResetBaseStateQk();

// Test hook: when n > 0, MPForkQk uses n as the processor use instead of the
// environment's; 0 turns the override off.
void QkSetProcessorUseOverrideQk(LONG n);

// Removes the temporary files that saves killed part way left in the folder (and its
// sub-folders, depth levels down) when their process is gone (InitQk: the user folder).
void QkRemoveStaleTempFilesQk(QkFileSpec folder, int depth);

// The descriptor under a file CreateFileQk made, for writers that stream through it
// themselves with 64-bit offsets (-1 for null); a failure they meet is noted with its errno
// so that CloseFileQk discards the file and FileErrorTextQk says why.
int QkFileDescriptorQk(QkFileInfo* file);
void QkNoteFileFailureQk(QkFileInfo* file, int code);
// Sets the reason FileErrorTextQk gives (a writer's own, "needs an even frame width").
void QkSetFileErrorTextQk(const char* text);
