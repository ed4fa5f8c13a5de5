// SPDX-License-Identifier: MIT
// One loop per nesting level: read a one- or two-byte tag, index the dispatch by its field number,
// compare the whole tag with the entry's in one comparison and run the entry's handler. Tags the
// comparison misses but a level still takes (a required field's, a repeated scalar's other
// encoding, a group's end tag past the dispatch) are sorted out off the common way. Every null
// below means "not the common case": the caller rolls the arena back and the general decoder takes
// the whole input, so no path here reports anything or cleans anything up.
//
// Repeated fields grow in the arena with a room that is a function of the count alone (4, then
// powers of two), so no level keeps any state for them beside the tree; an array that is the
// arena's newest allocation grows and shrinks where it lies, any other is copied once to its exact
// size when the level ends.
#include "decode/one_pass.h"

#include <array>
#include <bit>
#include <cstring>

#include "core/arena.h"
#include "core/field_class.h"
#include "core/init.h"
#include "core/layout.h"
#include "core/speed.h"
#include "core/tables.h"
#include "core/wire.h"

namespace quire::detail {
namespace {

constexpr uint32_t kMaxLength = 0x7FFFFFFF;

// A nested type and its tables, found and checked once.
struct KnownType {
  const quire_message_descriptor *type;
  const quire_decode_table *table;
};

struct Pass {
  quire_arena &arena;
  // Levels that may still open below the current one; here rather than an argument, so that a
  // level's arguments all travel in registers.
  uint32_t levels_left;
  // The last two nested types met: a tree mostly repeats the same type or two (a group and the
  // message inside it) at each depth, and the checks that find their tables cost more than this
  // lookup. Newest first.
  KnownType known[2];
};

// Eight 7-bit groups, one per byte from the lowest, packed into 56 bits.
inline uint64_t compact_groups(uint64_t x) {
  x = ((x & 0x7F007F007F007F00u) >> 1) | (x & 0x007F007F007F007Fu);
  x = ((x & 0x3FFF00003FFF0000u) >> 2) | (x & 0x00003FFF00003FFFu);
  return ((x & 0x0FFFFFFF00000000u) >> 4) | (x & 0x000000000FFFFFFFu);
}

// The varint at p, or null when it does not end within ten bytes or before `end`. Bits beyond the
// 64th are dropped, as the general decoder drops them.
[[gnu::noinline]] const uint8_t *read_varint_slow(const uint8_t *p, const uint8_t *end,
                                                  uint64_t &value) {
  if (end - p >= 10) [[likely]] {
    // Eight bytes at once: the first byte without its continuation bit ends the varint, and the
    // 7-bit groups are packed together in three steps instead of a shift per byte.
    uint64_t word;
    std::memcpy(&word, p, 8);
    const uint64_t stops = ~word & 0x8080808080808080u;
    if (stops != 0) {
      word &= (stops ^ (stops - 1)) & 0x7F7F7F7F7F7F7F7Fu;
      value = compact_groups(word);
      return p + (std::countr_zero(stops) + 1) / 8;
    }
    uint64_t v = compact_groups(word & 0x7F7F7F7F7F7F7F7Fu) | static_cast<uint64_t>(p[8] & 0x7F)
                                                                  << 56;
    if (p[8] < 0x80) {
      value = v;
      return p + 9;
    }
    if (p[9] >= 0x80) return nullptr;
    value = v | static_cast<uint64_t>(p[9]) << 63;
    return p + 10;
  }
  uint64_t v = 0;
  const uint8_t *const last = end;
  for (unsigned shift = 0; p != last; shift += 7) {
    const uint8_t byte = *p++;
    v |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      value = v;
      return p;
    }
  }
  return nullptr;
}

// Up to three bytes inline: most lengths, counts, ids and enum values.
inline const uint8_t *read_varint(const uint8_t *p, const uint8_t *end, uint64_t &value) {
  if (end - p >= 2) [[likely]] {
    if (p[0] < 0x80) {
      value = p[0];
      return p + 1;
    }
    if (p[1] < 0x80) {
      value = (p[0] & 0x7Fu) | static_cast<uint32_t>(p[1]) << 7;
      return p + 2;
    }
  }
  if (end - p >= 3 && p[2] < 0x80) {
    value = (p[0] & 0x7Fu) | static_cast<uint32_t>(p[1] & 0x7Fu) << 7 |
            static_cast<uint32_t>(p[2]) << 14;
    return p + 3;
  }
  return read_varint_slow(p, end, value);
}

// A boolean counts every payload bit of its varint, those beyond the 64th too.
[[gnu::noinline]] const uint8_t *read_bool_slow(const uint8_t *p, const uint8_t *end,
                                                quire_boolean &value) {
  const uint8_t *const last = end - p > 10 ? p + 10 : end;
  bool any = false;
  while (p != last) {
    const uint8_t byte = *p++;
    any = any || (byte & 0x7F) != 0;
    if (byte < 0x80) {
      value = any ? 1 : 0;
      return p;
    }
  }
  return nullptr;
}

inline const uint8_t *read_bool(const uint8_t *p, const uint8_t *end, quire_boolean &value) {
  if (p != end && *p < 0x80) [[likely]] {
    value = *p != 0 ? 1 : 0;
    return p + 1;
  }
  return read_bool_slow(p, end, value);
}

// A length prefix and the extent it announces, which must lie before `end`; null when not.
inline const uint8_t *read_length(const uint8_t *p, const uint8_t *end, size_t &length) {
  uint64_t n;
  if (p != end && *p < 0x80) [[likely]] {
    n = *p++;
  } else {
    // Five bytes at most, as the general decoder reads them.
    const uint8_t *const last = end - p > 5 ? p + 5 : end;
    p = read_varint_slow(p, last, n);
    if (p == nullptr || n > kMaxLength) return nullptr;
  }
  if (n > static_cast<uint64_t>(end - p)) return nullptr;
  length = static_cast<size_t>(n);
  return p;
}

// The bit of a required field (quire_decode_dispatch.required) among those a level has met; no
// bit for 0 or for a number no generated table holds.
constexpr auto kRequiredBit = [] {
  std::array<uint64_t, 256> bits{};
  for (unsigned k = 1; k <= 64; ++k)
    bits[k] = uint64_t{1} << (k - 1);
  return bits;
}();

inline bool is_repeated_scalar(uint32_t kind) {
  return kind - (QUIRE_DISPATCH_REPEATED + 1) < QUIRE_DISPATCH_BOOL;
}

inline uint32_t element_wire_type(uint32_t kind) {
  switch (kind - QUIRE_DISPATCH_REPEATED) {
    case QUIRE_DISPATCH_FIXED32:
      return QUIRE_WIRE_TYPE_32BIT;
    case QUIRE_DISPATCH_FIXED64:
      return QUIRE_WIRE_TYPE_64BIT;
    default:
      return QUIRE_WIRE_TYPE_VARINT;
  }
}

template <class T>
inline void put(void *destination, T value) {
  std::memcpy(destination, &value, sizeof value);
}

constexpr size_t kind_width(uint32_t kind) {
  switch (kind) {
    case QUIRE_DISPATCH_VARINT32:
    case QUIRE_DISPATCH_ZIGZAG32:
    case QUIRE_DISPATCH_FIXED32:
    case QUIRE_DISPATCH_BOOL:
      return 4;
    case QUIRE_DISPATCH_BYTES:
      return sizeof(quire_binary_data);
    default:
      return 8;
  }
}

// The room an array of `count` elements (count > 0) has while its level is open.
inline size_t room_for(size_t count) {
  return count <= 4 ? 4 : std::bit_ceil(count);
}

// Makes room for `added` more elements in the array of `count` at `array`; null when the arena
// cannot give it.
[[gnu::noinline]] void *grow_array(quire_arena &arena, void *array, size_t count, size_t added,
                                   size_t width) {
  const size_t wanted = count + added;
  if (wanted < count || wanted > (SIZE_MAX >> 1) / width) return nullptr;
  const size_t room = room_for(wanted) * width;
  if (count == 0) return arena_alloc(arena, room);
  const size_t held = room_for(count) * width;
  if (arena_extend(arena, array, held, room)) return array;
  void *grown = arena_alloc(arena, room);
  if (grown != nullptr) std::memcpy(grown, array, count * width);
  return grown;
}

// The next `added` elements of a repeated field whose count and array lie at `count_word` and
// `member`; the count is raised by the caller.
inline char *append(quire_arena &arena, void *member, size_t count, size_t added, size_t width) {
  char *array = member_at<char *>(member, 0);
  if (count == 0 || room_for(count) - count < added) [[unlikely]] {
    array = static_cast<char *>(grow_array(arena, array, count, added, width));
    if (array == nullptr) return nullptr;
    member_at<char *>(member, 0) = array;
  }
  return array + count * width;
}

// Elements in a packed run of a varint kind; false when the last one does not end.
inline bool count_varints(const uint8_t *p, size_t len, size_t &count) {
  size_t ends = 0;
  for (size_t i = 0; i < len; ++i)
    ends += p[i] < 0x80;
  count = ends;
  return len == 0 || p[len - 1] < 0x80;
}

// False when an element runs past ten bytes.
template <class T, class Convert>
inline bool decode_run(const uint8_t *p, const uint8_t *end, void *out, Convert convert) {
  T *element = static_cast<T *>(out);
  while (p != end) {
    uint64_t v;
    // Every element ends inside the run (its last byte does), but may be too long.
    p = read_varint(p, end, v);
    if (p == nullptr) return false;
    *element++ = convert(v);
  }
  return true;
}

// A level's fields from p: a message's up to `end` (end_tag 0), or a group's up to and through its
// end tag `end_tag`, which must come before `end`. The first byte after the level, or null.
const uint8_t *decode_level(Pass &pass, const quire_message_descriptor &descriptor,
                            const quire_decode_table &table, char *message, const uint8_t *p,
                            const uint8_t *end, uint32_t end_tag);

// The dispatch, when it covers at least the numbers of one-byte tags (the generator's always do),
// so that those need no bound test.
inline const quire_decode_dispatch *dispatch_of(const quire_decode_table &table) {
  const quire_decode_dispatch *dispatch = fast_dispatch(table);
  return dispatch != nullptr && table.dispatch_limit >= 16 ? dispatch : nullptr;
}

// A nested message (end_tag 0, its occurrence ending at `end`) or group (ending with `end_tag`
// before `end`) at p, into `slot`; the first byte after it, or null. Inline: the recursion then
// goes straight from level to level.
[[gnu::always_inline]] inline const uint8_t *decode_nested(Pass &pass,
                                                           const quire_field_descriptor &field,
                                                           quire_message **slot, const uint8_t *p,
                                                           const uint8_t *end, uint32_t end_tag) {
  // Groups count as levels exactly as messages do, as in the general decoder.
  if (pass.levels_left == 0) return nullptr;
  const auto &type = *static_cast<const quire_message_descriptor *>(field.type_descriptor);
  const quire_decode_table *table;
  if (&type == pass.known[0].type) {
    table = pass.known[0].table;
  } else if (&type == pass.known[1].type) {
    table = pass.known[1].table;
  } else {
    table = fast_decode(type);
    if (table == nullptr || dispatch_of(*table) == nullptr) return nullptr;
    pass.known[1] = pass.known[0];
    pass.known[0] = {&type, table};
  }
  void *block = arena_alloc(pass.arena, type.instance_size);
  if (block == nullptr) return nullptr;
  message_init_any(type, block);
  *slot = static_cast<quire_message *>(block);
  --pass.levels_left;
  p = decode_level(pass, type, *table, static_cast<char *>(block), p, end, end_tag);
  ++pass.levels_left;
  return p;
}

// Most texts and blocks are short: up to 16 bytes move as two loads and two stores that may
// overlap, cheaper than the call.
inline void copy_short(void *out, const uint8_t *in, size_t length) {
  auto *o = static_cast<uint8_t *>(out);
  if (length > 16) {
    if (length > 64) {
      std::memcpy(o, in, length);
      return;
    }
    // 17 to 64 bytes: 16-byte pieces from the front and one that ends at the end.
    uint64_t piece[2];
    for (size_t at = 0; at + 16 < length; at += 16) {
      std::memcpy(piece, in + at, 16);
      std::memcpy(o + at, piece, 16);
    }
    std::memcpy(piece, in + length - 16, 16);
    std::memcpy(o + length - 16, piece, 16);
  } else if (length >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, in, 8);
    std::memcpy(&tail, in + length - 8, 8);
    std::memcpy(o, &head, 8);
    std::memcpy(o + length - 8, &tail, 8);
  } else if (length >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, in + length - 4, 4);
    std::memcpy(o, &head, 4);
    std::memcpy(o + length - 4, &tail, 4);
  } else if (length != 0) {
    o[0] = in[0];
    o[length >> 1] = in[length >> 1];
    o[length - 1] = in[length - 1];
  }
}

