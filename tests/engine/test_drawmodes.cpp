// The draw-mode table as data, the kernel selection and the square-root table.
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/changes.h"
#include "core/globals.h"
#include "engine/channelmode.h"
#include "engine/drawmodes.h"
#include "engine/kernels.h"

namespace {

// Checks the draw-mode table against a second copy written out by hand, then the globals that
// follow from choosing a mode. The table tests compare kernels, flags and name ids row by row, and
// look the names up again in the string block by id. The selection tests go through SetDrawMode
// and SetPaintSource, which leave their result in shared globals: the colour kernel, the effective
// kernel and the pixel writers. Their fixture therefore pins the inputs to that choice before each
// test and puts them back afterwards.
struct Row {
  LONG row;
  // Null for a row that has no name; the table must then hold name id 0 and DrawModeName must
  // return null.
  const char* name;
  PixelKernel kernel;
  // Compared as a whole value, so a surplus bit fails as well as a missing one.
  ULONG flags;
};

// 0x1 smear stepping, 0x2 no strength, 0x4 stroke-only, 0x8 needs colour, 0x10 not offered.
const Row kRows[] = {
    {1, "Paint", PaintKernel, 0x2},
    {2, "Additive", AdditiveKernel, 0},
    {3, "Subtractive", SubtractiveKernel, 0},
    {4, "Brightness", BrightnessKernel, 0},
    {5, "Contrast", ContrastKernel, 0},
    {6, "Tint", TintKernel, 0x2 | 0x8},
    {7, "Colorise", ColoriseKernel, 0x2 | 0x8},
    {8, "Negative", NegativeKernel, 0x2},
    {9, "Sharpen", SharpenKernel, 0},
    {10, "Smooth", SmoothKernel, 0},
    {11, "Blur", BlurKernel, 0x2},
    {12, "Posterise", PosteriseKernel, 0},
    {13, "Emboss", EmbossKernel, 0x2},
    {14, "Color Emboss", ColorEmbossKernel, 0x2 | 0x8},
    {15, "Gray", GrayKernel, 0x2 | 0x8},
    {16, "Mosaic", MosaicKernel, 0},
    {17, "Luminance", LuminanceKernel, 0x2 | 0x8},
    {18, "Multiply", MultiplyKernel, 0x2},
    {19, "Screen", ScreenKernel, 0x2},
    {20, "Dodge Shadows", DodgeShadowsKernel, 0x8},
    {21, "Dodge MidTones", DodgeMidTonesKernel, 0x8},
    {22, "Dodge Hilights", DodgeHilightsKernel, 0x8},
    {23, "Burn Shadows", BurnShadowsKernel, 0x8},
    {24, "Burn MidTones", BurnMidTonesKernel, 0x8},
    {25, "Burn Hilights", BurnHilightsKernel, 0x8},
    {26, "Saturate", SaturateKernel, 0x8},
    {27, "Desaturate", DesaturateKernel, 0x8},
    {28, "Lighten", LightenKernel, 0x2},
    {29, "Darken", DarkenKernel, 0x2},
    {30, "Difference", DifferenceKernel, 0x2},
    {31, "Soft Light", SoftLightKernel, 0x2 | 0x8},
    {32, "Hard Light", HardLightKernel, 0x2 | 0x8},
    {33, "Overlay", OverlayKernel, 0x2 | 0x8},
    {34, "Erase", EraseKernel, 0x2 | 0x8},
    {35, "Revert", RevertKernel, 0x2},
    {36, "Smear", SmearKernel, 0x1 | 0x4},
    {37, "SmearIn", SmearInKernel, 0x1 | 0x4},
    {38, "Behind", BehindKernel, 0x2 | 0x8},
    {39, nullptr, SelectionAddKernel, 0x10},
    {40, nullptr, SelectionSubtractKernel, 0x10},
    {41, nullptr, SelectionIntersectKernel, 0x10},
    {42, nullptr, ShadowMatteKernel, 0x2 | 0x10},
    {43, nullptr, nullptr, 0},
};

// Searches by id rather than by position, so the order of the block does not matter. An id that is
// absent gives null.
const char* BlockText(ULONG id) {
  for (size_t i = 0; i < DrawModeStrings.count; ++i)
    if (DrawModeStrings.entries[i].id == id) return DrawModeStrings.entries[i].text;
  return nullptr;
}

}  // namespace

