// Start-up, the event loop and the quit attempt, run through the library's driving API.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/globals.h"
#include "app/menubar.h"
#include "app/startup.h"
#include "core/changes.h"
#include "document/document.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"
#include "tools/tools.h"
#include "tracker/trackermanager.h"

namespace {

// A scripted session: the driver runs one step each time the event loop is entered.
struct Session {
  std::vector<std::function<void()>> entries;
  std::vector<std::string> trace;
  std::vector<std::string> messages;
  int entered = 0;
};
Session* gSession = nullptr;

// Entry numbers start at 1, so entry 1 runs entries[0]. ExitQk follows scripted steps too: when a
// quit is refused the loop is entered again and the next step runs, which is how a script of three
// steps covers two refusals and one accepted quit.
void Driver(void* user, int entry) {
  auto* s = static_cast<Session*>(user);
  s->entered = entry;
  if (entry <= (int)s->entries.size()) s->entries[(size_t)entry - 1]();
  // Past the script the user keeps asking to quit: the test ends once a quit goes through.
  ExitQk();
}

void TraceSink(void* user, const char* line) { static_cast<Session*>(user)->trace.push_back(line); }
void MessageSink(void* user, const char* text, int) { static_cast<Session*>(user)->messages.push_back(text); }

bool Traced(const Session& s, const std::string& line) {
  for (const auto& t : s.trace)
    if (t == line) return true;
  return false;
}

// The hooks hold pointers into this fixture's session, so TearDown must clear them before the
// member is destroyed. It also clears the palette watch, which SetUp does not set, because tests
// install their own and some leave it in place.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    gSession = &session;
    QkSetDriverQk(Driver, &session);
    QkSetTraceSinkQk(TraceSink, &session);
    QkSetMessageSinkQk(MessageSink, &session, 0);
    // The splash's minimum time passes on a manual clock, a few ms per reading.
    QkSetClockQk(QK_CLOCK_MANUAL, 25);
  }
  void TearDown() override {
    QkSetDriverQk(nullptr, nullptr);
    QkSetTraceSinkQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkClearScriptQk();
    QkSetClockQk(QK_CLOCK_REAL, 0);
    gSession = nullptr;
  }
  // Runs the whole program and returns only after a quit goes through, so checks inside an entry
  // see it running and checks after Run see it shut down.
  int Run(const char* commandLine = "") { return WinMain(nullptr, nullptr, commandLine, 0); }

  velmotest::TempHome home;
  Session session;
};

QkEvent Event(UWORD type, LONG code = 0, ULONG qualifier = 0) {
  QkEvent e{};
  e.type = type;
  e.code = code;
  e.qualifier = qualifier;
  return e;
}

void Post(UWORD type, LONG code = 0, ULONG qualifier = 0) {
  QkEvent e = Event(type, code, qualifier);
  QkPostEventQk(&e);
  QkRunPendingQk(1000);
}

// A plain TEST without the fixture: no driver is needed because a non-null second argument makes
// WinMain return 0 before the library has an environment.
TEST(StartupSecondInstance, ExitsAtOnceWithoutStartingTheLibrary) {
  int dummy = 0;
  EXPECT_EQ(WinMain(nullptr, &dummy, "", 0), 0);
  EXPECT_EQ(GetEnvironmentQk(), nullptr);
}

TEST_F(Startup, RunsTheLoopAndQuitsCleanlyOnExit) {
  session.entries = {[] {
    EXPECT_NE(LibraryEnvironment, nullptr);
    // The first entry comes before any idle event, so the countdown still has its full 5 and the
    // startup action is still waiting.
    EXPECT_EQ(StartupActionPending, 1);
    EXPECT_EQ(StartupIdleCountdown, 5);
    EXPECT_EQ(CurrentToolIndex, TOOL_FREEHAND);
    ASSERT_NE(CurrentTool, nullptr);
    EXPECT_EQ(LibraryEnvironment->processorUse, ProcessorCount) << "MultiProcessing is on by default";
    EXPECT_STREQ(ScratchDirPath, FileSpecToDosQk(LibraryEnvironment->scratchFolder));
    EXPECT_EQ(ScreenLayout[3], 180);
    EXPECT_EQ(ScreenLayout[4], ScreenLayout[2] - 180);
  }};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(session.entered, 1);
  EXPECT_EQ(GetEnvironmentQk(), nullptr) << "the library was ended";
  EXPECT_EQ(LibraryEnvironment, nullptr);
  EXPECT_EQ(TrackerManagerInstance, nullptr);
  EXPECT_EQ(CurrentTool, nullptr);
  EXPECT_TRUE(session.messages.empty());
}

