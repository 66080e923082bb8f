// The command dispatcher and the keyboard-command table, driven through the whole program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/globals.h"
#include "app/keygroups.h"
#include "app/prefs.h"
#include "app/startup.h"
#include "core/changes.h"
#include "core/servicehooks.h"
#include "core/stringids.h"
#include "document/commit.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/edittarget.h"
#include "document/objectcommands.h"
#include "document/objects.h"
#include "document/project.h"
#include "document/undo.h"
#include "engine/engine_services.h"
#include "engine/masks.h"
#include "objects/object_services.h"
#include "objects/shape.h"
#include "qk_drive.h"
#include "qklib.h"
#include "render/ramplayer.h"
#include "render/renderjob.h"
#include "support/strokes.h"
#include "support/testenv.h"
#include "timeline/timelinepalette.h"
#include "timeline/transport.h"
#include "tools/commands_pending.h"
#include "tools/picktool.h"
#include "tools/tool_services.h"
#include "tools/tools.h"
#include "tracker/trackermanager.h"
#include "view/view.h"
#include "view/view_services.h"

namespace {

// ---------------------------------------------------------------------------------------
// The keyboard-command table

// The General group's pairs as code:string id, in their order.
const char kGeneralPairs[] =
    "1:10001 2:10002 3:10004 4:10005 5:10147 6:10006 7:10007 8:10148 9:10003 10:10008 11:10010 12:10150 "
    "13:10011 14:10012 15:10013 16:10014 17:10015 18:10016 19:10017 21:10142 22:10143 20:10018 23:10019 "
    "24:10020 25:10021 28:10172 26:10022 27:10023 29:10024 30:10166 31:10167 32:10025 33:10026 34:10027 "
    "35:10028 36:10029 37:10030 38:10031 39:10032 40:10163 41:10033 42:10162 43:10034 44:10035 45:10036 "
    "46:10037 47:10040 48:10041 49:10180 50:10164 51:10165 52:10042 188:10182 53:10043 54:10044 55:10045 "
    "56:10046 "
    "57:10047 58:10048 59:10049 60:10050 61:10051 62:10052 63:10053 64:10054 65:10055 66:10056 67:10057 "
    "68:10058 69:10059 70:10060 71:10061 72:10062 73:10063 74:10064 75:10065 76:10066 77:10067 79:10068 "
    "80:10069 81:10177 82:10070 83:10071 84:10072 85:10073 86:10168 87:10169 88:10170 89:10171 90:10074 "
    "91:10075 92:10076 93:10077 94:10078 95:10079 96:10080 97:10081 98:10082 99:10083 100:10084 101:10085 "
    "103:10086 104:10087 105:10088 106:10089 107:10090 108:10091 109:10092 110:10093 111:10094 112:10095 "
    "113:10159 114:10160 115:10161 116:10098 117:10099 118:10100 119:10101 120:10102 121:10103 122:10104 "
    "123:10105 124:10106 125:10107 126:10108 127:10109 128:10110 129:10111 130:10157 131:10112 132:10175 "
    "133:10176 135:10114 136:10115 137:10116 138:10117 139:10118 140:10119 141:10120 142:10121 143:10122 "
    "144:10123 146:10124 147:10125 148:10126 149:10127 150:10128 151:10129 152:10130 153:10131 154:10132 "
    "155:10133 156:10134 157:10135 158:10136 159:10137 160:10138 161:10139 162:10140 163:10141 164:10149 "
    "165:10178 166:10179 168:10144 169:10145 170:10146 171:10151 172:10152 173:10153 174:10154 175:10155 "
    "176:10156 177:10158 187:10181";

TEST(KeyboardTable, GeneralGroupHoldsThe174PairsInOrder) {
  std::istringstream in(kGeneralPairs);
  std::vector<QkCommandPair> expected;
  std::string pair;
  while (in >> pair) {
    size_t colon = pair.find(':');
    expected.push_back({(ULONG)std::stoul(pair.substr(colon + 1)), (ULONG)std::stoul(pair.substr(0, colon))});
  }
  ASSERT_EQ(expected.size(), 174u);
  const QkCommandPair* table = GeneralKeyCommands();
  size_t n = 0;
  for (; table[n].nameId || table[n].code; ++n) {
    ASSERT_LT(n, expected.size()) << "more pairs than expected";
    EXPECT_EQ(table[n].nameId, expected[n].nameId) << "pair " << n;
    EXPECT_EQ(table[n].code, expected[n].code) << "pair " << n;
  }
  EXPECT_EQ(n, 174u);
  const QkKeyGroup* general = ProgramKeyGroups();
  EXPECT_EQ(general->nameId, 10000u);
  EXPECT_EQ(general->commands, table);
}

TEST(KeyboardTable, RequestersGroupFollowsGeneral) {
  const QkKeyGroup* requesters = ProgramKeyGroups()->next;
  ASSERT_NE(requesters, nullptr);
  EXPECT_EQ(requesters->nameId, 11000u);
  EXPECT_EQ(requesters->next, nullptr);
  const QkCommandPair expected[] = {{11001, 501}, {11002, 502}, {10110, 503}, {11003, 504}, {11004, 505}, {11005, 506}, {0, 0}};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(requesters->commands[i].nameId, expected[i].nameId) << i;
    EXPECT_EQ(requesters->commands[i].code, expected[i].code) << i;
  }
}

// The names, as the command table spells them, that the keymap file uses.
class CommandNames : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallProgramServices();
    const TagItem tags[] = {{QK_TAG_STRING_TABLE, QkTagValue(ProgramStringTable())}, {TAG_DONE, 0}};
    ASSERT_NE(InitQk([](QkEvent*) -> intptr_t { return 0; }, "velmo.ini", nullptr, nullptr, tags), nullptr);
  }
  void TearDown() override { CleanUpQk(); }
  velmotest::TempHome home;
};

TEST_F(CommandNames, EveryPairHasItsOwnNameFromTheCommandTable) {
  std::map<ULONG, std::string> byCode;
  std::set<std::string> names;
  for (const QkCommandPair* p = GeneralKeyCommands(); p->nameId; ++p) {
    std::string name = GetStringQk(p->nameId);
    EXPECT_FALSE(name.empty()) << "id " << p->nameId;
    EXPECT_TRUE(names.insert(name).second) << "name used twice: " << name;
    byCode[p->code] = name;
  }
  const std::map<ULONG, std::string> spot = {
      {1, "OpenDocument"},       {9, "ImportProject"},      {12, "About"},          {20, "Fill"},
      {21, "PasteInto"},         {28, "SelectGBuffObject"}, {44, "Delete"},         {49, "ShowMesh"},
      {52, "FreehandTool"},      {73, "EditTool"},          {81, "ScreenMode"},     {89, "BigNudgeObjectDown"},
      {101, "HideShowFilmStrip"}, {109, "PlayForwards"},    {113, "Record"},        {128, "Abort"},
      {130, "FieldRender"},      {132, "RendertoRam"},      {135, "SelectView1"},   {144, "SelectView10"},
      {148, "ViewNormal"},       {156, "ViewInvertedAlpha"}, {160, "FirstThenSecondField"},
      {166, "MeshPrefs"},        {169, "SwapColors"},       {176, "GotoOutPoint"},  {177, "TimelineViewMode"},
      {187, "Help"},             {188, "SketchTool"},
  };
  for (const auto& [code, name] : spot) EXPECT_EQ(byCode[code], name) << "code " << code;
  // Codes reached from menus only have no keyboard name.
  for (ULONG code : {78u, 102u, 134u, 145u, 167u, 178u, 186u}) EXPECT_EQ(byCode.count(code), 0u) << code;
  EXPECT_STREQ(GetStringQk(11001), "Okay");
  EXPECT_STREQ(GetStringQk(11005), "DontSave");
  EXPECT_EQ(CountDuplicateStringIds(), 0u);
}

// ---------------------------------------------------------------------------------------
// The dispatcher, in the running program

struct Session {
  std::function<void()> body;
  std::vector<std::string> trace;
  std::vector<std::string> messages;
};
Session* gSession = nullptr;

void Driver(void* user, int entry) {
  auto* s = static_cast<Session*>(user);
  if (entry == 1 && s->body) s->body();
  ExitQk();
}
void TraceSink(void* user, const char* line) { static_cast<Session*>(user)->trace.push_back(line); }
void MessageSink(void* user, const char* text, int) { static_cast<Session*>(user)->messages.push_back(text); }
// Dialogs the commands open are closed as soon as they show.
// The modal dialogs shown, in order; each is closed (cancelled) as it shows.
std::vector<LONG> gShownModals;

