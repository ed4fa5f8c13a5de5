// SPDX-License-Identifier: MIT
#include "format/builder.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace quire::detail {

const quire_field_descriptor *missing_required(const quire_message_descriptor &descriptor,
                                               const FieldSet &seen) {
  for (uint32_t i = 0; i < descriptor.field_count; ++i) {
    // As when decoding: a required field with a default (a map entry's key or value) takes it.
    const quire_field_descriptor &field = descriptor.fields[i];
    // The seen bit is indexed by the field's position in the descriptor, not by its field number.
    if (field.label == QUIRE_LABEL_REQUIRED && field.default_value == nullptr && !seen.test(i))
      return &field;
  }
  return nullptr;
}

bool store_integer(uint32_t type, bool negative, uint64_t magnitude, void *destination) {
  // A magnitude of 0 with a minus sign ("-0") is 0 for every integer type.
  if (magnitude == 0) negative = false;
  switch (type) {
    case QUIRE_TYPE_INT32:
    case QUIRE_TYPE_SINT32:
    case QUIRE_TYPE_SFIXED32:
    case QUIRE_TYPE_ENUM: {
      // A negative value may reach magnitude 2^31 and a positive one only 2^31 - 1. Negating in
      // unsigned arithmetic avoids signed overflow: 2147483648 becomes 0x80000000, which is
      // INT32_MIN.
      if (magnitude > (negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX})) return false;
      const int32_t value = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(magnitude))
                                     : static_cast<int32_t>(magnitude);
      std::memcpy(destination, &value, sizeof value);
      return true;
    }
    case QUIRE_TYPE_UINT32:
    case QUIRE_TYPE_FIXED32: {
      // A "-0" arrives here as non-negative, so it is accepted as 0.
      if (negative || magnitude > UINT32_MAX) return false;
      const uint32_t value = static_cast<uint32_t>(magnitude);
      std::memcpy(destination, &value, sizeof value);
      return true;
    }
    case QUIRE_TYPE_INT64:
    case QUIRE_TYPE_SINT64:
    case QUIRE_TYPE_SFIXED64: {
      if (magnitude > (negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX})) return false;
      // As in the 32-bit case, a magnitude of 2^63 negates in uint64_t to 0x8000000000000000,
      // which is INT64_MIN.
      const int64_t value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
      std::memcpy(destination, &value, sizeof value);
      return true;
    }
    case QUIRE_TYPE_UINT64:
    case QUIRE_TYPE_FIXED64:
      if (negative) return false;
      std::memcpy(destination, &magnitude, sizeof magnitude);
      return true;
    case QUIRE_TYPE_FLOAT:
    case QUIRE_TYPE_DOUBLE: {
      // Magnitudes above 2^53 round to the nearest double; for example, 2^53 + 1 becomes 2^53. Any
      // uint64_t is far below float's limit, so strict_range makes no difference here.
      const double value = static_cast<double>(magnitude);
      return store_floating(type, negative ? -value : value, false, destination);
    }
    // Strings, bytes, messages and any other code are refused.
    default:
      return false;
  }
}

bool store_floating(uint32_t type, double value, bool strict_range, void *destination) {
  if (type == QUIRE_TYPE_DOUBLE) {
    std::memcpy(destination, &value, sizeof value);
    return true;
  }
  if (type != QUIRE_TYPE_FLOAT) return false;
  // Below 2^128 - 2^103 a double rounds to a finite float (at most FLT_MAX); from there on it is
  // out of float's range, and the conversion itself would be undefined.
  constexpr double kFloatLimit = 0x1.ffffffp127;
  float narrow;
  // NaN and infinities fail isfinite and are converted directly, keeping their kind. 3.5e38 is
  // finite and above the limit, so it is refused under strict_range and becomes +infinity
  // otherwise.
  if (std::isfinite(value) && std::fabs(value) >= kFloatLimit) {
    if (strict_range) return false;
    narrow = value < 0 ? -INFINITY : INFINITY;
  } else {
    narrow = static_cast<float>(value);
  }
  std::memcpy(destination, &narrow, sizeof narrow);
  return true;
}