// A text of `length` bytes with its NUL, in one request.
inline char *copy_text(quire_arena &arena, const uint8_t *p, size_t length) {
  char *text = static_cast<char *>(arena_alloc(arena, length + 1));
  if (text == nullptr) return nullptr;
  copy_short(text, p, length);
  text[length] = '\0';
  return text;
}

inline bool copy_bytes(quire_arena &arena, const uint8_t *p, size_t length, void *destination) {
  quire_binary_data value{0, nullptr};
  if (length != 0) {
    value.data = static_cast<uint8_t *>(arena_alloc(arena, length));
    if (value.data == nullptr) return false;
    copy_short(value.data, p, length);
    value.len = length;
  }
  put(destination, value);
  return true;
}

// Cuts every array the level grew to its exact size.
bool finish_arrays(quire_arena &arena, const quire_message_descriptor &descriptor,
                   const quire_decode_table &table, char *message) {
  for (uint32_t k = 0; k < table.step_count; ++k) {
    const quire_field_descriptor &field = descriptor.fields[table.steps[k]];
    if (!is_repeated(field.label)) continue;
    const size_t count = element_count(message, field);
    if (count == 0) continue;
    const size_t width = element_size(field.type);
    const size_t room = room_for(count) * width, exact = count * width;
    if (room == exact) continue;
    void *&array = member_at<void *>(message, field.offset);
    if (arena_is_newest(arena, array, room)) {
      arena_trim(arena, array, room, exact);
      continue;
    }
    void *placed = arena_alloc(arena, exact);
    if (placed == nullptr) return false;
    std::memcpy(placed, array, exact);
    array = placed;
  }
  return true;
}