struct SplashTimes {
  int64_t shown = -1, closed = -1;
};

TEST_F(Startup, SplashStaysUpForAtLeastFifteenHundredMilliseconds) {
  // Static because the watch is a plain function pointer and its lambda cannot capture; reset on
  // the next line since a repeated run would otherwise keep the old times.
  static SplashTimes times;
  times = SplashTimes();
  QkSetPaletteWatchQk(
      [](void*, QkPalette* p, int event) {
        if (PaletteIdQk(p) != PALETTE_SPLASH) return;
        (event == QK_EV_SHOWN ? times.shown : times.closed) = ClockMillisQk();
      },
      nullptr);
  session.entries = {[] { EXPECT_EQ(FindPaletteQk(PALETTE_SPLASH), nullptr) << "closed before the loop runs"; }};
  EXPECT_EQ(Run(), 0);
  ASSERT_GE(times.shown, 0) << "the splash was shown";
  ASSERT_GE(times.closed, 0);
  // With the clock moving 25 ms a reading, 1500 ms take 60 readings, so a splash shown at 100 may
  // close at 1600 at the earliest.
  EXPECT_GE(times.closed - times.shown, 1500);
}

// Takes six idle events: five bring the countdown from 5 to 0, and the sixth runs command 2 and
// clears StartupActionPending.
TEST_F(Startup, CountdownDropsCommandsThenRunsTheStartupActionOnce) {
  session.entries = {[] {
    AtStartupAction = 2;  // New Document
    Post(QK_EV_MENU, 10);
    Post(QK_EV_KEY_COMMAND, 11);
    EXPECT_FALSE(Traced(*gSession, "command 10")) << "dropped while counting down";
    EXPECT_FALSE(Traced(*gSession, "command 11"));
    QkIdleQk(4);
    // 5 - 4 = 1: the events posted above took nothing off, as only idle events count.
    EXPECT_EQ(StartupIdleCountdown, 1);
    Post(QK_EV_MENU, 10);
    EXPECT_FALSE(Traced(*gSession, "command 10"));
    QkIdleQk(1);
    EXPECT_EQ(StartupIdleCountdown, 0);
    EXPECT_EQ(StartupActionPending, 1) << "the idle event that ends the countdown only counts";
    EXPECT_FALSE(Traced(*gSession, "command 2"));
    QkIdleQk(1);
    EXPECT_EQ(StartupActionPending, 0);
    EXPECT_TRUE(Traced(*gSession, "command 2")) << "New Document ran";
    // The trace still holds the first "command 2", so only lines added from here on can show a
    // second run.
    size_t before = gSession->trace.size();
    QkIdleQk(3);
    for (size_t i = before; i < gSession->trace.size(); ++i) EXPECT_NE(gSession->trace[i], "command 2");
    Post(QK_EV_MENU, 10);
    Post(QK_EV_KEY_COMMAND, 11);
    EXPECT_TRUE(Traced(*gSession, "command 10"));
    EXPECT_TRUE(Traced(*gSession, "command 11"));
  }};
  EXPECT_EQ(Run(), 0);
}

// No idle event is run first, so the countdown cannot have ended; command 10 gets through because
// the drop also depends on the startup action.
TEST_F(Startup, CommandsAreTakenAtOnceWhenTheStartupActionIsNothing) {
  session.entries = {[] {
    Post(QK_EV_MENU, 10);
    EXPECT_TRUE(Traced(*gSession, "command 10"));
  }};
  EXPECT_EQ(Run(), 0);
}

TEST_F(Startup, NoStartupDocumentWhenOneIsAlreadyOpen) {
  session.entries = {[] {
    AtStartupAction = 2;
    ASSERT_NE(CreateDocument(nullptr), nullptr);
    // Eight idle events are more than enough: five end the countdown, the sixth would run the
    // action, and two are spare.
    QkIdleQk(8);
    EXPECT_FALSE(Traced(*gSession, "command 2"));
  }};
  EXPECT_EQ(Run(), 0);
}

