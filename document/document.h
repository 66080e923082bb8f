// Documents: the open-document list, the current document, creating and closing.
#pragma once

#include "qklib.h"

struct DocumentWindow;

enum : ULONG {
  DOC_CHANGED = 0x4,
};

struct Document {
  Node node;          // in OpenDocumentList; ln_Name is the document's name
  char* name;
  ULONG flags;
  List windows;       // its DocumentWindows
  QkFileSpec projectFile;
  double currentTime;
};

extern List OpenDocumentList;
extern Document* CurrentDocument;

void InitDocumentList();
// "Untitled-N": one more than the largest N among the open documents.
const char* NextUntitledName();
// A new empty document, appended to the open list and made current; null when memory is
// exhausted (reported).
Document* CreateDocument(const void* settings);
// A document over footage; null when the file cannot be opened (reported).
Document* OpenDocumentFile(QkFileSpec spec, LONG flags);
// 1 when closed, 0 when the user kept it open.
int CloseDocument(Document* document);
// 1 Save, 2 Cancel, 3 Don't Save.
LONG AskSaveChanges(Document* document);
