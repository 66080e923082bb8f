// The installed-font list, opening fonts and their glyph outlines, checked against what
// FreeType itself gives for the same face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "qk_private_base.h"
#include "qk_drive.h"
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


// ---------------------------------------------------------------------------------------
// Outlines

struct Record {
  LONG kind;
  std::vector<double> values;
};

// The records of a block as the text shapes read them: kind, 4 unused bytes, doubles.
std::vector<Record> Records(const void* block) {
  std::vector<Record> out;
  const auto* p = static_cast<const unsigned char*>(block);
  for (int guard = 0; guard < 100000; ++guard) {
    Record r{};
    memcpy(&r.kind, p, sizeof r.kind);
    const size_t n = r.kind == QK_OUTLINE_MOVE || r.kind == QK_OUTLINE_LINE ? 2 : r.kind == QK_OUTLINE_CURVE ? 6 : 0;
    for (size_t i = 0; i < n; ++i) {
      double v;
      memcpy(&v, p + 8 + i * sizeof(double), sizeof v);
      r.values.push_back(v);
    }
    p += 8 + n * sizeof(double);
    out.push_back(r);
    if (r.kind == QK_OUTLINE_END) break;
  }
  return out;
}

// The records worked out from FreeType's raw points and tags of the same glyph at the same
// size: on-curve points are line ends, off-curve (quadratic) controls give curves whose
// Hermite tangents are twice the legs to the control, two controls in a row meet at their
// midpoint (in whole 1/64 pixels, truncated, as FreeType places it); each contour closes
// back to its first point. y turns downwards.
std::vector<Record> FreeTypeRecords(const QkFont* font, unsigned long code, LONG size, LONG xres, LONG yres,
                                    double dx, double dy) {
  std::vector<Record> out;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return out;
  if (FT_New_Face(lib, font->file, font->faceIndex, &face) == 0 &&
      FT_Set_Char_Size(face, 0, size * 64, (FT_UInt)xres, (FT_UInt)yres) == 0 &&
      FT_Load_Char(face, code, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0) {
    const FT_Outline& o = face->glyph->outline;
    auto X = [&](int i) { return dx + o.points[i].x / 64.0; };
    auto Y = [&](int i) { return dy - o.points[i].y / 64.0; };
    int first = 0;
    for (int c = 0; c < o.n_contours; ++c) {
      const int last = o.contours[c];
      EXPECT_EQ(FT_CURVE_TAG(o.tags[first]), FT_CURVE_TAG_ON) << "the glyph's contours start on the curve";
      double px = X(first), py = Y(first);
      out.push_back({QK_OUTLINE_MOVE, {px, py}});
      bool pending = false;
      int qk = 0;
      double qx = 0, qy = 0;
      auto curveTo = [&](double cx, double cy, double x, double y) {
        out.push_back({QK_OUTLINE_CURVE, {x, y, 2 * (cx - px), 2 * (cy - py), 2 * (x - cx), 2 * (y - cy)}});
        px = x;
        py = y;
      };
      for (int i = first + 1; i <= last + 1; ++i) {
        const int k = i > last ? first : i;  // the closing point
        const double x = X(k), y = Y(k);
        if (i <= last && FT_CURVE_TAG(o.tags[k]) == FT_CURVE_TAG_CONIC) {
          if (pending) {
            const FT_Vector& a = o.points[qk];
            const FT_Vector& b = o.points[k];
            curveTo(qx, qy, dx + (FT_Pos)((a.x + b.x) / 2) / 64.0, dy - (FT_Pos)((a.y + b.y) / 2) / 64.0);
          }
          pending = true;
          qk = k;
          qx = x;
          qy = y;
          continue;
        }
        EXPECT_NE(FT_CURVE_TAG(o.tags[k]), FT_CURVE_TAG_CUBIC) << "a TrueType face";
        if (pending) curveTo(qx, qy, x, y);
        else {
          out.push_back({QK_OUTLINE_LINE, {x, y}});
          px = x;
          py = y;
        }
        pending = false;
      }
      out.push_back({QK_OUTLINE_END_CONTOUR, {}});
      first = last + 1;
    }
    out.push_back({QK_OUTLINE_END, {}});
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return out;
}

// The face's em in its own units and the extent of a glyph's points in them, unscaled.
struct Unscaled {
  double em = 0, left = 1e9, right = -1e9, bottom = 1e9, top = -1e9;
};
Unscaled UnscaledGlyph(const QkFont* font, unsigned long code) {
  Unscaled u;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) == 0 && FT_New_Face(lib, font->file, font->faceIndex, &face) == 0 &&
      FT_Load_Char(face, code, FT_LOAD_NO_SCALE) == 0) {
    u.em = face->units_per_EM;
    const FT_Outline& o = face->glyph->outline;
    for (int i = 0; i < o.n_points; ++i) {
      u.left = std::min(u.left, (double)o.points[i].x);
      u.right = std::max(u.right, (double)o.points[i].x);
      u.bottom = std::min(u.bottom, (double)o.points[i].y);
      u.top = std::max(u.top, (double)o.points[i].y);
    }
  }
  if (face) FT_Done_Face(face);
  if (lib) FT_Done_FreeType(lib);
  return u;
}