TEST_F(Startup, EraserEndSwitchesToTheEraserAndBack) {
  session.entries = {[] {
    SetCurrentTool(3);
    Post(QK_EV_PROXIMITY, 0, QK_QUAL_ERASER);
    EXPECT_EQ(CurrentToolIndex, TOOL_ERASER);
    // A second eraser event must not store the Eraser as the tool to go back to, or the next step
    // would not return to tool 3.
    Post(QK_EV_PROXIMITY, 0, QK_QUAL_ERASER);
    EXPECT_EQ(CurrentToolIndex, TOOL_ERASER);
    Post(QK_EV_PROXIMITY, 0, 0);
    EXPECT_EQ(CurrentToolIndex, 3);
    Post(QK_EV_PROXIMITY, 0, 0);
    EXPECT_EQ(CurrentToolIndex, 3) << "leaving proximity twice changes nothing";

    // With the Eraser already current, neither end changes anything.
    SetCurrentTool(TOOL_ERASER);
    Post(QK_EV_PROXIMITY, 0, QK_QUAL_ERASER);
    Post(QK_EV_PROXIMITY, 0, 0);
    EXPECT_EQ(CurrentToolIndex, TOOL_ERASER);
    EXPECT_EQ(EventQualifier, 0u);
  }};
  EXPECT_EQ(Run(), 0);
}

TEST_F(Startup, AboutAndQuitAreCommands) {
  session.entries = {[] {
    static bool aboutShown = false;
    QkSetPaletteWatchQk(
        [](void*, QkPalette* p, int event) {
          if (PaletteIdQk(p) == PALETTE_SPLASH && event == QK_EV_SHOWN) {
            aboutShown = true;
            // Closed from its own shown event, since Post does not get past the modal palette
            // while it is up.
            ClosePaletteQk(p);
          }
        },
        nullptr);
    Post(QK_EV_MENU, 12);
    EXPECT_TRUE(aboutShown);
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkEvent quit = Event(QK_EV_MENU, 13);
    QkPostEventQk(&quit);
  }};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(session.entered, 1) << "Quit ended the loop and the quit went through";
}

// ---------------------------------------------------------------------------------------
// The quit attempt

struct QuitRecord {
  std::vector<LONG> answers;  // gadgets pressed on the save question, in order
  std::vector<std::string> questions;
  std::vector<ULONG> dispatched;
};
// The palette watch and the change listener are plain functions given no user pointer, so they
// find the running test's record here.
QuitRecord* gQuit = nullptr;

// Plays the user at the save question, palette 29: notes the question's text, then presses the
// next gadget. With no answers left it presses nothing, which also keeps front() off an empty
// vector.
void AnswerSaveQuestion(void*, QkPalette* p, int event) {
  if (PaletteIdQk(p) != 29 || event != QK_EV_SHOWN || gQuit->answers.empty()) return;
  gQuit->questions.push_back(QkGadgetLabelQk(FindItemQk(2)));
  LONG gadget = gQuit->answers.front();
  gQuit->answers.erase(gQuit->answers.begin());
  QkSimulateGadgetQk(p, gadget, 0, QK_QUAL_RELEASED);
}

void RecordDispatch(ULONG flags, void*) { gQuit->dispatched.push_back(flags); }

