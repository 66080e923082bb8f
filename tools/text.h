// The Text tools type onto the canvas: a click places a blinking text cursor, each typed
// character appears at once as a glyph object laid out with the font's advances and kerning,
// and the cursor moves with the arrows, Backspace and Delete take characters away, Return
// breaks the line. Text makes painted glyphs, Text Select selection glyphs that add to the
// selection. When typing ends (a click elsewhere, another tool, document or time) the
// characters are committed: each word becomes a group named after it, several words a group
// of the word groups.
#pragma once

#include "tools/tools.h"

struct ChangeListener;
struct DocumentWindow;
struct QkFont;

// One record for the Text tool and one for Text Select, kept for the program run.
struct TextToolSettings {
  double position[2];  // the text cursor in document pixels; negative: not placed yet
  QkFont* font;        // an entry of the program's font list; null: the first one
  LONG size;           // points, at 72 dots per inch down
  LONG justification;  // TEXT_JUSTIFY_*
};
enum : LONG { TEXT_JUSTIFY_LEFT = 0, TEXT_JUSTIFY_RIGHT = 1, TEXT_JUSTIFY_CENTRE = 2 };
extern TextToolSettings TextSettings, TextSelectSettings;
extern const TextToolSettings DefaultTextSettings;
// Shared by both tools.
extern LONG TextAntiAlias;

// Character flags.
enum : ULONG { TEXT_CHAR_REDRAW = 0x1, TEXT_CHAR_DELETED = 0x2 };

// One typed character (newlines and spaces included).
struct TextChar {
  MinNode node;
  UBYTE character;  // Windows-1252
  ULONG flags;
  double x, y;              // where the layout put it (document pixels, on the baseline)
  double offsetX, offsetY;  // moved by the nudge keys
  double advanceX, advanceY;
  ObjectNode* glyph;  // null for spaces and newlines; not in the document until committed
  LONG drawn[4];      // left, top, width, height of its last rendering
};

// The options gadgets: the tool's number x 50 + these.
enum : LONG {
  TEXT_OPTION_ANTI_ALIAS = 1,
  TEXT_OPTION_FONT = 2,
  TEXT_OPTION_SIZE = 3,
  TEXT_OPTION_LEFT = 4,
  TEXT_OPTION_CENTRE = 5,
  TEXT_OPTION_RIGHT = 6,
};

struct TextTool : Tool {
  TextTool();
  ~TextTool() override;
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseMove(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseUp(Document* document, double x, double y, ULONG qualifiers) override;
  void Idle(Document* document, double x, double y, ULONG qualifiers) override;
  LONG Key(LONG value, LONG code, ULONG qualifiers) override;
  void BuildOptions() override;
  void OptionsEvent(QkEvent* event) override;

  MinList characters{};
  TextChar* current = nullptr;  // right of the text cursor; null: after the last
  LONG selectionTouched = 0;    // a glyph was drawn over an active selection mask
  LONG blink = 0;
  LONG dragging = 0;
  ChangeListener* listener = nullptr;
  TextToolSettings* settings = nullptr;
  LONG selection = 0;  // Text Select

  // Characters are waiting to be committed.
  bool Pending() const { return !IsListEmpty(&characters); }
  // Frees the characters with their glyphs (nothing committed).
  void FreeCharacters();
  // Moves every character to where the layout from the start puts it.
  void Relayout();
  // Draws the characters marked for it (and those their old drawings overlapped) again.
  void RedrawChanged();
  // The width of the longest line.
  double LongestLine() const;

 protected:
  TextTool(LONG n, TextToolSettings* record, LONG selectionGlyphs);

 private:
  static void Listen(ULONG changes, void* self);
  void OpenFont();
  void ApplyPaintSettings();
  bool TypeCharacter(UBYTE character);
  TextChar* Insert(UBYTE character);
  void DrawCursor();
  void EraseCursor();
  DocumentWindow* Window() const;
  double LineWidth(const TextChar* first) const;
};

struct TextSelectTool : TextTool {
  TextSelectTool();
};

// Commits the tool's characters: a group per word of several glyphs, an outer group when
// there were several words, one undo step "Text". post also posts 0x10001.
void CreateTextObjects(TextTool* tool, LONG post);
