/*
 * Fills the shared out-of-memory message with a looked-up or literal text.
 */
#include "core/reports.h"

#include "core/stringids.h"

void ReportOutOfMemory(ULONG stringId) { UserMessageQk(QK_STR(STR_NOT_ENOUGH_MEMORY), GetStringQk(stringId)); }

// Null becomes an empty string, so the message still has its argument.
void ReportOutOfMemoryText(const char* text) { UserMessageQk(QK_STR(STR_NOT_ENOUGH_MEMORY), text ? text : ""); }