// Three attempts, one for each entry: Driver's ExitQk after entry 1 meets Cancel, after entry 2
// the failed Save, after entry 3 Don't Save, which lets Run return. This gives three entries,
// three questions and no answers left.
TEST_F(Startup, QuitIsRefusedByADocumentAndAcceptedLater) {
  QuitRecord record;
  gQuit = &record;
  record.answers = {5001, 5000, 3};  // Cancel; Save (which cannot save: still refused); Don't Save
  QkSetPaletteWatchQk(AnswerSaveQuestion, nullptr);
  static Document* doc = nullptr;
  session.entries = {
      [] {
        doc = CreateDocument(nullptr);
        ASSERT_NE(doc, nullptr);
        doc->flags |= DOC_CHANGED;
        AddChangeListener(RecordDispatch, nullptr, 0);
      },
      [] {
        // Refused: everything stays, and a current-document change was dispatched.
        EXPECT_EQ(QuitInProgress, 0);
        EXPECT_EQ(CurrentDocument, doc);
        ASSERT_FALSE(gQuit->dispatched.empty());
        EXPECT_EQ(gQuit->dispatched.back(), CHANGE_CURRENT_DOCUMENT);
        EXPECT_EQ(ChangeSuspendCount, 0u) << "notifications resumed";
        EXPECT_NE(TrackerManagerInstance, nullptr);
      },
      [] {
        EXPECT_EQ(CurrentDocument, doc) << "a failed save keeps the document open";
      },
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(session.entered, 3);
  EXPECT_TRUE(record.answers.empty());
  ASSERT_EQ(record.questions.size(), 3u);
  EXPECT_EQ(record.questions[0], "'Untitled-1' before quitting?");
  EXPECT_EQ(CurrentDocument, nullptr);
  EXPECT_TRUE(IsListEmpty(&OpenDocumentList));
  gQuit = nullptr;
}

// Each signal's request and the ExitQk that Driver makes after the step come to one attempt, so
// two entries give two questions: SIGTERM is answered with Cancel, SIGINT with Don't Save.
TEST_F(Startup, QuitSignalRunsTheQuitAttempt) {
  QuitRecord record;
  gQuit = &record;
  record.answers = {5001, 3};
  QkSetPaletteWatchQk(AnswerSaveQuestion, nullptr);
  session.entries = {
      [] {
        Document* d = CreateDocument(nullptr);
        ASSERT_NE(d, nullptr);
        d->flags |= DOC_CHANGED;
        // raise returns once the handler has run; running the pending events then lets the loop
        // act on the signal before the step ends.
        raise(SIGTERM);
        QkRunPendingQk(1000);
      },
      [] {
        EXPECT_EQ(gQuit->questions.size(), 1u) << "the signal asked the document, which refused";
        EXPECT_NE(CurrentDocument, nullptr);
        raise(SIGINT);
        QkRunPendingQk(1000);
      },
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(session.entered, 2);
  EXPECT_EQ(record.questions.size(), 2u);
  EXPECT_TRUE(Traced(session, "quit requested by signal"));
  gQuit = nullptr;
}

TEST_F(Startup, ExhaustedMemoryIsReportedWithTheOperationsName) {
  session.entries = {[] {
    // Armed after start-up, so that the failure meets CreateDocument and not an allocation made on
    // the way into the loop.
    QkFailAllocationQk(1);
    EXPECT_EQ(CreateDocument(nullptr), nullptr);
  }};
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(session.messages.size(), 1u);
  EXPECT_EQ(session.messages[0], "Not enough memory to Open Document");
}

}  // namespace

namespace {

TEST_F(Startup, FilesFromTheCommandLineAndFromOutsideAreOpened) {
  // Without a project reader or footage yet, both roads reach the footage opener.
  session.entries = {[] {
    // Already traced in the first entry: the command line file was handled before the loop ran the
    // script.
    EXPECT_TRUE(Traced(*gSession, "footage cannot be opened yet: /tmp/velmo-none/shot.mov"));
    QkEvent e{};
    e.type = QK_EV_OPEN_FILE;
    e.value = reinterpret_cast<uintptr_t>(MakeFileSpecQk("/tmp/velmo-none/dropped.png"));
    QkPostEventQk(&e);
    QkRunPendingQk(100);
    EXPECT_TRUE(Traced(*gSession, "footage cannot be opened yet: /tmp/velmo-none/dropped.png"));
  }};
  EXPECT_EQ(Run("/tmp/velmo-none/shot.mov"), 0);
}

}  // namespace

namespace {

TEST_F(Startup, AQuitSignalCancelsTheOpenDialogAndTheQuitGoesOn) {
  session.entries = {[] {
    QkSetPaletteWatchQk(
        [](void*, QkPalette* p, int event) {
          // Unlike the About test, the watch does not close the palette; the quit request must do
          // it, or QkRunPendingQk would not come back from the modal palette.
          if (PaletteIdQk(p) == PALETTE_SPLASH && event == QK_EV_SHOWN) raise(SIGTERM);
        },
        nullptr);
    QkEvent about{};
    about.type = QK_EV_MENU;
    about.code = 12;
    QkPostEventQk(&about);
    QkRunPendingQk(1000);
    EXPECT_EQ(FindPaletteQk(PALETTE_SPLASH), nullptr);
    QkSetPaletteWatchQk(nullptr, nullptr);
  }};
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Traced(session, "modal palette 39 cancelled by a quit request"));
  EXPECT_EQ(session.entered, 1);
}


// The preferences ask for the Tracker palette: it is open at start and the Palettes menu
// offers to hide it; its command closes it, and the menu and the bit follow.
TEST_F(Startup, TheTrackerPaletteOpensAsThePreferencesAskAndItsMenuItemFollowsIt) {
  // Readings are taken inside the step and checked after Run, since the palette and menu are gone
  // once the library has ended. Capturing by reference works because Run returns before these
  // locals end.
  std::string atStart, afterClose, afterReopen;
  bool openAtStart = false, closed = false;
  ULONG bitAfterClose = 0;
  session.entries = {[&] {
    openAtStart = FindPaletteQk(PALETTE_TRACKER) != nullptr;
    atStart = MenuItemTextQk(MENU_ITEM_TRACKER);
    DoCommand(102, 0);
    QkRunPendingQk(100);
    closed = FindPaletteQk(PALETTE_TRACKER) == nullptr;
    afterClose = MenuItemTextQk(MENU_ITEM_TRACKER);
    bitAfterClose = PaletteVisibility & 0x1000u;
    DoCommand(102, 0);
    QkRunPendingQk(100);
    afterReopen = MenuItemTextQk(MENU_ITEM_TRACKER);
  }};
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(openAtStart);
  EXPECT_EQ(atStart, "Hide Trac&ker");
  EXPECT_TRUE(closed);
  EXPECT_EQ(afterClose, "Show Trac&ker");
  EXPECT_EQ(bitAfterClose, 0u);
  EXPECT_EQ(afterReopen, "Hide Trac&ker");
}

// A settings folder that cannot be written: said once at start with its path and the
// system's reason; the saves at quit say which file failed and why.
TEST_F(Startup, AnUnwritableSettingsFolderIsSaidOnceAndEachFailedSaveNamesItsFile) {
  const std::string blocker = home.file("not-a-folder");
  velmotest::WriteWholeFile(blocker, "a file where the folder would go");
  // A path below a regular file fails with "Not a directory" whatever the user's rights are, so
  // the test also holds when run as root.
  const std::string folder = blocker + "/velmo";
  setenv("VELMO_HOME", folder.c_str(), 1);
  session.entries = {[] {}};
  EXPECT_EQ(Run(), 0) << "the program runs on";
  // Put back before the checks, because a failed ASSERT leaves the test at once and would leave
  // the bad folder set.
  setenv("VELMO_HOME", home.path().c_str(), 1);
  ASSERT_FALSE(session.messages.empty());
  EXPECT_EQ(session.messages[0],
            "Velmo cannot save its settings in the folder\n" + folder +
                "\n(Not a directory).\n\nPreferences, brush sets, swatches and mixing areas changed now will not be kept.");
  int atStart = 0;
  bool preferences = false, brushes = false;
  for (const std::string& m : session.messages) {
    // rfind with position 0 matches only at the start of the text; the result adds 1 or 0, so
    // atStart counts the messages.
    atStart += m.rfind("Velmo cannot save its settings", 0) == 0;
    preferences |= m == "Error Saving Preferences\n" + folder + "/velmo.ini: Not a directory.";
    brushes |= m.rfind("Error Saving Brush Set\n" + folder + "/Brushes/", 0) == 0 && m.find(": Not a directory.") != std::string::npos;
  }
  EXPECT_EQ(atStart, 1) << "said once";
  EXPECT_TRUE(preferences);
  EXPECT_TRUE(brushes) << ::testing::PrintToString(session.messages);
}


// Open takes projects and footage: one filter for both comes first, then each kind.
TEST_F(Startup, OpenOffersProjectsAndFootageAndImportOnlyProjects) {
  std::string open, import;
  session.entries = {[&] {
    QkScriptRequesterQk(nullptr);
    DoCommand(1, 0);
    open = QkRequesterFiltersQk();
    QkScriptRequesterQk(nullptr);
    DoCommand(9, 0);
    import = QkRequesterFiltersQk();
  }};
  EXPECT_EQ(Run(), 0);
  std::vector<std::string> lines;
  // Cuts at line ends and ignores anything after the last: "A\nB\n" gives A at 0 and B at 2, then
  // find fails from 4.
  for (size_t at = 0, nl; (nl = open.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(open.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 5u) << open;
  EXPECT_EQ(lines[0].rfind("Projects and Footage (*.qzp *.QZP ", 0), 0u) << lines[0];
  // The trailing space keeps "*.tif " from being met by "*.tiff" and means that another pattern
  // follows.
  for (const char* pattern : {"*.mov ", "*.MOV ", "*.mp4 ", "*.avi ", "*.png ", "*.exr ", "*.tif ", "*.jpg "})
    EXPECT_NE(lines[0].find(pattern), std::string::npos) << pattern;
  EXPECT_EQ(lines[1], "Velmo Project (*.qzp *.QZP)");
  EXPECT_EQ(lines[2].rfind("Movies (", 0), 0u);
  EXPECT_NE(lines[2].find("*.mov "), std::string::npos);
  EXPECT_EQ(lines[2].find("*.png"), std::string::npos) << "stills are not movies";
  EXPECT_EQ(lines[3].rfind("Image Sequences (", 0), 0u);
  EXPECT_NE(lines[3].find("*.png "), std::string::npos);
  EXPECT_EQ(lines[3].find("*.mov"), std::string::npos);
  EXPECT_EQ(lines[4], "All Files (*)");
  EXPECT_EQ(import, "Velmo Project (*.qzp *.QZP)\nAll Files (*)\n") << "importing takes projects only";
}

}  // namespace
