// Keyboard commands from the keymap files, plain keys, and the pen tablet, driven through
// the library's driving API.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qk_internal.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

// A small program: two groups, named through its own string table.
const ULONG kIds[] = {100, 101, 200, 201, 202, 300, 301, 302};
// The names lie end to end, each closed by its own NUL, so a name is found by where it starts and
// not by its position in a list.
const char kText[] = "Main\0Dialog\0Undo\0Redo\0Quit\0Okay\0Cancel\0Yes\0";
// Where each name starts in kText, in the order of kIds. "Main" and its NUL take 5 bytes, so
// "Dialog" starts at 5; its 7 bytes put "Undo" at 12. A name made longer or shorter shifts the
// offsets of the names after it.
const LONG kOffsets[] = {0, 5, 12, 17, 22, 27, 32, 39};
// The 8 must match the length of both kIds and kOffsets, which are read side by side: entry 2
// pairs id 200 with offset 12, which is "Undo".
const QkStringTable kTable = {8, kIds, kOffsets, kText};

// Pairs a name's id with the code its command sends: 200 is "Undo" in the table, so a key bound to
// Undo arrives with code 15. The zero pair closes the list.
const QkCommandPair kMain[] = {{200, 15}, {201, 16}, {202, 13}, {0, 0}};
const QkCommandPair kDialog[] = {{300, 501}, {301, 502}, {302, 504}, {0, 0}};
// Defined before gMain because gMain links to it. Start hands over gMain alone, and the Dialog
// group is reached through that link. The 101 is the id of the name a [Dialog] section line is
// matched with.
QkKeyGroup gDialog = {nullptr, 0, 101, 0, kDialog, 0};
QkKeyGroup gMain = {&gDialog, 0, 100, 0, kMain, 0};

// A copy of the event's fields, so that the checks can read them after the callback has returned.
// toPalette tells which of the two callbacks got the event.
struct Seen {
  UWORD type;
  uintptr_t value;
  LONG code;
  ULONG qualifier;
  bool toPalette;
};
std::vector<Seen> gSeen;

// Idle events come at no fixed number and would spoil the exact counts the tests ask for. Other
// types are kept, so an unexpected event makes a size check fail.
intptr_t MainCallback(QkEvent* e) {
  if (e->type != QK_EV_IDLE) gSeen.push_back({e->type, e->value, e->code, e->qualifier, false});
  return 0;
}
// Keeps key events alone, so whatever else a palette reports while it is shown or closed does not
// enter the counts.
intptr_t PaletteCallback(QkEvent* e) {
  if (e->type == QK_EV_KEY_COMMAND || e->type == QK_EV_KEY) gSeen.push_back({e->type, e->value, e->code, e->qualifier, true});
  return 0;
}

std::vector<std::string> gTrace;
void TraceSink(void*, const char* line) { gTrace.push_back(line); }

