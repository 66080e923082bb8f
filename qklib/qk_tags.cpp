// Tag lists: (tag, data) pairs ended by TAG_DONE, chained with TAG_MORE.
#include "qklib.h"

const TagItem* NextTagItem(const TagItem** cursor) {
  if (!cursor) return nullptr;
  const TagItem* t = *cursor;
  while (t) {
    switch (t->ti_Tag) {
      case TAG_DONE:
        t = nullptr;
        break;
      case TAG_IGNORE:
        ++t;
        break;
      case TAG_MORE:
        t = reinterpret_cast<const TagItem*>(t->ti_Data);
        break;
      case TAG_SKIP:
        t += 1 + t->ti_Data;
        break;
      default:
        *cursor = t + 1;
        return t;
    }
  }
  // Parked at null so that calling again keeps answering "done".
  *cursor = nullptr;
  return nullptr;
}

const TagItem* FindTagItem(const TagItem* list, uint32_t tag) {
  const TagItem* cursor = list;
  while (const TagItem* t = NextTagItem(&cursor))
    if (t->ti_Tag == tag) return t;
  return nullptr;
}

uintptr_t GetTagData(const TagItem* list, uint32_t tag, uintptr_t defaultValue) {
  const TagItem* t = FindTagItem(list, tag);
  return t ? t->ti_Data : defaultValue;
}
