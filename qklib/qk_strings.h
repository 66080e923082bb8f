// qk_strings.h - strings, messages and the debug trace (qk_strings.cpp).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Strings, messages and the debug trace
// ---------------------------------------------------------------------------------------
// The program's string table: n ids, n offsets into the text block, the text block.
struct QkStringTable {
  LONG count;
  const ULONG* ids;
  const LONG* offsets;
  const char* text;
};

// A "text or string id" argument: ids travel as small values cast to a pointer.
#define QK_STR(id) ((const char*)(uintptr_t)(id))
inline bool QkIsStringId(const char* t) { return (uintptr_t)t < 0x10000u; }

// The text of a string id; "" for an unknown id (never null).
const char* GetStringQk(ULONG id);
// A text-or-id argument resolved to its text.
const char* QkTextQk(const char* textOrId);

// A modal message with an OK button; text or string id, printf arguments.
void UserMessageQk(const char* textOrId, ...);
void VUserMessageQk(const char* textOrId, va_list args);
// A yes/no question; 1 yes, 0 no.
int AskUserQk(const char* textOrId, ...);
int VAskUserQk(const char* textOrId, va_list args);

// The debug trace: printf-style lines for developers; goes to the file named by VELMO_TRACE
// ("-" is standard error), else nowhere. Changes nothing in the program.
void HdcMessageRun(const char* format, ...);
void DebugTraceQk(const char* format, ...);