// Looks for a part of a line, so a test can ask for ":2: not a Name=Keys line" without knowing
// what the library writes before the line number.
bool TraceHas(const std::string& part) {
  for (const auto& t : gTrace)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

// A test writes its keymaps with Shipped and User, calls Start, presses keys and then reads gSeen.
// The keymaps must be written before Start, since they are read there and not again.
class Keys : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the old folder is remembered for TearDown.
  // The trace sink is set before the library starts, because the lines about bad keymap entries
  // are written during the start.
  void SetUp() override {
    gSeen.clear();
    gTrace.clear();
    const char* old = getenv("VELMO_DATA");
    if (old) oldData_ = old;
    data_ = home_.file("install");
    std::filesystem::create_directories(data_ + "/Data");
    setenv("VELMO_DATA", data_.c_str(), 1);
    QkSetTraceSinkQk(TraceSink, nullptr);
  }
  // The library is closed while the sink is still set, so that anything it traces on the way out
  // has somewhere to go. An empty oldData_ means there was no value to put back, and the variable
  // is removed.
  void TearDown() override {
    CleanUpQk();
    QkSetTraceSinkQk(nullptr, nullptr);
    if (oldData_.empty()) unsetenv("VELMO_DATA");
    else setenv("VELMO_DATA", oldData_.c_str(), 1);
  }
  // The shipped keymap lies in the Data folder under VELMO_DATA, the user's directly in the
  // temporary home. Both have the same file name, so the folder alone tells them apart.
  void Shipped(const std::string& text) { velmotest::WriteWholeFile(data_ + "/Data/velmo-keys.ini", text); }
  void User(const std::string& text) { velmotest::WriteWholeFile(home_.file("velmo-keys.ini"), text); }
  void Start() {
    const TagItem tags[] = {{QK_TAG_KEY_GROUPS, QkTagValue(&gMain)}, {QK_TAG_STRING_TABLE, QkTagValue(&kTable)}, {TAG_DONE, 0}};
    ASSERT_NE(InitQk(MainCallback, "velmo.ini", nullptr, nullptr, tags), nullptr);
  }
  // Runs the loop after the simulated key, so that what the key queued has reached the callbacks
  // before the caller looks at gSeen.
  void Press(const char* sequence) {
    QkSimulateKeySequenceQk(sequence);
    QkRunPendingQk(100);
  }

  velmotest::TempHome home_;
  std::string data_, oldData_;
};

TEST_F(Keys, ShippedBindingsSendTheCommandCodeToTheMainCallback) {
  Shipped("# comment\n[Main]\nUndo=Ctrl+Z\nRedo=Ctrl+Shift+Z, Ctrl+Y\nQuit=Ctrl+Q\n");
  Start();
  struct Case {
    const char* keys;
    LONG code;
  } cases[] = {{"Ctrl+Z", 15}, {"Ctrl+Shift+Z", 16}, {"Ctrl+Y", 16}, {"Ctrl+Q", 13}};
  for (const Case& c : cases) {
    // Cleared for each key, so the count of one below speaks of this key and not of the ones
    // before it.
    gSeen.clear();
    Press(c.keys);
    ASSERT_EQ(gSeen.size(), 1u) << c.keys;
    EXPECT_EQ(gSeen[0].type, QK_EV_KEY_COMMAND) << c.keys;
    EXPECT_EQ(gSeen[0].code, c.code) << c.keys;
    EXPECT_FALSE(gSeen[0].toPalette);
  }
  // The binding comes back as the whole list from the file. A null answer means the name is no
  // command at all; a known command without a key gives an empty string instead.
  EXPECT_STREQ(QkKeyBindingQk("Redo"), "Ctrl+Shift+Z, Ctrl+Y");
  EXPECT_EQ(QkKeyBindingQk("NoSuchCommand"), nullptr);
}

TEST_F(Keys, UserKeymapOverridesShippedLinesOneByOne) {
  Shipped("[Main]\nUndo=Ctrl+Z\nRedo=Ctrl+Shift+Z\nQuit=Ctrl+Q\n");
  // Undo moves to F5, Quit loses its key, Redo keeps the shipped one; the user's own
  // binding of Ctrl+Z wins over nothing else bound to it.
  User("[Main]\nUndo=F5\nQuit=\n");
  Start();
  // The two files are merged command by command: a user's line replaces the shipped one, an empty
  // value replaces it with no key, and a command the user does not mention keeps what was shipped.
  EXPECT_STREQ(QkKeyBindingQk("Undo"), "F5");
  EXPECT_STREQ(QkKeyBindingQk("Redo"), "Ctrl+Shift+Z");
  EXPECT_STREQ(QkKeyBindingQk("Quit"), "");

  Press("F5");
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].type, QK_EV_KEY_COMMAND);
  EXPECT_EQ(gSeen[0].code, 15);

  gSeen.clear();
  Press("Ctrl+Z");
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].type, QK_EV_KEY) << "the shipped key of a rebound command is free";
  gSeen.clear();
  Press("Ctrl+Q");
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].type, QK_EV_KEY) << "an empty value unbinds";
}

