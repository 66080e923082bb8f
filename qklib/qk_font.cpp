// The installed fonts, from fontconfig: scalable outline faces, one entry per family and
// style; and their glyph outlines, from FreeType.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "qklib.h"

namespace {

struct FaceEntry {
  std::string family, style, file;
  int index = 0;
};

int CompareNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(AllocMemoryQk(text.size() + 1, 0));
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void FreeFont(QkFont* font) {
  CloseFontQk(font);
  FreeNodeNameQk(&font->node);
  FreeMemoryQk(font->style);
  FreeMemoryQk(font->file);
  FreeMemoryQk(font);
}

std::vector<FaceEntry> ListFaces() {
  std::vector<FaceEntry> faces;
  // A configuration of our own, destroyed after use: it sees fonts installed since
  // start-up, and the process-wide default one would hold its parse state until exit
  // (LeakSanitizer reports that as a leak).
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return faces;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_INDEX, nullptr);
  if (pattern && objects) {
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    if (FcFontSet* set = FcFontList(config, pattern, objects)) {
      for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8* family = nullptr;
        FcChar8* style = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        // The first value is the default-language name; the others are translations.
        if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch || !family || !*family) continue;
        if (FcPatternGetString(p, FC_STYLE, 0, &style) != FcResultMatch || !style) style = nullptr;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) file = nullptr;
        if (FcPatternGetInteger(p, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        faces.push_back({reinterpret_cast<const char*>(family),
                         style ? reinterpret_cast<const char*>(style) : "Regular",
                         file ? reinterpret_cast<const char*>(file) : "", index});
      }
      FcFontSetDestroy(set);
    }
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  FcConfigDestroy(config);

  // Exact texts and the file break ties, so the result does not depend on fontconfig's
  // order and exact duplicates end up next to each other.
  std::sort(faces.begin(), faces.end(), [](const FaceEntry& a, const FaceEntry& b) {
    if (int c = CompareNoCase(a.family, b.family)) return c < 0;
    if (int c = CompareNoCase(a.style, b.style)) return c < 0;
    if (a.family != b.family) return a.family < b.family;
    if (a.style != b.style) return a.style < b.style;
    if (a.file != b.file) return a.file < b.file;
    return a.index < b.index;
  });
  faces.erase(std::unique(faces.begin(), faces.end(),
                          [](const FaceEntry& a, const FaceEntry& b) {
                            return a.family == b.family && a.style == b.style;
                          }),
              faces.end());
  return faces;
}

}  // namespace

int GetAvailableFontsQk(List* list) {
  if (!list) return 0;
  std::vector<FaceEntry> faces = ListFaces();
  List made;
  NewList(&made);
  int count = 0;
  for (const FaceEntry& face : faces) {
    auto* font = static_cast<QkFont*>(AllocMemoryQk(sizeof(QkFont), 1));
    if (!font) break;
    font->faceIndex = face.index;
    font->style = CopyText(face.style);
    font->file = CopyText(face.file);
    if (!font->style || !font->file || !AddName(&font->node, face.family.c_str())) {
      FreeFont(font);
      break;
    }
    AddTail(&made, &font->node);
    ++count;
  }
  if (count != static_cast<int>(faces.size())) {
    // Out of memory: hand back nothing rather than a list with holes.
    FreeFontListQk(&made);
    return 0;
  }
  while (Node* n = RemHead(&made)) AddTail(list, n);
  return count;
}

void FreeFontListQk(List* list) {
  if (!list) return;
  while (Node* n = RemHead(list)) FreeFont(reinterpret_cast<QkFont*>(n));
}

// ---------------------------------------------------------------------------------------
// Opening fonts and their outlines

namespace {

// Sizes and resolutions past these are taken as a damaged record, not a wish.
constexpr LONG kMaxSize = 10000;
constexpr LONG kMaxResolution = 100000;

// The records of a character's outline with the offset they were made for: a text tool asks
// for the same few characters again and again, and FreeType's load and walk is most of an
// outline's cost. Records are kept from the second time an offset is asked in a row, so
// outlines asked once each (at offsets of their own) cost no copy.
struct KeptOutline {
  uint64_t dx = 0, dy = 0;  // the offset's bits: -0.0 and 0.0 give different records
  std::vector<unsigned char> bytes;  // empty: none kept
  uint64_t askedDx = 0, askedDy = 0;  // the last offset asked that nothing kept served
  bool asked = false;
};
// At most this many bytes of records are kept per open font (a few hundred glyphs).
constexpr size_t kKeptOutlineBytes = 4u << 20;

// Each open font has a FreeType library of its own: no state is shared between fonts.
struct OpenFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  KeptOutline kept[256];
  size_t keptBytes = 0;
};

