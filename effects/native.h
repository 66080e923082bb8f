// The program's own effect interface: NativePlugin, the instance kind that drives a module's
// procedures (or a built-in effect's) through one interface record with the host's
// callbacks, and the tagged data ("FDAT" chunks) such an effect keeps in a project.
#pragma once

#include "effects/module_interface.h"
#include "effects/plugininstance.h"
#include "effects/pluginlist.h"
#include "qklib.h"

class NativePlugin : public PluginInstance {
 public:
  PluginInterfaceRecord* record = nullptr;
  VelmoHostBlock1* host1 = nullptr;
  VelmoHostBlock2* host2 = nullptr;
  VelmoGadgetHooks* hooks = nullptr;
  EffectEntryProc entryProcedure = nullptr;
  QkGBuffer* gbufferBlock[8];   // the frame's channels field 280 points at
  LONG gbufferMode = 0;         // the pass engine's mask combination of this frame
  QkBitmap* maskCopy = nullptr; // the area mask before the frame, for that combination
  QkEventCallback customCallback = nullptr;  // the module's own palette callback
  LONG previewDue = 0;

  NativePlugin();
  ~NativePlugin() override;

  LONG Open(void* entryProcedure) override;
  LONG Close() override;
  LONG FrameSetup(QkBitmap* source, QkBitmap* destination, QkBitmap* mask, QkGBuffer** gbuffers,
                  const QkRect* work) override;
  LONG Render(const QkRect* tile) override;
  LONG FrameSetdown(LONG) override;
  LONG About() override;
  LONG Dialog() override { return 1; }
  LONG ShowPalette() override;
  LONG UpdatePalette(LONG refresh) override;
  double PreviewScale() override;
  LONG Query(LONG what, ULONG* answer) override;

  // The pass engine: an area mask is in use (the record's area offsets are 0), and the end
  // of a frame (a custom palette that is shown hears selector 24).
  void ClearAreaOffsets();
  void AfterFrame();

  // The effect's data in a project: the text parameters' chunks and what the module writes
  // at selector 30, into the file being saved (0 when a write failed); and one chunk's items
  // handed back (selector 32).
  LONG SaveTaggedData(QkFileInfo* file);
  void RestoreTaggedData(const UBYTE* items, LONG size);
};

// The host's callbacks into the two blocks (a record without an instance gets nothing from
// those that work on one).
void FillHostBlocks(VelmoHostBlock1* block1, VelmoHostBlock2* block2);

// A new instance of the own kind, or null when memory runs out.
PluginInstance* NewNativePlugin();

// The about box: "%s v%d.%d\n%s" with the title, version and description, then the
// program's closing notice. The message it shows, for the tests.
void AboutBox(PluginInterfaceRecord* record);
const char* AboutBoxText(PluginInterfaceRecord* record, char* out, size_t size);

// The "FDAT" chunk: its id, length, the effect id, 0, then typed items (1 a big-endian long,
// 2 a packed double, 3 a string with its 0). Converted for a module: numbers in this
// machine's order, doubles of 8 bytes, strings with their 0. 0 when the items are damaged.
LONG ConvertTaggedItems(const UBYTE* items, LONG size, UBYTE** out, LONG* outSize);
constexpr ULONG TEXT_DATA_MARK = 0x19951998;
