// Project files: a project of strokes over footage saved, opened and saved again byte for
// byte; its pixels through the compositor; imports with rescaling and ids made room for;
// Revert as one undo step; damaged files refused; saves stopped midway leave the old file.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands.h"
#include "core/chunkio.h"
#include "document/document_strings.h"
#include "document/objectcommands.h"
#include "document/project.h"
#include "document/undo.h"
#include "qk_drive.h"
#include "support/paint_scene.h"
#include "support/strokes.h"
#include "support/testdocs.h"

using namespace paintscene;
using velmotest::DrawStroke;

namespace {

bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class Project : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    InstallDocumentServices();
    UseBrush(BRUSH_ELLIPTICAL, 5);
    KeepMessages(messages);
  }
  void TearDown() override {
    StopKeepingMessages();
    CloseOtherDocuments();
    PaintScene::TearDown();
  }

  std::string Path(const std::string& name) const { return home.file(name); }
  std::string Bytes(const std::string& path) const { return velmotest::ReadWholeFile(path); }

  bool Save(Document* d, const std::string& path) {
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    const int ok = SaveProject(d, spec);
    FreeFileSpecQk(spec);
    return ok != 0;
  }
  // The new document, or null; *isProject as the reader left it.
  Document* Open(const std::string& path, LONG* isProject = nullptr) {
    const LONG before = CountListQk(&OpenDocumentList);
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    LONG dummy = 0;
    const int ok = OpenProjectFile(spec, isProject ? isProject : &dummy);
    FreeFileSpecQk(spec);
    if (!ok) {
      EXPECT_EQ(CountListQk(&OpenDocumentList), before) << "a refused project leaves no document";
      return nullptr;
    }
    return reinterpret_cast<Document*>(OpenDocumentList.lh_TailPred);
  }
  // The document's frame at the time, rendered by the compositor.
  std::vector<UBYTE> RenderAt(Document* d, double t) {
    RenderInFull(d, t);
    return paintscene::Bytes(d->currentFrameBuffer->frame);
  }
  // A document over a short movie, current, ready to paint on.
  Document* OverFootage(const std::string& name) {
    const std::string movie = Path(name);
    if (!Sh("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 6 -c:v mjpeg '" +
            movie + "'"))
      return nullptr;
    QkFileSpec spec = MakeFileSpecQk(movie.c_str());
    Document* d = OpenDocumentFile(spec, 0);
    FreeFileSpecQk(spec);
    if (!d) return nullptr;
    CurrentDocument = d;
    d->selectedFirst = 0, d->selectedLast = 5;
    d->coverageBuffer = AllocBitmapQk(d->width, d->height, 8);
    d->pressureBuffer = AllocBitmapQk(d->width, d->height, 8);
    RenderAt(d, 0);
    CurrentDocument = d;
    return d;
  }
  // Strokes of several kinds of settings, keys of every kind, a group and a key before frame 0.
  void PaintScene1() {
    ObjectNode* a = DrawStroke({{5, 5}, {40, 5}, {50, 30}}, false, SHAPE_TRANSFORM_BRUSH, "Sweep");
    auto* sa = static_cast<Shape*>(a->shape);
    SetChannelKey(&sa->xPosition, 3);
    if (Keypoint* k = FindChannelKey(&sa->xPosition, 3)) {
      k->kind = KEY_HERMITE;
      k->inSlope = 0.25, k->outSlope = -1.5, k->outWeight = 2;
    }
    RecomputeChannel(&sa->xPosition);
    ObjectNode* b = DrawStroke({{10, 40}, {60, 40}}, false, SHAPE_TRANSFORM_BRUSH | SHAPE_PRESSURE_SIZE, "Line");
    auto* sb = static_cast<Shape*>(b->shape);
    sb->opacity = 0.5;
    SetChannelKey(&sb->opacityChannel, -5);
    sb->SetOpacity(0.75);
    ObjectNode* c = DrawStroke({{20, 10}, {20, 45}}, false, SHAPE_TRANSFORM_BRUSH, "Post");
    ObjectNode* e = DrawStroke({{30, 10}, {35, 45}}, false, SHAPE_TRANSFORM_BRUSH, "Rail");
    DeselectAllObjects();
    c->flags |= OBJECT_SELECTED;
    e->flags |= OBJECT_SELECTED;
    CurrentDocument->currentObject = c;
    MakeGroup();
    ClearDocumentUndo(CurrentDocument);
  }
  // What the Revert command does: the old objects marked, the project read again, the two
  // exchanged in one step.
  void Revert() {
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) o->undoMark = 1;
    ASSERT_TRUE(ImportProjectFile(doc->projectFile, 0));
    RevertReplaceObjects(doc);
  }
  std::vector<std::string> messages;
};