// Merging by command name leaves both Undo and Quit asking for Ctrl+Z here, as neither line
// replaces the other. The clash is settled by the file the line came from: code 13 is Quit, the
// user's.
TEST_F(Keys, TheUsersKeyWinsAClashWithAShippedOne) {
  Shipped("[Main]\nUndo=Ctrl+Z\n");
  User("[Main]\nQuit=Ctrl+Z\n");
  Start();
  Press("Ctrl+Z");
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].code, 13);
}

TEST_F(Keys, BadLinesAreSkippedWithATraceLine) {
  Shipped(
      "Undo=Ctrl+Z\n"
      "this line has no equals sign\n"
      "Frobnicate=Ctrl+F\n"
      "Redo=Ctrl+NoSuchKey\n"
      "Quit=Ctrl+Q, \n"
      "=Ctrl+W\n"
      "[NoSuchGroup]\n"
      "Redo=Ctrl+R\n"
      "[Main]\n"
      "Redo=Ctrl+Y\n");
  Start();
  EXPECT_STREQ(QkKeyBindingQk("Undo"), "Ctrl+Z") << "good lines around bad ones still count";
  EXPECT_STREQ(QkKeyBindingQk("Redo"), "Ctrl+Y") << "the unparsable and unknown-group lines did not bind";
  EXPECT_STREQ(QkKeyBindingQk("Quit"), "") << "a list with an empty member is refused whole";
  EXPECT_TRUE(TraceHas(":2: not a Name=Keys line"));
  EXPECT_TRUE(TraceHas(":3: unknown command 'Frobnicate'"));
  EXPECT_TRUE(TraceHas(":4: 'Ctrl+NoSuchKey' is not a key sequence"));
  EXPECT_TRUE(TraceHas(":5:"));
  EXPECT_TRUE(TraceHas(":6: not a Name=Keys line"));
  EXPECT_TRUE(TraceHas(":7: unknown command group 'NoSuchGroup'"));
}

// Both files begin with the three bytes of a UTF-8 byte order mark, once before a section line and
// once before a name, so a mark left in would spoil a different match in each. The shipped file
// also ends its lines with CR LF.
TEST_F(Keys, TheKeymapIsReadOnceAtStartThroughAByteOrderMark) {
  Shipped("\xEF\xBB\xBF[Main]\r\nUndo=Ctrl+Z\r\n");
  User("\xEF\xBB\xBFQuit=Ctrl+Q\n");
  Start();
  // Read at start: what happens to the files later changes nothing until the next start.
  std::filesystem::remove(data_ + "/Data/velmo-keys.ini");
  std::filesystem::remove(home_.file("velmo-keys.ini"));
  Press("Ctrl+Z");
  Press("Ctrl+Q");
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].type, QK_EV_KEY_COMMAND);
  EXPECT_EQ(gSeen[0].code, 15) << "the mark is no part of the section line";
  EXPECT_EQ(gSeen[1].type, QK_EV_KEY_COMMAND);
  EXPECT_EQ(gSeen[1].code, 13) << "the mark is no part of the first name";
}

TEST_F(Keys, AKeymapThatIsNoFileOrTooLargeIsRefusedAndLeft) {
  std::vector<std::string> messages;
  // The sink is given the address of a local vector, so it has to be taken off again before this
  // test returns.
  QkSetMessageSinkQk([](void* user, const char* t, int) { static_cast<std::vector<std::string>*>(user)->push_back(t); },
                     &messages, 0);
  Shipped("[Main]\nUndo=Ctrl+Z\n");
  ASSERT_EQ(mkfifo(home_.file("velmo-keys.ini").c_str(), 0600), 0);  // would block the start for ever
  Start();
  EXPECT_STREQ(QkKeyBindingQk("Undo"), "Ctrl+Z");
  // Ends the first run so that Start can be called a second time with another keymap in place.
  CleanUpQk();
  // The FIFO must go before User writes under the same name, or the text would be written into the
  // pipe and not into a file.
  std::filesystem::remove(home_.file("velmo-keys.ini"));
  // Past the bound: a 2 GB keymap took a minute and 4 GB at the first key press.
  User("Undo=F5\n");
  // Growing the file keeps "Undo=F5" at its front and fills the rest with zero bytes, one byte
  // past the limit. Had the library read just the first part, Undo would be F5 and the check below
  // would fail.
  ASSERT_EQ(truncate(home_.file("velmo-keys.ini").c_str(), QK_SETTINGS_FILE_LIMIT + 1), 0);
  Start();
  EXPECT_STREQ(QkKeyBindingQk("Undo"), "Ctrl+Z") << "nothing of the user's keymap was read";
  QkSetMessageSinkQk(nullptr, nullptr, 1);
  // One message from each start: the FIFO first, then the oversized file.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "\"" + home_.file("velmo-keys.ini") + "\" is not a regular file and was not read.");
  EXPECT_EQ(messages[1], "\"" + home_.file("velmo-keys.ini") + "\" is larger than 1 MB and was not read.");
  // The size is unchanged, so the refused file was neither cut down nor written anew.
  EXPECT_EQ(std::filesystem::file_size(home_.file("velmo-keys.ini")), (uintmax_t)QK_SETTINGS_FILE_LIMIT + 1);
}

