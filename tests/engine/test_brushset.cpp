// Brush set files (reading good and damaged sets, the exact text written, safe names and
// safe saving, the folder scan, the default set) and the binary brush record.
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine_services.h"
#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "core/stringids.h"
#include "engine/brushset.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

// Exercises brush set text files and the binary brush record against real files in the test's own
// user folder. BrushSetTest starts the library and empties the global lists; a test then puts a
// file into the Brushes folder, loads or saves through the engine, and inspects BrushList,
// CurrentBrush, BrushSetName and the files left behind. Messages shown to the user land in
// gMessages, so a test can demand an exact text or silence. BrushRecordTest adds writing and
// reading single records through a file of its own.
std::vector<std::string> gMessages;

// Reads from the engine fixture folder; tests that use the hostile folder build that path
// themselves.
std::string Fixture(const std::string& name) { return velmotest::ReadWholeFile(std::string(VELMO_TEST_FIXTURES) + "/engine/" + name); }

class BrushSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gMessages.clear();
    InstallEngineServices();
    ASSERT_NE(velmotest::StartLibrary(ProgramStringTable()), nullptr);
    // The lambda captures nothing, so it can be passed as a plain function pointer; that is why
    // messages go to a vector at namespace level and not to a member of the fixture. The vector
    // outlasts a test, hence the clear at the top.
    QkSetMessageSinkQk([](void*, const char* text, int) { gMessages.push_back(text); }, nullptr, 0);
    // Both lists need their end markers before anything walks or fills them: List and Names start
    // at lh_Head and stop on a null ln_Succ.
    NewList(&BrushList);
    NewList(&BrushSetNames);
    InitChangeHub();
    user = FileSpecToDosQk(GetEnvironmentQk()->userFolder);
    brushes = (fs::path(user) / "Brushes").string();
    fs::create_directories(brushes);
    // A known name to start from, so that a refused load can be shown to leave it alone.
    snprintf(BrushSetName, sizeof BrushSetName, "Default");
  }
  // Brushes and set names are freed, and the message sink taken out, before CleanUpQk shuts the
  // library down.
  void TearDown() override {
    FreeBrushList();
    FreeBrushSetNames();
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    CleanUpQk();
  }
  void Put(const std::string& set, const std::string& text) { velmotest::WriteWholeFile(brushes + "/" + set, text); }
  std::string Get(const std::string& set) { return velmotest::ReadWholeFile(brushes + "/" + set); }
  std::vector<Brush*> List() {
    std::vector<Brush*> v;
    // The list ends in a marker whose ln_Succ is null, so the loop tests the successor and not the
    // node; an empty list gives an empty vector. The cast back to Brush relies on node being the
    // first member.
    for (Node* n = BrushList.lh_Head; n->ln_Succ; n = n->ln_Succ) v.push_back(reinterpret_cast<Brush*>(n));
    return v;
  }
  std::vector<std::pair<double, double>> Points(const Brush* b) {
    std::vector<std::pair<double, double>> v;
    // The same walk as in List, over the smaller MinNode; points come out in list order as (x, y)
    // pairs.
    for (MinNode* n = b->profile->points.mlh_Head; n->mln_Succ; n = n->mln_Succ) {
      auto* p = reinterpret_cast<ProfileCurvePoint*>(n);
      v.push_back({p->x, p->y});
    }
    return v;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> v;
    for (Node* n = BrushSetNames.lh_Head; n->ln_Succ; n = n->ln_Succ) v.push_back(n->ln_Name);
    return v;
  }
  // A one-brush set with the given key lines.
  Brush* LoadOne(const std::string& lines) {
    // The closing End is supplied here, because a block without one is dropped. The brush returned
    // still belongs to BrushList, and the next successful load replaces it, so callers must not
    // free or keep it.
    Put("One", "// Trevanix Velmo Brush definitions\n// Version 1.0\n\n" + lines + "End\n\n");
    if (!LoadBrushSet("One") || IsListEmpty(&BrushList)) return nullptr;
    return reinterpret_cast<Brush*>(BrushList.lh_Head);
  }
  velmotest::TempHome home;
  std::string user, brushes;
};

// ---------------------------------------------------------------------------------------
// Reading.

