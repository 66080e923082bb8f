// The filter interpretation file: its header, keys and values, the ShortInt parameter lines,
// and which filters end up interpreted (their menu item then shows "PS+ ").
#include <gtest/gtest.h>

#include <string>

#include "effect_scene.h"

namespace {

using namespace effectscene;

// Writes small interpretation files to the scene's home folder, reads them into the global
// PluginList and checks the filter data and menu text that result. Read parses one text, Data
// finds the filter it should have changed, and Parameters lists the fields declared for it. The
// texts name entries that the scene has already put in the list, and a Name line works with or
// without the "PS " that the entry's own name carries.
class PsInfo : public EffectScene {
 protected:
  void Read(const std::string& text) {
    const std::string path = home.file("psinfo.ini");
    velmotest::WriteWholeFile(path, text);
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    ReadPsInfoFileFrom(&PluginList, spec);
    FreeFileSpecQk(spec);
  }
  // Null both for an entry that is not found and for one without data. The cast is not checked, so
  // the name given must be that of a filter.
  PhotoshopFilterData* Data(const char* category, const char* name) {
    PluginEntry* e = FindPluginEntry(&PluginList, category, name);
    return e ? static_cast<PhotoshopFilterData*>(e->kindData) : nullptr;
  }
  std::vector<InterpretedParameter*> Parameters(PhotoshopFilterData* d) {
    std::vector<InterpretedParameter*> out;
    // The list ends at a tail node whose mln_Succ is null, so an empty list gives an empty vector.
    // The cast relies on the node being at the start of each InterpretedParameter, and the
    // pointers still belong to the list.
    for (MinNode* n = d->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
      out.push_back(reinterpret_cast<InterpretedParameter*>(n));
    return out;
  }
};

// A file is accepted by its first line, so each text meant to take effect starts with this one.
const char kHeader[] = "// photoshop filter interpretation file, as the filters' makers wrote it\n";

TEST_F(PsInfo, AnInterpretedFilterDeclaresItsFieldsAndShowsPsPlus) {
  // A ShortInt line gives label, kind, offset, then a, b and c; quotes keep a label or a choice
  // list with spaces together. Size is decimal, while the offset is hexadecimal.
  Read(std::string(kHeader) +
       "\n"
       "   // a comment\n"
       "Category = Other\n"
       "Name = Ripples\n"
       "Size = 16\n"
       "BGColor = Yes\n"
       "ShortInt = Radius Slider 4 5 1 100\n"
       "ShortInt = \"Wave Kind\" Cycle \"Sine,Square\" 8 0 0 0\n"
       "ShortInt = Turn Angle a 45\n"
       "ShortInt = Odd Wobble 2 3 4 5\n"
       "ShortInt = Short Slider c\n");
  PluginEntry* e = FindPluginEntry(&PluginList, "Other", "PS Ripples");
  ASSERT_NE(e, nullptr);
  PhotoshopFilterData* d = Data("Other", "PS Ripples");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->interpretation, (ULONG)(PSINFO_INTERPRETED | PSINFO_BACKGROUND_COLOR));
  EXPECT_EQ(d->blockSize, 16);
  EXPECT_STREQ(e->name, "PS Ripples") << "the lookup name stays";
  ASSERT_NE(e->shownName, nullptr);
  EXPECT_STREQ(e->shownName, "PS+ Ripples");
  EXPECT_STREQ(MenuItemTextQk(e->menuItem->id), "PS+ Ripples");
  const auto p = Parameters(d);
  // The Wobble line is counted too: a line of unknown kind keeps its place in the list, marked
  // PSINFO_UNKNOWN.
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0]->kind, PSINFO_SLIDER);
  EXPECT_STREQ(p[0]->label, "Radius");
  EXPECT_EQ(p[0]->width, 1);
  EXPECT_EQ(p[0]->offset, 4);
  EXPECT_EQ(p[0]->a, 5);
  EXPECT_EQ(p[0]->b, 1);
  EXPECT_EQ(p[0]->c, 100);
  EXPECT_EQ(p[1]->kind, PSINFO_CYCLE);
  EXPECT_STREQ(p[1]->label, "Wave Kind");
  EXPECT_STREQ(p[1]->choices, "Sine,Square");
  EXPECT_EQ(p[1]->offset, 8);
  EXPECT_EQ(p[1]->b, 0) << "counted from 0";
  EXPECT_EQ(p[2]->kind, PSINFO_ANGLE);
  EXPECT_EQ(p[2]->offset, 0xa) << "the offset is hexadecimal";
  EXPECT_EQ(p[2]->a, 45);
  EXPECT_EQ(p[3]->kind, PSINFO_UNKNOWN) << "an unknown kind declares nothing";
  EXPECT_EQ(p[4]->offset, 0xc);
  EXPECT_EQ(p[4]->a, 0) << "missing numbers keep their defaults";
  EXPECT_EQ(p[4]->b, 1);
  EXPECT_EQ(p[4]->c, 100);
}

