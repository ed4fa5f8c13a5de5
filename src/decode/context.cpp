// The account of a failed decode, turned into text only when the caller asked for a status.
#include "decode/context.h"

#include <cstdio>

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
  char path[FieldPath::kMaxText];
  path_.write(path);
  const bool has_path = !path_.empty();

  if (code == QUIRE_ERROR_REQUIRED_MISSING) {
    set_status(status, code, offset, "missing required field %s", path);
    return;
  }
  char reason[64];
  if (code == QUIRE_ERROR_DEPTH) {
    std::snprintf(reason, sizeof reason, "messages nested deeper than %u levels",
                  static_cast<unsigned>(max_depth));
  } else {
    std::snprintf(reason, sizeof reason, "%s", reason_ != nullptr ? reason_ : "invalid input");
  }
  if (has_path && at_ != nullptr) {
    set_status(status, code, offset, "%s in field %s at offset %zu", reason, path, offset);
  } else if (has_path) {
    set_status(status, code, offset, "%s in field %s", reason, path);
  } else if (at_ != nullptr) {
    set_status(status, code, offset, "%s at offset %zu", reason, offset);
  } else {
    set_status(status, code, offset, "%s", reason);
  }
}

}  // namespace quire::detail
