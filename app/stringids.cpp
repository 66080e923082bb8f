/*
 * Packs the program's own texts, sorted by id, into one string table for the library.
 * ProgramStringTable hands out its address; the data is built at the first call and lives in a
 * static object until the program ends.
 */
#include "stringids.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Entry {
  ULONG id;
  const char* text;
};

// Declared once, as data; each subsystem's texts join this table as it is built.
const Entry kStrings[] = {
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

struct Built {
  std::vector<ULONG> ids;
  std::vector<LONG> offsets;
  std::string text;
  QkStringTable table{};
};

Built& Build() {
  static Built b = [] {
    Built r;
    std::vector<Entry> sorted(std::begin(kStrings), std::end(kStrings));
    std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& c) { return a.id < c.id; });
    for (const Entry& e : sorted) {
      r.ids.push_back(e.id);
      // Taken before the text is added: "Cancel" followed by "Yes" gives offsets 0 and 7, as the
      // closing zero counts.
      r.offsets.push_back((LONG)r.text.size());
      r.text += e.text;
      r.text += '\0';
    }
    return r;
  }();
  // Filled in here rather than in the lambda, because the pointers must belong to the vectors and
  // string that stay. Later calls write the same values again.
  b.table = {(LONG)b.ids.size(), b.ids.data(), b.offsets.data(), b.text.data()};
  return b;
}

}  // namespace

const QkStringTable* ProgramStringTable() { return &Build().table; }