void ExpectSameRecords(const std::vector<Record>& got, const std::vector<Record>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].kind, want[i].kind) << "record " << i;
    for (size_t j = 0; j < got[i].values.size(); ++j)
      EXPECT_NEAR(got[i].values[j], want[i].values[j], 1e-9) << "record " << i << " value " << j;
  }
}

class QkFontOutlines : public QkFonts {
 protected:
  void SetUp() override {
    QkFonts::SetUp();
    GetAvailableFontsQk(&list);
    for (Node* n = list.lh_Head; n->ln_Succ; n = n->ln_Succ) {
      auto* f = reinterpret_cast<QkFont*>(n);
      if (!strcmp(f->node.ln_Name, "DejaVu Sans") && !strcmp(f->style, "Book")) sans = f;
    }
  }
  QkFont* sans = nullptr;
};

TEST_F(QkFontOutlines, AGlyphIsFreeTypesOutlineInPixelsWithYDown) {
  if (!sans) GTEST_SKIP() << "DejaVu Sans is not installed";
  // 70 points for pixels of aspect 0.9: 80 dots per inch across, 72 down.
  ASSERT_EQ(OpenFontQk(sans, 3, 70, 80, 72), 1);
  EXPECT_EQ(sans->openStyle, 3);
  EXPECT_EQ(sans->size, 70);
  for (unsigned char c : {'g', 'O', 'H', '&'}) {
    SCOPED_TRACE(std::string(1, (char)c));
    void* block = GetFontOutlineQk(c, sans, 10.0, 100.0);
    ASSERT_NE(block, nullptr);
    std::vector<Record> got = Records(block);
    FreeMemoryQk(block);
    ExpectSameRecords(got, FreeTypeRecords(sans, c, 70, 80, 72, 10.0, 100.0));
  }

  // The units: at 72 dots per inch a point is a pixel, so a glyph's font units u become
  // u x 70 / em pixels down; across, 80 dots per inch stretch them by 80 / 72. H stands on
  // the baseline, as tall as DejaVu Sans' capitals: 1493 of its 2048 units.
  const Unscaled h = UnscaledGlyph(sans, 'H');
  ASSERT_EQ(h.em, 2048.0);
  ASSERT_EQ(h.bottom, 0.0);
  ASSERT_EQ(h.top, 1493.0);
  void* block = GetFontOutlineQk('H', sans, 0.0, 0.0);
  ASSERT_NE(block, nullptr);
  double top = 1e9, bottom = -1e9, left = 1e9, right = -1e9;
  for (const Record& r : Records(block))
    if (r.kind == QK_OUTLINE_MOVE || r.kind == QK_OUTLINE_LINE) {
      left = std::min(left, r.values[0]);
      right = std::max(right, r.values[0]);
      top = std::min(top, r.values[1]);
      bottom = std::max(bottom, r.values[1]);
    }
  FreeMemoryQk(block);
  EXPECT_NEAR(bottom, 0.0, 0.02) << "on the baseline";
  EXPECT_NEAR(top, -70.0 * 1493 / 2048, 0.02) << "above it, y growing downwards";
  EXPECT_NEAR(left, 70.0 * 80 / 72 * h.left / 2048, 0.02);
  EXPECT_NEAR(right, 70.0 * 80 / 72 * h.right / 2048, 0.02);
  CloseFontQk(sans);
}