// Having no keymap at all is no failure: the library starts, the commands exist without keys, and
// Ctrl+Z arrives as an ordinary key.
TEST_F(Keys, MissingKeymapFilesLeaveEveryKeyPlain) {
  Start();
  Press("Ctrl+Z");
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].type, QK_EV_KEY);
  EXPECT_STREQ(QkKeyBindingQk("Undo"), "");
}

TEST_F(Keys, UnboundKeysBecomeKeyEventsWithTheLibrarysCodes) {
  Start();
  // The value is the character, or 0 for a key reported by code alone, such as Left or Tab. Shift
  // shows both in the character and in the qualifier ('A' with 0x400), while Ctrl+C keeps the
  // plain 'c' and adds 0x1000. Modifiers add up: Alt+Shift+Left carries 0x400 and 0x800 together.
  struct Case {
    const char* keys;
    LONG value, code;
    ULONG qualifier;
  } cases[] = {
      {"Left", 0, 0x12f, 0},       {"Right", 0, 0x130, 0},      {"Up", 0, 0x131, 0},
      {"Down", 0, 0x132, 0},       {"Delete", 0, 0x134, 0},     {"Backspace", 0, 0x135, 0},
      {"Return", 0, 0x136, 0},     {"Enter", 0, 0x13d, 0},      {"Esc", 0, 0x13c, 0},
      {"Tab", 0, 96, 0},           {"A", 'a', 'a', 0},          {"Shift+A", 'A', 'A', 0x400},
      {"1", '1', '1', 0},          {"+", '+', '+', 0},          {"Ctrl+C", 'c', 'c', 0x1000},
      {"Alt+Shift+Left", 0, 0x12f, 0x400 | 0x800},
  };
  for (const Case& c : cases) {
    gSeen.clear();
    Press(c.keys);
    ASSERT_EQ(gSeen.size(), 1u) << c.keys;
    EXPECT_EQ(gSeen[0].type, QK_EV_KEY) << c.keys;
    EXPECT_EQ((LONG)gSeen[0].value, c.value) << c.keys;
    EXPECT_EQ(gSeen[0].code, c.code) << c.keys;
    EXPECT_EQ(gSeen[0].qualifier, c.qualifier) << c.keys;
  }
}

