// The preferences file: what the program writes at quit, what it reads back at start, and
// how it copes with files it did not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/prefdialogs.h"
#include "app/prefs.h"
#include "palettes/colorpicker.h"
#include "app/startup.h"
#include "engine/brushset.h"
#include "engine/engine.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"
#include "tools/tools.h"

namespace {

// The defaults start-up sets before it reads the file, so the reader can
// be driven without starting the program.
void ResetToDefaults() {
  ForegroundColor = {1, 1, 1, 1};
  BackgroundColor = {0, 0, 0, 1};
  PaintOpacity = 1.0;
  CurrentToolIndex = 1;
  CurrentDrawMode = 1;
  DrawModeStrength = 1.0;
  TimeUnits = 1;
  UndoLevels = 10;
  RenderCacheSize = 2;
  OptionFlags = 0x33;
  AtStartupAction = 1;
  FrameBufferDevice = 1;
  PaletteVisibility = 0x1FFF;
  KeyframeDefaults = 0xFFFFFFFF;
  RamPlayerOptions = 7;
  MaxRamPlayerSize = 0x7FFFFFFF;
  FilmstripOptions = 7;
  GridEnabled = 0;
  // The last two values are the inverses of the two spacings: 1 / 16 is 0.0625. They must change
  // together with the spacings.
  Grid = {0.0, 0.0, 16.0, 16.0, 0.0625, 0.0625};
  NewDocumentSettingsDefault = {640, 480, 1, 30, 29.97, 1.0, {0.0, 0.0, 0.0}, 0};
  SafeZoneColor = {0.5, 0.5, 1.0, 1.0};
  VideoSafeSize = 90;
  TitleSafeSize = 80;
  PatternSize = 8;
  FilmstripScale = 5.0;
  FilmstripFrames = 4;
  FilmstripZoom = 1;
  MeshOptions = 2;
  MeshColor[0] = 0.0, MeshColor[1] = 1.0, MeshColor[2] = 0.0;
  TransparencyColor1[0] = TransparencyColor1[1] = TransparencyColor1[2] = 0.8;
  TransparencyColor2[0] = TransparencyColor2[1] = TransparencyColor2[2] = 1.0;
  // The set names are fixed character buffers, so they are copied into, not assigned.
  strcpy(BrushSetName, "Default");
  strcpy(SwatchSetName, "Default");
  strcpy(MixerName, "Default");
  SetPreferenceDefaults();
}

// Splits at line feeds and drops them. An empty line in the middle is kept as an empty string, but
// a line feed at the very end adds no further line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The start every accepted file needs. Tests put their own lines straight after it, so it must end
// with a line feed.
const std::string kHeader = "// Trevanix Velmo Preferences\n// Version 1.0\n\n";

// Reads a file's text through the reader, from the defaults.
class PrefsReader : public ::testing::Test {
 protected:
  // The preferences are globals that outlive a test, so they are reset both before it and after
  // it.
  void SetUp() override { ResetToDefaults(); }
  void TearDown() override { ResetToDefaults(); }
  // Writes the bytes to a file and reads them in. Nothing is reset in between, so a key the file
  // lacks keeps the value of the Read before it, and several tests depend on that.
  void Read(const std::string& bytes) {
    std::string path = home.file("velmo.ini");
    velmotest::WriteWholeFile(path, bytes);
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    // The reader works on the spec alone, and the spec is freed here once it has returned.
    LoadPreferencesFrom(spec);
    FreeFileSpecQk(spec);
  }
  void ReadFixture(const char* name) {
    Read(velmotest::ReadWholeFile(std::string(VELMO_TEST_FIXTURES) + "/app/" + name));
  }
  velmotest::TempHome home;
};

// ---------------------------------------------------------------------------------------
// Value parsing

TEST(PrefParsing, BooleansFollowTheirPrefixesInOrder) {
  // Text is matched by its beginning, without regard to case: "true-ish" and "10" count as true,
  // while "yeti" shows that "ye" is not enough for yes. What matches nothing, such as "x" or "2",
  // is false.
  struct Case {
    const char* text;
    LONG expected;
  } cases[] = {
      {"False", 0}, {"TRUE", 1},  {"true-ish", 1}, {"no", 0},   {"Yes", 1},    {"Hidden", 0},
      {"Hide", 0},  {"Show", 1},  {"SHOWN", 1},    {"0", 0},    {"1", 1},      {"2", 0},
      {"Nope", 0},  {"yeti", 0},  {"x", 0},        {"10", 1},   {"-1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePrefBool(c.text), c.expected) << c.text;
}

TEST(PrefParsing, NumbersConvertLikeScanfAndSaturate) {
  EXPECT_EQ(ParsePrefInt("25"), 25);
  EXPECT_EQ(ParsePrefInt("12abc"), 12);
  EXPECT_EQ(ParsePrefInt("-7"), -7);
  // The result -1 stands for no number as well as for a real -1, so a caller cannot tell them
  // apart. For undo levels both end at the lowest allowed value, 1.
  EXPECT_EQ(ParsePrefInt("abc"), -1) << "nothing converts";
  EXPECT_EQ(ParsePrefInt(""), -1);
  EXPECT_EQ(ParsePrefInt("99999999999999999999999"), INT32_MAX);
  EXPECT_EQ(ParsePrefInt("-99999999999999999999999"), INT32_MIN);
  // 4294967297 is one more than 2 to the power 32, so cutting it to 32 bits would give 1. It must
  // end at the largest number instead.
  EXPECT_EQ(ParsePrefInt("4294967297"), INT32_MAX) << "no wrap-around to 1";
  EXPECT_DOUBLE_EQ(ParsePrefReal("29.97"), 29.97);
  EXPECT_DOUBLE_EQ(ParsePrefReal("x"), -1.0);
}

TEST(PrefParsing, ColoursChangeOnlyWhenAllThreeLieInZeroToOne) {
  struct Case {
    const char* text;
    bool changes;
  } cases[] = {
      {"1 0 0.5", true}, {"0.00 0.00 0.00", true}, {"1.2 0 0", false}, {"-0.1 0 0", false},
      {"0.5 0.5", false}, {"nan 0 0", false},      {"0 inf 0", false}, {"", false},
  };
  for (const Case& c : cases) {
    // 0.25 occurs in none of the texts, so a channel that was written by mistake shows.
    double rgb[3] = {0.25, 0.25, 0.25};
    // The return value says whether the colour was taken. NaN must be refused too, although a test
    // that only asks for "below 0 or above 1" would let it through.
    EXPECT_EQ(ParsePrefColor(c.text, rgb) != 0, c.changes) << c.text;
    if (!c.changes) {
      EXPECT_EQ(rgb[0], 0.25) << c.text;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Reading

TEST_F(PrefsReader, HeaderDecidesWhetherAnythingIsRead) {
  // Each accepted file carries a number of its own, 3 and then 4, so the later checks can tell
  // which file was read last.
  Read("// QUENDRALITH VELMO PREFERENCES and then some\nUndoLevels=3\n");
  EXPECT_EQ(UndoLevels, 3) << "the older header in capitals with more text";
  Read("// trevanix velmo preferences\nUndoLevels=4\n");
  EXPECT_EQ(UndoLevels, 4);
  Read("// Trevanix Velmo Prefs\nUndoLevels=5\n");
  // The 4 comes from the file before. Were this one read, the value would now be 5.
  EXPECT_EQ(UndoLevels, 4) << "a shorter header is no header";
  Read("");
  EXPECT_EQ(UndoLevels, 4);
  ReadFixture("prefs_no_header.ini");
  EXPECT_EQ(UndoLevels, 4);
  EXPECT_EQ(VideoSafeSize, 90);
  ReadFixture("prefs_empty_first_line.ini");
  EXPECT_EQ(UndoLevels, 4);
}

TEST_F(PrefsReader, MissingFileKeepsTheDefaults) {
  // The path names nothing in the test's own home, so the reader has to return without touching a
  // single preference.
  QkFileSpec spec = MakeFileSpecQk(home.file("absent.ini").c_str());
  LoadPreferencesFrom(spec);
  FreeFileSpecQk(spec);
  EXPECT_EQ(UndoLevels, 10);
  EXPECT_EQ(PaletteVisibility, 0x1FFFu);
}

TEST_F(PrefsReader, KeysAreFoundWithoutRegardToCaseAndBlanks) {
  // One file with many oddities: blanks around names and values, a tab, a line without an equals
  // sign, an empty value, a commented key and an unknown key. None of them may stop the lines that
  // follow.
  Read(kHeader + "   undolevels  =  25\n\tVIDEOSAFESIZE=  42  \nTitleSafeSize\n" + "RenderCache=\n" +
       "// UndoLevels=9\nNoSuchKey=1\nAtStartup = NewDocument  \n");
  EXPECT_EQ(UndoLevels, 25);
  EXPECT_EQ(VideoSafeSize, 42);
  EXPECT_EQ(TitleSafeSize, 80) << "a line without '=' is skipped";
  EXPECT_EQ(RenderCacheSize, 2) << "an empty value is skipped";
  EXPECT_EQ(AtStartupAction, 2) << "trailing blanks are no part of a name";
}

TEST_F(PrefsReader, NamedValuesPickTheirTableEntries) {
  struct Case {
    std::string lines;
    // Evaluated after the file was read, so each condition sees the globals as the reader left
    // them.
    std::function<bool()> holds;
    const char* what;
  } cases[] = {
      {"Tool=Eraser", [] { return CurrentToolIndex == 19; }, "Eraser"},
      {"Tool=Pick", [] { return CurrentToolIndex == 24; }, "the last tool"},
      {"Tool=Eraser\nTool=Paintbrush", [] { return CurrentToolIndex == 1; }, "an unknown tool selects Freehand"},
      {"DrawMode=screen", [] { return CurrentDrawMode == 19; }, "a draw mode by its name"},
      {"DrawMode=Soft Light", [] { return CurrentDrawMode == 31; }, "a name with a blank"},
      {"DrawMode=Screen\nDrawMode=Glow", [] { return CurrentDrawMode == 19; }, "an unknown mode leaves it"},
      {"TimeUnits=FramesBias1", [] { return TimeUnits == 3; }, "time units"},
      {"TimeUnits=Frames\nTimeUnits=Seconds", [] { return TimeUnits == 2; }, "unknown units leave them"},
      {"BGPatternSize=Large", [] { return PatternSize == 16; }, "pattern size"},
      {"BGPatternSize=Small\nBGPatternSize=Huge", [] { return PatternSize == 4; }, "unknown size leaves it"},
      {"TimelineViewMode=Graph", [] { return TimelineViewMode == 1; }, "timeline view"},
      {"ColorPickerField=huevalue\nColorPickerSliders=HSV",
       [] { return ColorPickerFieldMode == 2 && ColorPickerSliderSet == 2; }, "the picker's modes"},
      {"ColorPickerField=SaturationValue\nColorPickerField=Wheel\nColorPickerSliders=CMYK",
       [] { return ColorPickerFieldMode == 3 && ColorPickerSliderSet == 1; }, "unknown picker modes leave them"},
      {"NewDocFieldOrder=LowerFirst", [] { return NewDocumentSettingsDefault.fieldOrder == 2; }, "field order"},
      {"NewDocPreset=d-1 pal", [] { return NewDocumentSettingsDefault.preset == 5; }, "preset by name"},
      {"NewDocPreset=HDTV (2)", [] { return NewDocumentSettingsDefault.preset == 9; }, "preset id is not the row"},
      {"NewDocPreset=VHS", [] { return NewDocumentSettingsDefault.preset == 1; }, "unknown preset"},
      {"FrameBuffer=Matrox DigiSuite", [] { return FrameBufferDevice == 2; }, "device"},
      {"AtStartup=OpenDocument", [] { return AtStartupAction == 3; }, "start-up action"},
      {"FilmstripOrientation=Horizontal", [] { return FilmstripOptions == 6; }, "orientation clears 0x1"},
      {"FilmstripZoomSeconds=3", [] { return FilmstripZoom == 3 && FilmstripOptions == 0x17; }, "seconds set 0x10"},
      {"FilmstripZoomSeconds=3\nFilmstripZoomFrames=2",
       [] { return FilmstripZoom == 2 && FilmstripOptions == 7; }, "frames clear 0x10"},
      {"ToolBar=Hidden", [] { return PaletteVisibility == 0x1FFE; }, "Hi hides"},
      {"ToolBar=2", [] { return PaletteVisibility == 0x1FFE; }, "neither 0 nor 1 hides"},
      {"Tracker=Hide\nModes=No", [] { return PaletteVisibility == 0x0EFF; }, "last and middle bits"},
      {"LoopPlay=True\nPlayUpdateUI=1\nBrushOutline=False",
       [] { return OptionFlags == (0x33u & ~0x1u) + 0xC; }, "option bits 0x4 and 0x8"},
      {"KeyframeDropShadow=False\nKeyframeTrans=No", [] { return KeyframeDefaults == 0xFFFFEFFEu; }, "keyframe bits"},
      {"OpenAskLoadRam=True\nScrubUseRam=False", [] { return RamPlayerOptions == 0xE; }, "RAM player bits"},
      {"AntiAliasMesh=Yes\nPlayDisplayMesh=No", [] { return MeshOptions == 1; }, "mesh bits"},
  };
  // Lines apply in file order, so a case with two lines first sets a known value and then tries an
  // unknown name. Unknown names are not all treated alike: an unknown tool selects Freehand and an
  // unknown preset gives number 1, while an unknown draw mode, time unit or pattern size leaves
  // the value before it.
  for (const Case& c : cases) {
    ResetToDefaults();
    Read(kHeader + c.lines + "\n");
    // The bit results start from the defaults. Tracker clears 0x1000 and Modes 0x100, so 0x1FFF
    // becomes 0x0EFF; OpenAskLoadRam adds 0x8 to 7 and ScrubUseRam takes 0x1 away, giving 0xE;
    // FilmstripZoomSeconds adds 0x10 to 7, giving 0x17.
    EXPECT_TRUE(c.holds()) << c.what;
  }
}

TEST_F(PrefsReader, ColoursRealsAndGrid) {
  ForegroundColor.alpha = 0.5;
  // Two colours here have one channel out of range, 1.2 and 2, and must be refused as a whole,
  // while the two sound ones beside them are taken.
  Read(kHeader + "FGColor=1.2 0 0\nBGColor=0.25 0.5 0.75\nMeshColor=1 1 2\nBGColor1=0.1 0.2 0.3\n");
  EXPECT_EQ(ForegroundColor.red, 1.0) << "out of range: unchanged";
  EXPECT_EQ(ForegroundColor.green, 1.0);
  EXPECT_EQ(BackgroundColor.green, 0.5);
  EXPECT_EQ(BackgroundColor.blue, 0.75);
  EXPECT_EQ(MeshColor[2], 0.0);
  EXPECT_EQ(TransparencyColor1[1], 0.2);
  // Red was 1.0 already, so it is the green falling from 1.0 to 0.0 that shows the line was taken.
  Read(kHeader + "FGColor=1 0 0\n");
  EXPECT_EQ(ForegroundColor.red, 1.0);
  EXPECT_EQ(ForegroundColor.green, 0.0);
  EXPECT_EQ(ForegroundColor.alpha, 0.5) << "alpha is not stored and is kept";

  // The file holds only the spacings and the reader works out the inverses: 1 / 8 is 0.125. The
  // custom preset is needed for the frame rate of 25 to stay, since a named one would bring its
  // own.
  Read(kHeader + "GridW=8\nGridH=32\nGridX=3.5\nOpacity=0.4\nNewDocPreset=Custom\nNewDocFrameRate=25\n");
  EXPECT_EQ(Grid.spacingX, 8.0);
  EXPECT_EQ(Grid.inverseX, 0.125);
  EXPECT_EQ(Grid.inverseY, 1.0 / 32);
  EXPECT_EQ(Grid.originX, 3.5);
  EXPECT_DOUBLE_EQ(PaintOpacity, 0.4);
  EXPECT_EQ(NewDocumentSettingsDefault.frameRate, 25.0);
  // A zero spacing would divide the snap by zero: it becomes the Edit Grid's least, 1.
  Read(kHeader + "GridW=0\n");
  EXPECT_EQ(Grid.spacingX, 1.0);
  EXPECT_EQ(Grid.inverseX, 1.0);
}

TEST_F(PrefsReader, SetNamesAreTakenOnlyWhenTheScanFoundThem) {
  // The list's header is copied, the list is emptied for the test and the copy is put back at the
  // same address, so nodes that point to the header stay right.
  List saved = BrushSetNames;
  NewList(&BrushSetNames);
  Node found{};
  char name[] = "Inking";
  // The node and its name are local variables, so the saved header must be back before the test
  // returns, or the global list would lead to dead memory.
  found.ln_Name = name;
  AddTail(&BrushSetNames, &found);
  // Inking is known as a brush set only, so the same word must fail as a swatch set: each key
  // looks in its own list.
  Read(kHeader + "BrushSet=Missing\nSwatchSet=Inking\n");
  EXPECT_STREQ(BrushSetName, "Default");
  EXPECT_STREQ(SwatchSetName, "Default") << "found among brush sets, not swatch sets";
  Read(kHeader + "BrushSet=INKING\n");
  EXPECT_STREQ(BrushSetName, "Inking") << "stored with the scanned file's own spelling";
  BrushSetNames = saved;
}

TEST_F(PrefsReader, FolderKeysKeepAtMost511Characters) {
  // 701 characters with the slash. The path is cut to its first 511, not refused.
  std::string longPath = "/" + std::string(700, 'd');
  Read(kHeader + "LoadDir=/home/me/shots\nRenderDir=" + longPath + "\n");
  EXPECT_STREQ(FolderPreferences[FOLDER_LOAD], "/home/me/shots");
  EXPECT_EQ(strlen(FolderPreferences[FOLDER_RENDER]), 511u);
}

TEST_F(PrefsReader, ScratchFolderMustExist) {
  // A value no other step writes, so finding it later means that the missing folder was ignored.
  strcpy(ScratchDirPath, "/before");
  std::string folder = home.file("scratch-here");
  std::filesystem::create_directories(folder);
  Read(kHeader + "ScratchDir=" + home.file("no-such-folder") + "\n");
  EXPECT_STREQ(ScratchDirPath, "/before");
  Read(kHeader + "ScratchDir=" + folder + "\n");
  EXPECT_STREQ(ScratchDirPath, folder.c_str());
  // The reader has two things to do for this key, the global path and the library's own scratch
  // folder, and both are checked.
  EXPECT_STREQ(FileSpecToDosQk(GetScratchDirQk()), folder.c_str()) << "handed to the library";
}

// ---------------------------------------------------------------------------------------
// Files the program did not write

TEST_F(PrefsReader, NumbersAreHeldToTheRangesTheirDialogsAllow) {
  struct Case {
    const char* line;
    std::function<bool()> holds;
  } cases[] = {
      {"UndoLevels=0", [] { return UndoLevels == 1; }},
      {"UndoLevels=-5", [] { return UndoLevels == 1; }},
      {"UndoLevels=33", [] { return UndoLevels == 32; }},
      {"UndoLevels=32", [] { return UndoLevels == 32; }},
      {"UndoLevels=junk", [] { return UndoLevels == 1; }},
      {"VideoSafeSize=101", [] { return VideoSafeSize == 100; }},
      {"TitleSafeSize=-3", [] { return TitleSafeSize == 0; }},
      {"NewDocPreset=Custom\nNewDocWidth=1", [] { return NewDocumentSettingsDefault.width == 1; }},
      {"NewDocPreset=Custom\nNewDocHeight=100000", [] { return NewDocumentSettingsDefault.height == 16384; }},
      {"NewDocDuration=-30", [] { return NewDocumentSettingsDefault.duration == 1; }},
      {"MaxRamPlayerSize=0", [] { return MaxRamPlayerSize == 1; }},
      {"RenderCache=-1", [] { return RenderCacheSize == 0; }},
      {"FilmstripFrames=0", [] { return FilmstripFrames == 1; }},
      {"Opacity=-0.5", [] { return PaintOpacity == 0.5; }},
      {"Opacity=7", [] { return PaintOpacity == 1.0; }},
      {"DrawModePressure=-2", [] { return DrawModeStrength == 1.0; }},
      {"NewDocFrameRate=0", [] { return NewDocumentSettingsDefault.frameRate == 29.97; }},
      {"NewDocAspectRatio=-1", [] { return NewDocumentSettingsDefault.pixelAspect == 1.0; }},
      {"FilmstripScale=0", [] { return FilmstripScale == 5.0; }},
      {"GridX=-4", [] { return Grid.originX == 0.0; }},
  };
  // Whole numbers move to the nearest bound: 33 undo levels become 32, and "junk" converts to -1
  // and becomes 1. Reals follow other rules: an opacity of -0.5 loses its sign, and a film strip
  // scale of 0 leaves the default 5.0.
  for (const Case& c : cases) {
    ResetToDefaults();
    Read(kHeader + c.line + "\n");
    EXPECT_TRUE(c.holds()) << c.line;
  }
}

// New Document starts from the template: its preset, size, rate and aspect must agree.
TEST_F(PrefsReader, NewDocumentKeysThatDisagreeGiveOneWholePreset) {
  // The lines of a case are judged together, since what the size keys mean depends on the preset
  // read with them.
  struct Case {
    const char* lines;
    LONG preset, width, height;
    double rate, aspect;
  } cases[] = {
      // A preset no table row has: the default preset, NTSC 640 x 480 at 29.97, square.
      {"NewDocPreset=SECAM\nNewDocWidth=1234\nNewDocHeight=567\nNewDocFrameRate=24\nNewDocAspectRatio=2", 1, 640, 480,
       29.97, 1.0},
      // No size at all, whatever the preset.
      {"NewDocPreset=Custom\nNewDocWidth=0\nNewDocHeight=500", 1, 640, 480, 29.97, 1.0},
      {"NewDocPreset=PAL\nNewDocHeight=-2", 1, 640, 480, 29.97, 1.0},
      // A preset brings its own size, rate and aspect.
      {"NewDocPreset=PAL\nNewDocWidth=640\nNewDocHeight=480\nNewDocFrameRate=29.97", 3, 768, 576, 25.0, 1.0},
      {"NewDocPreset=D-1 NTSC\nNewDocWidth=640\nNewDocAspectRatio=1.0", 4, 720, 486, 29.97, 0.9},
      // Custom keeps what the file says.
      {"NewDocPreset=Custom\nNewDocWidth=700\nNewDocHeight=500\nNewDocFrameRate=24\nNewDocAspectRatio=0.9", 11, 700, 500,
       24.0, 0.9},
  };
  for (const Case& c : cases) {
    ResetToDefaults();
    // The duration is added to every case, also to those that fall back to the default preset, to
    // show that the fallback leaves it alone.
    Read(kHeader + c.lines + "\nNewDocDuration=45\n");
    EXPECT_EQ(NewDocumentSettingsDefault.preset, c.preset) << c.lines;
    // For PAL the file says 640 x 480 at 29.97, and the result must be the preset's 768 x 576 at
    // 25. Mixing the two would give a document no preset describes.
    EXPECT_EQ(NewDocumentSettingsDefault.width, c.width) << c.lines;
    EXPECT_EQ(NewDocumentSettingsDefault.height, c.height) << c.lines;
    EXPECT_EQ(NewDocumentSettingsDefault.frameRate, c.rate) << c.lines;
    EXPECT_EQ(NewDocumentSettingsDefault.pixelAspect, c.aspect) << c.lines;
    EXPECT_EQ(NewDocumentSettingsDefault.duration, 45) << "the duration is no part of a preset";
  }
}

TEST_F(PrefsReader, TheRenderCacheIsHeldToTheMemoryTheMachineHas) {
  // Bytes are turned into megabytes: 16 GB gives 16384. The bound is applied before the cast, so
  // the number cannot turn negative as a LONG.
  const LONG total = (LONG)std::min<uint64_t>(PhysicalMemoryQk() / 1048576u, 0x7FFFFFFF);
  ASSERT_GT(total, 0);
  Read(kHeader + "RenderCache=2147483647\n");
  EXPECT_EQ(RenderCacheSize, total);
  // A size that fits passes unchanged, so the first result came from the bound and not from a
  // fixed value.
  Read(kHeader + "RenderCache=64\n");
  EXPECT_EQ(RenderCacheSize, 64);
}

TEST_F(PrefsReader, HostileNumbersFixture) {
  // Set away from the default 1.0 on purpose. If infinity were cut to the highest opacity, the
  // result would be 1.0, and only an ignored value leaves 0.5.
  PaintOpacity = 0.5;
  DrawModeStrength = 0.5;
  ReadFixture("prefs_hostile_numbers.ini");
  EXPECT_EQ(UndoLevels, 32);
  EXPECT_EQ(RenderCacheSize, 0);
  EXPECT_EQ(VideoSafeSize, 0);
  EXPECT_EQ(TitleSafeSize, 100);
  // A negative width names no size: the default preset as a whole.
  EXPECT_EQ(NewDocumentSettingsDefault.preset, 1);
  EXPECT_EQ(NewDocumentSettingsDefault.width, 640);
  EXPECT_EQ(NewDocumentSettingsDefault.height, 480);
  EXPECT_EQ(NewDocumentSettingsDefault.duration, 1);
  EXPECT_EQ(MaxRamPlayerSize, 1);
  EXPECT_EQ(FilmstripFrames, 1);
  EXPECT_EQ(FilmstripZoom, 1);
  EXPECT_EQ(PaintOpacity, 0.5) << "infinity is ignored";
  EXPECT_EQ(DrawModeStrength, 0.5) << "NaN is ignored";
  // Spacing and inverse are checked in pairs because they must agree whatever the file said: 16
  // with 0.0625, and 1 with 1.
  EXPECT_EQ(Grid.spacingX, 16.0);
  EXPECT_EQ(Grid.inverseX, 0.0625);
  EXPECT_EQ(Grid.spacingY, 1.0);
  EXPECT_EQ(Grid.inverseY, 1.0);
  EXPECT_EQ(Grid.originX, 0.0);
  EXPECT_EQ(NewDocumentSettingsDefault.frameRate, 29.97);
  EXPECT_EQ(NewDocumentSettingsDefault.pixelAspect, 1.0);
  EXPECT_EQ(FilmstripScale, 5.0);
  EXPECT_EQ(ForegroundColor.red, 1.0);
  EXPECT_EQ(TransparencyColor1[0], 0.8);
}

TEST_F(PrefsReader, LongLinesAreCutAndTheirRestIsNotALine) {
  ReadFixture("prefs_long_line.ini");
  EXPECT_EQ(UndoLevels, 5);
  EXPECT_EQ(TitleSafeSize, 80) << "the text past the buffer was read as a line of its own";
  EXPECT_EQ(VideoSafeSize, 70) << "the next line is read";
}

TEST_F(PrefsReader, NulBytesEndTheTextTheyAreIn) {
  ReadFixture("prefs_nul_bytes.ini");
  // 10 and 90 are the defaults, so these two lines set nothing, while the two after them show that
  // reading went on.
  EXPECT_EQ(UndoLevels, 10);
  EXPECT_EQ(VideoSafeSize, 90);
  EXPECT_EQ(TitleSafeSize, 6);
  EXPECT_EQ(RenderCacheSize, 9) << "lines after the NUL bytes are read";
}

TEST_F(PrefsReader, TruncatedAndBinaryFilesKeepWhatTheyLack) {
  ReadFixture("prefs_truncated.ini");
  EXPECT_EQ(UndoLevels, 4);
  // 90 is the default: the file ends before it can set this key.
  EXPECT_EQ(VideoSafeSize, 90);
  // Reset between the two files, so that nothing the first one set can pass for a result of the
  // second.
  ResetToDefaults();
  ReadFixture("prefs_binary.ini");
  EXPECT_EQ(UndoLevels, 7);
  EXPECT_EQ(NewDocumentSettingsDefault.width, 640);
}

// ---------------------------------------------------------------------------------------
// Writing, on its own

TEST_F(PrefsReader, WriterTakesAbsoluteValuesAndNamesOnlyWhatItKnows) {
  // Values the dialogs would not produce: negative numbers, numbers without a table row and a
  // pattern size of 5. The writer has to make a readable file of them all the same.
  PaintOpacity = -0.25;
  ForegroundColor = {-0.5, 0.125, 1.0, 1.0};
  Grid.spacingX = -8;
  FrameBufferDevice = 7;
  NewDocumentSettingsDefault.preset = 6;  // no row has id 6
  PatternSize = 5;
  CurrentDrawMode = 40;                    // a selection row: no name
  FilmstripOptions = 0x10;                 // horizontal, zoom in seconds
  FilmstripZoom = 12;
  std::string path = home.file("out.ini");
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  // The writer returns 1 when the file was saved. The test stops here otherwise, since there would
  // be no text to search.
  ASSERT_EQ(SavePreferencesTo(spec), 1);
  FreeFileSpecQk(spec);
  std::string text = velmotest::ReadWholeFile(path);
  EXPECT_NE(text.find("\nOpacity=0.250\n"), std::string::npos) << "written without its sign";
  // Colours have two decimals. 0.125 lies exactly between 0.12 and 0.13 and is rounded to the even
  // digit, while -0.5 loses its sign.
  EXPECT_NE(text.find("\nFGColor=0.50 0.12 1.00\n"), std::string::npos);
  EXPECT_NE(text.find("\nGridW=8.000\n"), std::string::npos);
  // A number without a name gives no line at all, so the next start keeps its default for that
  // key.
  EXPECT_EQ(text.find("FrameBuffer="), std::string::npos);
  EXPECT_EQ(text.find("NewDocPreset="), std::string::npos);
  // The line feed in front matters, because the line for KeyframeDrawMode also contains the text
  // "DrawMode=" and must not be found here.
  EXPECT_EQ(text.find("\nDrawMode="), std::string::npos);
  EXPECT_NE(text.find("\nBGPatternSize=Medium\n"), std::string::npos);
  EXPECT_NE(text.find("\nFilmstripOrientation=Horizontal\n"), std::string::npos);
  // Bit 0x10 chooses which of the two zoom keys is written. Only one may appear, because each key
  // sets or clears that bit when it is read.
  EXPECT_NE(text.find("\nFilmstripZoomSeconds=12\n"), std::string::npos);
  EXPECT_EQ(text.find("FilmstripZoomFrames"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// The whole program: quit writes the file, the next start reads it back.

// SavePreferences with the process's file-size limit at this many bytes for the while.
int SaveUnderFileSizeLimit(rlim_t bytes) {
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  // A copy with only the soft limit lowered. The hard limit stays as it was, so an ordinary
  // process may raise the soft one again afterwards.
  struct rlimit tiny = saved;
  tiny.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &tiny);
  int result = SavePreferences();
  // Put back at once, so that the test's own output and the save at quit are not cut short as
  // well.
  setrlimit(RLIMIT_FSIZE, &saved);
  return result;
}

// The steps and the messages of one program run. It reaches the callbacks through their user
// pointer, so this half of the tests needs no global for it.
struct Session {
  std::vector<std::function<void()>> entries;
  std::vector<std::string> messages;
};

// Runs the step for this entry, counting from 1, and then asks the program to quit. With no steps
// the program starts and quits straight away, which still reads and writes the preferences.
void Driver(void* user, int entry) {
  auto* s = static_cast<Session*>(user);
  if (entry <= (int)s->entries.size()) s->entries[(size_t)entry - 1]();
  ExitQk();
}
void MessageSink(void* user, const char* text, int) { static_cast<Session*>(user)->messages.push_back(text); }

// Each Run is a whole program life in the same home folder, so what one run writes at quit is what
// the next reads at start.
class PrefsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    QkSetDriverQk(Driver, &session);
    QkSetMessageSinkQk(MessageSink, &session, 0);
    QkSetClockQk(QK_CLOCK_MANUAL, 25);
  }
  void TearDown() override {
    QkSetDriverQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    QkSetClockQk(QK_CLOCK_REAL, 0);
    // WinMain has filled the globals from a file, and the tests that follow expect the defaults.
    ResetToDefaults();
  }
  // Runs the program once with these steps, from the defaults a fresh process has.
  int Run(std::vector<std::function<void()>> steps) {
    // The steps replace those of the run before, but the messages stay. A test that runs the
    // program twice and counts messages has to clear them itself.
    session.entries = std::move(steps);
    SetPreferenceDefaults();
    return WinMain(nullptr, nullptr, "", 0);
  }
  // Read from disk at every call, so it shows the state after the latest save.
  std::string File() { return velmotest::ReadWholeFile(home.file("velmo.ini")); }

  velmotest::TempHome home;
  Session session;
};

// The file the defaults make, line by line: the header, every key in the writer's order, the
// empty line before the palette places.
std::vector<std::string> ExpectedDefaultLines(const std::string& scratch) {
  // The order is part of what is checked. A key added to the writer needs its line here at the
  // same place.
  std::vector<std::string> lines = {
      "// Trevanix Velmo Preferences",
      "// Version 1.0",
      "",
      "FGColor=1.00 1.00 1.00",
      "BGColor=0.00 0.00 0.00",
      "Opacity=1.000",
      "BrushSet=Default",
      "SwatchSet=Default",
      "MixerName=Default",
      "LoadDir=",
      "SaveDir=",
      "ImportDir=",
      "RenderDir=",
      "ScratchDir=" + scratch,
      "Tool=Freehand",
      "DrawMode=Paint",
      "DrawModePressure=1.000",
      "TimeUnits=Timecode",
      "UndoLevels=10",
      "RenderCache=2",
      "BrushOutline=True",
      "CrossHairs=True",
      "LoopPlay=False",
      "PlayUpdateUI=False",
      "MultiProcessing=True",
      "FileBrowser=True",
      "BrowserOptions=0",
      "AtStartup=DoNothing",
      "FrameBuffer=None",
      "BGPatternSize=Medium",
      "BGColor1=0.80 0.80 0.80",
      "BGColor2=1.00 1.00 1.00",
      "SafeZoneColor=0.50 0.50 1.00",
      "VideoSafeSize=90",
      "TitleSafeSize=80",
      "KeyframeTrans=True",
      "KeyframeScale=True",
      "KeyframeRotation=True",
      "KeyframePivot=True",
      "KeyframeColor=True",
      "KeyframeOpacity=True",
      "KeyframeDrawMode=True",
      "KeyframeGradientDir=True",
      "KeyframeGradientTags=True",
      "KeyframeClone=True",
      "KeyframeEffects=True",
      "KeyframeControlPoints=True",
      "KeyframeDropShadow=True",
      "ScrubUseRam=True",
      "PlayUseRam=True",
      "FilmstripUseRam=True",
      "OpenAskLoadRam=False",
      "MaxRamPlayerSize=2147483647",
      "AntiAliasMesh=False",
      "PlayDisplayMesh=True",
      "MeshColor=0.00 1.00 0.00",
      "TimelineAutoMode=False",
      "TimelineViewMode=Overview",
      "FilmstripOrientation=Vertical",
      "FilmstripScale=5.000",
      "FilmstripFrames=4",
      "FilmstripShowEdits=True",
      "FilmstripTimecode=True",
      "FilmstripShowCurrFrame=False",
      "FilmstripZoomFrames=1",
      "NewDocPreset=NTSC",
      "NewDocWidth=640",
      "NewDocHeight=480",
      "NewDocBGColor=0.00 0.00 0.00",
      "NewDocDuration=30",
      "NewDocFrameRate=29.970",
      "NewDocAspectRatio=1.000",
      "NewDocFieldOrder=NoFields",
      "GridEnable=False",
      "GridX=0.000",
      "GridY=0.000",
      "GridW=16.000",
      "GridH=16.000",
      "ToolBar=Show",
      "Coordinates=Show",
      "Swatches=Show",
      "Mixer=Show",
      "Picker=Show",
      "Sliders=Show",
      "ToolOptions=Show",
      "Brushes=Show",
      "Modes=Show",
      "Timeline=Show",
      "FrameControls=Show",
      "Filmstrip=Show",
      "Tracker=Show",
      "ColorPickerField=HueSaturation",
      "ColorPickerSliders=RGB",
      // The tracker's block, as the tracker manager writes it.
      "TrackerLoadDir=",
      "TrackerSaveDir=",
      "TrackerMagLevel=4",
      "TrackerMagMode=Normal",
      "TrackerShowBoxes=True",
      "TrackerShowPaths=True",
      "TrackerShowMatch=False",
      "TrackerHideObjects=True",
      "TrackerIgnoreObjects=True",
  };
  // The tracker's sixteen boxes are numbered from 1 and start out white.
  for (int i = 1; i <= 16; ++i) lines.push_back("TrackerBoxColor" + std::to_string(i) + "=1.00 1.00 1.00");
  lines.push_back("");
  return lines;
}

TEST_F(PrefsProgram, QuitWritesTheDefaultsInTheWritersOrder) {
  std::string scratch;
  ASSERT_EQ(Run({[&] {
              // Noted while the program runs and used after WinMain has returned, since the list
              // needs the folder this run chose.
              scratch = FileSpecToDosQk(LibraryEnvironment->scratchFolder);
              OpenProcessorsPalette();  // an open palette: the library adds its place
            }}),
            0);
  std::vector<std::string> lines = Lines(File());
  std::vector<std::string> expected = ExpectedDefaultLines(scratch);
  // Without this check, a file that is too short would have the loop read past the end of its
  // lines.
  ASSERT_GE(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
  // Past the empty line only the library's palette positions follow.
  ASSERT_GT(lines.size(), expected.size());
  bool processors = false;
  for (size_t i = expected.size(); i < lines.size(); ++i) {
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // line begins with the text.
    EXPECT_EQ(lines[i].rfind("QkWindow", 0), 0u) << lines[i];
    processors = processors || lines[i].rfind("QkWindow12345=", 0) == 0;
  }
  EXPECT_TRUE(processors);
  // A save that succeeds is silent: a message here would mean that reading or writing had
  // complained.
  EXPECT_TRUE(session.messages.empty());
}

TEST_F(PrefsProgram, TheNextStartReadsBackWhatQuitWrote) {
  std::string scratch = home.file("my-scratch");
  // The folder must exist before the second start, because the reader ignores a scratch folder
  // that does not.
  std::filesystem::create_directories(scratch);
  ASSERT_EQ(Run({[&] {
              // The values differ from the defaults, so a key that was not written or not read
              // shows up in the second run.
              ForegroundColor = {0.25, 0.5, 0.75, 1};
              PaintOpacity = 0.625;
              SetCurrentTool(19);
              CurrentDrawMode = 36;  // Smear
              DrawModeStrength = 0.375;
              TimeUnits = 3;
              UndoLevels = 20;
              RenderCacheSize = 64;
              OptionFlags = 0x1 | 0x4 | 0x8;
              BrowserOptions = 0x55;
              AtStartupAction = 3;
              PatternSize = 16;
              TransparencyColor2[0] = 0.5;
              SafeZoneColor = {1, 0, 0, 1};
              VideoSafeSize = 85;
              // Clears the bits 0x2 and 0x40 and also everything above the thirteen keys. Those
              // upper bits have no line in the file, so the next start takes them from the
              // default, and 0xFFFFFFBD comes back instead of 0x1FBD.
              KeyframeDefaults = 0x1FFF & ~0x42u;
              RamPlayerOptions = 0x9;
              MaxRamPlayerSize = 512;
              MeshOptions = 1;
              MeshColor[0] = 1.0;
              TimelineAutoMode = 1;
              TimelineViewMode = 1;
              ColorPickerFieldMode = FIELD_SATURATION_VALUE;
              ColorPickerSliderSet = SLIDERS_HSV;
              FilmstripOptions = 0x10 | 0x8;
              FilmstripScale = 2.5;
              FilmstripFrames = 9;
              FilmstripZoom = 4;
              // The size, the rate and the aspect are those of preset 5. With other numbers the
              // reader would bring back the preset's own and the comparison would fail.
              NewDocumentSettingsDefault = {720, 576, 5, 250, 25.0, 1.0666666, {0, 0, 1}, 1};
              GridEnabled = 1;
              // Only the origin and the spacing reach the file. The inverses, 1 / 10 and 1 / 20,
              // are worked out again at the next start.
              Grid = {2, 3, 10, 20, 0.1, 0.05};
              // The Film Strip stays closed: open, it would fit its nine wide cells to the screen.
              PaletteVisibility = 0x1FFF & ~(0x1u | 0x800u | 0x1000u);
              strcpy(FolderPreferences[FOLDER_SAVE], "/home/me/projects");
              strcpy(ScratchDirPath, scratch.c_str());
              OpenProcessorsPalette();  // its place follows the keys; the reader must pass over it
            }}),
            0);
  EXPECT_TRUE(session.messages.empty());
  // Without this the globals would still hold the first run's values, and the second run could
  // pass without reading the file.
  ResetToDefaults();
  ASSERT_EQ(Run({[&] {
              EXPECT_EQ(ForegroundColor.green, 0.5);
              EXPECT_EQ(PaintOpacity, 0.625);
              EXPECT_EQ(CurrentToolIndex, 19) << "start-up installs the saved tool";
              EXPECT_EQ(CurrentDrawMode, 36);
              EXPECT_EQ(DrawModeStrength, 0.375);
              EXPECT_EQ(TimeUnits, 3);
              EXPECT_EQ(UndoLevels, 20);
              EXPECT_EQ(RenderCacheSize, 64);
              EXPECT_EQ(OptionFlags, 0xDu);
              EXPECT_EQ(LibraryEnvironment->processorUse, 1) << "MultiProcessing off: one processor";
              EXPECT_EQ(BrowserOptions, 0x55);
              EXPECT_EQ(AtStartupAction, 3);
              EXPECT_EQ(PatternSize, 16);
              EXPECT_EQ(TransparencyColor2[0], 0.5);
              EXPECT_EQ(SafeZoneColor.green, 0.0);
              EXPECT_EQ(VideoSafeSize, 85);
              EXPECT_EQ(KeyframeDefaults, 0xFFFFFFFFu & ~0x42u) << "bits past the thirteen keys keep the default";
              EXPECT_EQ(RamPlayerOptions, 0x9u);
              EXPECT_EQ(MaxRamPlayerSize, 512);
              EXPECT_EQ(MeshOptions, 1u);
              EXPECT_EQ(MeshColor[0], 1.0);
              EXPECT_EQ(TimelineAutoMode, 1);
              EXPECT_EQ(TimelineViewMode, 1);
              EXPECT_EQ(ColorPickerFieldMode, FIELD_SATURATION_VALUE);
              EXPECT_EQ(ColorPickerSliderSet, SLIDERS_HSV);
              // The two bits set were 0x10 and 0x8. The bits 0x1, 0x2 and 0x4, on by default, must
              // come back cleared, so the file has to carry the False values as well.
              EXPECT_EQ(FilmstripOptions, 0x18u);
              EXPECT_EQ(FilmstripScale, 2.5);
              EXPECT_EQ(FilmstripFrames, 9);
              EXPECT_EQ(FilmstripZoom, 4);
              EXPECT_EQ(NewDocumentSettingsDefault.width, 720);
              EXPECT_EQ(NewDocumentSettingsDefault.height, 576);
              EXPECT_EQ(NewDocumentSettingsDefault.preset, 5);
              EXPECT_EQ(NewDocumentSettingsDefault.duration, 250);
              EXPECT_EQ(NewDocumentSettingsDefault.frameRate, 25.0);
              // Three decimals are written; the preset's own aspect is read back.
              EXPECT_EQ(NewDocumentSettingsDefault.pixelAspect, 1.0666666);
              EXPECT_EQ(NewDocumentSettingsDefault.backgroundColor[2], 1.0);
              EXPECT_EQ(NewDocumentSettingsDefault.fieldOrder, 1);
              EXPECT_EQ(GridEnabled, 1);
              EXPECT_EQ(Grid.originY, 3.0);
              EXPECT_EQ(Grid.spacingY, 20.0);
              EXPECT_EQ(Grid.inverseY, 0.05);
              // 0x1FFF without 0x1, 0x800 and 0x1000 is 0x07FE: the hidden palettes stay hidden
              // after a restart.
              EXPECT_EQ(PaletteVisibility, 0x07FEu);
              EXPECT_STREQ(FolderPreferences[FOLDER_SAVE], "/home/me/projects");
              EXPECT_STREQ(ScratchDirPath, scratch.c_str());
            }}),
            0);
}

TEST_F(PrefsProgram, AFailedSaveKeepsTheOldFileAndSaysSo) {
  const std::string old = kHeader + "UndoLevels=12\n";
  // Written before the start, so the program has an old file to lose. The 12 read from it shows
  // that the file was sound.
  velmotest::WriteWholeFile(home.file("velmo.ini"), old);
  ASSERT_EQ(Run({[&] {
              EXPECT_EQ(UndoLevels, 12);
              // The file-size limit is reached: every write past a few bytes fails, and the
              // signal that would end the program by default must not.
              int result = SaveUnderFileSizeLimit(64);
              EXPECT_EQ(result, 0);
              EXPECT_EQ(File(), old) << "the old file is untouched";
              ASSERT_EQ(session.messages.size(), 1u);
              // The message names the file and the system's reason.
              EXPECT_EQ(session.messages[0], "Error Saving Preferences\n" + home.file("velmo.ini") + ": File too large.");
              // Looks through the home folder for what the failed save may have left. The name is
              // searched anywhere in the entry, since more characters follow it.
              for (const auto& entry : std::filesystem::directory_iterator(home.path()))
                EXPECT_EQ(entry.path().filename().string().find(".velmo.ini.tmp"), std::string::npos)
                    << "no half-written file is left behind";
            }}),
            0);
  // The limit was lifted again after the first save, so quitting adds no second message.
  EXPECT_EQ(session.messages.size(), 1u) << "the save at quit went through";
}

TEST_F(PrefsProgram, AFileThatCannotBeCreatedIsReported) {
  std::filesystem::create_directories(home.file("velmo.ini"));  // a folder where the file should be
  ASSERT_EQ(Run({}), 0);
  // One message comes from the start, which cannot read a folder, and one from quit, which cannot
  // replace it.
  ASSERT_EQ(session.messages.size(), 2u);
  EXPECT_EQ(session.messages[0], "\"" + home.file("velmo.ini") + "\" is not a regular file and was not read.");
  EXPECT_EQ(session.messages[1], "Error Saving Preferences\n" + home.file("velmo.ini") + ": Is a directory.");
  EXPECT_TRUE(std::filesystem::is_directory(home.file("velmo.ini")));
}

TEST_F(PrefsProgram, AHostileFileStillStartsAUsableProgram) {
  std::string fixtures = std::string(VELMO_TEST_FIXTURES) + "/app/";
  velmotest::WriteWholeFile(home.file("velmo.ini"), velmotest::ReadWholeFile(fixtures + "prefs_hostile_numbers.ini"));
  ASSERT_EQ(Run({[] {
              // Only the values that would do harm later are checked: no undo level, a document
              // without width, and a grid spacing that is used as a divisor.
              EXPECT_GE(UndoLevels, 1);
              EXPECT_GE(NewDocumentSettingsDefault.width, 1);
              EXPECT_GT(Grid.spacingX, 0.0);
            }}),
            0);
  // What was written back reads as a sound file.
  std::string text = File();
  // The numbers were brought into range when read, so quit writes the corrected ones and the next
  // start needs no correction.
  EXPECT_NE(text.find("\nUndoLevels=32\n"), std::string::npos);
  EXPECT_NE(text.find("\nGridH=1.000\n"), std::string::npos);
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_EQ(text.find("inf"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Settings files the program did not write as it expects, or that are no files at all: the
// program starts, says what it refused, and no settings are lost.

std::string Hostile(const std::string& name) {
  return velmotest::ReadWholeFile(std::string(VELMO_TEST_FIXTURES) + "/hostile/" + name);
}

// A file of this size whose start is text: its size costs no disk.
void MakeSparse(const std::string& path, const std::string& start, off_t size) {
  // The text is written first and the file is then stretched. The added part reads as zero bytes
  // and takes no room on disk.
  velmotest::WriteWholeFile(path, start);
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// Uses lstat, so for a link it gives the size of the link itself. A path that does not exist gives
// -1, which no real file has.
off_t SizeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Asks the file system about the path without opening it, since opening a FIFO would block the
// test.
bool IsFifo(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Settings read from the user's folder and the program's data, with the data folder of the
// test's own.
class SettingsFiles : public PrefsProgram {
 protected:
  void SetUp() override {
    PrefsProgram::SetUp();
    // The old value is copied into a string, because the pointer from getenv need not survive the
    // setenv below.
    if (const char* old = getenv("VELMO_DATA")) oldData = old;
    data = home.file("install");
    // The program looks for its shipped files under this folder. The test makes the folders first,
    // because WriteWholeFile is then used to put files into them.
    std::filesystem::create_directories(data + "/Data");
    std::filesystem::create_directories(home.file("Brushes"));
    setenv("VELMO_DATA", data.c_str(), 1);
  }
  void TearDown() override {
    // The environment outlives the test, so the former data folder is named again before the base
    // class cleans up.
    setenv("VELMO_DATA", oldData.c_str(), 1);
    PrefsProgram::TearDown();
  }
  std::string data, oldData;
};

TEST_F(SettingsFiles, AByteOrderMarkIsNoPartOfTheHeader) {
  // Both files begin with a byte order mark ahead of their header. If it were counted as text, the
  // header would not match and the file would be refused.
  velmotest::WriteWholeFile(home.file("velmo.ini"), Hostile("velmo.ini_with_BOM"));
  velmotest::WriteWholeFile(home.file("Brushes/Default"), Hostile("brushes_Default_with_BOM"));
  ASSERT_EQ(Run({[] {
              EXPECT_EQ(UndoLevels, 20);
              EXPECT_EQ(CurrentToolIndex, 19) << "Tool=Eraser";
              // An ASSERT, because the next lines go through the pointer. A failure leaves the
              // step only, and the program still quits in order.
              ASSERT_NE(CurrentBrush, nullptr);
              EXPECT_EQ(CurrentBrush->type, BRUSH_RECTANGULAR);
              EXPECT_EQ(CurrentBrush->diameter, 77.0);
              EXPECT_EQ(CountListQk(&BrushList), 1);
            }}),
            0);
  EXPECT_TRUE(session.messages.empty());
  // What quit wrote back is what was read.
  EXPECT_NE(File().find("\nUndoLevels=20\n"), std::string::npos);
  EXPECT_NE(File().find("\nTool=Eraser\n"), std::string::npos);
  std::string set = velmotest::ReadWholeFile(home.file("Brushes/Default"));
  // The two lines are searched as one text, so they must follow each other in the saved set.
  EXPECT_NE(set.find("\nType=Rectangular\nSize=77\n"), std::string::npos) << set;
}

TEST_F(SettingsFiles, ALongProfileLineReadsBackWhole) {
  velmotest::WriteWholeFile(home.file("Brushes/Default"), Hostile("brushes_Default_long_profile"));
  // Gives -1 when there is no brush or no profile, so a missing curve cannot be mistaken for one
  // without points.
  auto points = [] {
    return CurrentBrush && CurrentBrush->profile ? ProfileCurveCountPoints(CurrentBrush->profile) : -1;
  };
  ASSERT_EQ(Run({[&] { EXPECT_EQ(points(), 120); }}), 0);
  // What the first quit wrote, kept to compare with the second save.
  const std::string first = velmotest::ReadWholeFile(home.file("Brushes/Default"));
  ASSERT_NE(first.find("Profile="), std::string::npos);
  ASSERT_EQ(Run({[&] { EXPECT_EQ(points(), 120) << "the written line is read whole"; }}), 0);
  // Equal bytes mean that loading and saving once more loses nothing, so a set does not drift from
  // session to session.
  EXPECT_EQ(velmotest::ReadWholeFile(home.file("Brushes/Default")), first) << "save, load and save again";
  EXPECT_TRUE(session.messages.empty());
}

TEST_F(SettingsFiles, AFifoInPlaceOfASettingsFileIsRefusedAndLeftAlone) {
  // A FIFO never ends and blocks whoever opens it until a writer comes: each would hang
  // the start for ever.
  struct Case {
    std::string path;
    // The messages in the order they appear. The two files that are saved at quit give a second
    // one, for the save that refuses to replace the FIFO; the key bindings and the string file are
    // only read and give one.
    std::vector<std::string> messages;
  } cases[] = {
      {home.file("velmo.ini"),
       {"\"" + home.file("velmo.ini") + "\" is not a regular file and was not read.",
        "Error Saving Preferences\n" + home.file("velmo.ini") + ": Not a regular file."}},
      {home.file("velmo-keys.ini"), {"\"" + home.file("velmo-keys.ini") + "\" is not a regular file and was not read."}},
      {data + "/StrFile.txt", {"\"" + data + "/StrFile.txt\" is not a regular file and was not read."}},
      {home.file("Brushes/Default"),
       {"\"" + home.file("Brushes/Default") + "\" is not a regular file and was not read.",
        "Error Saving Brush Set\n" + home.file("Brushes/Default") + ": Not a regular file."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The session is shared by all cases, so the messages of the case before are dropped first.
    session.messages.clear();
    std::filesystem::remove(c.path);  // the set an earlier run's quit wrote
    ASSERT_EQ(mkfifo(c.path.c_str(), 0600), 0);
    ASSERT_EQ(Run({[] {
                EXPECT_GE(UndoLevels, 1);
                EXPECT_NE(CurrentBrush, nullptr);
              }}),
              0);
    // Compares the whole list, so an extra message or a changed order fails as well as a missing
    // one.
    EXPECT_EQ(session.messages, c.messages);
    EXPECT_TRUE(IsFifo(c.path)) << "no save replaced it";
    unlink(c.path.c_str());
    // In the later cases quit wrote an ordinary preferences file. It is removed so that each case
    // starts from the same home folder.
    std::filesystem::remove(home.file("velmo.ini"));
    ResetToDefaults();
  }
}

TEST_F(SettingsFiles, AFilePastTheBoundIsRefusedAndKept) {
  // 2 GB that begin like a preferences file: reading it took half a minute.
  const off_t huge = off_t(2) << 30;
  MakeSparse(home.file("velmo.ini"), kHeader + "UndoLevels=3\n", huge);
  // One byte over the limit, the smallest size that must be refused.
  MakeSparse(home.file("velmo-keys.ini"), "Quit=Ctrl+Q\n", QK_SETTINGS_FILE_LIMIT + 1);
  // The user's key file is refused, so the binding checked in the step can come only from this
  // one.
  velmotest::WriteWholeFile(data + "/Data/velmo-keys.ini", "[General]\nUndo=Ctrl+Z\n");
  ASSERT_EQ(Run({[] {
              EXPECT_EQ(UndoLevels, 10) << "nothing of it was read";
              EXPECT_STREQ(QkKeyBindingQk("Undo"), "Ctrl+Z") << "the shipped keymap is still read";
            }}),
            0);
  // The key file is named first because it is read first. It is only left alone, whereas the
  // preferences file is moved aside, since quit writes a new one in its place.
  ASSERT_EQ(session.messages.size(), 2u);
  EXPECT_EQ(session.messages[0], "\"" + home.file("velmo-keys.ini") + "\" is larger than 1 MB and was not read.");
  EXPECT_EQ(session.messages[1], "\"" + home.file("velmo.ini") + "\" is larger than 1 MB and was not read. It is kept as \"" +
                                     home.file("velmo.ini.bak") + "\"; a new one is written in its place.");
  // The full size under the new name shows that the file was moved or copied whole and not cut at
  // the limit.
  EXPECT_EQ(SizeOf(home.file("velmo.ini.bak")), huge) << "kept as it was";
  EXPECT_EQ(SizeOf(home.file("velmo-keys.ini")), QK_SETTINGS_FILE_LIMIT + 1) << "left as it was";
  EXPECT_EQ(File().rfind(kHeader, 0), 0u) << "a new file in its place";
}

TEST_F(SettingsFiles, AFileTheReaderDoesNotRecogniseIsKeptBesideTheNewOne) {
  const std::string unknown = "UndoLevels=5\nTool=Eraser\n";  // no header
  velmotest::WriteWholeFile(home.file("velmo.ini"), unknown);
  // The usual backup name is taken, so the program has to find another one, and the refused file
  // goes to the name ending in -2.
  velmotest::WriteWholeFile(home.file("velmo.ini.bak"), "an older backup");
  // The brush set lacks its header too. No backup stands beside it, so it gets the plain .bak
  // name.
  velmotest::WriteWholeFile(home.file("Brushes/Default"), "Type=Rectangular\nSize=9\nEnd\n");
  ASSERT_EQ(Run({[] { EXPECT_EQ(UndoLevels, 10); }}), 0);
  ASSERT_EQ(session.messages.size(), 2u);
  EXPECT_EQ(session.messages[0], "\"" + home.file("velmo.ini") + "\" is not a file of its kind and was not read. It is kept as \"" +
                                     home.file("velmo.ini.bak-2") + "\"; a new one is written in its place.");
  EXPECT_EQ(session.messages[1], "\"" + home.file("Brushes/Default") +
                                     "\" is not a file of its kind and was not read. It is kept as \"" +
                                     home.file("Brushes/Default.bak") + "\"; a new one is written in its place.");
  EXPECT_EQ(velmotest::ReadWholeFile(home.file("velmo.ini.bak-2")), unknown);
  EXPECT_EQ(velmotest::ReadWholeFile(home.file("velmo.ini.bak")), "an older backup") << "an older backup stays";
  EXPECT_EQ(velmotest::ReadWholeFile(home.file("Brushes/Default.bak")), "Type=Rectangular\nSize=9\nEnd\n");
  // The new file begins with the proper header, so the next start will accept it.
  EXPECT_EQ(File().rfind(kHeader, 0), 0u);
  // The next start finds the new files and says nothing.
  session.messages.clear();
  ASSERT_EQ(Run({}), 0);
  EXPECT_TRUE(session.messages.empty());
}

TEST_F(SettingsFiles, ALinkIsWrittenThroughAndStays) {
  std::filesystem::create_directories(home.file("elsewhere"));
  velmotest::WriteWholeFile(home.file("elsewhere/real.ini"), kHeader + "UndoLevels=15\n");
  // The target is given relative to the link's own folder, so the program must resolve it from
  // there and not from the folder it was started in.
  ASSERT_EQ(symlink("elsewhere/real.ini", home.file("velmo.ini").c_str()), 0);
  ASSERT_EQ(Run({[] {
              EXPECT_EQ(UndoLevels, 15);
              // Changed inside the run, so the 16 found in the target afterwards can come only
              // from the save at quit.
              UndoLevels = 16;
            }}),
            0);
  // Renaming a finished temporary file onto the link's own path would replace the link with an
  // ordinary file. The save therefore has to go to the file it points to.
  EXPECT_TRUE(std::filesystem::is_symlink(home.file("velmo.ini"))) << "the link stays";
  EXPECT_NE(velmotest::ReadWholeFile(home.file("elsewhere/real.ini")).find("\nUndoLevels=16\n"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(home.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(SettingsFiles, TemporaryFilesOfKilledSavesGoAtTheNextStart) {
  // A process that is gone: its number is free.
  pid_t gone = fork();
  // The child leaves through _exit, so it runs none of the test program's exit work and writes no
  // buffered output a second time.
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Until it is waited for, a finished child still holds its process number and would seem to be
  // running.
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  // The names are a dot, the file's name, the process number and a counter. Both folders the
  // program saves to are covered.
  const std::vector<std::string> stale = {home.file(".velmo.ini.tmp-" + dead + "-0"),
                                          home.file("Brushes/.Default.tmp-" + dead + "-4")};
  // Each name breaks one condition for removal: process 1 is running, x is no process number, and
  // the last name has no leading dot.
  const std::vector<std::string> kept = {home.file(".velmo.ini.tmp-1-0"),  // its process runs
                                         home.file(".velmo.ini.tmp-x"),    // not one of ours
                                         home.file("velmo.ini.tmp-" + dead + "-0")};
  for (const std::string& f : stale) velmotest::WriteWholeFile(f, "half a save");
  for (const std::string& f : kept) velmotest::WriteWholeFile(f, "someone else's");
  ASSERT_EQ(Run({[&] {
              // Checked while the program runs, which ties the clean-up to the start and not to
              // the saves made at quit.
              for (const std::string& f : stale) EXPECT_FALSE(std::filesystem::exists(f)) << f;
            }}),
            0);
  for (const std::string& f : kept) EXPECT_TRUE(std::filesystem::exists(f)) << f;
}

TEST_F(SettingsFiles, AStringFileTextIsNoFormatOfItsOwn) {
  // Put in place before the start, because the texts are read while the program comes up.
  velmotest::WriteWholeFile(data + "/StrFile.txt", Hostile("StrFile.txt"));
  ASSERT_EQ(Run({[] {
              EXPECT_STREQ(GetStringQk(2099), "Error Saving Preferences") << "the override takes four arguments";
              // A save held to 64 bytes fails, which makes the program build the very message
              // whose text the file tries to override.
              EXPECT_EQ(SaveUnderFileSizeLimit(64), 0);
            }}),
            0);
  // One message only: the limit is lifted again before quit, so the second save succeeds silently.
  ASSERT_EQ(session.messages.size(), 1u);
  EXPECT_EQ(session.messages[0], "Error Saving Preferences\n" + home.file("velmo.ini") + ": File too large.")
      << "the program's own text, with the file and the reason";
}

}  // namespace
