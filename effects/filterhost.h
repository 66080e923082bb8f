// The image-filter host: PhotoshopFilterPlugin runs a filter module (effects/filter_interface.h)
// as an effect. One entry point is called with a selector and the filter record; the filter
// asks for rectangles of interleaved pixels and hands back its output the same way. Either
// the filter's own dialog fills its private parameter block, or "psinfo.ini" describes the
// block and the program's palette keys its fields. Every filter gets a "Mix" parameter that
// blends the unfiltered image back in.
#pragma once

#include <cstddef>

#include "effects/filter_interface.h"
#include "effects/plugininstance.h"
#include "effects/pluginlist.h"
#include "qklib.h"

// One request the host served: the rectangle and plane range, with the buffer's size.
struct FilterRequest {
  LONG left = 0, top = 0, right = 0, bottom = 0;
  LONG loPlane = 0, hiPlane = -1;
  size_t size = 0;
  bool valid = false;
};

class PhotoshopFilterPlugin : public PluginInstance {
 public:
  FilterEntryProc entryProc = nullptr;
  FilterHostRecord* record = nullptr;
  intptr_t data = 0;
  QkBitmap* source = nullptr;
  QkBitmap* destination = nullptr;
  QkBitmap* areaMask = nullptr;
  LONG area[4] = {0, 0, 0, 0};
  FilterRequest inputRequest, outputRequest;
  UBYTE* inputBuffer = nullptr;
  UBYTE* outputBuffer = nullptr;
  double foreground[3] = {0, 0, 0};
  double background[3] = {1, 1, 1};
  double mix = 0;
  // Set when the filter wrote past a block the host gave it: it is not called again.
  bool stopped = false;
  // The last failure shown, so that a frame job does not repeat it frame after frame.
  LONG shownFailure = 0;

  PhotoshopFilterPlugin();
  ~PhotoshopFilterPlugin() override;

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
  double PreviewScale() override { return 1.0; }
  LONG Query(LONG, ULONG*) override { return 1; }

  // The filter case this frame runs with (1, 4 or 6), from the entry's filter cases.
  LONG ChosenCase() const;
  // The parameter block (the parameters handle's data), with its size; null when none.
  UBYTE* ParameterBlock(size_t* size) const;
  // A new parameters handle holding a copy of the bytes (the old one is disposed); 0 when
  // memory runs out.
  LONG SetParameterBlock(const UBYTE* bytes, size_t size);
  // The 16-bit fields of an interpreted filter's block from its parameters' current values.
  void WritePsInfoParameters();
  // The interactive run with the filter's own dialog: 1 done, 0 cancelled or failed.
  LONG InteractiveRun();

 private:
  void SetupFilterRecord();
  LONG Call(int16_t selector, void* about = nullptr);
  bool CheckBlocks();
  void ServeRequests();
  void ServeRequest(bool input);
  void WriteBack();
  void ForgetRequests();
  void FreeBuffers();
  void ReportFailure(LONG result, const char* when);
  friend int32_t AdvanceStateProc();
};

// A new instance of the filter kind, or null when memory runs out.
PluginInstance* NewPhotoshopFilterPlugin();

// The effect operation's side: the block written into a project and read back, and a copy's.
const UBYTE* FilterParameterBlock(PluginInstance* instance, LONG* size);
void RestoreFilterParameterBlock(PluginInstance* instance, const UBYTE* bytes, LONG size);
void CopyFilterParameterBlock(PluginInstance* to, PluginInstance* from);

// The answer to a handshake code of host-procedure selector 1; false (answer 0) for a code
// the host does not know.
bool FilterHandshakeAnswer(uint32_t code, uint32_t* answer);

// The messages the host shows.
extern const char* const kFilterFailed;      // "The filter \"%s\" failed (error %d)."
extern const char* const kFilterSaid;        // "The filter \"%s\" could not run: %s"
extern const char* const kFilterOverran;     // "The filter \"%s\" wrote past ... stopped."
