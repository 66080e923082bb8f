// Documents for tests, made and closed as the program makes and closes them.
#pragma once

#include <cstdio>

#include "document/document.h"

namespace velmotest {

// A document from settings (not made current), or null.
inline Document* MakeDocument(const char* name, double pixelAspect = 1.0, LONG fieldOrder = 0, LONG width = 32,
                              LONG height = 24, LONG frames = 10) {
  NewDocumentSettings s{};
  s.width = width;
  s.height = height;
  s.frames = frames;
  s.frameRate = 25;
  s.pixelAspect = pixelAspect;
  s.fieldOrder = fieldOrder;
  snprintf(s.name, sizeof s.name, "%s", name);
  return CreateDocument(&s);
}

// Closes every open document without the save question.
inline void CloseEveryDocument() {
  CurrentDocument = nullptr;
  while (!IsListEmpty(&OpenDocumentList)) {
    auto* d = reinterpret_cast<Document*>(OpenDocumentList.lh_Head);
    d->flags &= ~DOC_CHANGED;
    CloseDocument(d);
  }
}

}  // namespace velmotest