void CloseModals(void*, QkPalette* p, int event) {
  if (event == QK_EV_SHOWN && GetEnvironmentQk()->modalDepth > 0) {
    gShownModals.push_back(PaletteIdQk(p));
    ClosePaletteQk(p);
  }
}

// The service hooks still at their defaults say so too ("pending: " and the hook's name): what
// a lower layer reaches of a layer to come, not the command's own entry point.
bool IsServiceHook(const std::string& name) {
  static const std::set<std::string> hooks = [] {
    std::set<std::string> out;
    const std::pair<const ServiceHookInfo*, size_t> tables[] = {{DocumentServiceHooks, DocumentServiceHookCount},
                                                                 {EngineServiceHooks, EngineServiceHookCount},
                                                                 {ObjectServiceHooks, ObjectServiceHookCount},
                                                                 {ViewServiceHooks, ViewServiceHookCount},
                                                                 {ToolServiceHooks, ToolServiceHookCount}};
    for (const auto& [table, count] : tables)
      for (size_t i = 0; i < count; ++i) out.insert(table[i].name);
    return out;
  }();
  return hooks.count(name) != 0;
}

// The lines a command left that say which entry point it reached.
std::vector<std::string> Actions(const std::vector<std::string>& trace) {
  std::vector<std::string> out;
  for (const std::string& t : trace) {
    const bool pending = t.rfind("pending: ", 0) == 0;
    if (pending && IsServiceHook(t.substr(9))) continue;
    if (pending || t.rfind("transport ", 0) == 0 || t.rfind("toggle palette ", 0) == 0 || t.rfind("edit: ", 0) == 0)
      out.push_back(pending ? t.substr(9) : t);
    else if (t.rfind("help: ", 0) == 0)
      out.push_back("help " + t.substr(t.find_last_of('/') + 1));  // the page the library looks for
  }
  return out;
}

std::vector<std::string> RunCommand(LONG code, uintptr_t argument = 0) {
  gSession->trace.clear();
  DoCommand(code, argument ? argument : (uintptr_t)code);
  return Actions(gSession->trace);
}

// A test edit target that says which of its entries ran.
void Log(const char* what) { DebugTraceQk("edit: %s", what); }
EditTarget gTarget = {
    0, 0, nullptr, nullptr,
    [](void*) { Log("cut"); },       [](void*) { Log("copy"); },      [](void*) { Log("paste"); },
    [](void*) { Log("clear"); },     [](void*) { Log("select all"); }, [](void*) { Log("select none"); },
    nullptr,                         [](const char* text) { DebugTraceQk("edit: step %s", text); },
};

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    gSession = &session;
    QkSetDriverQk(Driver, &session);
    QkSetTraceSinkQk(TraceSink, &session);
    QkSetMessageSinkQk(MessageSink, &session, 0);
    QkSetPaletteWatchQk(CloseModals, nullptr);
    QkSetClockQk(QK_CLOCK_MANUAL, 25);
    QkClearRequesterScriptQk();
  }
  void TearDown() override {
    QkSetDriverQk(nullptr, nullptr);
    QkSetTraceSinkQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkClearRequesterScriptQk();
    QkSetClockQk(QK_CLOCK_REAL, 0);
    gSession = nullptr;
  }
  // Runs the program with a document, a window on it and the test edit target current.
  void RunWithDocument(std::function<void()> body) {
    session.body = [body] {
      AtStartupAction = 1;
      StartupIdleCountdown = 0;
      Document* d = CreateDocument(nullptr);
      ASSERT_NE(d, nullptr);
      ASSERT_EQ(OpenDocumentWindow(d), 1);
      ASSERT_NE(CurrentDocumentWindow, nullptr);
      EditTarget* savedTarget = CurrentEditTarget;
      CurrentEditTarget = &gTarget;
      body();
      CurrentEditTarget = savedTarget;
      RamPlayerActive = nullptr;
      for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
        reinterpret_cast<Document*>(n)->flags &= ~DOC_CHANGED;
    };
    EXPECT_EQ(WinMain(nullptr, nullptr, "", 0), 0);
  }
  velmotest::TempHome home;
  Session session;
};

using Lines = std::vector<std::string>;

TEST_F(Commands, EachCodeReachesItsEntryPoint) {
  RunWithDocument([] {
    CurrentDocument->projectFile = MakeFileSpecQk("/tmp/velmo-none/p.qzp");
    ASSERT_EQ(CurrentDocument->timeRange.last, 29) << "the template's 30 frames";
    struct Row {
      LONG code;
      Lines expected;
    };
    const std::vector<Row> rows = {
        {17, {"edit: step Cut", "edit: cut"}},
        {18, {"edit: copy"}},
        // With the Timeline palette open (as at every start) a target other than the
        // document windows' hears the step's name first.
        {19, {"edit: step Paste", "edit: paste"}},
        {23, {"edit: select all"}},
        {24, {"edit: select none"}},
        {44, {"edit: step Delete", "edit: clear"}},
        {45, {"edit: select all", "edit: step Delete All", "edit: clear"}},
        {90, {"toggle palette 2"}},
        {91, {"toggle palette 3"}},
        {92, {"toggle palette 6"}},
        {93, {"toggle palette 9"}},
        {94, {"toggle palette 8"}},
        {95, {"toggle palette 10"}},
        {96, {"toggle palette 11"}},
        {97, {"toggle palette 7"}},
        {98, {"toggle palette 5"}},
        {99, {"toggle palette 14"}},
        {100, {"toggle palette 4"}},
        {101, {"toggle palette 15"}},
        {103, {"transport 0"}},
        {104, {"transport 8"}},
        {105, {"transport 7"}},
        {106, {"transport 1"}},
        {107, {"transport 11"}},
        {108, {"transport 10"}},
        {109, {"transport 4"}},
        {110, {"transport 2"}},
        {111, {"transport 6"}},
        {112, {"transport 12"}},
        {113, {"transport 9"}},
        {114, {"transport 5"}},
        {115, {"transport 3"}},
        {128, {"transport 6"}},
        {130, {}},  // the film strip is closed: nothing to refresh
        {187, {"help Velmo_help.html"}},
        // The stale marks, Update Ram Player and the RAM player's rates with no RAM window to act on.
        {129, {}}, {133, {}}, {178, {}}, {179, {}}, {180, {}}, {181, {}}, {182, {}}, {183, {}}, {184, {}}, {185, {}}, {186, {}},
        // Commands with no action of their own; Paste Into and Paste Fit Into with nothing
        // copied.
        {14, {}}, {21, {}}, {22, {}}, {26, {}}, {27, {}}, {78, {}}, {170, {}},
    };
    for (const Row& row : rows) EXPECT_EQ(RunCommand(row.code), row.expected) << "code " << row.code;
    // The Timeline palette flips between its views.
    if (!TimelinePaletteGadget) ToggleTimelinePalette();
    ASSERT_NE(TimelinePaletteGadget, nullptr);
    const LONG view = TimelineViewMode;
    RunCommand(177);
    EXPECT_EQ(TimelineViewMode, view ? 0 : 1);
    EXPECT_EQ(TimelinePaletteGadget->viewMode, TimelineViewMode);
    // Save Image and both render dialogs open (and are closed unanswered here).
    gShownModals.clear();
    for (LONG code : {8, 131, 132}) EXPECT_EQ(RunCommand(code), Lines{}) << "code " << code;
    EXPECT_EQ(gShownModals, (std::vector<LONG>{0, PALETTE_RENDER, PALETTE_RENDER}));
    // Make Outline with no text selected records nothing; Object Options and Drop Shadow
    // open their palettes.
    EXPECT_EQ(RunCommand(39), Lines{});
    EXPECT_EQ(FindPaletteQk(16), nullptr);
    RunCommand(41);
    EXPECT_NE(FindPaletteQk(16), nullptr);
    ClosePaletteByIdQk(16);
    EXPECT_EQ(FindPaletteQk(17), nullptr);
    RunCommand(42);
    EXPECT_NE(FindPaletteQk(17), nullptr);
    ClosePaletteByIdQk(17);
    // The selection operations with a parameter ask for it first (cancelled here: no object).
    gShownModals.clear();
    for (LONG code : {28, 29, 30, 31}) EXPECT_EQ(RunCommand(code), Lines{}) << "code " << code;
    EXPECT_EQ(gShownModals, (std::vector<LONG>{40, 19, 21, 22}));
  });
}

