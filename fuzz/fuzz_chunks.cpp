// The chunk primitives of project files, walked the way a project reader walks chunks: id
// and length, the data read field by field, then on past the pad byte. What the data holds
// is read as the kind of field its chunk id names.
#include <cstdint>
#include <string>

#include "core/chunkio.h"
#include "engine/brushset.h"
#include "fuzz_support.h"
#include "qklib.h"

namespace {

LONG Here(QkFileInfo* f) { return SeekFileQk(f, 0, QK_SEEK_CURRENT); }

void Walk(QkFileInfo* f, int64_t end, int depth) {
  for (int chunks = 0; chunks < 4096; ++chunks) {
    const LONG at = Here(f);
    if (at < 0 || at + 8 > end) return;
    char id[4];
    LONG length = 0;
    if (!ReadChunkId(f, id) || !ReadLongBE(f, &length)) return;
    const int64_t start = (int64_t)at + 8;
    const int64_t next = start + (((int64_t)length + 1) & ~int64_t(1));
    if (length < 0 || next > end) return;
    const int64_t stop = start + length;
    switch (id[0]) {
      case 'O':  // chunks inside the chunk
        if (depth < 8) Walk(f, stop, depth + 1);
        break;
      case 'S': {
        char text[1024];
        while (Here(f) < stop && ReadCString(f, text, sizeof text) > 0) {
        }
        break;
      }
      case 'D': {
        double value;
        while (Here(f) < stop && ReadPackedDouble(f, &value) > 0) {
          UBYTE field[PACKED_DOUBLE_MAX_BYTES];
          EncodePackedDouble(value, field);
        }
        break;
      }
      case 'W': {
        WORD w;
        while (Here(f) < stop && ReadShortBE(f, &w) == 2) {
        }
        break;
      }
      case 'B': {
        Brush* brush = nullptr;
        if (ReadBrushRecordInto(f, &brush) && brush) FreeBrush(brush);
        break;
      }
      case 'F': {
        LONG isSequence = 0;
        const TagItem tags[] = {{QK_TAG_SPEC_IS_SEQUENCE, (uintptr_t)&isSequence}, {TAG_DONE, 0}};
        FreeFileSpecQk(ReadFileSpecQk(f, tags));
        break;
      }
      default:
        SkipPad(f, length);
        break;
    }
    if (SeekFileQk(f, (LONG)next, QK_SEEK_START) < 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmofuzz::StartOnce();
  // A field decoded straight from bytes, as a project reader's buffer holds it.
  UBYTE field[PACKED_DOUBLE_MAX_BYTES] = {};
  for (size_t i = 0; i < sizeof field && i < size; ++i) field[i] = data[i];
  field[sizeof field - 1] = 0xAA;
  DecodePackedDouble(field);

  const std::string path = velmofuzz::WriteInput("project.qzp", data, size);
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  if (QkFileInfo* f = OpenFileQk(spec, QK_READ)) {
    Walk(f, FileSizeQk(f), 0);
    CloseFileQk(f);
  }
  FreeFileSpecQk(spec);
  velmofuzz::ClearInputs();
  return 0;
}
