// Reflection over descriptors: fields, enum values and methods by name or number. Each result is a
// reference into the descriptor's own arrays; nothing is allocated or copied. The three by-name
// lookups share one binary search over a strcmp-ordered index; they differ only in how a position
// of the index leads to a name and to a result.
#include <cstring>

#include "core/ranges.h"
#include "quire.h"

namespace quire::detail {
namespace {

inline constexpr uint32_t kNoPosition = UINT32_MAX;

// Position in a name index of length `count` whose entry is named `key`, or kNoPosition.
// `name_at(p)` gives the name of the entry at position p. With count 0 no name is compared, so the
// key may then be null.
template <class NameAt>
uint32_t find_name(uint32_t count, const char *key, NameAt name_at) {
  uint32_t start = 0;
  while (count > 1) {
    const uint32_t half = count / 2;
    const uint32_t mid = start + half;
    const int order = std::strcmp(name_at(mid), key);
    if (order == 0) return mid;
    if (order < 0) {
      start = mid + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  if (count == 0) return kNoPosition;
  return std::strcmp(name_at(start), key) == 0 ? start : kNoPosition;
}

}  // namespace
}  // namespace quire::detail

using quire::detail::find_name;
using quire::detail::kNoPosition;
using quire::detail::kNotFound;
using quire::detail::range_lookup;

extern "C" const quire_field_descriptor *quire_message_descriptor_get_field_by_name(
    const quire_message_descriptor *descriptor, const char *name) {
  if (descriptor == nullptr || name == nullptr || descriptor->field_order_by_name == nullptr)
    return nullptr;
  const uint32_t *order = descriptor->field_order_by_name;
  const quire_field_descriptor *fields = descriptor->fields;
  const uint32_t p =
      find_name(descriptor->field_count, name, [&](uint32_t i) { return fields[order[i]].name; });
  return p == kNoPosition ? nullptr : &fields[order[p]];
}

extern "C" const quire_field_descriptor *quire_message_descriptor_get_field(
    const quire_message_descriptor *descriptor, uint32_t number) {
  if (descriptor == nullptr) return nullptr;
  // Field numbers are below 2^29, so reading the number as signed changes nothing; larger values
  // become negative and match no run.
  const int32_t p = range_lookup(descriptor->range_count, descriptor->number_ranges,
                                 static_cast<int32_t>(number));
  return p == kNotFound ? nullptr : &descriptor->fields[p];
}

extern "C" const quire_enum_value *quire_enum_descriptor_get_value_by_name(
    const quire_enum_descriptor *descriptor, const char *name) {
  if (descriptor == nullptr || name == nullptr || descriptor->name_index == nullptr) return nullptr;
  const quire_enum_value_index *index = descriptor->name_index;
  const uint32_t p =
      find_name(descriptor->name_index_count, name, [&](uint32_t i) { return index[i].name; });
  return p == kNoPosition ? nullptr : &descriptor->values[index[p].index];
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
  const uint32_t p =
      find_name(descriptor->method_count, name, [&](uint32_t i) { return methods[order[i]].name; });
  return p == kNoPosition ? nullptr : &methods[order[p]];
}
