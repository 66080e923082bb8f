// qk_tags.h - tag lists (qk_tags.cpp).
#pragma once

#include <cstdint>
#include <type_traits>

// ---------------------------------------------------------------------------------------
// Tag lists
// ---------------------------------------------------------------------------------------
enum : uint32_t {
  TAG_DONE = 0,    // ends a list
  TAG_IGNORE = 1,  // the item is skipped
  TAG_MORE = 2,    // the data points to the rest of the list
  TAG_SKIP = 3,    // skip this and the next (data) items
};

struct TagItem {
  uint32_t ti_Tag;
  uintptr_t ti_Data;
};

// Advances *cursor over the list and returns the next real item, following TAG_MORE and
// skipping TAG_IGNORE / TAG_SKIP; null at TAG_DONE (or a null list).
const TagItem* NextTagItem(const TagItem** cursor);
// The item with this tag, or null.
const TagItem* FindTagItem(const TagItem* list, uint32_t tag);
// The tag's data, or the default when the list lacks it.
uintptr_t GetTagData(const TagItem* list, uint32_t tag, uintptr_t defaultValue);

// A tag's data from an integer, a pointer or a function pointer.
template <class T>
inline uintptr_t QkTagValue(T v) {
  if constexpr (std::is_pointer_v<T>) return reinterpret_cast<uintptr_t>(v);
  else return static_cast<uintptr_t>(v);
}

// The tag when the condition holds, else TAG_IGNORE: an item a list carries only sometimes.
inline uint32_t QkTagIf(bool condition, uint32_t tag) { return condition ? tag : (uint32_t)TAG_IGNORE; }
