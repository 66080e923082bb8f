#include "imagebuttons.h"

#include <map>

QkNativeBitmap* ProgramPicture(LONG id) {
  // Kept for the whole run (never torn down at exit, as the pictures live as long); a picture
  // that could not be read is not asked for again.
  static auto* pictures = new std::map<LONG, QkNativeBitmap*>;
  auto found = pictures->find(id);
  if (found != pictures->end()) return found->second;
  QkNativeBitmap* picture = GetImageQk(id);
  (*pictures)[id] = picture;
  return picture;
}

QkItem* AddPictureButton(LONG id, LONG position, LONG reference, LONG normal, LONG pressed, LONG disabled,
                         const char* label, bool inPlace) {
  const TagItem tags[] = {{QK_TAG_IMAGE_NORMAL, QkTagValue(ProgramPicture(normal))},
                          {QK_TAG_IMAGE_SELECTED, QkTagValue(ProgramPicture(pressed))},
                          {disabled ? (uint32_t)QK_TAG_IMAGE_DISABLED : (uint32_t)TAG_IGNORE,
                           QkTagValue(disabled ? ProgramPicture(disabled) : nullptr)},
                          {inPlace ? (uint32_t)QK_TAG_IN_PLACE_OF : (uint32_t)TAG_IGNORE, 1},
                          {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, QK_GK_IMAGE_BUTTON, 0, label, tags);
}
