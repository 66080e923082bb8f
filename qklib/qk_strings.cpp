// The string table, user messages, yes/no questions and the debug trace.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qk_internal.h"
#include "qk_drive.h"

namespace {

std::unordered_map<ULONG, std::string> gStrings;

std::deque<int> gScript;
QkMessageSink gSink = nullptr;
void* gSinkUser = nullptr;
bool gSinkShows = true;

std::mutex gTraceMutex;
QkTraceSink gTraceSink = nullptr;
void* gTraceUser = nullptr;

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Widths and precisions of a message stay small: a text asking for a billion spaces of
// padding would hold the program while it formats them.
constexpr size_t kMaxWidthDigits = 3;

// The arguments a printf format takes, one word per argument ("i", "li", "s", "f", "*" for a
// width or precision, "2$s" for a numbered one); false when it holds a conversion no text may
// carry (%n, one this reading does not know, a width or precision past 999).
bool FormatArguments(const std::string& text, std::vector<std::string>* out) {
  out->clear();
  const char* p = text.c_str();
  auto number = [&](std::string* digits) {
    while (*p >= '0' && *p <= '9') *digits += *p++;
  };
  while ((p = strchr(p, '%'))) {
    ++p;
    if (*p == '%') {
      ++p;
      continue;
    }
    std::string position;
    const char* save = p;
    number(&position);
    if (!position.empty() && *p == '$') {
      if (position.size() > kMaxWidthDigits) return false;
      position += *p++;
    } else {
      position.clear();
      p = save;
    }
    while (*p && strchr("-+ #0'", *p)) ++p;
    auto widthOrPrecision = [&]() {
      if (*p == '*') {
        ++p;
        std::string star = "*";
        std::string at;
        number(&at);
        if (!at.empty()) {
          if (*p != '$' || at.size() > kMaxWidthDigits) return false;
          star = at + "$*";
          ++p;
        }
        out->push_back(star);
      } else {
        std::string digits;
        number(&digits);
        if (digits.size() > kMaxWidthDigits) return false;
      }
      return true;
    };
    if (!widthOrPrecision()) return false;
    if (*p == '.') {
      ++p;
      if (!widthOrPrecision()) return false;
    }
    std::string length;
    while (*p && strchr("hlLqjzt", *p)) length += *p++;
    char c = *p;
    if (!c) return false;
    ++p;
    std::string kind;
    if (c == 'd' || c == 'i') kind = "i";
    else if (c == 'o' || c == 'u' || c == 'x' || c == 'X') kind = "u";
    else if (strchr("fFeEgGaA", c)) kind = "f";
    else if (c == 'c' || c == 's' || c == 'p') kind = std::string(1, c);
    else return false;  // %n writes through its argument; anything else is no conversion we know
    out->push_back(position + length + kind);
  }
  return true;
}

// An override is used only where it takes the same arguments, in the same order, as the
// program's own text: the program passes what its own text asks for, and a text asking for
// more (or other) arguments would read what was never passed.
bool SameArguments(const std::string& builtIn, const std::string& override, std::string* why) {
  std::vector<std::string> theirs, ours;
  if (!FormatArguments(override, &theirs)) {
    *why = "holds a conversion no text may carry";
    return false;
  }
  if (!FormatArguments(builtIn, &ours)) {
    // The program's text is plain text with a stray '%': only plain text may replace it.
    if (theirs.empty()) return true;
    *why = "takes arguments the program's text does not";
    return false;
  }
  if (theirs != ours) {
    auto list = [](const std::vector<std::string>& v) {
      std::string s;
      for (const std::string& k : v) s += (s.empty() ? "" : ",") + k;
      return s.empty() ? std::string("none") : s;
    };
    *why = "takes arguments (" + list(theirs) + ") where the program's text takes (" + list(ours) + ")";
    return false;
  }
  return true;
}

// The string file holds "id=text" lines (escapes \n, \t, \\; '#' starts a comment line);
// its texts take the place of the built-in ones, so a translation needs no rebuild.
constexpr LONG kStringFileLimit = 8 << 20;

void ReadStringFile(const char* path) {
  QkFileSpec spec = MakeFileSpecQk(path);
  QkFileInfo* f = OpenSettingsFileQk(spec, kStringFileLimit);
  if (!f) {
    ReportRefusedFileQk(spec, FileErrorQk(), kStringFileLimit);
    FreeFileSpecQk(spec);
    return;
  }
  int lineNo = 0;
  LONG length = 0;
  while (const char* text = FGetLineQk(f, &length)) {
    ++lineNo;
    std::string line(text);  // up to a NUL
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    char* end = nullptr;
    unsigned long id = strtoul(line.c_str(), &end, 10);
    if (eq == std::string::npos || end != line.c_str() + eq || id == 0 || id >= 0x10000) {
      DebugTraceQk("%s:%d: not a string line, skipped", path, lineNo);
      continue;
    }
    std::string value = Unescape(line.substr(eq + 1));
    auto known = gStrings.find((ULONG)id);
    std::string why;
    if (!SameArguments(known == gStrings.end() ? std::string() : known->second, value, &why)) {
      DebugTraceQk("%s:%d: the text of string %lu %s; the program's text is kept", path, lineNo, id, why.c_str());
      continue;
    }
    gStrings[(ULONG)id] = std::move(value);
  }
  CloseFileQk(f);
  FreeFileSpecQk(spec);
}

std::string Format(const char* textOrId, va_list args) {
  const char* format = QkTextQk(textOrId);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return format;
  std::string out((size_t)n + 1, '\0');
  vsnprintf(out.data(), out.size(), format, args);
  out.resize((size_t)n);
  return out;
}

bool CanShowBoxes() {
  return !QkDrivenQk() && qobject_cast<QApplication*>(QCoreApplication::instance()) &&
         QGuiApplication::platformName() != "offscreen";
}

}  // namespace