TEST(DrawModeTable, RowsNamesKernelsAndFlags) {
  EXPECT_EQ(DrawModeTable[0].kernel, nullptr);
  EXPECT_EQ(DrawModeTable[0].nameId, 0u);
  EXPECT_EQ(DrawModeName(0), nullptr);
  // The last row is 43, so 44 is the first index past the end; it and negative indices must give
  // null or 0.
  EXPECT_EQ(DrawModeName(44), nullptr);
  EXPECT_EQ(DrawModeNameId(-1), 0u);
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(DrawModeTable[r.row].kernel, r.kernel);
    EXPECT_EQ(GetDrawModeFlags(r.row), r.flags);
    if (r.name) {
      // Ids run on from 7000 without gaps: row 1 has 7000 and row 38 has 7037.
      EXPECT_EQ(DrawModeTable[r.row].nameId, 7000u + (ULONG)r.row - 1);
      EXPECT_EQ(DrawModeNameId(r.row), 7000u + (ULONG)r.row - 1);
      EXPECT_STREQ(DrawModeName(r.row), r.name);
      EXPECT_STREQ(BlockText(DrawModeNameId(r.row)), r.name);
    } else {
      EXPECT_EQ(DrawModeTable[r.row].nameId, 0u);
      EXPECT_EQ(DrawModeName(r.row), nullptr);
    }
  }
  EXPECT_EQ(GetDrawModeFlags(44), 0u);
  EXPECT_EQ(GetDrawModeFlags(-3), 0u);
}

TEST(DrawModeTable, ChannelLabelListSpellsFourNamesItsOwnWay) {
  const char* list = BlockText(STR_DRAW_MODE_LIST);
  // Fatal, because the stream below cannot be built from a null pointer.
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) names.push_back(item);
  // Fatal as well: the loop below indexes names up to 37.
  ASSERT_EQ(names.size(), 38u);
  for (LONG row = 1; row <= 38; ++row) {
    const std::string want = row == 7 ? "Colorize" : row == 22 ? "Dodge Highlights" : row == 25 ? "Burn Highlights"
                                                  : row == 37 ? "Smear In" : DrawModeName(row);
    EXPECT_EQ(names[row - 1], want) << row;
  }
  // The 38 single names and the comma-separated list itself.
  EXPECT_EQ(DrawModeStrings.count, 39u);
}

TEST(DrawModeTable, PressureIsOfferedOnlyForModesThatUseStrength) {
  for (LONG row : {1, 11, 38}) EXPECT_TRUE(GetDrawModeFlags(row) & DRAWMODE_NO_STRENGTH) << row;
  for (LONG row : {2, 36, 20}) EXPECT_FALSE(GetDrawModeFlags(row) & DRAWMODE_NO_STRENGTH) << row;
}

TEST(SqrtTableTest, EntriesAreRootsOfTheirFraction) {
  // The table is filled at run time, so it has to be built before any entry is read.
  BuildSqrtTable();
  EXPECT_EQ(SqrtTable[0], 0.0);
  EXPECT_EQ(SqrtTable[255], 1.0);
  EXPECT_DOUBLE_EQ(SqrtTable[64], std::sqrt(64.0 / 255.0));
  // Strictly rising: two equal neighbours would fail too.
  for (int i = 1; i < 256; ++i) EXPECT_LT(SqrtTable[i - 1], SqrtTable[i]);
}

class DrawModeSelection : public ::testing::Test {
 protected:
  // Static so that it can serve as a plain callback; the fixture comes back through the data
  // pointer. Flags are merged over all posts, so only the call count tells one post from several.
  static void Count(ULONG flags, void* data) {
    auto* self = static_cast<DrawModeSelection*>(data);
    self->calls++;
    self->flags |= flags;
  }
  void SetUp() override {
    savedMode = CurrentDrawMode, savedSource = PaintSource, savedChannel = ChannelMode;
    savedPreserve = PreserveTransparency;
    InitChangeHub();
    // Registers this fixture's address, so the registration must not outlive the test.
    AddChangeListener(Count, this, 0);
    ChannelMode = CHANNEL_RGBA;
    PreserveTransparency = 0;
    PaintSource = PAINT_SOLID;
  }
  void TearDown() override {
    InitChangeHub();
    // Assigned directly rather than through the setters; the kernels derived from these values are
    // picked again only once all of them are back.
    CurrentDrawMode = savedMode, PaintSource = savedSource, ChannelMode = savedChannel;
    PreserveTransparency = savedPreserve;
    PickDrawModeKernel();
  }
  int calls = 0;
  ULONG flags = 0;
  LONG savedMode, savedSource, savedChannel, savedPreserve;
};

