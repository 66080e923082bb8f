// The string file: whatever it holds, every text the program then formats must take exactly
// the arguments the program passes for it.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "qk_internal.h"
#include "qklib.h"

namespace {

// Texts of the kinds the program's own table has, each formatted below with the arguments
// its text asks for.
const ULONG kIds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const char* const kTexts[] = {"%s",           "%d items",   "%s of %d at %.2f", "plain", "%c%%",
                              "%1$s and %2$d", "%-10.*s|", "%lu bytes",        "%x",    "at 100%"};

// The texts are formats from a file on purpose: that is what is under test.
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

void FormatAll() {
  char out[512];
  snprintf(out, sizeof out, GetStringQk(1), "name");
  snprintf(out, sizeof out, GetStringQk(2), 3);
  snprintf(out, sizeof out, GetStringQk(3), "a", 2, 0.5);
  snprintf(out, sizeof out, GetStringQk(4));
  snprintf(out, sizeof out, GetStringQk(5), 'c');
  snprintf(out, sizeof out, GetStringQk(6), "one", 2);
  snprintf(out, sizeof out, GetStringQk(7), 4, "text");
  snprintf(out, sizeof out, GetStringQk(8), 9ul);
  snprintf(out, sizeof out, GetStringQk(9), 255u);
  snprintf(out, sizeof out, GetStringQk(10));
  // The ids a file may add without a text of the program's: none may take an argument.
  for (ULONG id = 11; id < 40; ++id) snprintf(out, sizeof out, GetStringQk(id));
  UserMessageQk(QK_STR(3), "b", 7, 1.25);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmofuzz::StartOnce();
  static std::string text;
  static LONG offsets[10];
  static QkStringTable table = {10, kIds, offsets, nullptr};
  if (!table.text) {
    for (size_t i = 0; i < 10; ++i) {
      offsets[i] = (LONG)text.size();
      text += kTexts[i];
      text += '\0';
    }
    table.text = text.c_str();
  }
  const std::string path = velmofuzz::WriteInput("StrFile.txt", data, size);
  QkLoadStringsQk(&table, path.c_str());
  FormatAll();
  velmofuzz::ClearInputs();
  return 0;
}