void FreeFace(OpenFace* open) {
  if (!open) return;
  if (open->face) FT_Done_Face(open->face);
  if (open->library) FT_Done_FreeType(open->library);
  delete open;
}

// Windows-1252 codes 128-159 (0: none); the others are Latin-1.
const unsigned short kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

unsigned long CharacterCode(UBYTE c) { return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c; }

// The records as they are made: FreeType's 26.6 points become pixels, y turned downwards.
// They go straight into the block handed out, sized beforehand for the most the outline can
// give (GetFontOutlineQk).
struct OutlineWriter {
  unsigned char* bytes = nullptr;
  size_t used = 0, capacity = 0;
  double dx = 0, dy = 0;
  double lastX = 0, lastY = 0;
  bool inContour = false;

  double X(const FT_Vector* v) const { return dx + v->x / 64.0; }
  double Y(const FT_Vector* v) const { return dy - v->y / 64.0; }
  template <size_t N>
  void Put(LONG kind, const double (&values)[N]) {
    constexpr size_t size = 8 + N * sizeof(double);
    if (capacity - used < size) throw std::bad_alloc();  // not reached: the size is a bound
    unsigned char* at = bytes + used;
    PutKind(at, kind);
    if constexpr (N > 0) memcpy(at + 8, values, N * sizeof(double));
    used += size;
  }
  void Put(LONG kind) {
    if (capacity - used < 8) throw std::bad_alloc();
    PutKind(bytes + used, kind);
    used += 8;
  }
  // The kind, then zeros to 8 bytes.
  static void PutKind(unsigned char* at, LONG kind) {
    unsigned char head[8] = {};
    memcpy(head, &kind, sizeof kind);
    memcpy(at, head, 8);
  }
  void Curve(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    Put(QK_OUTLINE_CURVE, {x, y, 3 * (c1x - lastX), 3 * (c1y - lastY), 3 * (x - c2x), 3 * (y - c2y)});
    lastX = x;
    lastY = y;
  }
};

int MoveTo(const FT_Vector* to, void* user) {
  auto* w = static_cast<OutlineWriter*>(user);
  if (w->inContour) w->Put(QK_OUTLINE_END_CONTOUR);
  w->lastX = w->X(to);
  w->lastY = w->Y(to);
  w->Put(QK_OUTLINE_MOVE, {w->lastX, w->lastY});
  w->inContour = true;
  return 0;
}

int LineTo(const FT_Vector* to, void* user) {
  auto* w = static_cast<OutlineWriter*>(user);
  w->lastX = w->X(to);
  w->lastY = w->Y(to);
  w->Put(QK_OUTLINE_LINE, {w->lastX, w->lastY});
  return 0;
}

// A quadratic segment is the cubic whose controls lie two thirds of the way to its control.
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* w = static_cast<OutlineWriter*>(user);
  const double cx = w->X(control), cy = w->Y(control), x = w->X(to), y = w->Y(to);
  w->Curve(w->lastX + 2.0 / 3.0 * (cx - w->lastX), w->lastY + 2.0 / 3.0 * (cy - w->lastY),
           x + 2.0 / 3.0 * (cx - x), y + 2.0 / 3.0 * (cy - y), x, y);
  return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* w = static_cast<OutlineWriter*>(user);
  w->Curve(w->X(c1), w->Y(c1), w->X(c2), w->Y(c2), w->X(to), w->Y(to));
  return 0;
}

