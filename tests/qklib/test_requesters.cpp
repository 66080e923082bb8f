// File and folder requesters answered ahead of time, and the folders they remember.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qklib.h"
#include "qk_drive.h"
#include "support/testenv.h"

namespace {

// Runs the file and folder requesters on answers queued in advance, so that no dialog, display or
// user is needed. Each test queues paths with QkScriptRequesterQk, calls a requester with a tag
// list, and hands the returned spec to Take, which turns it into a path and frees it. The queue
// and the remembered folders live in the library and not in the fixture, so the order of calls
// within a test matters: an answer must be queued before the request that uses it.
intptr_t Callback(QkEvent*) { return 0; }

class Requesters : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no requester is called on a
    // library that did not start.
    ASSERT_NE(InitQk(Callback, "velmo.ini", nullptr, nullptr, nullptr), nullptr);
    QkClearRequesterScriptQk();
  }
  void TearDown() override {
    QkClearRequesterScriptQk();
    CleanUpQk();
  }
  // Takes over the spec. The path is copied into a string before the spec is freed, and a null
  // spec becomes "(none)", so an unexpected cancel shows up as a failed comparison instead of a
  // crash.
  std::string Take(QkFileSpec spec) {
    std::string path = spec ? FileSpecToDosQk(spec) : "(none)";
    FreeFileSpecQk(spec);
    return path;
  }
  // Built before SetUp and destroyed after TearDown, so it spans the whole time from InitQk to
  // CleanUpQk.
  velmotest::TempHome home;
};

// The tag lists hold just the address of this filter, so it must outlive the calls that use them.
const QkFileFilter kFilter = {"Velmo Project", "qzp", QK_FOURCC('Q', 'Z', 'P', 'j')};

TEST_F(Requesters, ScriptedAnswersComeBackInOrderAndNullCancels) {
  QkScriptRequesterQk("/footage/a.qzp");
  QkScriptRequesterQk(nullptr);
  QkScriptRequesterQk("/footage/b.mov");
  const TagItem open[] = {{QK_TAG_REQ_OPEN_FORM, 0}, {QK_TAG_REQ_FILTER, QkTagValue(&kFilter)}, {TAG_DONE, 0}};
  EXPECT_EQ(Take(AskFileNameQk(open)), "/footage/a.qzp");
  EXPECT_EQ(AskFileNameQk(open), nullptr) << "the user cancelled";
  // Both functions draw from the same queue. The .mov answer also shows that the filter, which
  // names qzp, does not reject a scripted path.
  EXPECT_EQ(Take(RequestFileSpecQk(open)), "/footage/b.mov");
  EXPECT_EQ(AskFileNameQk(open), nullptr) << "no script and no display: cancelled, never a dialog";
}

TEST_F(Requesters, ANameThatDoesNotExistIsReturnedAsGiven) {
  QkScriptRequesterQk("/no/such/folder/new file.qzp");
  const TagItem save[] = {{QK_TAG_REQ_SAVE_FORM, 0}, {TAG_DONE, 0}};
  EXPECT_EQ(Take(AskFileNameQk(save)), "/no/such/folder/new file.qzp");
}

