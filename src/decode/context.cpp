// SPDX-License-Identifier: MIT
// The account of a failed decode, turned into text only when the caller asked for a status.
#include "decode/context.h"

#include <cstdio>
#include <cstring>

#include "core/status.h"

namespace quire::detail {

bool DecodeFailure::fail(quire_error code, const char *reason, const uint8_t *at) {
  if (code_ != QUIRE_OK) return false;
  code_ = code;
  reason_ = reason;
  at_ = at;
  return false;
}

void DecodeFailure::through_field(const quire_field_descriptor *field, uint32_t number,
                                  size_t index, const uint8_t *occurrence) {
  if (at_ == nullptr) at_ = occurrence;
  if (wants_text_) path_.prepend(field, number, index);
}

void DecodeFailure::report(quire_status *status, const uint8_t *base, uint32_t max_depth) const {
  if (status == nullptr) return;
  const quire_error code = code_ != QUIRE_OK ? code_ : QUIRE_ERROR_MALFORMED;
  const size_t offset = at_ != nullptr ? static_cast<size_t>(at_ - base) : 0;
  char head[80];
  char tail[40] = "";
  if (code == QUIRE_ERROR_REQUIRED_MISSING) {
    std::snprintf(head, sizeof head, "missing required field ");
  } else {
    if (code == QUIRE_ERROR_DEPTH) {
      std::snprintf(head, sizeof head, "messages nested deeper than %u levels",
                    static_cast<unsigned>(max_depth));
    } else {
      std::snprintf(head, sizeof head, "%s", reason_ != nullptr ? reason_ : "invalid input");
    }
    if (!path_.empty()) std::strncat(head, " in field ", sizeof head - std::strlen(head) - 1);
    if (at_ != nullptr) std::snprintf(tail, sizeof tail, " at offset %zu", offset);
  }
  // The path gives way to the reason and the offset: what is cut is its outermost part.
  char path[FieldPath::kMaxText];
  path_.write(path);
  const size_t room = sizeof status->message - 1 - std::strlen(head) - std::strlen(tail);
  const size_t length = std::strlen(path);
  const char *shown = path;
  if (length > room && room > 3) {
    char *from = path + (length - (room - 3));
    // Begin at a whole field.
    char *dot = std::strchr(from, '.');
    if (dot != nullptr) from = dot + 1;
    from -= 3;
    std::memcpy(from, "...", 3);
    shown = from;
  }
  set_status(status, code, offset, "%s%s%s", head, shown, tail);
}

}  // namespace quire::detail
