// The installed-font list.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "qk_private_base.h"
#include "qklib.h"

namespace {

int CompareNoCase(const std::string& a, const std::string& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    int ca = (a[i] >= 'A' && a[i] <= 'Z') ? a[i] - 'A' + 'a' : static_cast<unsigned char>(a[i]);
    int cb = (b[i] >= 'A' && b[i] <= 'Z') ? b[i] - 'A' + 'a' : static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The (family, style) pairs fc-list reports for scalable outline fonts; ok is false when
// the tool cannot be run.
std::set<std::pair<std::string, std::string>> FcListFaces(bool* ok) {
  std::set<std::pair<std::string, std::string>> faces;
  *ok = false;
  FILE* p = popen("fc-list --format '%{family[0]}\\t%{style[0]}\\n' :scalable=true:outline=true 2>/dev/null", "r");
  if (!p) return faces;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    size_t tab = s.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    std::string style = s.substr(tab + 1);
    faces.insert({s.substr(0, tab), style.empty() ? "Regular" : style});
  }
  *ok = pclose(p) == 0;
  return faces;
}

class QkFonts : public ::testing::Test {
 protected:
  void SetUp() override { NewList(&list); }
  void TearDown() override {
    FreeFontListQk(&list);
    QkResetBaseStateQk();
  }
  List list;
};

TEST_F(QkFonts, ListIsSortedWithoutDuplicatesAndFreesCleanly) {
  int count = GetAvailableFontsQk(&list);
  EXPECT_EQ(count, CountListQk(&list));

  bool fcListRan = false;
  auto expected = FcListFaces(&fcListRan);
  if (fcListRan && !expected.empty()) {
    EXPECT_GT(count, 0);
  }

  std::set<std::pair<std::string, std::string>> seen;
  const QkFont* previous = nullptr;
  for (Node* n = list.lh_Head; n->ln_Succ; n = n->ln_Succ) {
    auto* font = reinterpret_cast<QkFont*>(n);
    ASSERT_NE(font->node.ln_Name, nullptr);
    ASSERT_NE(font->style, nullptr);
    ASSERT_NE(font->file, nullptr);
    EXPECT_NE(font->node.ln_Name[0], '\0');
    EXPECT_GE(font->faceIndex, 0);
    EXPECT_TRUE(seen.insert({font->node.ln_Name, font->style}).second)
        << "twice: " << font->node.ln_Name << " " << font->style;
    if (previous) {
      int byFamily = CompareNoCase(previous->node.ln_Name, font->node.ln_Name);
      EXPECT_TRUE(byFamily < 0 || (byFamily == 0 && CompareNoCase(previous->style, font->style) <= 0))
          << previous->node.ln_Name << " / " << previous->style << " before " << font->node.ln_Name << " / "
          << font->style;
    }
    previous = font;
  }
  // Same faces as fc-list finds (it reads the same configuration).
  if (fcListRan) {
    EXPECT_EQ(seen, expected);
  }

  FreeFontListQk(&list);
  EXPECT_TRUE(IsListEmpty(&list));
  EXPECT_EQ(CountListQk(&list), 0);
  FreeFontListQk(&list);  // an empty list is fine
}

TEST_F(QkFonts, FontFilesExist) {
  GetAvailableFontsQk(&list);
  for (Node* n = list.lh_Head; n->ln_Succ; n = n->ln_Succ) {
    auto* font = reinterpret_cast<QkFont*>(n);
    QkFileSpec spec = MakeFileSpecQk(font->file);
    EXPECT_TRUE(FileExistsQk(spec)) << font->file;
    FreeFileSpecQk(spec);
  }
}

TEST_F(QkFonts, OutOfMemoryGivesAnEmptyListAndLeaksNothing) {
  List probe;
  NewList(&probe);
  int available = GetAvailableFontsQk(&probe);
  FreeFontListQk(&probe);
  if (available == 0) GTEST_SKIP() << "no fonts installed";
  // Fail somewhere in the middle of building the list (four allocations per font).
  QkFailAllocationQk(available * 2 + 1);
  EXPECT_EQ(GetAvailableFontsQk(&list), 0);
  EXPECT_TRUE(IsListEmpty(&list));
}

}  // namespace