TEST_F(Requesters, TheFolderBufferGetsTheChosenFolderAndEachKindRemembersItsOwn) {
  char openFolder[1024] = "";
  char saveFolder[1024] = "";
  char dirFolder[1024] = "";
  QkScriptRequesterQk("/projects/shot1/plate.qzp");
  // The tag carries the buffer's address with no length beside it, so the buffer must have room
  // for any folder that can come back.
  const TagItem open[] = {{QK_TAG_REQ_OPEN_FORM, 0}, {QK_TAG_REQ_FOLDER, QkTagValue(openFolder)}, {TAG_DONE, 0}};
  Take(AskFileNameQk(open));
  EXPECT_STREQ(openFolder, "/projects/shot1");

  QkScriptRequesterQk("/renders/out.qzp");
  const TagItem save[] = {{QK_TAG_REQ_SAVE_FORM, 0}, {QK_TAG_REQ_FOLDER, QkTagValue(saveFolder)}, {TAG_DONE, 0}};
  Take(AskFileNameQk(save));
  EXPECT_STREQ(saveFolder, "/renders");

  QkScriptRequesterQk("/scratch/");
  const TagItem dir[] = {{QK_TAG_REQ_TITLE, QkTagValue("Select Scratch Directory")},
                         {QK_TAG_REQ_FOLDER, QkTagValue(dirFolder)},
                         {TAG_DONE, 0}};
  // The trailing slash of "/scratch/" is dropped, both in the returned path and in the folder
  // buffer.
  EXPECT_EQ(Take(AskDirectoryQk(dir)), "/scratch");
  EXPECT_STREQ(dirFolder, "/scratch") << "a folder answer is the folder itself";

  // A cancelled requester leaves the buffer as it was.
  QkScriptRequesterQk(nullptr);
  EXPECT_EQ(AskFileNameQk(open), nullptr);
  EXPECT_STREQ(openFolder, "/projects/shot1");
}

TEST_F(Requesters, TrimRangeAndOptionsComeBackUntouchedFromThePlainDialog) {
  // Starting values that are not zero, so that even a write of 0 would be noticed.
  double start = -1.0, end = -1.0;
  ULONG options = 0x5;
  char folder[1024] = "";
  QkScriptRequesterQk("/footage/clip.mov");
  const TagItem tags[] = {{QK_TAG_REQ_OPEN_FORM, 0},
                          {QK_TAG_REQ_FILTER, QkTagValue(&kFilter)},
                          {QK_TAG_REQ_FOLDER, QkTagValue(folder)},
                          {QK_TAG_REQ_TRIM_START, QkTagValue(&start)},
                          {QK_TAG_REQ_TRIM_END, QkTagValue(&end)},
                          {QK_TAG_REQ_OPTIONS, QkTagValue(&options)},
                          {TAG_DONE, 0}};
  EXPECT_EQ(Take(RequestFileSpecQk(tags)), "/footage/clip.mov");
  EXPECT_EQ(start, -1.0);
  EXPECT_EQ(end, -1.0);
  EXPECT_EQ(options, 0x5u);
  EXPECT_STREQ(folder, "/footage");
}

}  // namespace

namespace {

TEST_F(Requesters, ABareNameIsTakenInTheFolderLastUsedForThatKind) {
  QkScriptRequesterQk("/projects/shot1/plate.qzp");
  const TagItem open[] = {{QK_TAG_REQ_OPEN_FORM, 0}, {TAG_DONE, 0}};
  // Called for its side effect: it leaves /projects/shot1 as the folder of the open form.
  Take(AskFileNameQk(open));

  QkScriptRequesterQk("take2.qzp");
  EXPECT_EQ(Take(AskFileNameQk(open)), "/projects/shot1/take2.qzp") << "open remembers its folder";

  QkScriptRequesterQk("take3.qzp");
  const TagItem save[] = {{QK_TAG_REQ_SAVE_FORM, 0}, {TAG_DONE, 0}};
  EXPECT_EQ(Take(AskFileNameQk(save)), "take3.qzp") << "the save form has a folder of its own, none yet";

  // A folder passed in wins over the remembered one.
  char folder[1024] = "/elsewhere";
  QkScriptRequesterQk("take4.qzp");
  const TagItem given[] = {{QK_TAG_REQ_OPEN_FORM, 0}, {QK_TAG_REQ_FOLDER, QkTagValue(folder)}, {TAG_DONE, 0}};
  EXPECT_EQ(Take(AskFileNameQk(given)), "/elsewhere/take4.qzp");

  QkScriptRequesterQk("take5.qzp");
  EXPECT_EQ(Take(AskFileNameQk(open)), "/elsewhere/take5.qzp") << "and becomes the remembered one";
}

}  // namespace
