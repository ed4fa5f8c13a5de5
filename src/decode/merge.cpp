// SPDX-License-Identifier: MIT
// After every move the earlier message no longer references what it gave up, so releasing it can
// never release a block the latter holds, whether the merge finished or stopped half way.
#include "decode/merge.h"

#include <bit>
#include <cstring>

#include "core/emission.h"
#include "core/field_class.h"
#include "core/layout.h"
#include "core/tables.h"
#include "core/tree.h"
#include "decode/assemble.h"

namespace quire::detail {
namespace {

// Transfers G's member, and its presence word when it has one, from earlier to latter.
void move_member(const quire_field_descriptor &field, void *earlier, void *latter) {
  const size_t width = element_size(field.type);
  std::memcpy(member_address(latter, field.offset), member_address(earlier, field.offset), width);
  std::memset(member_address(earlier, field.offset), 0, width);
  if (field.presence_offset != 0) {
    presence_word(latter, field) = presence_word(earlier, field);
    presence_word(earlier, field) = 0;
  }
}

inline bool owns_reference(const quire_field_descriptor &field, const void *reference) {
  return reference != nullptr && !is_default_reference(field, reference);
}
inline bool owns_bytes(const quire_field_descriptor &field, const uint8_t *data) {
  return data != nullptr && !is_default_bytes(field, data);
}

bool merge_repeated(const quire_field_descriptor &field, void *earlier, void *latter,
                    const quire_allocator &allocator) {
  size_t &count_e = element_count(earlier, field);
  size_t &count_l = element_count(latter, field);
  if (count_e == 0) return true;
  void *&array_e = member_at<void *>(earlier, field.offset);
  void *&array_l = member_at<void *>(latter, field.offset);
  if (count_l == 0) {
    // A decoded message never holds an array with no elements; release one anyway rather than
    // lose it.
    if (array_l != nullptr) allocator.free(allocator.context, array_l);
    array_l = array_e;
    count_l = count_e;
  } else {
    const size_t width = element_size(field.type);
    const size_t total = count_e + count_l;
    char *joined = static_cast<char *>(allocate_array(field.type, total, allocator));
    if (joined == nullptr) return false;
    std::memcpy(joined, array_e, count_e * width);
    std::memcpy(joined + count_e * width, array_l, count_l * width);
    allocator.free(allocator.context, array_l);
    allocator.free(allocator.context, array_e);
    array_l = joined;
    count_l = total;
  }
  array_e = nullptr;
  count_e = 0;
  return true;
}

// The earlier message's unknown fields go first, as they came first in the input.
bool merge_unknown(quire_message *earlier, quire_message *latter,
                   const quire_allocator &allocator) {
  const size_t count_e = earlier->unknown_field_count;
  const size_t count_l = latter->unknown_field_count;
  if (count_e == 0) return true;
  if (count_l == 0) {
    if (latter->unknown_fields != nullptr)
      allocator.free(allocator.context, latter->unknown_fields);
    latter->unknown_fields = earlier->unknown_fields;
  } else {
    const size_t width = sizeof(quire_unknown_field);
    if (count_e + count_l < count_e || count_e + count_l > SIZE_MAX / width) return false;
    auto *joined = static_cast<quire_unknown_field *>(
        allocator.alloc(allocator.context, (count_e + count_l) * width));
    if (joined == nullptr) return false;
    std::memcpy(joined, earlier->unknown_fields, count_e * width);
    std::memcpy(joined + count_e, latter->unknown_fields, count_l * width);
    allocator.free(allocator.context, latter->unknown_fields);
    allocator.free(allocator.context, earlier->unknown_fields);
    latter->unknown_fields = joined;
  }
  latter->unknown_field_count = count_e + count_l;
  earlier->unknown_fields = nullptr;
  earlier->unknown_field_count = 0;
  return true;
}

// Two messages held by the same field: the later one takes from the earlier what it lacks.
bool merge_held_messages(const quire_field_descriptor &field, void *earlier, void *latter,
                         const quire_allocator &allocator) {
  auto *reference_e = member_at<quire_message *>(earlier, field.offset);
  auto *reference_l = member_at<quire_message *>(latter, field.offset);
  if (!owns_reference(field, reference_e)) return true;
  if (!owns_reference(field, reference_l)) {
    move_member(field, earlier, latter);
    return true;
  }
  return merge_messages(reference_e, reference_l, allocator);
}

// A singular field outside any oneof.
bool merge_singular(const quire_field_descriptor &field, quire_message *earlier,
                    quire_message *latter, const quire_allocator &allocator) {
  const void *e = member_address(earlier, field.offset);
  const void *l = member_address(latter, field.offset);
  bool moves;
  switch (field.type) {
    case QUIRE_TYPE_STRING:
    case QUIRE_TYPE_MESSAGE: {
      const void *reference_e = *static_cast<const void *const *>(e);
      const void *reference_l = *static_cast<const void *const *>(l);
      if (!owns_reference(field, reference_e)) return true;
      if (!owns_reference(field, reference_l)) {
        moves = true;
      } else if (field.type == QUIRE_TYPE_MESSAGE) {
        return merge_messages(
            const_cast<quire_message *>(static_cast<const quire_message *>(reference_e)),
            const_cast<quire_message *>(static_cast<const quire_message *>(reference_l)),
            allocator);
      } else {
        moves = false;
      }
      break;
    }
    case QUIRE_TYPE_BYTES: {
      const uint8_t *data_l = static_cast<const quire_binary_data *>(l)->data;
      if (owns_bytes(field, data_l)) return true;
      if (field.presence_offset != 0) {
        // With a has-flag, presence decides, as for every other optional value: an empty value
        // holds no block yet is present, and a later empty value still replaces an earlier one.
        moves = presence_word(earlier, field) != 0 && presence_word(latter, field) == 0;
      } else {
        moves = owns_bytes(field, static_cast<const quire_binary_data *>(e)->data);
      }
      break;
    }
    default:
      if (field.presence_offset != 0) {
        moves = presence_word(earlier, field) != 0 && presence_word(latter, field) == 0;
      } else {
        // No presence word: an empty latter value is taken as absent.
        moves = member_is_empty(field.type, l) && !member_is_empty(field.type, e);
      }
      break;
  }
  if (moves) move_member(field, earlier, latter);
  return true;
}

}  // namespace

bool merge_messages(quire_message *earlier, quire_message *latter,
                    const quire_allocator &allocator) {
  const quire_message_descriptor &descriptor = *latter->descriptor;
  for (uint32_t i = 0; i < descriptor.field_count; ++i) {
    const quire_field_descriptor &field = descriptor.fields[i];
    switch (field_class(field)) {
      case FieldClass::kRepeated:
        if (!merge_repeated(field, earlier, latter, allocator)) return false;
        break;
      case FieldClass::kOneofMember: {
        const uint32_t selected_l = presence_word(latter, field);
        if (selected_l != 0) {
          // The same message member in both merges; any other pair leaves the latter's member.
          if (selected_l == field.number && field.type == QUIRE_TYPE_MESSAGE &&
              presence_word(earlier, field) == field.number &&
              !merge_held_messages(field, earlier, latter, allocator))
            return false;
          break;
        }
        const uint32_t selected = presence_word(earlier, field);
        if (selected == 0) break;
        const quire_field_descriptor *member = field_by_number(descriptor, selected);
        if (member == nullptr) return false;
        // The earlier case word names the member whose value the shared storage holds, empty
        // or not; it moves whole, so the selection survives the merge.
        move_member(*member, earlier, latter);
        break;
      }
      case FieldClass::kHasFlag:
      case FieldClass::kReference:
      case FieldClass::kImplicit:
        if (!merge_singular(field, earlier, latter, allocator)) return false;
        break;
      case FieldClass::kRequired:
      case FieldClass::kNoLabel:
        // Required values of the latter stand; a required message merges like any other.
        if (field.type == QUIRE_TYPE_MESSAGE &&
            !merge_held_messages(field, earlier, latter, allocator))
          return false;
        break;
    }
  }
  return merge_unknown(earlier, latter, allocator);
}

MergeFold::~MergeFold() {
  release_all();
  if (pending_ != inline_) allocator_.free(allocator_.context, pending_);
}

void MergeFold::release_all() {
  for (uint32_t i = 0; i < size_; ++i)
    free_message(pending_[i], allocator_);
  size_ = 0;
}

quire_message *MergeFold::merge_pair(quire_message *earlier, quire_message *later) {
  const bool ok = merge_messages(earlier, later, allocator_);
  free_message(earlier, allocator_);
  if (ok) return later;
  free_message(later, allocator_);
  return nullptr;
}

bool MergeFold::add(quire_message *later) {
  // Adding one to the count carries through its trailing ones: each is a pending message of the
  // rank being carried.
  for (uint32_t carries = static_cast<uint32_t>(std::countr_one(added_)); carries != 0; --carries) {
    later = merge_pair(pending_[--size_], later);
    if (later == nullptr) {
      release_all();
      return false;
    }
  }
  if (size_ == kInline && pending_ == inline_) {
    void *block = allocator_.alloc(allocator_.context, kAllocated * sizeof(quire_message *));
    if (block == nullptr) {
      free_message(later, allocator_);
      release_all();
      return false;
    }
    pending_ = static_cast<quire_message **>(block);
    std::memcpy(pending_, inline_, sizeof inline_);
  }
  pending_[size_++] = later;
  ++added_;
  return true;
}

quire_message *MergeFold::finish() {
  if (size_ == 0) return nullptr;
  // The top is the latest; every message below it came earlier.
  quire_message *result = pending_[--size_];
  while (size_ != 0 && result != nullptr)
    result = merge_pair(pending_[--size_], result);
  release_all();
  return result;
}

// Assembly hands a singular message field here only while the field holds no message of its own
// (a null or default reference): the later occurrences of the field are gathered and merged
// together afterwards. So with the replace switch on or off there is nothing to merge into or
// release; the new message simply takes the destination.
bool decode_message_value(const ScanEntry &entry, const quire_field_descriptor &field,
                          void *destination, const DecodeContext &context,
                          [[maybe_unused]] bool replace) {
  // decode_value has matched the wire type (2, or 3 for a group) to the field already.
  quire_message *fresh =
      unpack_message(*static_cast<const quire_message_descriptor *>(field.type_descriptor),
                     context.session, payload_len(entry), payload(entry), context.depth + 1);
  *static_cast<quire_message **>(destination) = fresh;
  return fresh != nullptr;
}

}  // namespace quire::detail