// The document's own commands, by what they leave: the step the Edit menu names, the tree
// they made, the file they wrote, the frames they committed.
TEST_F(Commands, DocumentCommandsDoTheirWorkAndNameTheirStep) {
  RunWithDocument([] {
    Document* d = CurrentDocument;
    velmotest::DrawStroke({{5, 5}, {20, 5}});
    velmotest::DrawStroke({{5, 15}, {20, 15}});
    SelectAllObjects();
    struct Row {
      LONG code;
      const char* step;
    } rows[] = {
        {33, "Object Order Change"}, {34, "Object Order Change"}, {35, "Object Order Change"},
        {36, "Object Order Change"}, {116, "Horizontal Alignment"}, {119, "Horizontal Alignment"},
        {121, "Horizontal Alignment"}, {122, "Vertical Alignment"}, {124, "Vertical Alignment"},
        {127, "Vertical Alignment"}, {171, "Time Change"}, {172, "Time Change"},
        {173, "Time Change"}, {174, "Time Change"},
    };
    for (const Row& r : rows) {
      RunCommand(r.code);
      EXPECT_STREQ(FirstUndoText(d), r.step) << r.code;
    }
    // Group, Ungroup, and Undo and Redo walking over them.
    RunCommand(37);
    EXPECT_STREQ(FirstUndoText(d), "Make Group");
    ASSERT_EQ(velmotest::CountTopLevel(), 1);
    EXPECT_EQ(CountListQk(FirstInList(&d->objects)->shape->GroupMembers()), 2);
    RunCommand(38);
    EXPECT_STREQ(FirstUndoText(d), "Ungroup");
    EXPECT_EQ(velmotest::CountTopLevel(), 2);
    RunCommand(15);
    EXPECT_STREQ(FirstRedoText(d), "Ungroup");
    EXPECT_EQ(velmotest::CountTopLevel(), 1);
    RunCommand(16);
    EXPECT_STREQ(FirstUndoText(d), "Ungroup");
    EXPECT_EQ(velmotest::CountTopLevel(), 2);
    // Duplicate with the Edit Objects tool copies the objects.
    const LONG tool = CurrentToolIndex;
    CurrentToolIndex = TOOL_EDIT_OBJECTS;
    SelectAllObjects();
    RunCommand(46);
    CurrentToolIndex = tool;
    EXPECT_STREQ(FirstUndoText(d), "Duplicate");
    EXPECT_EQ(velmotest::CountTopLevel(), 4);
    // The Edit menu names the step, and choosing it undoes it.
    ASSERT_EQ(QkSimulateMenuQk(112), 1);
    EXPECT_STREQ(MenuItemTextQk(112), "&Undo Duplicate");
    QkRunPendingQk(100);
    EXPECT_EQ(velmotest::CountTopLevel(), 2);
    EXPECT_STREQ(FirstRedoText(d), "Duplicate");
    RunCommand(16);
    EXPECT_EQ(velmotest::CountTopLevel(), 4);
    // Save writes the project; Revert reads it back in one undo step.
    const std::string path = std::string(getenv("VELMO_HOME")) + "/take.qzp";
    FreeFileSpecQk(d->projectFile);
    d->projectFile = MakeFileSpecQk(path.c_str());
    RunCommand(6);
    EXPECT_EQ(velmotest::ReadWholeFile(path).substr(0, 4), "VDOC");
    EXPECT_FALSE(d->flags & DOC_CHANGED);
    velmotest::DrawStroke({{30, 30}, {40, 40}});
    EXPECT_EQ(velmotest::CountTopLevel(), 5);
    RunCommand(5);
    EXPECT_EQ(velmotest::CountTopLevel(), 4);
    EXPECT_STREQ(FirstUndoText(d), "Revert");
    RunCommand(15);
    EXPECT_EQ(velmotest::CountTopLevel(), 5) << "undoing Revert brings the stroke drawn after the save back";
    // Commit Edits writes the one edited frame into the clip; the objects and the undo go.
    for (ObjectNode* o = FirstInList(&d->objects); o; o = NextInList(o)) o->timeRange[1] = o->timeRange[2] = 0;
    RunCommand(10);
    EXPECT_EQ(velmotest::CountTopLevel(), 0);
    EXPECT_GT(d->clip->editCount, 0);
    EXPECT_EQ(FirstUndoText(d), nullptr);
    EXPECT_EQ(FirstRedoText(d), nullptr);
  });
}

TEST_F(Commands, CodesOutsideTheTableOnlyRunTheTail) {
  static std::vector<ULONG> dispatched;
  dispatched.clear();
  RunWithDocument([] {
    AddChangeListener([](ULONG flags, void*) { dispatched.push_back(flags); }, nullptr, 0);
    for (LONG code : {0, -1, CMD_LAST + 1, 501, 100000}) {
      dispatched.clear();
      CurrentDocument->flags |= 0x40000;
      PostChange(CHANGE_TOOL);
      LONG toolBefore = CurrentToolIndex;
      EXPECT_EQ(RunCommand(code), Lines{}) << code;
      EXPECT_EQ(CurrentDocument->flags & 0x40000, 0u) << "the per-command flag is cleared";
      ASSERT_EQ(dispatched.size(), 1u) << "pending changes were dispatched";
      EXPECT_EQ(dispatched[0], (ULONG)CHANGE_TOOL);
      EXPECT_EQ(CurrentToolIndex, toolBefore);
    }
  });
}

TEST_F(Commands, ToolCommandsChooseTheirTool) {
  RunWithDocument([] {
    const LONG expected[] = {1, 8, 3, 4, 5, 6, 7, 9, 10, 12, 14, 18, 15, 16, 17, 20, 19, 11, 22, 21, 23, 13};
    for (LONG code = 52; code <= 73; ++code) {
      SetCurrentTool(2);  // Sketch: chosen by none of them
      DoCommand(code, (uintptr_t)code);
      EXPECT_EQ(CurrentToolIndex, expected[code - 52]) << "code " << code;
    }
    // The Sketch tool has its own command.
    DoCommand(CMD_SKETCH_TOOL, CMD_SKETCH_TOOL);
    EXPECT_EQ(CurrentToolIndex, TOOL_SKETCH);
  });
}

TEST_F(Commands, NudgeMovesOneScreenPixelOrTen) {
  RunWithDocument([] {
    struct Row {
      LONG zoom, code;
      double dx, dy;
    } rows[] = {
        {131072, 82, -0.5, 0}, {131072, 83, 0.5, 0}, {131072, 84, 0, -0.5}, {131072, 85, 0, 0.5},
        {131072, 86, -5, 0},   {131072, 89, 0, 5},   {32768, 83, 2, 0},     {0, 84, 0, -1},
        {0, 88, 0, -10},
    };
    ObjectNode* stroke = velmotest::DrawStroke({{20, 20}, {30, 20}});
    SelectObjectOnly(stroke);
    for (const Row& r : rows) {
      CurrentDocumentWindow->zoom = r.zoom;
      double x0, y0, x1, y1;
      stroke->shape->GetPosition(&x0, &y0);
      RunCommand(r.code);
      stroke->shape->GetPosition(&x1, &y1);
      EXPECT_DOUBLE_EQ(x1 - x0, r.dx) << r.zoom << " " << r.code;
      EXPECT_DOUBLE_EQ(y1 - y0, r.dy) << r.zoom << " " << r.code;
      EXPECT_STREQ(FirstUndoText(CurrentDocument), "Position Change");
    }
    // With the Pick tool its picked point moves instead.
    CurrentDocumentWindow->zoom = 131072;
    Tool* saved = CurrentTool;
    LONG savedIndex = CurrentToolIndex;
    PickTool pick;
    double point[2] = {0, 0};
    Channel channels[2] = {};
    channels[0].value = &point[0], channels[1].value = &point[1];
    pick.Bind(0, &channels[0], &channels[1]);
    pick.SetPoint(10.0, 20.0);
    CurrentTool = &pick;
    CurrentToolIndex = TOOL_PICK;
    EXPECT_EQ(RunCommand(87), Lines{});
    EXPECT_EQ(RunCommand(84), Lines{});
    double x = 0, y = 0;
    pick.GetPoint(&x, &y);
    EXPECT_DOUBLE_EQ(x, 15.0);
    EXPECT_DOUBLE_EQ(y, 19.5);
    EXPECT_DOUBLE_EQ(point[0], 15.0) << "the bound channel's value moved";
    CurrentTool = saved;
    CurrentToolIndex = savedIndex;
    // No window: nothing.
    DocumentWindow* w = CurrentDocumentWindow;
    CurrentDocumentWindow = nullptr;
    EXPECT_EQ(RunCommand(82), Lines{});
    CurrentDocumentWindow = w;
  });
}