TEST_F(QkFontOutlines, CodesAboveAsciiAreWindows1252) {
  if (!sans) GTEST_SKIP() << "DejaVu Sans is not installed";
  ASSERT_EQ(OpenFontQk(sans, 0, 40, 72, 72), 1);
  const struct {
    unsigned char code;
    unsigned long unicode;
  } cases[] = {{0x80, 0x20AC}, {0x99, 0x2122}, {0xE9, 0x00E9}};
  for (const auto& k : cases) {
    void* block = GetFontOutlineQk(k.code, sans, 0, 0);
    ASSERT_NE(block, nullptr) << (int)k.code;
    ExpectSameRecords(Records(block), FreeTypeRecords(sans, k.unicode, 40, 72, 72, 0, 0));
    FreeMemoryQk(block);
  }
  EXPECT_EQ(GetFontOutlineQk(0x81, sans, 0, 0), nullptr) << "no character at 0x81";
  // A space has a glyph without contours: the end record alone.
  void* space = GetFontOutlineQk(' ', sans, 5, 5);
  ASSERT_NE(space, nullptr);
  std::vector<Record> r = Records(space);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, QK_OUTLINE_END);
  FreeMemoryQk(space);
  CloseFontQk(sans);
}

// The records FreeType's own outline walk (FT_Outline_Decompose) gives for the loaded glyph,
// with the record arithmetic: 26.6 units to pixels at the offset, y down, a quadratic control
// raised to the cubic's, Hermite tangents three times the Bezier legs.
std::vector<Record> DecomposedRecords(const FT_Outline& outline, double dx, double dy) {
  struct Walk {
    std::vector<Record> out;
    double dx, dy, lastX = 0, lastY = 0;
    double X(const FT_Vector* v) const { return dx + v->x / 64.0; }
    double Y(const FT_Vector* v) const { return dy - v->y / 64.0; }
    void Curve(double ax, double ay, double bx, double by, double x, double y) {
      out.push_back({QK_OUTLINE_CURVE, {x, y, 3 * (ax - lastX), 3 * (ay - lastY), 3 * (x - bx), 3 * (y - by)}});
      lastX = x, lastY = y;
    }
  } walk{{}, dx, dy};
  FT_Outline_Funcs funcs{};
  funcs.move_to = [](const FT_Vector* to, void* u) {
    auto* w = static_cast<Walk*>(u);
    if (!w->out.empty()) w->out.push_back({QK_OUTLINE_END_CONTOUR, {}});
    w->lastX = w->X(to), w->lastY = w->Y(to);
    w->out.push_back({QK_OUTLINE_MOVE, {w->lastX, w->lastY}});
    return 0;
  };
  funcs.line_to = [](const FT_Vector* to, void* u) {
    auto* w = static_cast<Walk*>(u);
    w->lastX = w->X(to), w->lastY = w->Y(to);
    w->out.push_back({QK_OUTLINE_LINE, {w->lastX, w->lastY}});
    return 0;
  };
  funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* u) {
    auto* w = static_cast<Walk*>(u);
    const double cx = w->X(c), cy = w->Y(c), x = w->X(to), y = w->Y(to);
    w->Curve(w->lastX + 2.0 / 3.0 * (cx - w->lastX), w->lastY + 2.0 / 3.0 * (cy - w->lastY),
             x + 2.0 / 3.0 * (cx - x), y + 2.0 / 3.0 * (cy - y), x, y);
    return 0;
  };
  funcs.cubic_to = [](const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* u) {
    auto* w = static_cast<Walk*>(u);
    w->Curve(w->X(a), w->Y(a), w->X(b), w->Y(b), w->X(to), w->Y(to));
    return 0;
  };
  EXPECT_EQ(FT_Outline_Decompose(const_cast<FT_Outline*>(&outline), &funcs, &walk), 0);
  if (!walk.out.empty()) walk.out.push_back({QK_OUTLINE_END_CONTOUR, {}});
  walk.out.push_back({QK_OUTLINE_END, {}});
  return walk.out;
}

