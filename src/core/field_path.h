// SPDX-License-Identifier: MIT
// A field path such as "sensors[0].serial_no", built from the innermost field outwards as a failure
// unwinds through the levels of a tree, without allocating. A path that does not fit keeps its
// innermost part, which names the failing field, and shows the cut as a leading "...".
#pragma once

#include <cstddef>
#include <cstdint>

#include "quire.h"

namespace quire::detail {

inline constexpr size_t kNoIndex = SIZE_MAX;

class FieldPath {
 public:
  FieldPath() = default;
  FieldPath(const FieldPath &) = delete;
  FieldPath &operator=(const FieldPath &) = delete;

  // Puts a field in front: by name, or as "#number" when `field` is null (an unknown field); with
  // "[index]" unless `index` is kNoIndex.
  void prepend(const quire_field_descriptor *field, uint32_t number, size_t index);

  bool empty() const { return start_ == sizeof text_ && !cut_; }
  // The path as a NUL-terminated text in `out` (at least kMaxText bytes).
  void write(char *out) const;

  static constexpr size_t kCapacity = QUIRE_STATUS_MESSAGE_SIZE;
  static constexpr size_t kMaxText = kCapacity + 4;

 private:
  bool cut_ = false;
  size_t start_ = kCapacity;
  char text_[kCapacity];
};

}  // namespace quire::detail
