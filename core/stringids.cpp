/*
 * Merges the registered blocks of texts into one table sorted by id: ids, offsets and a single run
 * of NUL-terminated texts. ProgramStringTable builds it on the first call and again once the
 * number of blocks has changed. BlockText asks the library first and falls back on the block it is
 * given.
 */
#include "stringids.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

const StringEntry kCore[] = {
    {STR_PREFERENCES_FILE, "velmo.ini"},
    {STR_CANCEL, "Cancel"},
    {STR_UNTITLED, "Untitled-"},
    {STR_SAVE_QUESTION_TITLE, "Velmo"},
    {STR_SHOW_TRACKER, "Show Trac&ker"},
    {STR_HIDE_TRACKER, "Hide Trac&ker"},
    {STR_SAVE_CHANGES, "Save changes to the Velmo document"},
    {STR_BEFORE_CLOSING, "'%s' before closing?"},
    {STR_BEFORE_QUITTING, "'%s' before quitting?"},
    {STR_SAVE, "Save"},
    {STR_DONT_SAVE, "Don't Save"},
    {STR_GRADIENT, "Gradient"},
    {STR_NOT_ENOUGH_MEMORY, "Not enough memory to %s"},
    {STR_OPEN_DOCUMENT, "Open Document"},
    {STR_GROUP_GENERAL, "General"},
    {STR_CMD_ABORT, "Abort"},
    {STR_GROUP_REQUESTERS, "Requesters"},
    {STR_CMD_OKAY, "Okay"},
    {STR_CMD_CANCEL, "Cancel"},
    {STR_CMD_YES, "Yes"},
    {STR_CMD_NO, "No"},
    {STR_CMD_DONT_SAVE, "DontSave"},
};

std::vector<const StringBlock*>& Blocks() {
  // The core block enters on first use, so it precedes the others whatever order they register in.
  static std::vector<const StringBlock*> blocks{&CoreStrings};
  return blocks;
}

std::vector<StringEntry> AllEntries() {
  std::vector<StringEntry> all;
  for (const StringBlock* b : Blocks()) all.insert(all.end(), b->entries, b->entries + b->count);
  return all;
}

struct Built {
  std::vector<ULONG> ids;
  std::vector<LONG> offsets;
  std::string text;
  QkStringTable table{};
};

Built MakeTable() {
  Built r;
  std::vector<StringEntry> sorted = AllEntries();
  // Stable, so entries sharing an id keep the order in which their blocks were registered.
  std::stable_sort(sorted.begin(), sorted.end(), [](const StringEntry& a, const StringEntry& c) { return a.id < c.id; });
  for (const StringEntry& e : sorted) {
    r.ids.push_back(e.id);
    // Taken before the text is added. With the core block alone, "velmo.ini" is at 0, "Cancel" at
    // 10 (nine characters and a NUL) and "Untitled-" at 17.
    r.offsets.push_back((LONG)r.text.size());
    r.text += e.text;
    r.text += '\0';
  }
  return r;
}

// Every record built stays alive: the library keeps the one it was handed.
std::deque<Built>& Tables() {
  // Adding at the end of a deque moves no element, so table pointers already handed out stay good;
  // a vector could move them.
  static std::deque<Built> tables;
  return tables;
}
size_t gBlocksInLastTable = 0;

}  // namespace

void RegisterStringBlock(const StringBlock* block) {
  if (!block) return;
  std::vector<const StringBlock*>& blocks = Blocks();
  if (std::find(blocks.begin(), blocks.end(), block) == blocks.end()) blocks.push_back(block);
}

const QkStringTable* ProgramStringTable() {
  std::deque<Built>& tables = Tables();
  // Blocks are only added, never removed or replaced, so comparing the count is enough to notice a
  // change.
  if (tables.empty() || gBlocksInLastTable != Blocks().size()) {
    tables.push_back(MakeTable());
    gBlocksInLastTable = Blocks().size();
  }
  Built& b = tables.back();
  // Filled in once the record sits in its final place, since moving a short std::string moves its
  // characters too.
  b.table = {(LONG)b.ids.size(), b.ids.data(), b.offsets.data(), b.text.data()};
  return &b.table;
}

const StringBlock CoreStrings = {kCore, sizeof kCore / sizeof kCore[0]};

size_t CountDuplicateStringIds() {
  std::vector<StringEntry> all = AllEntries();
  std::sort(all.begin(), all.end(), [](const StringEntry& a, const StringEntry& c) { return a.id < c.id; });
  size_t duplicates = 0;
  // Sorting puts equal ids side by side; three entries with one id count as two duplicates.
  for (size_t i = 1; i < all.size(); ++i) duplicates += all[i].id == all[i - 1].id;
  return duplicates;
}

const char* BlockText(const StringBlock* block, ULONG id) {
  // An empty text from the library counts as missing, and the block is searched instead.
  const char* t = GetStringQk(id);
  if (t && *t) return t;
  for (size_t i = 0; block && i < block->count; ++i)
    if (block->entries[i].id == id) return block->entries[i].text;
  return "";
}
