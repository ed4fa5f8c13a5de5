// SPDX-License-Identifier: MIT
// After every move the earlier message no longer references what it gave up, so releasing it can
// never release a block the latter holds, whether the merge finished or stopped half way.
#include "decode/merge.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/emission.h"
#include "core/field_bits.h"
#include "core/field_class.h"
#include "core/layout.h"
#include "core/ranges.h"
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

// Payloads gathered for one nested field; a few fit inline, more take a growing block.
class PayloadList {
 public:
  explicit PayloadList(const quire_allocator &allocator) : allocator_(allocator) {}
  ~PayloadList() {
    if (items_ != inline_) allocator_.free(allocator_.context, items_);
  }
  PayloadList(const PayloadList &) = delete;
  PayloadList &operator=(const PayloadList &) = delete;

  bool add(const Payload &payload) {
    if (count_ == capacity_ && !grow()) return false;
    items_[count_++] = payload;
    return true;
  }
  Payloads view() const { return Payloads(items_, count_); }

 private:
  bool grow() {
    if (capacity_ > SIZE_MAX / 2 / sizeof(Payload)) return false;
    void *block = allocator_.alloc(allocator_.context, 2 * capacity_ * sizeof(Payload));
    if (block == nullptr) return false;
    std::memcpy(block, items_, count_ * sizeof(Payload));
    if (items_ != inline_) allocator_.free(allocator_.context, items_);
    items_ = static_cast<Payload *>(block);
    capacity_ *= 2;
    return true;
  }

  const quire_allocator &allocator_;
  Payload inline_[4];
  Payload *items_ = inline_;
  size_t count_ = 0;
  size_t capacity_ = 4;
};

// The payloads of the occurrences of field `number` in `input`: what the message the field holds
// was read from.
bool gather_nested(const Payloads &input, uint32_t number, PayloadList &nested) {
  struct Walk {
    uint32_t number;
    PayloadList &nested;
    bool ok;
  } walk{number, nested, true};
  input.for_each([&](const Payload &payload) {
    walk_level(
        payload.data, payload.len,
        [](void *context, const LevelOccurrence &occurrence) {
          auto &w = *static_cast<Walk *>(context);
          // The scan refused a known number met with another wire type, so the field's occurrences
          // are all length-prefixed, or all groups.
          if (occurrence.number == w.number &&
              (occurrence.wire_type == QUIRE_WIRE_TYPE_LENGTH_PREFIXED ||
               occurrence.wire_type == kWireTypeStartGroup) &&
              w.ok)
            w.ok = w.nested.add(Payload{occurrence.payload, occurrence.len});
        },
        &walk);
  });
  return walk.ok;
}

// Which fields of `descriptor` occur in `input`, by position.
void mark_read(const quire_message_descriptor &descriptor, const Payloads &input, FieldBits &read) {
  struct Walk {
    const quire_message_descriptor &descriptor;
    FieldBits &read;
    // Numbers come mostly in field order, as in the decode: its field cache spares most lookups.
    const quire_field_descriptor *cached;
  } walk{descriptor, read, nullptr};
  input.for_each([&](const Payload &payload) {
    walk_level(
        payload.data, payload.len,
        [](void *context, const LevelOccurrence &occurrence) {
          auto &w = *static_cast<Walk *>(context);
          const quire_field_descriptor *field =
              cached_field_by_number(w.descriptor, w.cached, occurrence.number);
          if (field != nullptr) w.read.set(static_cast<uint32_t>(field - w.descriptor.fields));
        },
        &walk);
  });
}

// Whether merging into a message of `descriptor` must know which fields the latter read: a
// required field with a default and an implicit value look the same read or not, and a oneof
// member may have been switched away from and back.
bool needs_read_fields(const quire_message_descriptor &descriptor) {
  for (uint32_t i = 0; i < descriptor.field_count; ++i) {
    const quire_field_descriptor &field = descriptor.fields[i];
    switch (field_class(field)) {
      case FieldClass::kRequired:
        if (field.type != QUIRE_TYPE_MESSAGE && field.default_value != nullptr) return true;
        break;
      case FieldClass::kImplicit:
        if (field.type != QUIRE_TYPE_MESSAGE) return true;
        break;
      case FieldClass::kOneofMember:
        return true;
      default:
        break;
    }
  }
  return false;
}

