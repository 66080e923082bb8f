// Writes the program's HTML help page at build time from the program's own tables: the menu
// bar as the program builds it, the keyboard commands with the keys the shipped keymap gives
// them, and the tools with the commands that choose them. The page can then never say other
// than what the program does.
//   velmo_make_help OUTPUT.html   (with VELMO_DATA at the build's data and VELMO_HOME empty)
#include <cstdio>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/keygroups.h"
#include "app/menubar.h"
#include "app/startup.h"
#include "core/changes.h"
#include "core/stringids.h"
#include "qklib.h"
#include "tools/tools.h"

namespace {

// Goes through the source once, so an ampersand that a replacement brings in is not escaped again.
// Bytes of UTF-8 characters pass unchanged.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A menu text as the menu shows it: without mnemonic marks, "..." after items that open a
// dialog.
std::string Shown(const std::string& text, bool dialog) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // One mark is dropped and a doubled one shows as a single ampersand: "Show Trac&ker" gives
    // "Show Tracker" and "Cut && Paste" gives "Cut & Paste". A lone mark at the end disappears.
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
      continue;
    }
    out += text[i];
  }
  return dialog ? out + "..." : out;
}

// A command without a key gives an empty cell instead of an empty key box.
std::string Key(LONG code) {
  const std::string key = CommandKeyTextQk(code);
  return key.empty() ? std::string() : "<kbd>" + Escape(key) + "</kbd>";
}

// The keyboard name of a command code ("" for codes reached from a menu only).
std::string CommandName(LONG code) {
  // The list ends at the entry whose name and code are both 0. The first entry with the code wins.
  for (const QkCommandPair* c = GeneralKeyCommands(); c->nameId || c->code; ++c)
    if ((LONG)c->code == code) return GetStringQk(c->nameId);
  return std::string();
}

struct MenuPlace {
  LONG code;
  std::string path;  // "File > New..."
};
// Filled by MenuRows while the menu section is written and read by MenuPlaceOf for the keyboard
// table, so Page must write the menus first.
std::vector<MenuPlace> gPlaces;

// The rows of a menu, its submenus' items named with their submenu's title; title: the
// bar menu's, for the keyboard commands' table.
void MenuRows(LONG menuId, const std::string& title, const std::string& path, std::string* html) {
  for (LONG i = 0; QkMenuItem* entry = MenuEntryQk(menuId, i); ++i) {
    if (MenuItemIsSeparatorQk(entry)) continue;
    // The mask has one bit for each tag from 0x700 up: a tag of 0x703 would be bit 3.
    const bool dialog = (MenuItemTagsQk(entry->id) >> (QK_TAG_OPENS_DIALOG - 0x700)) & 1u;
    const std::string text = Shown(MenuItemTextQk(entry->id), dialog);
    if (QkMenu* sub = MenuEntrySubMenuQk(entry)) {
      // Submenu rows go into the same table. Only the path grows, by the submenu's text and an
      // angle mark written as UTF-8 bytes, while the bar menu's title is passed on unchanged.
      MenuRows(MenuIdQk(sub), title, path + text + " \xE2\x80\xBA ", html);
      continue;
    }
    gPlaces.push_back({entry->code, title + " \xE2\x80\xBA " + path + text});
    const std::string name = CommandName(entry->code);
    *html += "<tr><td>" + Escape(path + text) + "</td><td>" + Key(entry->code) + "</td><td>" +
             (name.empty() ? std::string() : "<code>" + Escape(name) + "</code>") + "</td></tr>\n";
  }
}

// A command found in several menus gets its places joined by commas; one in no menu gives an empty
// string.
std::string MenuPlaceOf(LONG code) {
  std::string out;
  for (const MenuPlace& p : gPlaces)
    if (p.code == code) out += (out.empty() ? "" : ", ") + p.path;
  return out;
}

const char kStyle[] =
    "body{font-family:sans-serif;max-width:60em;margin:2em auto;padding:0 1em;line-height:1.4}"
    "table{border-collapse:collapse;margin:0.5em 0 1.5em}td,th{border:1px solid #bbb;padding:0.2em 0.6em;text-align:left}"
    "th{background:#eee}kbd{font-family:monospace;background:#f4f4f4;border:1px solid #ccc;border-radius:3px;"
    "padding:0 0.3em}code{font-family:monospace}";