// The outline walked as FT_Outline_Decompose walks it (no shift or delta), calling the same
// steps with the same points, without its callbacks: the walk is a good part of an outline's
// cost. Only contours that start on the curve, with well-formed tags, are walked here; false
// for anything else, before or after writing, and the caller hands the outline to FreeType's
// own walk instead.
bool WalkOutline(const FT_Outline& o, OutlineWriter* w) {
  const FT_Vector* points = o.points;
  const char* tags = o.tags;
  int first = 0;
  for (int n = 0; n < o.n_contours; ++n) {
    const int last = o.contours[n];
    if (last < first || last >= o.n_points || FT_CURVE_TAG(tags[first]) != FT_CURVE_TAG_ON) return false;
    const FT_Vector start = points[first];
    MoveTo(&start, w);
    bool closed = false;
    int i = first;
    while (i < last && !closed) {
      ++i;
      const int tag = FT_CURVE_TAG(tags[i]);
      if (tag == FT_CURVE_TAG_ON) {
        LineTo(&points[i], w);
      } else if (tag == FT_CURVE_TAG_CONIC) {
        FT_Vector control = points[i];
        for (;;) {
          if (i == last) {
            ConicTo(&control, &start, w);
            closed = true;
            break;
          }
          const FT_Vector& next = points[++i];
          const int nextTag = FT_CURVE_TAG(tags[i]);
          if (nextTag == FT_CURVE_TAG_ON) {
            ConicTo(&control, &next, w);
            break;
          }
          if (nextTag != FT_CURVE_TAG_CONIC) return false;
          // Two controls in a row meet halfway, in whole 26.6 units truncated, as FreeType's.
          const FT_Vector middle = {(control.x + next.x) / 2, (control.y + next.y) / 2};
          ConicTo(&control, &middle, w);
          control = next;
        }
      } else if (tag == FT_CURVE_TAG_CUBIC) {
        if (i + 1 > last || FT_CURVE_TAG(tags[i + 1]) != FT_CURVE_TAG_CUBIC) return false;
        i += 2;
        if (i <= last) {
          CubicTo(&points[i - 2], &points[i - 1], &points[i], w);
        } else {
          CubicTo(&points[i - 2], &points[i - 1], &start, w);
          closed = true;
        }
      } else {
        return false;
      }
    }
    if (!closed) LineTo(&start, w);
    first = last + 1;
  }
  return true;
}

}  // namespace

int OpenFontQk(QkFont* font, LONG style, LONG size, LONG xResolution, LONG yResolution) {
  if (!font || !font->file || size <= 0 || size > kMaxSize || xResolution <= 0 || yResolution <= 0 ||
      xResolution > kMaxResolution || yResolution > kMaxResolution)
    return 0;
  CloseFontQk(font);
  auto* open = new (std::nothrow) OpenFace;
  if (!open) return 0;
  if (FT_Init_FreeType(&open->library) != 0 ||
      FT_New_Face(open->library, font->file, font->faceIndex, &open->face) != 0 ||
      !FT_IS_SCALABLE(open->face) ||
      FT_Set_Char_Size(open->face, 0, (FT_F26Dot6)size * 64, (FT_UInt)xResolution, (FT_UInt)yResolution) != 0) {
    FreeFace(open);
    return 0;
  }
  // Character codes are looked up as Unicode.
  FT_Select_Charmap(open->face, FT_ENCODING_UNICODE);
  font->priv = open;
  font->openStyle = style;
  font->size = size;
  return 1;
}

void CloseFontQk(QkFont* font) {
  if (!font || !font->priv) return;
  FreeFace(static_cast<OpenFace*>(font->priv));
  font->priv = nullptr;
}

namespace {

FT_Face OpenFaceOf(QkFont* font) {
  auto* open = font ? static_cast<OpenFace*>(font->priv) : nullptr;
  return open ? open->face : nullptr;
}

FT_UInt GlyphOf(FT_Face face, UBYTE character) {
  const unsigned long code = CharacterCode(character);
  return code ? FT_Get_Char_Index(face, code) : 0;
}

// Font units to pixels across and down at the open size and resolution, unrounded.
double UnitsToPixelsX(FT_Face face, double units) { return units * (face->size->metrics.x_scale / 65536.0) / 64.0; }
double UnitsToPixelsY(FT_Face face, double units) { return units * (face->size->metrics.y_scale / 65536.0) / 64.0; }

}  // namespace

int GetCursorAdvanceQk(QkFont* font, UBYTE character, double* dx, double* dy) {
  double x = 0, y = 0;
  FT_Face face = OpenFaceOf(font);
  int ok = 0;
  if (face && character == '\n') {
    y = GetLineAdvanceQk(font);
    ok = 1;
  } else if (FT_UInt glyph = face ? GlyphOf(face, character) : 0) {
    // The designer's advance scaled, never the hinter's rounded one: glyphs are placed at
    // fractional positions and scaled with their objects.
    FT_Fixed units = 0;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &units) == 0) {
      x = UnitsToPixelsX(face, (double)units);
      ok = 1;
    }
  }
  if (dx) *dx = x;
  if (dy) *dy = y;
  return ok;
}