TEST_F(PsInfo, OnlyFiltersEnabledWithASizeAreInterpreted) {
  Read(std::string(kHeader) +
       "Category=Other\n"
       "Name=PS Ripples\n"      // "PS " already there
       "Size=8\n"
       "Enabled=No\n"           // keeps its own dialog
       "Category=Distort\n"
       "Name=Twirl\n"
       "Size=\n"                // no value: skipped
       "Category=Other\n"
       "Name=Pinch\n"
       "Size=x\n"               // unreadable: -1, still a size
       "FGColor=1\n");
  // Size=8 alone would have made the filter interpreted; the Enabled=No after it still wins, so
  // the outcome does not rest on Size when it is read.
  EXPECT_EQ(Data("Other", "PS Ripples")->interpretation, 0u);
  EXPECT_EQ(FindPluginEntry(&PluginList, "Other", "PS Ripples")->shownName, nullptr);
  PhotoshopFilterData* twirl = Data("Distort", "PS Twirl");
  EXPECT_FALSE(twirl->interpretation & PSINFO_INTERPRETED) << "a size of 0";
  PhotoshopFilterData* pinch = Data("Other", "PS Pinch");
  EXPECT_EQ(pinch->blockSize, -1);
  // Any size other than 0 counts, so -1 is enough, and the colour flag is added to the interpreted
  // one.
  EXPECT_EQ(pinch->interpretation, (ULONG)(PSINFO_INTERPRETED | PSINFO_FOREGROUND_COLOR));
}

TEST_F(PsInfo, BooleansReadTheirWordsByTheirFirstLetters) {
  // Case and trailing text do not matter, as "YES please" shows, but a word cut too short does:
  // "Showing" is on and "Sh" is off. A word that is not known, such as "maybe", is off.
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"True", true}, {"false", false}, {"YES please", true}, {"no", false}, {"Hidden", false},
               {"Showing", true}, {"Sh", false}, {"1", true}, {"0", false}, {"maybe", false}};
  for (const auto& c : cases) {
    // The rounds share one plug-in list, so an off word must also leave the flag clear after a
    // round that had set it.
    Read(std::string(kHeader) + "Category=Other\nName=Ripples\nFGColor=" + c.value + "\n");
    EXPECT_EQ((Data("Other", "PS Ripples")->interpretation & PSINFO_FOREGROUND_COLOR) != 0, c.on) << c.value;
  }
}

TEST_F(PsInfo, AForeignFileAndKeysBeforeAMatchingNameChangeNothing) {
  // The keys would be valid for Ripples; only the first line differs, and that makes the reader
  // ignore the whole file.
  Read("; not the interpretation file\nCategory=Other\nName=Ripples\nSize=4\n");
  EXPECT_EQ(Data("Other", "PS Ripples")->interpretation, 0u);
  Read(std::string(kHeader) +
       "Category=Other\n"
       "Size=4\n"               // no filter yet
       "ShortInt=Lost Slider 0 1 2 3\n"
       "Name=No Such Filter\n"
       "Size=4\n"
       "Name=Copy\n"            // an own effect is no filter
       "Size=4\n");
  // The Size and ShortInt lines had no filter to go to, and they must not be kept for a later one
  // or fall to another filter of the same category.
  EXPECT_EQ(Data("Other", "PS Ripples")->interpretation, 0u);
  EXPECT_TRUE(IsListEmpty(&Data("Other", "PS Ripples")->parameters));
  EXPECT_EQ(FindPluginEntry(&PluginList, "Velmo Tests", "Copy")->kindData, nullptr);
}

}  // namespace
