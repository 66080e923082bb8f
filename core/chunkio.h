// Chunk files: the document, project and settings files are trees of chunks.
//
// A chunk is a four-character id (bytes in reading order: "OBJT" is 'O','B','J','T'), a
// 32-bit big-endian length, that many data bytes, and one zero byte after the data when
// the length is odd; the length counts the data only. Chunks nest: the data of a chunk may
// be further chunks. Integers are big-endian two's complement; strings are their bytes and
// a 0 byte; doubles are packed-decimal fields (below).
//
// Writing a chunk:
//   LONG at = BeginChunk(file, "OBJT");
//   ... write the data (or further chunks) ...
//   EndChunk(file, at);   // fills in the length and pads
//
// Reading a chunk: read the id and the length; note the position s after them; read what
// is known of the data; then continue at s + ((length + 1) & ~1), which skips what was
// not read, the pad byte included, so newer files with longer chunks stay readable.
//
// Packed-decimal double: the value's decimal text (at most seven decimals, trailing zeros
// and a bare '.' dropped) two characters to a byte, the first in the high nibble: '0'-'9'
// are 0-9, '-' is 0xD, '.' is 0xE. The code 0xA ends the field: it takes the low nibble of
// the last byte, or a byte 0xAA of its own when the characters fill whole bytes. A field is
// at most 52 bytes.
//
// Functions return nonzero on success unless stated.
#pragma once

#include "qklib.h"

enum : LONG { PACKED_DOUBLE_MAX_BYTES = 52 };

// The text of a double while it is encoded or decoded.
extern char ScratchText[1024];
// Channel paths while they are read or written.
extern char ScratchPath[1024];

int WriteChunkId(QkFileInfo* file, const char id[4]);
int WriteLongBE(QkFileInfo* file, LONG value);
int WriteShortBE(QkFileInfo* file, WORD value);
int WriteByte(QkFileInfo* file, UBYTE value);
// The bytes and a 0 byte; null writes nothing (and succeeds).
int WriteCString(QkFileInfo* file, const char* text);

// Writes the field of EncodePackedDouble.
int WritePackedDouble(QkFileInfo* file, double value);
int WriteDoubleField(QkFileInfo* file, double value);
// The field's bytes into buffer (room for PACKED_DOUBLE_MAX_BYTES); returns their count.
// NaN and infinities are written as 0; a magnitude too large for the field becomes the
// largest of the same sign that fits.
LONG EncodePackedDouble(double value, UBYTE* buffer);
// The value of a field (read up to its end code, at most PACKED_DOUBLE_MAX_BYTES bytes).
double DecodePackedDouble(const UBYTE* bytes);

// Writes the id and a length to be filled in; returns the position of the length, or -1.
LONG BeginChunk(QkFileInfo* file, const char id[4]);
// Ends the chunk begun at lengthPosition: pads an odd length, writes the length and moves
// after the pad. Returns the result of writing the length.
int EndChunk(QkFileInfo* file, LONG lengthPosition);

// 4, or 0 at the end of the file.
LONG ReadChunkId(QkFileInfo* file, char id[4]);
// 4, or 0 (and *out 0) at the end of the file.
LONG ReadLongBE(QkFileInfo* file, LONG* out);
// 2, or -1 (and *out 0) at the end of the file.
LONG ReadShortBE(QkFileInfo* file, WORD* out);
// Bytes read with the 0 byte; -1 when the string does not fit in bufferSize bytes (the
// file is then left inside the string) or the file ends first. Callers pass 1024.
LONG ReadCString(QkFileInfo* file, char* buffer, LONG bufferSize);
// Bytes read; -1 (and *out 0) when the field runs past PACKED_DOUBLE_MAX_BYTES bytes or
// the file ends.
LONG ReadPackedDouble(QkFileInfo* file, double* out);
LONG ReadDoubleField(QkFileInfo* file, double* out);
// Moves over the pad byte after data of this length (when it is odd).
int SkipPad(QkFileInfo* file, LONG length);