TEST_F(Commands, PlaybackKeysAreBlockedWhileTextIsTyped) {
  RunWithDocument([] {
    for (ULONG bit : {0x2000u, 0x4000u}) {
      LibraryEnvironment->stateWord |= bit;
      for (LONG code : {109, 110, 111, 114, 115}) EXPECT_EQ(RunCommand(code), Lines{}) << code;
      EXPECT_EQ(RunCommand(112), Lines{"transport 12"}) << "Go To Time is not a playback key";
      EXPECT_EQ(RunCommand(103), Lines{"transport 0"});
      LibraryEnvironment->stateWord &= ~bit;
    }
  });
}

TEST_F(Commands, PlayForwardsWhileTrackingStopsTheAnalysisOnly) {
  RunWithDocument([] {
    ASSERT_NE(TrackerManagerInstance, nullptr);
    TrackerManagerInstance->flags |= TRACKER_ANALYSIS_RUNNING;
    // Through the keyboard, as the user would press it.
    QkEvent e{};
    e.type = QK_EV_KEY_COMMAND;
    e.code = 109;
    gSession->trace.clear();
    QkPostEventQk(&e);
    QkRunPendingQk(100);
    EXPECT_EQ(Actions(gSession->trace), Lines{}) << "no playback started";
    EXPECT_EQ(TrackerManagerInstance->flags & TRACKER_ANALYSIS_RUNNING, 0u);
    EXPECT_EQ(RunCommand(109), Lines{"transport 4"}) << "with the analysis stopped it plays";
  });
}

// The Movie menu's Play plays and, chosen again, stops, as Space does; any other menu
// command stops playback first.
TEST_F(Commands, TheMenusPlayStopsWhatItStartedAndOtherItemsStopPlaybackFirst) {
  RunWithDocument([] {
    auto choose = [](LONG code) {
      QkEvent e{};
      e.type = QK_EV_MENU;
      e.code = code;
      QkPostEventQk(&e);
      QkRunPendingQk(5);
    };
    choose(109);
    EXPECT_NE(PlaybackJob, nullptr);
    EXPECT_EQ(PlayState, PLAY_FORWARD);
    choose(109);
    EXPECT_EQ(PlaybackJob, nullptr) << "stopped, not started again";
    EXPECT_EQ(PlayState, PLAY_STOPPED);
    choose(110);
    EXPECT_EQ(PlayState, PLAY_BACKWARD);
    choose(109);
    EXPECT_EQ(PlayState, PLAY_FORWARD) << "the running job turned";
    choose(129);
    EXPECT_EQ(PlaybackJob, nullptr);
    EXPECT_EQ(PlayState, PLAY_STOPPED);
    choose(129);
  });
}

TEST_F(Commands, DocumentAndWindowFlagsToggle) {
  RunWithDocument([] {
    struct Row {
      LONG code;
      ULONG flag;
    } rows[] = {{32, 0x80}, {43, 0x20}, {129, 0x2}, {130, 0x4000}, {11, 0x40}};
    for (const Row& r : rows) {
      ULONG before = CurrentDocument->flags & r.flag;
      RunCommand(r.code);
      EXPECT_NE(CurrentDocument->flags & r.flag, before) << r.code;
      RunCommand(r.code);
      EXPECT_EQ(CurrentDocument->flags & r.flag, before) << r.code;
    }
    // Without an active object only a pending full render goes past the background: the
    // flag the field-render toggle set is gone once that render has run.
    EXPECT_EQ(CurrentDocument->flags & 0x200, 0u) << "field render asks for a full render, and gets it";
    // Commit on frame change commits only when it turns on.
    CurrentDocument->flags &= ~0x40u;
    ObjectNode* stroke = velmotest::DrawStroke({{5, 5}, {20, 5}});
    stroke->timeRange[1] = stroke->timeRange[2] = 0;
    RunCommand(11);
    EXPECT_EQ(velmotest::CountTopLevel(), 0) << "committed";
    stroke = velmotest::DrawStroke({{5, 5}, {20, 5}});
    stroke->timeRange[1] = stroke->timeRange[2] = 0;
    RunCommand(11);
    EXPECT_EQ(velmotest::CountTopLevel(), 1) << "turned off: nothing committed";
    FreeObjectNode(stroke);

    DocumentWindow* w = CurrentDocumentWindow;
    RunCommand(48);
    EXPECT_EQ(w->flags & WINDOW_SAFE_ZONES, WINDOW_SAFE_ZONES);
    RunCommand(49);
    EXPECT_EQ(w->flags & WINDOW_MESH, WINDOW_MESH);
    RunCommand(50);
    EXPECT_EQ(w->flags & WINDOW_ONION_SKIN, WINDOW_ONION_SKIN);
    // The frame buffers follow at once: at frame 0 the window shows only its own frame.
    ASSERT_EQ(CountListQk(&w->onion.layers), 1);
    EXPECT_EQ(reinterpret_cast<OnionLayerEntry*>(w->onion.layers.lh_Head)->buffer, CurrentDocument->currentFrameBuffer);
  });
}

// The window commands act on the current window: zoom steps in and out with and without
// resizing, fit and conform, screen mode in and out, a new window, closing a window and
// closing everything.
TEST_F(Commands, WindowCommandsActOnTheCurrentWindow) {
  QkSetDisplayQk(1280, 1024);
  RunWithDocument([] {
    DocumentWindow* w = CurrentDocumentWindow;
    Document* d = CurrentDocument;
    // Opened at the largest 1/n that fits 1100 x 844.
    const LONG startZoom = 0x10000 / ((d->width >= 1100 || d->height >= 844) ? 2 : 1);
    ASSERT_EQ(w->zoom, startZoom);
    RunCommand(74);
    EXPECT_EQ(w->zoom, ZoomInStep(startZoom));
    RunCommand(75);
    EXPECT_EQ(w->zoom, startZoom);
    const LONG gadgetW = w->displayGadget->width;
    RunCommand(76);
    EXPECT_EQ(w->zoom, ZoomInStep(startZoom));
    EXPECT_EQ(w->displayGadget->width, gadgetW) << "Zoom In No Resize keeps the window's size";
    RunCommand(77);
    RunCommand(79);
    EXPECT_EQ(w->visible.x, 0);
    EXPECT_EQ(w->visible.y, 0);
    RunCommand(80);
    EXPECT_EQ(w->displayGadget->width, ScaleByZoomUp(d->width, w->zoom)) << "conformed to the zoomed document";
    RunCommand(81);
    EXPECT_EQ(w->flags & WINDOW_SCREEN_MODE, WINDOW_SCREEN_MODE);
    EXPECT_EQ(w->displayBitmap->width, 1280);
    RunCommand(81);
    EXPECT_EQ(w->flags & WINDOW_SCREEN_MODE, 0u);
    EXPECT_EQ(CurrentDocumentWindow, w);
    RunCommand(47);
    EXPECT_EQ(CountListQk(&d->windows), 2) << "New Window";
    EXPECT_NE(CurrentDocumentWindow, w) << "the new window is the current one";
    EXPECT_EQ(CurrentDocumentWindow->zoom, w->zoom) << "and shows the document as the last one did";
    RunCommand(3);
    EXPECT_EQ(CountListQk(&d->windows), 1) << "Close closes the current window";
    EXPECT_EQ(CurrentDocumentWindow, w);
    EXPECT_EQ(CurrentDocument, d);
    CreateDocument(nullptr);
    EXPECT_EQ(CountListQk(&OpenDocumentList), 2);
    for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
      reinterpret_cast<Document*>(n)->flags &= ~DOC_CHANGED;
    RunCommand(4);
    EXPECT_TRUE(IsListEmpty(&OpenDocumentList)) << "Close All closes every document, with a window or not";
    EXPECT_EQ(CurrentDocumentWindow, nullptr);
  });
  QkSetDisplayQk(0, 0);
}

// Objects made in the current document as the tools make them; a group takes members out
// of the document's list into its own.
ObjectNode* MakeObject(const char* name) { return CreateObjectNode(name, 0, 0); }
ObjectNode* GroupOf(const char* name, std::vector<ObjectNode*> members) {
  ObjectNode* o = MakeObject(name);
  auto* g = new GroupShape(o);
  o->shape = g;
  for (ObjectNode* m : members) {
    Remove(&m->node);
    AddTail(&g->members, &m->node);
    m->parent = o;
    Remove(&m->channelGroup.node);
    AddTail(&o->channelGroup.children, &m->channelGroup.node);
    m->channelGroup.parent = &o->channelGroup;
  }
  return o;
}
std::vector<std::string> ObjectNames() {
  std::vector<std::string> names;
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) names.push_back(o->name);
  return names;
}
void FreeAllObjects() {
  while (!IsListEmpty(&CurrentDocument->objects))
    FreeObjectNode(reinterpret_cast<ObjectNode*>(CurrentDocument->objects.lh_Head));
}