std::string Page() {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Velmo Help</title>\n<style>";
  html += kStyle;
  html += "</style>\n</head>\n<body>\n<h1>Velmo Help</h1>\n"
          "<p>Velmo is a paint and rotoscoping application for video and film work. This page lists its menus, "
          "its keyboard commands and its tools, with the keys Velmo comes with. The menus show the keys in use.</p>\n"
          "<p><a href=\"#menus\">Menus</a> &middot; <a href=\"#keys\">Keyboard commands</a> &middot; "
          "<a href=\"#tools\">Tools</a> &middot; <a href=\"#changing\">Changing the keys</a></p>\n";
  html += "<h2 id=\"menus\">Menus</h2>\n";
  for (LONG i = 0; LONG id = MenuBarMenuIdQk(i); ++i) {
    const std::string title = Shown(MenuTitleQk(id), false);
    html += "<h3>" + Escape(title) + "</h3>\n";
    std::string rows;
    MenuRows(id, title, std::string(), &rows);
    // A menu without rows is taken for the effects menu: main builds the menu bar but scans no
    // plug-ins, so no effect has an entry here. Any other menu left empty would get this text too.
    if (rows.empty()) {
      html += "<p>The effects installed: each one's entry applies it to the selected objects.</p>\n";
      continue;
    }
    html += "<table>\n<tr><th>Item</th><th>Key</th><th>Command</th></tr>\n" + rows + "</table>\n";
  }
  html += "<h2 id=\"keys\">Keyboard commands</h2>\n"
          "<p>Every command a key can be given, by its name in <code>velmo-keys.ini</code>.</p>\n"
          "<table>\n<tr><th>Command</th><th>Key</th><th>In the menus</th></tr>\n";
  for (const QkCommandPair* c = GeneralKeyCommands(); c->nameId || c->code; ++c)
    html += "<tr><td><code>" + Escape(GetStringQk(c->nameId)) + "</code></td><td>" + Key((LONG)c->code) + "</td><td>" +
            Escape(MenuPlaceOf((LONG)c->code)) + "</td></tr>\n";
  html += "</table>\n";
  html += "<h2 id=\"tools\">Tools</h2>\n<p>A tool is chosen with its keyboard command.</p>\n"
          "<table>\n<tr><th>Tool</th><th>Command</th><th>Key</th></tr>\n";
  for (LONG code = 1; code <= CMD_LAST; ++code) {
    const LONG tool = ToolOfCommand(code);
    // Zero means the command chooses no tool. The upper bound keeps the index within ToolTable,
    // where TOOL_COUNT itself is still a valid entry.
    if (!tool || tool > TOOL_COUNT) continue;
    html += "<tr><td>" + Escape(ToolTable[tool].name) + "</td><td><code>" + Escape(CommandName(code)) + "</code></td><td>" +
            Key(code) + "</td></tr>\n";
  }
  html += "</table>\n";
  html += "<h2 id=\"changing\">Changing the keys</h2>\n"
          "<p>Put a file named <code>velmo-keys.ini</code> in your Velmo folder (<code>~/.config/velmo</code>, or "
          "<code>$VELMO_HOME</code> when set) holding only the lines you want to change, each "
          "<code>Name=Keys</code>: a command's name from the table above, then its keys, several separated by "
          "&quot;, &quot;, or nothing for no key. Lines starting with <code>#</code> are comments. For example:</p>\n"
          "<pre>FreehandTool=B\nEditTool=E\nRedo=Ctrl+Y\nSelectNone=</pre>\n"
          "<p>Velmo reads it when it starts; a key you give a command is taken away from any other command.</p>\n";
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: velmo_make_help OUTPUT.html\n");
    return 2;
  }
  // As in WinMain, the services come before InitQk, which is given the key groups and the string
  // table.
  InstallProgramServices();
  const TagItem tags[] = {{QK_TAG_KEY_GROUPS, QkTagValue(ProgramKeyGroups())},
                          {QK_TAG_STRING_TABLE, QkTagValue(ProgramStringTable())},
                          {TAG_DONE, 0}};
  // No event loop runs here, so the callback does nothing. A library that does not start ends the
  // run with exit code 1; wrong usage gives 2.
  if (!InitQk([](QkEvent*) -> intptr_t { return 0; }, "velmo.ini", "", nullptr, tags)) return 1;
  // The change hub is set up before the menu bar is built, the order start-up uses as well.
  InitChangeHub();
  BuildMenuBar();
  // The page is finished as a string while the library is still up, because it reads the live
  // menus, keys and texts. After CleanUpQk only the file is left to write.
  const std::string page = Page();
  RemoveAllChangeListeners();
  CleanUpQk();
  FILE* out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 1;
  }
  const bool written = fwrite(page.data(), 1, page.size(), out) == page.size();
  // Buffered data may fail to reach the disk only at the close, so its result counts too. The
  // close stands first in the condition so that it also runs after a short write.
  if (fclose(out) != 0 || !written) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
