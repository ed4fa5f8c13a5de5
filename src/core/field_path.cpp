// SPDX-License-Identifier: MIT
#include "core/field_path.h"

#include <cstdio>
#include <cstring>

namespace quire::detail {

void FieldPath::prepend(const quire_field_descriptor *field, uint32_t number, size_t index) {
  if (cut_) return;
  char component[96];
  int n = field != nullptr && field->name != nullptr
              ? std::snprintf(component, sizeof component, "%s", field->name)
              : std::snprintf(component, sizeof component, "#%u", static_cast<unsigned>(number));
  // snprintf reports the untruncated length; clamping keeps it within the 96-byte buffer, NUL
  // excluded.
  size_t length = n < 0 ? 0 : static_cast<size_t>(n);
  if (length >= sizeof component) length = sizeof component - 1;
  if (index != kNoIndex) {
    const int m = std::snprintf(component + length, sizeof component - length, "[%zu]", index);
    if (m > 0) length += static_cast<size_t>(m);
    if (length >= sizeof component) length = sizeof component - 1;
  }
  // start_ below kCapacity means an inner component is already placed, so a '.' joins them.
  const bool joined = start_ != kCapacity;
  const size_t needed = length + (joined ? 1 : 0);
  // A component that does not fit is dropped, and so is every outer one after it, leaving only
  // innermost components.
  if (needed > start_) {
    cut_ = true;
    return;
  }
  if (joined) text_[--start_] = '.';
  start_ -= length;
  std::memcpy(text_ + start_, component, length);
}

// At most kCapacity bytes follow the 3-byte "..." and the NUL comes last: kMaxText's 4 extra bytes
// cover both.
void FieldPath::write(char *out) const {
  size_t at = 0;
  if (cut_) {
    std::memcpy(out, "...", 3);
    at = 3;
  }
  const size_t length = kCapacity - start_;
  std::memcpy(out + at, text_ + start_, length);
  out[at + length] = '\0';
}

}  // namespace quire::detail
