/* SPDX-License-Identifier: MIT */
/*
 * quire: support for the per-message encode functions that protoc-gen-quire compiles from a schema
 * and hangs off a descriptor's quire_speed_tables. Generated sources include it; nothing else needs
 * it. Like those records, it belongs to the generator version it ships with and may change with it.
 *
 * Every function here gives exactly the bytes and lengths of the library's general encode walk:
 * the generated functions are a faster route to the same result, never a different one.
 */
#ifndef QUIRE_SPEED_H
#define QUIRE_SPEED_H

#include <string.h>

#include "quire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Paths most values never take stay out of line: one copy per source instead of one per field. */
#if defined(__GNUC__) || defined(__clang__)
#define QUIRE_SPEED_COLD static __attribute__((noinline, cold, unused))
#define QUIRE_SPEED_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
/* Inside a run of optional fields whose presence members, ORed, were not all zero: the fields'
 * own tests read their members again instead of keeping every one of the run in a register,
 * which costs a move a member and spills. */
#define QUIRE_SPEED_RELOAD() __asm__ volatile("" ::: "memory")
#else
#define QUIRE_SPEED_RELOAD() ((void)0)
#define QUIRE_SPEED_COLD static inline
#define QUIRE_SPEED_UNLIKELY(condition) (condition)
#endif

/* Lengths. */

#if defined(__GNUC__) || defined(__clang__)
/* One-byte values, most of what is measured, take one comparison. Longer ones are sized from the
 * bit width without further branches: a value of b significant bits takes (b * 9 + 64) / 64 bytes,
 * which is b / 7 rounded up for every b from 1 to 64 (the highest set bit is b - 1, hence 73),
 * where a cascade of comparisons costs several times more for large ids, hashes and long lengths
 * and branches on the data. */
static inline size_t quire_speed_varint32_size(uint32_t v) {
  if (__builtin_expect(v < 0x80u, 1)) return 1;
  const uint32_t top = 31u ^ (uint32_t)__builtin_clz(v);
  return (size_t)((top * 9u + 73u) >> 6);
}

static inline size_t quire_speed_varint64_size(uint64_t v) {
  if (__builtin_expect(v < 0x80u, 1)) return 1;
  const uint32_t top = 63u ^ (uint32_t)__builtin_clzll(v);
  return (size_t)((top * 9u + 73u) >> 6);
}
#else
static inline size_t quire_speed_varint32_size(uint32_t v) {
  if (v < 0x80u) return 1;
  if (v < 0x4000u) return 2;
  if (v < 0x200000u) return 3;
  if (v < 0x10000000u) return 4;
  return 5;
}

static inline size_t quire_speed_varint64_size(uint64_t v) {
  if (v < ((uint64_t)1 << 32)) return quire_speed_varint32_size((uint32_t)v);
  if (v < ((uint64_t)1 << 35)) return 5;
  if (v < ((uint64_t)1 << 42)) return 6;
  if (v < ((uint64_t)1 << 49)) return 7;
  if (v < ((uint64_t)1 << 56)) return 8;
  if (v < ((uint64_t)1 << 63)) return 9;
  return 10;
}
#endif

/* int32 and enum values go on the wire sign-extended: a negative one takes 10 bytes. */
static inline size_t quire_speed_int32_size(int32_t v) {
  return quire_speed_varint64_size((uint64_t)(int64_t)v);
}

static inline uint32_t quire_speed_zigzag32(int32_t v) {
  return ((uint32_t)v << 1) ^ (uint32_t)(0u - ((uint32_t)v >> 31));
}
static inline uint64_t quire_speed_zigzag64(int64_t v) {
  return ((uint64_t)v << 1) ^ (uint64_t)(0u - ((uint64_t)v >> 63));
}

/* Sizes are summed in 64 bits and saturate at a mark, 2^62, as the library's do: an encoding too
 * large to count (lengths set beyond what memory holds, a subtree shared many times over)
 * measures the mark or more, never a small number that wrapped, and quire_message_get_packed_size()
 * turns that into SIZE_MAX. Only sums that can grow past memory go through these; values read one
 * by one from memory cannot. */
