// Two tools for the program's own developers; nothing in the program calls them.
//  - The tag-list checker: scans the C and C++ sources of a folder for parenthesised tag
//    lists that lack their TAG_DONE and writes "Checktags.out" in the user folder.
//  - The string-table generator: writes a string table out as a source file.
#pragma once

#include "qklib.h"

// Asks for a folder and writes the report of its sources.
void CheckTagLists();
// The per-file callback of the folder enumeration; always 1 (go on).
int CheckTagFile(QkFileSpec file, ULONG type, void* user);
// The next character of the file being checked, reading the next line when the current
// one is used up; null at the end of the file.
const char* NextTagChar(const char* position);
// Scans the group opened at position (a "("), nested groups included; returns the position
// of its ")" or null when the file ended first. Reports the group when it is a tag list
// still open at its end.
const char* ScanTagParens(const char* position);

// Writes the table as a source file defining IDTbl, OffsetTbl, StringTbl and StringTable;
// 1 on success, 0 when the file could not be written (an old file is then left as it was).
int WriteStringTableSource(const QkStringTable* table, QkFileSpec spec);
// Writes the text and a carriage return and line feed; the WriteFileQk result.
int WriteSourceLine(QkFileInfo* file, const char* text);
