/*
 * Lets the user type text straight onto the picture, holding the typed characters as loose glyphs
 * until they are committed as objects. Keys edit a linked list of characters; Relayout then works
 * out pen positions, RedrawChanged repairs and redraws the affected pixels, and the cursor moves
 * to the insertion point. CreateTextObjects turns the list into one group per word and empties it,
 * when a click sets a new start, the current document or time changes, or the tool is destroyed.
 * One class serves both painting into the frame and adding to the selection mask, as its selection
 * member decides. Commits land in CurrentDocument, so callers switch that variable when the text
 * belongs elsewhere.
 */
#include "tools/text.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/changes.h"
#include "core/globals.h"
#include "core/reports.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/rendercache.h"
#include "document/undo.h"
#include "engine/clonesource.h"
#include "engine/dirtyrect.h"
#include "engine/masks.h"
#include "objects/shape.h"
#include "objects/text.h"
#include "palettes/paintcolors.h"
#include "tools/tools_strings.h"
#include "view/docwindow.h"
#include "view/overlay.h"

// The negative position marks a record never placed; the constructor replaces it with a point in
// the frame. From then on the record keeps cursor, font, size and justification from one tool
// object to the next.
const TextToolSettings DefaultTextSettings = {{-100, -100}, nullptr, 70, TEXT_JUSTIFY_LEFT};
TextToolSettings TextSettings = DefaultTextSettings;
// A separate record, so the selection variant keeps its own font, size and cursor. TextAntiAlias
// below is shared by both.
TextToolSettings TextSelectSettings = DefaultTextSettings;
LONG TextAntiAlias = 1;

namespace {

// The document flag of pending characters (the Delete command offers its key to the tool).
constexpr ULONG kTextPending = DOC_POLYGON_GESTURE;
// What makes pending glyphs take the paint settings again: draw mode, paint source, the
// foreground colour, the other Modes settings, appearance, stacking order, channel mode.
constexpr ULONG kPaintChanges = 0x8b170;

// Lists end in a sentinel whose successor is null, so a head without a successor means an empty
// list. The casts in these helpers need node to stay the first field of TextChar.
TextChar* First(const MinList* list) {
  MinNode* n = list->mlh_Head;
  return n && n->mln_Succ ? reinterpret_cast<TextChar*>(n) : nullptr;
}
TextChar* Next(const TextChar* c) {
  MinNode* n = c->node.mln_Succ;
  return n && n->mln_Succ ? reinterpret_cast<TextChar*>(n) : nullptr;
}
// The mirror case: the sentinel before the first character has a null predecessor.
TextChar* Previous(const TextChar* c) {
  MinNode* n = c->node.mln_Pred;
  return n && n->mln_Pred ? reinterpret_cast<TextChar*>(n) : nullptr;
}
TextChar* Last(const MinList* list) {
  MinNode* n = list->mlh_TailPred;
  return n && n->mln_Pred ? reinterpret_cast<TextChar*>(n) : nullptr;
}
// The next (previous) character not deleted.
TextChar* NextLive(const TextChar* c) {
  // Deleted characters stay linked until RedrawChanged has restored the pixels under them, so
  // editing and layout must step with the Live versions and not with Next or Previous.
  TextChar* n = Next(c);
  while (n && (n->flags & TEXT_CHAR_DELETED)) n = Next(n);
  return n;
}
TextChar* PreviousLive(const TextChar* c) {
  TextChar* p = Previous(c);
  while (p && (p->flags & TEXT_CHAR_DELETED)) p = Previous(p);
  return p;
}
TextChar* FirstLive(const MinList* list) {
  TextChar* c = First(list);
  return c && (c->flags & TEXT_CHAR_DELETED) ? NextLive(c) : c;
}
TextChar* LastLive(const MinList* list) {
  TextChar* c = Last(list);
  return c && (c->flags & TEXT_CHAR_DELETED) ? PreviousLive(c) : c;
}

bool IsBreak(UBYTE c) { return c == ' ' || c == '\n'; }

double JustificationFactor(LONG justification) {
  return justification == TEXT_JUSTIFY_CENTRE ? 0.5 : justification == TEXT_JUSTIFY_RIGHT ? 1.0 : 0.0;
}

// Rectangles are x, y, width, height. Empty ones meet nothing, and touching edges do not count: x
// 0 with width 10 does not meet x 10, because 10 < 10 fails.
bool Intersect(const LONG a[4], const LONG b[4]) {
  if (a[2] <= 0 || a[3] <= 0 || b[2] <= 0 || b[3] <= 0) return false;
  return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}

QkRect RectOf(const LONG r[4]) { return QkRect{r[0], r[1], r[2], r[3]}; }

QkFont* FirstFont() {
  Node* n = FontList.lh_Head;
  return n && n->ln_Succ ? reinterpret_cast<QkFont*>(n) : nullptr;
}

// The justification buttons' pictures: four lines of text set left, centre or right, dark on
// the background, light on dark while pressed.
enum : LONG { kJustifyPictureSize = 16 };
// Returns null when the bitmap cannot be allocated. With no environment to ask, a fixed colour
// serves as the background.
QkNativeBitmap* DrawJustification(LONG justification, bool pressed) {
  QkNativeBitmap* b = AllocNativeBitmapQk(kJustifyPictureSize, kJustifyPictureSize, 32);
  if (!b) return nullptr;
  const QkEnvironment* env = GetEnvironmentQk();
  const ULONG background = env ? env->colorTable[13] : 0xD4D0C8;
  const ULONG back = pressed ? 0x404040 : background, ink = pressed ? 0xFFFFFF : 0x202020;
  auto put = [b](LONG x, LONG y, ULONG rgb) {
    // Four bytes a pixel, the low byte of rgb first, with the fourth byte held at 0xFF.
    UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
    p[0] = (UBYTE)rgb, p[1] = (UBYTE)(rgb >> 8), p[2] = (UBYTE)(rgb >> 16), p[3] = 0xFF;
  };
  for (LONG y = 0; y < kJustifyPictureSize; ++y)
    for (LONG x = 0; x < kJustifyPictureSize; ++x) put(x, y, back);
  const LONG lengths[4] = {12, 8, 12, 6};
  for (LONG line = 0; line < 4; ++line) {
    const LONG n = lengths[line], y = 3 + line * 3;
    // Two pixels stay free at either side: the line of 8 starts at 2 for left, at 14 - 8 = 6 for
    // right and at (16 - 8) / 2 = 4 for centre.
    const LONG x0 = justification == TEXT_JUSTIFY_LEFT ? 2 : justification == TEXT_JUSTIFY_RIGHT ? 14 - n : (16 - n) / 2;
    for (LONG x = x0; x < x0 + n; ++x) put(x, y, ink);
  }
  return b;
}

QkNativeBitmap* JustificationPicture(LONG justification, bool pressed) {
  static QkNativeBitmap* pictures[3][2] = {};
  static bool made[3][2] = {};
  if (justification < 0 || justification > 2) return nullptr;
  if (!made[justification][pressed]) {
    // Set before drawing, so a failed allocation is remembered as a null picture and not tried
    // again on later calls.
    made[justification][pressed] = true;
    pictures[justification][pressed] = DrawJustification(justification, pressed);
  }
  return pictures[justification][pressed];
}

}  // namespace