#define QUIRE_SPEED_SIZE_SATURATED ((uint64_t)1 << 62)
static inline uint64_t quire_speed_add(uint64_t a, uint64_t b) {
  const uint64_t sum = a + b;
  return sum < a || sum > QUIRE_SPEED_SIZE_SATURATED ? QUIRE_SPEED_SIZE_SATURATED : sum;
}
/* The same for two terms that are each at most the mark, as every saturated size is: their sum
 * cannot wrap, so one comparison settles it. */
static inline uint64_t quire_speed_add_bounded(uint64_t a, uint64_t b) {
  const uint64_t sum = a + b;
  return sum > QUIRE_SPEED_SIZE_SATURATED ? QUIRE_SPEED_SIZE_SATURATED : sum;
}
static inline uint64_t quire_speed_multiply(uint64_t count, uint64_t each) {
  return count > QUIRE_SPEED_SIZE_SATURATED / each ? QUIRE_SPEED_SIZE_SATURATED : count * each;
}

/* The varint of number * 8, taken in 64 bits. */
static inline size_t quire_speed_tag_size(uint32_t number) {
  if (number < 16u) return 1;
  if (number < 0x800u) return 2;
  if (number < 0x40000u) return 3;
  if (number < 0x2000000u) return 4;
  return 5;
}

/* A tag of `tag` bytes, the varint of the whole length, and the length. */
static inline uint64_t quire_speed_prefixed_size(uint64_t tag, uint64_t length) {
  return quire_speed_add(tag + quire_speed_varint64_size(length), length);
}

/* A null text is written as an empty one. */
static inline size_t quire_speed_text_length(const char *text) {
  return text != NULL ? strlen(text) : 0;
}

/* A text lies in memory, so its size cannot saturate. */
static inline size_t quire_speed_text_size(const char *text) {
  const size_t length = quire_speed_text_length(text);
  return quire_speed_varint64_size(length) + length;
}

/* Implicit float and double members are empty only when all their bits are zero: -0.0 keeps its
 * sign on a round trip and a NaN is written. */
static inline int quire_speed_float_present(float v) {
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  return bits != 0;
}
static inline int quire_speed_double_present(double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  return bits != 0;
}

/* A message's size through the library, whose SIZE_MAX means a size that saturated. */
static inline uint64_t quire_speed_library_size(const quire_message *message) {
  const size_t size = quire_message_get_packed_size(message);
  return size == SIZE_MAX ? QUIRE_SPEED_SIZE_SATURATED : (uint64_t)size;
}

/* A nested message with its tag and length prefix; a null one is written as an empty value.
 * `own` is the field's declared type and `own_size` its generated size function, called directly
 * when the tree holds a message of exactly that type. */
static inline uint64_t quire_speed_nested_size(uint64_t tag, const quire_message *nested,
                                               const quire_message_descriptor *own,
                                               uint64_t (*own_size)(const quire_message *)) {
  uint64_t length;
  if (nested == NULL) return tag + 1;
  length = nested->descriptor == own ? own_size(nested) : quire_speed_library_size(nested);
  /* At most the mark, so the tag and prefix cannot make it wrap. */
  return quire_speed_add_bounded(tag + quire_speed_varint64_size(length), length);
}

/* A group with its start and end tags (`tags`, both together): no length prefix. A null one is the
 * two tags alone. */
static inline uint64_t quire_speed_group_size(uint64_t tags, const quire_message *nested,
                                              const quire_message_descriptor *own,
                                              uint64_t (*own_size)(const quire_message *)) {
  if (nested == NULL) return tags;
  return quire_speed_add_bounded(
      tags, nested->descriptor == own ? own_size(nested) : quire_speed_library_size(nested));
}

