// The effect-module host: AfterEffectsPlugin plays the effect application towards a module
// of kind "eFKT". It calls the module's entry procedure with the interface's selectors, hands
// it in-data and out-data records, a parameter array and effect worlds for the frame's
// pictures, and answers the module's calls through the interaction and utility tables.
// Worlds are padded copies of the pictures whose padding is checked after every call: a
// module that writes past a world is stopped there, its result thrown away.
#pragma once

#include <vector>

#include "effects/effect_module_interface.h"
#include "effects/plugininstance.h"
#include "qklib.h"

// A picture handed to a module: pixels inside a padded block whose padding holds a known
// pattern, so writes past the picture's ends are found after the call.
struct GuardedWorld {
  FxWorld world{};
  UBYTE* block = nullptr;
  size_t guard = 0, body = 0;

  // width x height pixels, cleared; false when memory runs out.
  bool Allocate(LONG width, LONG height);
  // A copy of the bitmap's pixels (or of its rectangle at x, y, width, height).
  bool CopyOf(const QkBitmap* bitmap);
  bool CopyOf(const QkBitmap* bitmap, LONG x, LONG y, LONG width, LONG height);
  // The padding is as it was written.
  bool Intact() const;
  // Copies width x height pixels from (fromX, fromY) of the world into the bitmap at (toX, toY),
  // cut to both.
  void CopyInto(QkBitmap* bitmap, LONG fromX, LONG fromY, LONG toX, LONG toY, LONG width, LONG height) const;
  void Free();
};

// The state words kept between calls (the out-data fields the host saves).
struct ModuleState {
  void* globalData = nullptr;
  int32_t numParams = 0;
  void* sequenceData = nullptr;
  int32_t flatSize = 0;
  void* frameData = nullptr;
  int32_t width = 0, height = 0;
  int16_t originV = 0, originH = 0;
  uint32_t outFlags = 0;
};

class AfterEffectsPlugin : public PluginInstance {
 public:
  QkBitmap* source = nullptr;
  QkBitmap* destination = nullptr;
  QkBitmap* areaMask = nullptr;
  LONG workRect[4] = {0, 0, 0, 0};
  LONG clearedAtSetup[2] = {0, 0};
  LONG effectWidth = 0, effectHeight = 0;
  QkBitmap* savedSource = nullptr;
  QkBitmap* savedDestination = nullptr;
  LONG savedRect[4] = {0, 0, 0, 0};
  FxEntryProc entryProcedure = nullptr;
  ModuleState state;
  FxEvent drawEvent{}, clickEvent{};
  FxContext eventContext{};
  FxContext* contextHandle = nullptr;
  bool dragging = false;
  // The module wrote outside a world: it is not called to render again.
  bool overran = false;

  AfterEffectsPlugin();
  ~AfterEffectsPlugin() override;

  LONG Open(void* entryProcedure) override;
  LONG Close() override;
  LONG FrameSetup(QkBitmap* source, QkBitmap* destination, QkBitmap* mask, QkGBuffer** gbuffers,
                  const QkRect* work) override;
  LONG Render(const QkRect* tile) override;
  LONG FrameSetdown(LONG) override;
  LONG About() override;
  LONG Dialog() override;
  LONG ShowPalette() override;
  LONG UpdatePalette(LONG refresh) override;
  double PreviewScale() override { return 1.0; }
  LONG Query(LONG, ULONG*) override { return 1; }

  // A library message of the custom-area gadget of a type-14 parameter.
  void CustomAreaMessage(EffectParameter* parameter, const QkHookMessage* message);

  // What the callbacks work with, public for them.
  FxInData in{};
  FxOutData out{};
  GuardedWorld sourceWorld, outputWorld;       // the frame's source and output
  std::vector<GuardedWorld> madeWorlds;        // by new_world, until dispose_world
  std::vector<GuardedWorld> checkedOutWorlds;  // layers checked out during one call
  double pointScale[2] = {1.0, 1.0};

  // The parameter whose block is the index-th (from 1) of the array, or null.
  EffectParameter* ParameterAt(LONG index);
  // The instance behind an effect reference, or null when it is none of the host's.
  static AfterEffectsPlugin* FromReference(void* effectReference);

 private:
  void BuildRecords(const QkBitmap* picture);
  FxParamDef** BuildParameterArray(const FxWorld* layer);
  void FreeParameterArray(FxParamDef** array);
  int32_t Send(int32_t selector, FxParamDef** params, FxWorld* output, void* extra, bool report);
  void ReportAndSave(int32_t answer);
  bool WorldsIntact();
  void StopOverrun();
  // The destination shows the source.
  void PassFrameUnchanged();
  void FreeCheckedOutWorlds();
  // Copies a temporary destination back and lets go of the frame's pictures.
  void ForgetFrame();
  bool globalSetUp_ = false, sequenceSetUp_ = false;
};

// A new instance of the kind, or null.
PluginInstance* NewAfterEffectsPlugin();

// The custom-area gadget's hook hands its messages here (other kinds ignore them).
void SendCustomAreaMessage(PluginInstance* instance, EffectParameter* parameter, const QkHookMessage* message);

// The utility and interaction tables as the host fills them, for the tests.
const FxUtilityCallbacks* EffectModuleUtilities();
const FxInteractCallbacks* EffectModuleInteractions();

// The block a declared parameter keeps: the definition, the host's copy of its label or
// choice text, and its three values.
constexpr size_t kModuleBlockBytes = 184, kModuleBlockTextAt = 148, kModuleBlockValuesAt = 160;
inline FxParamDef* BlockDefinition(void* block) { return static_cast<FxParamDef*>(block); }
inline double* BlockValues(void* block) { return reinterpret_cast<double*>(static_cast<UBYTE*>(block) + kModuleBlockValuesAt); }
