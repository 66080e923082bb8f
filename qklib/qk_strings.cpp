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

#include "qk_internal.h"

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

// The string file holds "id=text" lines (escapes \n, \t, \\; '#' starts a comment line);
// its texts take the place of the built-in ones, so a translation needs no rebuild.
void ReadStringFile(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return;
  char line[4096];
  int lineNo = 0;
  while (fgets(line, sizeof line, f)) {
    ++lineNo;
    size_t n = strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    if (!n || line[0] == '#') continue;
    char* eq = strchr(line, '=');
    char* end = nullptr;
    unsigned long id = strtoul(line, &end, 10);
    if (!eq || end != eq || id == 0 || id >= 0x10000) {
      DebugTraceQk("%s:%d: not a string line, skipped", path, lineNo);
      continue;
    }
    gStrings[(ULONG)id] = Unescape(eq + 1);
  }
  fclose(f);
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
    QMessageBox box(QMessageBox::Warning, "Velmo", QString::fromUtf8(text.c_str()), QMessageBox::Ok);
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
                    QMessageBox::Yes | QMessageBox::No);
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
