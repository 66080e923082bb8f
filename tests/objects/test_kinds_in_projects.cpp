// Every kind of paint object and selection operation as the user meets it: made by its command
// or as its tool makes it, saved in a project and reopened to the same pictures and the same
// bytes, undone in one step and redone. Clone sources come back with their documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "document/document_strings.h"
#include "engine/clonesource.h"
#include "engine/gradient.h"
#include "objects/commands.h"
#include "objects/curve.h"
#include "objects/fill.h"
#include "objects/operation.h"
#include "qk_drive.h"
#include "support/paint_scene.h"
#include "project_trip.h"

using namespace paintscene;

namespace {

bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The parameter palettes (Feather 19, Expand 21, Contract 22) answered with a value and OK.
struct Answer {
  LONG paletteId = 0;
  double value = 0;
};
Answer gAnswer;
void AnswerPalette(void*, QkPalette* palette, int event) {
  if (event != QK_EV_SHOWN || PaletteIdQk(palette) != gAnswer.paletteId) return;
  QkSimulateGadgetQk(palette, 1, gAnswer.value, 0);
  QkSimulateClickQk(palette, 5000);
}

class KindsInProjects : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    InstallDocumentServices();
    UseBrush(BRUSH_ELLIPTICAL, 5);
    // Over footage, as a project reopens it: a short movie.
    const std::string movie = home.file("plate.avi");
    if (!Sh("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 12 -c:v mjpeg '" + movie +
            "'"))
      GTEST_SKIP() << "ffmpeg could not make footage";
    ASSERT_NE(OpenFootage(movie, 0), nullptr);
    savedLevels = UndoLevels;
    UndoLevels = 16;
    QkSetPaletteWatchQk(AnswerPalette, nullptr);
    FreeGradientTags(&CurrentGradient);
    const double black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    GradientAddColorTag(&CurrentGradient, 0, black);
    GradientAddColorTag(&CurrentGradient, 1, white);
    savedClone = CurrentCloneSettings;
  }
  void TearDown() override {
    QkSetPaletteWatchQk(nullptr, nullptr);
    gAnswer = Answer{};
    FreeGradientTags(&CurrentGradient);
    CurrentGradient.type = CurrentGradient.direction = 0;
    if (doc) {
      while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
      ClearDocumentUndo(doc);
    }
    for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ;) {
      Node* next = n->ln_Succ;
      if (reinterpret_cast<Document*>(n) != doc) projecttrip::Close(reinterpret_cast<Document*>(n));
      n = next;
    }
    CurrentCloneSettings = savedClone;
    CurrentCloneRecord = &CurrentCloneSettings;
    CurrentDocument = doc;
    UndoLevels = savedLevels;
    PaintSource = PAINT_SOLID;
    PaintScene::TearDown();
  }

 public:
  // A finished shape as its tool leaves it: rendered, cached and recorded as a new object.
  void Finish(ObjectNode* node, bool record) {
    ShapeOf(node)->Rebuild();
    ShapeOf(node)->Render(NO_BUDGET, 0);
    RefreshObjectNode(node, 1);
    InvalidateObjectCache(node);
    RestoreFrameBuffers();
    if (record) RecordObjectUndo(node->name, node, SNAPSHOT_CREATED);
  }
  void Fresh() {
    ResetDirtyRects();
    ClearBuffers();
    ResetBrushDabPosition();
  }
  // A closed curve through the points, filled, keyed to another place at frame 10; as a
  // selection object it selects its inside.
  CurveShape* Rect(const char* name, double x0, double y0, double x1, double y1, bool selection, bool record,
                   ULONG flags = SHAPE_FILLED | SHAPE_CLOSED) {
    Fresh();
    ObjectNode* node = CreateObjectNode(name, 1, 1);
    if (selection) node->flags |= OBJECT_SELECTION;
    auto* c = new CurveShape(node, flags);
    for (auto [x, y] : std::vector<std::pair<double, double>>{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) c->AddPoint(x, y);
    c->time = 10;
    c->SetPosition(c->positionX + 6, c->positionY + 3);
    c->time = 0;
    Finish(node, record);
    return c;
  }
  // A stroked curve with a curved middle segment.
  void Arch(bool record) {
    Fresh();
    ObjectNode* node = CreateObjectNode("Curve", 1, 1);
    auto* c = new CurveShape(node, SHAPE_TRANSFORM_BRUSH);
    for (auto [x, y] : std::vector<std::pair<double, double>>{{6, 40}, {30, 8}, {58, 40}}) c->AddPoint(x, y);
    c->SetPointKind(1, CURVE_KIND_CURVED);
    c->SetTangents(1, 20, 8, 40, 8);
    Finish(node, record);
  }
  void Eraser(LONG mode) {
    Fresh();
    ObjectNode* node = CreateObjectNode("Eraser", 1, 1);
    auto* e = new EraserShape(node, SHAPE_TRANSFORM_BRUSH);
    e->SetMode(mode);
    for (auto [x, y] : std::vector<std::pair<double, double>>{{4, 20}, {30, 24}, {60, 12}}) e->AddPoint(x, y, 65535, nullptr);
    e->Rebuild();
    RefreshObjectNode(node, 1);
    InvalidateObjectCache(node);
    RestoreFrameBuffers();
    RecordObjectUndo(node->name, node, SNAPSHOT_CREATED);
  }
  void Wand(bool selection) {
    Fresh();
    ObjectNode* node = CreateObjectNode(selection ? "Magic Wand" : "Flood Fill", 1, 1);
    if (selection) node->flags |= OBJECT_SELECTION;
    auto* w = new WandShape(node, 0);
    w->gestureX = 20, w->gestureY = 20;
    w->SetSeedPoint(20, 20);
    w->SetTolerance(0.2);
    Finish(node, true);
  }
  void Operation(LONG kind, LONG paletteId = 0, double value = 0) {
    gAnswer = Answer{paletteId, value};
    ASSERT_NE(CreateOperationObject(kind), nullptr);
  }
  void GradientFill(LONG type) {
    CurrentGradient.type = type;
    PaintSource = PAINT_GRADIENT;
    ASSERT_EQ(CreateFillObject(), 1);
    PaintSource = PAINT_SOLID;
    auto* f = static_cast<FillShape*>(ShapeOf(doc->currentObject));
    ASSERT_NE(f->gradient, nullptr);
  }

  // A selected stroke, as Make Curve finds it.
  void Stroke() {
    Fresh();
    ObjectNode* node = CreateObjectNode("Stroke", 1, 1);
    auto* st = new StrokeShape(node, SHAPE_TRANSFORM_BRUSH);
    for (auto [x, y] : std::vector<std::pair<double, double>>{{8, 36}, {20, 12}, {34, 8}, {48, 20}, {56, 40}})
      st->AddPoint(x, y, 65535, nullptr);
    st->Rebuild();
    RefreshObjectNode(node, 1);
    InvalidateObjectCache(node);
    RestoreFrameBuffers();
    DeselectAllObjects();
    node->flags |= OBJECT_SELECTED;
  }
  void Selection() { Rect("Selection", 10, 8, 40, 30, true, false); }
  void RedRect() { Rect("Red", 5, 5, 50, 40, false, false); }
  Document* Doc() const { return doc; }

 protected:
  LONG savedLevels = 0;
  CloneRecord savedClone{};
};

