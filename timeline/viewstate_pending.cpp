// Least body until the timeline keeps views of documents; weak, so the real one replaces it.
#include "document/document.h"
#include "document/document_services.h"

// Will free the rows of the saved timeline view.
[[gnu::weak]] void FreeTimelineViewState(TimelineViewState*) {}