// --- Construction -----------------------------------------------------------------------------

TextTool::TextTool() : TextTool(TOOL_TEXT, &TextSettings, 0) {}
TextSelectTool::TextSelectTool() : TextTool(TOOL_TEXT_SELECT, &TextSelectSettings, 1) {}

TextTool::TextTool(LONG n, TextToolSettings* record, LONG selectionGlyphs)
    : Tool(n), settings(record), selection(selectionGlyphs) {
  flags = ToolTable[n].flags;
  options = record;
  NewList(&characters);
  // A tool made while the option gadgets are being built stops here, with no font opened and no
  // listener registered. The destructor tests the same flag, so it must have the same value at
  // both ends of the object's life.
  if (BuildingToolOptions) return;
  // 1. A first start places the cursor at the title-safe inset of the frame.
  Document* d = CurrentDocument;
  if (d && (record->position[0] < 0 || record->position[1] < 0)) {
    // The inset is half of what lies outside the title-safe area. A TitleSafeSize of 80 gives 0.1,
    // so a 640 by 480 frame with size 70 gets the cursor at 64, 118. The size is added because
    // position is the baseline, the foot of the cursor.
    double f = (100.0 - TitleSafeSize) / 200.0;
    if (!(f >= 0.0 && f <= 1.0)) f = 0.2;
    record->position[0] = d->width * f;
    record->position[1] = d->height * f + record->size;
  }
  // start anchors the first line and is what Relayout measures from, while settings->position
  // travels with the cursor as text is typed.
  start[0] = record->position[0];
  start[1] = record->position[1];
  if (!record->font) record->font = FirstFont();
  OpenFont();
  if (QkEnvironment* env = GetEnvironmentQk()) env->textEntry = 1;
  document = d;
  // Registered last, since Listen relies on the font and document set above.
  listener = AddChangeListener(Listen, this, 0);
}

TextTool::~TextTool() {
  // 12.
  if (BuildingToolOptions) return;
  // Goes before the commit below, which dispatches changes: Listen must not run on a tool that is
  // being destroyed.
  RemoveChangeListener(listener);
  listener = nullptr;
  if (Pending()) {
    Document* own = document;
    // Pending text belongs to the document it was typed in. If that one has been closed, or no
    // document is current, the glyphs are discarded.
    if (!CurrentDocument || !IsOpenDocument(own)) {
      FreeCharacters();
    } else {
      Document* current = CurrentDocument;
      // CreateTextObjects works on CurrentDocument, so the owner is made current just for the
      // call.
      CurrentDocument = own;
      CreateTextObjects(this, 1);
      CurrentDocument = current;
    }
  }
  if (settings->font) CloseFontQk(settings->font);
  EraseCursor();
  if (QkEnvironment* env = GetEnvironmentQk()) env->textEntry = 0;
}

void TextTool::OpenFont() {
  QkFont* font = settings->font;
  if (!font) return;
  // Glyphs come out stretched for the document's pixels.
  const double aspect = CurrentDocument ? CurrentPixelAspect() : 1.0;
  // Horizontal resolution shrinks as pixels get wider: an aspect of 2 gives 36 against 72 down,
  // and 1.1 gives 65 after truncation. A change of document therefore means opening the font
  // again, which Listen does.
  const LONG across = (LONG)std::trunc(72.0 / (aspect > 0 ? aspect : 1.0));
  if (!OpenFontQk(font, 0, settings->size, across, 72)) DebugTraceQk("the font %s cannot be opened", font->node.ln_Name);
}

// Null when the current window shows some other document, so the cursor is not drawn over a
// picture the text does not belong to.
DocumentWindow* TextTool::Window() const {
  DocumentWindow* w = CurrentDocumentWindow;
  return w && w->document == CurrentDocument ? w : nullptr;
}

void TextTool::FreeCharacters() {
  while (MinNode* n = RemHead(&characters)) {
    auto* c = reinterpret_cast<TextChar*>(n);
    // Frees just the glyphs still held here. CreateTextObjects sets c->glyph to null once a group
    // has taken one, which keeps it from being freed with its character.
    FreeObjectNode(c->glyph);
    FreeMemoryQk(c);
  }
  current = nullptr;
  // The document may have been closed in the meantime, so it is looked up as open before its flags
  // are touched.
  if (document && IsOpenDocument(document)) document->flags &= ~kTextPending;
}