TEST_F(DrawModeSelection, SetDrawModeInstallsTheRowAndPosts) {
  SetDrawMode(18);
  EXPECT_EQ(CurrentDrawMode, 18);
  EXPECT_EQ(DrawModeFlags, 0x2u);
  EXPECT_EQ(DrawModeColorKernel, MultiplyKernel);
  EXPECT_EQ(EffectivePixelKernel, MultiplyKernel);
  // Exactly one post for one change of mode, with no other flag mixed in.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(flags, CHANGE_DRAW_MODE);
}

TEST_F(DrawModeSelection, TheNoModeMarkerAndBeyondAreIgnored) {
  SetDrawMode(36);
  // Forgets the post made by selecting row 36, so that the count below covers the ignored indices
  // alone.
  calls = 0, flags = 0;
  // Row 43 lies inside the table but has a null kernel, so a bounds check alone would not reject
  // it.
  for (LONG index : {43, 44, 1000, -1}) SetDrawMode(index);
  EXPECT_EQ(CurrentDrawMode, 36);
  EXPECT_EQ(DrawModeFlags, 0x5u);
  EXPECT_EQ(DrawModeColorKernel, SmearKernel);
  EXPECT_EQ(EffectivePixelKernel, SmearKernel);
  EXPECT_EQ(calls, 0);
}

TEST_F(DrawModeSelection, PaintSourcePicksTheEffectiveKernel) {
  SetDrawMode(18);
  SetPaintSource(PAINT_CLONE);
  EXPECT_EQ(PaintSource, PAINT_CLONE);
  EXPECT_EQ(EffectivePixelKernel, CloneKernel);
  // The source replaces just the effective kernel; the mode's own stays ready for the return to
  // Solid.
  EXPECT_EQ(DrawModeColorKernel, MultiplyKernel);
  EXPECT_TRUE(flags & CHANGE_PAINT_SOURCE);
  SetPaintSource(PAINT_RUBTHROUGH);
  EXPECT_EQ(EffectivePixelKernel, RubThroughKernel);
  SetPaintSource(PAINT_CLONE_ALIGNED);
  EXPECT_EQ(EffectivePixelKernel, CloneAlignedKernel);
  SetPaintSource(PAINT_GRADIENT);
  EXPECT_EQ(EffectivePixelKernel, GradientGetKernel(nullptr));
  EXPECT_EQ(DrawModeColorKernel, MultiplyKernel);
  SetPaintSource(9);  // any other value is Solid
  EXPECT_EQ(EffectivePixelKernel, MultiplyKernel);
}

TEST_F(DrawModeSelection, SelectionRowsIgnoreThePaintSource) {
  SetPaintSource(PAINT_GRADIENT);
  const PixelKernel sel[3] = {SelectionAddKernel, SelectionSubtractKernel, SelectionIntersectKernel};
  for (LONG row = 39; row <= 41; ++row) {
    SetDrawMode(row);
    EXPECT_EQ(EffectivePixelKernel, sel[row - 39]);
    EXPECT_EQ(DrawModeColorKernel, sel[row - 39]);
  }
  // The shadow matte row is a colour kernel like the user rows.
  SetDrawMode(42);
  EXPECT_EQ(DrawModeColorKernel, ShadowMatteKernel);
  // The gradient source set at the start is still in force, and unlike rows 39 to 41 this row lets
  // it take over the effective kernel.
  EXPECT_EQ(EffectivePixelKernel, GradientGetKernel(nullptr));
}

TEST_F(DrawModeSelection, PickingTheKernelReinstallsTheChannelAccessors) {
  // Setting the global changes no accessor by itself; the SetDrawMode call that follows installs
  // them.
  ChannelMode = CHANNEL_RED;
  SetDrawMode(2);
  PixelWriteFn red = PixelWrite;
  EXPECT_EQ(PixelBlendWrite, PixelWrite);
  ChannelMode = CHANNEL_RGBA;
  // The source is Solid already, yet the call must still pick again, or the red writer would stay
  // installed.
  SetPaintSource(PAINT_SOLID);
  EXPECT_NE(PixelWrite, red);
  // Plain RGBA is the case with a separate blending writer; with red alone, both pointers were the
  // same.
  EXPECT_NE(PixelBlendWrite, PixelWrite);
  PreserveTransparency = 1;  // RGBA with Preserve Transparency paints like RGB
  SetDrawMode(2);
  EXPECT_EQ(PixelBlendWrite, PixelWrite);
}