QUIRE_SPEED_COLD uint64_t quire_speed_unknown_size(const quire_message *message) {
  uint64_t total = 0;
  uint32_t i;
  for (i = 0; i < message->unknown_field_count; ++i) {
    const quire_unknown_field *record = &message->unknown_fields[i];
    total = quire_speed_add_bounded(
        total, quire_speed_add(quire_speed_tag_size(record->tag), (uint64_t)record->len));
  }
  return total;
}

/* Writers. Each writes at a position with room and returns the byte count. */

QUIRE_SPEED_COLD size_t quire_speed_write_varint32_long(uint32_t v, uint8_t *out) {
  out[0] = (uint8_t)(v | 0x80u);
  if (v < 0x4000u) {
    out[1] = (uint8_t)(v >> 7);
    return 2;
  }
  out[1] = (uint8_t)((v >> 7) | 0x80u);
  if (v < 0x200000u) {
    out[2] = (uint8_t)(v >> 14);
    return 3;
  }
  out[2] = (uint8_t)((v >> 14) | 0x80u);
  if (v < 0x10000000u) {
    out[3] = (uint8_t)(v >> 21);
    return 4;
  }
  out[3] = (uint8_t)((v >> 21) | 0x80u);
  out[4] = (uint8_t)(v >> 28);
  return 5;
}

/* One-byte values are most of what is written; longer ones take the call. */
static inline size_t quire_speed_write_varint32(uint32_t v, uint8_t *out) {
  if (v < 0x80u) {
    out[0] = (uint8_t)v;
    return 1;
  }
  return quire_speed_write_varint32_long(v, out);
}

QUIRE_SPEED_COLD size_t quire_speed_write_varint64_long(uint64_t v, uint8_t *out) {
  size_t n = 0;
  while (v >= 0x80u) {
    out[n++] = (uint8_t)(v | 0x80u);
    v >>= 7;
  }
  out[n++] = (uint8_t)v;
  return n;
}

static inline size_t quire_speed_write_varint64(uint64_t v, uint8_t *out) {
  if (v < 0x80u) {
    out[0] = (uint8_t)v;
    return 1;
  }
  if (v < ((uint64_t)1 << 32)) return quire_speed_write_varint32_long((uint32_t)v, out);
  return quire_speed_write_varint64_long(v, out);
}

QUIRE_SPEED_COLD size_t quire_speed_write_int32_long(int32_t v, uint8_t *out) {
  if (v < 0) return quire_speed_write_varint64_long((uint64_t)(int64_t)v, out);
  return quire_speed_write_varint32_long((uint32_t)v, out);
}

/* One comparison settles the common case: a negative value is above 0x7F as unsigned. */
static inline size_t quire_speed_write_int32(int32_t v, uint8_t *out) {
  if (QUIRE_SPEED_UNLIKELY((uint32_t)v >= 0x80u)) return quire_speed_write_int32_long(v, out);
  out[0] = (uint8_t)v;
  return 1;
}

static inline size_t quire_speed_write_fixed32(const void *member, uint8_t *out) {
  memcpy(out, member, 4);
  return 4;
}
static inline size_t quire_speed_write_fixed64(const void *member, uint8_t *out) {
  memcpy(out, member, 8);
  return 8;
}

/* The tag of an unknown field record: the wire type is ORed into the first byte, as the general
 * walk does. */
static inline size_t quire_speed_write_tag(uint32_t number, uint32_t wire_type, uint8_t *out) {
  size_t n;
  if (number <= 0x1FFFFFFFu) {
    n = quire_speed_write_varint32(number << 3, out);
  } else {
    n = quire_speed_write_varint64((uint64_t)number << 3, out);
  }
  out[0] |= (uint8_t)wire_type;
  return n;
}

/* Most texts and byte blocks are short: up to 16 bytes are moved by two loads and two stores that
 * may overlap, cheaper than the call. */
