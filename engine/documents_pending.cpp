// Least bodies of the engine parts documents call, until clone sources are built; weak, so
// the real ones replace them.

#include "document/document_services.h"

// Will ask whether objects that clone from the document may lose their source.
[[gnu::weak]] LONG ReleaseCloneSourceDocument(Document*) { return 1; }