TEST_F(Keys, ATextGadgetKeepsOnlyTheKeysItEditsWith) {
  Shipped("[Main]\nUndo=Ctrl+Z\nRedo=Delete\nQuit=Ctrl+C\n");
  Start();
  // Whatever the field, and wherever it is: a command key is the command, a key the field
  // edits with (erasing, copying its text) stays a key.
  struct Case {
    // All three keys are bound in the keymap above. Ctrl+Z comes through as command 15, while
    // Delete and Ctrl+C stay keys although Redo and Quit are bound to them.
    LONG value, code;
    ULONG qualifier;
    UWORD type;
    LONG command;
  } cases[] = {
      {'z', 'z', QK_QUAL_CTRL, QK_EV_KEY_COMMAND, 15},
      {0, QK_KEY_DELETE, 0, QK_EV_KEY, 0},
      {'c', 'c', QK_QUAL_CTRL, QK_EV_KEY, 0},
  };
  for (ULONG text : {(ULONG)QK_QUAL_TEXT_HERE, (ULONG)QK_QUAL_TEXT_ELSEWHERE})
    for (const Case& c : cases) {
      gSeen.clear();
      // The key is given by value, code and qualifier, because the text bit cannot be written in a
      // key sequence such as Press takes.
      QkSimulateKeyQk(c.value, c.code, c.qualifier | text);
      QkRunPendingQk(100);
      ASSERT_EQ(gSeen.size(), 1u) << c.code;
      EXPECT_EQ(gSeen[0].type, c.type) << c.code;
      if (c.type == QK_EV_KEY_COMMAND) { EXPECT_EQ(gSeen[0].code, c.command); }
      // The text bit is left in the qualifier, so the callback can tell that a text field was
      // there.
      EXPECT_TRUE(gSeen[0].qualifier & text) << c.code;
    }
  gSeen.clear();
  QkSimulateKeyQk('c', 'c', QK_QUAL_CTRL);
  QkRunPendingQk(100);
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].type, QK_EV_KEY_COMMAND) << "the same key without a text gadget is the command";
}

// Real keys typed into a palette's focused text field: the field edits with its own keys and
// gives Ctrl+Z to the program, which the field would otherwise take as its own undo.
TEST_F(Keys, AFocusedFieldGivesCommandKeysToTheProgram) {
  // Each binding meets a different use in the field: Ctrl+Z is its undo, Ctrl+A selects its text,
  // and Q is a letter to be typed.
  Shipped("[Main]\nUndo=Ctrl+Z\nRedo=Ctrl+A\nQuit=Q\n");
  Start();
  // Gadgets go inside a group and groups inside a palette, so the calls must nest: the group is
  // ended before the palette, and EndPaletteQk gives the finished palette.
  InitPaletteQk();
  InitGroupQk();
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_TEXT, 0, "Name", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem tags[] = {{QK_TAG_CALLBACK, QkTagValue(&PaletteCallback)}, {TAG_DONE, 0}};
  QkPalette* palette = EndPaletteQk(78, "Options", tags);
  ASSERT_NE(palette, nullptr);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  ActivatePaletteQk(palette, 1);
  QkRunPendingQk(100);
  // FindItemQk is given the gadget's number and no palette, so palette 78 is made the current one
  // first.
  SetCurrentPaletteQk(78);
  auto* field = qobject_cast<QLineEdit*>(QkGadgetWidgetQk(FindItemQk(1)));
  ASSERT_NE(field, nullptr);
  QkPaletteWidgetQk(palette)->activateWindow();
  field->setFocus();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // Each press gets a later time than the one before, so two presses in a row cannot be taken for
  // the same one by their time.
  static quint64 time = 5000;
  auto type = [&](Qt::Key key, Qt::KeyboardModifiers mods, const QString& text) {
    gSeen.clear();
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    press.setTimestamp(++time);
    QCoreApplication::sendEvent(field, &press);
    QkRunPendingQk(100);
  };
  type(Qt::Key_Q, Qt::NoModifier, "q");
  type(Qt::Key_W, Qt::NoModifier, "w");
  EXPECT_EQ(field->text(), "qw") << "a bound plain key is typed";
  EXPECT_TRUE(gSeen.empty());
  // After "qw" one erased letter leaves "q", and the main callback hears nothing of it.
  type(Qt::Key_Backspace, Qt::NoModifier, "\b");
  EXPECT_EQ(field->text(), "q") << "an editing key edits";
  EXPECT_TRUE(gSeen.empty());
  type(Qt::Key_A, Qt::ControlModifier, "\x01");
  EXPECT_TRUE(gSeen.empty()) << "Ctrl+A, bound as it is, selects the field's text";
  EXPECT_EQ(field->selectedText(), "q");
  field->deselect();
  type(Qt::Key_Z, Qt::ControlModifier, "\x1a");
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].type, QK_EV_KEY_COMMAND);
  EXPECT_EQ(gSeen[0].code, 15) << "Ctrl+Z is the program's Undo";
  // The field has typing and an erased letter behind it, so an undo of its own would have changed
  // the text.
  EXPECT_EQ(field->text(), "q") << "and not the field's own";
}

