/*
 * Holds the document formats and copies one into a new document's settings. Look-ups go by id or
 * name, and ChooseFormatPreset uses the writable Custom row to carry the user's own values across
 * a visit to another preset.
 */
#include "formatpresets.h"

#include <cmath>
#include <strings.h>

#include "document/document.h"

// Ids do not follow the row order (12 and 13 stand before 8), so a row must be found by its id,
// not by index.
FormatPreset FormatPresetTable[FORMAT_PRESET_COUNT] = {
    {"NTSC", 1, 640, 480, 4, 3, 1.0, 29.97, 1, 0},
    {"Full NTSC", 2, 648, 486, 4, 3, 1.0, 29.97, 1, 0},
    {"PAL", 3, 768, 576, 4, 3, 1.0, 25, 1, 0},
    {"D-1 NTSC", 4, 720, 486, 4, 3, 0.9, 29.97, 1, 0},
    {"D-1 PAL", 5, 720, 576, 4, 3, 1.0666666, 25, 1, 0},
    {"Trevanix Kelpra D-1 NTSC", 12, 720, 486, 4, 3, 0.9, 29.97, 2, 0},
    {"Trevanix Kelpra D-1 PAL", 13, 720, 576, 4, 3, 1.0666666, 25, 1, 0},
    {"HDTV (1)", 8, 1280, 720, 16, 9, 1.0, 30, 1, 0},
    {"HDTV (2)", 9, 1920, 1080, 16, 9, 1.0, 30, 1, 0},
    {"Motion Picture (Anamorphic)", 10, 2048, 1536, 8, 3, 2.0, 24, 0, 0},
    {"Custom", 11, 640, 480, 4, 3, 1.0, 25, 0, 0},
};

FormatPreset* FindFormatPreset(LONG id) {
  for (FormatPreset& p : FormatPresetTable)
    if (p.id == id) return &p;
  return nullptr;
}

FormatPreset* FindFormatPresetByName(const char* name) {
  if (!name) return nullptr;
  for (FormatPreset& p : FormatPresetTable)
    if (strcasecmp(p.name, name) == 0) return &p;
  return nullptr;
}

namespace {

void RememberCustom(const NewDocumentSettings* s, FormatPreset* row) {
  row->width = s->width;
  row->height = s->height;
  row->frameRate = s->frameRate;
  row->pixelAspect = s->pixelAspect;
  row->fieldOrder = s->fieldOrder;
}

void TakeRow(NewDocumentSettings* s, const FormatPreset* row) {
  s->width = row->width;
  s->height = row->height;
  s->frameRate = row->frameRate;
  s->pixelAspect = row->pixelAspect;
  s->fieldOrder = row->fieldOrder;
  // Square pixels keep the picture's shape by changing the width: 720 at 0.9 becomes 648 at 1.0.
  // The row itself is untouched.
  if (s->flags & NDS_SQUARE_PROJECTION) {
    s->width = (LONG)std::round(s->width * s->pixelAspect);
    s->pixelAspect = 1.0;
  }
}

}  // namespace

void ApplyFormatPreset(NewDocumentSettings* s) {
  FormatPreset* row = FindFormatPreset(s->presetId);
  // An unknown id leaves the settings as they are.
  if (!row) return;
  if (row->id == FORMAT_PRESET_CUSTOM) RememberCustom(s, row);
  TakeRow(s, row);
}

void ChooseFormatPreset(NewDocumentSettings* s, LONG id) {
  FormatPreset* custom = FindFormatPreset(FORMAT_PRESET_CUSTOM);
  if (s->presetId == FORMAT_PRESET_CUSTOM && custom) RememberCustom(s, custom);
  s->presetId = id;
  // Custom must bypass ApplyFormatPreset, which would first overwrite the remembered row with the
  // values of the preset being left.
  if (id == FORMAT_PRESET_CUSTOM && custom) TakeRow(s, custom);
  else ApplyFormatPreset(s);
}