// --- The text cursor ---------------------------------------------------------------------------

void TextTool::EraseCursor() { OverlayErase(Window(), OVERLAY_TOOL_FEEDBACK, 1); }

void TextTool::DrawCursor() {
  // 8.
  DocumentWindow* w = Window();
  if (!w) return;
  OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
  // The cursor is a bar from the baseline up by the font size. Each end goes through the view
  // transform, so its length follows the view's scale.
  double x0 = settings->position[0], y0 = settings->position[1] - settings->size;
  double x1 = settings->position[0], y1 = settings->position[1];
  ViewTransformPoint(w, &x0, &y0);
  ViewTransformPoint(w, &x1, &y1);
  if (OverlayBegin(w, OVERLAY_TOOL_FEEDBACK, 0, nullptr)) {
    OverlayLineContrast(std::trunc(x0), std::trunc(y0), std::trunc(x1), std::trunc(y1), 0);
    OverlayEnd();
  }
  ViewFlushDirtyRect(w);
  // Restarts the count in Idle, so the cursor stays visible for a full phase after a key or a
  // move.
  blink = 0;
}

// Dragging moves just the cursor. start and the pending characters wait for MouseUp, so earlier
// text is not pulled along.
void TextTool::MouseDown(Document*, double x, double y, ULONG) {
  // 2.
  settings->position[0] = x;
  settings->position[1] = y;
  DrawCursor();
  dragging = 1;
}

void TextTool::MouseMove(Document*, double x, double y, ULONG) {
  if (!dragging) return;
  settings->position[0] = x;
  settings->position[1] = y;
  DrawCursor();
}

void TextTool::MouseUp(Document*, double, double, ULONG) {
  if (!dragging) return;
  dragging = 0;
  start[0] = settings->position[0];
  start[1] = settings->position[1];
  // Null means the insertion point after the last character.
  current = nullptr;
  // Cleared before the commit, because CreateTextObjects drops the selection when this is set and
  // nothing is pending; a plain click to place the cursor must not do that.
  selectionTouched = 0;
  // What was typed before stays where it was typed.
  CreateTextObjects(this, 1);
  DrawCursor();
}

void TextTool::Idle(Document*, double, double, ULONG) {
  // 3.
  if (!Window() || settings->position[0] < 0 || settings->position[1] < 0) return;
  // Counted from the last DrawCursor: the tenth call erases the cursor and the twentieth draws it
  // again, which resets the count.
  ++blink;
  if (blink == 10) {
    EraseCursor();
  } else if (blink >= 20) {
    DrawCursor();
  }
}

// --- Layout ---------------------------------------------------------------------------------

double TextTool::LineWidth(const TextChar* first) const {
  // Stops before the newline and gives 0 for null or an empty line. It adds up the same horizontal
  // terms as Relayout (offset, kerning, advance), so the two must change together or centred and
  // right-set lines will be misplaced.
  double width = 0;
  const TextChar* previous = nullptr;
  for (const TextChar* c = first; c; c = NextLive(c)) {
    if (c->flags & TEXT_CHAR_DELETED) continue;
    if (c->character == '\n') break;
    width += c->offsetX + c->advanceX;
    if (previous) width += GetKernQk(settings->font, previous->character, c->character);
    previous = c;
  }
  return width;
}

// Measures once per line, at the first live character after each newline. Empty lines count as 0,
// and so does an empty text.
double TextTool::LongestLine() const {
  double longest = 0;
  bool lineStart = true;
  for (const TextChar* c = FirstLive(&characters); c; c = NextLive(c)) {
    if (lineStart) longest = std::fmax(longest, LineWidth(c));
    lineStart = c->character == '\n';
  }
  return longest;
}

// Walks a pen through the live characters and shifts the glyphs that are out of place, flagging
// them for RedrawChanged. Nothing is drawn here.
void TextTool::Relayout() {
  // 6.
  const double factor = JustificationFactor(settings->justification);
  const double x0 = start[0], y0 = start[1];
  TextChar* first = FirstLive(&characters);
  double penX = x0 - factor * LineWidth(first), penY = y0;
  const TextChar* previous = nullptr;
  for (TextChar* c = first; c; c = NextLive(c)) {
    if (c->character == '\n') {
      // A newline records where its line ends, which is where the cursor stands when the newline
      // is the current character.
      c->x = penX, c->y = penY;
      penX = x0 - factor * LineWidth(NextLive(c));
      penY += GetLineAdvanceQk(settings->font);
      // Kerning does not reach across a line break.
      previous = nullptr;
      continue;
    }
    penX += c->offsetX + (previous ? GetKernQk(settings->font, previous->character, c->character) : 0.0);
    // penY is not brought back after an offset, so a character nudged up or down takes the rest of
    // the text with it, later lines included.
    penY += c->offsetY;
    const double dx = penX - c->x, dy = penY - c->y;
    // Shifts of up to half a pixel are left alone, sparing a redraw. The pen keeps its exact
    // value, so the tolerated differences do not add up along the line.
    if (std::fabs(dx) > 0.5 || std::fabs(dy) > 0.5) {
      if (c->glyph && c->glyph->shape) {
        double px, py;
        c->glyph->shape->GetPosition(&px, &py);
        // The shape moves by the difference and is not set to the pen position, since its own
        // position also includes its pivot and reference point.
        c->glyph->shape->SetPosition(px + dx, py + dy);
      }
      c->flags |= TEXT_CHAR_REDRAW;
      c->x = penX, c->y = penY;
    }
    penX += c->advanceX;
    penY += c->advanceY;
    previous = c;
  }
}

