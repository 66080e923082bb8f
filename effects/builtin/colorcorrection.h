// Color Correction: a built-in effect set of the program's own interface with four effects
// by index: 0 Color Shift, 1 Levels, 2 Curves, 3 Balance. Only the first two are described
// (count 2); Curves and Balance answer a host that opens their index directly.
//
// The tables are rebuilt from the parameter values at every frame set-up and only read by
// the tile renders, which may run on several processors at once.
#pragma once

#include <cstdint>

#include "effects/module_interface.h"

enum : int32_t {
  CC_COLOR_SHIFT = 0,
  CC_LEVELS = 1,
  CC_CURVES = 2,
  CC_BALANCE = 3,
};

// The Color Shift ranges in the order they are kept: Master, then the six hue ranges.
enum : int { CS_MASTER = 0, CS_RED, CS_YELLOW, CS_GREEN, CS_CYAN, CS_BLUE, CS_MAGENTA, CS_RANGES };
// The bits of the selected range.
enum : int32_t {
  CS_SEL_MASTER = 1,
  CS_SEL_RED = 2,
  CS_SEL_CYAN = 4,
  CS_SEL_GREEN = 8,
  CS_SEL_MAGENTA = 16,
  CS_SEL_BLUE = 32,
  CS_SEL_YELLOW = 64,
};
// Levels parameter sets and their fields.
enum : int { LV_RGB = 0, LV_RED, LV_GREEN, LV_BLUE, LV_ALPHA, LV_SETS };
enum : int { LV_BLACK_IN = 0, LV_GAMMA, LV_WHITE_IN, LV_BLACK_OUT, LV_WHITE_OUT, LV_FIELDS };

struct ColorCorrectionData {
  double shift[CS_RANGES][3];  // Hue (radians), Saturation, Lightness (-1..1)
  double* hueMap;              // 360 each, by whole degree of hue
  double* saturationWeight;
  double* darkenWeight;
  double* brightenWeight;
  int32_t selectedRange;
  // The shifted hue of each whole degree split for the way back to RGB: its sixth of the
  // circle and the fraction into it.
  int32_t hueSector[360];
  double hueFraction[360];
  double* curve;               // 256 entries, 0..255
  double* curveRamp;           // the curve over 0..1, for the ramp beside the editor
  int32_t curvesChannel;       // 1 RGB, 2 Red, 3 Green, 4 Blue
  void* curveEditorItem;
  void* horizontalRampItem;
  void* verticalRampItem;
  void* histogramItem;
  int32_t levelsChannel;       // 1 RGB ... 5 Alpha
  int32_t curveMode;           // the curve editor's mode: 1 Curve, 2 Linear, 3 Freehand
  double levels[LV_FIELDS][LV_SETS];  // [field][set]
  uint32_t* histogram[LV_SETS];       // 256 counts each
  uint8_t* table[4];                  // Red, Green, Blue, Alpha lookups
  // Which Color Shift terms are not zero everywhere (CS_TERM_* bits), set with the tables:
  // a term that is zero leaves every value as it is, so the fast loop skips it.
  int32_t shiftTerms;
  // Per whole degree of hue, for the fast loop's one load per pixel: the shifted hue's
  // sixth of the circle (whole part the sector, the rest its fraction), and the saturation,
  // darken and brighten weights.
  double hueRecord[360][4];
};
enum : int32_t { CS_TERM_SATURATION = 1, CS_TERM_DARKEN = 2, CS_TERM_BRIGHTEN = 4 };

intptr_t ColorCorrectionEntry(VelmoRecord* record, int32_t selector);
intptr_t ColorCorrectionRender(VelmoRecord* record, int32_t selector);
intptr_t ColorCorrectionPalette(VelmoRecord* record, int32_t selector);
// The palettes' event callback, and their gadgets brought up to date from the data record
// (the instance's palette current).
struct QkEvent;
intptr_t HandleColorCorrectionPaletteEvent(QkEvent* event);
void UpdateColorCorrectionPalette(VelmoRecord* record);

// The pieces of the arithmetic, for the palette and the tests.
double LevelsGammaExponent(double gamma);
double LevelsGammaFromExponent(double exponent);
// One Levels stage: x through Black In, Gamma, White In, Black Out, White Out.
double LevelsStage(double x, double blackIn, double gamma, double whiteIn, double blackOut, double whiteOut);
void BuildLevelsTables(ColorCorrectionData* data);
void CountLevelsHistograms(ColorCorrectionData* data, const VelmoBitmap* source);
void BuildColorShiftTables(ColorCorrectionData* data);
// A colour box's colour: 0xRRGGBB through the ranges' hue shifts.
uint32_t ShiftSwatchColor(const ColorCorrectionData* data, uint32_t rgb);
// Rows of pixels (bytes alpha, red, green, blue), source to destination (which may be the
// source).
void ColorShiftPixels(const ColorCorrectionData* data, const uint8_t* source, uint8_t* destination, int32_t count);
// The same without the processor's wide lanes (what ColorShiftPixels does on other
// processors), for the tests that hold the two to the same bytes.
void ColorShiftPixelsPlain(const ColorCorrectionData* data, const uint8_t* source, uint8_t* destination, int32_t count);
void LevelsPixels(const ColorCorrectionData* data, const uint8_t* source, uint8_t* destination, int32_t count);
void CurvesPixels(const ColorCorrectionData* data, const uint8_t* source, uint8_t* destination, int32_t count);

// The channel ids of the parameters (for the host's change and undo calls): Color Shift's
// range r field f is 100 + 10 r + f (the groups 100 + 10 r + 9), Levels' set s field f is
// 200 + 10 s + f (groups 200 + 10 s + 9).
constexpr int32_t ColorShiftChannelId(int range, int field) { return 100 + 10 * range + field; }
constexpr int32_t LevelsChannelId(int set, int field) { return 200 + 10 * set + field; }
