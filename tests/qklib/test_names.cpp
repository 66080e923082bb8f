// File names keep their bytes as the system gave them wherever the user names a file: a
// dropped file, a requester's choice (and the command line, in the program's own tests).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <filesystem>
#include <string>
#include <vector>

#include "qk_internal.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> gOpened;

intptr_t Main(QkEvent* e) {
  if (e->type == QK_EV_OPEN_FILE) gOpened.emplace_back(FileSpecToDosQk(reinterpret_cast<QkFileSpec>(e->value)));
  return 0;
}

class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    gOpened.clear();
    QkSetDriverQk([](void*, int) {}, nullptr);
    ASSERT_NE(InitQk(Main, "Velmo.ini", nullptr, nullptr, nullptr), nullptr);
  }
  void TearDown() override {
    CleanUpQk();
    QkSetDriverQk(nullptr, nullptr);
  }
  velmotest::TempHome home;
};

TEST_F(Names, ADroppedFileArrivesWithTheBytesOfItsName) {
  const std::vector<std::string> names = {
      home.file("\xFF\xFE not utf-8.png"),  // Latin-1 or random bytes: no text at all
      home.file("caf\xC3\xA9.png"),        // UTF-8
      home.file("back\\slash.png"),
      home.file("a?a #1 50%.png"),
  };
  InitPaletteQk();
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(Main)}, {TAG_DONE, 0}};
  QkPalette* palette = EndPaletteQk(77, "Drop here", end);
  DisplayPaletteQk(nullptr);
  QWidget* window = QkPaletteWidgetQk(palette);
  ASSERT_NE(window, nullptr);
  // The URLs as a file manager puts them on a drag: each name's bytes percent-encoded.
  QByteArray list;
  for (const std::string& n : names) list += QByteArray("file://") + QByteArray(n.c_str()).toPercentEncoding("/") + "\r\n";
  QMimeData mime;
  mime.setData("text/uri-list", list);
  // Qt delivers a drop only to a window that took the drag as it entered.
  QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &enter);
  QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &drop);
  QkRunPendingQk(100);
  EXPECT_EQ(gOpened, names);
}

TEST_F(Names, ARequestersChoiceFindsTheFileOfThatName) {
  // What a Qt dialog hands back for a name that is no UTF-8: its text, with U+FFFD for the
  // bytes it could not read.
  fs::create_directories(home.file("sub\xE9"));
  const std::string bytes = home.file("sub\xE9/shot \xFF.png");
  velmotest::WriteWholeFile(bytes, "x");
  velmotest::WriteWholeFile(home.file("plain.png"), "x");
  const struct {
    QString chosen;
    std::string expected;
  } cases[] = {
      {QFile::decodeName(QByteArray(bytes.c_str())), bytes},
      {QString::fromUtf8(home.file("plain.png").c_str()), home.file("plain.png")},
      // A file to be made keeps the name as chosen.
      {QString::fromUtf8(home.file("new \xC3\xA9.png").c_str()), home.file("new \xC3\xA9.png")},
      {QFile::decodeName(QByteArray(home.file("sub\xE9/new.png").c_str())), home.file("sub\xE9/new.png")},
  };
  for (const auto& c : cases) EXPECT_EQ(QkPathBytesQk(c.chosen), c.expected) << c.expected;
}

}  // namespace