TEST_F(BrushSetTest, ReadsEveryKeyOfAGoodSet) {
  Put("Good", Fixture("good_set.txt"));
  ASSERT_EQ(LoadBrushSet("Good"), 1);
  EXPECT_STREQ(BrushSetName, "Good");
  std::vector<Brush*> b = List();
  ASSERT_EQ(b.size(), 2u) << "the block without End is dropped";

  EXPECT_EQ(b[0]->type, BRUSH_RECTANGULAR);
  EXPECT_EQ(b[0]->diameter, 24.0);
  // Angles are degrees in the text and radians in the record; the factor is pi / 180, so 30
  // becomes about 0.5236.
  EXPECT_DOUBLE_EQ(b[0]->angle, 30.0 * 0.017453292519943295);
  EXPECT_EQ(b[0]->aspect, 0.5);
  // Fractions are held in 16.16 fixed point, where 65536 is 1.0: 16384 is 0.25, 32768 is 0.5 and
  // 49152 is 0.75.
  EXPECT_EQ(b[0]->spacing, 16384);
  EXPECT_EQ(b[0]->handleX, 16384);
  EXPECT_EQ(b[0]->handleY, 49152);
  EXPECT_EQ(b[0]->flow, 32768);
  EXPECT_EQ(b[0]->flags, (ULONG)BRUSH_AIRBRUSH);
  EXPECT_EQ(b[0]->sizeScale, 65536);
  auto pts = Points(b[0]);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[1], std::make_pair(0.5, 0.8));
  for (MinNode* n = b[0]->profile->points.mlh_Head; n->mln_Succ; n = n->mln_Succ)
    EXPECT_EQ(reinterpret_cast<ProfileCurvePoint*>(n)->kind, PROFILE_SPLINE);
  EXPECT_EQ(b[0]->profile->flags, (ULONG)(PROFILE_HIDE_HANDLES | PROFILE_CLAMP_Y));
  EXPECT_NE(b[0]->sourceMask, nullptr) << "built at End";

  // Apart from its size, the second brush has the same values as one fresh from CreateBrush.
  EXPECT_EQ(b[1]->type, BRUSH_ELLIPTICAL);
  EXPECT_EQ(b[1]->diameter, 10.0);
  EXPECT_EQ(b[1]->aspect, 1.0);
  EXPECT_EQ(b[1]->handleX, 32768);
  EXPECT_EQ(b[1]->spacing, 8192);
  EXPECT_EQ(b[1]->flags, (ULONG)BRUSH_ANTIALIAS);
  EXPECT_TRUE(IsFlatProfile(b[1]->profile));
  // A set with no Selected key makes its first brush current, so getting the second one shows that
  // the mark was followed.
  EXPECT_EQ(CurrentBrush, b[1]);
}

TEST_F(BrushSetTest, HeaderIsMatchedWithoutCaseAndWithTrailingText) {
  struct Case {
    const char* line;
    int ok;
  };
  // The comparison covers the start of the line: extra text after the last word is accepted, while
  // a missing final letter or a leading space is not. Two wordings of the header are known.
  for (const Case& c : std::vector<Case>{{"// Trevanix Velmo Brush definitions", 1},
                                         {"// TREVANIX VELMO BRUSH DEFINITIONS and more", 1},
                                         {"// quendralith velmo brush definitions", 1},
                                         {"// Trevanix Velmo Brush definition", 0},
                                         {" // Trevanix Velmo Brush definitions", 0},
                                         {"", 0}}) {
    EXPECT_EQ(IsBrushSetHeader(c.line), c.ok) << c.line;
  }
  Put("Second", Fixture("second_header.txt"));
  ASSERT_EQ(LoadBrushSet("Second"), 1);
  ASSERT_EQ(List().size(), 1u);
  EXPECT_EQ(List()[0]->diameter, 5.0);
}

TEST_F(BrushSetTest, FileWithoutHeaderIsRefusedAndTheListKept) {
  MakeDefaultBrushes();
  // Compared by address further down, so the same brush object has to survive the refused load,
  // not merely an equal one.
  Brush* current = CurrentBrush;
  for (const char* fixture : {"no_header.txt", "empty_file.txt"}) {
    SCOPED_TRACE(fixture);
    gMessages.clear();
    Put("Broken", Fixture(fixture));
    EXPECT_EQ(LoadBrushSet("Broken"), 0);
    EXPECT_EQ(List().size(), 16u);
    EXPECT_EQ(CurrentBrush, current);
    EXPECT_STREQ(BrushSetName, "Default");
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0], "'Broken' is not a brush set file.");
    EXPECT_EQ(Get("Broken"), Fixture(fixture)) << "never written";
  }
  gMessages.clear();
  EXPECT_EQ(LoadBrushSet("Missing"), 0);  // no file: nothing to say
  EXPECT_TRUE(gMessages.empty());
  EXPECT_EQ(List().size(), 16u);
}