void QkLoadStringsQk(const QkStringTable* table, const char* fileName) {
  gStrings.clear();
  if (table && table->ids && table->offsets && table->text) {
    for (LONG i = 0; i < table->count; ++i) gStrings[table->ids[i]] = table->text + table->offsets[i];
  }
  if (fileName) ReadStringFile(fileName);
}

void QkResetStringsQk() { gStrings.clear(); }

const char* GetStringQk(ULONG id) {
  auto it = gStrings.find(id);
  return it == gStrings.end() ? "" : it->second.c_str();
}

const char* QkTextQk(const char* textOrId) {
  if (!textOrId) return "";
  if (QkIsStringId(textOrId)) return GetStringQk((ULONG)(uintptr_t)textOrId);
  return textOrId;
}

void VUserMessageQk(const char* textOrId, va_list args) {
  std::string text = Format(textOrId, args);
  DebugTraceQk("message: %s", text.c_str());
  if (gSink) gSink(gSinkUser, text.c_str(), 0);
  if ((!gSink || gSinkShows) && CanShowBoxes()) {
    QMessageBox box(QMessageBox::Warning, "Velmo", QString::fromUtf8(text.c_str()), QMessageBox::Ok, QkDialogParentQk());
    // Return and Escape both close a message, as on every desktop.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    QkExecDialogQk(&box);
  }
}

void UserMessageQk(const char* textOrId, ...) {
  va_list args;
  va_start(args, textOrId);
  VUserMessageQk(textOrId, args);
  va_end(args);
}

int VAskUserQk(const char* textOrId, va_list args) {
  std::string text = Format(textOrId, args);
  DebugTraceQk("question: %s", text.c_str());
  if (gSink) gSink(gSinkUser, text.c_str(), 1);
  if (!gScript.empty()) {
    int answer = gScript.front();
    gScript.pop_front();
    if (answer >= 0) return answer ? 1 : 0;
  }
  if (CanShowBoxes()) {
    QMessageBox box(QMessageBox::Question, "Velmo", QString::fromUtf8(text.c_str()),
                    QMessageBox::Yes | QMessageBox::No, QkDialogParentQk());
    // Return answers Yes; Escape, the close box and a quit signal answer No.
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    QkExecDialogQk(&box);
    return box.clickedButton() == box.button(QMessageBox::Yes) ? 1 : 0;
  }
  // Nobody can answer: the careful answer.
  DebugTraceQk("question not answered: no");
  return 0;
}

int AskUserQk(const char* textOrId, ...) {
  va_list args;
  va_start(args, textOrId);
  int r = VAskUserQk(textOrId, args);
  va_end(args);
  return r;
}

void QkScriptAnswerQk(int answer) { gScript.push_back(answer); }
void QkClearScriptQk() { gScript.clear(); }
void QkResetMessageScriptQk() {
  gScript.clear();
  gSink = nullptr;
  gSinkUser = nullptr;
  gSinkShows = true;
}

void QkSetMessageSinkQk(QkMessageSink sink, void* user, int show) {
  gSink = sink;
  gSinkUser = user;
  gSinkShows = show != 0;
}

// ---------------------------------------------------------------------------------------
// Debug trace
// ---------------------------------------------------------------------------------------

namespace {

void VTrace(const char* format, va_list args) {
  char line[2048];
  vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> lock(gTraceMutex);
  if (gTraceSink) gTraceSink(gTraceUser, line);
  const char* target = getenv("VELMO_TRACE");
  if (!target || !*target) return;
  if (strcmp(target, "-") == 0) {
    fprintf(stderr, "velmo: %s\n", line);
    fflush(stderr);
    return;
  }
  if (FILE* f = fopen(target, "a")) {
    fprintf(f, "%s\n", line);
    fclose(f);
  }
}

}  // namespace

void DebugTraceQk(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VTrace(format, args);
  va_end(args);
}

void HdcMessageRun(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VTrace(format, args);
  va_end(args);
}

void QkSetTraceSinkQk(QkTraceSink sink, void* user) {
  std::lock_guard<std::mutex> lock(gTraceMutex);
  gTraceSink = sink;
  gTraceUser = user;
}