double GetKernQk(QkFont* font, UBYTE left, UBYTE right) {
  FT_Face face = OpenFaceOf(font);
  if (!face || !FT_HAS_KERNING(face)) return 0;
  const FT_UInt a = GlyphOf(face, left), b = GlyphOf(face, right);
  if (!a || !b) return 0;
  FT_Vector kern{};
  if (FT_Get_Kerning(face, a, b, FT_KERNING_UNSCALED, &kern) != 0) return 0;
  return UnitsToPixelsX(face, (double)kern.x);
}

double GetLineAdvanceQk(QkFont* font) {
  FT_Face face = OpenFaceOf(font);
  return face ? UnitsToPixelsY(face, (double)face->height) : 0;
}

LONG UnicodeToCp1252Qk(ULONG unicode) {
  if (unicode < 0x80 || (unicode >= 0xA0 && unicode <= 0xFF)) return (LONG)unicode;
  for (LONG i = 0; i < 32; ++i)
    if (kCp1252High[i] && kCp1252High[i] == unicode) return 0x80 + i;
  return -1;
}

namespace {

uint64_t Bits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

// A block of the caller's own holding the kept records; null when none are kept for the
// offset or memory runs out (*tried tells the two apart).
void* KeptCopy(const KeptOutline& k, double dx, double dy, bool* tried) {
  *tried = false;
  if (k.bytes.empty() || k.dx != Bits(dx) || k.dy != Bits(dy)) return nullptr;
  *tried = true;
  void* block = AllocMemoryQk(k.bytes.size(), 0);
  if (block) memcpy(block, k.bytes.data(), k.bytes.size());
  return block;
}

// Keeps the records just made for the character when the offset was also the last one asked
// (in place of any kept for another offset); else notes the offset. Memory running out only
// means they are made again next time.
void Keep(OpenFace* open, UBYTE character, double dx, double dy, const unsigned char* bytes, size_t size) {
  KeptOutline& k = open->kept[character];
  const bool again = k.asked && k.askedDx == Bits(dx) && k.askedDy == Bits(dy);
  k.asked = true;
  k.askedDx = Bits(dx);
  k.askedDy = Bits(dy);
  if (!again) return;
  const size_t others = open->keptBytes - k.bytes.size();
  if (others + size > kKeptOutlineBytes) return;
  try {
    k.bytes.assign(bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    k.bytes.clear();
  }
  k.dx = Bits(dx);
  k.dy = Bits(dy);
  open->keptBytes = others + k.bytes.size();
}

}  // namespace

void* GetFontOutlineQk(UBYTE character, QkFont* font, double dx, double dy) {
  auto* open = font ? static_cast<OpenFace*>(font->priv) : nullptr;
  if (!open) return nullptr;
  bool kept = false;
  void* copy = KeptCopy(open->kept[character], dx, dy, &kept);
  if (kept) return copy;
  const unsigned long code = CharacterCode(character);
  const FT_UInt glyph = code ? FT_Get_Char_Index(open->face, code) : 0;
  // A character the font lacks; a space has a glyph, only no contours.
  if (!glyph) return nullptr;
  // Unhinted: the outline the text shapes scale and turn is the designer's.
  if (FT_Load_Glyph(open->face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0 ||
      open->face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
    return nullptr;
  const FT_Outline& outline = open->face->glyph->outline;
  // Every segment ends at a point or between two controls (at most one a point, and the
  // closing one of each contour) and is at most a curve's 56 bytes; a contour adds its move
  // and its end, the outline its end.
  const size_t points = (size_t)std::max<int>(outline.n_points, 0), contours = (size_t)std::max<int>(outline.n_contours, 0);
  OutlineWriter w;
  w.capacity = (points + contours) * 56 + contours * (24 + 8) + 8;
  w.bytes = static_cast<unsigned char*>(AllocMemoryQk(w.capacity, 0));
  if (!w.bytes) return nullptr;
  w.dx = dx;
  w.dy = dy;
  const FT_Outline_Funcs funcs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  try {
    if (!WalkOutline(outline, &w)) {
      w.used = 0;
      w.inContour = false;
      w.lastX = w.lastY = 0;
      if (FT_Outline_Decompose(&open->face->glyph->outline, &funcs, &w) != 0) {
        FreeMemoryQk(w.bytes);
        return nullptr;
      }
    }
    if (w.inContour) w.Put(QK_OUTLINE_END_CONTOUR);
    w.Put(QK_OUTLINE_END);
  } catch (const std::bad_alloc&) {
    FreeMemoryQk(w.bytes);
    return nullptr;
  }
  Keep(open, character, dx, dy, w.bytes, w.used);
  return w.bytes;
}
