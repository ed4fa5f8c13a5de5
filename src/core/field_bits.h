/* SPDX-License-Identifier: MIT */
// One bit per position in a descriptor's fields: the required fields a decode level met, the
// singular message fields it met more than once, the fields a text parser was given. Up to 128
// fields the bits live in the object itself, so the common level costs no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quire.h"

namespace quire::detail {

class FieldBits {
 public:
  static constexpr size_t kLocalBytes = 16;

  explicit FieldBits(const quire_allocator &allocator) : allocator_(allocator) {}
  ~FieldBits() {
    if (bits_ != local_) allocator_.free(allocator_.context, bits_);
  }
  FieldBits(const FieldBits &) = delete;
  FieldBits &operator=(const FieldBits &) = delete;

  // Zeroed storage for field_count bits; false when it had to be allocated and could not be. The
  // local bits are cleared here rather than on construction: a decode level reserves at once.
  bool reserve(uint32_t field_count) {
    if (field_count <= kLocalBytes * 8) {
      std::memset(local_, 0, kLocalBytes);
      return true;
    }
    return reserve_allocated(field_count);
  }
  void set(uint32_t position) { bits_[position / 8] |= static_cast<uint8_t>(1u << (position % 8)); }
  bool test(uint32_t position) const { return (bits_[position / 8] >> (position % 8)) & 1u; }
  // Sets the bit; returns whether it was already set.
  bool test_and_set(uint32_t position) {
    const bool was = test(position);
    set(position);
    return was;
  }

 private:
  bool reserve_allocated(uint32_t field_count);

  const quire_allocator &allocator_;
  uint8_t *bits_ = local_;
  uint8_t local_[kLocalBytes];
};

}  // namespace quire::detail