// Works in a fixed order: spread the redraw flags, restore the background, free deleted
// characters, render the flagged ones, then flush the joined area to the view.
void TextTool::RedrawChanged() {
  // 5.
  Document* d = CurrentDocument;
  if (!d) return;
  EnsureWorkBuffers(d);
  // What a changed character's old drawing overlapped is drawn again with it.
  for (bool grew = true; grew;) {
    // Repeats until no flag is added, as overlap passes from glyph to glyph. If A overlaps B and B
    // overlaps C, changing A restores the pixels under B, and that cuts into C, so C must be drawn
    // again as well.
    grew = false;
    for (TextChar* m = First(&characters); m; m = Next(m)) {
      if (!(m->flags & TEXT_CHAR_REDRAW)) continue;
      for (TextChar* o = First(&characters); o; o = Next(o))
        if (!(o->flags & TEXT_CHAR_REDRAW) && Intersect(o->drawn, m->drawn)) {
          o->flags |= TEXT_CHAR_REDRAW;
          grew = true;
        }
    }
  }
  QkRect total{0, 0, 0, 0};
  for (TextChar* c = First(&characters); c; c = Next(c)) {
    // A character not yet drawn has an empty rectangle, so there is nothing to restore for it.
    if (!(c->flags & TEXT_CHAR_REDRAW) || c->drawn[2] <= 0 || c->drawn[3] <= 0) continue;
    const QkRect r = RectOf(c->drawn);
    if (selection) {
      // The restore call takes its area from the document's dirty rectangle: renderDirty for the
      // mask, displayDirty for the frame.
      d->renderDirty = r;
      RestoreMaskBufferRect();
    } else {
      d->displayDirty = r;
      RestoreFrameBufferRect();
    }
    total = UnionRect(total, r);
  }
  // Deleted characters go once the frame under them is back.
  for (TextChar* c = First(&characters); c;) {
    TextChar* next = Next(c);
    if (c->flags & TEXT_CHAR_DELETED) {
      // Keeps the insertion point off memory about to be freed, moving it to the next live
      // character or, with none left, to the end.
      if (current == c) current = NextLive(c);
      Remove(&c->node);
      FreeObjectNode(c->glyph);
      FreeMemoryQk(c);
    }
    c = next;
  }
  for (TextChar* c = First(&characters); c; c = Next(c)) {
    if (!(c->flags & TEXT_CHAR_REDRAW)) continue;
    c->flags &= ~TEXT_CHAR_REDRAW;
    if (!c->glyph || !c->glyph->shape) {
      // Spaces and newlines have no glyph; an empty rectangle keeps them out of later overlap
      // tests.
      c->drawn[0] = c->drawn[1] = c->drawn[2] = c->drawn[3] = 0;
      continue;
    }
    // Emptied before each glyph, so that what Render leaves in the dirty rectangle is the area of
    // this glyph alone. It is stored in drawn for the next restore.
    ResetDirtyRects();
    c->glyph->shape->Render(TOOL_NO_BUDGET, 0);
    const QkRect r = selection ? d->renderDirty : d->displayDirty;
    c->drawn[0] = r.x, c->drawn[1] = r.y, c->drawn[2] = r.width, c->drawn[3] = r.height;
    total = UnionRect(total, r);
    // Noted for CreateTextObjects, which deselects when it finds this set and no text pending.
    if (HasActiveSelection(d)) selectionTouched = 1;
  }
  // Nothing was restored or rendered, so the view needs no update.
  if (IsEmptyRect(total)) return;
  ResetDirtyRects();
  if (selection) {
    d->renderDirty = total;
    d->flags &= ~DOC_MARQUEE_OFF;
  } else {
    d->displayDirty = total;
  }
  // total joins old and new areas, so a glyph that moved is updated both where it was and where it
  // is.
  FlushDirtyRects(d);
}

// --- Typing -----------------------------------------------------------------------------------

TextChar* TextTool::Insert(UBYTE character) {
  auto* c = static_cast<TextChar*>(AllocMemoryQk(sizeof(TextChar), 1));
  if (!c) return nullptr;
  c->character = character;
  // Starts at the cursor; Relayout corrects this later and moves the glyph by the same difference.
  c->x = settings->position[0];
  c->y = settings->position[1];
  c->flags = TEXT_CHAR_REDRAW;
  // The new character goes before current, which does not change, so further typing continues in
  // order. When current is the first node its predecessor is the list's sentinel, and null is
  // passed instead, which puts the new node at the head.
  if (current) {
    MinNode* before = current->node.mln_Pred;
    ::Insert(&characters, &c->node, before && before->mln_Pred ? before : nullptr);
  } else {
    AddTail(&characters, &c->node);
  }
  if (character == '\n') {
    c->advanceY = GetLineAdvanceQk(settings->font);
  } else {
    GetCursorAdvanceQk(settings->font, character, &c->advanceX, &c->advanceY);
  }
  return c;
}

bool TextTool::TypeCharacter(UBYTE character) {
  QkFont* font = settings->font;
  if (!font) return false;
  // A font not open at this point is opened before its outlines are needed.
  if (!font->priv) OpenFont();
  const char name[2] = {(char)character, 0};
  ObjectNode* object = CreateDetachedObjectNode(name, 0);
  if (!object) return false;
  if (selection) object->flags |= OBJECT_SELECTION;
  const ULONG shapeFlags = 0x100006 | (TextAntiAlias ? SHAPE_ANTIALIAS : 0u) | (selection ? SHAPE_SELECT_ADD : 0u);
  auto* shape = new TextShape(object, shapeFlags);
  // The outline is made before the character is linked, so a character the font cannot supply
  // leaves the list as it was.
  if (!shape || !shape->SetOutline(character, font)) {
    FreeObjectNode(object);
    return false;
  }
  TextChar* c = Insert(character);
  if (!c) {
    FreeObjectNode(object);
    return false;
  }
  c->glyph = object;
  RefreshObjectNode(object, 0);
  // The glyph's origin (its pen position on the baseline) at the character's position.
  double px, py;
  shape->GetPivot(&px, &py);
  // SetPosition places the pivot, so the pivot and the reference offset are added to bring the
  // glyph's origin onto the pen position. ApplyPaintSettings repeats the same sum.
  shape->SetPosition(c->x + shape->referenceX + px, c->y + shape->referenceY + py);
  return true;
}