TEST_F(BrushSetTest, JunkAfterTheHeaderIsReadTolerantly) {
  Put("Junk", Fixture("junk_after_header.txt"));
  EXPECT_EQ(LoadBrushSet("Junk"), 1);
  std::vector<Brush*> b = List();
  ASSERT_EQ(b.size(), 4u);  // three End lines, then the Rectangular brush
  EXPECT_EQ(b[0]->type, BRUSH_ELLIPTICAL);  // "Type" without a value
  EXPECT_EQ(b[0]->diameter, 2147483647.0);  // out of range: held at the largest
  // Values that are no numbers keep the defaults (read as -1, a save wrote their absolute
  // values in their place).
  EXPECT_EQ(b[0]->aspect, 1.0);             // "nan" is no number here
  EXPECT_EQ(b[0]->angle, 0.0);              // "1e400" is none either
  // The reader stores flow unclamped, here 786432; BuildBrush holds it to 1.0 when an airbrush
  // mask is made.
  EXPECT_EQ(b[0]->flow, 12 * 65536);        // "12abc" reads as 12, as "%lf" would
  EXPECT_EQ(b[0]->spacing, 8192);           // "-inf" is no number here
  EXPECT_EQ(b[0]->handleX, 32768);          // no value
  // "1 2 3 x y -1 5 7 0.5": pairs (1, 2), (3, -1 for x), (y = -1, -1), (5, 7); 0.5 dropped.
  auto pts = Points(b[0]);
  ASSERT_EQ(pts.size(), 2u);
  // A pair with one unreadable half is left out whole, so of the four pairs just the first and the
  // last remain.
  EXPECT_EQ(pts[1], std::make_pair(5.0, 7.0));
  EXPECT_EQ(b[0]->sourceMask, nullptr) << "too big to build";
  EXPECT_EQ(b[1]->diameter, 0.0) << "three bytes that are no number: no size";
  EXPECT_LE(Points(b[1]).size(), 512u) << "the line's length bounds the points";
  EXPECT_EQ(b[3]->type, BRUSH_RECTANGULAR);
  EXPECT_NE(b[3]->sourceMask, nullptr);
  // What could not be read is kept as it was, beside the set, and said once.
  EXPECT_FALSE(fs::exists(brushes + "/Junk"));
  EXPECT_EQ(Get("Junk.bak"), Fixture("junk_after_header.txt"));
  // Many damaged values give one message for the file; the second message is about a mask that
  // could not be built, which is a separate matter.
  ASSERT_EQ(gMessages.size(), 2u);
  EXPECT_EQ(gMessages[0], "\"" + brushes + "/Junk\" holds values that cannot be read, which keep their defaults. It is kept as \"" +
                              brushes + "/Junk.bak\"; a new one is written in its place.");
  EXPECT_EQ(gMessages[1], "Not enough memory to Build Brush") << "for the brush of two billion pixels";
}

// A set's "Aspect=x" was read as -1 and written back as "Aspect=1.000" at the next save, the
// user's value gone without a word. Each value that is no number keeps the built-in default;
// the file is kept as ".bak" and the user told once, as for the other settings files.
TEST_F(BrushSetTest, ValuesThatAreNoNumbersKeepTheDefaultsAndTheFileIsKept) {
  const std::string fixture =
      velmotest::ReadWholeFile(std::string(VELMO_TEST_FIXTURES) + "/hostile/brushes_unreadable_aspect");
  // Guards the fixture itself: without an unreadable Aspect in it, the checks below would prove
  // nothing.
  ASSERT_NE(fixture.find("Aspect=x"), std::string::npos);
  Put("Default", fixture);
  ASSERT_EQ(LoadStartupBrushSet(), 1);
  ASSERT_EQ(List().size(), 1u);
  EXPECT_EQ(List()[0]->diameter, 5.0);
  EXPECT_EQ(List()[0]->aspect, 1.0) << "the default, not -1";
  EXPECT_EQ(Get("Default.bak"), fixture);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_NE(gMessages[0].find("holds values that cannot be read"), std::string::npos) << gMessages[0];
  // Quit writes the set back: a new file in the old one's place, the kept one untouched.
  ASSERT_EQ(SaveBrushSet("Default"), 1);
  const std::string saved = Get("Default");
  // An aspect of 1.0 is not written out, so the restored default leaves no Aspect line in the new
  // file.
  EXPECT_EQ(saved.find("Aspect="), std::string::npos) << saved;
  EXPECT_EQ(Get("Default.bak"), fixture);
  gMessages.clear();
  ASSERT_EQ(LoadStartupBrushSet(), 1);
  EXPECT_TRUE(gMessages.empty()) << "what was written reads without a word";
  // A second backup would mean that the freshly written set had been taken for a damaged one.
  EXPECT_FALSE(fs::exists(brushes + "/Default.bak-2"));

  // Every number the set holds, one unreadable value at a time: the default stays.
  const struct {
    const char* line;
    // Looks at the field that line tries to set and tells whether it still has its default. For
    // Size that is 0, the reader's starting value, since CreateBrush takes its diameter as an
    // argument.
    std::function<bool(const Brush*)> kept;
  } cases[] = {
      {"Size=big", [](const Brush* b) { return b->diameter == 0; }},
      {"Aspect=wide", [](const Brush* b) { return b->aspect == 1.0; }},
      {"Angle=north", [](const Brush* b) { return b->angle == 0; }},
      {"Spacing=?", [](const Brush* b) { return b->spacing == 8192; }},
      {"HandleX=left", [](const Brush* b) { return b->handleX == 32768; }},
      {"HandleY=--1", [](const Brush* b) { return b->handleY == 32768; }},
      {"Flow=full", [](const Brush* b) { return b->flow == 65536; }},
      {"Profile=0 1 half 0.5 1 0", [](const Brush* b) { return b->profile != nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A backup left by the previous case would let the exists check below pass without the engine
    // having done anything.
    fs::remove(brushes + "/Each.bak");
    gMessages.clear();
    Put("Each", std::string("// Trevanix Velmo Brush definitions\n// Version 1.0\n\nType=Elliptical\n") + c.line + "\nEnd\n");
    ASSERT_EQ(LoadBrushSet("Each"), 1);
    ASSERT_EQ(List().size(), 1u);
    EXPECT_TRUE(c.kept(List()[0]));
    EXPECT_TRUE(fs::exists(brushes + "/Each.bak"));
    EXPECT_EQ(gMessages.size(), 1u);
  }
  // A value given as a number is taken, and nothing is kept aside.
  fs::remove(brushes + "/Each.bak");
  gMessages.clear();
  Put("Each", "// Trevanix Velmo Brush definitions\n// Version 1.0\n\nType=Elliptical\nAspect=-2.5\nAngle=-1\nEnd\n");
  ASSERT_EQ(LoadBrushSet("Each"), 1);
  // Negative numbers are real values and are stored with their sign, so -1 must not be taken as a
  // mark for unreadable. The sign of the aspect is dropped later, when the set is saved.
  EXPECT_EQ(List()[0]->aspect, -2.5);
  EXPECT_DOUBLE_EQ(List()[0]->angle, -0.017453292519943295);
  EXPECT_FALSE(fs::exists(brushes + "/Each.bak"));
  EXPECT_TRUE(gMessages.empty());
}

TEST_F(BrushSetTest, HugeBrushIsRefusedAndTheRestLoads) {
  Put("Huge", Fixture("huge_brush.txt"));
  EXPECT_EQ(LoadBrushSet("Huge"), 1);
  ASSERT_EQ(List().size(), 2u);
  // A brush too big to build stays in the list without a mask, so it keeps its place in the set
  // and the records after it are still read.
  EXPECT_EQ(List()[0]->sourceMask, nullptr);
  EXPECT_NE(List()[1]->sourceMask, nullptr);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], "Not enough memory to Build Brush");
}