// Every glyph of every installed face (TrueType, CFF and Type 1 outlines alike, contours that
// start on a control included) gives the records FreeType's own outline walk gives: one move
// a contour, every segment in order, an end record, nothing dropped for want of room.
TEST_F(QkFontOutlines, EveryGlyphOfEveryFaceGivesAllItsContours) {
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  int faces = 0;
  for (Node* n = list.lh_Head; n->ln_Succ; n = n->ln_Succ) {
    auto* f = reinterpret_cast<QkFont*>(n);
    FT_Face face = nullptr;
    if (FT_New_Face(lib, f->file, f->faceIndex, &face) != 0) continue;
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (OpenFontQk(f, 0, 48, 72, 72) == 1 && FT_Set_Char_Size(face, 0, 48 * 64, 72, 72) == 0) {
      ++faces;
      SCOPED_TRACE(std::string(f->node.ln_Name) + " " + f->style);
      for (int code = 33; code < 256; ++code) {
        const unsigned long unicode = code >= 0x80 && code < 0xA0 ? 0 : (unsigned long)code;
        if (!unicode || !FT_Get_Char_Index(face, unicode) ||
            FT_Load_Char(face, unicode, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0 ||
            face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
          continue;
        void* block = GetFontOutlineQk((UBYTE)code, f, 3.0, 60.0);
        ASSERT_NE(block, nullptr) << "code " << code;
        const std::vector<Record> r = Records(block);
        FreeMemoryQk(block);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back().kind, QK_OUTLINE_END) << "code " << code;
        EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const Record& x) { return x.kind == QK_OUTLINE_MOVE; }),
                  face->glyph->outline.n_contours)
            << "code " << code;
        SCOPED_TRACE(code);
        ExpectSameRecords(r, DecomposedRecords(face->glyph->outline, 3.0, 60.0));
      }
      CloseFontQk(f);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  if (!faces) GTEST_SKIP() << "no scalable face installed";
}

TEST_F(QkFontOutlines, ClosedBadAndReopenedFonts) {
  if (!sans) GTEST_SKIP() << "DejaVu Sans is not installed";
  EXPECT_EQ(GetFontOutlineQk('a', sans, 0, 0), nullptr) << "not open";
  for (LONG size : {0, -5, 100000}) EXPECT_EQ(OpenFontQk(sans, 0, size, 72, 72), 0) << size;
  EXPECT_EQ(OpenFontQk(sans, 0, 12, 0, 72), 0);
  EXPECT_EQ(OpenFontQk(nullptr, 0, 12, 72, 72), 0);
  QkFont missing{};
  char path[] = "/nonexistent/font.ttf";
  missing.file = path;
  EXPECT_EQ(OpenFontQk(&missing, 0, 12, 72, 72), 0);
  EXPECT_EQ(missing.priv, nullptr);

  // Opening an open font again gives it the new size.
  ASSERT_EQ(OpenFontQk(sans, 0, 20, 72, 72), 1);
  ASSERT_EQ(OpenFontQk(sans, 1, 40, 72, 72), 1);
  EXPECT_EQ(sans->size, 40);
  void* block = GetFontOutlineQk('i', sans, 0, 0);
  ASSERT_NE(block, nullptr);
  ExpectSameRecords(Records(block), FreeTypeRecords(sans, 'i', 40, 72, 72, 0, 0));
  FreeMemoryQk(block);
  CloseFontQk(sans);
  CloseFontQk(sans);
  EXPECT_EQ(GetFontOutlineQk('i', sans, 0, 0), nullptr);
  // Freeing the list closes a font left open (LeakSanitizer would see the face).
  ASSERT_EQ(OpenFontQk(sans, 0, 20, 72, 72), 1);
}

// The bytes of a block of records, the end record included.
std::vector<unsigned char> RecordBytes(const void* block) {
  const auto* p = static_cast<const unsigned char*>(block);
  size_t at = 0;
  for (;;) {
    LONG kind;
    memcpy(&kind, p + at, sizeof kind);
    at += kind == QK_OUTLINE_END || kind == QK_OUTLINE_END_CONTOUR ? 8 : kind == QK_OUTLINE_CURVE ? 56 : 24;
    if (kind == QK_OUTLINE_END) break;
  }
  return std::vector<unsigned char>(p, p + at);
}

