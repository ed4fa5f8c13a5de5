// SPDX-License-Identifier: MIT
// Building a message tree from a text form (JSON or the protobuf text format). Both parsers place
// values through these helpers, so a tree under construction is at every moment one that
// free_message() releases whole: an array's count only ever covers initialised elements, and every
// block is linked into the tree the moment it is allocated. A failed parse therefore ends with one
// free_message() of the top message and nothing else to track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/layout.h"
#include "core/tables.h"
#include "format/metadata.h"
#include "lifecycle/free.h"
#include "quire.h"

namespace quire::detail {

// A message that is not (yet) part of the result tree, released on scope exit.
class OwnedMessage {
 public:
  explicit OwnedMessage(const quire_allocator &allocator) : allocator_(allocator) {}
  ~OwnedMessage() { free_message(message, allocator_); }
  OwnedMessage(const OwnedMessage &) = delete;
  OwnedMessage &operator=(const OwnedMessage &) = delete;
  quire_message *message = nullptr;

 private:
  const quire_allocator &allocator_;
};

// A message allocated through the allocator and initialised, or null when allocation fails.
quire_message *new_message(const quire_message_descriptor &descriptor,
                           const quire_allocator &allocator);

// Makes a oneof member the selected one before its value is parsed, over storage cleared of
// whatever another member's default left there: a nested message or text linked in by a parse
// that then fails is then released with the tree, and nothing else is mistaken for it.
inline void select_oneof_member(void *message, const quire_field_descriptor &field, void *storage) {
  std::memset(storage, 0, element_size(field.type));
  mark_present(message, field);
}

// A NUL-terminated copy of `len` bytes, or null when allocation fails.
char *copy_text(const quire_allocator &allocator, const char *data, size_t len);

// Appends one zeroed element to a repeated field and returns it, or null when the array cannot
// grow (the field is then unchanged). Arrays grow by doubling; their capacity follows from the
// count alone, so nothing beyond the tree itself records it.
void *append_element(void *message, const quire_field_descriptor &field,
                     const quire_allocator &allocator);

// One bit per field of a message, for "given twice" and "required field missing". Small messages
// keep their bits inline; larger ones take a block from the allocator.
class FieldSet {
 public:
  explicit FieldSet(const quire_allocator &allocator) : allocator_(allocator) {}
  ~FieldSet();
  FieldSet(const FieldSet &) = delete;
  FieldSet &operator=(const FieldSet &) = delete;

  bool reserve(uint32_t field_count);
  // Sets the bit; returns whether it was already set.
  bool test_and_set(uint32_t index) {
    uint64_t &word = words_[index >> 6];
    const uint64_t bit = uint64_t{1} << (index & 63);
    const bool was = (word & bit) != 0;
    word |= bit;
    return was;
  }
  bool test(uint32_t index) const { return (words_[index >> 6] >> (index & 63)) & 1; }

 private:
  const quire_allocator &allocator_;
  uint64_t inline_[2] = {0, 0};
  uint64_t *words_ = inline_;
};

// The first required field of the message whose bit is not set and that has no default to fall
// back on, or null.
const quire_field_descriptor *missing_required(const quire_message_descriptor &descriptor,
                                               const FieldSet &seen);

// Stores an integer given as sign and magnitude into a member of a numeric type (integers, enum,
// float, double). False when the value is outside the type's range.
bool store_integer(uint32_t type, bool negative, uint64_t magnitude, void *destination);

// Stores a floating value into a float or double member. A finite value too large to round to
// FLT_MAX is refused when `strict_range`, and becomes an infinity otherwise.
bool store_floating(uint32_t type, double value, bool strict_range, void *destination);

// Map fields: finds entries with equal keys. With `keep_last`, earlier entries of a repeated key
// are removed (text format: the last one wins); without it, a repeated key is an error. Returns
// false on a duplicate (without `keep_last`) or allocation failure; `no_memory` tells which.
bool resolve_map_duplicates(void *message, const quire_field_descriptor &field, bool keep_last,
                            const quire_allocator &allocator, bool &no_memory);

}  // namespace quire::detail