// Returns 1 when the key was used, 0 to leave it to others. Key(0, 0, 0) types nothing and serves
// as a refresh: it falls through to the layout, redraw and cursor steps at the end.
LONG TextTool::Key(LONG value, LONG code, ULONG q) {
  // 4.
  Document* d = CurrentDocument;
  if (!d || (q & QK_QUAL_TEXT_ELSEWHERE)) return 0;
  const QkEnvironment* env = GetEnvironmentQk();
  // The input method owns Backspace and Return while it composes.
  const bool editKeysAct = !env || !env->textEntry || !env->textComposing;
  // Ctrl or Meta with an arrow nudges by one unit and does not move the insertion point; any other
  // key with them is handed back.
  if (q & (QK_QUAL_META | QK_QUAL_CTRL)) {
    double dx = 0, dy = 0;
    switch (code) {
      case QK_KEY_LEFT: dx = -1; break;
      case QK_KEY_RIGHT: dx = 1; break;
      case QK_KEY_UP: dy = -1; break;
      case QK_KEY_DOWN: dy = 1; break;
      default: return 0;
    }
    if (current) {
      // The offset adds up over repeated presses and is applied by Relayout, so the characters
      // after it on the line shift too.
      current->offsetX += dx, current->offsetY += dy;
    } else {
      // Past the last character the whole text moves.
      settings->position[0] += dx, settings->position[1] += dy;
      if (Pending()) start[0] += dx, start[1] += dy;
    }
    // With no text pending, the anchor follows the cursor, so the first character starts where the
    // cursor stands.
    if (!Pending()) start[0] = settings->position[0], start[1] = settings->position[1];
  } else {
    if (!Pending()) start[0] = settings->position[0], start[1] = settings->position[1];
    // Control codes and Delete (0x7f) fall below to the switch on code.
    if (value >= 0x20 && value != 0x7f) {
      // A typed character: Unicode from the keyboard or an input method (with Alt it is a
      // shortcut the program did not bind, not text).
      if (q & QK_QUAL_ALT) return 0;
      if (value == ' ') {
        // A space gets an advance but no glyph; CreateTextObjects later ends a word at it.
        Insert(' ');
      } else {
        const LONG c = UnicodeToCp1252Qk((ULONG)value);
        if (c < 0x20) {
          // Text objects hold Windows-1252: anything else is refused, never stored as
          // something else.
          BeepQk();
          return 1;
        }
        // A character the font has no glyph for is not typed either.
        if (!TypeCharacter((UBYTE)c)) {
          BeepQk();
          return 1;
        }
      }
    } else {
      switch (code) {
        case 0: break;
        case QK_KEY_LEFT:
          // From past the end, Left steps onto the last character. At the first character there is
          // no previous one and the cursor stays.
          if (!current) current = LastLive(&characters);
          else if (TextChar* p = PreviousLive(current)) current = p;
          break;
        case QK_KEY_RIGHT:
          if (current) current = NextLive(current);
          break;
        case QK_KEY_UP:
        case QK_KEY_DOWN: {
          // Lines are numbered by the newlines before them (a newline belongs to the line it
          // ends); the cursor past the last character is on the last line.
          LONG cursorLine = 0, lines = 0;
          for (TextChar* c = FirstLive(&characters); c; c = NextLive(c)) {
            if (c == current) cursorLine = lines;
            if (c->character == '\n') ++lines;
          }
          if (!current) cursorLine = lines;
          const LONG target = cursorLine + (code == QK_KEY_UP ? -1 : 1);
          // Up on the first line or Down on the last changes nothing. For "ab", newline, "cd" with
          // the cursor at the end, lines and cursorLine are 1: Up gives target 0, Down gives 2 and
          // stops here.
          if (target < 0 || target > lines) break;
          const double x = settings->position[0];
          TextChar* best = nullptr;
          double bestDistance = 1e300;
          LONG line = 0;
          for (TextChar* c = FirstLive(&characters); c; c = NextLive(c)) {
            // Picks the character on the target line nearest in x to the cursor. The line's
            // newline takes part too, so the cursor can land at the line's end.
            if (line == target && std::fabs(c->x - x) < bestDistance) best = c, bestDistance = std::fabs(c->x - x);
            if (c->character == '\n') ++line;
          }
          if (target == lines) {
            // The last line also ends after its last character.
            TextChar* last = LastLive(&characters);
            const double end = !last ? start[0] : last->character == '\n' ? start[0] : last->x + last->advanceX;
            // On an empty last line bestDistance is still 1e300, so the end wins and current
            // becomes null. On a tie the character is kept.
            if (std::fabs(end - x) < bestDistance) best = nullptr;
          }
          current = best;
          break;
        }
        case QK_KEY_DELETE:
          if (current) {
            // Only marked here. RedrawChanged needs its drawn rectangle to restore the picture
            // before freeing it.
            current->flags |= TEXT_CHAR_DELETED | TEXT_CHAR_REDRAW;
            current = NextLive(current);
          }
          break;
        case QK_KEY_BACKSPACE: {
          if (!editKeysAct) return 0;
          // current stays where it is; with the cursor past the end, the last live character goes.
          TextChar* before = current ? PreviousLive(current) : LastLive(&characters);
          if (before) before->flags |= TEXT_CHAR_DELETED | TEXT_CHAR_REDRAW;
          break;
        }
        case QK_KEY_RETURN:
        case QK_KEY_ENTER:
          if (!editKeysAct) return 0;
          Insert('\n');
          break;
        case QK_KEY_ESCAPE:
          // The tool goes (committing the text) as Edit Objects comes.
          SetCurrentTool(TOOL_EDIT_OBJECTS);
          // Leaves at once, without the steps below, since the tool may no longer exist after the
          // switch.
          return 1;
        default: return 0;
      }
    }
  }
  Relayout();
  if (Pending()) {
    d->flags |= kTextPending;
    // Remembers the owner, so that a later commit reaches this document even when another has
    // become current.
    document = d;
  }
  OverlayErase(Window(), OVERLAY_TOOL_FEEDBACK, 0);
  RedrawChanged();
  // The cursor stands before the current character, else after the last.
  if (current) {
    settings->position[0] = current->x, settings->position[1] = current->y;
  } else if (TextChar* last = LastLive(&characters)) {
    if (last->character == '\n') {
      // A new line begins at the start, set as the justification sets an empty line.
      settings->position[0] = start[0], settings->position[1] = last->y + last->advanceY;
    } else {
      settings->position[0] = last->x + last->advanceX, settings->position[1] = last->y + last->advanceY;
    }
  } else {
    settings->position[0] = start[0], settings->position[1] = start[1];
  }
  // RedrawChanged may have freed the last pending character, so the flag is tested again after it.
  if (!Pending()) d->flags &= ~kTextPending;
  DrawCursor();
  return 1;
}