static inline void quire_speed_copy(uint8_t *out, const uint8_t *in, size_t length) {
  if (length > 16) {
    memcpy(out, in, length);
  } else if (length >= 8) {
    uint64_t head, tail;
    memcpy(&head, in, 8);
    memcpy(&tail, in + length - 8, 8);
    memcpy(out, &head, 8);
    memcpy(out + length - 8, &tail, 8);
  } else if (length >= 4) {
    uint32_t head, tail;
    memcpy(&head, in, 4);
    memcpy(&tail, in + length - 4, 4);
    memcpy(out, &head, 4);
    memcpy(out + length - 4, &tail, 4);
  } else if (length != 0) {
    const uint8_t first = in[0], middle = in[length >> 1], last = in[length - 1];
    out[0] = first;
    out[length >> 1] = middle;
    out[length - 1] = last;
  }
}

static inline size_t quire_speed_write_prefixed(const void *bytes, size_t length, uint8_t *out) {
  const size_t n = quire_speed_write_varint64(length, out);
  quire_speed_copy(out + n, (const uint8_t *)bytes, length);
  return n + length;
}

static inline size_t quire_speed_write_text(const char *text, uint8_t *out) {
  if (text == NULL) {
    out[0] = 0;
    return 1;
  }
  return quire_speed_write_prefixed(text, strlen(text), out);
}

/* The `length` bytes written `reserved` bytes behind `at` receive their prefix, moving when it
 * takes another number of bytes. Returns prefix + length. The bytes were just written to one
 * object, so the length is below half the address space; the mask says so to compilers that would
 * otherwise warn about a move as large as a long prefix can announce. */
QUIRE_SPEED_COLD size_t quire_speed_settle_long_prefix(uint8_t *at, size_t reserved,
                                                       size_t length) {
  const size_t prefix = quire_speed_varint64_size(length);
  if (prefix != reserved) memmove(at + prefix, at + reserved, length & (SIZE_MAX >> 1));
  quire_speed_write_varint64(length, at);
  return prefix + length;
}

static inline size_t quire_speed_settle_prefix(uint8_t *at, size_t reserved, size_t length) {
  if (reserved == 1 && length < 0x80u) {
    at[0] = (uint8_t)length;
    return 1 + length;
  }
  return quire_speed_settle_long_prefix(at, reserved, length);
}

/* Most nested messages are shorter than 128 bytes: one byte is reserved for the prefix. */
static inline size_t quire_speed_write_nested(const quire_message *nested,
                                              const quire_message_descriptor *own,
                                              size_t (*own_pack)(const quire_message *, uint8_t *),
                                              uint8_t *out) {
  size_t length;
  if (nested == NULL) {
    out[0] = 0;
    return 1;
  }
  length =
      nested->descriptor == own ? own_pack(nested, out + 1) : quire_message_pack(nested, out + 1);
  return quire_speed_settle_prefix(out, 1, length);
}

/* A group's fields, between tags the caller writes: the end tag closes them, so nothing is reserved
 * or moved. */
static inline size_t quire_speed_write_group(const quire_message *nested,
                                             const quire_message_descriptor *own,
                                             size_t (*own_pack)(const quire_message *, uint8_t *),
                                             uint8_t *out) {
  if (nested == NULL) return 0;
  return nested->descriptor == own ? own_pack(nested, out) : quire_message_pack(nested, out);
}

QUIRE_SPEED_COLD size_t quire_speed_write_unknown(const quire_message *message, uint8_t *out) {
  uint8_t *p = out;
  uint32_t i;
  for (i = 0; i < message->unknown_field_count; ++i) {
    const quire_unknown_field *record = &message->unknown_fields[i];
    p += quire_speed_write_tag(record->tag, record->wire_type, p);
    if (record->len != 0) memcpy(p, record->data, record->len);
    p += record->len;
  }
  return (size_t)(p - out);
}

/* Packing within bounds: the pack_within functions write what quire_message_pack() writes while
 * it fits before `end`, testing the room exactly before each value, and give up with this when a
 * value does not fit. */
#define QUIRE_SPEED_NO_ROOM SIZE_MAX

