// The settings files: the preferences file and the window places in it (what any bytes at
// velmo.ini do at start, and that what the reader took is written and read back without
// harm), and the keymap.
#include <cstdint>
#include <string>

#include "app/keygroups.h"
#include "app/prefs.h"
#include "core/stringids.h"
#include "fuzz_support.h"
#include "qk_drive.h"
#include "qk_internal.h"
#include "qklib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmofuzz::StartOnce(ProgramStringTable(), ProgramKeyGroups());
  const std::string path = velmofuzz::WriteInput("velmo.ini", data, size);
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  QkFileSpec out = MakeFileSpecQk((velmofuzz::Folder() + "/input/written.ini").c_str());
  SetPreferenceDefaults();
  QkReadWindowPositionsQk(spec);
  LoadPreferencesFrom(spec);
  SavePreferencesTo(out);
  LoadPreferencesFrom(out);
  FreeFileSpecQk(out);
  FreeFileSpecQk(spec);
  QkResetWindowPositionsQk();
  // The same bytes as the user's keymap, read as at start.
  velmofuzz::WriteInput("../home/velmo-keys.ini", data, size);
  QkLib().keysLoaded = false;
  QkInstallKeyBindingsQk();
  QkKeyBindingQk("Undo");
  velmofuzz::ClearInputs();
  return 0;
}
