// The document windows' share of closing a document: the video output's picture is cleared
// through the device once no document is current.
#include <gtest/gtest.h>

#include "core/stringids.h"
#include "document/document.h"
#include "document/document_services.h"
#include "qklib.h"
#include "support/testdocs.h"
#include "support/testenv.h"
#include "view/view.h"

namespace {

// No frame-buffer board exists on this platform yet; a device that only counts what it is
// asked stands in for one.
struct CountingOutput : VideoOutputDevice {
  LONG Error() const override { return 0; }
  void Clear() override { ++clears; }
  void PutImage(const QkBitmap*, const QkRect*) override {}
  void DrawCursor(LONG, LONG) override {}
  void RestoreCursor() override {}
  int clears = 0;
};

class VideoOutputOnClose : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = DocumentServices;
    InstallViewServices();
    ASSERT_NE(velmotest::StartLibrary(ProgramStringTable()), nullptr);
    InitDocumentList();
  }
  void TearDown() override {
    velmotest::CloseEveryDocument();
    VideoOutput = nullptr;
    CleanUpQk();
    DocumentServices = saved;
  }
  DocumentServiceCalls saved{};
  velmotest::TempHome home;
};

TEST_F(VideoOutputOnClose, TheLastCurrentDocumentClosingClearsThePicture) {
  CountingOutput device;
  VideoOutput = &device;
  Document* a = velmotest::MakeDocument("A");
  Document* b = velmotest::MakeDocument("B");
  ASSERT_TRUE(a && b);
  CurrentDocument = a;
  ASSERT_EQ(CloseDocument(b), 1);
  EXPECT_EQ(device.clears, 0) << "A is still current and still shown";
  ASSERT_EQ(CloseDocument(a), 1);
  EXPECT_EQ(CurrentDocument, nullptr);
  EXPECT_EQ(device.clears, 1);

  // A document closed while none is current leaves nothing on the monitor either.
  Document* c = velmotest::MakeDocument("C");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(CloseDocument(c), 1);
  EXPECT_EQ(device.clears, 2);

  // Without a device there is nothing to clear.
  VideoOutput = nullptr;
  Document* d = velmotest::MakeDocument("D");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(CloseDocument(d), 1);
}

}  // namespace