TEST_F(BrushSetTest, ASetsMasksTakeNoMoreThanTheirBudgetAndOneMessage) {
  // Found by the brush-set fuzzer: a few lines of large brushes asked for gigabytes of masks
  // at start, and every brush too big to build showed a message of its own.
  std::string set = "// Trevanix Velmo Brush definitions\n// Version 1.0\n\n";
  // Three brushes beyond building, to show that they share a single message.
  for (int i = 0; i < 3; ++i) set += "Type=Rectangular\nSize=2000000\nEnd\n\n";
  // Each mask is 2001 x 2001 = 4,004,001 bytes, and a brush has two, 8,008,002 in all. Eight
  // brushes take 64,064,016 of the 67,108,864 allowed; a ninth would need 72,072,018, so the last
  // four are left without masks.
  for (int i = 0; i < 12; ++i) set += "Type=Elliptical\nSize=2000\nEnd\n\n";
  Put("Large", set);
  EXPECT_EQ(LoadBrushSet("Large"), 1);
  ASSERT_EQ(List().size(), 15u) << "every brush is in the list";
  int64_t bytes = 0;
  int built = 0;
  for (Brush* b : List()) {
    if (b->sourceMask) {
      ++built;
      // Doubled because a built brush holds a source mask and a scaled mask of the same size.
      bytes += (int64_t)b->maskWidth * b->maskHeight * 2;
    }
  }
  EXPECT_LE(bytes, int64_t(64) << 20);
  EXPECT_EQ(built, 8) << "2001 x 2001 masks, twice over: eight fit 64 MB";
  Brush* last = List().back();
  EXPECT_EQ(last->sourceMask, nullptr);
  EXPECT_EQ(last->maskWidth, 2001) << "its size is known";
  // The budget applies while a set loads; a direct call builds the same brush. It also adds no
  // message, as the count below shows.
  ASSERT_EQ(BuildBrush(last, 0), 1) << "built when it is used";
  EXPECT_NE(last->sourceMask, nullptr);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], "Not enough memory to Build Brush");
}

TEST_F(BrushSetTest, ValueForms) {
  struct Case {
    const char* lines;
    // Rectangular is matched without regard to case and an unknown word such as Square reads as
    // elliptical, but a record with no Type line at all keeps type 0.
    UWORD type;
    double diameter;
    // Records start with anti-aliasing on. For the two switches yes, 1 and TRUE count as true,
    // while No, 2 and a key without a value count as false.
    ULONG flags;
    // A record without a Profile line keeps the two default points. A Profile line replaces them
    // even when it yields no whole pair, so "0.5" and an empty value both leave 0 points.
    size_t points;
  };
  const std::vector<Case> cases = {
      {"Type=Elliptical\nSize=4\n", BRUSH_ELLIPTICAL, 4, BRUSH_ANTIALIAS, 2},
      {"Type=rectangular\nSize=4\n", BRUSH_RECTANGULAR, 4, BRUSH_ANTIALIAS, 2},
      {"Type=Square\nSize=4\n", BRUSH_ELLIPTICAL, 4, BRUSH_ANTIALIAS, 2},
      {"Type=Elliptical\n", BRUSH_ELLIPTICAL, 0, BRUSH_ANTIALIAS, 2},  // no Size: diameter 0
      {"Size=6\nAirbrush=yes\n", 0, 6, BRUSH_ANTIALIAS | BRUSH_AIRBRUSH, 2},
      {"Size=6\nAirbrush=2\n", 0, 6, BRUSH_ANTIALIAS, 2},
      {"Size=6\nAirbrush=1\nAntiAlias=No\n", 0, 6, BRUSH_AIRBRUSH, 2},
      {"Size=6\nAntiAlias\n", 0, 6, 0, 2},  // no "=": no value, false
      {"Size=6\nANTIALIAS=TRUE\n", 0, 6, BRUSH_ANTIALIAS, 2},
      {"Size=6\nProfile=0 1 0.5 0.8 1 0\n", 0, 6, BRUSH_ANTIALIAS, 3},
      {"Size=6\nProfile=0.5\n", 0, 6, BRUSH_ANTIALIAS, 0},
      {"Size = 6\nProfile=\n", 0, 6, BRUSH_ANTIALIAS, 0},
      {"Size=6\nAVeryLongKeyNameThatGoesOnAndOnPastTheFortyEightCharacterLimit=1\n", 0, 6, BRUSH_ANTIALIAS, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Brush* b = LoadOne(c.lines);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, c.type);
    EXPECT_EQ(b->diameter, c.diameter);
    EXPECT_EQ(b->flags, c.flags);
    EXPECT_EQ((size_t)ProfileCurveCountPoints(b->profile), c.points);
  }
}

