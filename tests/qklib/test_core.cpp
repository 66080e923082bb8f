// The library's event loop, jobs, messages, string table and palettes, driven headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "qklib.h"
#include "qk_drive.h"
#include "support/testenv.h"

namespace {

// Holds what RecordingCallback hears as text such as "ev15:7", type first and then code, so a test
// can compare the whole order of delivery in one check. It is global because the callback receives
// the event and nothing else; SetUp empties it so that one fixture test does not read another's
// events.
std::vector<std::string> gEvents;

intptr_t RecordingCallback(QkEvent* e) {
  gEvents.push_back("ev" + std::to_string(e->type) + ":" + std::to_string(e->code));
  return 0;
}

// Starts the library afresh for each test with a two-entry string table, and takes it down again
// afterwards. Tests that need files or environment variables in place before InitQk cannot use
// this fixture, because SetUp has already called it by the time their body runs; they are plain
// TESTs further down.
class QkCore : public ::testing::Test {
 protected:
  void SetUp() override {
    gEvents.clear();
    // The ids and offsets run in parallel: id 9500 starts at offset 6 because "Hello" takes five
    // characters and its null a sixth. All four objects are static so that their storage is still
    // there when tests look strings up after SetUp has returned.
    static const ULONG ids[] = {1, 9500};
    static const LONG offsets[] = {0, 6};
    static const char text[] = "Hello\0Not enough memory to %s";
    static const QkStringTable table = {2, ids, offsets, text};
    const TagItem tags[] = {{QK_TAG_STRING_TABLE, QkTagValue(&table)}, {TAG_DONE, 0}};
    env = InitQk(RecordingCallback, "Velmo.ini", "StrFile.txt", nullptr, tags);
    ASSERT_NE(env, nullptr);
  }
  // The sink, the scripted answers and the palette watch are taken off before the library goes
  // down. A sink left in place would still point at the test's local Captured, which no longer
  // exists here. The driver is not reset, so a test that sets one has to clear it itself.
  void TearDown() override {
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    QkClearScriptQk();
    QkSetPaletteWatchQk(nullptr, nullptr);
    CleanUpQk();
  }
  // As a member, it is built before SetUp calls InitQk and destroyed after TearDown has called
  // CleanUpQk, so the temporary home spans the library's whole run.
  velmotest::TempHome home;
  QkEnvironment* env = nullptr;
};

// ---------------------------------------------------------------------------------------

struct JobLog {
  // The raw job messages in order of arrival. The expected lists read 1 for start, 2 for a step
  // and 3 for the end.
  std::vector<int> messages;
  // Steps are counted from 1 before they are compared, so -1 never matches and means "do not
  // abort"; removeAtStep works the same way.
  int abortAtStep = -1;  // abort from inside this step
  int removeAtStep = -1;
  int steps = 0;
};

// Logs each message before acting on it, so a step that aborts its own job is still recorded ahead
// of the end message. The log belongs to the test and not to the job, which keeps it readable
// after the job is gone. The job's record has to be set before StartJobQk, because starting
// delivers message 1 at once.
intptr_t LoggingStep(QkJob* job, int message) {
  auto* log = static_cast<JobLog*>(job->record);
  log->messages.push_back(message);
  if (message == QK_JOB_STEP) {
    ++log->steps;
    if (log->steps == log->abortAtStep) AbortJobQk(job);
    if (log->steps == log->removeAtStep) RemoveJobQk(job);
  }
  return 1;
}

TEST_F(QkCore, JobsStartStepBetweenEventsAndEndExactlyOnce) {
  JobLog log;
  QkJob* job = AddJobQk(LoggingStep, nullptr);
  ASSERT_NE(job, nullptr);
  job->record = &log;
  EXPECT_EQ(QkRunPendingQk(10), 0) << "an added job is not stepped before it is started";
  StartJobQk(job, nullptr);
  EXPECT_EQ(log.messages, std::vector<int>({1}));

  // Events and steps alternate: each pass of the loop delivers an event, or else steps.
  QkEvent e{};
  e.type = QK_EV_MENU;
  e.code = 7;
  QkPostEventQk(&e);
  // Of the three passes one delivers the menu event and two step the job, hence one entry in
  // gEvents and two 2s in the log. A running job has a further step to give, so it is the limit
  // that ends this call.
  EXPECT_EQ(QkRunPendingQk(3), 3);
  EXPECT_EQ(gEvents, std::vector<std::string>({"ev15:7"}));
  EXPECT_EQ(log.messages, std::vector<int>({1, 2, 2}));

  AbortJobQk(job);
  AbortJobQk(job);
  EXPECT_EQ(log.messages, std::vector<int>({1, 2, 2, 3})) << "end is sent once";
  EXPECT_FALSE(JobRunningQk(job));
  // The queue is empty and the job stopped, so the loop finds nothing to do and returns 0 without
  // using up its limit of 5.
  EXPECT_EQ(QkRunPendingQk(5), 0);
  RemoveJobQk(job);
  EXPECT_EQ(log.messages.size(), 4u) << "removing a stopped job sends nothing more";
}

TEST_F(QkCore, AbortAndRemoveFromInsideTheJobsOwnStep) {
  JobLog aborting;
  aborting.abortAtStep = 2;
  QkJob* a = AddJobQk(LoggingStep, nullptr);
  a->record = &aborting;
  StartJobQk(a, nullptr);
  // The limit of 10 leaves room to spare: the job aborts in its second step, so an abort that
  // failed to take hold would show up as further 2s in the log.
  QkRunPendingQk(10);
  // The end message follows the step that asked for it, never inside it.
  EXPECT_EQ(aborting.messages, std::vector<int>({1, 2, 2, 3}));
  RemoveJobQk(a);

  JobLog removing;
  removing.removeAtStep = 1;
  QkJob* r = AddJobQk(LoggingStep, nullptr);
  r->record = &removing;
  StartJobQk(r, nullptr);
  QkRunPendingQk(10);
  // This job removed itself during its step, so unlike the first one it is not removed here and
  // its pointer is not used again. Only the log, which the test owns, is read.
  EXPECT_EQ(removing.messages, std::vector<int>({1, 2, 3}));
}

TEST_F(QkCore, RemovingAStartedJobEndsItFirst) {
  JobLog log;
  QkJob* job = AddJobQk(LoggingStep, nullptr);
  job->record = &log;
  StartJobQk(job, nullptr);
  RemoveJobQk(job);
  // The loop has not run between start and removal, so there is no 2 between the start and the
  // end.
  EXPECT_EQ(log.messages, std::vector<int>({1, 3}));
}

TEST_F(QkCore, ExitIsDeliveredAfterWhatIsAlreadyQueued) {
  QkEvent e{};
  e.type = QK_EV_KEY_COMMAND;
  e.code = 1;
  QkPostEventQk(&e);
  ExitQk();
  // The same event object is reused with another code. The expected "ev24:1" therefore also shows
  // that posting copied the event; a queue that kept the pointer would deliver code 2.
  e.code = 2;
  QkPostEventQk(&e);
  // Static because a lambda passed as a plain function pointer cannot capture a local. The
  // separate assignment resets it if the test runs again in the same process, when the initialiser
  // is skipped.
  static int entries = 0;
  entries = 0;
  QkSetDriverQk([](void*, int entry) { entries = entry; }, nullptr);
  HandleGUIQk();
  QkSetDriverQk(nullptr, nullptr);
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(gEvents, std::vector<std::string>({"ev24:1"})) << "the loop returns at the quit request";
}

TEST_F(QkCore, BusyNestsAndIgnoresAnUnmatchedEnd) {
  // An end without a begin at depth 0. If it went down to -1, the two begins and one end that
  // follow would leave 0 and not the expected 1.
  NotBusyQk();
  EXPECT_EQ(BusyDepthQk(), 0);
  BusyQk();
  BusyQk();
  NotBusyQk();
  EXPECT_EQ(BusyDepthQk(), 1);
  NotBusyQk();
  NotBusyQk();
  EXPECT_EQ(BusyDepthQk(), 0);
}

TEST_F(QkCore, InputWaitingFollowsTheQueueUnlessForced) {
  EXPECT_FALSE(AnyMsgsWaitingQk());
  QkEvent e{};
  e.type = QK_EV_KEY;
  QkPostEventQk(&e);
  EXPECT_TRUE(AnyMsgsWaitingQk());
  QkRunPendingQk(10);
  EXPECT_FALSE(AnyMsgsWaitingQk());
  // The queue is empty at this point, so the true answer comes from the forced value alone. After
  // -1 the answer is that of the empty queue again.
  QkSetInputPendingQk(1);
  EXPECT_TRUE(AnyMsgsWaitingQk());
  QkSetInputPendingQk(-1);
  EXPECT_FALSE(AnyMsgsWaitingQk());
}

// ---------------------------------------------------------------------------------------

struct Captured {
  std::vector<std::string> texts;
  std::vector<int> questions;
};

// Receives the finished text, after ids and arguments have been resolved. It is stored as a
// std::string, a copy, so the test does not depend on how long the library keeps its buffer.
void Capture(void* user, const char* text, int isQuestion) {
  auto* c = static_cast<Captured*>(user);
  c->texts.push_back(text);
  c->questions.push_back(isQuestion);
}

TEST_F(QkCore, MessagesFormatStringIdsAndQuestionsTakeScriptedAnswers) {
  Captured c;
  QkSetMessageSinkQk(Capture, &c, 0);
  // The id is looked up first and its text then serves as the format: "Not enough memory to %s"
  // takes "Open Document".
  UserMessageQk(QK_STR(9500), "Open Document");
  UserMessageQk("Frame %d of %s", 3, "clip");
  // Scripted answers are used up in the order given: 1 goes to the first question, 0 to the
  // second, and the third finds none left.
  QkScriptAnswerQk(1);
  QkScriptAnswerQk(0);
  EXPECT_EQ(AskUserQk("Replace %s?", "a.mov"), 1);
  EXPECT_EQ(AskUserQk("Again?"), 0);
  EXPECT_EQ(AskUserQk("Unscripted?"), 0) << "a question nobody can answer gets no";
  EXPECT_EQ(c.texts, std::vector<std::string>({"Not enough memory to Open Document", "Frame 3 of clip", "Replace a.mov?",
                                               "Again?", "Unscripted?"}));
  EXPECT_EQ(c.questions, std::vector<int>({0, 0, 1, 1, 1}));
}

TEST_F(QkCore, StringTableAndUnknownIds) {
  EXPECT_STREQ(GetStringQk(1), "Hello");
  EXPECT_STREQ(GetStringQk(9500), "Not enough memory to %s");
  // An unknown id gives an empty string and not a null pointer, so a caller can print or compare
  // the result without a check.
  EXPECT_STREQ(GetStringQk(4242), "");
  // One parameter takes either an id wrapped in QK_STR or an ordinary string, and a literal comes
  // back with its text unchanged.
  EXPECT_STREQ(QkTextQk(QK_STR(1)), "Hello");
  EXPECT_STREQ(QkTextQk("literal"), "literal");
}

// Id 1 is in both places and the file wins, id 2 exists only in the file, and id 3 falls back to
// the table. The file spells the line break in id 1 as a backslash and an n, which loading turns
// into a real one, and the carriage return after "Deux" is dropped.
TEST(QkStrings, TheStringFileOverridesTheTableAndSkipsBadLines) {
  velmotest::TempHome home;
  std::string data = home.file("data");
  std::string cmd = "mkdir -p " + data;
  ASSERT_EQ(system(cmd.c_str()), 0);
  velmotest::WriteWholeFile(data + "/StrFile.txt",
                            "# translation\n1=Bonjour\\nmonde\nnot a line\n70000=too big\n2=Deux\r\n");
  // Has to be set before InitQk, which is where the string file is found and read. It is unset at
  // the end so that a later test in the same process does not look in this test's folder.
  setenv("VELMO_DATA", data.c_str(), 1);
  static const ULONG ids[] = {1, 3};
  static const LONG offsets[] = {0, 6};
  static const char text[] = "Hello\0Three";
  static const QkStringTable table = {2, ids, offsets, text};
  const TagItem tags[] = {{QK_TAG_STRING_TABLE, QkTagValue(&table)}, {TAG_DONE, 0}};
  ASSERT_NE(InitQk(RecordingCallback, "Velmo.ini", "StrFile.txt", nullptr, tags), nullptr);
  EXPECT_STREQ(GetStringQk(1), "Bonjour\nmonde");
  EXPECT_STREQ(GetStringQk(2), "Deux");
  EXPECT_STREQ(GetStringQk(3), "Three");
  CleanUpQk();
  unsetenv("VELMO_DATA");
}

TEST(QkStrings, AnOverrideMustTakeTheArgumentsOfTheProgramsText) {
  // The program passes what its own text asks for: a text that asks for more, or for other
  // kinds, reads what was never passed (a crash at the first failed save).
  velmotest::TempHome home;
  std::string data = home.file("data");
  ASSERT_EQ(system(("mkdir -p " + data).c_str()), 0);
  velmotest::WriteWholeFile(data + "/StrFile.txt",
                            "\xEF\xBB\xBF"  // a byte-order mark: the first line is read all the same
                            "10=Enregistrer %s a \xC3\xA9" "chou\xC3\xA9\n"
                            "2099=Error Saving Preferences %s%s%s%s\n"
                            "11=%d files\n"
                            "12=%n written\n"
                            "13=%2$s then %1$s\n"
                            "14=100%% sure\n"
                            "15=%.*s, cut\n"
                            "16=%ld big\n"
                            "17=%-8s padded %5.2f\n"
                            "18=all done\n"
                            "19=%1555555555x\n"   // found by the fuzzer: a billion spaces of padding
                            "20=%.2000000000f\n"
                            "4242=%s new\n"
                            "4243=plain new text\n");
  std::vector<std::string> trace;
  // The sink goes in before InitQk because overrides are checked, and refusals traced, while the
  // library starts.
  QkSetTraceSinkQk([](void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
                   &trace);
  setenv("VELMO_DATA", data.c_str(), 1);
  // Runs in parallel with builtIn, twelve entries each. The ids are not in ascending order, 2099
  // standing second, so the lookup may not rely on a sorted table.
  static const ULONG ids[] = {10, 2099, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const char* const builtIn[] = {"Saving %s failed", "Error Saving Preferences", "%s files", "%d x",
                                 "%1$s then %2$s",   "100%% certain",            "%.*s clipped",
                                 "%d small",         "%s left %.1f",             "at 100%",
                                 "%x",               "%.2f"};
  static std::string text;
  static LONG offsets[12];
  text.clear();
  // Packs the texts end to end, each closed by its own null. The offset is taken before the text
  // is appended: "Saving %s failed" has 16 characters and a null, so the second text starts at 17.
  for (size_t i = 0; i < 12; ++i) {
    offsets[i] = (LONG)text.size();
    text += builtIn[i];
    text += '\0';
  }
  // The pointer is taken only after the loop, since appending can move the string's buffer.
  static const QkStringTable table = {12, ids, offsets, text.c_str()};
  const TagItem tags[] = {{QK_TAG_STRING_TABLE, QkTagValue(&table)}, {TAG_DONE, 0}};
  ASSERT_NE(InitQk(RecordingCallback, "Velmo.ini", "StrFile.txt", nullptr, tags), nullptr);
  // Taken off before the first string is fetched, so the line searched for below must have been
  // written during InitQk.
  QkSetTraceSinkQk(nullptr, nullptr);
  // An expected text that matches the file means the override was accepted; one that matches
  // builtIn means it was refused and the program's own text stayed. Id 4242 has no text of its own
  // to fall back on, so a refusal leaves it empty.
  const struct {
    ULONG id;
    const char* text;
  } cases[] = {
      {10, "Enregistrer %s a \xC3\xA9" "chou\xC3\xA9"},  // the same one %s
      {2099, "Error Saving Preferences"},             // four arguments where none are passed
      {11, "%s files"},                                // an int where a text is passed
      {12, "%d x"},                                    // %n writes through its argument
      {13, "%1$s then %2$s"},                          // numbered, but in another order
      {14, "100%% sure"},                              // %% takes nothing
      {15, "%.*s, cut"},                               // the precision argument counts
      {16, "%d small"},                                // a long is not an int
      {17, "%-8s padded %5.2f"},                       // flags, width and precision are free
      {18, "all done"},                                // plain text for a text with a stray %
      {19, "%x"},                                      // widths and precisions stay below 1000
      {20, "%.2f"},
      {4242, ""},                                      // no text of the program's: none may take arguments
      {4243, "plain new text"},
  };
  for (const auto& c : cases) EXPECT_STREQ(GetStringQk(c.id), c.text) << c.id;
  bool traced = false;
  for (const std::string& line : trace)
    traced = traced || line.find("string 2099 takes arguments (s,s,s,s) where the program's text takes (none)") !=
                           std::string::npos;
  EXPECT_TRUE(traced) << "the trace says why the text was not taken";
  CleanUpQk();
  unsetenv("VELMO_DATA");
}

TEST(QkQuitSignal, ASignalBeforeTheLibraryStartsIsHeldUntilTheLoopRuns) {
  // Under CTest each test runs in a process of its own: here nothing has started the
  // library yet, as in the first moments of the program.
  velmotest::TempHome home;
  std::vector<std::string> trace;
  QkSetTraceSinkQk([](void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
                   &trace);
  // The default action of SIGTERM ends the process, so getting past this line already shows that a
  // handler was in place before InitQk.
  raise(SIGTERM);
  ASSERT_NE(InitQk(RecordingCallback, "Velmo.ini", nullptr, nullptr, nullptr), nullptr);
  bool looped = false;
  // The driver sets the flag when the loop calls it, which tells a loop that ran and then quit
  // from one that returned without starting.
  QkSetDriverQk([](void* user, int) { *static_cast<bool*>(user) = true; }, &looped);
  HandleGUIQk();  // returns: the quit request was held for it
  QkSetDriverQk(nullptr, nullptr);
  QkSetTraceSinkQk(nullptr, nullptr);
  EXPECT_TRUE(looped);
  EXPECT_NE(std::find(trace.begin(), trace.end(), "quit requested by signal"), trace.end());
  CleanUpQk();
}

TEST(QkEnvironmentFolders, UserFolderScratchAndPreferencesNameCase) {
  velmotest::TempHome home;
  // A preferences file written in another case is the one found.
  velmotest::WriteWholeFile(home.file("VELMO.INI"), "x");
  QkEnvironment* env = InitQk(RecordingCallback, "Velmo.ini", "StrFile.txt", nullptr, nullptr);
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(std::string(FileSpecToDosQk(env->userFolder)), home.path());
  EXPECT_EQ(std::string(FileSpecToDosQk(env->preferencesFile)), home.file("VELMO.INI"));
  EXPECT_TRUE(IsDirectoryQk(env->scratchFolder));
  EXPECT_EQ(env->commandLineFile, nullptr);
  CleanUpQk();

  // A second, empty home takes over from the first. With no preferences file to find, the name
  // asked for as "Velmo.ini" comes back in lower case.
  velmotest::TempHome fresh;
  env = InitQk(RecordingCallback, "Velmo.ini", "StrFile.txt", nullptr, nullptr);
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(std::string(FileSpecToDosQk(env->preferencesFile)), fresh.file("velmo.ini"));
  CleanUpQk();
}

// ---------------------------------------------------------------------------------------

struct ModalState {
  int steps = 0;
  int shown = 0;
  int closed = 0;
  QkPalette* palette = nullptr;
};
// Shared by the palette callback, the job step and the tests, since neither callback is handed a
// pointer to test data. Each test that checks these counts assigns a fresh ModalState first.
ModalState gModal;

// Gadget 5000 is the dialog's OK. The result is stored before the palette is closed, because
// closing ends the dialog and DisplayPaletteQk then returns that value. Cancel, 5001, has no
// branch here, so clicking it leaves the dialog open.
intptr_t ModalCallback(QkEvent* e) {
  if (e->type == QK_EV_SHOWN) ++gModal.shown;
  if (e->type == QK_EV_CLOSED) ++gModal.closed;
  if (e->type == QK_EV_GADGET && e->code == 5000) {
    GetEnvironmentQk()->modalResult = 1;
    ClosePaletteQk(e->window);
  }
  return 0;
}

// Plays the user: the third step clicks OK in palette 30. The job is started before the dialog is
// shown, but starting sends only the start message, so the steps come from the dialog's own loop,
// when the palette can be found.
intptr_t ClosingJobStep(QkJob*, int message) {
  if (message != QK_JOB_STEP) return 1;
  if (++gModal.steps == 3) QkSimulateGadgetQk(FindPaletteQk(30), 5000, 0, QK_QUAL_RELEASED);
  return 1;
}

// Builds palette 30 without showing it; the caller does that with DisplayPaletteQk and chooses the
// window kind there. Calling it twice makes two palettes with the same id, which the bookkeeping
// test relies on.
void BuildDialog() {
  InitPaletteQk();
  InitGroupQk();
  AddGadgetQk(5000, QK_POS_FIRST, 0, QK_GK_BUTTON, 0, "OK", nullptr);
  AddGadgetQk(5001, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, "Cancel", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&ModalCallback)}, {TAG_DONE, 0}};
  EndPaletteQk(30, "Dialog", end);
}

TEST_F(QkCore, ModalDialogKeepsJobsSteppingAndReturnsItsResult) {
  gModal = ModalState();
  BuildDialog();
  QkJob* job = AddJobQk(ClosingJobStep, nullptr);
  StartJobQk(job, nullptr);
  QkSetDriverQk([](void*, int) {}, nullptr);  // headless: nothing waits for real input
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  intptr_t result = DisplayPaletteQk(show);
  QkSetDriverQk(nullptr, nullptr);
  EXPECT_EQ(result, 1);
  // Exactly three: the click in the third step closes the dialog before the job is stepped again.
  EXPECT_EQ(gModal.steps, 3);
  EXPECT_EQ(gModal.shown, 1);
  EXPECT_EQ(gModal.closed, 1);
  EXPECT_EQ(FindPaletteQk(30), nullptr);
  EXPECT_EQ(env->modalDepth, 0);
  RemoveJobQk(job);
}

TEST_F(QkCore, UnansweredModalDialogIsCancelledRatherThanHanging) {
  gModal = ModalState();
  BuildDialog();
  // This driver does nothing, and no job or watch clicks a gadget, so no answer can ever arrive.
  // The library has to notice that and close the dialog itself with result 0.
  QkSetDriverQk([](void*, int) {}, nullptr);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  EXPECT_EQ(DisplayPaletteQk(show), 0);
  QkSetDriverQk(nullptr, nullptr);
  EXPECT_EQ(gModal.closed, 1);
}

TEST_F(QkCore, CurrentPaletteBookkeeping) {
  EXPECT_EQ(SetCurrentPaletteQk(30), 0) << "no palette 30 is open";
  BuildDialog();
  EXPECT_EQ(SetCurrentPaletteQk(30), 0) << "built but not shown is not open";
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  EXPECT_EQ(DisplayPaletteQk(show), 1);
  QkPalette* first = FindPaletteQk(30);
  ASSERT_NE(first, nullptr);
  BuildDialog();
  DisplayPaletteQk(show);
  QkPalette* second = FindPaletteQk(30);
  EXPECT_NE(first, second) << "an id finds the newest open palette";
  // Clears the current palette first, so that the next two checks prove the selection by id and do
  // not just see what was current already.
  SetCurrentPaletteObjQk(nullptr);
  EXPECT_EQ(GetCurrentPaletteQk(), nullptr);
  // FindItemQk takes only a gadget id and looks in the current palette, so this has to succeed
  // before the positions are compared.
  ASSERT_EQ(SetCurrentPaletteQk(30), 1);
  EXPECT_EQ(GetCurrentPaletteQk(), second);
  ASSERT_NE(FindItemQk(5001), nullptr);
  EXPECT_GT(FindItemQk(5001)->x, FindItemQk(5000)->x) << "placed right of the previous gadget";
  ClosePaletteQk(second);
  // Closing the current palette leaves none current; the older palette with the same id can still
  // be found but is not selected in its place.
  EXPECT_EQ(GetCurrentPaletteQk(), nullptr);
  EXPECT_EQ(FindPaletteQk(30), first);
  CleanUpWindowsQk();
  EXPECT_EQ(FindPaletteQk(30), nullptr);
}

// ---------------------------------------------------------------------------------------

std::vector<int> gHookMessages;

// Paints only the 10 by 10 corner, so a test can tell a painted pixel such as (5, 5) from an
// untouched one such as (20, 5). Every message is logged, including those it does not act on.
intptr_t DrawingHook(QkHookMessage* m) {
  gHookMessages.push_back(m->message);
  if (m->message == QK_MSG_DRAW || m->message == QK_MSG_REDRAW) {
    QkDrawInfo* info = DrawBeginQk(m->item);
    SetPenQk(info, QK_PEN_RGB | 0x102030);
    FillRectQk(info, 0, 0, 10, 10);
    DrawEndQk(info);
  }
  return 1;
}

// Palette 50 with one 40 x 20 custom gadget (id 1) drawn by DrawingHook, shown.
QkItem* OpenHookPalette() {
  InitPaletteQk();
  InitGroupQk();
  const TagItem gadget[] = {{QK_TAG_WIDTH, 40}, {QK_TAG_HEIGHT, 20}, {QK_TAG_HOOK, QkTagValue(&DrawingHook)}, {TAG_DONE, 0}};
  QkItem* item = AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, gadget);
  EndGroupQk(0, QK_POS_FIRST, 0, nullptr, nullptr);
  EndPaletteQk(50, nullptr, nullptr);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {QK_TAG_MARGIN, 0}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  return item;
}

TEST_F(QkCore, CustomGadgetHookProtocolAndDrawing) {
  gHookMessages.clear();
  QkItem* item = OpenHookPalette();
  EXPECT_EQ(gHookMessages, std::vector<int>({QK_MSG_CREATE, QK_MSG_RESIZE, QK_MSG_DRAW}));
  EXPECT_EQ(item->width, 40);
  EXPECT_EQ(QkGadgetPixelQk(item, 5, 5), 0x102030);
  EXPECT_EQ(QkGadgetPixelQk(item, 20, 5), (LONG)env->colorTable[13]) << "the rest keeps the palette colour";
  // The gadget is 40 wide, so its columns run from 0 to 39 and x = 40 is the first one outside.
  // The -1 cannot be mistaken for a 24-bit colour.
  EXPECT_EQ(QkGadgetPixelQk(item, 40, 5), -1);
  ASSERT_EQ(SetCurrentPaletteQk(50), 1);
  // Works by id within the current palette, which is why palette 50 is selected first. It arrives
  // at the hook as a redraw, not as a second draw.
  UpdateGadgetQk(1);
  QkSimulateHookQk(item, QK_MSG_PRESS, 3, 4, QK_QUAL_SHIFT);
  ClosePaletteQk(FindPaletteQk(50));
  EXPECT_EQ(gHookMessages, std::vector<int>({QK_MSG_CREATE, QK_MSG_RESIZE, QK_MSG_DRAW, QK_MSG_REDRAW, QK_MSG_PRESS,
                                             QK_MSG_FREE_BITMAPS, QK_MSG_DESTROY}));
}

TEST_F(QkCore, TheLastDeliveredEventsQualifiersAreKeptUntilTheNext) {
  EXPECT_EQ(LastEventQualifierQk(), 0u);
  // An event to the program's callback, once it is delivered.
  QkEvent key{};
  key.type = QK_EV_KEY;
  key.value = 'a';
  key.qualifier = QK_QUAL_SHIFT | QK_QUAL_LAST;
  QkPostEventQk(&key);
  EXPECT_EQ(LastEventQualifierQk(), 0u) << "queued, not delivered";
  QkRunPendingQk(10);
  EXPECT_EQ(LastEventQualifierQk(), (ULONG)(QK_QUAL_SHIFT | QK_QUAL_LAST));
  QkIdleQk(3);
  EXPECT_EQ(LastEventQualifierQk(), (ULONG)(QK_QUAL_SHIFT | QK_QUAL_LAST)) << "idle time leaves it";
  // A palette's gadget event.
  gModal = ModalState();
  BuildDialog();
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  // Delivered within the call: the qualifier is checked next without running the loop. The mouse
  // messages further down do need QkRunPendingQk.
  QkSimulateGadgetQk(FindPaletteQk(30), 5001, 0, QK_QUAL_RELEASED);
  EXPECT_EQ(LastEventQualifierQk(), (ULONG)QK_QUAL_RELEASED);
  ClosePaletteQk(FindPaletteQk(30));
  // A custom gadget's mouse messages, with the drag bit the library adds.
  QkItem* item = OpenHookPalette();
  QkSimulateMouseQk(item, QK_MSG_PRESS, 3, 4, QK_QUAL_CTRL | QK_QUAL_LAST);
  QkRunPendingQk(10);
  EXPECT_EQ(LastEventQualifierQk(), (ULONG)(QK_QUAL_CTRL | QK_QUAL_LAST));
  // Sent with no qualifier bits at all. The button is still down from the press, as no release was
  // sent, so the drag bit is all that remains, and the Ctrl of the press does not carry over.
  QkSimulateMouseQk(item, QK_MSG_MOVE, 6, 4, 0);
  QkRunPendingQk(10);
  EXPECT_EQ(LastEventQualifierQk(), (ULONG)QK_QUAL_DRAG);
  ClosePaletteQk(FindPaletteQk(50));
}

TEST_F(QkCore, QueuedEventsOfAClosedPaletteAreDropped) {
  gModal = ModalState();
  BuildDialog();
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  QkPalette* p = FindPaletteQk(30);
  QkEvent e{};
  e.type = QK_EV_GADGET;
  e.code = 5000;
  e.window = p;
  QkPostEventQk(&e);
  // The queued event still names this palette. Closing has to take it out of the queue, or the
  // loop would count 1 and deliver an event whose window is gone.
  ClosePaletteQk(p);
  EXPECT_EQ(QkRunPendingQk(10), 0);
}

}  // namespace

namespace {

TEST_F(QkCore, AModalDialogAnsweredAsItShowsKeepsItsAnswer) {
  gModal = ModalState();
  BuildDialog();
  // The watch clicks OK as soon as the dialog reports that it is shown, while DisplayPaletteQk is
  // still on its way to waiting. If the result were cleared after that point, the call would
  // return 0, as for an unanswered dialog.
  QkSetPaletteWatchQk(
      [](void*, QkPalette* p, int event) {
        if (event == QK_EV_SHOWN) QkSimulateGadgetQk(p, 5000, 0, QK_QUAL_RELEASED);
      },
      nullptr);
  QkSetDriverQk([](void*, int) {}, nullptr);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  EXPECT_EQ(DisplayPaletteQk(show), 1);
  QkSetDriverQk(nullptr, nullptr);
  EXPECT_EQ(env->modalDepth, 0);
}

}  // namespace