// --- Round trips ------------------------------------------------------------------------------

TEST_F(Project, StrokesOverFootageSaveReopenAndSaveAgainByteForByte) {
  Document* d = OverFootage("plate.avi");
  if (!d) GTEST_SKIP() << "ffmpeg could not make footage";
  PaintScene1();
  d->currentTime = 2, d->currentFrame = 2;
  const auto painted = RenderAt(d, 2);
  ASSERT_TRUE(Save(d, Path("take.qzp")));
  EXPECT_FALSE(d->flags & DOC_CHANGED);
  EXPECT_STREQ(FileSpecToDosQk(d->projectFile), Path("take.qzp").c_str());
  const std::string first = Bytes(Path("take.qzp"));
  ASSERT_EQ(first.substr(0, 4), "VDOC");

  Document* again = Open(Path("take.qzp"));
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->name, "take.qzp");
  EXPECT_FALSE(again->flags & DOC_FROM_SETTINGS) << "over its footage again";
  EXPECT_EQ(again->currentTime, 2);
  ASSERT_TRUE(Save(again, Path("again.qzp")));
  EXPECT_EQ(Bytes(Path("again.qzp")), first) << "saved again, byte for byte";

  // The same pictures, frame by frame, from the file's objects.
  for (double t : {0.0, 2.0, 4.0}) EXPECT_EQ(RenderAt(again, t), RenderAt(d, t)) << "frame " << t;
  EXPECT_EQ(RenderAt(again, 2), painted);
  // Keys come back at their own frames, the one before frame 0 too, with their kinds and
  // tangents.
  CurrentDocument = again;
  ObjectNode* line = nullptr;
  ObjectNode* sweep = nullptr;
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    if (!strcmp(o->name, "Line")) line = o;
    if (!strcmp(o->name, "Sweep")) sweep = o;
  }
  ASSERT_NE(line, nullptr);
  ASSERT_NE(sweep, nullptr);
  Keypoint* before = FindChannelKey(&static_cast<Shape*>(line->shape)->opacityChannel, -5);
  ASSERT_NE(before, nullptr) << "a key at frame -5 reads back at -5";
  EXPECT_DOUBLE_EQ(before->value, 0.5);
  Keypoint* k = FindChannelKey(&static_cast<Shape*>(sweep->shape)->xPosition, 3);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->kind, KEY_HERMITE);
  EXPECT_DOUBLE_EQ(k->inSlope, 0.25);
  EXPECT_DOUBLE_EQ(k->outSlope, -1.5);
  EXPECT_DOUBLE_EQ(k->outWeight, 2);
  ObjectNode* group = FirstInList(&again->objects);
  ASSERT_NE(group->shape->GroupMembers(), nullptr);
  EXPECT_EQ(CountListQk(group->shape->GroupMembers()), 2);
  EXPECT_TRUE(messages.empty());
}

TEST_F(Project, ADocumentFromSettingsTakesItsSettingsFromTheHeader) {
  PaintScene1();
  doc->flags |= DOC_AUTO_OBJECT_DURATIONS | DOC_FULL_RENDER | DOC_COMMITTING;
  doc->backgroundColor[0] = 0.25;
  doc->movieRange.first = 3, doc->movieRange.last = 17;
  ASSERT_TRUE(Save(doc, Path("settings.qzp")));
  Document* again = Open(Path("settings.qzp"));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->flags & DOC_FROM_SETTINGS);
  EXPECT_EQ(again->width, 64);
  EXPECT_EQ(again->height, 48);
  EXPECT_EQ(again->timeRange.last, 29);
  EXPECT_DOUBLE_EQ(again->clip->rate, 25);
  EXPECT_NEAR(again->backgroundColor[0], 0.25, 1.0 / 65535);
  EXPECT_EQ(again->movieRange.first, 3);
  EXPECT_EQ(again->movieRange.last, 17);
  EXPECT_EQ(again->outputSettings->frameCount, 15);
  // What describes the document travels; what was under way when it was saved does not.
  EXPECT_TRUE(again->flags & DOC_AUTO_OBJECT_DURATIONS);
  EXPECT_FALSE(again->flags & DOC_COMMITTING);
  EXPECT_FALSE(again->flags & DOC_CHANGED);
  EXPECT_EQ(CountListQk(&again->objects), CountListQk(&doc->objects));
}

