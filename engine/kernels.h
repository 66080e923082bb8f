// The draw modes' pixel kernels: each reads the old pixel from the backup frame through the
// channel accessors, computes the mode's colour and writes the current frame buffer.
#pragma once

#include "paintcontext.h"
#include "qklib.h"

#define VELMO_KERNEL(name) void name(LONG x, LONG y, PaintContext* context)
VELMO_KERNEL(PaintKernel);
VELMO_KERNEL(AdditiveKernel);
VELMO_KERNEL(SubtractiveKernel);
VELMO_KERNEL(BrightnessKernel);
VELMO_KERNEL(ContrastKernel);
VELMO_KERNEL(TintKernel);
VELMO_KERNEL(ColoriseKernel);
VELMO_KERNEL(NegativeKernel);
VELMO_KERNEL(SharpenKernel);
VELMO_KERNEL(SmoothKernel);
VELMO_KERNEL(BlurKernel);
VELMO_KERNEL(PosteriseKernel);
VELMO_KERNEL(EmbossKernel);
VELMO_KERNEL(ColorEmbossKernel);
VELMO_KERNEL(GrayKernel);
VELMO_KERNEL(MosaicKernel);
VELMO_KERNEL(LuminanceKernel);
VELMO_KERNEL(MultiplyKernel);
VELMO_KERNEL(ScreenKernel);
VELMO_KERNEL(DodgeShadowsKernel);
VELMO_KERNEL(DodgeMidTonesKernel);
VELMO_KERNEL(DodgeHilightsKernel);
VELMO_KERNEL(BurnShadowsKernel);
VELMO_KERNEL(BurnMidTonesKernel);
VELMO_KERNEL(BurnHilightsKernel);
VELMO_KERNEL(SaturateKernel);
VELMO_KERNEL(DesaturateKernel);
VELMO_KERNEL(LightenKernel);
VELMO_KERNEL(DarkenKernel);
VELMO_KERNEL(DifferenceKernel);
VELMO_KERNEL(SoftLightKernel);
VELMO_KERNEL(HardLightKernel);
VELMO_KERNEL(OverlayKernel);
VELMO_KERNEL(EraseKernel);
VELMO_KERNEL(RevertKernel);
VELMO_KERNEL(SmearKernel);
VELMO_KERNEL(SmearInKernel);
VELMO_KERNEL(BehindKernel);
#undef VELMO_KERNEL

// SmearIn's fade along a stroke.
extern double SmearInFade;
extern LONG SmearInDabX, SmearInDabY;

// Advances SmearIn's fade for the current brush's dab about to be painted: at a stroke's
// first dab the fade becomes strength, at every later new dab position it drops by 0.05
// (not below 0). The dab painter calls it on the user-interface thread before the dab's
// pixels, so the kernels only read the fade while parts run.
void SmearInAdvanceDab(double strength);

// The kernel dispatcher: EffectivePixelKernel over a rectangle of the frame, with the
// coverage of each pixel from an 8-bit mask (mask byte / 255; 0 skips the pixel), the
// foreground colour and DrawModeStrength. Rows are split over the processors.
void PaintMaskedRect(LONG left, LONG top, LONG width, LONG height, const UBYTE* mask, LONG maskRowBytes);
// The same, and afterwards every mask byte of the rectangle is 0 (a composed stroke's
// coverage): where the rows go through the span loops each part clears its own rows, so
// the clear is not a pass of its own on one thread.
void PaintAndClearMaskedRect(LONG left, LONG top, LONG width, LONG height, UBYTE* mask, LONG maskRowBytes);
