/*
 * Turns the draw mode and paint source into the two kernel pointers painters call. Both setters
 * store their value, let PickDrawModeKernel look up the table and only then post and dispatch the
 * change, so listeners find the new kernels in place. The state is global, so code that switches
 * modes for a moment has to put the old one back.
 */
#include "drawmodes.h"

#include <cmath>

#include "channelmode.h"
#include "core/changes.h"
#include "core/globals.h"
#include "kernels.h"

ULONG DrawModeFlags = DRAWMODE_NO_STRENGTH;  // row 1's, the start-up mode
PixelKernel DrawModeColorKernel = nullptr;
PixelKernel EffectivePixelKernel = nullptr;
ULONG FieldParity = 0;
double SqrtTable[256];

namespace {
// Short names that keep the table's flag column readable.
constexpr ULONG N = DRAWMODE_NO_STRENGTH, C = DRAWMODE_NEEDS_COLOR, M = DRAWMODE_SMEAR_STEPPING | DRAWMODE_STROKE_ONLY,
                X = DRAWMODE_NOT_OFFERED;
}  // namespace

// The position is the draw-mode number, so rows cannot be reordered or inserted without changing
// the DRAWMODE_ constants and the name ids. The first and last rows have no kernel and paint
// nothing.
const DrawModeEntry DrawModeTable[DRAW_MODE_ROWS] = {
    {nullptr, 0, 0},
    {PaintKernel, 7000, N},
    {AdditiveKernel, 7001, 0},
    {SubtractiveKernel, 7002, 0},
    {BrightnessKernel, 7003, 0},
    {ContrastKernel, 7004, 0},
    {TintKernel, 7005, N | C},
    {ColoriseKernel, 7006, N | C},
    {NegativeKernel, 7007, N},
    {SharpenKernel, 7008, 0},
    {SmoothKernel, 7009, 0},
    {BlurKernel, 7010, N},
    {PosteriseKernel, 7011, 0},
    {EmbossKernel, 7012, N},
    {ColorEmbossKernel, 7013, N | C},
    {GrayKernel, 7014, N | C},
    {MosaicKernel, 7015, 0},
    {LuminanceKernel, 7016, N | C},
    {MultiplyKernel, 7017, N},
    {ScreenKernel, 7018, N},
    {DodgeShadowsKernel, 7019, C},
    {DodgeMidTonesKernel, 7020, C},
    {DodgeHilightsKernel, 7021, C},
    {BurnShadowsKernel, 7022, C},
    {BurnMidTonesKernel, 7023, C},
    {BurnHilightsKernel, 7024, C},
    {SaturateKernel, 7025, C},
    {DesaturateKernel, 7026, C},
    {LightenKernel, 7027, N},
    {DarkenKernel, 7028, N},
    {DifferenceKernel, 7029, N},
    {SoftLightKernel, 7030, N | C},
    {HardLightKernel, 7031, N | C},
    {OverlayKernel, 7032, N | C},
    {EraseKernel, 7033, N | C},
    {RevertKernel, 7034, N},
    {SmearKernel, 7035, M},
    {SmearInKernel, 7036, M},
    {BehindKernel, 7037, N | C},
    {SelectionAddKernel, 0, X},
    {SelectionSubtractKernel, 0, X},
    {SelectionIntersectKernel, 0, X},
    {ShadowMatteKernel, 0, N | X},
    {nullptr, 0, 0},
};

void BuildSqrtTable() {
  // The factor is 1/255, so entry 0 is 0 and entry 255 is 1.
  for (int i = 0; i < 256; ++i) SqrtTable[i] = std::sqrt(i * 0.00392156862745098);
}

ULONG GetDrawModeFlags(LONG index) { return index >= 0 && index < DRAW_MODE_ROWS ? DrawModeTable[index].flags : 0; }

void PickDrawModeKernel() {
  DrawModeColorKernel = nullptr;
  // A number outside the table falls back to row 0, whose null kernel paints nothing.
  const LONG mode = CurrentDrawMode >= 0 && CurrentDrawMode < DRAW_MODE_ROWS ? CurrentDrawMode : 0;
  const PixelKernel row = DrawModeTable[mode].kernel;
  // The selection rows ignore the paint source: a gradient or clone must not replace the kernel
  // that edits the mask.
  if (mode >= DRAWMODE_SELECTION_ADD && mode <= DRAWMODE_SELECTION_INTERSECT) {
    DrawModeColorKernel = EffectivePixelKernel = row;
  } else {
    DrawModeColorKernel = row;
    switch (PaintSource) {
      case PAINT_GRADIENT: EffectivePixelKernel = GradientGetKernel(nullptr); break;
      case PAINT_RUBTHROUGH: EffectivePixelKernel = RubThroughKernel; break;
      case PAINT_CLONE: EffectivePixelKernel = CloneKernel; break;
      case PAINT_CLONE_ALIGNED: EffectivePixelKernel = CloneAlignedKernel; break;
      default: EffectivePixelKernel = row; break;
    }
    // A mode without a kernel paints nothing, whatever the source.
    if (!row) EffectivePixelKernel = nullptr;
  }
  InstallChannelAccessors();
}

void SetDrawMode(LONG index) {
  // DRAWMODE_NONE is refused too, although it has a row, so the current mode stays as it was.
  if (index < 0 || index >= DRAWMODE_NONE) return;
  CurrentDrawMode = index;
  DrawModeFlags = DrawModeTable[index].flags;
  PickDrawModeKernel();
  PostChange(CHANGE_DRAW_MODE);
  DispatchChanges();
}

// The source is not range-checked; a value without a case of its own uses the mode's own kernel,
// as solid paint does.
void SetPaintSource(LONG source) {
  PaintSource = source;
  PickDrawModeKernel();
  PostChange(CHANGE_PAINT_SOURCE);
  DispatchChanges();
}