// The header keeps the pixel aspect in 16.16: a decimal one comes back as it was, so shapes
// are drawn at the same proportions after a reopen; any other within the format's step.
TEST_F(Project, APixelAspectComesBackAsItWasSaved) {
  const double aspects[] = {0.9, 1.2, 2.0, 0.125, 1.0, 16.0 / 15.0, 0.8888888889};
  int n = 0;
  for (double a : aspects) {
    SCOPED_TRACE(a);
    Document* d = velmotest::MakeDocument("aspect", a, 0, 32, 24);
    ASSERT_NE(d, nullptr);
    const std::string path = Path("aspect" + std::to_string(n++) + ".qzp");
    ASSERT_TRUE(Save(d, path));
    Document* again = Open(path);
    ASSERT_NE(again, nullptr);
    if (a == 16.0 / 15.0 || a == 0.8888888889) EXPECT_NEAR(again->clip->pixelAspect, a, 1.0 / 65536);
    else EXPECT_EQ(again->clip->pixelAspect, a);
    // Saved again, the file is the same.
    ASSERT_TRUE(Save(again, path + ".again"));
    EXPECT_EQ(Bytes(path + ".again").substr(0, 300), Bytes(path).substr(0, 300));
  }
}

// --- Import and Revert ----------------------------------------------------------------------

TEST_F(Project, ImportRescalesTheObjectsAndGivesThoseWhoseIdsClashNewOnes) {
  ObjectNode* a = DrawStroke({{10, 10}, {50, 10}}, false, SHAPE_TRANSFORM_BRUSH, "Imported A");
  DrawStroke({{10, 30}, {50, 40}}, false, SHAPE_TRANSFORM_BRUSH, "Imported B");
  const LONG idA = ObjectId(a);
  auto* sa = static_cast<Shape*>(a->shape);
  SetChannelKey(&sa->xPosition, 3);
  double ax, ay;
  a->shape->GetPosition(&ax, &ay);
  ASSERT_TRUE(Save(doc, Path("source.qzp")));

  // A smaller document whose own object carries the same id, and a step recorded on it.
  Document* target = velmotest::MakeDocument("target", 1.0, 0, 32, 24, 30);
  ASSERT_NE(target, nullptr);
  CurrentDocument = target;
  target->selectedFirst = 0, target->selectedLast = 29;
  target->nextObjectId = FIRST_OBJECT_ID;
  ObjectNode* own = DrawStroke({{5, 5}, {20, 5}}, true, SHAPE_TRANSFORM_BRUSH, "Own");
  ASSERT_EQ(ObjectId(own), idA);
  SelectObjectOnly(own);
  NudgeSelectedObjects(3, 0);
  ASSERT_STREQ(FirstUndoText(target), "Position Change");
  QkScriptAnswerQk(1);  // yes, rescale
  QkFileSpec spec = MakeFileSpecQk(Path("source.qzp").c_str());
  ASSERT_TRUE(ImportProjectFile(spec, 1));
  FreeFileSpecQk(spec);
  QkClearScriptQk();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Do you wish to rescale the objects to fit the document size?");
  // The imported objects stand in front in their file order; the document's own object keeps
  // its id, the imported one that named it took a new one, with its keys.
  ASSERT_EQ(CountListQk(&target->objects), 3);
  ObjectNode* first = FirstInList(&target->objects);
  ObjectNode* importedA = NextInList(first);
  EXPECT_STREQ(first->name, "Imported B");
  EXPECT_STREQ(importedA->name, "Imported A");
  EXPECT_EQ(ObjectId(own), idA);
  EXPECT_EQ(FindObjectById(idA), own);
  EXPECT_NE(ObjectId(importedA), idA);
  EXPECT_NE(ObjectId(importedA), ObjectId(first));
  EXPECT_EQ(FindObjectById(ObjectId(importedA)), importedA);
  EXPECT_NE(FindChannelKey(&static_cast<Shape*>(importedA->shape)->xPosition, 3), nullptr) << "its keys came with it";
  EXPECT_EQ(FindChannelKey(&static_cast<Shape*>(own->shape)->xPosition, 3), nullptr);
  double x, y;
  importedA->shape->GetPosition(&x, &y);
  EXPECT_DOUBLE_EQ(x, ax * 32 / 64);
  EXPECT_DOUBLE_EQ(y, ay * 24 / 48);
  // One undo step takes the import away; the step before it still finds the own object.
  EXPECT_STREQ(FirstUndoText(target), "Import Project");
  UndoLastStep();
  ASSERT_EQ(CountListQk(&target->objects), 1);
  EXPECT_EQ(FirstInList(&target->objects), own);
  UndoLastStep();
  ASSERT_EQ(CountListQk(&target->objects), 1) << "the nudge is undone on the object, not beside it";
  FirstInList(&target->objects)->shape->GetPosition(&x, &y);
  EXPECT_DOUBLE_EQ(x, 12.5);
  RedoLastStep();
  RedoLastStep();
  EXPECT_EQ(CountListQk(&target->objects), 3);
  CurrentDocument = doc;
}