TEST_F(Keys, APalettesOwnGroupAppliesOnlyWhileItIsTheActiveWindow) {
  Shipped("[Dialog]\nOkay=Return, Enter\nCancel=Escape\n[Main]\nQuit=Ctrl+Q\n");
  Start();
  // Without an opted-in palette, Return is a plain key.
  Press("Return");
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].type, QK_EV_KEY);

  InitPaletteQk();
  InitGroupQk();
  AddGadgetQk(5000, QK_POS_FIRST, 0, QK_GK_BUTTON, 0, "OK", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  // QK_TAG_KEY_GROUP is what ties the Dialog group to this palette. Without it Return would stay
  // the plain key it was above.
  const TagItem tags[] = {{QK_TAG_CALLBACK, QkTagValue(&PaletteCallback)}, {QK_TAG_KEY_GROUP, QkTagValue(&gDialog)}, {TAG_DONE, 0}};
  QkPalette* palette = EndPaletteQk(77, "Dialog", tags);
  ASSERT_NE(palette, nullptr);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  ActivatePaletteQk(palette, 1);
  QkRunPendingQk(100);

  struct Case {
    const char* keys;
    LONG code;
  } cases[] = {{"Return", 501}, {"Enter", 501}, {"Escape", 502}};
  // Okay lists two keys, so Return and Enter both send 501. The event goes to the palette's
  // callback, not the main one.
  for (const Case& c : cases) {
    gSeen.clear();
    Press(c.keys);
    ASSERT_EQ(gSeen.size(), 1u) << c.keys;
    EXPECT_EQ(gSeen[0].type, QK_EV_KEY_COMMAND) << c.keys;
    EXPECT_EQ(gSeen[0].code, c.code) << c.keys;
    EXPECT_TRUE(gSeen[0].toPalette) << c.keys;
  }
  gSeen.clear();
  Press("Ctrl+Q");
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_FALSE(gSeen[0].toPalette) << "General commands still go to the main callback";
  EXPECT_EQ(gSeen[0].code, 13);
  ClosePaletteQk(palette);
  // The loop runs once more so that the closing is finished before Return is pressed again.
  QkRunPendingQk(100);
  gSeen.clear();
  Press("Return");
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].type, QK_EV_KEY) << "closed, the palette's group no longer applies";
}

TEST_F(Keys, RealKeyPressesOnAPaletteAreDeliveredOnce) {
  Shipped("[Main]\nUndo=Ctrl+Z\n");
  Start();
  InitPaletteQk();
  InitGroupQk();
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_BUTTON, 0, "Button", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem tags[] = {{QK_TAG_CALLBACK, QkTagValue(&PaletteCallback)}, {TAG_DONE, 0}};
  QkPalette* palette = EndPaletteQk(78, "Tools", tags);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  QWidget* window = QkPaletteWidgetQk(palette);
  ASSERT_NE(window, nullptr);

  QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, "\x1a");
  // sendEvent returns when the window's handler is done, so gSeen being empty here shows that the
  // key was queued and not yet acted on.
  QCoreApplication::sendEvent(window, &undo);
  EXPECT_TRUE(gSeen.empty()) << "nothing runs inside the Qt handler";
  QkRunPendingQk(100);
  ASSERT_EQ(gSeen.size(), 1u) << "the bound key is the command only";
  EXPECT_EQ(gSeen[0].type, QK_EV_KEY_COMMAND);
  EXPECT_EQ(gSeen[0].code, 15);

  gSeen.clear();
  QKeyEvent x(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
  QCoreApplication::sendEvent(window, &x);
  QkRunPendingQk(100);
  ASSERT_EQ(gSeen.size(), 1u) << "a plain key arrives once";
  EXPECT_EQ(gSeen[0].type, QK_EV_KEY);
  EXPECT_EQ(gSeen[0].value, (uintptr_t)'x');
  ClosePaletteQk(palette);
  QkRunPendingQk(100);
}