const uint8_t *decode_level(Pass &pass, const quire_message_descriptor &descriptor,
                            const quire_decode_table &table, char *message, const uint8_t *p,
                            const uint8_t *end, uint32_t end_tag) {
  quire_arena &arena = pass.arena;
  // Every table this decoder takes has passed dispatch_of().
  const quire_decode_dispatch *const dispatch = table.dispatch;
  const uint32_t limit = table.dispatch_limit;
  uint64_t seen = 0;
  bool appended = false;
  while (p != end) {
    uint32_t tag = p[0];
    const quire_decode_dispatch *at;
    if (tag < 0x80) [[likely]] {
      ++p;
      // Every dispatch this decoder takes covers the numbers of one-byte tags.
      at = &dispatch[tag >> 3];
    } else {
      if (end - p < 2 || p[1] >= 0x80) return nullptr;
      tag = (tag & 0x7Fu) | static_cast<uint32_t>(p[1]) << 7;
      p += 2;
      if ((tag >> 3) >= limit) [[unlikely]] {
        // A group's end tag may carry a number past its own type's dispatch.
        if (tag == end_tag && end_tag != 0) goto level_end;
        return nullptr;
      }
      at = &dispatch[tag >> 3];
    }
    const quire_decode_dispatch &entry = *at;
    uint32_t kind = entry.kind;
    if (entry.tag != tag) [[unlikely]] {
      if (entry.tag == (tag | QUIRE_DISPATCH_TAG_REQUIRED)) {
        // Marked in its tag so that the other fields pay nothing for the mark.
        seen |= kRequiredBit[entry.required];
      } else if (entry.tag == (tag | QUIRE_DISPATCH_TAG_ONEOF)) {
        // A member after another of its oneof switches it (the general path's business); the same
        // member again replaces its value, or merges (a message's handler gives that up).
        uint32_t &selected = member_at<uint32_t>(message, entry.presence_offset);
        if (selected != 0 && selected != (tag >> 3)) return nullptr;
        // With no member selected the union may hold another member's default, which a message
        // handler would take for an earlier occurrence.
        if (selected == 0 && (kind == QUIRE_DISPATCH_MESSAGE || kind == QUIRE_DISPATCH_GROUP))
          member_at<quire_message *>(message, entry.offset) = nullptr;
        selected = tag >> 3;
      } else if (!is_repeated_scalar(kind)) {
        // The end tag of the group being read; any other tag that is not the entry's is for the
        // general path (so is a stray or mismatched end tag: no entry takes wire type 4).
        if (tag == end_tag && end_tag != 0) goto level_end;
        return nullptr;
      } else if ((tag & 7) != QUIRE_WIRE_TYPE_LENGTH_PREFIXED &&
                 (tag & 7) != element_wire_type(kind)) {
        // Not a repeated scalar's other encoding (a packed run for single elements, or the
        // reverse).
        return nullptr;
      }
    }
    void *const member = message + entry.offset;
    switch (kind) {
      case QUIRE_DISPATCH_VARINT32 + QUIRE_DISPATCH_PRESENT:
      case QUIRE_DISPATCH_ZIGZAG32 + QUIRE_DISPATCH_PRESENT:
      case QUIRE_DISPATCH_VARINT64 + QUIRE_DISPATCH_PRESENT:
      case QUIRE_DISPATCH_ZIGZAG64 + QUIRE_DISPATCH_PRESENT:
        member_at<uint32_t>(message, entry.presence_offset) = 1;
        kind -= QUIRE_DISPATCH_PRESENT;
        [[fallthrough]];
      case QUIRE_DISPATCH_VARINT32:
      case QUIRE_DISPATCH_ZIGZAG32:
      case QUIRE_DISPATCH_VARINT64:
      case QUIRE_DISPATCH_ZIGZAG64: {
        uint64_t v;
        p = read_varint(p, end, v);
        if (p == nullptr) return nullptr;
        if (kind == QUIRE_DISPATCH_VARINT32) {
          put(member, static_cast<uint32_t>(v));
        } else if (kind == QUIRE_DISPATCH_ZIGZAG32) {
          put(member, unzigzag32(static_cast<uint32_t>(v)));
        } else if (kind == QUIRE_DISPATCH_VARINT64) {
          put(member, v);
        } else {
          put(member, unzigzag64(v));
        }
        break;
      }
      case QUIRE_DISPATCH_FIXED32 + QUIRE_DISPATCH_PRESENT:
        member_at<uint32_t>(message, entry.presence_offset) = 1;
        kind -= QUIRE_DISPATCH_PRESENT;
        [[fallthrough]];
      case QUIRE_DISPATCH_FIXED32:
        if (end - p < 4) return nullptr;
        std::memcpy(member, p, 4);
        p += 4;
        break;
      case QUIRE_DISPATCH_FIXED64 + QUIRE_DISPATCH_PRESENT:
        member_at<uint32_t>(message, entry.presence_offset) = 1;
        kind -= QUIRE_DISPATCH_PRESENT;
        [[fallthrough]];
      case QUIRE_DISPATCH_FIXED64:
        if (end - p < 8) return nullptr;
        std::memcpy(member, p, 8);
        p += 8;
        break;
      case QUIRE_DISPATCH_BOOL + QUIRE_DISPATCH_PRESENT:
        member_at<uint32_t>(message, entry.presence_offset) = 1;
        kind -= QUIRE_DISPATCH_PRESENT;
        [[fallthrough]];
      case QUIRE_DISPATCH_BOOL: {
        quire_boolean v;
        p = read_bool(p, end, v);
        if (p == nullptr) return nullptr;
        put(member, v);
        break;
      }
      case QUIRE_DISPATCH_STRING + QUIRE_DISPATCH_PRESENT:
        member_at<uint32_t>(message, entry.presence_offset) = 1;
        kind -= QUIRE_DISPATCH_PRESENT;
        [[fallthrough]];
      case QUIRE_DISPATCH_STRING: {
        size_t length;
        p = read_length(p, end, length);
        if (p == nullptr) return nullptr;
        char *text = copy_text(arena, p, length);
        if (text == nullptr) return nullptr;
        put(member, text);
        p += length;
        break;
      }
      case QUIRE_DISPATCH_BYTES + QUIRE_DISPATCH_PRESENT:
        member_at<uint32_t>(message, entry.presence_offset) = 1;
        kind -= QUIRE_DISPATCH_PRESENT;
        [[fallthrough]];
      case QUIRE_DISPATCH_BYTES: {
        size_t length;
        p = read_length(p, end, length);
        if (p == nullptr || !copy_bytes(arena, p, length, member)) return nullptr;
        p += length;
        break;
      }
      case QUIRE_DISPATCH_MESSAGE + QUIRE_DISPATCH_PRESENT:
        member_at<uint32_t>(message, entry.presence_offset) = 1;
        kind -= QUIRE_DISPATCH_PRESENT;
        [[fallthrough]];
      case QUIRE_DISPATCH_MESSAGE: {
        size_t length;
        p = read_length(p, end, length);
        if (p == nullptr) return nullptr;
        const quire_field_descriptor &field = descriptor.fields[entry.position];
        quire_message **slot = static_cast<quire_message **>(member);
        // A second occurrence merges: the general path's business.
        if (*slot != nullptr && !is_default_reference(field, *slot)) return nullptr;
        if (decode_nested(pass, field, slot, p, p + length, 0) == nullptr) return nullptr;
        p += length;
        break;
      }
      case QUIRE_DISPATCH_GROUP + QUIRE_DISPATCH_PRESENT:
        member_at<uint32_t>(message, entry.presence_offset) = 1;
        [[fallthrough]];
      case QUIRE_DISPATCH_GROUP: {
        const quire_field_descriptor &field = descriptor.fields[entry.position];
        quire_message **slot = static_cast<quire_message **>(member);
        if (*slot != nullptr && !is_default_reference(field, *slot)) return nullptr;
        // The entry's tag is the start-group tag (wire type 3); its end tag is the next one.
        p = decode_nested(pass, field, slot, p, end, tag + 1);
        if (p == nullptr) return nullptr;
        break;
      }
      case QUIRE_DISPATCH_REPEATED + QUIRE_DISPATCH_VARINT32:
      case QUIRE_DISPATCH_REPEATED + QUIRE_DISPATCH_ZIGZAG32:
      case QUIRE_DISPATCH_REPEATED + QUIRE_DISPATCH_VARINT64:
      case QUIRE_DISPATCH_REPEATED + QUIRE_DISPATCH_ZIGZAG64:
      case QUIRE_DISPATCH_REPEATED + QUIRE_DISPATCH_BOOL: {
        if ((tag & 7) == QUIRE_WIRE_TYPE_LENGTH_PREFIXED) goto packed_run;
        const uint32_t element = kind - QUIRE_DISPATCH_REPEATED;
        size_t &count = member_at<size_t>(message, entry.presence_offset);
        const size_t width = kind_width(element);
        appended = true;
        char *slot = append(arena, member, count, 1, width);
        if (slot == nullptr) return nullptr;
        if (element == QUIRE_DISPATCH_BOOL) {
          quire_boolean v;
          p = read_bool(p, end, v);
          if (p == nullptr) return nullptr;
          put(slot, v);
        } else {
          uint64_t v;
          p = read_varint(p, end, v);
          if (p == nullptr) return nullptr;
          if (element == QUIRE_DISPATCH_VARINT32) {
            put(slot, static_cast<uint32_t>(v));
          } else if (element == QUIRE_DISPATCH_ZIGZAG32) {
            put(slot, unzigzag32(static_cast<uint32_t>(v)));
          } else if (element == QUIRE_DISPATCH_VARINT64) {
            put(slot, v);
          } else {
            put(slot, unzigzag64(v));
          }
        }
        ++count;
        continue;
      }
      case QUIRE_DISPATCH_REPEATED + QUIRE_DISPATCH_FIXED32:
      case QUIRE_DISPATCH_REPEATED + QUIRE_DISPATCH_FIXED64: {
        if ((tag & 7) == QUIRE_WIRE_TYPE_LENGTH_PREFIXED) goto packed_run;
        const size_t width = kind == QUIRE_DISPATCH_REPEATED + QUIRE_DISPATCH_FIXED32 ? 4 : 8;
        if (static_cast<size_t>(end - p) < width) return nullptr;
        appended = true;
        size_t &count = member_at<size_t>(message, entry.presence_offset);
        char *slot = append(arena, member, count, 1, width);
        if (slot == nullptr) return nullptr;
        std::memcpy(slot, p, width);
        p += width;
        ++count;
        continue;
      }
      case QUIRE_DISPATCH_REPEATED + QUIRE_DISPATCH_STRING:
      case QUIRE_DISPATCH_REPEATED + QUIRE_DISPATCH_BYTES: {
        size_t length;
        p = read_length(p, end, length);
        if (p == nullptr) return nullptr;
        size_t &count = member_at<size_t>(message, entry.presence_offset);
        const bool text = kind == QUIRE_DISPATCH_REPEATED + QUIRE_DISPATCH_STRING;
        appended = true;
        char *slot = append(arena, member, count, 1,
                            text ? sizeof(char *) : kind_width(QUIRE_DISPATCH_BYTES));
        if (slot == nullptr) return nullptr;
        if (text) {
          char *copy = copy_text(arena, p, length);
          if (copy == nullptr) return nullptr;
          put(slot, copy);
        } else if (!copy_bytes(arena, p, length, slot)) {
          return nullptr;
        }
        p += length;
        ++count;
        continue;
      }
      case QUIRE_DISPATCH_REPEATED + QUIRE_DISPATCH_MESSAGE: {
        size_t length;
        p = read_length(p, end, length);
        if (p == nullptr) return nullptr;
        size_t &count = member_at<size_t>(message, entry.presence_offset);
        appended = true;
        char *slot = append(arena, member, count, 1, sizeof(quire_message *));
        if (slot == nullptr) return nullptr;
        quire_message **element = reinterpret_cast<quire_message **>(slot);
        *element = nullptr;
        // Counted before it is decoded: nothing reads the tree of a level that gives up.
        ++count;
        if (decode_nested(pass, descriptor.fields[entry.position], element, p, p + length, 0) ==
            nullptr)
          return nullptr;
        p += length;
        continue;
      }
      case QUIRE_DISPATCH_REPEATED + QUIRE_DISPATCH_GROUP: {
        size_t &count = member_at<size_t>(message, entry.presence_offset);
        appended = true;
        char *slot = append(arena, member, count, 1, sizeof(quire_message *));
        if (slot == nullptr) return nullptr;
        quire_message **element = reinterpret_cast<quire_message **>(slot);
        *element = nullptr;
        ++count;
        p = decode_nested(pass, descriptor.fields[entry.position], element, p, end, tag + 1);
        if (p == nullptr) return nullptr;
        continue;
      }
      case QUIRE_DISPATCH_END_GROUP:
        if (tag != end_tag) return nullptr;
        goto level_end;
      default:
        // The kinds the dispatch leaves to the general path.
        return nullptr;
    }
    continue;
  packed_run : {
    const uint32_t element = kind - QUIRE_DISPATCH_REPEATED;
    appended = true;
    size_t length;
    p = read_length(p, end, length);
    if (p == nullptr) return nullptr;
    const size_t width = kind_width(element);
    size_t added;
    if (element == QUIRE_DISPATCH_FIXED32 || element == QUIRE_DISPATCH_FIXED64) {
      if (length % width != 0) return nullptr;
      added = length / width;
    } else if (!count_varints(p, length, added)) {
      return nullptr;
    }
    if (added == 0) {
      p += length;
      continue;
    }
    size_t &count = member_at<size_t>(message, entry.presence_offset);
    char *slot = append(arena, member, count, added, width);
    if (slot == nullptr) return nullptr;
    const uint8_t *const run_end = p + length;
    bool whole = true;
    switch (element) {
      case QUIRE_DISPATCH_VARINT32:
        whole = decode_run<uint32_t>(p, run_end, slot,
                                     [](uint64_t v) { return static_cast<uint32_t>(v); });
        break;
      case QUIRE_DISPATCH_ZIGZAG32:
        whole = decode_run<int32_t>(
            p, run_end, slot, [](uint64_t v) { return unzigzag32(static_cast<uint32_t>(v)); });
        break;
      case QUIRE_DISPATCH_VARINT64:
        whole = decode_run<uint64_t>(p, run_end, slot, [](uint64_t v) { return v; });
        break;
      case QUIRE_DISPATCH_ZIGZAG64:
        whole = decode_run<int64_t>(p, run_end, slot, [](uint64_t v) { return unzigzag64(v); });
        break;
      case QUIRE_DISPATCH_BOOL: {
        quire_boolean *out = reinterpret_cast<quire_boolean *>(slot);
        for (const uint8_t *at = p; whole && at != run_end;) {
          at = read_bool(at, run_end, *out++);
          whole = at != nullptr;
        }
        break;
      }
      default:
        std::memcpy(slot, p, length);
        break;
    }
    if (!whole) return nullptr;
    count += added;
    p = run_end;
    continue;
  }
  }
  // A group's level ends only at its end tag.
  if (end_tag != 0) return nullptr;
level_end:
  if ((seen & table.required_mask) != table.required_mask) return nullptr;
  if (appended && !finish_arrays(arena, descriptor, table, message)) return nullptr;
  return p;
}

}  // namespace

quire_message *unpack_one_pass(const quire_message_descriptor &descriptor, quire_arena &arena,
                               size_t len, const uint8_t *data, uint32_t max_depth) {
  const quire_decode_table *table = fast_decode(descriptor);
  if (table == nullptr) return nullptr;
  if (dispatch_of(*table) == nullptr) return nullptr;
  void *block = arena_alloc(arena, descriptor.instance_size);
  if (block == nullptr) return nullptr;
  message_init_any(descriptor, block);
  Pass pass{arena, max_depth, {{nullptr, nullptr}, {nullptr, nullptr}}};
  if (decode_level(pass, descriptor, *table, static_cast<char *>(block), data, data + len, 0) ==
      nullptr)
    return nullptr;
  return static_cast<quire_message *>(block);
}

}  // namespace quire::detail