TEST_F(Project, RevertExchangesTheObjectsInOneUndoStepWithTheSamePixels) {
  DrawStroke({{10, 10}, {50, 10}}, false, SHAPE_TRANSFORM_BRUSH, "Saved");
  ASSERT_TRUE(Save(doc, Path("revert.qzp")));
  const auto saved = RenderAt(doc, 0);
  DrawStroke({{10, 30}, {50, 40}}, false, SHAPE_TRANSFORM_BRUSH, "Later");
  NudgeSelectedObjects(5, 5);
  const auto later = RenderAt(doc, 0);
  ASSERT_NE(later, saved);
  Revert();
  EXPECT_EQ(RenderAt(doc, 0), saved);
  EXPECT_EQ(CountListQk(&doc->objects), 1);
  EXPECT_STREQ(FirstUndoText(doc), "Revert");
  UndoLastStep();
  EXPECT_EQ(paintscene::Bytes(Frame()), later);
  EXPECT_EQ(CountListQk(&doc->objects), 2);
  RedoLastStep();
  EXPECT_EQ(paintscene::Bytes(Frame()), saved);
}

// The steps recorded before a Revert still name the objects they changed: undone past the
// Revert, the saved object is moved back, never copied beside itself.
TEST_F(Project, UndoingPastARevertChangesTheObjectsThemselves) {
  ObjectNode* o = DrawStroke({{10, 10}, {50, 10}}, false, SHAPE_TRANSFORM_BRUSH, "Saved");
  ASSERT_TRUE(Save(doc, Path("revert.qzp")));
  const auto saved = RenderAt(doc, 0);
  SelectObjectOnly(o);
  NudgeSelectedObjects(0, 9);
  const auto nudged = RenderAt(doc, 0);
  ASSERT_NE(nudged, saved);
  Revert();
  EXPECT_EQ(RenderAt(doc, 0), saved);
  UndoLastStep();  // the Revert
  EXPECT_EQ(RenderAt(doc, 0), nudged);
  UndoLastStep();  // the nudge
  EXPECT_EQ(CountListQk(&doc->objects), 1) << "no copy of the object beside it";
  EXPECT_EQ(RenderAt(doc, 0), saved);
  RedoLastStep();
  RedoLastStep();
  EXPECT_EQ(CountListQk(&doc->objects), 1);
  EXPECT_EQ(RenderAt(doc, 0), saved);
}