TEST_F(BrushSetTest, SelectedAndInterpolation) {
  // Four brushes: the second and third carry Selected, and the third alone sets Interpolation,
  // placed before its Profile line as the writer also does.
  Put("Sel", "// Trevanix Velmo Brush definitions\n\nSize=1\nEnd\nSize=2\nSelected=False\nEnd\nSize=3\nSelected\n"
             "Interpolation=spline\nProfile=0 1 1 0\nEnd\nSize=4\nProfile=0 1 1 0\nEnd\n");
  ASSERT_EQ(LoadBrushSet("Sel"), 1);
  std::vector<Brush*> b = List();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(CurrentBrush, b[2]) << "the later Selected wins, whatever its value";
  // The kind is stored per point, so the first point stands for the whole curve here.
  auto kind = [](Brush* x) { return reinterpret_cast<ProfileCurvePoint*>(x->profile->points.mlh_Head)->kind; };
  EXPECT_EQ(kind(b[2]), PROFILE_SPLINE);
  EXPECT_EQ(kind(b[3]), PROFILE_LINEAR) << "each record starts Linear";

  Put("NoSel", "// Trevanix Velmo Brush definitions\nSize=1\nEnd\nSize=2\nEnd\n");
  ASSERT_EQ(LoadBrushSet("NoSel"), 1);
  EXPECT_EQ(CurrentBrush, List()[0]);
  Put("Unfinished", "// Trevanix Velmo Brush definitions\nSize=1\nSelected=True\n");
  // The selected block is dropped for want of End, yet the header was good, so the load succeeds
  // with an empty list. CurrentBrush must then be null and not point at the dropped brush.
  ASSERT_EQ(LoadBrushSet("Unfinished"), 1);
  EXPECT_TRUE(IsListEmpty(&BrushList));
  EXPECT_EQ(CurrentBrush, nullptr);
}

TEST_F(BrushSetTest, RunningOutOfMemoryWhileLoadingKeepsWhatWasRead) {
  Put("Good", Fixture("good_set.txt"));
  for (LONG n = 1; n <= 60; ++n) {
    SCOPED_TRACE(n);
    // Makes a different allocation fail on each pass, moving the failure step by step through the
    // load; 0 switches it off again before the results are checked.
    QkFailAllocationQk(n);
    int r = LoadBrushSet("Good");
    QkFailAllocationQk(0);
    if (r == 1) continue;  // the failure hit something the reader does not need
    // A failed load may leave brushes behind, but each must have its profile, because code that
    // walks the points does not expect a null one.
    for (Brush* b : List()) EXPECT_NE(b->profile, nullptr);
    // The set holds two brushes, so the first and the last cover every valid target; another
    // address would be a brush no longer in the list.
    if (CurrentBrush) { EXPECT_TRUE(CurrentBrush == List()[0] || CurrentBrush == List().back()); }
  }
  // An undisturbed load must still give the whole set, which shows that the failures left no
  // lasting damage in the global state.
  EXPECT_EQ(LoadBrushSet("Good"), 1);
  EXPECT_EQ(List().size(), 2u);
}

// ---------------------------------------------------------------------------------------
// Writing.

TEST_F(BrushSetTest, DefaultBrushIsWrittenAsItsFewLines) {
  Brush* a = CreateBrush(BRUSH_ELLIPTICAL, 16, 1.0);
  Brush* b = CreateBrush(BRUSH_ELLIPTICAL, 16, 1.0);
  AddTail(&BrushList, &a->node);
  AddTail(&BrushList, &b->node);
  CurrentBrush = b;
  ASSERT_EQ(SaveBrushSet("Plain"), 1);
  // Spacing is written even at its default, 8192 / 65536 = 0.125. Angle, aspect, handles, flow,
  // anti-aliasing and a flat profile are left out at theirs, and Selected marks the current brush
  // alone.
  EXPECT_EQ(Get("Plain"),
            "// Trevanix Velmo Brush definitions\n// Version 1.0\n\n"
            "Type=Elliptical\nSize=16\nSpacing=0.125\nEnd\n\n"
            "Type=Elliptical\nSize=16\nSpacing=0.125\nSelected=True\nEnd\n\n");
  EXPECT_TRUE(gMessages.empty());
}