TEST_F(Commands, AutoDurationsOffClearsEveryObjectsOwnDuration) {
  RunWithDocument([] {
    ObjectNode* member = MakeObject("Member");
    ObjectNode* group = GroupOf("Group", {member});
    ObjectNode* top = MakeObject("Top");
    for (ObjectNode* o : {member, group, top}) o->flags |= OBJECT_AUTO_DURATION;
    CurrentDocument->flags &= ~0x20u;
    RunCommand(43);  // on: nothing is cleared
    ASSERT_TRUE(CurrentDocument->flags & 0x20);
    for (ObjectNode* o : {member, group, top}) EXPECT_TRUE(o->flags & OBJECT_AUTO_DURATION) << o->name;
    RunCommand(43);  // off
    EXPECT_FALSE(CurrentDocument->flags & 0x20);
    for (ObjectNode* o : {member, group, top}) EXPECT_FALSE(o->flags & OBJECT_AUTO_DURATION) << o->name;
    EXPECT_TRUE(top->flags & OBJECT_VISIBLE) << "other flags stay";
    FreeAllObjects();
  });
}

TEST_F(Commands, DeleteAllHandsTheDocumentsObjectsOver) {
  RunWithDocument([] {
    MakeObject("A");
    GroupOf("G", {MakeObject("B")});
    EditTarget* saved = CurrentEditTarget;
    CurrentEditTarget = &DocumentEditTarget;
    RunCommand(45);
    EXPECT_EQ(velmotest::CountTopLevel(), 0);
    EXPECT_STREQ(FirstUndoText(CurrentDocument), "Delete All");
    RunCommand(15);
    EXPECT_EQ(ObjectNames(), (std::vector<std::string>{"G", "B", "A"})) << "undo brings both back in their order";
    CurrentEditTarget = saved;
    FreeAllObjects();
  });
}

TEST_F(Commands, GoToInAndOutPointMoveTheTimeWithinTheDocument) {
  static std::vector<ULONG> posted;
  RunWithDocument([] {
    AddChangeListener([](ULONG flags, void*) { posted.push_back(flags); }, nullptr, 0);
    Document* d = CurrentDocument;
    ObjectNode* o = MakeObject("Span");
    SelectObjectOnly(o);
    ASSERT_EQ(d->currentObject, o);
    struct Row {
      LONG start, end, code;
      double time;  // after the command, from 3
    } rows[] = {
        {5, 12, 175, 5}, {5, 12, 176, 12}, {0, 29, 176, 29}, {0, 29, 175, 0},
        {-4, 40, 175, 3},  // before frame 0: the time stays
        {-4, 40, 176, 3},  // past the last frame (29): the time stays
    };
    for (const Row& r : rows) {
      o->timeRange[1] = r.start;
      o->timeRange[2] = r.end;
      d->currentTime = 3;
      d->currentFrame = 3;
      posted.clear();
      RunCommand(r.code);
      EXPECT_EQ(d->currentTime, r.time) << r.code << " " << r.start << ".." << r.end;
      EXPECT_EQ(d->currentFrame, (LONG)r.time);
      ASSERT_FALSE(posted.empty());
      EXPECT_TRUE(posted.back() & CHANGE_CURRENT_TIME) << "posted whenever there is a current object";
    }
    // No current object: nothing moves and nothing is posted.
    SelectObjectOnly(nullptr);
    o->timeRange[1] = 7;
    posted.clear();
    RunCommand(175);
    EXPECT_EQ(d->currentTime, 3);
    for (ULONG f : posted) EXPECT_FALSE(f & CHANGE_CURRENT_TIME);
    FreeAllObjects();
  });
}

// Revert marks the objects it had, reads the project again and exchanges the old objects
// for the re-read ones in one undo step.
TEST_F(Commands, RevertExchangesTheOldObjectsForTheReReadOnes) {
  RunWithDocument([] {
    Document* d = CurrentDocument;
    d->projectFile = MakeFileSpecQk("/tmp/velmo-none/p.qzp");
    MakeObject("Old A");
    GroupOf("Old G", {MakeObject("Old B")});
    // The project cannot be read: nothing changes and no mark stays.
    EXPECT_EQ(RunCommand(5), Lines{});
    EXPECT_EQ(ObjectNames(), (std::vector<std::string>{"Old G", "Old B", "Old A"}));
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) EXPECT_EQ(o->undoMark, 0) << o->name;
    EXPECT_EQ(FirstUndoText(d), nullptr);

    // As after a read: the old objects marked, the file's objects in front of them.
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) o->undoMark = 1;
    MakeObject("New C");
    GroupOf("New H", {MakeObject("New D")});
    SelectObjectOnly(reinterpret_cast<ObjectNode*>(d->objects.lh_TailPred));  // Old A current
    RevertReplaceObjects(d);
    EXPECT_EQ(ObjectNames(), (std::vector<std::string>{"New H", "New D", "New C"}));
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
      EXPECT_EQ(o->undoMark, 0) << o->name;
      EXPECT_FALSE(o->flags & OBJECT_SELECTED) << o->name;
    }
    EXPECT_EQ(d->currentObject, nullptr);
    // One step holds both sides: undo brings the old objects back and takes the new ones.
    EXPECT_STREQ(FirstUndoText(d), "Revert");
    UndoLastStep();
    EXPECT_EQ(ObjectNames(), (std::vector<std::string>{"Old G", "Old B", "Old A"}));
    RedoLastStep();
    EXPECT_EQ(ObjectNames(), (std::vector<std::string>{"New H", "New D", "New C"}));
    FreeAllObjects();
  });
}

TEST_F(Commands, ViewAndFieldModesRedrawTheWindow) {
  RunWithDocument([] {
    DocumentWindow* w = CurrentDocumentWindow;
    for (LONG code = 148; code <= 156; ++code) {
      // A mark in the display bitmap that the redraw paints over.
      memset(w->displayBitmap->base, 0x5A, 4);
      RunCommand(code);
      EXPECT_EQ(w->viewMode, code - 148);
      EXPECT_NE(memcmp(w->displayBitmap->base, "\x5A\x5A\x5A", 3), 0) << code << ": recomposed";
    }
    for (LONG code = 157; code <= 160; ++code) {
      memset(w->displayBitmap->base, 0x5A, 4);
      RunCommand(code);
      EXPECT_EQ(w->fieldMode, code - 157);
      EXPECT_NE(memcmp(w->displayBitmap->base, "\x5A\x5A\x5A", 3), 0) << code << ": recomposed";
    }
  });
}

// A project keeps its window: Save As and then Open give a window in the view mode, field
// mode, flags and onion skin it was saved with, showing what the saved window showed.
TEST_F(Commands, AProjectReopensItsWindowAsItWasSaved) {
  RunWithDocument([] {
    Document* d = CurrentDocument;
    DocumentWindow* w = CurrentDocumentWindow;
    velmotest::DrawStroke({{5, 5}, {40, 30}});
    d->currentTime = 5, d->currentFrame = 5;
    RunCommand(151);  // view mode 3, Color
    RunCommand(158);  // field mode 1
    RunCommand(48);   // safe zones
    OnionSettings& o = w->onion;
    o.preceding = 2, o.successive = 1;
    o.currentOpacity = 0.75, o.precedingStart = 0.5, o.precedingFade = 0.25;
    o.successiveStart = 0.375, o.successiveFade = 0.125;
    RunCommand(50);  // onion skin on, the frame buffers built for it
    ASSERT_EQ(w->viewMode, 3);
    ASSERT_EQ(w->fieldMode, 1);
    ASSERT_EQ(CountListQk(&w->onion.layers), 4) << "two before, the frame itself, one after";
    const std::string path = std::string(getenv("VELMO_HOME")) + "/window.qzp";
    QkScriptRequesterQk(path.c_str());
    RunCommand(7);
    ASSERT_EQ(velmotest::ReadWholeFile(path).substr(0, 4), "VDOC");
    const std::string title = QkPaletteTitleQk(w->palette);

    QkScriptRequesterQk(path.c_str());
    RunCommand(1);
    DocumentWindow* again = CurrentDocumentWindow;
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again, w);
    ASSERT_NE(again->document, d);
    EXPECT_STREQ(again->document->name, "window.qzp");
    EXPECT_EQ(CurrentDocument, again->document);
    EXPECT_EQ(again->viewMode, 3);
    EXPECT_EQ(again->fieldMode, 1);
    EXPECT_EQ(again->flags & (WINDOW_SAFE_ZONES | WINDOW_ONION_SKIN), WINDOW_SAFE_ZONES | WINDOW_ONION_SKIN);
    const OnionSettings& a = again->onion;
    EXPECT_EQ(a.preceding, 2);
    EXPECT_EQ(a.successive, 1);
    EXPECT_DOUBLE_EQ(a.currentOpacity, 0.75);
    EXPECT_DOUBLE_EQ(a.precedingStart, 0.5);
    EXPECT_DOUBLE_EQ(a.precedingFade, 0.25);
    EXPECT_DOUBLE_EQ(a.successiveStart, 0.375);
    EXPECT_DOUBLE_EQ(a.successiveFade, 0.125);
    EXPECT_EQ(CountListQk(&again->onion.layers), 4);
    // The title names the view mode; the display holds what the saved window held.
    const std::string name = std::string(d->name);
    EXPECT_EQ(std::string(QkPaletteTitleQk(again->palette)), "window.qzp" + title.substr(name.size()));
    EXPECT_NE(title.find("(Color, "), std::string::npos) << title;
    ASSERT_EQ(again->displayBitmap->width, w->displayBitmap->width);
    ASSERT_EQ(again->displayBitmap->height, w->displayBitmap->height);
    const size_t row = (size_t)w->displayBitmap->width * w->displayBitmap->bytesPerPixel;
    for (LONG y = 0; y < w->displayBitmap->height; ++y)
      ASSERT_EQ(memcmp(again->displayBitmap->base + (size_t)y * again->displayBitmap->rowBytes,
                       w->displayBitmap->base + (size_t)y * w->displayBitmap->rowBytes, row),
                0)
          << "row " << y;
    EXPECT_STREQ(FileSpecToDosQk(again->document->projectFile), path.c_str());
  });
}