// --- Paint settings --------------------------------------------------------------------------

void TextTool::ApplyPaintSettings() {
  // 10.
  SuspendChanges();
  QkFont* font = settings->font;
  double fore[4], back[4];
  GetForegroundColor(fore);
  GetBackgroundColor(back);
  for (TextChar* c = First(&characters); c; c = Next(c)) {
    // Spaces and newlines are measured before the glyph test below skips them, or they would keep
    // the old font's spacing.
    if (c->character == ' ') GetCursorAdvanceQk(font, ' ', &c->advanceX, &c->advanceY);
    if (c->character == '\n') c->advanceY = GetLineAdvanceQk(font);
    if (!c->glyph || !c->glyph->shape) continue;
    auto* s = static_cast<TextShape*>(c->glyph->shape);
    if (selection) s->flags |= SHAPE_SELECT_ADD;
    if (TextAntiAlias) s->flags |= SHAPE_ANTIALIAS;
    else s->flags &= ~SHAPE_ANTIALIAS;
    s->SetOutline(c->character, font);
    s->SetForeColor(fore);
    s->SetBackColor(back);
    s->SetOpacity(PaintOpacity);
    s->SetDrawMode(CurrentDrawMode);
    if (PreserveTransparency) s->flags |= SHAPE_PRESERVE_TRANSPARENCY;
    else s->flags &= ~SHAPE_PRESERVE_TRANSPARENCY;
    s->SetDrawModePressure(DrawModeStrength);
    s->SetChannelMode(GetCurrentChannelMode());
    s->SetPaintSource(PaintSource);
    if (CurrentCloneSettings.sourceDocument)
      s->SetCloneSource(CurrentCloneSettings.sourceDocument, CurrentCloneSettings.sourceX, CurrentCloneSettings.sourceY);
    GetCursorAdvanceQk(font, c->character, &c->advanceX, &c->advanceY);
    double px, py;
    // Read after SetOutline, as a new font or size can change the pivot and reference point.
    s->GetPivot(&px, &py);
    s->SetPosition(c->x + s->referenceX + px, c->y + s->referenceY + py);
    c->flags |= TEXT_CHAR_REDRAW;
  }
  ResumeChanges();
}

void TextTool::Listen(ULONG changes, void* self) {
  // 9.
  auto* t = static_cast<TextTool*>(self);
  if (BuildingToolOptions) return;
  // Parked under a view tool, the tool leaves the keys to their commands until it is back.
  if (changes & CHANGE_TOOL)
    if (QkEnvironment* env = GetEnvironmentQk()) env->textEntry = CurrentTool == t ? 1 : 0;
  // Text is committed before the tool turns to another document or time. With its owner closed it
  // is dropped instead.
  if (changes & (CHANGE_CURRENT_DOCUMENT | CHANGE_CURRENT_TIME)) {
    if (t->Pending()) {
      Document* own = t->document;
      if (!IsOpenDocument(own)) {
        t->FreeCharacters();
      } else {
        Document* current = CurrentDocument;
        CurrentDocument = own;
        // Object changes are announced just when the owner is still the current document.
        CreateTextObjects(t, own == current ? 1 : 0);
        CurrentDocument = current;
      }
    }
    if (t->settings->font) CloseFontQk(t->settings->font);
    t->OpenFont();
    t->document = CurrentDocument;
    // No pending text is left to repaint, so paint changes in the same call need no handling.
    return;
  }
  // Key works on CurrentDocument, so this waits for the glyphs' own document to be the current
  // one.
  if ((changes & kPaintChanges) && t->Pending() && CurrentDocument == t->document) {
    t->ApplyPaintSettings();
    t->Key(0, 0, 0);
  }
}

// --- Options ------------------------------------------------------------------------------------

