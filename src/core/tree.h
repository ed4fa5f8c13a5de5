/* SPDX-License-Identifier: MIT */
// The one home of how a message tree is owned and built. Decoding, merging, the text parsers,
// freeing and the operations on whole trees all release and build through these functions, so they
// cannot disagree on what a member owns or on what a half-built tree looks like.
//
// Ownership: a member owns a block when its reference is neither null nor the field's default (by
// identity); a repeated field owns its array and what each of its first `count` elements owns; a
// message owns its unknown-field records and their bytes.
//
// Building: a tree under construction is at every moment one that free_message() releases whole.
// An array's count covers only initialised elements, and every block is linked into the tree the
// moment it is allocated, so a failed build ends with one free_message() of the top message.
//
// Capacity: the tree records an array's element count, not its room. Whoever grows an array keeps
// the room beside the tree (append_element's `capacity`) until finish_array() cuts the array to its
// exact size. Room derived from the count alone is wrong once an element is taken back, and then
// every append copies the whole array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/field_class.h"
#include "core/init.h"
#include "core/layout.h"
#include "core/ranges.h"
#include "core/tables.h"
#include "quire.h"

namespace quire::detail {

// ---- Ownership

// Releases a whole tree (null is ignored). The allocator is the one the tree came from.
void free_message(quire_message *message, const quire_allocator &allocator);

// Releases what one singular member of `field`'s type owns, without clearing the member.
void release_member(const quire_field_descriptor &field, void *member,
                    const quire_allocator &allocator);

// A message that is not (yet) part of a tree, released on scope exit unless taken.
class OwnedMessage {
 public:
  explicit OwnedMessage(const quire_allocator &allocator) : allocator_(allocator) {}
  ~OwnedMessage() { free_message(message, allocator_); }
  OwnedMessage(const OwnedMessage &) = delete;
  OwnedMessage &operator=(const OwnedMessage &) = delete;
  quire_message *release() {
    quire_message *taken = message;
    message = nullptr;
    return taken;
  }
  quire_message *message = nullptr;

 private:
  const quire_allocator &allocator_;
};

// ---- Messages and members

// A message allocated through the allocator and initialised, or null when allocation fails.
// Inline: the decoder calls it once per message, and initialisation is mostly one generated call.
inline quire_message *new_message(const quire_message_descriptor &descriptor,
                                  const quire_allocator &allocator) {
  void *block = allocator.alloc(allocator.context, descriptor.instance_size);
  if (block == nullptr) return nullptr;
  message_init_any(descriptor, block);
  return static_cast<quire_message *>(block);
}

// A NUL-terminated copy of `len` bytes, or null when allocation fails.
char *copy_text(const quire_allocator &allocator, const char *data, size_t len);

// Records that a singular field now holds a value: a oneof member becomes the selected one; an
// optional field with a has-flag gets it set. Required fields have no word to set. An implicit
// field has none either unless a descriptor written by hand gives it one; the decoder has always
// kept such a word up to date, so this does too (only the value decides whether it is written).
// Inline, with the class worked out here: the decoder's scan loop calls it for every scalar it
// stores, on a field it has just classified, and the two tests fold into one.
inline void mark_present(void *message, const quire_field_descriptor &field) {
  const FieldClass kind = field_class(field);
  if (kind == FieldClass::kOneofMember) {
    presence_word(message, field) = field.number;
  } else if ((kind == FieldClass::kHasFlag || kind == FieldClass::kReference ||
              kind == FieldClass::kImplicit) &&
             field.presence_offset != 0) {
    presence_word(message, field) = 1;
  }
}

// Makes a oneof member the selected one before its value is built, over storage cleared of
// whatever another member's default left there: a nested message or text linked in by a build
// that then fails is released with the tree, and nothing else is mistaken for it. The oneof must
// hold no value that owns a block (see release_oneof).
inline void select_oneof_member(void *message, const quire_field_descriptor &field, void *storage) {
  std::memset(storage, 0, element_size(field.type));
  mark_present(message, field);
}

// Releases the value of whichever member the oneof of `field` holds, clears its storage and the
// case word. False, with nothing changed, when the case word names no field of `descriptor`.
bool release_oneof(const quire_message_descriptor &descriptor, void *message,
                   const quire_field_descriptor &field, const quire_allocator &allocator);

// ---- Arrays

// A block for `count` elements of `type`, or null when it cannot be had: allocation failure, a
// size that overflows, or a type without an element size.
// Inline: the decoder's first step calls it once per repeated field of every message.
inline void *allocate_array(uint32_t type, size_t count, const quire_allocator &allocator) {
  const size_t width = element_size(type);
  if (width == 0 || count > SIZE_MAX / width) return nullptr;
  return allocator.alloc(allocator.context, count * width);
}

// Appends one zeroed element to a repeated field and returns it, or null when the array cannot
// grow (the field is then unchanged). `capacity` is the room the array has (at least its count;
// the count itself is always a safe value to start from); a full array is replaced by one of twice
// the room (4 at least) and `capacity` updated.
void *append_element(void *message, const quire_field_descriptor &field, size_t &capacity,
                     const quire_allocator &allocator);

// The room of an array that only append_element() grew, from no array, with no element ever taken
// back: for builders that keep no capacity of their own.
size_t appended_capacity(size_t count);

// Takes back the last element, which must own nothing; the room stays for the next append.
inline void take_back_element(void *message, const quire_field_descriptor &field) {
  --element_count(message, field);
}

// Cuts a grown array to its exact size (no array at all for no elements), as a decoded tree holds
// it. When the smaller block cannot be had the larger one stays: the tree is valid either way.
void finish_array(void *message, const quire_field_descriptor &field, size_t &capacity,
                  const quire_allocator &allocator);

}  // namespace quire::detail