// A project whose header asks for 2,147,483,647 successive onion frames (a fuzzer's find)
// opens through File > Open with as many as its twelve frames have after the first: the
// frame-buffer loop once never ended.
TEST_F(Commands, AProjectsOnionCountsAreHeldToItsFrames) {
  RunWithDocument([] {
    const std::string folder = getenv("VELMO_HOME");
    for (const char* name : {"project_onion_successive_max.qzp", "plate.avi"})
      std::filesystem::copy_file(std::string(VELMO_TEST_FIXTURES) + "/hostile/" + name, folder + "/" + name);
    QkScriptRequesterQk((folder + "/project_onion_successive_max.qzp").c_str());
    RunCommand(1);
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr);
    ASSERT_STREQ(w->document->name, "project_onion_successive_max.qzp");
    EXPECT_EQ(w->document->timeRange.last, 11);
    EXPECT_EQ(w->onion.preceding, 0);
    EXPECT_EQ(w->onion.successive, 11) << "the frames after the first";
    EXPECT_LE(CountListQk(&w->onion.layers), 12);
    EXPECT_LE(CountListQk(&w->document->frameBuffers), 12);
    EXPECT_EQ(w->document->currentFrameBuffer->frameTime, 0);
  });
}

// The Edit menu's commands reach the document windows' own target: with the Edit Objects
// tool they select, copy, delete, paste and cut objects, each a step of its own; with a
// painting tool Select All makes a Select All operation, and Select None without a
// selection makes nothing.
TEST_F(Commands, TheEditCommandsWorkOnTheDocumentsObjects) {
  RunWithDocument([] {
    Document* d = CurrentDocument;
    CurrentEditTarget = &DocumentEditTarget;
    const LONG tool = CurrentToolIndex, saved = SavedDrawingToolIndex;
    CurrentToolIndex = TOOL_EDIT_OBJECTS;
    for (double y : {5.0, 15.0, 25.0}) velmotest::DrawStroke({{5, y}, {40, y}});
    auto selected = [d] {
      LONG n = 0;
      for (ObjectNode* o = FirstInList(&d->objects); o; o = NextInList(o)) n += (o->flags & OBJECT_SELECTED) != 0;
      return n;
    };
    RunCommand(24);
    EXPECT_EQ(selected(), 0) << "Select None";
    RunCommand(23);
    EXPECT_EQ(selected(), 3) << "Select All";
    d->currentObject = FirstInList(&d->objects);
    RunCommand(18);
    EXPECT_EQ(CountListQk(&ObjectClipboard), 3) << "Copy";
    EXPECT_EQ(velmotest::CountTopLevel(), 3);
    RunCommand(44);
    EXPECT_EQ(velmotest::CountTopLevel(), 0) << "Delete";
    EXPECT_STREQ(FirstUndoText(d), "Delete");
    RunCommand(19);
    EXPECT_EQ(velmotest::CountTopLevel(), 3) << "Paste";
    EXPECT_STREQ(FirstUndoText(d), "Paste");
    RunCommand(17);
    EXPECT_EQ(velmotest::CountTopLevel(), 0) << "Cut of the pasted, selected objects";
    EXPECT_STREQ(FirstUndoText(d), "Cut");
    for (LONG back : {3, 0, 3}) {
      RunCommand(15);
      EXPECT_EQ(velmotest::CountTopLevel(), back) << "undo";
    }
    CurrentToolIndex = 0, SavedDrawingToolIndex = 0;
    SelectionFreeAll(d);
    EXPECT_EQ(RunCommand(24), Lines{}) << "no selection, nothing to drop";
    // Without the objects tool, Select All is a selection operation over the whole frame.
    const LONG before = velmotest::CountTopLevel();
    RunCommand(23);
    ASSERT_EQ(velmotest::CountTopLevel(), before + 1);
    ObjectNode* last = FirstInList(&d->objects);
    while (NextInList(last)) last = NextInList(last);
    ObjectNode* made = last->operation ? last : FirstInList(&d->objects);
    ASSERT_NE(made->operation, nullptr);
    EXPECT_EQ(made->operation->kind, 3);
    for (auto [x, y] : {std::pair<LONG, LONG>{0, 0}, {d->width - 1, d->height - 1}, {d->width / 2, d->height / 3}})
      EXPECT_EQ(SelectionMaskByteAt(x, y), 255) << x << "," << y;
    CurrentToolIndex = tool, SavedDrawingToolIndex = saved;
    FreeClipboard();
    FreeAllObjects();
  });
}

TEST_F(Commands, WithoutADocumentOrWindowTheyDoNothing) {
  RunWithDocument([] {
    DocumentWindow* w = CurrentDocumentWindow;
    Document* d = CurrentDocument;
    CurrentDocumentWindow = nullptr;
    CurrentDocument = nullptr;
    for (LONG code : {3, 8, 11, 17, 18, 19, 32, 43, 44, 45, 47, 50, 51, 74, 79, 80, 81, 129, 130, 146, 147, 148, 157})
      EXPECT_EQ(RunCommand(code), Lines{}) << code;
    EXPECT_EQ(RunCommand(48), Lines{}) << "ShowZones without a window only posts";
    CurrentDocument = d;
    CurrentDocumentWindow = w;
    EditTarget* t = CurrentEditTarget;
    CurrentEditTarget = nullptr;
    for (LONG code : {17, 18, 19, 23, 24, 44, 45}) EXPECT_EQ(RunCommand(code), Lines{}) << code;
    CurrentEditTarget = t;
  });
}

TEST_F(Commands, WhileARamPlayerWindowIsActiveFileAndZoomCommandsActOnIt) {
  RunWithDocument([] {
    // A RAM window of one frame of the document, made active.
    auto openRam = [] {
      QkClip* c = CloneClipQk(CurrentDocument->outputSettings);
      ASSERT_NE(c, nullptr);
      FreeFileSpecQk(c->fileSpec);
      c->fileSpec = nullptr;
      c->format = FindFormatQk("Ram");
      ASSERT_TRUE(CreateClipQk(c, 0));
      QkBitmap* b = AllocBitmapQk(c->width, c->height, 32);
      QkTime t{0, 25}, one{1, 25};
      ASSERT_TRUE(AddFrameQk(c, b, &t, &one));
      FreeBitmapQk(b);
      ASSERT_TRUE(OpenRamPlayerWindow("ram", CurrentDocument, c, nullptr));
      RamPlayerActive = RamPlayer::NextWindow(nullptr);
    };
    openRam();
    RamPlayerWindow* w = RamPlayerActive;
    // Save asks for the format first (the dialog left unanswered cancels: nothing is written).
    gShownModals.clear();
    EXPECT_EQ(RunCommand(6), Lines{});
    EXPECT_EQ(gShownModals, std::vector<LONG>{0}) << "the output settings";
    ASSERT_NE(w->saveSettings, nullptr);
    EXPECT_EQ(w->saveSettings->fileSpec, nullptr);
    // The zoom commands step the active window's zoom; the fit commands fit it.
    const std::vector<std::pair<LONG, double>> zooms = {{74, 2.0}, {75, 1.0}, {76, 2.0}, {77, 1.0}, {77, 2.0 / 3.0}};
    for (const auto& [code, zoom] : zooms) {
      EXPECT_EQ(RunCommand(code), Lines{}) << code;
      EXPECT_DOUBLE_EQ(w->zoom, zoom) << code;
    }
    EXPECT_EQ(RunCommand(79), Lines{});
    EXPECT_NEAR(w->zoom, std::min((double)w->gadget->width / w->clip->width, (double)w->gadget->height / w->clip->height), 1e-9);
    EXPECT_EQ(RunCommand(81), Lines{});
    EXPECT_EQ(RamPlayer::ActiveIsFullScreen(), 1);
    EXPECT_EQ(RamPlayerActive, w) << "the full-screen window is the active one";
    EXPECT_EQ(RunCommand(81), Lines{});
    EXPECT_EQ(RamPlayer::ActiveIsFullScreen(), 0);
    RamPlayerActive = w;
    Document* d = CurrentDocument;
    CurrentDocument = nullptr;
    gShownModals.clear();
    EXPECT_EQ(RunCommand(8), Lines{}) << "Save Image needs no document then";
    EXPECT_EQ(gShownModals, std::vector<LONG>{0}) << "its options dialog";
    // Close closes the active window and frees its clip.
    EXPECT_EQ(RunCommand(3), Lines{});
    EXPECT_EQ(RamPlayerActive, nullptr);
    EXPECT_EQ(RamPlayer::NextWindow(nullptr), nullptr);
    CurrentDocument = d;
  });
}

