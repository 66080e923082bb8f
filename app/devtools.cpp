#include "devtools.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The checker's state: the report, the file being scanned, its current line and number.
QkFileInfo* gReport = nullptr;
QkFileInfo* gSource = nullptr;
LONG gLineNumber = 0;
char gLineText[1024];
char gReportLine[1100];

// Deeper nesting than this is scanned flat, so a hostile file cannot exhaust the stack.
const int kMaxNesting = 200;
int gNesting = 0;

const char* const kTagPrefixes[] = {"TAG_", "DEP_", "GAP_", "MARGIN_", "INIT_",
                                    "MENU_", "READFS_", "FRAME_", "CLIP_", "OPEN_"};

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Reads lines until one with text; the line's first character, or null at the end.
const char* ReadTagLine() {
  char next[sizeof gLineText];
  for (;;) {
    // The last line stays in gLineText at the end of the file, for the report.
    if (!FGetStringQk(gSource, next, sizeof next)) return nullptr;
    memcpy(gLineText, next, sizeof next);
    ++gLineNumber;
    if (gLineText[0]) return gLineText;
  }
}

void Report(const char* text) {
  if (gReport) FPutStringQk(gReport, text);
}

bool EndsWithNoCase(const char* name, const char* suffix) {
  size_t n = strlen(name), s = strlen(suffix);
  return n >= s && strcasecmp(name + n - s, suffix) == 0;
}

// C's escapes for what a string literal cannot hold as it is.
std::string Escape(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += *p; break;
    }
  }
  return out;
}

// "a,b,c," sixteen to a line, the last one without its comma.
template <class T>
bool WriteNumberLines(QkFileInfo* f, const T* values, LONG count) {
  std::string line;
  for (LONG i = 0; i < count; ++i) {
    line += std::to_string((long long)values[i]);
    if (i + 1 < count) line += ',';
    if ((i + 1) % 16 == 0 || i + 1 == count) {
      if (!WriteSourceLine(f, line.c_str())) return false;
      line.clear();
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The tag-list checker

const char* NextTagChar(const char* position) {
  if (position && position[0] && position[1]) return position + 1;
  return ReadTagLine();
}

const char* ScanTagParens(const char* position) {
  bool tagList = false;
  ++gNesting;
  const char* p = NextTagChar(position);
  while (p && *p != ')') {
    if (*p == '(' && gNesting < kMaxNesting) {
      p = ScanTagParens(p);
      if (!p) break;
    } else if (StartsWith(p, "TAG_DONE")) {
      tagList = false;
    } else {
      for (const char* prefix : kTagPrefixes)
        if (StartsWith(p, prefix)) tagList = true;
    }
    p = NextTagChar(p);
  }
  --gNesting;
  if (tagList) {
    snprintf(gReportLine, sizeof gReportLine, "    line: %d", (int)gLineNumber);
    Report(gReportLine);
    Report(gLineText);
  }
  return p;
}

int CheckTagFile(QkFileSpec file, ULONG, void*) {
  char name[256];
  GetFileNameQk(file, name);
  if (!EndsWithNoCase(name, ".c") && !EndsWithNoCase(name, ".cpp")) return 1;
  Report(name);
  gSource = OpenFileQk(file, QK_READ);
  if (!gSource) return 1;
  gLineNumber = 0;
  gLineText[0] = 0;
  gNesting = 0;
  for (const char* p = ReadTagLine(); p; p = NextTagChar(p)) {
    if (*p == '(') {
      p = ScanTagParens(p);
      if (!p) break;
    }
  }
  CloseFileQk(gSource);
  gSource = nullptr;
  return 1;
}

void CheckTagLists() {
  char folderPath[1024] = "";
  const TagItem tags[] = {{QK_TAG_REQ_TITLE, QkTagValue("Select Directory tbe scanned")},
                          {QK_TAG_REQ_FOLDER, QkTagValue(folderPath)},
                          {TAG_DONE, 0}};
  QkFileSpec folder = AskDirectoryQk(tags);
  if (!folder) return;
  // The report goes to the user folder: the install tree is never written.
  QkEnvironment* env = GetEnvironmentQk();
  QkFileSpec out = env ? MakeFileSpecInQk(env->userFolder, "Checktags.out") : nullptr;
  gReport = out ? CreateFileQk(out, QK_WRITE, QK_FOURCC('T', 'E', 'X', 'T'), QK_FOURCC('C', 'W', 'I', 'E')) : nullptr;
  if (gReport) {
    EnumFilesQk(folder, CheckTagFile, nullptr, 0);
    if (!CloseFileQk(gReport)) DebugTraceQk("Checktags.out could not be written");
    gReport = nullptr;
  }
  FreeFileSpecQk(out);
  FreeFileSpecQk(folder);
}

// ---------------------------------------------------------------------------------------
// The string-table generator

int WriteSourceLine(QkFileInfo* file, const char* text) {
  return WriteFileQk(file, text, (LONG)strlen(text)) && WriteFileQk(file, "\r\n", 2);
}

int WriteStringTableSource(const QkStringTable* table, QkFileSpec spec) {
  if (!table || table->count < 0 || (table->count > 0 && (!table->ids || !table->offsets || !table->text)))
    return 0;
  QkFileInfo* f = spec ? CreateFileQk(spec, QK_WRITE, QK_FOURCC('T', 'E', 'X', 'T'), QK_FOURCC('C', 'W', 'I', 'E'))
                       : nullptr;
  if (!f) return 0;
  const LONG n = table->count;
  // Every string is stored in an even number of bytes; the offsets follow that layout, so
  // the generated table points at its own strings.
  std::vector<LONG> padded((size_t)n);
  LONG at = 0;
  for (LONG i = 0; i < n; ++i) {
    padded[(size_t)i] = at;
    LONG length = (LONG)strlen(table->text + table->offsets[i]);
    at += length + ((length + 1) % 2 == 0 ? 1 : 2);
  }

  bool ok = WriteSourceLine(f, "#include \"qklib.h\"") && WriteSourceLine(f, "") && WriteSourceLine(f, "") &&
            WriteSourceLine(f, "");
  ok = ok && WriteSourceLine(f, "static ULONG IDTbl[] = {") && WriteNumberLines(f, table->ids, n) &&
       WriteSourceLine(f, "};") && WriteSourceLine(f, "");
  ok = ok && WriteSourceLine(f, "static long OffsetTbl[] = {") && WriteNumberLines(f, padded.data(), n) &&
       WriteSourceLine(f, "};") && WriteSourceLine(f, "");
  ok = ok && WriteSourceLine(f, "static char StringTbl[] = {");
  for (LONG i = 0; ok && i < n; ++i) {
    const char* text = table->text + table->offsets[i];
    size_t length = strlen(text);
    std::string line = "\"";
    line.append(Escape(text)).append((length + 1) % 2 == 0 ? "\\0" : "\\0\\0").append("\" ");
    ok = WriteSourceLine(f, line.c_str());
  }
  ok = ok && WriteSourceLine(f, "};") && WriteSourceLine(f, "");
  char record[64];
  snprintf(record, sizeof record, "\t{ %d, IDTbl, OffsetTbl,StringTbl", (int)n);
  ok = ok && WriteSourceLine(f, "struct QkStringTable StringTable = ") && WriteSourceLine(f, record) &&
       WriteSourceLine(f, "\t};") && WriteSourceLine(f, "") && WriteSourceLine(f, "");
  if (!ok) {
    DiscardFileQk(f);
    return 0;
  }
  return CloseFileQk(f) ? 1 : 0;
}