/* While the write position is at most this, 16 bytes are left: room for any scalar with its tag
 * (at most 5 + 10), so it needs no exact test. 0 (every position is beyond it) when the space is
 * shorter. */
static inline uintptr_t quire_speed_room_limit(const uint8_t *out, const uint8_t *end) {
  return (size_t)(end - out) >= 16 ? (uintptr_t)(end - 16) : 0;
}

/* Whether a tag of `tag` bytes, the varint of `length` and `length` bytes fit in `room`. A byte
 * block's length may be anything a caller set, so the sum is never formed before the test. */
static inline int quire_speed_fits(size_t tag, uint64_t length, size_t room) {
  return length <= room && tag + quire_speed_varint64_size(length) <= room - (size_t)length;
}

/* quire_speed_settle_prefix() for bytes written within [at, end): the prefix may push them past
 * `end`, which gives up instead. */
static inline size_t quire_speed_settle_prefix_within(uint8_t *at, size_t reserved, size_t length,
                                                      const uint8_t *end) {
  if (reserved == 1 && length < 0x80u) {
    at[0] = (uint8_t)length;
    return 1 + length;
  }
  if (quire_speed_varint64_size(length) > (size_t)(end - at) - length) return QUIRE_SPEED_NO_ROOM;
  return quire_speed_settle_long_prefix(at, reserved, length);
}

/* A nested message of a type packed through the library: measured, so that it is packed only when
 * it fits. A consistent tree packs to exactly its measured size. */
QUIRE_SPEED_COLD size_t quire_speed_write_library_nested_within(const quire_message *nested,
                                                                uint8_t *out, const uint8_t *end) {
  const uint64_t length = quire_speed_library_size(nested);
  size_t prefix;
  if (!quire_speed_fits(0, length, (size_t)(end - out))) return QUIRE_SPEED_NO_ROOM;
  prefix = quire_speed_write_varint64(length, out);
  return prefix + quire_message_pack(nested, out + prefix);
}

/* quire_speed_write_nested() within [out, end). `own_pack_within` is null when the field's type
 * has no generated functions in this source. */
static inline size_t quire_speed_write_nested_within(
    const quire_message *nested, const quire_message_descriptor *own,
    size_t (*own_pack_within)(const quire_message *, uint8_t *, uint8_t *), uint8_t *out,
    uint8_t *end) {
  size_t length;
  if (out == end) return QUIRE_SPEED_NO_ROOM;
  if (nested == NULL) {
    out[0] = 0;
    return 1;
  }
  if (own_pack_within == NULL || nested->descriptor != own)
    return quire_speed_write_library_nested_within(nested, out, end);
  length = own_pack_within(nested, out + 1, end);
  if (length == QUIRE_SPEED_NO_ROOM) return length;
  return quire_speed_settle_prefix_within(out, 1, length, end);
}

/* quire_speed_write_group() within [out, end): only the fields, which may be none. A group of a
 * type packed through the library is measured first, as a nested message is. */
static inline size_t quire_speed_write_group_within(const quire_message *nested,
                                                    const quire_message_descriptor *own,
                                                    size_t (*own_pack_within)(const quire_message *,
                                                                              uint8_t *, uint8_t *),
                                                    uint8_t *out, uint8_t *end) {
  if (nested == NULL) return 0;
  if (own_pack_within == NULL || nested->descriptor != own) {
    if (quire_speed_library_size(nested) > (uint64_t)(end - out)) return QUIRE_SPEED_NO_ROOM;
    return quire_message_pack(nested, out);
  }
  return own_pack_within(nested, out, end);
}

QUIRE_SPEED_COLD size_t quire_speed_write_unknown_within(const quire_message *message, uint8_t *out,
                                                         const uint8_t *end) {
  if (quire_speed_unknown_size(message) > (uint64_t)(end - out)) return QUIRE_SPEED_NO_ROOM;
  return quire_speed_write_unknown(message, out);
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUIRE_SPEED_H */