void TextTool::BuildOptions() {
  // Gadget ids take 50 numbers per tool; OptionsEvent subtracts the same base.
  const LONG base = number * 50;
  // The fonts by the names a text object stores.
  LONG count = 0, chosen = 1;
  for (Node* n = FontList.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    ++count;
    if (reinterpret_cast<QkFont*>(n) == settings->font) chosen = count;
  }
  Node* nodes = count ? static_cast<Node*>(AllocMemoryQk(sizeof(Node) * (size_t)count, 1)) : nullptr;
  char** texts = count ? static_cast<char**>(AllocMemoryQk(sizeof(char*) * (size_t)count, 1)) : nullptr;
  List list;
  NewList(&list);
  if (nodes && texts) {
    LONG i = 0;
    for (Node* n = FontList.lh_Head; n && n->ln_Succ; n = n->ln_Succ, ++i) {
      texts[i] = DuplicateString(StoredFontName(reinterpret_cast<QkFont*>(n)));
      // Without a copied name the node's own name is used, so the entry is not lost and the
      // numbering holds.
      nodes[i].ln_Name = texts[i] ? texts[i] : n->ln_Name;
      AddTail(&list, &nodes[i]);
    }
  }
  const double font = chosen;
  const TagItem fontTags[] = {{QK_TAG_ITEM_LIST, QkTagValue(&list)}, {QK_TAG_VALUE, QkTagValue(&font)},
                              {QK_TAG_CHARS_WIDE, 16}, {TAG_DONE, 0}};
  AddGadgetQk(base + TEXT_OPTION_FONT, QK_POS_FIRST, 0, QK_GK_POPUP, 3, QK_STR(STR_TEXT_FONT), fontTags);
  for (LONG i = 0; texts && i < count; ++i) FreeMemoryQk(texts[i]);
  FreeMemoryQk(texts);
  FreeMemoryQk(nodes);
  const double size = settings->size;
  const TagItem sizeTags[] = {{QK_TAG_VALUE, QkTagValue(&size)}, {QK_TAG_MINIMUM, 1}, {QK_TAG_MAXIMUM, 10000},
                              {QK_TAG_CHARS_WIDE, 5}, {TAG_DONE, 0}};
  AddGadgetQk(base + TEXT_OPTION_SIZE, QK_POS_BELOW, base + TEXT_OPTION_FONT, QK_GK_INTEGER, 3, QK_STR(STR_TEXT_SIZE),
              sizeTags);
  AddToolCheckBox(base + TEXT_OPTION_ANTI_ALIAS, QK_POS_RIGHT_OF, base + TEXT_OPTION_SIZE, QK_STR(STR_ANTI_ALIAS),
                  TextAntiAlias != 0);
  const struct {
    // Each button is placed relative to a gadget added before it, so the order of this table
    // matters.
    LONG k, justification, position, reference;
  } toggles[] = {{TEXT_OPTION_LEFT, TEXT_JUSTIFY_LEFT, QK_POS_BELOW, TEXT_OPTION_SIZE},
                 {TEXT_OPTION_CENTRE, TEXT_JUSTIFY_CENTRE, QK_POS_RIGHT_OF, TEXT_OPTION_LEFT},
                 {TEXT_OPTION_RIGHT, TEXT_JUSTIFY_RIGHT, QK_POS_RIGHT_OF, TEXT_OPTION_CENTRE}};
  for (const auto& t : toggles) {
    const double on = settings->justification == t.justification ? 1.0 : 0.0;
    const TagItem tags[] = {{QK_TAG_IMAGE_NORMAL, QkTagValue(JustificationPicture(t.justification, false))},
                            {QK_TAG_IMAGE_SELECTED, QkTagValue(JustificationPicture(t.justification, true))},
                            {QK_TAG_VALUE, QkTagValue(&on)},
                            {TAG_DONE, 0}};
    AddGadgetQk(base + t.k, t.position, base + t.reference, QK_GK_TOGGLE, 0, nullptr, tags);
  }
  // The three buttons exclude each other; -1 ends the list.
  const LONG exclusive[] = {base + TEXT_OPTION_LEFT, base + TEXT_OPTION_CENTRE, base + TEXT_OPTION_RIGHT, -1};
  SetItemExclusionQk(exclusive);
}

void TextTool::OptionsEvent(QkEvent* event) {
  // 11.
  if (!event || event->type != QK_EV_GADGET) return;
  const LONG k = event->code - number * 50;
  const double value = ToolOptionValue(event);
  switch (k) {
    case TEXT_OPTION_ANTI_ALIAS:
      TextAntiAlias = value != 0.0 ? 1 : 0;
      ApplyPaintSettings();
      break;
    case TEXT_OPTION_FONT: {
      LONG i = 1;
      QkFont* chosen = nullptr;
      for (Node* n = FontList.lh_Head; n && n->ln_Succ; n = n->ln_Succ, ++i)
        if (i == (LONG)value) chosen = reinterpret_cast<QkFont*>(n);
      // A number outside the list leaves the font alone.
      if (!chosen) return;
      if (settings->font) CloseFontQk(settings->font);
      settings->font = chosen;
      OpenFont();
      ApplyPaintSettings();
      break;
    }
    case TEXT_OPTION_SIZE: {
      // Waits for the release, so the font is not opened and the glyphs not rebuilt for values
      // passed on the way.
      if (!(event->qualifier & QK_QUAL_RELEASED)) return;
      const LONG size = (LONG)value;
      if (size < 1 || size == settings->size) return;
      settings->size = size;
      OpenFont();
      ApplyPaintSettings();
      break;
    }
    case TEXT_OPTION_LEFT:
    case TEXT_OPTION_CENTRE:
    case TEXT_OPTION_RIGHT: {
      const LONG wanted = k == TEXT_OPTION_LEFT ? TEXT_JUSTIFY_LEFT : k == TEXT_OPTION_CENTRE ? TEXT_JUSTIFY_CENTRE : TEXT_JUSTIFY_RIGHT;
      // The start moves so that the longest line stays where it is.
      const double w = LongestLine();
      // Going from left to right with a start at 100 and a longest line of 200 gives 100 + (1 - 0)
      // * 200 = 300; Relayout then begins that line at 300 - 200 = 100, where it was. The old
      // justification is needed here, so it is replaced afterwards.
      start[0] += (JustificationFactor(wanted) - JustificationFactor(settings->justification)) * w;
      settings->justification = wanted;
      break;
    }
    default: return;
  }
  // Lays out and redraws with the new setting; an unknown option has returned before this.
  Key(0, 0, 0);
}

