// Edit targets and the clipboard.
#pragma once

void InitDocumentEditTarget();
void FreeClipboard();