TEST_F(BrushSetTest, EveryOptionalKeyIsWrittenInOrder) {
  Brush* a = CreateBrush(BRUSH_RECTANGULAR, 12, 1.0);
  a->diameter = 12.9;  // written truncated
  a->angle = -M_PI / 4;
  a->aspect = -0.25;  // written as its absolute value
  a->spacing = 32768;
  a->handleX = 16384;
  a->handleY = 65536;
  // Assigned and not or-ed in, so anti-aliasing is switched off as well and the text has to say
  // AntiAlias=False.
  a->flags = BRUSH_AIRBRUSH;
  a->flow = 49152;
  ProfileCurveSetInterpolation(a->profile, PROFILE_SPLINE);
  // Profile numbers are written with two decimals, so 0.333 comes back as 0.33; the other
  // fractions in this brush fit their three decimals exactly.
  reinterpret_cast<ProfileCurvePoint*>(a->profile->points.mlh_TailPred)->y = 0.333;
  AddTail(&BrushList, &a->node);
  ASSERT_EQ(SaveBrushSet("Full"), 1);
  EXPECT_EQ(Get("Full"),
            "// Trevanix Velmo Brush definitions\n// Version 1.0\n\n"
            "Type=Rectangular\nSize=12\nAngle=-45.000\nAspect=0.250\nSpacing=0.500\nHandleX=0.250\nHandleY=1.000\n"
            "Airbrush=True\nFlow=0.750\nAntiAlias=False\nInterpolation=Spline\nProfile=0.00 1.00 1.00 0.33 \nEnd\n\n");

  // Read back, the brush is the same but for what the text rounds.
  ASSERT_EQ(LoadBrushSet("Full"), 1);
  Brush* r = List()[0];
  EXPECT_EQ(r->type, BRUSH_RECTANGULAR);
  EXPECT_EQ(r->diameter, 12.0);
  // The text holds -45.000 exactly, so the tolerance just covers the conversion between degrees
  // and radians.
  EXPECT_NEAR(r->angle, -M_PI / 4, 1e-9);
  EXPECT_EQ(r->aspect, 0.25);
  EXPECT_EQ(r->spacing, 32768);
  EXPECT_EQ(r->handleX, 16384);
  EXPECT_EQ(r->handleY, 65536);
  EXPECT_EQ(r->flow, 49152);
  EXPECT_EQ(r->flags, (ULONG)BRUSH_AIRBRUSH);
  EXPECT_EQ(Points(r)[1], std::make_pair(1.0, 0.33));
}

TEST_F(BrushSetTest, SavingReplacesTheOldFileThroughANewOne) {
  Put("Keep", "old contents\n");
  MakeDefaultBrushes();
  ASSERT_EQ(SaveBrushSet("Keep"), 1);
  std::string text = Get("Keep");
  // With a start position of 0, rfind can match at the beginning and nowhere else, so this is a
  // prefix test.
  EXPECT_EQ(text.rfind("// Trevanix Velmo Brush definitions\n", 0), 0u);
  size_t files = 0;
  // Keep should be the one file in the folder, which also shows that MakeDefaultBrushes writes
  // nothing to disk.
  for (auto& e : fs::directory_iterator(brushes)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "no temporary file is left beside it";
  ASSERT_EQ(LoadBrushSet("Keep"), 1);
  EXPECT_EQ(List().size(), 16u);
}

TEST_F(BrushSetTest, NullOrEmptyNameSavesNothingAndSaysNothing) {
  // A missing name fails in silence, whereas a name that is refused shows "Error Saving Brush
  // Set".
  EXPECT_EQ(SaveBrushSet(nullptr), 0);
  EXPECT_EQ(SaveBrushSet(""), 0);
  EXPECT_TRUE(gMessages.empty());
}

TEST_F(BrushSetTest, NamesThatLeaveTheBrushesFolderAreRefused) {
  // A valid set outside the folder that a crafted name would reach.
  const std::string outside = Fixture("second_header.txt");
  velmotest::WriteWholeFile(user + "/evil", outside);
  MakeDefaultBrushes();
  // Backslashes are refused like slashes, although POSIX allows them in file names, and "a..b"
  // shows that two dots are refused inside a name as well as on their own.
  for (const char* name : {"../evil", "..\\evil", "sub/evil", "sub\\evil", "..", "a..b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(IsValidBrushSetName(name), 0);
    gMessages.clear();
    EXPECT_EQ(LoadBrushSet(name), 0);
    EXPECT_EQ(List().size(), 16u) << "nothing was read";
    EXPECT_EQ(SaveBrushSet(name), 0);
    // Counted after one load and one save: the single message is the save's, so the refused load
    // said nothing.
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0], "Error Saving Brush Set");
    EXPECT_EQ(DeleteBrushSet(name), 0);
    // Checked after load, save and delete have all been tried, so the file outside must have been
    // neither overwritten nor removed.
    EXPECT_EQ(velmotest::ReadWholeFile(user + "/evil"), outside);
  }
  EXPECT_FALSE(fs::exists(user + "/sub"));
  EXPECT_EQ(IsValidBrushSetName("My Set 2"), 1);
  Put("Gone", outside);
  EXPECT_EQ(DeleteBrushSet("Gone"), 1);
  EXPECT_FALSE(fs::exists(brushes + "/Gone"));
}

