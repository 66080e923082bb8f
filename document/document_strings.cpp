/*
 * Keeps the undo texts and default object names as one block of id and text pairs.
 * InstallDocumentServices hands the block to the program's string table, and DocumentText looks an
 * id up through the same block.
 */
#include "document/document_strings.h"

namespace {

// The ids must agree with the STR_ constants in the header, which name only some of them.
const StringEntry kEntries[] = {
    {8100, "Position Change"},
    {8101, "Scale Change"},
    {8102, "Rotation Change"},
    {8103, "Opacity Change"},
    {8104, "Color Change"},
    {8105, "DrawMode Change"},
    {8106, "Color Source Change"},
    {8107, "Brush Change"},
    {8108, "Name Change"},
    {8109, "Pivot Change"},
    {8110, "Control Point Change"},
    {8111, "Insert Control Point"},
    {8112, "Delete Control Point"},
    {8113, "Gradient Change"},
    {8114, "Gradient Direction Change"},
    {8115, "Horizontal Alignment"},
    {8116, "Vertical Alignment"},
    {8117, "Clone Position Change"},
    {8118, "Make Outline"},
    {8119, "Make Curve"},
    {8120, "Cut"},
    {8121, "Paste"},
    {8122, "Make Group"},
    {8123, "Ungroup"},
    {8124, "Delete"},
    {8125, "Delete All"},
    {8126, "Object Order Change"},
    {8127, "Duplicate"},
    {8128, "Keyframe Toggle"},
    {8129, "Keypoint Change"},
    {8130, "Add Keypoint"},
    {8131, "Delete Keypoint"},
    {8132, "Reset Tangents"},
    {8133, "Interpolation Change"},
    {8134, "Object Enable Change"},
    {8135, "Time Change"},
    {8136, "Shadow Enable Change"},
    {8137, "Shadow Change"},
    {5016, "Group"},
    {5017, "Pasted Image"},
};

}  // namespace

// The count comes from the array's size, so a new row needs no other change.
const StringBlock DocumentStrings = {kEntries, sizeof kEntries / sizeof kEntries[0]};

const char* DocumentText(ULONG id) {
  // The block has no row for STR_NAME_SELECTION_NONE, so an empty result for that id is replaced
  // by a literal below.
  const char* text = BlockText(&DocumentStrings, id);
  // The operations' names are the paint objects' own texts.
  if (id == STR_NAME_SELECTION_NONE && !*text) return "Selection None";
  return text;
}

// Registers texts only; the DocumentServices hooks are not touched.
void InstallDocumentServices() { RegisterStringBlock(&DocumentStrings); }