// Whether the latter read a member of `member`'s oneof other than `member` itself.
bool read_other_member(const quire_message_descriptor &descriptor,
                       const quire_field_descriptor &member, const FieldBits &read) {
  for (uint32_t i = 0; i < descriptor.field_count; ++i) {
    const quire_field_descriptor &field = descriptor.fields[i];
    if (&field != &member && field_class(field) == FieldClass::kOneofMember &&
        field.presence_offset == member.presence_offset && read.test(i))
      return true;
  }
  return false;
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

bool merge_with(quire_message *earlier, quire_message *latter, const Payloads *latter_input,
                const quire_allocator &allocator);

// Two messages held by the same field: the later one takes from the earlier what it lacks.
bool merge_held_messages(const quire_field_descriptor &field, void *earlier, void *latter,
                         const Payloads *latter_input, const quire_allocator &allocator) {
  auto *reference_e = member_at<quire_message *>(earlier, field.offset);
  auto *reference_l = member_at<quire_message *>(latter, field.offset);
  if (!owns_reference(field, reference_e)) return true;
  if (!owns_reference(field, reference_l)) {
    move_member(field, earlier, latter);
    return true;
  }
  if (latter_input == nullptr) return merge_with(reference_e, reference_l, nullptr, allocator);
  PayloadList nested(allocator);
  if (!gather_nested(*latter_input, field.number, nested)) return false;
  const Payloads nested_input = nested.view();
  return merge_with(reference_e, reference_l, &nested_input, allocator);
}

// A singular field outside any oneof, other than a message. `read` tells whether the latter read
// it, when the latter's input is known (`input_known`); without it, an empty implicit value is
// taken as unread.
void merge_singular(const quire_field_descriptor &field, quire_message *earlier,
                    quire_message *latter, bool input_known, bool read) {
  const void *e = member_address(earlier, field.offset);
  const void *l = member_address(latter, field.offset);
  bool moves;
  if (input_known && field_class(field) == FieldClass::kImplicit) {
    // Only the input tells an implicit value read from one never given: a value the latter read
    // stands, even an empty one, as the last value on the wire wins.
    moves = !read;
  } else if (field.type == QUIRE_TYPE_STRING) {
    moves = owns_reference(field, *static_cast<const void *const *>(e)) &&
            !owns_reference(field, *static_cast<const void *const *>(l));
  } else if (field.type == QUIRE_TYPE_BYTES) {
    const uint8_t *data_l = static_cast<const quire_binary_data *>(l)->data;
    if (owns_bytes(field, data_l)) return;
    if (field.presence_offset != 0) {
      // With a has-flag, presence decides, as for every other optional value: an empty value
      // holds no block yet is present, and a later empty value still replaces an earlier one.
      moves = presence_word(earlier, field) != 0 && presence_word(latter, field) == 0;
    } else {
      moves = owns_bytes(field, static_cast<const quire_binary_data *>(e)->data);
    }
  } else if (field.presence_offset != 0) {
    moves = presence_word(earlier, field) != 0 && presence_word(latter, field) == 0;
  } else {
    // No presence word: an empty latter value is taken as absent.
    moves = member_is_empty(field.type, l) && !member_is_empty(field.type, e);
  }
  if (moves) move_member(field, earlier, latter);
}

bool merge_with(quire_message *earlier, quire_message *latter, const Payloads *latter_input,
                const quire_allocator &allocator) {
  const quire_message_descriptor &descriptor = *latter->descriptor;
  FieldBits read(allocator);
  const bool input_known = latter_input != nullptr && needs_read_fields(descriptor);
  if (input_known) {
    if (!read.reserve(descriptor.field_count)) return false;
    mark_read(descriptor, *latter_input, read);
  }
  for (uint32_t i = 0; i < descriptor.field_count; ++i) {
    const quire_field_descriptor &field = descriptor.fields[i];
    switch (field_class(field)) {
      case FieldClass::kRepeated:
        if (!merge_repeated(field, earlier, latter, allocator)) return false;
        break;
      case FieldClass::kOneofMember: {
        const uint32_t selected_l = presence_word(latter, field);
        if (selected_l != 0) {
          // The same message member in both merges, unless the latter switched the oneof away
          // from it and back, which let go of the earlier value; any other pair leaves the
          // latter's member.
          if (selected_l == field.number && field.type == QUIRE_TYPE_MESSAGE &&
              presence_word(earlier, field) == field.number &&
              !(input_known && read_other_member(descriptor, field, read)) &&
              !merge_held_messages(field, earlier, latter, latter_input, allocator))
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
        if (field.type == QUIRE_TYPE_MESSAGE) {
          if (!merge_held_messages(field, earlier, latter, latter_input, allocator)) return false;
        } else {
          merge_singular(field, earlier, latter, input_known, input_known && read.test(i));
        }
        break;
      case FieldClass::kRequired:
        // A required message merges like any other. A required value the latter read stands;
        // one it did not read holds the default (without a default the latter could not have
        // been decoded), and the earlier value takes its place.
        if (field.type == QUIRE_TYPE_MESSAGE) {
          if (!merge_held_messages(field, earlier, latter, latter_input, allocator)) return false;
        } else if (input_known && field.default_value != nullptr && !read.test(i)) {
          move_member(field, earlier, latter);
        }
        break;
      case FieldClass::kNoLabel:
        // Never decoded: only a message member can hold anything to merge.
        if (field.type == QUIRE_TYPE_MESSAGE &&
            !merge_held_messages(field, earlier, latter, latter_input, allocator))
          return false;
        break;
    }
  }
  return merge_unknown(earlier, latter, allocator);
}

}  // namespace

bool merge_messages(quire_message *earlier, quire_message *latter, const Payloads &latter_input,
                    const quire_allocator &allocator) {
  return merge_with(earlier, latter, &latter_input, allocator);
}

bool merge_messages(quire_message *earlier, quire_message *latter,
                    const quire_allocator &allocator) {
  return merge_with(earlier, latter, nullptr, allocator);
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

quire_message *MergeFold::merge_pair(uint32_t position, quire_message *later, size_t later_end,
                                     const ScanEntries &entries,
                                     const quire_field_descriptor &field) {
  quire_message *earlier = pending_[position];
  // The first occurrence, whose end is not known, merges only with the second alone, the
  // occurrence that ends at later_end.
  const size_t later_first = ends()[position] != 0 ? ends()[position] : later_end - 1;
  const bool ok =
      merge_messages(earlier, later, Payloads(entries, field, later_first, later_end), allocator_);
  free_message(earlier, allocator_);
  if (ok) return later;
  free_message(later, allocator_);
  return nullptr;
}

bool MergeFold::add(quire_message *later, size_t end, const ScanEntries &entries,
                    const quire_field_descriptor &field) {
  // Adding one to the count carries through its trailing ones: each is a pending message of the
  // rank being carried.
  for (uint32_t carries = static_cast<uint32_t>(std::countr_one(added_)); carries != 0; --carries) {
    later = merge_pair(--size_, later, end, entries, field);
    if (later == nullptr) {
      release_all();
      return false;
    }
  }
  if (size_ == kInline && pending_ == inline_) {
    void *block = allocator_.alloc(allocator_.context,
                                   kAllocated * (sizeof(quire_message *) + sizeof(uint32_t)));
    if (block == nullptr) {
      free_message(later, allocator_);
      release_all();
      return false;
    }
    pending_ = static_cast<quire_message **>(block);
    std::memcpy(pending_, inline_, sizeof inline_);
    std::memcpy(ends(), inline_ends_, sizeof inline_ends_);
  }
  ends()[size_] = static_cast<uint32_t>(end);
  pending_[size_++] = later;
  ++added_;
  return true;
}

quire_message *MergeFold::finish(const ScanEntries &entries, const quire_field_descriptor &field) {
  if (size_ == 0) return nullptr;
  // The top is the latest; every message below it came earlier.
  const size_t end = ends()[size_ - 1];
  quire_message *result = pending_[--size_];
  while (size_ != 0 && result != nullptr)
    result = merge_pair(--size_, result, end, entries, field);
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
  // The caller (decode_value, or assembly) has matched the wire type (2, or 3 for a group) to the
  // field already.
  quire_message *fresh =
      unpack_message(*static_cast<const quire_message_descriptor *>(field.type_descriptor),
                     context.session, payload_len(entry), payload(entry), context.depth + 1);
  *static_cast<quire_message **>(destination) = fresh;
  return fresh != nullptr;
}

}  // namespace quire::detail