// --- Committing -------------------------------------------------------------------------------

void CreateTextObjects(TextTool* tool, LONG post) {
  // 7.
  Document* d = CurrentDocument;
  if (!tool) return;
  if (!d) {
    // With no document to receive the objects, the characters are freed.
    tool->FreeCharacters();
    return;
  }
  // 1.
  if (!tool->Pending()) {
    if (tool->selectionTouched) SelectionDeselect();
    tool->selectionTouched = 0;
    tool->current = nullptr;
    return;
  }
  // 2.
  SuspendChanges();
  DeselectAllObjects();
  d->flags &= ~kTextPending;
  ResetDirtyRects();
  bool failed = false;
  LONG groups = 0;
  ObjectNode* group = nullptr;
  std::string word;
  auto close = [&] {
    // Several breaks in a row, or a break at the start, end no word, so nothing is counted.
    if (!group) return;
    if (char* name = DuplicateString(word.c_str())) SetObjectName(group, name);
    RefreshObjectNode(group, 0);
    MarkObjectChanged(group);
    ++groups;
    group = nullptr;
    word.clear();
  };
  // 3.
  for (TextChar* c = First(&tool->characters); c && !failed; c = Next(c)) {
    if (c->flags & TEXT_CHAR_DELETED) continue;
    if (IsBreak(c->character)) {
      close();
      continue;
    }
    if (!c->glyph) continue;
    if (!group) {
      group = CreateObjectNode(nullptr, 1, 0);
      if (!group || !new GroupShape(group, 0x100000)) {
        failed = true;
        break;
      }
      group->flags |= OBJECT_SELECTED;
      d->currentObject = group;
    }
    ObjectNode* glyph = c->glyph;
    if (!group->shape->AddMember(glyph)) {
      failed = true;
      break;
    }
    // Without this, FreeCharacters below would free a glyph that the group now owns.
    c->glyph = nullptr;  // the group's now
    group->shape->MoveMemberToBack(glyph);
    // The group takes its time range from its glyphs, so it covers the same span.
    group->timeRange[1] = glyph->timeRange[1];
    group->timeRange[2] = glyph->timeRange[2];
    word += (char)c->character;
    d->displayDirty = RectOf(c->drawn);
    InvalidateObjectCache(glyph);
  }
  if (!failed) close();
  // 4.
  tool->FreeCharacters();
  if (!failed) {
    // 5. A word of one glyph is that glyph.
    for (ObjectNode* o = FirstInList(&d->objects); o;) {
      GroupShape* g = (o->flags & OBJECT_SELECTED) ? AsGroupShape(o->shape) : nullptr;
      // groups is not lowered here, so "a b" still counts two words and gets an outer group below.
      if (g && CountListQk(&g->members) < 2) {
        g->ReleaseMembers();
        // The following object is read before the group is freed.
        ObjectNode* next = NextInList(o);
        FreeObjectNode(o);
        o = next;
        continue;
      }
      o = NextInList(o);
    }
    // 6. Several words: one group of them all, named by the words in typing order.
    if (groups > 1) {
      ObjectNode* outer = CreateObjectNode(nullptr, 1, 0);
      if (!outer || !new GroupShape(outer, 0x100000)) {
        failed = true;
      } else {
        outer->flags |= OBJECT_SELECTED;
        d->currentObject = outer;
        for (ObjectNode* o = FirstInList(&d->objects); o && !failed;) {
          // Read first, because AddMember takes o into the outer group.
          ObjectNode* next = NextInList(o);
          if (o != outer && (o->flags & OBJECT_SELECTED)) {
            // Words lose the flag on joining, leaving the outer group as the selected object.
            o->flags &= ~OBJECT_SELECTED;
            if (!outer->shape->AddMember(o)) failed = true;
            else outer->shape->MoveMemberToBack(o);
          }
          o = next;
        }
        std::string name;
        // Each name is put before those gathered so far: members "be" then "to" give "to be ". The
        // length is tested before adding, so the last word can carry it past 30.
        for (ObjectNode* m = FirstInList(outer->shape->GroupMembers()); m && name.size() < 30; m = NextInList(m))
          name = std::string(m->name ? m->name : "") + " " + name;
        if (char* owned = DuplicateString(name.c_str())) SetObjectName(outer, owned);
        RefreshObjectNode(outer, 1);
        MarkObjectChanged(outer);
      }
    }
  }
  // 7.
  if (failed) {
    while (ObjectNode* o = NextSelectedObject(nullptr)) FreeObjectNode(o);
    ReportOutOfMemory(STR_CREATE_TEXT_OBJECTS);
  }
  // 8.
  ResumeChanges();
  // Drops the glyph rectangle left over from the loop above.
  d->displayDirty = QkRect{0, 0, 0, 0};
  if (!failed) RecordSelectedPaintUndo("Text", SNAPSHOT_CREATED, nullptr);
  // post is 0 when the text belongs to a document other than the current one; the appearance
  // change below is posted either way.
  if (post) PostChange(CHANGE_OBJECT_DATA | CHANGE_OBJECT_SELECTION);
  PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
  tool->selectionTouched = 0;
  tool->current = nullptr;
  SnapshotFrameBuffers();
}
