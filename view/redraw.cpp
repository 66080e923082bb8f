#include "redraw.h"

#include "document/document.h"

// Will recompose the windows' display bitmaps; until document windows draw, it is traced.
void RedrawDocumentRect(Document* document, const QkRect*) {
  DebugTraceQk("redraw document %s", document && document->name ? document->name : "?");
}
