// The paint scene with what the object kinds' tests share: the installed fonts in the
// program's font list, the user's messages kept, projects saved and opened through the
// project file's own entry points, documents rendered by the compositor, and a SHAP body
// written and read back as the OBJT reader reads it.
#pragma once

#include <string>
#include <vector>

#include "core/chunkio.h"
#include "document/document_strings.h"
#include "document/project.h"
#include "document/undo.h"
#include "qk_drive.h"
#include "support/paint_scene.h"
#include "support/testdocs.h"

namespace kindscene {

using namespace paintscene;

class KindScene : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    InstallDocumentServices();
    NewList(&FontList);
    GetAvailableFontsQk(&FontList);
    KeepMessages(messages);
  }
  void TearDown() override {
    StopKeepingMessages();
    CloseOtherDocuments();
    for (QkFileSpec s : specs) FreeFileSpecQk(s);
    ProjectFileVersion = CurrentProjectVersion;
    PaintScene::TearDown();
    FreeFontListQk(&FontList);
  }

  std::string FilePath(const std::string& name) const { return home.file(name); }
  std::string FileBytes(const std::string& name) const { return velmotest::ReadWholeFile(FilePath(name)); }
  bool Save(Document* d, const std::string& name) {
    QkFileSpec spec = MakeFileSpecQk(FilePath(name).c_str());
    const int ok = SaveProject(d, spec);
    FreeFileSpecQk(spec);
    return ok != 0;
  }
  // The new document, or null (and no document left behind).
  Document* Open(const std::string& name) {
    const LONG before = CountListQk(&OpenDocumentList);
    QkFileSpec spec = MakeFileSpecQk(FilePath(name).c_str());
    LONG isProject = 0;
    const int ok = OpenProjectFile(spec, &isProject);
    FreeFileSpecQk(spec);
    if (!ok) {
      EXPECT_EQ(CountListQk(&OpenDocumentList), before) << "a refused project leaves no document";
      return nullptr;
    }
    return reinterpret_cast<Document*>(OpenDocumentList.lh_TailPred);
  }
  // Saved, opened and saved again: the second file's bytes equal the first's. The reopened
  // document, or null.
  Document* RoundTrip(Document* d, const char* name) {
    const std::string first = std::string(name) + ".qzp", second = std::string(name) + "-again.qzp";
    EXPECT_TRUE(Save(d, first));
    Document* again = Open(first);
    EXPECT_NE(again, nullptr);
    if (!again) return nullptr;
    EXPECT_TRUE(Save(again, second));
    EXPECT_EQ(FileBytes(second), FileBytes(first)) << "saved again, byte for byte";
    CurrentDocument = d;
    return again;
  }
  // The document's frame at the time, as the compositor renders it in full.
  std::vector<UBYTE> RenderAt(Document* d, double t) {
    Document* saved = CurrentDocument;
    CurrentDocument = d;
    if (!d->coverageBuffer) d->coverageBuffer = AllocBitmapQk(d->width, d->height, 8);
    if (!d->pressureBuffer) d->pressureBuffer = AllocBitmapQk(d->width, d->height, 8);
    // A document opened from settings over the same background the scene's was given.
    FrameBuffer* b = d->currentFrameBuffer;
    if (!b->background) {
      b->background = AllocBitmapQk(d->width, d->height, 32);
      ReadBackgroundFrame(d, b->background, 0);
    }
    d->currentTime = t;
    d->currentFrame = (LONG)t;
    d->flags |= DOC_FULL_RENDER;
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
    auto bytes = Bytes(d->currentFrameBuffer->frame);
    CurrentDocument = saved;
    return bytes;
  }
  std::vector<UBYTE> Render() { return RenderAt(doc, doc->currentTime); }

  // A file of the test's folder.
  QkFileSpec Spec(const std::string& name) {
    specs.push_back(MakeFileSpecQk(FilePath(name).c_str()));
    return specs.back();
  }
  bool WriteBody(ShapeBody* s, const std::string& name) {
    QkFileInfo* f = CreateFileQk(Spec(name), QK_WRITE, QK_FOURCC('T', 'E', 'S', 'T'), QK_FOURCC('V', 'L', 'M', 'O'));
    if (!f) return false;
    const bool ok = WriteLongBE(f, (LONG)s->flags) && s->Write(f);
    return CloseFileQk(f) && ok;
  }
  // The OBJT reader's part: the flags, the kind's maker and its Read, as of the version.
  // The shape (its object in the document) or null when the read failed.
  ShapeBody* ReadBody(LONG kind, const std::string& name, ProjectVersion version = CurrentProjectVersion) {
    ProjectFileVersion = version;
    OptionFlags |= OPT_READING_PROJECT;
    QkFileInfo* f = OpenFileQk(Spec(name), QK_READ);
    EXPECT_NE(f, nullptr);
    LONG flags = 0;
    ReadLongBE(f, &flags);
    ObjectNode* node = CreateObjectNode("Read", 0, 1);
    ShapeBody* s = MakeShapeOfKind(kind, node, (ULONG)flags);
    const int ok = s ? s->Read(f) : 0;
    CloseFileQk(f);
    OptionFlags &= ~OPT_READING_PROJECT;
    ProjectFileVersion = CurrentProjectVersion;
    if (!ok) {
      FreeObjectNode(node);
      return nullptr;
    }
    return s;
  }
  // A file holding these bytes.
  void WriteFileBytes(const std::string& name, const std::string& bytes) {
    FILE* f = fopen(FilePath(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }

  std::vector<std::string> messages;
  std::vector<QkFileSpec> specs;
};

// A palette of the objects driven as the user drives it: opened by its command, the
// selection made as a click makes it (the first object current), what its gadgets show.
class PaletteScene : public KindScene {
 public:
  PaletteScene(LONG id, void (*opener)()) : paletteId(id), open(opener) {}
  void TearDown() override {
    ClosePaletteByIdQk(paletteId);
    QkRunPendingQk(100);
    KindScene::TearDown();
  }
  QkPalette* Open() {
    open();
    QkRunPendingQk(100);
    QkPalette* p = FindPaletteQk(paletteId);
    EXPECT_NE(p, nullptr);
    return p;
  }
  void Select(std::initializer_list<ObjectNode*> objects) {
    DeselectAllObjects();
    for (ObjectNode* o : objects) o->flags |= OBJECT_SELECTED;
    doc->currentObject = *objects.begin();
    PostChange(CHANGE_OBJECT_SELECTION);
    DispatchChanges();
  }
  // What the palette shows for a gadget.
  double Value(LONG id) {
    SetCurrentPaletteQk(paletteId);
    return GetGadgetValueQk(id);
  }
  LONG UndoDepth() { return CountListQk(&doc->undoList); }

  const LONG paletteId;
  void (*const open)();
};

}  // namespace kindscene