struct Case {
  const char* name;
  const char* step;                                  // the undo step it records
  std::function<void(KindsInProjects&)> before;      // what it works on, saved too, not recorded
  std::function<void(KindsInProjects&)> run;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class EachKind : public KindsInProjects, public ::testing::WithParamInterface<Case> {};

void Nothing(KindsInProjects&) {}

const Case kCases[] = {
    {"Curve", "Curve", Nothing, [](KindsInProjects& k) { k.Arch(true); }},
    {"MakeCurve", "Make Curve", [](KindsInProjects& k) { k.Stroke(); }, [](KindsInProjects&) { MakeCurve(); }},
    {"EraserPaint", "Eraser", [](KindsInProjects& k) { k.RedRect(); }, [](KindsInProjects& k) { k.Eraser(ERASER_PAINT); }},
    {"EraserErase", "Eraser", [](KindsInProjects& k) { k.RedRect(); }, [](KindsInProjects& k) { k.Eraser(ERASER_ERASE); }},
    {"Fill", "Fill", Nothing, [](KindsInProjects&) {
       PaintOpacity = 0.5;
       ASSERT_EQ(CreateFillObject(), 1);
     }},
    {"FillInSelection", "Fill", [](KindsInProjects& k) { k.Selection(); }, [](KindsInProjects&) { ASSERT_EQ(CreateFillObject(), 1); }},
    {"FloodFill", "Flood Fill", [](KindsInProjects& k) { k.RedRect(); }, [](KindsInProjects& k) { k.Wand(false); }},
    {"MagicWand", "Magic Wand", [](KindsInProjects& k) { k.RedRect(); }, [](KindsInProjects& k) { k.Wand(true); }},
    {"LinearGradient", "Fill", Nothing, [](KindsInProjects& k) { k.GradientFill(GRADIENT_LINEAR); }},
    {"RadialGradient", "Fill", Nothing, [](KindsInProjects& k) { k.GradientFill(GRADIENT_RADIAL); }},
    {"AngularGradient", "Fill", Nothing, [](KindsInProjects& k) { k.GradientFill(GRADIENT_ANGULAR); }},
    {"SpiralGradient", "Fill", Nothing, [](KindsInProjects& k) { k.GradientFill(GRADIENT_SPIRAL); }},
    {"InvertSelection", "Invert Selection", [](KindsInProjects& k) { k.Selection(); }, [](KindsInProjects& k) { k.Operation(OP_INVERT_SELECTION); }},
    {"SelectAll", "Select All", Nothing, [](KindsInProjects& k) { k.Operation(OP_SELECT_ALL); }},
    {"SelectionNone", "Selection None", [](KindsInProjects& k) { k.Selection(); }, [](KindsInProjects& k) { k.Operation(OP_SELECTION_NONE); }},
    {"Cut", "Cut", [](KindsInProjects& k) { k.RedRect(), k.Selection(); },
     [](KindsInProjects& k) { k.Operation(OP_CUT); }},
    {"Feather", "Feather Selection", [](KindsInProjects& k) { k.Selection(); },
     [](KindsInProjects& k) { k.Operation(OP_FEATHER_SELECTION, 19, 4); }},
    {"Expand", "Expand Selection", [](KindsInProjects& k) { k.Selection(); }, [](KindsInProjects& k) { k.Operation(OP_EXPAND_SELECTION, 21, 3); }},
    {"Contract", "Contract Selection", [](KindsInProjects& k) { k.Selection(); },
     [](KindsInProjects& k) { k.Operation(OP_CONTRACT_SELECTION, 22, 2); }},
};

TEST_P(EachKind, UndoInOneStepSaveAndReopen) {
  const std::vector<double> frames = {0, 10};
  GetParam().before(*this);
  const auto after = projecttrip::CheckUndoStep(doc, GetParam().step, [this] { GetParam().run(*this); }, frames);
  if (Document* again = projecttrip::CheckReopen(doc, home, after, frames)) projecttrip::Close(again);
  CurrentDocument = doc;
}

INSTANTIATE_TEST_SUITE_P(Each, EachKind, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// --- Clone sources ------------------------------------------------------------------------

class CloneSourcesInProjects : public KindsInProjects {
 protected:
  void SetUp() override {
    KindsInProjects::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    KeyframeDefaults |= 0x200;  // the clone source point: animated
    if (!Sh("command -v oiiotool")) GTEST_SKIP() << "oiiotool is not installed";
    for (int i = 1; i <= 12; ++i)
      ASSERT_TRUE(Sh("oiiotool --pattern fill:topleft=0," + std::to_string(0.05 * i) + ",0:topright=1,0,0:bottomleft=0,0,1:"
                     "bottomright=1,1," + std::to_string(0.05 * i) + " 64x48 3 -d uint8 -o '" +
                     home.file("c.00" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png") + "'"));
    ASSERT_TRUE(Sh("oiiotool --pattern checker:width=5:height=3:color1=0.9,0.1,0.4:color2=0.2,0.8,0.3 64x48 3 -d uint8 -o '" +
                   home.file("other.png") + "'"));
    ASSERT_NE(OpenFootage(home.file("c.0001.png"), 1), nullptr);
    QkFileSpec spec = MakeFileSpecQk(home.file("other.png").c_str());
    other = OpenDocumentFile(spec, 0);
    FreeFileSpecQk(spec);
    ASSERT_NE(other, nullptr);
    CurrentDocument = doc;
  }

 public:
  // A filled rectangle painting from the clone source, its gesture begun at (30, 20), as the
  // tool leaves it; its source point keyed elsewhere at frame 10.
  void CloneRect(LONG source, Document* from) {
    CurrentCloneSettings.sourceDocument = from;
    CurrentCloneSettings.sourceX = 12, CurrentCloneSettings.sourceY = 9;
    CurrentCloneSettings.anchorX = 30, CurrentCloneSettings.anchorY = 20;
    // This document's footage two frames on, following the time; the other document's still.
    CurrentCloneSettings.sourceTime = from == doc ? 2 : 0;
    CurrentCloneSettings.flags = CLONE_ANCHORED | (from == doc ? (ULONG)CLONE_FOLLOWS_TIME : 0u);
    PaintSource = source;
    Fresh();
    ObjectNode* node = CreateObjectNode("Clone", 1, 1);
    auto* c = new CurveShape(node, SHAPE_FILLED | SHAPE_CLOSED);
    PaintSource = PAINT_SOLID;
    for (auto [x, y] : std::vector<std::pair<double, double>>{{25, 15}, {50, 15}, {50, 40}, {25, 40}}) c->AddPoint(x, y);
    c->gestureX = 30, c->gestureY = 20;
    c->time = 10;
    c->SetCloneSource(from, 20, 4);
    c->time = 0;
    Finish(node, true);
  }
  Document* other = nullptr;
};

struct CloneCase {
  const char* name;
  LONG source;
  bool otherDocument;
  friend void PrintTo(const CloneCase& c, std::ostream* os) { *os << c.name; }
};

class CloneKinds : public CloneSourcesInProjects, public ::testing::WithParamInterface<CloneCase> {};

// Undone and redone; then saved, closed with its source, and reopened with the source the
// project opens again: numbered alike, the project saves to the same bytes.
TEST_P(CloneKinds, UndoInOneStepSaveAndReopenWithTheSource) {
  const std::vector<double> frames = {0, 4, 10};
  Document* from = GetParam().otherDocument ? other : doc;
  const auto after = projecttrip::CheckUndoStep(doc, "Clone", [&] { CloneRect(GetParam().source, from); }, frames);
  Document* again = projecttrip::CheckReopen(doc, home, after, frames, [&] {
    projecttrip::Close(doc);
    doc = nullptr;
    projecttrip::Close(other);
    other = nullptr;
  });
  doc = again;
  CurrentDocument = doc;
}

INSTANTIATE_TEST_SUITE_P(Each, CloneKinds,
                         ::testing::Values(CloneCase{"RubThrough", PAINT_RUBTHROUGH, false},
                                           CloneCase{"Clone", PAINT_CLONE, false},
                                           CloneCase{"CloneAligned", PAINT_CLONE_ALIGNED, false},
                                           CloneCase{"RubThroughOther", PAINT_RUBTHROUGH, true},
                                           CloneCase{"CloneOther", PAINT_CLONE, true},
                                           CloneCase{"CloneAlignedOther", PAINT_CLONE_ALIGNED, true}),
                         [](const ::testing::TestParamInfo<CloneCase>& info) { return std::string(info.param.name); });

TEST_F(CloneSourcesInProjects, AProjectKeepsOneChunkPerSourceDocumentAndReopensThem) {
  CloneRect(PAINT_CLONE, other);
  ASSERT_TRUE(projecttrip::Save(doc, home.file("p.qzp")));
  const std::string bytes = velmotest::ReadWholeFile(home.file("p.qzp"));
  size_t chunks = 0;
  for (size_t at = bytes.find("CDOC"); at != std::string::npos; at = bytes.find("CDOC", at + 4)) ++chunks;
  EXPECT_EQ(chunks, 1u) << "the other document, not this one";
  const LONG open = CountListQk(&OpenDocumentList);
  Document* again = projecttrip::Open(home.file("p.qzp"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(CountListQk(&OpenDocumentList), open + 2) << "the project and its clone source";
  ObjectNode* o = FirstInList(&again->objects);
  ASSERT_NE(o, nullptr);
  Shape* s = ShapeOf(o);
  ASSERT_NE(s->clone, nullptr);
  Document* source = s->clone->sourceDocument;
  ASSERT_NE(source, nullptr);
  EXPECT_NE(source, other) << "the document the chunk opened";
  EXPECT_NE(source, again);
  EXPECT_EQ(source->width, other->width);
  EXPECT_TRUE(FileSpecCompareQk(source->clip->fileSpec, other->clip->fileSpec));
}

// A project moved to another folder with its footage and its clone source's: both are found
// beside it (the clone source was looked for inside the project file's name, as if it were a
// folder, and its objects lost their source with "couldn't be found"), and the frames show
// what they showed.
TEST_F(CloneSourcesInProjects, AProjectMovedWithItsFootageFindsItsCloneSourceBesideIt) {
  CloneRect(PAINT_CLONE, other);
  doc->currentObject = nullptr;
  ASSERT_TRUE(projecttrip::Save(doc, home.file("p.qzp")));
  const projecttrip::Picture before = projecttrip::Render(doc, 4);
  projecttrip::Close(doc);
  doc = nullptr;
  projecttrip::Close(other);
  other = nullptr;
  const std::string moved = home.file("moved");
  std::filesystem::create_directories(moved);
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "p.qzp" || name == "other.png" || name.rfind("c.0", 0) == 0)
      std::filesystem::rename(entry.path(), moved + "/" + name);
  }
  std::vector<std::string> messages;
  QkSetMessageSinkQk([](void* user, const char* text, int) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
                     &messages, 0);
  Document* again = projecttrip::Open(moved + "/p.qzp");
  QkSetMessageSinkQk(nullptr, nullptr, 1);
  ASSERT_NE(again, nullptr);
  doc = again;
  EXPECT_TRUE(messages.empty()) << messages.front();
  ASSERT_NE(FirstInList(&again->objects), nullptr);
  CloneRecord* clone = ShapeOf(FirstInList(&again->objects))->clone;
  ASSERT_NE(clone, nullptr) << "the object keeps its source";
  ASSERT_NE(clone->sourceDocument, nullptr);
  EXPECT_STREQ(FileSpecToDosQk(clone->sourceDocument->clip->fileSpec), (moved + "/other.png").c_str());
  EXPECT_EQ(std::string(FileSpecToDosQk(again->clip->fileSpec)).rfind(moved + "/c.0", 0), 0u) << "the footage too";
  // The footage is the sequence it was, with its frame table (the reader once read the
  // footage's record from the wrong place and lost both).
  EXPECT_TRUE(again->clip->isSequence);
  EXPECT_EQ(again->clip->frameTableCount, 12);
  const projecttrip::Picture after = projecttrip::Render(again, 4);
  EXPECT_TRUE(after == before) << projecttrip::FirstDifference(after, before);
  CurrentDocument = doc;
}

TEST_F(CloneSourcesInProjects, AMissingSourceDocumentIsSaidAndTheProjectStillOpens) {
  CloneRect(PAINT_CLONE, other);
  ASSERT_TRUE(projecttrip::Save(doc, home.file("p.qzp")));
  ASSERT_EQ(std::remove(home.file("other.png").c_str()), 0);
  std::vector<std::string> messages;
  QkSetMessageSinkQk([](void* user, const char* text, int) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
                     &messages, 0);
  Document* again = projecttrip::Open(home.file("p.qzp"));
  QkSetMessageSinkQk(nullptr, nullptr, 1);
  ASSERT_NE(again, nullptr) << "the objects are read without their source";
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "A document used as a clone source couldn't be found!\nSome objects may not load correctly");
  ASSERT_NE(FirstInList(&again->objects), nullptr);
}

// A sequence cloned from comes back as the project knew it: its frame table and frame count,
// though a file has joined it since.
TEST_F(CloneSourcesInProjects, ASequenceSourceReopensWithItsFrameTableAndCount) {
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(Sh("oiiotool --pattern constant:color=0.1," + std::to_string(0.2 * i) + ",0.3 64x48 3 -d uint8 -o '" +
                   home.file("s.000" + std::to_string(i) + ".png") + "'"));
  QkFileSpec spec = MakeFileSpecQk(home.file("s.0001.png").c_str());
  Document* sequence = OpenDocumentFile(spec, 1);
  FreeFileSpecQk(spec);
  ASSERT_NE(sequence, nullptr);
  ASSERT_TRUE(sequence->clip->isSequence);
  ASSERT_EQ(sequence->clip->frameTableCount, 3);
  CurrentDocument = doc;
  CloneRect(PAINT_CLONE, sequence);
  ASSERT_TRUE(projecttrip::Save(doc, home.file("p.qzp")));
  ASSERT_TRUE(Sh("cp '" + home.file("s.0003.png") + "' '" + home.file("s.0004.png") + "'"));
  Document* again = projecttrip::Open(home.file("p.qzp"));
  ASSERT_NE(again, nullptr);
  Shape* s = ShapeOf(FirstInList(&again->objects));
  ASSERT_NE(s->clone, nullptr);
  Document* source = s->clone->sourceDocument;
  ASSERT_NE(source, nullptr);
  ASSERT_NE(source, sequence) << "the document the chunk opened";
  ASSERT_TRUE(source->clip->isSequence);
  ASSERT_EQ(source->clip->frameTableCount, 3) << "the table the project kept";
  for (LONG i = 0; i < 3; ++i) EXPECT_EQ(source->clip->frameTable[i], i + 1);
  EXPECT_EQ(source->clip->frames, 3);
  EXPECT_EQ(source->timeRange.last, 2);
  // Nothing clones from the sequences any more: they close without asking.
  for (Document* d : {doc, again})
    while (!IsListEmpty(&d->objects)) FreeObjectNode(FirstInList(&d->objects));
}

// --- Hostile bodies -----------------------------------------------------------------------

// Ids and tags as shape bodies store them, trusted no more than the rest of a file: found by
// fuzzing (tests/fixtures/hostile/) or made here by changing the ids of a saved project.
class HostileBodies : public KindsInProjects {
 protected:
  // A project of the hostile set, opened beside its footage (the path it stores names a
  // folder no machine has).
  Document* OpenHostile(const std::string& name) {
    const std::string folder = home.file("hostile");
    std::filesystem::create_directories(folder);
    for (const std::string& f : {name, std::string("plate.avi")})
      std::filesystem::copy_file(std::string(VELMO_TEST_FIXTURES) + "/hostile/" + f, folder + "/" + f,
                                 std::filesystem::copy_options::overwrite_existing);
    return projecttrip::Open(folder + "/" + name);
  }
  // Opened, the project saves and reopens to the same picture, and saves again to the same
  // bytes; every object's ids stay usable throughout.
  void CheckStable(Document* opened) {
    ASSERT_NE(opened, nullptr);
    ExpectUsableIds(opened);
    const projecttrip::Picture picture = projecttrip::Render(opened, 0);
    Document* again = projecttrip::CheckReopen(opened, home, {picture}, {0});
    ASSERT_NE(again, nullptr);
    ExpectUsableIds(again);
    projecttrip::Close(again);
    projecttrip::Close(opened);
    CurrentDocument = doc;
  }
  // No id below 0 in the document's channels, and no object id (1000 and up) twice.
  static void ExpectUsableIds(Document* d) {
    std::set<LONG> seen;
    std::function<void(Channel*)> walk = [&](Channel* group) {
      for (MinNode* n = group->children.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
        Channel* c = reinterpret_cast<Channel*>(n);
        EXPECT_GE(c->id, 0) << (c->name ? c->name : "?");
        if (c->id >= FIRST_OBJECT_ID) { EXPECT_TRUE(seen.insert(c->id).second) << "id " << c->id << " twice"; }
        walk(c);
      }
    };
    walk(&d->channels);
  }
  // The file with the big-endian long `from` (found exactly once) replaced by `to`.
  static std::string Patched(std::string bytes, LONG from, LONG to) {
    auto be = [](LONG v) {
      const ULONG u = (ULONG)v;
      return std::string{(char)(u >> 24), (char)(u >> 16), (char)(u >> 8), (char)u};
    };
    const std::string a = be(from);
    const size_t at = bytes.find(a);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(bytes.find(a, at + 1), std::string::npos) << from << " is not found once only";
    if (at != std::string::npos) bytes.replace(at, 4, be(to));
    return bytes;
  }
  static std::vector<LONG> PointIds(Document* d) {
    std::vector<LONG> ids;
    CurrentDocument = d;
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
      if (ShapeOf(o)->kind == SHAPE_KIND_CURVE) {
        auto* c = static_cast<CurveShape*>(ShapeOf(o));
        for (LONG i = 0; i < c->GetPointCount(); ++i) ids.push_back(c->PointAt(i)->group.id);
      }
    return ids;
  }
  static std::vector<LONG> ColorTagIds(Document* d) {
    std::vector<LONG> ids;
    CurrentDocument = d;
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
      if (Gradient* g = ShapeOf(o)->gradient)
        for (Node* n = g->colorTags.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
          ids.push_back(reinterpret_cast<GradientColorTag*>(n)->group.id);
    return ids;
  }
};

// A curve point stored with the id -5 saved as the path "#-5", which the reader refuses, so
// the next channel chunk landed on the point before (its Y of 40 became 0); two opacity tags
// of one object stored with one id both kept it, and the second tag's chunks went to the
// first. Such ids are refused, and the groups numbered afresh once the file is read.
TEST_F(HostileBodies, IdsBelowZeroOrTwiceInAnObjectAreGivenFreshOnes) {
  for (const char* name : {"project_negative_point_id.qzp", "project_duplicate_tag_id.qzp"}) {
    SCOPED_TRACE(name);
    CheckStable(OpenHostile(name));
  }
  Document* curve = OpenHostile("project_negative_point_id.qzp");
  ASSERT_NE(curve, nullptr);
  const std::vector<LONG> points = PointIds(curve);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(std::vector<LONG>(points.begin(), points.begin() + 3), (std::vector<LONG>{1007, 1008, 1009}))
      << "the ids that could be taken are kept";
  EXPECT_GT(points[3], 1009) << "the refused one comes after every id of the file";
  projecttrip::Close(curve);
  CurrentDocument = doc;
}

// The same faults in a project saved here, its ids changed afterwards: a point's, a colour
// tag's and the object's own below zero, and a second point and tag with the first one's id.
TEST_F(HostileBodies, IdsChangedInASavedProjectReopenStable) {
  // A filled curve (three points) painted with a gradient of two colour tags.
  PaintSource = PAINT_GRADIENT;
  Rect("Curve", 6, 6, 50, 40, false, false);
  PaintSource = PAINT_SOLID;
  ObjectNode* node = doc->currentObject ? doc->currentObject : FirstInList(&doc->objects);
  ASSERT_NE(node, nullptr);
  ASSERT_NE(ShapeOf(node)->gradient, nullptr);
  doc->currentObject = nullptr;  // the header would hold its id as well
  ASSERT_TRUE(projecttrip::Save(doc, home.file("saved.qzp")));
  const std::string saved = velmotest::ReadWholeFile(home.file("saved.qzp"));
  const std::vector<LONG> points = PointIds(doc), tags = ColorTagIds(doc);
  CurrentDocument = doc;
  ASSERT_GE(points.size(), 3u);
  ASSERT_EQ(tags.size(), 2u);
  const struct {
    const char* fault;
    LONG from, to;
  } cases[] = {
      {"a point's id below zero", points[1], -7},
      {"a second point with the first one's id", points[2], points[0]},
      {"a colour tag's id below zero", tags[0], -3},
      {"a second colour tag with the first one's id", tags[1], tags[0]},
      {"the object's id below zero", ObjectId(node), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string path = home.file("changed.qzp");
    velmotest::WriteWholeFile(path, Patched(saved, c.from, c.to));
    CheckStable(projecttrip::Open(path));
  }
}

// A gradient tag whose channel chunks name it nowhere (its channels animated, as the
// program's keyframe defaults make them) kept the reader's placeholder position 2.0 and was
// saved with it; reopened, the tags changed order and the next save differed. Tags are made
// empty, so such a tag keeps its own values: position 0, black.
TEST_F(HostileBodies, ATagWhoseChunksNeverComeKeepsItsOwnValues) {
  KeyframeDefaults = 0xFFFFFFFF;
  Document* d = OpenHostile("project_gradient_tag_unresolved.qzp");
  ASSERT_NE(d, nullptr);
  CurrentDocument = d;
  Gradient* g = nullptr;
  for (ObjectNode* o = NextObject(nullptr); o && !g; o = NextObject(o)) g = ShapeOf(o)->gradient;
  ASSERT_NE(g, nullptr);
  std::vector<std::pair<LONG, double>> colors;
  for (Node* n = g->colorTags.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    auto* t = reinterpret_cast<GradientColorTag*>(n);
    colors.push_back({t->group.id, t->position});
    if (t->group.id == 1058) { EXPECT_EQ(std::vector<double>(t->color, t->color + 3), (std::vector<double>{0, 0, 0})); }
  }
  EXPECT_EQ(colors, (std::vector<std::pair<LONG, double>>{{1058, 0.0}, {1059, 0.4}, {1060, 1.0}}))
      << "1058, whose chunks name another tag, in its own place";
  CheckStable(d);
}

}  // namespace