// ---------------------------------------------------------------------------------------
// The folder scan and the default set.

TEST_F(BrushSetTest, ScanListsOnlyBrushSetsSorted) {
  // SetUp has already made the folder, so it is taken away to see the scan make it again.
  fs::remove_all(brushes);
  ScanBrushSets();
  EXPECT_TRUE(fs::is_directory(brushes)) << "the scan makes the folder";
  EXPECT_TRUE(Names().empty());
  Put("zebra", Fixture("good_set.txt"));
  Put("Alpha", Fixture("second_header.txt"));
  Put("notes", Fixture("no_header.txt"));
  Put("nothing", "");
  fs::create_directories(brushes + "/folder");
  ScanBrushSets();
  // The file without a header, the empty file and the folder are passed over; the two valid sets
  // come in name order, not in the order they were written.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "zebra"}));
  ScanBrushSets();  // again: no duplicates
  EXPECT_EQ(Names().size(), 2u);
}

TEST_F(BrushSetTest, ScanAndLoadReadThroughAByteOrderMarkAndPassOverWhatIsNoFile) {
  Put("Marked", velmotest::ReadWholeFile(std::string(VELMO_TEST_FIXTURES) + "/hostile/brushes_Default_with_BOM"));
  ASSERT_EQ(mkfifo((brushes + "/Pipe").c_str(), 0600), 0);  // opening it would block the scan
  ScanBrushSets();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Marked"}));
  ASSERT_EQ(LoadBrushSet("Marked"), 1);
  ASSERT_EQ(List().size(), 1u);
  EXPECT_EQ(List()[0]->type, BRUSH_RECTANGULAR);
  EXPECT_EQ(List()[0]->diameter, 77.0);
  EXPECT_EQ(LoadBrushSet("Pipe"), 0);
  EXPECT_EQ(List().size(), 1u) << "the list is kept";
  // The scan passed over the pipe in silence, so this message comes from the explicit load. A
  // missing file, by contrast, fails without one.
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], "\"" + brushes + "/Pipe\" is not a regular file and was not read.");
}

TEST_F(BrushSetTest, DefaultSet) {
  // SetUp already sets "Default", so another name is put in first to show that MakeDefaultBrushes
  // changes it.
  snprintf(BrushSetName, sizeof BrushSetName, "Other");
  MakeDefaultBrushes();
  EXPECT_STREQ(BrushSetName, "Default");
  // The set is listed by name although it has not been saved to a file yet.
  EXPECT_EQ(Names(), std::vector<std::string>{"Default"});
  std::vector<double> d;
  for (Brush* b : List()) {
    d.push_back(b->diameter);
    EXPECT_EQ(b->type, BRUSH_ELLIPTICAL);
    EXPECT_EQ(b->aspect, 1.0);
    EXPECT_NE(b->sourceMask, nullptr);
  }
  EXPECT_EQ(d, (std::vector<double>{1, 2, 3, 4, 6, 8, 10, 12, 14, 16, 18, 20, 30, 40, 50, 60}));
  EXPECT_EQ(CurrentBrush, List()[0]);
}

// ---------------------------------------------------------------------------------------
// The brush record of project files.

class BrushRecordTest : public BrushSetTest {
 protected:
  // Lies beside the Brushes folder and not in it, so that it cannot turn up in a scan.
  std::string path() { return user + "/record.bin"; }
  std::string Write(const Brush* b) {
    QkFileSpec spec = MakeFileSpecQk(path().c_str());
    QkFileInfo* f = CreateFileQk(spec, QK_WRITE, QK_FOURCC('T', 'E', 'S', 'T'), QK_FOURCC('Q', 'Z', 'R', 'V'));
    EXPECT_EQ(WriteBrushRecord(f, b), 1);
    // The file has to be closed before it is read back below, so that everything written is in it.
    EXPECT_EQ(CloseFileQk(f), 1);
    FreeFileSpecQk(spec);
    return velmotest::ReadWholeFile(path());
  }
  // Puts the given bytes on disk and returns the reader's own result. A brush handed out through
  // out belongs to the caller, who frees it.
  int Read(const std::string& bytes, Brush** out) {
    velmotest::WriteWholeFile(path(), bytes);
    QkFileSpec spec = MakeFileSpecQk(path().c_str());
    QkFileInfo* f = OpenFileQk(spec, QK_READ);
    int r = ReadBrushRecordInto(f, out);
    CloseFileQk(f);
    FreeFileSpecQk(spec);
    return r;
  }
};

// Takes ints because a braced list of char would reject constants such as 0xFF as narrowing; the
// cast keeps the low eight bits.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back((char)v);
  return s;
}

TEST_F(BrushRecordTest, NoBrushIsTwoBytes) {
  EXPECT_EQ(Write(nullptr), Bytes({0xFF, 0xFF}));
  // A non-null value that is compared but not followed: the null found afterwards must have been
  // stored by the reader.
  Brush* b = reinterpret_cast<Brush*>(1);
  EXPECT_EQ(Read(Bytes({0xFF, 0xFF}), &b), 1);
  EXPECT_EQ(b, nullptr);
}

