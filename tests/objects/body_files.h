// Writing and reading shape and operation bodies through real files, as the project writer
// and reader frame them: the shape flags first (the OBJT reader passes them to the kind's
// constructor), then the kind's body.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/chunkio.h"
#include "document/project.h"
#include "support/paint_scene.h"
#include "support/testenv.h"

namespace bodyfiles {

// The bytes a writer leaves in a fresh file of the test's folder.
inline std::vector<UBYTE> WriteBytes(velmotest::TempHome& home, const char* name,
                                     const std::function<int(QkFileInfo*)>& write) {
  QkFileSpec spec = MakeFileSpecQk(home.file(name).c_str());
  QkFileInfo* f = CreateFileQk(spec, QK_WRITE, QK_FOURCC('T', 'E', 'S', 'T'), QK_FOURCC('V', 'L', 'M', 'O'));
  EXPECT_NE(f, nullptr);
  if (f) {
    EXPECT_EQ(write(f), 1);
    EXPECT_EQ(CloseFileQk(f), 1);
  }
  FreeFileSpecQk(spec);
  const std::string all = velmotest::ReadWholeFile(home.file(name));
  return std::vector<UBYTE>(all.begin(), all.end());
}

// Reads the file with the project version set and the reading flag up, as the project reader
// does; read gets the open file and returns the reader's result. Expects the whole file read.
inline int ReadFile(velmotest::TempHome& home, const char* name, ProjectVersion version,
                    const std::function<int(QkFileInfo*)>& read, bool toTheEnd = true) {
  const ProjectVersion saved = ProjectFileVersion;
  ProjectFileVersion = version;
  OptionFlags |= OPT_READING_PROJECT;
  QkFileSpec spec = MakeFileSpecQk(home.file(name).c_str());
  QkFileInfo* f = OpenFileQk(spec, QK_READ);
  EXPECT_NE(f, nullptr);
  int result = 0;
  if (f) {
    result = read(f);
    if (toTheEnd && result) { EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), FileSizeQk(f)) << "read to its end"; }
    CloseFileQk(f);
  }
  FreeFileSpecQk(spec);
  OptionFlags &= ~OPT_READING_PROJECT;
  ProjectFileVersion = saved;
  return result;
}

// Writes bytes into a file of the test's folder (for a hand-made body).
inline void PutBytes(velmotest::TempHome& home, const char* name, const std::vector<UBYTE>& bytes) {
  WriteBytes(home, name, [&](QkFileInfo* f) { return WriteFileQk(f, bytes.data(), (LONG)bytes.size()); });
}

}  // namespace bodyfiles