// An object's flags go into the project as the object has them; reading takes only those that
// describe the object, whatever else a file sets.
TEST_F(Project, ObjectFlagsAreWrittenWholeAndReadForWhatDescribesTheObject) {
  ObjectNode* o = DrawStroke({{10, 10}, {50, 10}}, false, SHAPE_TRANSFORM_BRUSH, "Flagged");
  o->flags |= OBJECT_CACHE_VALID | OBJECT_SHADOW_ON;
  const ULONG written = o->flags;
  ASSERT_NE(written & ~(ULONG)(OBJECT_SELECTION | OBJECT_SELECTED | OBJECT_AUTO_DURATION | OBJECT_VISIBLE | OBJECT_SHADOW_ON), 0u)
      << "the object carries bits of the program's own";
  ASSERT_TRUE(Save(doc, Path("flags.qzp")));
  std::string bytes = Bytes(Path("flags.qzp"));
  const size_t objt = bytes.find("OBJT");
  ASSERT_NE(objt, std::string::npos);
  size_t at = objt + 8 + strlen("Flagged") + 1;
  if (at & 1) ++at;
  auto longAt = [&](size_t i) {
    return (ULONG)(UBYTE)bytes[i] << 24 | (ULONG)(UBYTE)bytes[i + 1] << 16 | (ULONG)(UBYTE)bytes[i + 2] << 8 | (UBYTE)bytes[i + 3];
  };
  EXPECT_EQ(longAt(at), written) << "as the object has them";
  EXPECT_EQ((LONG)longAt(at + 4), ObjectId(o));
  // A file that sets every bit: the object takes the ones that describe it.
  for (int i = 0; i < 4; ++i) bytes[at + i] = (char)0xff;
  bytes[at + 3] = (char)(0xff & ~OBJECT_SELECTION);
  velmotest::WriteWholeFile(Path("every-bit.qzp"), bytes);
  Document* again = Open(Path("every-bit.qzp"));
  ASSERT_NE(again, nullptr);
  ObjectNode* read = FirstInList(&again->objects);
  ASSERT_NE(read, nullptr);
  const ULONG described = OBJECT_SELECTED | OBJECT_AUTO_DURATION | OBJECT_VISIBLE | OBJECT_SHADOW_ON;
  EXPECT_EQ(read->flags & described, described);
  EXPECT_FALSE(read->flags & OBJECT_SELECTION);
  EXPECT_FALSE(read->flags & OBJECT_KEPT_BY_ID) << "the program's own bits are never the file's";
  EXPECT_FALSE(read->flags & OBJECT_MEMBER_RESTORED);
  EXPECT_FALSE(read->flags & 0xfffff800u);
  CurrentDocument = doc;
}

// --- Damaged files ----------------------------------------------------------------------------

TEST_F(Project, EveryDamagedFixtureIsRefusedAndLeavesNothing) {
  const std::string folder = std::string(VELMO_TEST_FIXTURES) + "/project";
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".qzp") names.push_back(e.path().filename().string());
  ASSERT_GE(names.size(), 5u);
  for (const std::string& name : names) {
    messages.clear();
    LONG isProject = 0;
    EXPECT_EQ(Open(folder + "/" + name, &isProject), nullptr) << name;
    EXPECT_EQ(isProject, 1) << name;
    EXPECT_EQ(messages, std::vector<std::string>{"Bad File Format!!"}) << name;
    // An import takes no edited frames: their damage does not keep it from the objects.
    if (name == "frame_count_past_chunk.qzp") continue;
    // Imported into a document, the same file leaves it as it was.
    DrawStroke({{10, 10}, {20, 10}}, false);
    const LONG objects = CountListQk(&doc->objects);
    const auto frame = RenderAt(doc, 0);
    messages.clear();
    QkFileSpec spec = MakeFileSpecQk((folder + "/" + name).c_str());
    EXPECT_EQ(ImportProjectFile(spec, 1), 0) << name;
    FreeFileSpecQk(spec);
    EXPECT_EQ(messages, std::vector<std::string>{"Bad File Format!!"}) << name;
    EXPECT_EQ(CountListQk(&doc->objects), objects) << name;
    EXPECT_EQ(RenderAt(doc, 0), frame) << name;
  }
  EXPECT_EQ(CurrentDocument, doc);
  EXPECT_FALSE(OptionFlags & OPT_READING_PROJECT);
}

