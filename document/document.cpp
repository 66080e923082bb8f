#include "document.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "changes.h"
#include "commands.h"
#include "startup.h"
#include "globals.h"
#include "stringids.h"
#include "textutil.h"
#include "timeline.h"

List OpenDocumentList;
Document* CurrentDocument = nullptr;

namespace {
char gNameBuffer[64];
}

void InitDocumentList() {
  NewList(&OpenDocumentList);
  CurrentDocument = nullptr;
}

const char* NextUntitledName() {
  const char* base = GetStringQk(STR_UNTITLED);
  size_t n = strlen(base);
  LONG largest = 0;
  bool any = false;
  for (Node* node = OpenDocumentList.lh_Head; node && node->ln_Succ; node = node->ln_Succ) {
    const Document* d = reinterpret_cast<const Document*>(node);
    if (!d->name || strncasecmp(d->name, base, n) != 0) continue;
    int number = -1;
    if (sscanf(d->name + n, "%d", &number) != 1) number = -1;
    if (!any || number > largest) largest = number;
    any = true;
  }
  snprintf(gNameBuffer, sizeof gNameBuffer, "%s%d", base, any ? (int)largest + 1 : 1);
  return gNameBuffer;
}

// The document settings, footage and frame buffers come with the documents; for now a
// document is its name, flags and place in the list.
Document* CreateDocument(const void*) {
  auto* d = static_cast<Document*>(AllocMemoryQk(sizeof(Document), 1));
  if (!d) {
    ReportOutOfMemory(STR_OPEN_DOCUMENT);
    return nullptr;
  }
  d->name = DuplicateString(NextUntitledName());
  if (!d->name) {
    FreeMemoryQk(d);
    ReportOutOfMemory(STR_OPEN_DOCUMENT);
    return nullptr;
  }
  d->node.ln_Name = d->name;
  NewList(&d->windows);
  AddTail(&OpenDocumentList, &d->node);
  CurrentDocument = d;
  PostChange(CHANGE_CURRENT_DOCUMENT);
  DispatchChanges();
  return d;
}

Document* OpenDocumentFile(QkFileSpec spec, LONG) {
  DebugTraceQk("footage cannot be opened yet: %s", spec ? FileSpecToDosQk(spec) : "(none)");
  return nullptr;
}

namespace {

LONG gSaveAnswer = 2;

intptr_t SaveQuestionCallback(QkEvent* event) {
  LONG answer = 0;
  if (event->type == QK_EV_GADGET) {
    if (event->code == 3) answer = 3;
    else if (event->code == 5000) answer = 1;
    else if (event->code == 5001) answer = 2;
  } else if (event->type == QK_EV_KEY_COMMAND) {
    if (event->code == 501) answer = 1;
    else if (event->code == 502) answer = 2;
    else if (event->code == 506) answer = 3;
  } else if (event->type == QK_EV_CLOSE_REQUEST) {
    answer = 2;
  }
  if (answer) {
    gSaveAnswer = answer;
    LibraryEnvironment->modalResult = answer;
    ClosePaletteByIdQk(29);
  }
  return 0;
}

}  // namespace

LONG AskSaveChanges(Document* document) {
  char line[1100];
  snprintf(line, sizeof line, GetStringQk(QuitInProgress ? STR_BEFORE_QUITTING : STR_BEFORE_CLOSING),
           document->name ? document->name : "");
  gSaveAnswer = 2;
  InitPaletteQk();
  InitGroupQk();
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_STATIC, 0, QK_STR(STR_SAVE_CHANGES), nullptr);
  AddGadgetQk(2, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_STATIC, 0, line, nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddGadgetQk(3, QK_POS_FIRST, 0, QK_GK_BUTTON, 0, QK_STR(STR_DONT_SAVE), nullptr);
  AddGadgetQk(5001, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, QK_STR(STR_CANCEL), nullptr);
  AddGadgetQk(5000, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, QK_STR(STR_SAVE), nullptr);
  EndGroupQk(2, QK_POS_BELOW, 1, nullptr, nullptr);
  const TagItem endTags[] = {{QK_TAG_CALLBACK, QkTagValue(&SaveQuestionCallback)},
                             {TAG_DONE, 0}};
  EndPaletteQk(29, QK_STR(STR_SAVE_QUESTION_TITLE), endTags);
  const TagItem showTags[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  DisplayPaletteQk(showTags);
  return gSaveAnswer;
}

int CloseDocument(Document* document) {
  if (!document) return 0;
  RunTransportCommand(TRANSPORT_STOP);
  if (document->flags & DOC_CHANGED) {
    // Show the document before asking about it, even while a quit holds notifications.
    ULONG savedCount = ChangeSuspendCount;
    ChangeSuspendCount = 0;
    PostChange(CHANGE_CURRENT_DOCUMENT);
    DispatchChanges();
    ChangeSuspendCount = savedCount;
    LONG answer = AskSaveChanges(document);
    if (answer == 2) return 0;
    if (answer == 1) {
      Document* previous = CurrentDocument;
      CurrentDocument = document;
      DoCommand(CMD_SAVE_PROJECT, 0);
      CurrentDocument = previous;
      if (document->flags & DOC_CHANGED) return 0;
    }
  }
  if (CurrentDocument == document) {
    CurrentDocument = nullptr;
    PostChange(CHANGE_CURRENT_DOCUMENT);
    DispatchChanges();
  }
  SuspendChanges();
  if (CurrentDocument == document) CurrentDocument = nullptr;
  Remove(&document->node);
  FreeFileSpecQk(document->projectFile);
  FreeMemoryQk(document->name);
  FreeMemoryQk(document);
  ResumeChanges();
  return 1;
}
