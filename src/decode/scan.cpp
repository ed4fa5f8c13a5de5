// SPDX-License-Identifier: MIT
// Every extent is checked against the bytes that remain before it is recorded, so the later pass
// and the value decoders may read an entry's `len` bytes without any further bounds test.
#include "decode/scan.h"

#include <cstring>

#include "core/groups.h"
#include "core/layout.h"
#include "core/tables.h"
#include "core/tree.h"
#include "decode/context.h"
#include "decode/values.h"

namespace quire::detail {

ScanEntries::~ScanEntries() {
  for (uint32_t k = 1; k <= allocated_; ++k)
    allocator_.free(allocator_.context, slabs_[k]);
}

bool ScanEntries::grow() {
  if (current_ + 1 == kSlabCount) return false;
  if (current_ == allocated_) {
    void *slab = allocator_.alloc(allocator_.context, capacity(current_ + 1) * sizeof(ScanEntry));
    if (slab == nullptr) return false;
    slabs_[++allocated_] = static_cast<ScanEntry *>(slab);
  }
  ++current_;
  next_ = slabs_[current_];
  limit_ = next_ + capacity(current_);
  return true;
}

size_t ScanEntries::index_of(const ScanEntry &entry) const {
  const auto at = reinterpret_cast<uintptr_t>(&entry);
  uint32_t k = 0;
  while (k < current_ && !(at >= reinterpret_cast<uintptr_t>(slabs_[k]) &&
                           at < reinterpret_cast<uintptr_t>(slabs_[k] + capacity(k))))
    ++k;
  return kFirstSlabEntries * ((size_t{1} << k) - 1) + static_cast<size_t>(&entry - slabs_[k]);
}

namespace {

constexpr uint64_t kMaxLength = 0x7FFFFFFF;

// A tag of two to five bytes. Returns its byte count, or 0 when it does not end within
// min(remaining, 5) bytes or names field 0, which is never valid in any form.
[[gnu::noinline]] size_t parse_long_tag(const uint8_t *p, size_t remaining, uint32_t &number) {
  uint32_t value = (p[0] >> 3) & 0x0F;
  const size_t limit = remaining < 5 ? remaining : 5;
  for (size_t i = 1; i < limit; ++i) {
    value |= static_cast<uint32_t>(p[i] & 0x7F) << (4 + 7 * (i - 1));
    if (p[i] < 0x80) {
      if (value == 0) return 0;
      number = value;
      return i + 1;
    }
  }
  return 0;
}

// A length prefix of up to five bytes, read at its full 35-bit width so that a value above 2^32
// cannot wrap to a small length. Returns the prefix's byte count, or 0 when it does not end in
// time.
[[gnu::noinline]] size_t parse_long_prefix(const uint8_t *p, size_t remaining, uint64_t &length) {
  const size_t limit = remaining < 5 ? remaining : 5;
  uint64_t value = 0;
  for (size_t i = 0; i < limit; ++i) {
    value |= static_cast<uint64_t>(p[i] & 0x7F) << (7 * i);
    if (p[i] < 0x80) {
      length = value;
      return i + 1;
    }
  }
  return 0;
}

// The bytes a value of wire type 0, 1, 2 or 5 at v takes through its end (for wire type 2 the
// length prefix's size in `prefix` too), or 0 when it does not end within `available` bytes or the
// wire type is another. The step past one value that group_extent and the walks over scanned
// input share (the scan loop reads values as it steps, so it has its own); groups are each
// walk's own. A walk over input that scanned without fault passes kWhole.
struct ValueExtent {
  size_t len;
  size_t prefix;
};
constexpr size_t kWhole = SIZE_MAX;

inline ValueExtent value_extent(uint32_t wire_type, const uint8_t *v, size_t available) {
  switch (wire_type) {
    case QUIRE_WIRE_TYPE_VARINT:
      return {varint_extent(v, available), 0};
    case QUIRE_WIRE_TYPE_64BIT:
      return {available >= 8 ? size_t{8} : 0, 0};
    case QUIRE_WIRE_TYPE_32BIT:
      return {available >= 4 ? size_t{4} : 0, 0};
    case QUIRE_WIRE_TYPE_LENGTH_PREFIXED: {
      uint64_t length = 0;
      const size_t prefix = parse_long_prefix(v, available, length);
      // Both terms are bounded (5 and 2^31 - 1), so the sum cannot wrap.
      if (prefix == 0 || length > kMaxLength || prefix + length > available) return {0, 0};
      return {prefix + static_cast<size_t>(length), prefix};
    }
    default:
      return {0, 0};
  }
}

// Whether the `available` bytes at p all continue a varint or tag: the input ended inside it.
bool ends_inside(const uint8_t *p, size_t available) {
  for (size_t i = 0; i < available; ++i) {
    if (p[i] < 0x80) return false;
  }
  return true;
}

// The reasons a scan stops, worked out only once it has stopped.
[[gnu::cold, gnu::noinline]] bool bad_tag_at(DecodeFailure &failure, const uint8_t *p,
                                             size_t remaining) {
  // A tag that ends in time but was refused names field 0.
  if (!ends_inside(p, remaining < 5 ? remaining : 5))
    return failure.fail(QUIRE_ERROR_MALFORMED, "tag with field number 0", p);
  if (remaining < 5) return failure.fail(QUIRE_ERROR_TRUNCATED, "truncated tag", p);
  return failure.fail(QUIRE_ERROR_MALFORMED, "tag longer than five bytes", p);
}

[[gnu::cold, gnu::noinline]] bool bad_field(DecodeFailure &failure, quire_error code,
                                            const char *reason, const uint8_t *occurrence,
                                            const quire_field_descriptor *field, uint32_t number,
                                            const void *message) {
  failure.fail(code, reason, occurrence);
  const size_t index = field != nullptr && field->label == QUIRE_LABEL_REPEATED
                           ? element_count(message, *field)
                           : kNoIndex;
  failure.through_field(field, number, index, occurrence);
  return false;
}

[[gnu::cold, gnu::noinline]] bool bad_extent(DecodeFailure &failure, uint8_t wire_type,
                                             const uint8_t *occurrence, const uint8_t *p,
                                             size_t remaining, const quire_field_descriptor *field,
                                             uint32_t number, const void *message) {
  quire_error code = QUIRE_ERROR_MALFORMED;
  const char *reason;
  switch (wire_type) {
    case QUIRE_WIRE_TYPE_VARINT:
      if (remaining < 10 && ends_inside(p, remaining)) {
        code = QUIRE_ERROR_TRUNCATED;
        reason = "truncated varint";
      } else {
        reason = "varint longer than ten bytes";
      }
      break;
    case QUIRE_WIRE_TYPE_64BIT:
      code = QUIRE_ERROR_TRUNCATED;
      reason = "truncated 64-bit value";
      break;
    case QUIRE_WIRE_TYPE_32BIT:
      code = QUIRE_ERROR_TRUNCATED;
      reason = "truncated 32-bit value";
      break;
    case QUIRE_WIRE_TYPE_LENGTH_PREFIXED: {
      uint64_t length = 0;
      const size_t prefix = parse_long_prefix(p, remaining, length);
      if (prefix == 0 && remaining < 5) {
        code = QUIRE_ERROR_TRUNCATED;
        reason = "truncated length prefix";
      } else if (prefix == 0) {
        reason = "length prefix longer than five bytes";
      } else if (length > kMaxLength) {
        reason = "length above 2^31 - 1";
      } else {
        code = QUIRE_ERROR_TRUNCATED;
        reason = "truncated length-delimited field";
      }
      break;
    }
    case 3:
    case 4:
      reason = "group wire type (3 or 4), not supported";
      break;
    default:
      reason = "invalid wire type (6 or 7)";
      break;
  }
  return bad_field(failure, code, reason, occurrence, field, number, message);
}

// The end of a group whose start tag carried `number`, read from `start`, the first byte after
// that tag: the bytes through the matching end tag, the end tag's own length in `end_len`; 0, with
// the reason recorded, when the input ends first, an end tag carries another number, a nested group
// would open more than `depth_left` levels below, or anything inside is malformed as the scan
// would find it. Cost: one frame per open group, so the stack is bounded by the nesting limit, and
// one read of each byte. Groups inside a known group are read again when its own level is scanned,
// so over a whole decode each byte is read at most once per group level that encloses it, and a
// decode costs at most (nesting limit + 1) times the input's length.
[[gnu::noinline]] size_t group_extent(const uint8_t *start, size_t available, uint32_t number,
                                      uint32_t depth_left, uint8_t &end_len,
                                      DecodeFailure &failure) {
  const uint8_t *p = start;
  const uint8_t *const end = start + available;
  while (p != end) {
    size_t remaining = static_cast<size_t>(end - p);
    uint32_t inner = p[0] >> 3;
    size_t tag_len = 1;
    if (p[0] < 8 || (p[0] >= 0x80 && (tag_len = parse_long_tag(p, remaining, inner)) == 0)) {
      bad_tag_at(failure, p, remaining);
      return 0;
    }
    const uint8_t wire_type = p[0] & 7;
    const uint8_t *const value = p + tag_len;
    remaining -= tag_len;
    size_t value_len;
    switch (wire_type) {
      case kWireTypeStartGroup: {
        if (depth_left == 0) {
          failure.fail(QUIRE_ERROR_DEPTH, "messages nested too deep", p);
          return 0;
        }
        uint8_t inner_end_len;
        value_len = group_extent(value, remaining, inner, depth_left - 1, inner_end_len, failure);
        if (value_len == 0) return 0;
        break;
      }
      case kWireTypeEndGroup:
        if (inner != number) {
          failure.fail(QUIRE_ERROR_MALFORMED, "end-group tag does not match the start-group tag",
                       p);
          return 0;
        }
        end_len = static_cast<uint8_t>(tag_len);
        return static_cast<size_t>(value - start);
      default:
        value_len = value_extent(wire_type, value, remaining).len;
        break;
    }
    if (value_len == 0) {
      bad_extent(failure, wire_type, p, value, remaining, nullptr, inner, nullptr);
      return 0;
    }
    p = value + value_len;
  }
  // The level above names the group that was left open.
  failure.fail(QUIRE_ERROR_TRUNCATED, "truncated group (no end-group tag)");
  return 0;
}

// A group's extent and the length of its end tag, returned in registers: an out parameter would
// give the scan loop's frame length a stack slot that every occurrence writes.
struct GroupExtent {
  size_t len;  // 0 when the group is refused, with the reason recorded
  size_t end_len;
};

// A start-group tag's extent for the scan loop, kept out of line so that the loop's hot cases do
// not pay for it.
[[gnu::noinline, gnu::cold]] GroupExtent start_group_extent(const uint8_t *p, size_t remaining,
                                                            uint32_t number, uint32_t depth_left,
                                                            DecodeFailure &failure) {
  if (depth_left == 0) {
    failure.fail(QUIRE_ERROR_DEPTH, "messages nested too deep");
    return {0, 0};
  }
  uint8_t end_len = 0;
  const size_t len = group_extent(p, remaining, number, depth_left - 1, end_len, failure);
  return {len, end_len};
}

enum class ScanStage : uint8_t { kExtent, kEntry, kPackedRun, kGroup };

// The occurrence at `occurrence` (its tag already accepted once) stopped the scan at `stage`.
[[gnu::cold, gnu::noinline]] bool scan_failed(DecodeFailure &failure,
                                              const quire_message_descriptor &descriptor,
                                              const void *message, const uint8_t *occurrence,
                                              const uint8_t *end, ScanStage stage) {
  const size_t available = static_cast<size_t>(end - occurrence);
  uint32_t number = occurrence[0] >> 3;
  const size_t tag_len = occurrence[0] < 0x80 ? 1 : parse_long_tag(occurrence, available, number);
  const quire_field_descriptor *field = field_by_number(descriptor, number);
  switch (stage) {
    case ScanStage::kExtent:
      // In a type that takes groups every end tag is paired with its start while that is read, so
      // one met here has none.
      if ((occurrence[0] & 7) == kWireTypeEndGroup && takes_groups(descriptor))
        return bad_field(failure, QUIRE_ERROR_MALFORMED, "end-group tag without a start-group tag",
                         occurrence, field, number, message);
      return bad_extent(failure, occurrence[0] & 7, occurrence, occurrence + tag_len,
                        available - tag_len, field, number, message);
    case ScanStage::kEntry:
      return bad_field(failure, QUIRE_ERROR_NO_MEMORY, "out of memory", occurrence, field, number,
                       message);
    case ScanStage::kGroup:
      // The reason is on record already; this adds the group to the path.
      return bad_field(failure, QUIRE_ERROR_MALFORMED, "malformed group", occurrence, field, number,
                       message);
    default:
      return bad_field(failure, QUIRE_ERROR_MALFORMED, "packed run not a whole number of elements",
                       occurrence, field, number, message);
  }
}

// The one scan loop. With tables the field, what to do with it and its member come from the
// compact decode tables; without, from the field descriptors. Both take the same decisions, so
// both produce the same entries, the same stored values and the same failures.
template <bool kTables>
[[gnu::always_inline]] inline bool scan_loop(const quire_message_descriptor &descriptor,
                                             const quire_decode_table *table, void *message,
                                             const uint8_t *data, size_t len,
                                             DecodeSession &session, uint32_t depth,
                                             FieldBits &required, size_t &unknown_count) {
  ScanEntries &entries = session.entries;
  DecodeFailure &failure = session.failure;
  const quire_field_descriptor *const fields = descriptor.fields;
  const quire_field_descriptor *const fields_end = fields + descriptor.field_count;
  const quire_field_descriptor *cached = descriptor.field_count != 0 ? &fields[0] : nullptr;
  const uint8_t *p = data;
  const uint8_t *const end = data + len;
  // The bytes from p on, kept in step with p within an occurrence; the loop itself runs on p alone.
  size_t remaining = len;
  // Where a failure stopped the scan; the reason is worked out afterwards, off the loop.
  size_t tag_len = 0;
  while (p != end) {
    remaining = static_cast<size_t>(end - p);
    // Tag.
    const uint8_t first = *p;
    if (first < 8) goto bad_tag;
    uint32_t number;
    if (first < 0x80) [[likely]] {
      number = first >> 3;
      tag_len = 1;
    } else if (remaining >= 2 && p[1] < 0x80) {
      // Two bytes: field numbers 16 to 2047, common enough to stay inline.
      number = ((first >> 3) & 0x0Fu) | (static_cast<uint32_t>(p[1]) << 4);
      if (number == 0) goto bad_tag;
      tag_len = 2;
    } else {
      tag_len = parse_long_tag(p, remaining, number);
      if (tag_len == 0) goto bad_tag;
    }
    {
      const uint8_t wire_type = first & 7;

      const quire_field_descriptor *field = nullptr;
      const quire_decode_field *fast = nullptr;
      // With tables: 1 + the field's position, 0 for an unknown field.
      uint32_t position = 0;
      if constexpr (kTables) {
        if (number < table->number_limit) [[likely]] {
          position = table->by_number[number];
        } else {
          const quire_field_descriptor *found = field_by_number(descriptor, number);
          position = found != nullptr ? static_cast<uint32_t>(found - fields) + 1 : 0;
        }
        fast = &table->fields[position];
        if ((fast->flags & QUIRE_DECODE_FLAG_REQUIRED) != 0) required.set(position - 1);
      } else {
        field = cached_field_by_number(descriptor, fields_end, cached, number);
        if (field == nullptr) {
          ++unknown_count;
        } else if (field->label == QUIRE_LABEL_REQUIRED) {
          required.set(static_cast<uint32_t>(field - fields));
        }
      }
      p += tag_len;
      remaining -= tag_len;

      // Extent of the value.
      size_t value_len;
      // The length prefix of wire type 2, the end tag of wire type 3 (see ScanEntry).
      uint8_t frame_len = 0;
      // What a stored scalar takes, read together with the extent so that nothing is read twice: a
      // varint's value, or a fixed-width value's bits.
      uint64_t scalar;
      switch (wire_type) {
        case QUIRE_WIRE_TYPE_VARINT:
          if constexpr (kTables) {
            value_len = read_varint(p, remaining, scalar);
          } else {
            value_len = varint_extent(p, remaining);
          }
          if (value_len == 0) goto bad_value;
          break;
        case QUIRE_WIRE_TYPE_64BIT:
          if (remaining < 8) goto bad_value;
          if constexpr (kTables) scalar = load_little_endian<uint64_t>(p);
          value_len = 8;
          break;
        case QUIRE_WIRE_TYPE_32BIT:
          if (remaining < 4) goto bad_value;
          if constexpr (kTables) scalar = load_little_endian<uint32_t>(p);
          value_len = 4;
          break;
        case QUIRE_WIRE_TYPE_LENGTH_PREFIXED: {
          uint64_t length;
          size_t prefix;
          if (remaining != 0 && p[0] < 0x80) [[likely]] {
            length = p[0];
            prefix = 1;
          } else {
            prefix = parse_long_prefix(p, remaining, length);
            if (prefix == 0 || length > kMaxLength) goto bad_value;
          }
          // Both terms are bounded (5 and 2^31 - 1), so the sum cannot wrap.
          if (prefix + length > remaining) goto bad_value;
          frame_len = static_cast<uint8_t>(prefix);
          value_len = prefix + static_cast<size_t>(length);
          scalar = length;
          break;
        }
        default: {
          // Groups are rare: out of the switch's hot cases, and their work out of line.
          if (wire_type != kWireTypeStartGroup || !takes_groups(descriptor)) goto bad_value;
          const GroupExtent group =
              start_group_extent(p, remaining, number, session.max_depth - depth, failure);
          if (group.len == 0) goto bad_group;
          value_len = group.len;
          frame_len = static_cast<uint8_t>(group.end_len);
          break;
        }
      }

      // Every occurrence takes an entry, placed or not, so that the slabs grow exactly as the
      // occurrences count.
      ScanEntry *entry = entries.append();
      if (entry == nullptr) goto bad_entry;

      if constexpr (kTables) {
        void *member = member_address(message, fast->offset);
        bool placed = true;
        switch (fast->op) {
          case QUIRE_DECODE_RECORD:
            placed = false;
            break;
          case QUIRE_DECODE_REPEATED:
            ++member_at<size_t>(message, fast->presence_offset);
            placed = false;
            break;
          case QUIRE_DECODE_REPEATED_PACKABLE: {
            size_t elements = 1;
            if (wire_type == QUIRE_WIRE_TYPE_LENGTH_PREFIXED) {
              if (!packed_run_count(fast->type, p + frame_len, value_len - frame_len, elements))
                goto bad_packed_run;
            }
            member_at<size_t>(message, fast->presence_offset) += elements;
            placed = false;
            break;
          }
          case QUIRE_DECODE_VARINT32:
            if (wire_type != fast->wire_type) {
              placed = false;
              break;
            }
            store(member, static_cast<uint32_t>(scalar));
            break;
          case QUIRE_DECODE_ZIGZAG32:
            if (wire_type != fast->wire_type) {
              placed = false;
              break;
            }
            store(member, unzigzag32(static_cast<uint32_t>(scalar)));
            break;
          case QUIRE_DECODE_VARINT64:
            if (wire_type != fast->wire_type) {
              placed = false;
              break;
            }
            store(member, scalar);
            break;
          case QUIRE_DECODE_ZIGZAG64:
            if (wire_type != fast->wire_type) {
              placed = false;
              break;
            }
            store(member, unzigzag64(scalar));
            break;
          case QUIRE_DECODE_FIXED32:
            if (wire_type != fast->wire_type) {
              placed = false;
              break;
            }
            store(member, static_cast<uint32_t>(scalar));
            break;
          case QUIRE_DECODE_FIXED64:
            if (wire_type != fast->wire_type) {
              placed = false;
              break;
            }
            store(member, scalar);
            break;
          default:
            // A boolean takes any wire type.
            store(member, as_bool(p, value_len));
            break;
        }
        if (placed) {
          if (fast->presence_offset != 0) member_at<uint32_t>(message, fast->presence_offset) = 1;
          p += value_len;
          continue;
        }
        // Only the entries assembly needs are kept, packed at the front of the level's range.
        if (position != 0) {
          field = &fields[position - 1];
        } else {
          ++unknown_count;
        }
        entry = entries.take(session.kept);
      } else {
        if (field != nullptr && field->label == QUIRE_LABEL_REPEATED) {
          size_t elements = 1;
          if (wire_type == QUIRE_WIRE_TYPE_LENGTH_PREFIXED && delimited_is_packed_run(*field)) {
            if (!packed_run_count(field->type, p + frame_len, value_len - frame_len, elements))
              goto bad_packed_run;
          }
          element_count(message, *field) += elements;
        } else if (field != nullptr && places_during_scan(*field) &&
                   decode_scalar(field->type, wire_type, p, value_len,
                                 member_address(message, field->offset))) {
          mark_present(message, *field);
          entry->state = EntryState::kPlaced;
          p += value_len;
          continue;
        }
      }
      *entry = ScanEntry{number, wire_type, frame_len, EntryState::kPending, field, value_len, p};
      p += value_len;
    }
  }
  return true;

bad_tag:
  return bad_tag_at(failure, p, remaining);
bad_value:
  return scan_failed(failure, descriptor, message, p - tag_len, p + remaining, ScanStage::kExtent);
bad_entry:
  return scan_failed(failure, descriptor, message, p - tag_len, p + remaining, ScanStage::kEntry);
bad_packed_run:
  return scan_failed(failure, descriptor, message, p - tag_len, p + remaining,
                     ScanStage::kPackedRun);
bad_group:
  return scan_failed(failure, descriptor, message, p - tag_len, p + remaining, ScanStage::kGroup);
}

}  // namespace

bool scan_message(const quire_message_descriptor &descriptor, void *message, const uint8_t *data,
                  size_t len, DecodeSession &session, uint32_t depth, FieldBits &required,
                  size_t &unknown_count) {
  return scan_loop<false>(descriptor, nullptr, message, data, len, session, depth, required,
                          unknown_count);
}

bool scan_message(const quire_message_descriptor &descriptor, const quire_decode_table &table,
                  void *message, const uint8_t *data, size_t len, DecodeSession &session,
                  uint32_t depth, FieldBits &required, size_t &unknown_count) {
  return scan_loop<true>(descriptor, &table, message, data, len, session, depth, required,
                         unknown_count);
}

namespace {

// The first byte after the end tag of a group that scanned without fault, from the first byte
// after its start tag: its tags pair up, so counting the open groups finds the end.
const uint8_t *past_scanned_group(const uint8_t *p) {
  for (size_t open = 1; open != 0;) {
    uint32_t number = 0;
    const size_t tag_len = p[0] < 0x80 ? 1 : parse_long_tag(p, 5, number);
    const uint8_t *v = p + tag_len;
    const uint32_t wire_type = p[0] & 7;
    if (wire_type == kWireTypeStartGroup) {
      ++open;
      p = v;
    } else if (wire_type == kWireTypeEndGroup) {
      --open;
      p = v;
    } else {
      p = v + value_extent(wire_type, v, kWhole).len;
    }
  }
  return p;
}

}  // namespace

const uint8_t *occurrence_start(const uint8_t *data, const uint8_t *value) {
  // The level scanned without fault, so every extent below is known to be whole.
  const uint8_t *p = data;
  for (;;) {
    uint32_t number = 0;
    const size_t tag_len = p[0] < 0x80 ? 1 : parse_long_tag(p, 5, number);
    if (p + tag_len >= value) return p;
    const uint8_t *v = p + tag_len;
    const uint32_t wire_type = p[0] & 7;
    p = wire_type == kWireTypeStartGroup ? past_scanned_group(v)
                                         : v + value_extent(wire_type, v, kWhole).len;
  }
}

void walk_level(const uint8_t *data, size_t len,
                void (*visit)(void *context, const LevelOccurrence &occurrence), void *context) {
  const uint8_t *p = data;
  const uint8_t *const end = data + len;
  while (p != end) {
    const size_t remaining = static_cast<size_t>(end - p);
    uint32_t number = p[0] >> 3;
    const size_t tag_len = p[0] < 0x80 ? 1 : parse_long_tag(p, remaining, number);
    if (tag_len == 0 || number == 0) return;
    const uint8_t *v = p + tag_len;
    const size_t available = remaining - tag_len;
    LevelOccurrence occurrence{number, static_cast<uint32_t>(p[0] & 7), v, 0};
    if (occurrence.wire_type == kWireTypeStartGroup) {
      // A group is stepped over whole: fields after it were read too. The level scanned without
      // fault, so the extent is found again without a failure to report.
      DecodeFailure unused(false);
      uint8_t end_len = 0;
      const size_t extent = group_extent(v, available, number, UINT32_MAX, end_len, unused);
      if (extent == 0) return;
      occurrence.len = extent - end_len;
      visit(context, occurrence);
      p = v + extent;
      continue;
    }
    const ValueExtent extent = value_extent(occurrence.wire_type, v, available);
    if (extent.len == 0) return;
    occurrence.payload = v + extent.prefix;
    occurrence.len = extent.len - extent.prefix;
    visit(context, occurrence);
    p = v + extent.len;
  }
}

}  // namespace quire::detail
