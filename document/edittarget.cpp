#include "edittarget.h"

// Edit targets and the clipboard come with the edit commands.
void InitDocumentEditTarget() {}
void FreeClipboard() {}
