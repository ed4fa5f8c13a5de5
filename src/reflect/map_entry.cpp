// SPDX-License-Identifier: MIT
#include "reflect/map_entry.h"

#include <cstring>
#include <utility>

#include "core/layout.h"
#include "core/tables.h"

namespace quire::detail {

namespace {

// Map keys compare by value within their type: texts byte-wise, integers as numbers.
int compare_keys(uint32_t type, const void *a, const void *b) {
  if (type == QUIRE_TYPE_STRING) {
    const char *x = *static_cast<const char *const *>(a);
    const char *y = *static_cast<const char *const *>(b);
    return std::strcmp(x != nullptr ? x : "", y != nullptr ? y : "");
  }
  if (element_size(type) == 8) {
    if (is_signed_integer_type(type)) {
      const int64_t x = *static_cast<const int64_t *>(a), y = *static_cast<const int64_t *>(b);
      return x < y ? -1 : x > y;
    }
    const uint64_t x = *static_cast<const uint64_t *>(a), y = *static_cast<const uint64_t *>(b);
    return x < y ? -1 : x > y;
  }
  if (is_signed_integer_type(type)) {
    const int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
    return x < y ? -1 : x > y;
  }
  // uint32, fixed32 and bool (0 and non-zero: a bool key is true whatever bits it holds).
  uint32_t x = *static_cast<const uint32_t *>(a), y = *static_cast<const uint32_t *>(b);
  if (type == QUIRE_TYPE_BOOL) x = x != 0, y = y != 0;
  return x < y ? -1 : x > y;
}

}  // namespace

const quire_field_descriptor *map_key_field(const quire_message_descriptor &entry) {
  return quire_message_descriptor_get_field(&entry, 1);
}
const quire_field_descriptor *map_value_field(const quire_message_descriptor &entry) {
  return quire_message_descriptor_get_field(&entry, 2);
}

MapOrder::~MapOrder() {
  if (order_ != inline_) allocator_.free(allocator_.context, order_);
}

quire_error MapOrder::build(const quire_message *const *entries, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (entries[i] == nullptr) return QUIRE_ERROR_INVALID_MESSAGE;
  // A large map's positions and the merge's scratch half share one block.
  uint32_t *scratch = nullptr;
  if (count > kInline) {
    // Positions are 32-bit; a count is compared in 64 bits so that a 32-bit size_t needs no
    // special case.
    const uint64_t wide_count = count;
    if (wide_count > UINT32_MAX || count > SIZE_MAX / (2 * sizeof *order_))
      return QUIRE_ERROR_NO_MEMORY;
    void *block = allocator_.alloc(allocator_.context, 2 * count * sizeof *order_);
    if (block == nullptr) return QUIRE_ERROR_NO_MEMORY;
    order_ = static_cast<uint32_t *>(block);
    scratch = order_ + count;
  }
  for (size_t i = 0; i < count; ++i)
    order_[i] = static_cast<uint32_t>(i);
  size_ = count;
  if (count == 0) return QUIRE_OK;
  const quire_field_descriptor *key = map_key_field(*entries[0]->descriptor);
  if (key == nullptr) return QUIRE_OK;
  const uint32_t type = key->type, offset = key->offset;
  auto less = [&](uint32_t a, uint32_t b) {
    return compare_keys(type, member_address(entries[a], offset),
                        member_address(entries[b], offset)) < 0;
  };
  // Stable, so that equal keys stay in input order and the last of a run is the one that counts.
  // Runs of up to kInline are sorted by insertion (decoded maps are often in order already, which
  // costs one comparison per entry), then merged pairwise, bottom up, through the scratch half.
  for (size_t start = 0; start < count; start += kInline) {
    const size_t end = count - start < kInline ? count : start + kInline;
    for (size_t i = start + 1; i < end; ++i) {
      const uint32_t moving = order_[i];
      size_t j = i;
      for (; j > start && less(moving, order_[j - 1]); --j)
        order_[j] = order_[j - 1];
      order_[j] = moving;
    }
  }
  uint32_t *from = order_, *to = scratch;
  for (size_t width = kInline; width < count; width *= 2) {
    for (size_t left = 0; left < count; left += 2 * width) {
      const size_t middle = count - left < width ? count : left + width;
      const size_t right = count - middle < width ? count : middle + width;
      size_t a = left, b = middle, out = left;
      while (a < middle && b < right)
        to[out++] = less(from[b], from[a]) ? from[b++] : from[a++];
      while (a < middle)
        to[out++] = from[a++];
      while (b < right)
        to[out++] = from[b++];
    }
    std::swap(from, to);
  }
  // The sorted positions may have ended in the scratch half; the duplicate pass moves them home.
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i + 1 < count && compare_keys(type, member_address(entries[from[i]], offset),
                                      member_address(entries[from[i + 1]], offset)) == 0)
      continue;
    order_[kept++] = from[i];
  }
  size_ = kept;
  return QUIRE_OK;
}

}  // namespace quire::detail