TEST_F(Commands, DefaultAndSwapColors) {
  RunWithDocument([] {
    ForegroundColor = {0.25, 0.5, 0.75, 1.0};
    BackgroundColor = {0.1, 0.2, 0.3, 1.0};
    RunCommand(169);
    EXPECT_DOUBLE_EQ(ForegroundColor.red, 0.1);
    EXPECT_DOUBLE_EQ(ForegroundColor.blue, 0.3);
    EXPECT_DOUBLE_EQ(BackgroundColor.green, 0.5);
    RunCommand(168);
    EXPECT_DOUBLE_EQ(ForegroundColor.red, 1.0);
    EXPECT_DOUBLE_EQ(ForegroundColor.green, 1.0);
    EXPECT_DOUBLE_EQ(BackgroundColor.blue, 0.0);
  });
}

TEST_F(Commands, OpenAsksThroughTheRequesterAndRemembersTheFolder) {
  RunWithDocument([] {
    // Cancelled: nothing is opened.
    QkScriptRequesterQk(nullptr);
    RunCommand(1);
    for (const std::string& t : gSession->trace) EXPECT_EQ(t.find("footage cannot be opened"), std::string::npos);

    QkScriptRequesterQk("/tmp/velmo-none/shots/plate.mov");
    RunCommand(1);
    bool tried = false;
    for (const std::string& t : gSession->trace) tried |= t == "footage cannot be opened yet: /tmp/velmo-none/shots/plate.mov";
    EXPECT_TRUE(tried) << "not a project: opened as footage";
    EXPECT_STREQ(FolderPreferences[FOLDER_LOAD], "/tmp/velmo-none/shots");

    // Save As starts in its own folder and saves under the chosen name.
    const std::string out = std::string(getenv("VELMO_HOME")) + "/out";
    std::filesystem::create_directories(out);
    QkScriptRequesterQk((out + "/take.qzp").c_str());
    RunCommand(7);
    EXPECT_EQ(velmotest::ReadWholeFile(out + "/take.qzp").substr(0, 4), "VDOC");
    EXPECT_STREQ(CurrentDocument->projectFile, (out + "/take.qzp").c_str());
    EXPECT_STREQ(FolderPreferences[FOLDER_SAVE], out.c_str());
    EXPECT_STREQ(FolderPreferences[FOLDER_LOAD], "/tmp/velmo-none/shots");

    // Import (of a file that is not there: nothing), and Save of a document without a
    // project file, which asks as Save As does.
    QkScriptRequesterQk("/tmp/velmo-none/other.qzp");
    EXPECT_EQ(RunCommand(9), Lines{});
    FreeFileSpecQk(CurrentDocument->projectFile);
    CurrentDocument->projectFile = nullptr;
    QkScriptRequesterQk(nullptr);
    EXPECT_EQ(RunCommand(6), Lines{}) << "a cancelled Save As ends quietly";
  });
}

// Save As offers the document's name as a project file, in the Save folder; with no Save
// folder yet, in the folder of the document's footage.
TEST_F(Commands, SaveAsOffersTheDocumentsNameAsAProjectInTheSaveFolder) {
  RunWithDocument([] {
    const std::string home = getenv("VELMO_HOME");
    const std::string out = home + "/renders";
    std::filesystem::create_directories(out);
    snprintf(FolderPreferences[FOLDER_SAVE], sizeof FolderPreferences[FOLDER_SAVE], "%s", out.c_str());
    Document* d = CurrentDocument;
    const std::string name = d->name;
    ASSERT_EQ(name.rfind("Untitled-", 0), 0u) << name;
    QkScriptRequesterQk("");  // Save pressed on what is offered
    RunCommand(7);
    EXPECT_EQ(std::string(QkRequesterOfferedQk()), out + "/" + name + ".qzp");
    EXPECT_EQ(velmotest::ReadWholeFile(out + "/" + name + ".qzp").substr(0, 4), "VDOC") << "saved where it was offered";
    ASSERT_NE(d->projectFile, nullptr);
    EXPECT_EQ(std::string(d->projectFile), out + "/" + name + ".qzp");
    // A name that is a project's already keeps its extension.
    AddName(&d->node, "Final Comp.QZP");
    d->name = d->node.ln_Name;
    QkScriptRequesterQk(nullptr);
    RunCommand(7);
    EXPECT_EQ(std::string(QkRequesterOfferedQk()), out + "/Final Comp.QZP");
    // Footage, and no Save folder yet: beside the footage, named after it.
    const std::string shots = home + "/shots";
    std::filesystem::create_directories(shots);
    ASSERT_EQ(system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 2 -c:v mjpeg '" + shots +
                      "/plate_v2.mov' >/dev/null 2>&1")
                         .c_str()),
              0);
    QkFileSpec spec = MakeFileSpecQk((shots + "/plate_v2.mov").c_str());
    Document* footage = OpenDocumentFile(spec, 0);
    FreeFileSpecQk(spec);
    ASSERT_NE(footage, nullptr);
    ASSERT_EQ(OpenDocumentWindow(footage), 1);
    FolderPreferences[FOLDER_SAVE][0] = 0;
    QkScriptRequesterQk(nullptr);
    RunCommand(7);
    EXPECT_EQ(std::string(QkRequesterOfferedQk()), shots + "/plate_v2.qzp");
  });
}

TEST_F(Commands, WithTheFileBrowserOptionOpenUsesTheBrowserRequester) {
  RunWithDocument([] {
    OptionFlags |= OPT_FILE_BROWSER;
    BrowserOptions = 0x3;
    QkScriptRequesterQk("/tmp/velmo-none/browsed/clip.mov");
    RunCommand(1);
    bool tried = false;
    for (const std::string& t : gSession->trace) tried |= t == "footage cannot be opened yet: /tmp/velmo-none/browsed/clip.mov";
    EXPECT_TRUE(tried);
    EXPECT_EQ(BrowserOptions, 0x3) << "the browser's options word comes back";
    EXPECT_STREQ(FolderPreferences[FOLDER_LOAD], "/tmp/velmo-none/browsed");
    OptionFlags &= ~OPT_FILE_BROWSER;
  });
}

TEST_F(Commands, SettingsCommandsOpenTheirDialogs) {
  RunWithDocument([] {
    gShownModals.clear();
    RunCommand(146);
    RunCommand(147);
    EXPECT_EQ(gShownModals, (std::vector<LONG>{45, 46}));
  });
}

TEST_F(Commands, NewDocumentProposesTheNextUntitledName) {
  RunWithDocument([] {
    size_t before = (size_t)CountListQk(&OpenDocumentList);
    // Cancel leaves the documents as they were.
    RunCommand(2);
    EXPECT_EQ((size_t)CountListQk(&OpenDocumentList), before);
    // OK (gadget 150) makes the proposed document.
    QkSetPaletteWatchQk(
        [](void*, QkPalette* p, int event) {
          if (event == QK_EV_SHOWN && PaletteIdQk(p) == 44) QkSimulateGadgetQk(p, 150, 0, QK_QUAL_RELEASED);
        },
        nullptr);
    RunCommand(2);
    QkSetPaletteWatchQk(CloseModals, nullptr);
    EXPECT_EQ((size_t)CountListQk(&OpenDocumentList), before + 1);
    ASSERT_NE(CurrentDocument, nullptr);
    EXPECT_STREQ(CurrentDocument->name, "Untitled-2");
    CloseDocument(CurrentDocument);
  });
}