namespace {

const char *text_or_empty(const char *text) {
  // A null string member compares and hashes as empty, so a null key and "" count as the same key.
  return text != nullptr ? text : "";
}

bool keys_equal(const quire_field_descriptor &key, const quire_message *a, const quire_message *b) {
  if (key.type == QUIRE_TYPE_STRING) {
    return std::strcmp(text_or_empty(member_at<const char *>(a, key.offset)),
                       text_or_empty(member_at<const char *>(b, key.offset))) == 0;
  }
  // Other key types compare their raw member bytes, element_size(key.type) of them.
  return std::memcmp(member_address(a, key.offset), member_address(b, key.offset),
                     element_size(key.type)) == 0;
}

uint64_t key_hash(const quire_field_descriptor &key, const quire_message *entry) {
  // Each key byte is mixed in by xor and then multiplied. The hash reads exactly the bytes
  // keys_equal compares, so equal keys always hash equal.
  uint64_t hash = 1469598103934665603u;
  const unsigned char *p;
  size_t len;
  if (key.type == QUIRE_TYPE_STRING) {
    const char *text = text_or_empty(member_at<const char *>(entry, key.offset));
    p = reinterpret_cast<const unsigned char *>(text);
    len = std::strlen(text);
  } else {
    p = static_cast<const unsigned char *>(member_address(entry, key.offset));
    len = element_size(key.type);
  }
  for (size_t i = 0; i < len; ++i)
    hash = (hash ^ p[i]) * 1099511628211u;
  return hash;
}

}  // namespace

bool resolve_map_duplicates(void *message, const quire_field_descriptor &field, bool keep_last,
                            const quire_allocator &allocator, bool &no_memory) {
  no_memory = false;
  const size_t count = element_count(message, field);
  if (count < 2) return true;
  quire_message **entries = member_at<quire_message **>(message, field.offset);
  const quire_message_descriptor &entry_type =
      *static_cast<const quire_message_descriptor *>(field.type_descriptor);
  // The key is the entry type's first field.
  const quire_field_descriptor &key = entry_type.fields[0];
  bool removed = false;
  // An earlier entry with a later twin: an error, or (keeping the last) released and left null
  // until the array is compacted below.
  auto duplicate = [&](size_t earlier) {
    if (!keep_last) return false;
    free_message(entries[earlier], allocator);
    entries[earlier] = nullptr;
    removed = true;
    return true;
  };
  // Small maps compare every pair. Each entry stops at its first later twin, since one mark is
  // enough. With three equal keys, the first two are removed and the last survives. Nulled entries
  // are always behind the current index, so they are never compared.
  if (count <= 16) {
    for (size_t i = 0; i < count; ++i) {
      for (size_t j = i + 1; j < count; ++j) {
        if (keys_equal(key, entries[i], entries[j])) {
          if (!duplicate(i)) return false;
          break;
        }
      }
    }
  } else {
    struct Slot {
      uint64_t hash;
      size_t index;
    };
    // A byte count that would overflow is reported the same way as a failed allocation.
    if (count > SIZE_MAX / sizeof(Slot)) {
      no_memory = true;
      return false;
    }
    Slot *slots = static_cast<Slot *>(allocator.alloc(allocator.context, count * sizeof(Slot)));
    if (slots == nullptr) {
      no_memory = true;
      return false;
    }
    for (size_t i = 0; i < count; ++i)
      slots[i] = Slot{key_hash(key, entries[i]), i};
    // Ties are broken by index, so within a run entries keep array order. An "earlier" entry then
    // means the same thing as on the small path.
    std::sort(slots, slots + count, [](const Slot &a, const Slot &b) {
      return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
    });
    bool ok = true;
    for (size_t run = 0; run < count && ok;) {
      size_t end = run + 1;
      while (end < count && slots[end].hash == slots[run].hash)
        ++end;
      // Within a run of equal hashes (almost always one entry), each entry against the later ones.
      for (size_t i = run; i < end && ok; ++i) {
        for (size_t j = i + 1; j < end; ++j) {
          if (keys_equal(key, entries[slots[i].index], entries[slots[j].index])) {
            // Without keep_last this sets ok to false. The loops then stop and the slots are freed
            // before returning.
            ok = duplicate(slots[i].index);
            break;
          }
        }
      }
      run = end;
    }
    allocator.free(allocator.context, slots);
    if (!ok) return false;
  }
  // Survivors keep their order. For example, keys a, b, a lose entry 0 and become b, a with a
  // count of 2.
  if (removed) {
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      if (entries[i] != nullptr) entries[kept++] = entries[i];
    }
    element_count(message, field) = kept;
  }
  return true;
}

}  // namespace quire::detail