TEST_F(Keys, TabletProximityAndPressure) {
  Start();
  // The arguments are near, eraser end and pressure. The second call below still names the eraser
  // while leaving, and the third asks for 70000, more than the range holds.
  QkSimulateTabletQk(1, 1, 30000);
  QkRunPendingQk(100);
  EXPECT_TRUE(TabletAvailableQk());
  EXPECT_EQ(GetEnvironmentQk()->penPressure, 30000);
  QkSimulateTabletQk(0, 1, 0);
  QkSimulateTabletQk(1, 0, 70000);
  QkRunPendingQk(100);
  EXPECT_EQ(GetEnvironmentQk()->penPressure, 65535) << "pressure is clamped to 0..65535";
  // One event for each simulated call. The last two were made before the loop ran and are still
  // delivered apart, in order.
  ASSERT_EQ(gSeen.size(), 3u);
  for (const Seen& s : gSeen) EXPECT_EQ(s.type, QK_EV_PROXIMITY);
  EXPECT_EQ(gSeen[0].qualifier, (ULONG)QK_QUAL_ERASER) << "eraser end near";
  EXPECT_EQ(gSeen[0].value, 1u);
  EXPECT_EQ(gSeen[1].qualifier, 0u) << "leaving never carries the eraser bit";
  EXPECT_EQ(gSeen[1].value, 0u);
  EXPECT_EQ(gSeen[2].qualifier, 0u) << "the pen's tip";
}

TEST_F(Keys, RealTabletEventsSetPressureAndProximity) {
  Start();
  // The two devices differ in their pointer type, which is what marks an event as coming from the
  // eraser end.
  QPointingDevice eraser("test eraser", 4711, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Eraser,
                         QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 2);
  QPointingDevice pen("test pen", 4712, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                      QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 2);
  auto tablet = [](QEvent::Type type, const QPointingDevice* device, qreal pressure) {
    return QTabletEvent(type, device, QPointF(3, 4), QPointF(3, 4), pressure, 0, 0, 0, 0, 0, Qt::NoModifier,
                        Qt::NoButton, Qt::NoButton);
  };
  QTabletEvent near = tablet(QEvent::TabletEnterProximity, &eraser, 0);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &near);
  QTabletEvent move = tablet(QEvent::TabletMove, &eraser, 0.5);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &move);
  // Qt gives pressure as 0 to 1, so 0.5 of 65535 is 32767.5, rounded up to 32768. It can be read
  // before the loop has run, unlike the proximity events, which wait in the queue.
  EXPECT_EQ(GetEnvironmentQk()->penPressure, 32768);
  EXPECT_TRUE(TabletAvailableQk());
  QTabletEvent gone = tablet(QEvent::TabletLeaveProximity, &eraser, 0);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &gone);
  // Leaving sets the pressure back to 0, though no further move reported it.
  EXPECT_EQ(GetEnvironmentQk()->penPressure, 0);
  QTabletEvent tip = tablet(QEvent::TabletEnterProximity, &pen, 0);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &tip);
  EXPECT_TRUE(gSeen.empty()) << "queued, not handled inside Qt";
  QkRunPendingQk(100);
  // Four events were sent and three arrive: eraser near, eraser gone, pen near. The move changed
  // the pressure and made no event of its own.
  ASSERT_EQ(gSeen.size(), 3u);
  EXPECT_EQ(gSeen[0].qualifier, (ULONG)QK_QUAL_ERASER);
  EXPECT_EQ(gSeen[0].value, 1u);
  EXPECT_EQ(gSeen[1].qualifier, 0u);
  EXPECT_EQ(gSeen[1].value, 0u);
  EXPECT_EQ(gSeen[2].qualifier, 0u) << "the pen's tip is not the eraser";
  EXPECT_EQ(gSeen[2].value, 1u);
}

}  // namespace
