// A paint object's step through the program's own entry points: the project saved with
// SaveProject, reopened with OpenProjectFile and saved again (the same bytes), and the step
// undone and redone with UndoLastStep and RedoLastStep. What a frame shows is its pixels and,
// for the selection, its mask, after a full render.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "document/project.h"
#include "document/undo.h"
#include "engine/masks.h"
#include "support/paint_scene.h"
#include "support/testenv.h"

namespace projecttrip {

// The frame and the active mask (empty without one) after a full render at the time.
struct Picture {
  std::vector<UBYTE> frame, mask;
  bool operator==(const Picture& o) const { return frame == o.frame && mask == o.mask; }
};

inline std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += (c >= 32 && c < 127) ? std::string(1, (char)c) : "\\x" + std::to_string(c);
  return out;
}

// Where two pictures first differ, for the failure message.
inline std::string FirstDifference(const Picture& a, const Picture& b) {
  if (a.mask.size() != b.mask.size()) return "one has a mask, the other none";
  for (size_t i = 0; i < a.frame.size() && i < b.frame.size(); ++i)
    if (a.frame[i] != b.frame[i])
      return "frame byte " + std::to_string(i) + " (pixel " + std::to_string(i / 4) + "): " + std::to_string(a.frame[i]) +
             " vs " + std::to_string(b.frame[i]);
  for (size_t i = 0; i < a.mask.size(); ++i)
    if (a.mask[i] != b.mask[i])
      return "mask byte " + std::to_string(i) + ": " + std::to_string(a.mask[i]) + " vs " + std::to_string(b.mask[i]);
  return "the same";
}

inline Picture Render(Document* d, double t) {
  paintscene::RenderInFull(d, t);
  Picture p;
  p.frame = paintscene::Bytes(d->currentFrameBuffer->frame);
  if (const QkBitmap* m = d->activeMask ? d->activeMask->mask : nullptr)
    for (LONG y = 0; y < m->height; ++y) p.mask.insert(p.mask.end(), m->base + (size_t)y * m->rowBytes, m->base + (size_t)y * m->rowBytes + m->width);
  return p;
}

inline bool Save(Document* d, const std::string& path) {
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  const int ok = SaveProject(d, spec);
  FreeFileSpecQk(spec);
  return ok != 0;
}

// The document the project opened (the first new one: its clone sources follow it), or null.
inline Document* Open(const std::string& path) {
  Node* last = OpenDocumentList.lh_TailPred;
  const bool none = IsListEmpty(&OpenDocumentList);
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  LONG isProject = 0;
  const int ok = OpenProjectFile(spec, &isProject);
  FreeFileSpecQk(spec);
  if (!ok) return nullptr;
  return reinterpret_cast<Document*>(none ? OpenDocumentList.lh_Head : last->ln_Succ);
}

inline void Close(Document* d) {
  while (!IsListEmpty(&d->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(d->objects.lh_Head));
  d->flags &= ~DOC_CHANGED;
  CloseDocument(d);
}

// Runs the step on the current document d (what it works on already there) and checks, at
// each of the frames: it changed the picture and left exactly one undo record, named
// stepText; undoing it takes the picture back, redoing brings it again. The pictures after
// the step.
inline std::vector<Picture> CheckUndoStep(Document* d, const char* stepText, const std::function<void()>& step,
                                          const std::vector<double>& frames) {
  ClearDocumentUndo(d);
  std::vector<Picture> before, after;
  for (double t : frames) before.push_back(Render(d, t));
  Render(d, 0);
  CurrentDocument = d;
  step();
  CurrentDocument = d;
  EXPECT_STREQ(FirstUndoText(d), stepText);
  EXPECT_EQ(CountListQk(&d->undoList), 1) << "one step";
  for (double t : frames) after.push_back(Render(d, t));
  bool changed = false;
  for (size_t i = 0; i < frames.size(); ++i) changed = changed || !(after[i] == before[i]);
  EXPECT_TRUE(changed) << "the step shows";
  Render(d, 0);
  UndoLastStep();
  EXPECT_EQ(FirstUndoText(d), nullptr);
  EXPECT_STREQ(FirstRedoText(d), stepText);
  for (size_t i = 0; i < frames.size(); ++i) {
    const Picture p = Render(d, frames[i]);
    EXPECT_TRUE(p == before[i]) << "undone, frame " << frames[i] << ": " << FirstDifference(p, before[i]);
  }
  Render(d, 0);
  RedoLastStep();
  EXPECT_STREQ(FirstUndoText(d), stepText);
  for (size_t i = 0; i < frames.size(); ++i) {
    const Picture p = Render(d, frames[i]);
    EXPECT_TRUE(p == after[i]) << "redone, frame " << frames[i] << ": " << FirstDifference(p, after[i]);
  }
  CurrentDocument = d;
  return after;
}

// Saves d; letGo closes what the reopened project is to open by itself (d among them, or
// not); the project reopens to the pictures at the frames and saves again to the same bytes.
// The reopened document, or null.
inline Document* CheckReopen(Document* d, velmotest::TempHome& home, const std::vector<Picture>& pictures,
                             const std::vector<double>& frames, const std::function<void()>& letGo = [] {}) {
  const std::string first = home.file("first.qzp"), second = home.file("second.qzp");
  EXPECT_TRUE(Save(d, first));
  letGo();
  Document* again = Open(first);
  EXPECT_NE(again, nullptr);
  if (!again) return nullptr;
  EXPECT_NE(again, d);
  for (size_t i = 0; i < frames.size(); ++i)
  {
    const Picture p = Render(again, frames[i]);
    EXPECT_TRUE(p == pictures[i]) << "reopened, frame " << frames[i] << ": " << FirstDifference(p, pictures[i]);
  }
  EXPECT_TRUE(Save(again, second));
  const std::string a = velmotest::ReadWholeFile(first), b = velmotest::ReadWholeFile(second);
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  EXPECT_TRUE(a == b) << "saved again, byte for byte: " << a.size() << " and " << b.size() << " bytes, first difference at "
                      << at << (at >= 8 && at < a.size() ? " after \"" + Printable(a.substr(at - 8, 8)) + "\"" : "");
  return again;
}

}  // namespace projecttrip
