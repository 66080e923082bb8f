// The plug-in scan over the test modules' folders: what each module registers (own-interface
// effects described by their procedures, the other interfaces' effects read from their PiPL
// and PiMI resources), the Effects menu it builds and sorts, the lookup by category and name,
// and every broken module skipped with its trace line while the program goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "effect_scene.h"
#include "qk_drive.h"

namespace {

using namespace effectscene;

// Checks what a scan leaves in two shared places, PluginList and the Effects menu, and that each
// entry and its menu item point at one another. The first test scans nothing itself, so the
// fixture has already filled both before a body runs. From there entries come in by two routes:
// ScanFolder over a folder of modules, or a ScanRecord passed to RegisterInfoProcEffects or
// AddPluginMenuEntry for effects without a module. Both routes are read back through
// FindPluginEntry and the menu helpers. Sorting is a separate step, so a test that compares menu
// order must call SortEffectsMenu after its last registration.
class Scan : public EffectScene {};

// Texts come out in menu order, so comparing the vector checks the order as well as the contents.
std::vector<std::string> ItemTexts(LONG menuId) {
  std::vector<std::string> out;
  for (LONG i = 0; i < CountMenuEntriesQk(menuId); ++i) out.push_back(MenuItemTextQk(MenuEntryQk(menuId, i)->id));
  return out;
}

// A title with no submenu gives id 0, which keeps a null menu away from MenuIdQk.
LONG SubmenuOf(const char* title) {
  QkMenu* m = FindSubMenuQk(EFFECTS_MENU_ID, title);
  return m ? MenuIdQk(m) : 0;
}

TEST_F(Scan, EveryEffectOfTheTestModulesIsRegisteredWithItsMenuItem) {
  const struct {
    const char* category;
    const char* name;
    LONG kind;
    LONG major, minor, priority, index;
    ULONG loadFlags;
    const char* module;
  } expected[] = {
      {"Velmo Tests", "Separable Blur", PLUGIN_KIND_NATIVE, 1, 2, 5, 0, 0x9, "blur.so"},
      {"Velmo Tests", "Color Matrix", PLUGIN_KIND_NATIVE, 2, 0, 1, 0, 0x9, "colormatrix.so"},
      {"Velmo Tests", "Copy", PLUGIN_KIND_NATIVE, 1, 0, 0, 0, 0x9, "copy.so"},
      {"Velmo Tests", "Every Parameter", PLUGIN_KIND_NATIVE, 1, 0, 0, 0, 0x9, "everyparam.so"},
      {"Velmo Tests", "Every Parameter Too...", PLUGIN_KIND_NATIVE, 1, 1, 0, 1, 0x9, "everyparam.so"},
      {"Blur/Sharpen", "AE Fast Blur", PLUGIN_KIND_AFTER_EFFECTS, 0, 0, 0, 0, 0x20, "foreign.so"},
      {"Other", "PS Ripples", PLUGIN_KIND_PHOTOSHOP, 0, 0, 3, 0, 0x10, "foreign.so"},
      {"Distort", "PS Twirl", PLUGIN_KIND_PHOTOSHOP, 0, 0, 0, 0, 0x18, "foreign_pimi.so"},
      {"Other", "PS Pinch", PLUGIN_KIND_PHOTOSHOP, 0, 0, 0, 0, 0x18, "foreign_pimi.so"},
  };
  std::string registered;
  // The list ends in a tail node whose ln_Succ is null, so the loop stops there without treating
  // it as an entry; on an empty list lh_Head is already that tail. The cast relies on the node
  // being at the start of PluginEntry.
  for (Node* n = PluginList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    registered += std::string(reinterpret_cast<PluginEntry*>(n)->category) + "/" + reinterpret_cast<PluginEntry*>(n)->name + "; ";
  // The loop below looks up only expected names and would never notice an extra entry. The count
  // does, and the collected names show which one is extra or absent.
  ASSERT_EQ(CountListQk(&PluginList), (LONG)(sizeof expected / sizeof expected[0])) << registered;
  for (const auto& e : expected) {
    PluginEntry* entry = FindPluginEntry(&PluginList, e.category, e.name);
    ASSERT_NE(entry, nullptr) << e.name;
    EXPECT_EQ(entry->kind, e.kind) << e.name;
    EXPECT_STREQ(entry->category, e.category);
    EXPECT_EQ(entry->versionMajor, e.major) << e.name;
    EXPECT_EQ(entry->versionMinor, e.minor) << e.name;
    EXPECT_EQ(entry->priority, e.priority) << e.name;
    EXPECT_EQ(entry->index, e.index) << e.name;
    EXPECT_EQ(entry->plugin.loadFlags, e.loadFlags) << e.name;
    // An entry from a module has a file spec and no procedure. A built-in has the reverse, as the
    // test of the built-in procedure shows.
    EXPECT_EQ(entry->procedure, nullptr);
    ASSERT_NE(entry->plugin.spec, nullptr);
    EXPECT_EQ(std::string(FileSpecToDosQk(entry->plugin.spec)), kModules + "/" + e.module);
    ASSERT_NE(entry->menuItem, nullptr) << e.name;
    EXPECT_EQ(entry->menuItem->code, 167);
    EXPECT_EQ(entry->menuItem->userData, entry);
    EXPECT_STREQ(MenuItemTextQk(entry->menuItem->id), e.name);
  }
  // The eSVR 11.1 effect is refused; the PiMI filters' entry points follow their numbers.
  EXPECT_EQ(FindPluginEntry(&PluginList, "Blur/Sharpen", "AE Slow Blur"), nullptr);
  EXPECT_EQ(FindPluginEntry(&PluginList, "Distort", "PS Twirl")->plugin.entryName, nullptr);
  EXPECT_STREQ(FindPluginEntry(&PluginList, "Other", "PS Pinch")->plugin.entryName, "ENTRYPOINT2");
  auto* filter = static_cast<PhotoshopFilterData*>(FindPluginEntry(&PluginList, "Other", "PS Ripples")->kindData);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->modes, 0x8u);
  auto* pimi = static_cast<PhotoshopFilterData*>(FindPluginEntry(&PluginList, "Distort", "PS Twirl")->kindData);
  EXPECT_EQ(pimi->modes, 0xFFFFu);
  EXPECT_EQ(pimi->cases[2].input, 1);
  EXPECT_EQ(pimi->cases[3].input, 0);
  auto* ae = static_cast<AfterEffectsData*>(FindPluginEntry(&PluginList, "Blur/Sharpen", "AE Fast Blur")->kindData);
  EXPECT_EQ(ae->version, 0x10001u);
}

TEST_F(Scan, TheMenuSortsSubmenusByNameItemsByPriorityAndOtherInterfacesLast) {
  SortEffectsMenu(EFFECTS_MENU_ID);
  std::vector<std::string> submenus;
  for (LONG i = 0; i < CountMenuEntriesQk(EFFECTS_MENU_ID); ++i)
    submenus.push_back(MenuTitleQk(MenuIdQk(MenuEntrySubMenuQk(MenuEntryQk(EFFECTS_MENU_ID, i)))));
  EXPECT_EQ(submenus, (std::vector<std::string>{"Blur/Sharpen", "Distort", "Other", "Velmo Tests"}));
  // Separable Blur has priority 5 and Color Matrix 1, so they lead; the other three share priority
  // 0.
  EXPECT_EQ(ItemTexts(SubmenuOf("Velmo Tests")),
            (std::vector<std::string>{"Separable Blur", "Color Matrix", "Copy", "Every Parameter", "Every Parameter Too..."}));
  // An own effect of priority 0 comes before filters of any priority.
  PluginScanRecord record = ScanRecord();
  // The lambda captures nothing, so it converts to the plain function pointer wanted here. It
  // answers only VELMO_DESCRIBE.
  RegisterInfoProcEffects(
      [](PluginInterfaceRecord* r, int32_t selector) -> intptr_t {
        if (selector != VELMO_DESCRIBE) return 0;
        r->name = const_cast<char*>("Own Effect");
        r->category = const_cast<char*>("Other");
        r->interfaceVersion = 1;
        return 1;
      },
      &record, nullptr);
  // The new item came in after the first sort, so the menu is sorted again. PS Ripples has
  // priority 3 and would lead on priority alone; Own Effect must still stand before it.
  SortEffectsMenu(EFFECTS_MENU_ID);
  EXPECT_EQ(ItemTexts(SubmenuOf("Other")), (std::vector<std::string>{"Own Effect", "PS Ripples", "PS Pinch"}));
}

TEST_F(Scan, AFolderScannedAgainRegistersNothingTwice) {
  const LONG before = CountListQk(&PluginList);
  ScanFolder(kModules);
  EXPECT_EQ(CountListQk(&PluginList), before);
  // The list count alone would miss a menu item added twice. The five are one each from blur,
  // colormatrix and copy, and two from everyparam.
  EXPECT_EQ(CountMenuEntriesQk(SubmenuOf("Velmo Tests")), 5);
}

TEST_F(Scan, BrokenModulesAreSkippedEachWithItsReason) {
  KeepTrace(trace);
  // Set before the scan, because broken_hang.so is given up only when this limit runs out. Its
  // expected line below quotes the same 2000, so the two change together.
  QkSetChildTimeoutQk(2000);
  const LONG before = CountListQk(&PluginList);
  ScanFolder(kBrokenModules);
  QkSetChildTimeoutQk(0);
  StopKeepingTrace();
  EXPECT_EQ(CountListQk(&PluginList), before) << "nothing registered";
  const struct {
    const char* file;
    const char* why;
  } cases[] = {
      {"broken_no_entry.so", "has no entry procedure VelmoEffectMain"},
      {"broken_crash_open.so", "while it was probed"},
      {"broken_crash_describe.so", "while it was probed"},
      {"broken_crash_load.so", "crashed while it was probed (signal 6)"},
      {"broken_hang.so", "did not answer within 2000 ms"},
      {"broken_nonsense_count.so", "declares -3 effects"},
      {"broken_nonsense_version.so", "answers interface version 7"},
      {"broken_bad_resources.so", "longer than the section holds"},
      {"broken_no_resources.so", "declares no resources"},
      {"broken_missing_symbol.so", "cannot be loaded"},
      {"not_elf.so", "not an ELF file"},
      {"filter.8bf", "a Windows plug-in module"},
      {"effect.aex", "a Windows plug-in module"},
      {"helper.DLL", "a Windows plug-in module"},
  };
  for (const auto& c : cases) {
    const std::string line = "plug-in scan: skipped " + kBrokenModules + "/" + c.file + ": ";
    bool found = false;
    // Searching backwards from position 0 can match only at the start, so this picks the lines
    // that begin with this file's path. The reason may then stand anywhere in the line, which lets
    // the table hold fragments.
    for (const std::string& t : trace)
      if (t.rfind(line, 0) == 0) {
        found = true;
        EXPECT_NE(t.find(c.why), std::string::npos) << t;
      }
    EXPECT_TRUE(found) << c.file;
  }
  // The good ones still work after the bad ones.
  ChooseEffect("Copy");
  EXPECT_NE(EffectOf(Front()), nullptr);
  EXPECT_NE(EffectOf(Front())->instance, nullptr);
}

TEST_F(Scan, ABuiltInProcedureIsDescribedIndexByIndexAndCheckedLikeAModule) {
  // Static, because a lambda without captures can still reach it.
  static int asked = 0;
  // The initializer runs only once per process, so a repeated run of this test would otherwise go
  // on from the old count.
  asked = 0;
  PluginScanRecord record = ScanRecord();
  RegisterInfoProcEffects(
      [](PluginInterfaceRecord* r, int32_t selector) -> intptr_t {
        if (selector != VELMO_DESCRIBE) return 0;
        ++asked;
        // The record arrives holding the host's 1000, and the procedure overwrites it with the
        // version it answers.
        EXPECT_EQ(r->interfaceVersion, 1000);
        EXPECT_EQ(r->hostVersion, 1000);
        // The count is given at index 0 only and governs the calls that follow: indices 0, 1 and
        // 2, hence three questions.
        if (r->index == 0) r->count = 3;
        static const char* const names[] = {"First", "Second", "Third"};
        r->name = const_cast<char*>(names[r->index]);
        r->category = const_cast<char*>("Built In");
        r->interfaceVersion = 1;
        return r->index != 1;  // the second declines
      },
      &record, nullptr);
  EXPECT_EQ(asked, 3);
  PluginEntry* first = FindPluginEntry(&PluginList, "built in", "FIRST");
  ASSERT_NE(first, nullptr) << "looked up without regard to case";
  EXPECT_NE(first->procedure, nullptr);
  EXPECT_EQ(first->plugin.spec, nullptr);
  EXPECT_EQ(first->versionMajor, 1) << "0.0 counts as 1.0";
  EXPECT_EQ(FindPluginEntry(&PluginList, "Built In", "Second"), nullptr);
  // Declining index 1 neither ends the enumeration nor renumbers what follows, so Third keeps
  // index 2.
  EXPECT_EQ(FindPluginEntry(&PluginList, "Built In", "Third")->index, 2);
  // One that answers a newer interface is not registered.
  RegisterInfoProcEffects(
      [](PluginInterfaceRecord* r, int32_t) -> intptr_t {
        r->name = const_cast<char*>("Newer");
        r->interfaceVersion = 2;
        return 1;
      },
      &record, nullptr);
  EXPECT_EQ(FindPluginEntry(&PluginList, "Other", "Newer"), nullptr);
}

TEST_F(Scan, LookupsTakeTheTrailingDotsAndTheOldMaxFilterNames) {
  PluginScanRecord record = ScanRecord();
  // These entries are added directly, with no module or procedure behind them; the two 3D names go
  // under "3D Post", the other under "Tools".
  for (const char* name : {"3D Glow...", "3D Fog", "Sharpen..."}) {
    auto* e = static_cast<PluginEntry*>(AllocMemoryQk(sizeof(PluginEntry), 1));
    e->kind = PLUGIN_KIND_NATIVE;
    ASSERT_EQ(AddPluginMenuEntry(&record, e, strncmp(name, "3D", 2) == 0 ? "3D Post" : "Tools", name), 1);
  }
  const struct {
    const char* category;
    const char* name;
    const char* found;
  } cases[] = {
      {"3D Post", "3D Glow", "3D Glow..."},   {"3d post", "3d glow...", "3D Glow..."},
      {"MAX Filters", "MAX Glow...", "3D Glow..."}, {"MAX Filters", "MAX Fog", "3D Fog"},
      {"Tools", "Sharpen", "Sharpen..."},     {"MAX Filters", "MAX Lens Flare", nullptr},
      {"Tools", "Sharp", nullptr},            {"Other", "Sharpen", nullptr},
  };
  // An old name is translated in both parts: "MAX Filters" with "MAX Glow..." finds "3D Glow..."
  // under "3D Post". "MAX Lens Flare" finds nothing, as no 3D counterpart was added. "Sharp" fails
  // because only the dots may be left off, not letters, and "Sharpen" under "Other" fails because
  // the category must match too.
  for (const auto& c : cases) {
    PluginEntry* e = FindPluginEntry(&PluginList, c.category, c.name);
    if (!c.found) {
      EXPECT_EQ(e, nullptr) << c.category << "/" << c.name;
    } else {
      ASSERT_NE(e, nullptr) << c.category << "/" << c.name;
      EXPECT_STREQ(e->name, c.found);
    }
  }
}

TEST_F(Scan, FreeingTheListTakesItsItemsAndEmptySubmenusAway) {
  // Without this the final count of 0 would also pass on a menu that was empty from the start.
  ASSERT_GT(CountMenuEntriesQk(EFFECTS_MENU_ID), 0);
  FreePluginList(&PluginList);
  EXPECT_TRUE(IsListEmpty(&PluginList));
  EXPECT_EQ(CountMenuEntriesQk(EFFECTS_MENU_ID), 0);
}

}  // namespace