// The open font keeps the records it made, per character and offset (from an offset's second
// ask in a row): every call, served from them or not, gives a block of the caller's own with
// the bytes a freshly opened font gives for that offset, and a reopened font (another size)
// never gives what was kept for the last one.
TEST_F(QkFontOutlines, OutlinesAskedAgainAreTheSameBytesInBlocksOfTheirOwn) {
  if (!sans) GTEST_SKIP() << "DejaVu Sans is not installed";
  const struct {
    unsigned char code;
    double dx, dy;
  } calls[] = {{'g', 0, 0},  {'g', 0, 0}, {'g', 10, 100}, {'g', 0, 0},    {'g', 10, 100}, {'g', 0, 0},
               {'H', 0, 0},  {'H', 0, 0}, {'H', 0, -0.0},  {'H', 0, -0.0}, {'H', 0, 0},    {'H', -0.0, 0},
               {'&', 0.5, 0}, {'&', 0, 0}, {'&', 0, 0},     {'&', 0, 0},    {'g', 10, 100}, {'H', 0, -0.0}};
  // What a font opened for the one call gives.
  auto fresh = [&](const auto& call) {
    EXPECT_EQ(OpenFontQk(sans, 0, 50, 72, 72), 1);
    void* block = GetFontOutlineQk(call.code, sans, call.dx, call.dy);
    std::vector<unsigned char> bytes = block ? RecordBytes(block) : std::vector<unsigned char>{};
    FreeMemoryQk(block);
    return bytes;
  };
  std::vector<std::vector<unsigned char>> want;
  for (const auto& call : calls) want.push_back(fresh(call));
  // H stands on the baseline: y = -0.0 - 0 there is -0.0, so the offset is a key bit for bit.
  EXPECT_NE(want[6], want[8]);

  ASSERT_EQ(OpenFontQk(sans, 0, 50, 72, 72), 1);
  void* previous = nullptr;
  for (size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    void* block = GetFontOutlineQk(calls[i].code, sans, calls[i].dx, calls[i].dy);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(block, previous) << "a block of its own while the last is still held";
    EXPECT_EQ(RecordBytes(block), want[i]);
    // The caller may write over its block: what is kept is not the caller's.
    memset(block, 0x55, want[i].size());
    FreeMemoryQk(previous);
    previous = block;
  }
  FreeMemoryQk(previous);

  // Another size: its own outlines, checked against FreeType's.
  void* at50 = GetFontOutlineQk('i', sans, 0, 0);
  ASSERT_NE(at50, nullptr);
  ExpectSameRecords(Records(at50), FreeTypeRecords(sans, 'i', 50, 72, 72, 0, 0));
  ASSERT_EQ(OpenFontQk(sans, 0, 20, 72, 72), 1);
  void* at20 = GetFontOutlineQk('i', sans, 0, 0);
  ASSERT_NE(at20, nullptr);
  ExpectSameRecords(Records(at20), FreeTypeRecords(sans, 'i', 20, 72, 72, 0, 0));
  FreeMemoryQk(at50);
  FreeMemoryQk(at20);

  // Memory running out for a kept outline's block gives null; the next call gives it whole.
  void* first = GetFontOutlineQk('i', sans, 0, 0);
  ASSERT_NE(first, nullptr);
  QkFailAllocationQk(1);
  EXPECT_EQ(GetFontOutlineQk('i', sans, 0, 0), nullptr);
  QkFailAllocationQk(0);
  void* again = GetFontOutlineQk('i', sans, 0, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(RecordBytes(again), RecordBytes(first));
  FreeMemoryQk(first);
  FreeMemoryQk(again);
  CloseFontQk(sans);
}

// FreeType's own numbers for a face at a size and resolution, worked out from the font units:
// a unit is size x resolution / (72 x em) pixels.
struct FaceUnits {
  double em = 0, height = 0;
  std::vector<std::pair<unsigned long, double>> advances;  // character, advance in units
  FT_Long kern(unsigned long left, unsigned long right) const {
    FT_Vector v{};
    FT_Get_Kerning(face, FT_Get_Char_Index(face, left), FT_Get_Char_Index(face, right), FT_KERNING_UNSCALED, &v);
    return v.x;
  }
  double advance(unsigned long code) const {
    if (FT_Load_Char(face, code, FT_LOAD_NO_SCALE) != 0) return -1;
    return (double)face->glyph->metrics.horiAdvance;
  }
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  explicit FaceUnits(const QkFont* font) {
    if (FT_Init_FreeType(&lib) == 0 && FT_New_Face(lib, font->file, font->faceIndex, &face) == 0) {
      em = face->units_per_EM;
      height = face->height;
    }
  }
  ~FaceUnits() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

TEST_F(QkFontOutlines, AdvancesKerningAndLineAdvanceAreFreeTypesAtBothResolutions) {
  if (!sans) GTEST_SKIP() << "DejaVu Sans is not installed";
  FaceUnits units(sans);
  ASSERT_EQ(units.em, 2048.0);
  // Square pixels (72 x 72) and pixels 0.9 as wide as high (80 across, 72 down).
  for (LONG across : {72, 80}) {
    SCOPED_TRACE(across);
    ASSERT_EQ(OpenFontQk(sans, 0, 70, across, 72), 1);
    const double unitX = 70.0 * across / (72.0 * units.em), unitY = 70.0 / units.em;
    // FreeType's own unhinted advance at the size (its scale is the 26.6 size FreeType keeps,
    // as the outlines are), and the font units' within a hundredth of a pixel.
    FT_Set_Char_Size(units.face, 0, 70 * 64, across, 72);
    for (unsigned char c : {'A', 'V', 'i', 'W', ' ', 'o'}) {
      double dx = -1, dy = -1;
      ASSERT_EQ(GetCursorAdvanceQk(sans, c, &dx, &dy), 1) << c;
      ASSERT_EQ(FT_Load_Char(units.face, c, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
      EXPECT_NEAR(dx, units.face->glyph->linearHoriAdvance / 65536.0, 1e-4) << c;
      EXPECT_NEAR(dx, units.advance(c) * unitX, 0.01) << c;
      EXPECT_EQ(dy, 0.0) << c;
    }
    // A Windows-1252 code is the character it stands for: 0x80 the euro sign.
    double euro = 0;
    ASSERT_EQ(GetCursorAdvanceQk(sans, 0x80, &euro, nullptr), 1);
    EXPECT_NEAR(euro, units.advance(0x20AC) * unitX, 0.01);
    // Pairs the font kerns, one it does not, and FreeType's own scaled value beside ours.
    for (auto [l, r] : std::vector<std::pair<unsigned char, unsigned char>>{{'A', 'V'}, {'T', 'o'}, {'L', 'T'}, {'o', 'o'}}) {
      const std::string pair{(char)l, (char)r};
      SCOPED_TRACE(pair);
      const double kern = GetKernQk(sans, l, r);
      EXPECT_NEAR(kern, units.kern(l, r) * unitX, 0.01);
      FT_Vector scaled{};
      FT_Get_Kerning(units.face, FT_Get_Char_Index(units.face, l), FT_Get_Char_Index(units.face, r), FT_KERNING_UNFITTED,
                     &scaled);
      EXPECT_NEAR(kern, scaled.x / 64.0, 1.0 / 64);
    }
    EXPECT_LT(GetKernQk(sans, 'A', 'V'), -4.0) << "DejaVu Sans pulls V towards A";
    EXPECT_EQ(GetKernQk(sans, 'o', 'o'), 0.0);
    // Lines are the face's height apart, measured down at 72 dots per inch; a newline moves
    // the pen down by it.
    EXPECT_NEAR(GetLineAdvanceQk(sans), units.height * unitY, 0.01);
    double nx = -1, ny = -1;
    ASSERT_EQ(GetCursorAdvanceQk(sans, '\n', &nx, &ny), 1);
    EXPECT_EQ(nx, 0.0);
    EXPECT_NEAR(ny, units.height * unitY, 0.01);
  }
  // A character the font lacks, and a closed font, give nothing.
  double dx = 5, dy = 5;
  EXPECT_EQ(GetCursorAdvanceQk(sans, 0x81, &dx, &dy), 0);
  EXPECT_EQ(dx, 0.0);
  EXPECT_EQ(GetKernQk(sans, 0x81, 'A'), 0.0);
  CloseFontQk(sans);
  EXPECT_EQ(GetCursorAdvanceQk(sans, 'A', &dx, &dy), 0);
  EXPECT_EQ(GetKernQk(sans, 'A', 'V'), 0.0);
  EXPECT_EQ(GetLineAdvanceQk(sans), 0.0);
  EXPECT_EQ(GetLineAdvanceQk(nullptr), 0.0);
}

TEST(QkCodePage, UnicodeToWindows1252) {
  const struct {
    ULONG unicode;
    LONG code;
  } cases[] = {{'A', 'A'},      {' ', ' '},       {0xE9, 0xE9},     {0xFF, 0xFF},   {0xA0, 0xA0},
               {0x20AC, 0x80},  {0x2122, 0x99},   {0x0178, 0x9F},   {0x2014, 0x97}, {0x0152, 0x8C},
               {0x81, -1},      {0x9D, -1},       {0x0100, -1},     {0x4E2D, -1},   {0x1F600, -1},
               {0x0394, -1}};
  for (const auto& k : cases) EXPECT_EQ(UnicodeToCp1252Qk(k.unicode), k.code) << std::hex << k.unicode;
}

}  // namespace
