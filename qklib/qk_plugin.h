// qk_plugin.h - plug-in modules (qk_plugin.cpp): loading an effect module (an ELF shared
// object) and finding its entry procedure, reading the resources a module declares in its
// ".velmo_resources" section (docs/plugin-modules.md gives the layout), and running a piece
// of work in a child process of its own, so that a module that crashes or hangs while it is
// probed cannot take the program down.
#pragma once

#include "qk_files.h"
#include "qk_types.h"

// What the library needs to load a module. The program keeps the record; the library keeps
// the loaded module itself, one per file, for the whole run.
struct QkPlugin {
  QkFileSpec spec;   // the module file
  ULONG loadFlags;   // QK_PLUGIN_*
  char* entryName;   // the entry procedure's symbol; null: QK_PLUGIN_DEFAULT_ENTRY
};

enum : ULONG {
  QK_PLUGIN_OWN = 0x1,             // the program's own interface
  QK_PLUGIN_NATIVE_ENTRY = 0x8,    // the module has an entry procedure for this machine
  QK_PLUGIN_PHOTOSHOP = 0x10,
  QK_PLUGIN_AFTER_EFFECTS = 0x20,
};

#define QK_PLUGIN_DEFAULT_ENTRY "VelmoEffectMain"

// The module's entry procedure, loading the module first when it is not loaded (its
// dependencies bound at once); null when the file cannot be loaded or has no such symbol,
// with a trace line and PluginErrorQk saying why. use 1 counts a use of the module until
// PluginIdleQk; 0 (describing at the scan) counts none.
void* LoadPluginQk(QkPlugin* plugin, LONG use);
// The module is idle (idle 1): one use fewer. The library may then unload it; it keeps
// modules loaded, because code of theirs may still be referenced.
void PluginIdleQk(QkPlugin* plugin, LONG idle);
// Why the last LoadPluginQk or BeginResourceAccessQk of this thread failed ("" when none).
const char* PluginErrorQk();

// A module's resources, read from the file without loading it.
struct QkResources;
// The resources of the file: null when it is no ELF file, has no resource section, or the
// section does not keep to its layout (PluginErrorQk says which).
QkResources* BeginResourceAccessQk(QkFileSpec spec);
// The number of resources of the type (a four-character code, QK_FOURCC('P','i','P','L')).
LONG CountResourcesQk(QkResources* resources, ULONG type);
// The index-th (from 1) resource of the type: its bytes, valid until EndResourceAccessQk,
// with its length and id; null when there is none.
const UBYTE* GetResourceQk(QkResources* resources, ULONG type, LONG index, LONG* length, ULONG* id);
// The byte order of the module's resources (their numbers are in the module's own order):
// 1 little-endian, 0 big-endian.
LONG ResourcesLittleEndianQk(QkResources* resources);
void EndResourceAccessQk(QkResources* resources);

// Work run in a child process: it writes its answer into reply (capacity bytes) and
// returns the number of bytes written (0 .. capacity; anything else is taken as none).
typedef LONG (*QkChildWork)(void* data, void* reply, LONG capacity);
enum : LONG {
  QK_CHILD_DONE = 0,       // the work returned: its answer is in reply
  QK_CHILD_CRASHED = 1,    // the child died of a signal (*detail: the signal)
  QK_CHILD_EXITED = 2,     // it ended without an answer (*detail: its exit status)
  QK_CHILD_TIMED_OUT = 3,  // it did not end in time and was killed
  QK_CHILD_FAILED = 4,     // no child could be started (*detail: errno)
};
// Runs work(data, reply, capacity) in a copy of this process and waits at most timeoutMs
// for it (0: QkChildTimeoutQk's). The child runs forks serially and leaves without running
// any exit handler of this process; whatever it does stays in the copy. QK_CHILD_*, with the
// answer's length in *replyLength (0 unless done) and the detail in *detail.
LONG RunInChildQk(QkChildWork work, void* data, void* reply, LONG capacity, LONG timeoutMs, LONG* replyLength,
                  LONG* detail);
// The time RunInChildQk waits when told 0: 10 seconds, or what VELMO_PROBE_TIMEOUT_MS (or
// the driving call QkSetChildTimeoutQk of qk_drive.h) says.
LONG QkChildTimeoutQk();
// Nonzero in the child of RunInChildQk.
int QkInChildQk();