// ---------------------------------------------------------------------------------------
// Keys reach the dispatcher through the shipped keymap

class CommandKeys : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    const char* old = getenv("VELMO_DATA");
    if (old) oldData_ = old;
    std::string install = home.file("install");
    std::filesystem::create_directories(install + "/Data");
    std::filesystem::copy_file(std::string(VELMO_TEST_FIXTURES) + "/../../data/velmo-keys.ini",
                               install + "/Data/velmo-keys.ini");
    setenv("VELMO_DATA", install.c_str(), 1);
  }
  void TearDown() override {
    if (oldData_.empty()) unsetenv("VELMO_DATA");
    else setenv("VELMO_DATA", oldData_.c_str(), 1);
    Commands::TearDown();
  }
  std::string oldData_;
};

TEST_F(CommandKeys, ShippedKeymapIsCleanAndHoldsTheUsualKeys) {
  RunWithDocument([] {
    const std::pair<const char*, const char*> expected[] = {
        {"Undo", "Ctrl+Z"},          {"Redo", "Ctrl+Shift+Z, Ctrl+Y"}, {"SaveProject", "Ctrl+S"},
        {"OpenDocument", "Ctrl+O"},  {"NewDocument", "Ctrl+N"},        {"PlayForwards", "Space"},
        {"Quit", "Ctrl+Q"},          {"CloseDocument", "Ctrl+W"},      {"Cut", "Ctrl+X"},
        {"Copy", "Ctrl+C"},          {"Paste", "Ctrl+V"},              {"Delete", "Del"},
        {"SelectAll", "Ctrl+A"},     {"NextFrame", "Right"},           {"PrevFrame", "Left"},
        {"Okay", "Return, Enter"},   {"Cancel", "Esc"},
    };
    for (const auto& [name, keys] : expected) {
      const char* bound = QkKeyBindingQk(name);
      ASSERT_NE(bound, nullptr) << name;
      EXPECT_STREQ(bound, keys) << name;
    }
    for (const std::string& t : gSession->trace) EXPECT_EQ(t.find("velmo-keys.ini:"), std::string::npos) << t;
  });
}

// Each tool has the key users of paint programs expect; typing text keeps the letters.
TEST_F(CommandKeys, EveryToolHasItsKey) {
  RunWithDocument([] {
    const std::pair<const char*, LONG> keys[] = {
        {"B", TOOL_FREEHAND},         {"Shift+B", TOOL_FILLED_FREEHAND}, {"Ctrl+B", TOOL_SKETCH},
        {"N", TOOL_LINE},             {"U", TOOL_RECTANGLE},             {"Shift+U", TOOL_ELLIPSE},
        {"Ctrl+U", TOOL_FILLED_RECTANGLE}, {"Ctrl+Shift+U", TOOL_FILLED_ELLIPSE}, {"P", TOOL_POLYGON},
        {"Shift+P", TOOL_FILLED_POLYGON}, {"T", 12},                      {"Shift+T", 20},
        {"L", TOOL_LASSO},            {"Shift+L", TOOL_POLYGON_SELECT},  {"M", TOOL_RECTANGLE_SELECT},
        {"Shift+M", TOOL_ELLIPSE_SELECT}, {"W", TOOL_MAGIC_WAND},        {"E", TOOL_ERASER},
        {"G", TOOL_FILL},             {"I", 22},                         {"Z", 21},
        {"H", 23},                    {"V", TOOL_EDIT_OBJECTS},
    };
    for (const auto& [key, tool] : keys) {
      SetCurrentTool(tool == TOOL_LINE ? TOOL_ERASER : TOOL_LINE);
      QkSimulateKeySequenceQk(key);
      QkRunPendingQk(100);
      EXPECT_EQ(CurrentToolIndex, tool) << key;
    }
    // While text is typed the letters are text.
    SetCurrentTool(TOOL_LINE);
    LibraryEnvironment->stateWord |= 0x2000;
    QkSimulateKeySequenceQk("E");
    QkRunPendingQk(100);
    LibraryEnvironment->stateWord &= ~0x2000u;
    EXPECT_EQ(CurrentToolIndex, TOOL_LINE);
  });
}

TEST_F(CommandKeys, BoundKeysReachTheDispatcherThroughEvent24) {
  RunWithDocument([] {
    CurrentDocumentWindow->zoom = 0x10000;  // a nudge is then one document pixel
    struct Row {
      const char* keys;
      Lines expected;
    } rows[] = {
        {"Ctrl+C", {"edit: copy"}},
        {"Space", {"transport 4"}},
        {"Right", {"transport 7"}},
    };
    for (const Row& r : rows) {
      gSession->trace.clear();
      QkSimulateKeySequenceQk(r.keys);
      QkRunPendingQk(100);
      EXPECT_EQ(Actions(gSession->trace), r.expected) << r.keys;
    }
    // Undo, Redo and a nudge, by what they do.
    ObjectNode* stroke = velmotest::DrawStroke({{20, 20}, {30, 20}});
    SelectObjectOnly(stroke);
    double x0, y0, x1, y1;
    stroke->shape->GetPosition(&x0, &y0);
    QkSimulateKeySequenceQk("Ctrl+Left");
    QkRunPendingQk(100);
    stroke->shape->GetPosition(&x1, &y1);
    EXPECT_DOUBLE_EQ(x1 - x0, -1.0);
    QkSimulateKeySequenceQk("Ctrl+Z");
    QkRunPendingQk(100);
    EXPECT_STREQ(FirstRedoText(CurrentDocument), "Position Change");
    QkSimulateKeySequenceQk("Ctrl+Shift+Z");
    QkRunPendingQk(100);
    EXPECT_EQ(FirstRedoText(CurrentDocument), nullptr);
    EXPECT_STREQ(FirstUndoText(CurrentDocument), "Position Change");
    // A field with the keyboard (Object Options' X Position, say) keeps what is typed, Space
    // and the editing keys; Ctrl+Z is still Undo.
    gSession->trace.clear();
    for (LONG c : {(LONG)' ', (LONG)'z'}) QkSimulateKeyQk(c, c, QK_QUAL_TEXT_HERE);
    QkSimulateKeyQk(0, QK_KEY_RIGHT, QK_QUAL_TEXT_HERE);
    QkRunPendingQk(100);
    EXPECT_EQ(Actions(gSession->trace), Lines{});
    EXPECT_STREQ(FirstUndoText(CurrentDocument), "Position Change");
    QkSimulateKeyQk('z', 'z', QK_QUAL_CTRL | QK_QUAL_TEXT_HERE);
    QkRunPendingQk(100);
    EXPECT_STREQ(FirstRedoText(CurrentDocument), "Position Change") << "Ctrl+Z in a field undid the step";
  });
}

TEST_F(CommandKeys, TheUsersKeymapOverridesTheShippedOne) {
  velmotest::WriteWholeFile(home.file("velmo-keys.ini"), "[General]\nUndo=F9\nRedo=\nnonsense line\nSketchTool=F8\n");
  RunWithDocument([] {
    EXPECT_STREQ(QkKeyBindingQk("Undo"), "F9");
    bool skipped = false;
    for (const std::string& t : gSession->trace) skipped |= t.find("velmo-keys.ini:4: not a Name=Keys line, skipped") != std::string::npos;
    EXPECT_TRUE(skipped);
    EXPECT_STREQ(QkKeyBindingQk("Redo"), "");
    EXPECT_STREQ(QkKeyBindingQk("Copy"), "Ctrl+C") << "lines the user did not give stay";
    velmotest::DrawStroke({{20, 20}, {30, 20}});
    QkSimulateKeySequenceQk("F9");
    QkRunPendingQk(100);
    EXPECT_STREQ(FirstRedoText(CurrentDocument), "Brush Stroke") << "F9 undid the stroke";
    QkSimulateKeySequenceQk("Ctrl+Shift+Z");
    QkRunPendingQk(100);
    EXPECT_STREQ(FirstRedoText(CurrentDocument), "Brush Stroke") << "Redo has no key any more";
    // Every tool takes a key of the user's, the Sketch tool too.
    EXPECT_STREQ(QkKeyBindingQk("SketchTool"), "F8");
    SetCurrentTool(TOOL_FREEHAND);
    QkSimulateKeySequenceQk("F8");
    QkRunPendingQk(100);
    EXPECT_EQ(CurrentToolIndex, TOOL_SKETCH);
  });
}

}  // namespace
