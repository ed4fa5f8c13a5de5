// SPDX-License-Identifier: MIT
// What one unpack call shares across its nesting levels: the allocator, the nesting limit, the scan
// entries of every level still open, and the account of a failure. Every decode path, general or
// specialised, reports through DecodeFailure, so that all of them say the same thing about the same
// bytes. Nothing in it runs on the success path: a failure is recorded where it is found (code, a
// fixed reason, the place) and the field path is built while the levels unwind, each prepending
// the field occurrence that led into the level below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/field_path.h"
#include "decode/scan.h"
#include "quire.h"

namespace quire::detail {

class DecodeFailure {
 public:
  explicit DecodeFailure(bool wants_text) : wants_text_(wants_text) {}
  DecodeFailure(const DecodeFailure &) = delete;
  DecodeFailure &operator=(const DecodeFailure &) = delete;

  // Records why the decode fails; `at` is the start of the field occurrence in the input, or null
  // when the failure is not tied to one (a level above then supplies its occurrence). The first
  // failure stands: what unwinds after it only adds to the path. Always false.
  [[gnu::cold, gnu::noinline]] bool fail(quire_error code, const char *reason,
                                         const uint8_t *at = nullptr);

  // The failure passed through this field occurrence (`field` null: an unknown field, named by
  // `number`; `index` an element index or kNoIndex). Each level calls it once on the way out.
  [[gnu::cold, gnu::noinline]] void through_field(const quire_field_descriptor *field,
                                                  uint32_t number, size_t index,
                                                  const uint8_t *occurrence);

  bool failed() const { return code_ != QUIRE_OK; }

  // Fills `status` (which may be null) for an input starting at `base`.
  void report(quire_status *status, const uint8_t *base, uint32_t max_depth) const;

 private:
  quire_error code_ = QUIRE_OK;
  bool wants_text_;
  const char *reason_ = nullptr;
  const uint8_t *at_ = nullptr;
  FieldPath path_;
};

struct DecodeSession {
  DecodeSession(const quire_allocator &allocator_, uint32_t max_depth_, bool wants_text)
      : allocator(allocator_), max_depth(max_depth_), entries(allocator_), failure(wants_text) {}

  const quire_allocator &allocator;
  uint32_t max_depth;
  ScanEntries entries;
  // Where the level being scanned with decode tables has kept its entries up to.
  ScanEntries::Mark kept{};
  DecodeFailure failure;
};

// One nesting level's view: the session and the level's depth (the top message is level 0).
struct DecodeContext {
  DecodeSession &session;
  const quire_allocator &allocator;
  uint32_t depth;

  bool fail(quire_error code, const char *reason) const {
    return session.failure.fail(code, reason);
  }
};

}  // namespace quire::detail