TEST_F(Project, ANewerVersionIsRefusedWithItsOwnMessage) {
  ASSERT_TRUE(Save(doc, Path("newer.qzp")));
  std::string bytes = Bytes(Path("newer.qzp"));
  // The header's minor version (big-endian, after VDOC, the 4 unused bytes, VLMO and its
  // length) from 11 to 12.
  ASSERT_EQ(bytes.substr(8, 4), "VLMO");
  bytes[16 + 7] = 12;
  velmotest::WriteWholeFile(Path("newer.qzp"), bytes);
  EXPECT_EQ(Open(Path("newer.qzp")), nullptr);
  EXPECT_EQ(messages, std::vector<std::string>{"This project was saved with a newer version of Velmo.\nI cannot load this file."});
}

TEST_F(Project, FilesThatAreNoProjectsAreNotTakenForOnes) {
  velmotest::WriteWholeFile(Path("movie.qzp"), "RIFF....AVI LIST");
  LONG isProject = 1;
  EXPECT_EQ(Open(Path("movie.qzp"), &isProject), nullptr);
  EXPECT_EQ(isProject, 0);
  EXPECT_EQ(Open(Path("missing.qzp"), &isProject), nullptr);
  EXPECT_EQ(isProject, 0);
  EXPECT_TRUE(messages.empty()) << "footage is opened as footage, without a word";
}

// --- Saves that stop midway ---------------------------------------------------------------

TEST_F(Project, AFailingWriteLeavesTheLastGoodProjectAndSaysSo) {
  for (int i = 0; i < 20; ++i) DrawStroke({{2.0 + i, 2}, {60.0 - i, 45}}, false);
  ASSERT_TRUE(Save(doc, Path("good.qzp")));
  const std::string good = Bytes(Path("good.qzp"));
  ASSERT_GT(good.size(), 4000u);
  DrawStroke({{1, 1}, {63, 47}}, false);
  ASSERT_TRUE(doc->flags & DOC_CHANGED);
  // The file system takes only part of the new file.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 2000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ok = Save(doc, Path("good.qzp"));
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Bytes(Path("good.qzp")), good) << "the old project is intact";
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Save failed", 0), 0u) << messages[0];
  EXPECT_TRUE(doc->flags & DOC_CHANGED) << "still unsaved";
  // Nothing half-written is left beside it.
  for (const auto& e : std::filesystem::directory_iterator(home.path()))
    EXPECT_TRUE(e.path().filename() == "good.qzp" || e.is_directory()) << e.path();
}

// Run as a child process by the test below: saves a large project and is killed by the
// file-size limit in the middle of the write.
TEST_F(Project, ChildSavesUntilItIsKilled) {
  const char* target = getenv("VELMO_CHILD_SAVE");
  if (!target) GTEST_SKIP() << "only as the child of KilledWhileSaving";
  for (int i = 0; i < 20; ++i) DrawStroke({{2.0 + i, 2}, {60.0 - i, 45}}, false);
  DrawStroke({{1, 1}, {63, 47}}, false);
  rlimit small{2000, 2000};
  signal(SIGXFSZ, SIG_DFL);
  setrlimit(RLIMIT_FSIZE, &small);
  Save(doc, target);
  _exit(0);  // not reached: the write past the limit ends the process
}

TEST_F(Project, AProcessKilledWhileSavingLeavesTheLastGoodProject) {
  for (int i = 0; i < 20; ++i) DrawStroke({{2.0 + i, 2}, {60.0 - i, 45}}, false);
  ASSERT_TRUE(Save(doc, Path("good.qzp")));
  const std::string good = Bytes(Path("good.qzp"));
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VELMO_CHILD_SAVE", Path("good.qzp").c_str(), 1);
    // What the child makes for itself goes with this test's folder.
    mkdir(Path("child").c_str(), 0700);
    setenv("TMPDIR", Path("child").c_str(), 1);
    execl(self, self, "--gtest_filter=Project.ChildSavesUntilItIsKilled", (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(Bytes(Path("good.qzp")), good) << "the old project is intact";
  // It still opens, and the next save clears what the dead one left.
  Document* again = Open(Path("good.qzp"));
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(Save(again, Path("good.qzp")));
  EXPECT_EQ(Bytes(Path("good.qzp")), good);
  for (const auto& e : std::filesystem::directory_iterator(home.path()))
    EXPECT_TRUE(e.path().filename() == "good.qzp" || e.is_directory()) << e.path();
}

}  // namespace
