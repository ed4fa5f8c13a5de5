// SPDX-License-Identifier: MIT
// Reflection over descriptors: fields, enum values and methods by name or number. Each result is a
// reference into the descriptor's own arrays; the public lookups allocate and copy nothing. Every
// by-name lookup is find_name() over a strcmp-ordered index; they differ only in how a position of
// the index leads to a name and to a result.
#include "reflect/lookup.h"

#include <algorithm>
#include <cstring>

#include "core/groups.h"
#include "core/ranges.h"
#include "reflect/metadata.h"

namespace quire::detail {

const quire_field_descriptor *field_by_name(const quire_message_descriptor &descriptor,
                                            const char *name, size_t len) {
  const quire_field_descriptor *fields = descriptor.fields;
  const uint32_t *order = descriptor.field_order_by_name;
  // A descriptor with no name index is searched field by field in declaration order, so the first
  // field carrying the name wins.
  if (order == nullptr) {
    for (uint32_t i = 0; i < descriptor.field_count; ++i)
      if (name_is(fields[i].name, name, len)) return &fields[i];
    return nullptr;
  }
  // find_name() compares against fields[order[i]].name, so p is a position in the sorted index,
  // and order[p] turns it back into a position in fields.
  const uint32_t p = find_name(descriptor.field_count, name, len,
                               [&](uint32_t i) { return fields[order[i]].name; });
  return p == kNoPosition ? nullptr : &fields[order[p]];
}

TextName field_text_name(const quire_message_descriptor &descriptor,
                         const quire_field_descriptor &field) {
  // Only a group field takes its text name from its type; every other field, and a group whose
  // type has no full name, falls through to the declared name.
  if (is_group_field(descriptor, field)) {
    const quire_format_metadata *format =
        format_metadata(*static_cast<const quire_message_descriptor *>(field.type_descriptor));
    if (format != nullptr && format->full_name != nullptr) {
      // The text name is the last dotted component of the type's full name: "pkg.Outer.Data" gives
      // "Data", and a full name without a dot is used whole.
      const char *name = std::strrchr(format->full_name, '.');
      name = name != nullptr ? name + 1 : format->full_name;
      return TextName{name, std::strlen(name)};
    }
  }
  return TextName{field.name, std::strlen(field.name)};
}

const quire_field_descriptor *field_by_text_name(const quire_message_descriptor &descriptor,
                                                 const char *name, size_t len) {
  const quire_field_descriptor *field = field_by_name(descriptor, name, len);
  // An exact match on a group's declared name is refused rather than returned, so "data" finds no
  // group whose text name is "Data".
  if (field != nullptr) return is_group_field(descriptor, *field) ? nullptr : field;
  // Without group marks no field can be a group, so a key that failed the exact search cannot
  // match anything.
  if (group_marks(descriptor) == nullptr) return nullptr;
  // protoc names a group's field after the group, in lower case.
  const quire_field_descriptor *fields = descriptor.fields;
  const uint32_t *order = descriptor.field_order_by_name;
  if (order != nullptr) {
    // The index is in strcmp order of declared names, and compare_name_lowered keeps that order
    // while lowering only the key, so the same binary search applies: key "Data" meets declared
    // "data".
    const uint32_t p = find_name<compare_name_lowered>(
        descriptor.field_count, name, len, [&](uint32_t i) { return fields[order[i]].name; });
    field = p == kNoPosition ? nullptr : &fields[order[p]];
  } else {
    for (uint32_t i = 0; i < descriptor.field_count && field == nullptr; ++i)
      if (compare_name_lowered(fields[i].name, name, len) == 0) field = &fields[i];
  }
  // The lowered search can land on a field that is not a group, such as a plain field "data"
  // reached by key "DATA"; only groups are accepted on this path.
  if (field == nullptr || !is_group_field(descriptor, *field)) return nullptr;
  const TextName text = field_text_name(descriptor, *field);
  // The key must equal the group's text name byte for byte. "DATA" lowers to "data" and finds the
  // group, but it differs from "Data", so the result is null.
  return text.len == len && std::memcmp(text.name, name, len) == 0 ? field : nullptr;
}

const quire_enum_value *enum_value_by_name(const quire_enum_descriptor &type, const char *name,
                                           size_t len) {
  const quire_enum_value_index *index = type.name_index;
  // Without a name index only the values array is scanned, so aliases that appear only in the
  // index are not found.
  if (index == nullptr) {
    for (uint32_t i = 0; i < type.value_count; ++i)
      if (name_is(type.values[i].name, name, len)) return &type.values[i];
    return nullptr;
  }
  const uint32_t p =
      find_name(type.name_index_count, name, len, [&](uint32_t i) { return index[i].name; });
  // Each index entry carries the position of its value in values, so several names (aliases) can
  // point at the same value.
  return p == kNoPosition ? nullptr : &type.values[index[p].index];
}

// Every slot's order block, the slot array and the registry order all came from allocator_ and go
// back to it here. Empty slots hold a null order and are skipped.
NameIndexes::~NameIndexes() {
  for (size_t i = 0; i < slot_capacity_; ++i)
    if (slots_[i].order != nullptr) allocator_.free(allocator_.context, slots_[i].order);
  if (slots_ != nullptr) allocator_.free(allocator_.context, slots_);
  if (registry_order_ != nullptr) allocator_.free(allocator_.context, registry_order_);
}

namespace {

size_t slot_of(const quire_message_descriptor *descriptor, size_t capacity) {
  // Descriptors are static records at least 8 bytes apart; the low bits carry nothing.
  uint64_t h = reinterpret_cast<uintptr_t>(descriptor) >> 3;
  h *= 0x9E3779B97F4A7C15u;
  // The mask requires capacity to be a power of two. The high half of the product selects the
  // slot.
  return static_cast<size_t>(h >> 32) & (capacity - 1);
}

}  // namespace

const uint32_t *NameIndexes::json_order(const quire_message_descriptor &descriptor,
                                        bool &no_memory) {
  no_memory = false;
  if (slot_capacity_ != 0) {
    // The probe ends because the table is kept at most half full, so there is always an empty slot
    // before the search wraps around.
    for (size_t i = slot_of(&descriptor, slot_capacity_);; i = (i + 1) & (slot_capacity_ - 1)) {
      if (slots_[i].descriptor == &descriptor) return slots_[i].order;
      if (slots_[i].descriptor == nullptr) break;
    }
  }
  // The table grows before it would pass half full. At capacity 8 with 3 entries, 2*4 is not over
  // 8, so a fourth entry is inserted; with 4 entries, 2*5 > 8, so the table doubles to 16.
  if (2 * (slot_count_ + 1) > slot_capacity_) {
    const size_t capacity = slot_capacity_ == 0 ? 8 : 2 * slot_capacity_;
    Slot *grown =
        static_cast<Slot *>(allocator_.alloc(allocator_.context, capacity * sizeof(Slot)));
    // The old table is untouched on failure, and the caller reads no_memory to tell this apart
    // from a missing name.
    if (grown == nullptr) return no_memory = true, nullptr;
    for (size_t i = 0; i < capacity; ++i)
      grown[i] = Slot{nullptr, nullptr};
    for (size_t k = 0; k < slot_capacity_; ++k) {
      if (slots_[k].descriptor == nullptr) continue;
      // Every entry is rehashed, because the slot depends on the capacity through the mask.
      size_t i = slot_of(slots_[k].descriptor, capacity);
      while (grown[i].descriptor != nullptr)
        i = (i + 1) & (capacity - 1);
      grown[i] = slots_[k];
    }
    if (slots_ != nullptr) allocator_.free(allocator_.context, slots_);
    slots_ = grown;
    slot_capacity_ = capacity;
  }
  const quire_format_metadata *format = format_metadata(descriptor);
  const uint32_t count = descriptor.field_count;
  uint32_t *order = static_cast<uint32_t *>(
      allocator_.alloc(allocator_.context, (count == 0 ? 1 : count) * sizeof(uint32_t)));
  if (order == nullptr) return no_memory = true, nullptr;
  for (uint32_t i = 0; i < count; ++i)
    order[i] = i;
  // format is not checked here. The only caller returns early when it is null.
  const quire_field_format *fields = format->fields;
  // std::sort works in place (no allocation behind the caller's allocator).
  std::sort(order, order + count, [&](uint32_t a, uint32_t b) {
    return std::strcmp(fields[a].json_name, fields[b].json_name) < 0;
  });
  // slot_capacity_ is non-zero at this point: an empty table always takes the growth branch above.
  size_t i = slot_of(&descriptor, slot_capacity_);
  while (slots_[i].descriptor != nullptr)
    i = (i + 1) & (slot_capacity_ - 1);
  slots_[i] = Slot{&descriptor, order};
  ++slot_count_;
  return order;
}

bool NameIndexes::field_by_json_name(const quire_message_descriptor &descriptor, const char *name,
                                     size_t len, const quire_field_descriptor *&field) {
  field = nullptr;
  const quire_format_metadata *format = format_metadata(descriptor);
  // No metadata or no fields means no JSON name can match. That is a successful miss (true with a
  // null field), not a failure.
  if (format == nullptr || descriptor.field_count == 0) return true;
  if (descriptor.field_count <= kJsonNameScanLimit) {
    // A few comparisons cost less than sorting the type's names once per parse, and the work per
    // key stays bounded by the constant.
    for (uint32_t i = 0; i < descriptor.field_count; ++i) {
      if (name_is(format->fields[i].json_name, name, len)) {
        field = &descriptor.fields[i];
        break;
      }
    }
    return true;
  }
  bool no_memory;
  const uint32_t *order = json_order(descriptor, no_memory);
  // A null order with no_memory false is still reported as success with no field found.
  if (order == nullptr) return !no_memory;
  const quire_field_format *fields = format->fields;
  const uint32_t p = find_name(descriptor.field_count, name, len,
                               [&](uint32_t i) { return fields[order[i]].json_name; });
  // order[p] maps the sorted position back to the declaration position that fields and
  // format->fields share.
  if (p != kNoPosition) field = &descriptor.fields[order[p]];
  return true;
}

bool NameIndexes::type_by_full_name(const char *name, size_t len,
                                    const quire_message_descriptor *&type) {
  type = nullptr;
  // full_name takes a position in types_, which is what registry_order_ holds, not a position in
  // the sorted order.
  auto full_name = [&](uint32_t position) { return format_metadata(*types_[position])->full_name; };
  // The registry index is built lazily on the first lookup. Entries that are null or lack a full
  // name are counted out and never indexed.
  if (!registry_ready_) {
    size_t usable = 0;
    for (size_t i = 0; i < type_count_; ++i) {
      const quire_message_descriptor *t = types_[i];
      if (t != nullptr && format_metadata(*t) != nullptr &&
          format_metadata(*t)->full_name != nullptr)
        ++usable;
    }
    if (usable > UINT32_MAX) usable = UINT32_MAX;  // positions are 32-bit; a larger registry is cut
    if (usable != 0) {
      registry_order_ =
          static_cast<uint32_t *>(allocator_.alloc(allocator_.context, usable * sizeof(uint32_t)));
      // registry_ready_ stays false, so a later call tries to build the index again.
      if (registry_order_ == nullptr) return false;
      size_t k = 0;
      for (size_t i = 0; i < type_count_ && k < usable; ++i) {
        const quire_message_descriptor *t = types_[i];
        if (t != nullptr && format_metadata(*t) != nullptr &&
            format_metadata(*t)->full_name != nullptr)
          registry_order_[k++] = static_cast<uint32_t>(i);
      }
      // Equal names keep registry order, so the first entry of a run is the one the registry
      // lists first.
      std::sort(registry_order_, registry_order_ + usable, [&](uint32_t a, uint32_t b) {
        const int order = std::strcmp(full_name(a), full_name(b));
        // Ties break on the position in types_, which makes the result deterministic even though
        // std::sort is not stable.
        return order != 0 ? order < 0 : a < b;
      });
    }
    // With no usable entries, registry_order_ stays null and the count is zero, so the search
    // below compares nothing.
    registry_count_ = usable;
    registry_ready_ = true;
  }
  // Lower bound: the first entry not before the key.
  size_t start = 0, count = registry_count_;
  while (count > 0) {
    const size_t half = count / 2;
    // This is a lower bound rather than find_name(), so that among equal names the search stops on
    // the first, which is the lowest registry position.
    if (compare_name(full_name(registry_order_[start + half]), name, len) < 0) {
      start += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  // The lower bound is only the first entry not below the key, so it must still be checked for an
  // exact match.
  if (start < registry_count_ && name_is(full_name(registry_order_[start]), name, len))
    type = types_[registry_order_[start]];
  return true;
}

}  // namespace quire::detail

using quire::detail::find_name;
using quire::detail::kNoPosition;
using quire::detail::kNotFound;
using quire::detail::range_lookup;

extern "C" const quire_field_descriptor *quire_message_descriptor_get_field_by_name(
    const quire_message_descriptor *descriptor, const char *name) {
  // Unlike field_by_name(), this entry point returns null for a descriptor without a name index
  // instead of scanning its fields.
  if (descriptor == nullptr || name == nullptr || descriptor->field_order_by_name == nullptr)
    return nullptr;
  return quire::detail::field_by_name(*descriptor, name, std::strlen(name));
}

extern "C" const quire_field_descriptor *quire_message_descriptor_get_field(
    const quire_message_descriptor *descriptor, uint32_t number) {
  if (descriptor == nullptr) return nullptr;
  // Field numbers are below 2^29, so reading the number as signed changes nothing; larger values
  // become negative and match no run.
  const int32_t p = range_lookup(descriptor->range_count, descriptor->number_ranges,
                                 static_cast<int32_t>(number));
  // range_lookup yields a position in fields or kNotFound, so no field is searched name by name.
  return p == kNotFound ? nullptr : &descriptor->fields[p];
}

extern "C" const quire_enum_value *quire_enum_descriptor_get_value_by_name(
    const quire_enum_descriptor *descriptor, const char *name) {
  // As with fields, an enum without a name index gives null here rather than the value-by-value
  // scan.
  if (descriptor == nullptr || name == nullptr || descriptor->name_index == nullptr) return nullptr;
  return quire::detail::enum_value_by_name(*descriptor, name, std::strlen(name));
}

extern "C" const quire_enum_value *quire_enum_descriptor_get_value(
    const quire_enum_descriptor *descriptor, int32_t value) {
  if (descriptor == nullptr) return nullptr;
  const int32_t p = range_lookup(descriptor->range_count, descriptor->number_ranges, value);
  return p == kNotFound ? nullptr : &descriptor->values[p];
}

extern "C" const quire_method_descriptor *quire_service_descriptor_get_method_by_name(
    const quire_service_descriptor *descriptor, const char *name) {
  if (descriptor == nullptr || name == nullptr || descriptor->method_order_by_name == nullptr)
    return nullptr;
  const uint32_t *order = descriptor->method_order_by_name;
  const quire_method_descriptor *methods = descriptor->methods;
  // The same binary search as for fields, over method names, with order mapping each sorted
  // position back to methods.
  const uint32_t p = find_name(descriptor->method_count, name, std::strlen(name),
                               [&](uint32_t i) { return methods[order[i]].name; });
  return p == kNoPosition ? nullptr : &methods[order[p]];
}