TEST_F(BrushRecordTest, DefaultBrushByteLayout) {
  Brush* b = CreateBrush(BRUSH_ELLIPTICAL, 16, 1.0);
  // type 2, size 16, flow 1.0, aspect "1" (0x1A), angle "0" (0x0A), spacing 0.125, handles
  // 0.5, size scale 1.0, flags AntiAlias, profile kind 0 (flat: nothing follows).
  EXPECT_EQ(Write(b), Bytes({0x00, 0x02, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x1A, 0x0A, 0x00, 0x00, 0x20, 0x00,
                             0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x02, 0x00, 0x00}));
  FreeBrush(b);
}

TEST_F(BrushRecordTest, RoundTripWithAProfile) {
  Brush* b = CreateBrush(BRUSH_RECTANGULAR, 33, 0.5);
  b->angle = 1.25;
  b->flow = 40000;
  b->spacing = 20000;
  b->handleX = 100;
  b->handleY = 65000;
  b->sizeScale = 70000;
  b->flags = BRUSH_AIRBRUSH;
  // The extra point at height 0.25 makes the profile no longer flat, so its kind, count and points
  // are written; a flat one is stored as kind 0 alone.
  ProfileCurveAddPoint(b->profile, 1.5, 0.25);
  ProfileCurveSetInterpolation(b->profile, PROFILE_SPLINE);
  std::string bytes = Write(b);
  Brush* r = nullptr;
  ASSERT_EQ(Read(bytes, &r), 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, BRUSH_RECTANGULAR);
  EXPECT_EQ(r->diameter, 33.0);
  EXPECT_EQ(r->aspect, 0.5);
  EXPECT_EQ(r->angle, 1.25);
  EXPECT_EQ(r->flow, 40000);
  EXPECT_EQ(r->spacing, 20000);
  EXPECT_EQ(r->handleX, 100);
  EXPECT_EQ(r->handleY, 65000);
  EXPECT_EQ(r->sizeScale, 70000);
  EXPECT_EQ(r->flags, (ULONG)BRUSH_AIRBRUSH);
  EXPECT_EQ(r->sourceMask, nullptr) << "built on demand";
  EXPECT_EQ(r->profile->flags, (ULONG)(PROFILE_HIDE_HANDLES | PROFILE_CLAMP_Y));
  auto pts = Points(r);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[2], std::make_pair(1.5, 0.25));
  for (MinNode* n = r->profile->points.mlh_Head; n->mln_Succ; n = n->mln_Succ)
    EXPECT_EQ(reinterpret_cast<ProfileCurvePoint*>(n)->kind, PROFILE_SPLINE);
  // Just r is freed here, since b is written a second time below with a different kind.
  FreeBrush(r);

  // Kind 1 gives Linear points.
  ProfileCurveSetInterpolation(b->profile, PROFILE_LINEAR);
  ASSERT_EQ(Read(Write(b), &r), 1);
  EXPECT_EQ(reinterpret_cast<ProfileCurvePoint*>(r->profile->points.mlh_Head)->kind, PROFILE_LINEAR);
  FreeBrush(r);
  FreeBrush(b);
}

TEST_F(BrushRecordTest, DamagedRecordsFailWithoutLeaksOrHangs) {
  Brush* b = CreateBrush(BRUSH_RECTANGULAR, 9, 1.0);
  ProfileCurveAddPoint(b->profile, 0.5, 0.5);
  std::string good = Write(b);
  FreeBrush(b);
  // Every cut-short record fails.
  for (size_t n = 0; n < good.size(); ++n) {
    // Starts null and must stay null: a reader that fails part of the way must not hand out a
    // half-built brush.
    Brush* r = nullptr;
    EXPECT_EQ(Read(good.substr(0, n), &r), 0) << n << " bytes";
    EXPECT_EQ(r, nullptr);
  }
  // Kind and count follow the 30 bytes of fixed fields (aspect and angle "1" and "0").
  ASSERT_EQ(good.substr(30, 4), Bytes({0x00, 0x01, 0x00, 0x03}));
  // As unsigned numbers these are 32767, 32768 and 65534, far more points than the three that
  // follow; read as signed 16-bit values, the last two are -32768 and -2.
  for (std::string count : {Bytes({0x7F, 0xFF}), Bytes({0x80, 0x00}), Bytes({0xFF, 0xFE})}) {
    // The count sits at bytes 32 and 33, after the 30 fixed bytes and the two of the kind, and
    // everything around it is kept intact.
    std::string bad = good.substr(0, 32) + count + good.substr(34);
    Brush* r = nullptr;
    EXPECT_EQ(Read(bad, &r), 0);
    EXPECT_EQ(r, nullptr);
  }
  // A packed double that never ends.
  std::string endless = good.substr(0, 8) + std::string(200, '\x11');
  Brush* r = nullptr;
  // The first eight bytes hold type, size and flow, so the run of 0x11 begins where the aspect is
  // read. It gives 400 digits and no end mark, and the reader has to give up.
  EXPECT_EQ(Read(endless, &r), 0);
}

}  // namespace
