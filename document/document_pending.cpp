// Least body of undo that closing a document calls, until undo is built; weak, so the real
// one replaces it.
#include "document/document.h"
#include "document/document_services.h"

// Will free every record of the document's undo and redo lists.
[[gnu::weak]] void ClearDocumentUndo(Document*) {}
