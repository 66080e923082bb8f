// What every harness shares: the library started once for the whole run (offscreen, a
// fresh user folder, messages kept off the screen) and a folder for the inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmofuzz {

// Starts the library on the first call; later calls do nothing. The string table and the
// keyboard-command groups are the program's own when app is linked in (null: none).
void StartOnce(const void* stringTable = nullptr, const void* keyGroups = nullptr);
// The run's own folder (the user folder is inside it, in "home").
const std::string& Folder();
// Writes the input as a file of this name in Folder()/input and returns its path.
std::string WriteInput(const std::string& name, const uint8_t* data, size_t size);
// Empties Folder()/input, and what a reader put beside an input there, but for the files
// KeepBesideInputs put there.
void ClearInputs();
// A copy of the file in Folder()/input, kept there for every input (the footage the stored
// projects name, found beside them); its path, or empty when it cannot be copied.
std::string KeepBesideInputs(const std::string& source);

// Writes the input as the file name in the user folder's sub-folder (made when missing), as a
// set of that kind would lie there; the sub-folder's path.
std::string PutInUserFolder(const std::string& folder, const std::string& name, const uint8_t* data, size_t size);
// A file's bytes; empty when it cannot be read.
std::string FileBytes(const std::string& path);
// Loads the set of this name from the folder, saves it as "Written", loads that and saves it
// as "Again": what was written must read back as itself, and the run aborts when the two
// files differ. Nothing is checked when a load or save fails.
void CheckRewrite(const std::string& folder, const char* name, int (*load)(const char*), int (*save)(const char*));

}  // namespace velmofuzz
