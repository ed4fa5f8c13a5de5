/* SPDX-License-Identifier: MIT */
// Hand-written descriptors covering every type, label and storage form the decoder knows: scalars
// with and without has-flags, defaults, a oneof of a scalar, a string, bytes and a message, packed
// and unpacked repeated fields of every element form, recursion through optional and repeated
// message fields, required fields, and field numbers in three runs. The fuzzer and the tests share
// them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quire.h"

namespace quire::testing {

// Req and Rich are plain structs laid out for the decoder, and each opens with a quire_message
// header. RichTypes holds the descriptors that map each field number to a member offset, label,
// type, presence word (has-flag, count or oneof case), flags, nested descriptor and default.
// make_field fills one field descriptor, and the offsetof macros tie each offset to the struct
// layout. Fields are listed by ascending number, and the range tables map runs of numbers to array
// indices. The descriptors point at themselves and at each other, so Rich nests Rich and Req, and
// Req nests Req.
struct Req {
  quire_message base;
  int32_t id;    // 1 required int32
  char *name;    // 2 required string
  Req *next;     // 3 optional Req
  // Required and without a has-flag; its descriptor points at default_score, which holds 2.5.
  double score;  // 4 required double, default 2.5
};

// Each optional scalar here is preceded by its has-flag word and each repeated array by its
// element count, and the descriptor names that word as the field's presence offset. Optional
// strings and messages have no such word, so their pointer alone tells whether they are set.
struct Rich {
  quire_message base;
  quire_boolean has_a;
  int32_t a;  // 1 optional int32
  quire_boolean has_b;
  int64_t b;  // 2 optional sint64
  size_t n_c;
  int32_t *c;  // 3 repeated int32, packed
  char *s;     // 4 optional string
  // Presence word shared by oneof members 5 to 8, whose values all sit in the union below. The
  // size tests emit a member only when this word equals that member's field number.
  uint32_t choice_case;
  union {
    int32_t x;            // 5
    char *y;              // 6
    quire_binary_data z;  // 7
    Rich *m;              // 8
  } choice;
  // Implicit fields have no presence word. The size tests emit one only when its value has some
  // bit set, so -0.0 in d still encodes.
  uint32_t f32;        // 9 implicit fixed32
  double d;            // 10 implicit double
  quire_boolean flag;  // 11 implicit bool
  size_t n_r64;
  int64_t *r64;  // 12 repeated sfixed64
  size_t n_rs;
  char **rs;  // 13 repeated string
  size_t n_rb;
  quire_binary_data *rb;  // 14 repeated bytes
  quire_boolean has_ob;
  // Has-flag plus default: the descriptor points at default_dflt, which is four bytes with no
  // terminator.
  quire_binary_data ob;  // 15 optional bytes, default "dflt"
  uint64_t u64;          // 16 implicit uint64
  Rich *child;           // 17 optional Rich
  size_t n_children;
  Rich **children;  // 18 repeated Rich
  int32_t e;        // 19 implicit enum
  size_t n_rsint;
  int32_t *rsint;  // 20 repeated sint32, not packed
  size_t n_rbool;
  quire_boolean *rbool;  // 21 repeated bool, packed
  size_t n_rfloat;
  float *rfloat;         // 22 repeated float, packed
  // No presence word. The size tests skip an optional string whose pointer is the default's own
  // address, but they emit an equal copy held elsewhere.
  char *sd;              // 23 optional string, default "hello"
  char *is;              // 24 implicit string
  quire_binary_data ib;  // 25 implicit bytes
  quire_boolean has_i64;
  int64_t i64;  // 26 optional int64, default -5
  // Field 30 starts the second run of numbers; 27 to 29 are unused.
  Req *req;     // 30 optional Req
  size_t n_ru64;
  uint64_t *ru64;  // 31 repeated uint64, packed
  // Field 1000 forms the third run, which holds one field.
  float fl;        // 1000 implicit float
};

// The arguments put offset before presence_offset, not the order of the struct's members. Fields
// with no has-flag, count or case word pass 0 as presence_offset. In these tables only oneof and
// packed fields pass flags.
constexpr quire_field_descriptor make_field(const char *name, uint32_t number, uint32_t label,
                                            uint32_t type, uint32_t offset,
                                            uint32_t presence_offset = 0, uint32_t flags = 0,
                                            const void *type_descriptor = nullptr,
                                            const void *default_value = nullptr) {
  // Value-initialized, so any descriptor member not assigned below starts as zero.
  quire_field_descriptor field{};
  field.name = name;
  field.number = number;
  field.label = label;
  field.type = type;
  field.presence_offset = presence_offset;
  field.offset = offset;
  field.type_descriptor = type_descriptor;
  field.default_value = default_value;
  field.flags = flags;
  return field;
}

// The members are declared first so the field tables can take the addresses of req and rich before
// those descriptors are defined. Their inline definitions below give every translation unit that
// includes this header one shared object.
struct RichTypes {
  static const quire_message_descriptor req;
  static const quire_message_descriptor rich;
  static const quire_field_descriptor req_fields[4];
  // 29 entries: fields 1 to 26, then 30, 31 and 1000.
  static const quire_field_descriptor rich_fields[29];
  static const quire_int_range req_ranges[2];
  static const quire_int_range rich_ranges[4];
  static const char default_hello[6];
  static const uint8_t default_dflt_bytes[4];
  static const quire_binary_data default_dflt;
  static const int64_t default_minus_five;
  static const double default_score;
};

inline const char RichTypes::default_hello[6] = "hello";
// No terminator here; default_dflt carries the length 4.
inline const uint8_t RichTypes::default_dflt_bytes[4] = {'d', 'f', 'l', 't'};
// The const_cast is there because quire_binary_data's data pointer is not const. The bytes
// themselves are a const object, so they may only be read.
inline const quire_binary_data RichTypes::default_dflt = {
    4, const_cast<uint8_t *>(RichTypes::default_dflt_bytes)};
inline const int64_t RichTypes::default_minus_five = -5;
inline const double RichTypes::default_score = 2.5;

// offsetof yields size_t, but descriptors store uint32_t. Both macros are undefined at the end of
// the header.
#define QUIRE_RICH_AT(member) static_cast<uint32_t>(offsetof(Rich, member))
#define QUIRE_REQ_AT(member) static_cast<uint32_t>(offsetof(Req, member))

// Sorted by number with no gaps, so the single run in req_ranges covers all four. next points back
// at req, which gives Req its recursion.
inline const quire_field_descriptor RichTypes::req_fields[4] = {
    make_field("id", 1, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_INT32, QUIRE_REQ_AT(id)),
    make_field("name", 2, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_STRING, QUIRE_REQ_AT(name)),
    make_field("next", 3, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_MESSAGE, QUIRE_REQ_AT(next), 0, 0,
               &RichTypes::req),
    make_field("score", 4, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_DOUBLE, QUIRE_REQ_AT(score), 0, 0,
               nullptr, &RichTypes::default_score),
};
// Each pair is the first number of a run and that field's index in the field array. The last pair
// holds 0 and the field count, and it is not included in the descriptor's range count, which is 1
// here.
inline const quire_int_range RichTypes::req_ranges[2] = {{1, 0}, {0, 4}};
// Written as a descriptor was before `extras` existed: the trailing member is left out, which must
// keep compiling and select the general paths.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
inline const quire_message_descriptor RichTypes::req = {QUIRE_MESSAGE_DESCRIPTOR_MAGIC,
                                                        "test.Req",
                                                        "Req",
                                                        "Req",
                                                        "test",
                                                        sizeof(Req),
                                                        4,
                                                        RichTypes::req_fields,
                                                        nullptr,
                                                        1,
                                                        RichTypes::req_ranges,
                                                        nullptr};

// Sorted by ascending number. The four oneof members share the choice offset and the choice_case
// presence word, and m, child and children all refer back to rich.
inline const quire_field_descriptor RichTypes::rich_fields[29] = {
    make_field("a", 1, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32, QUIRE_RICH_AT(a),
               QUIRE_RICH_AT(has_a)),
    make_field("b", 2, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_SINT64, QUIRE_RICH_AT(b),
               QUIRE_RICH_AT(has_b)),
    make_field("c", 3, QUIRE_LABEL_REPEATED, QUIRE_TYPE_INT32, QUIRE_RICH_AT(c), QUIRE_RICH_AT(n_c),
               QUIRE_FIELD_FLAG_PACKED),
    make_field("s", 4, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_STRING, QUIRE_RICH_AT(s)),
    make_field("x", 5, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32, QUIRE_RICH_AT(choice),
               QUIRE_RICH_AT(choice_case), QUIRE_FIELD_FLAG_ONEOF),
    make_field("y", 6, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_STRING, QUIRE_RICH_AT(choice),
               QUIRE_RICH_AT(choice_case), QUIRE_FIELD_FLAG_ONEOF),
    make_field("z", 7, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_BYTES, QUIRE_RICH_AT(choice),
               QUIRE_RICH_AT(choice_case), QUIRE_FIELD_FLAG_ONEOF),
    make_field("m", 8, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_MESSAGE, QUIRE_RICH_AT(choice),
               QUIRE_RICH_AT(choice_case), QUIRE_FIELD_FLAG_ONEOF, &RichTypes::rich),
    make_field("f32", 9, QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_FIXED32, QUIRE_RICH_AT(f32)),
    make_field("d", 10, QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_DOUBLE, QUIRE_RICH_AT(d)),
    make_field("flag", 11, QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_BOOL, QUIRE_RICH_AT(flag)),
    make_field("r64", 12, QUIRE_LABEL_REPEATED, QUIRE_TYPE_SFIXED64, QUIRE_RICH_AT(r64),
               QUIRE_RICH_AT(n_r64)),
    make_field("rs", 13, QUIRE_LABEL_REPEATED, QUIRE_TYPE_STRING, QUIRE_RICH_AT(rs),
               QUIRE_RICH_AT(n_rs)),
    make_field("rb", 14, QUIRE_LABEL_REPEATED, QUIRE_TYPE_BYTES, QUIRE_RICH_AT(rb),
               QUIRE_RICH_AT(n_rb)),
    make_field("ob", 15, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_BYTES, QUIRE_RICH_AT(ob),
               QUIRE_RICH_AT(has_ob), 0, nullptr, &RichTypes::default_dflt),
    make_field("u64", 16, QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_UINT64, QUIRE_RICH_AT(u64)),
    make_field("child", 17, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_MESSAGE, QUIRE_RICH_AT(child), 0, 0,
               &RichTypes::rich),
    make_field("children", 18, QUIRE_LABEL_REPEATED, QUIRE_TYPE_MESSAGE, QUIRE_RICH_AT(children),
               QUIRE_RICH_AT(n_children), 0, &RichTypes::rich),
    make_field("e", 19, QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_ENUM, QUIRE_RICH_AT(e)),
    make_field("rsint", 20, QUIRE_LABEL_REPEATED, QUIRE_TYPE_SINT32, QUIRE_RICH_AT(rsint),
               QUIRE_RICH_AT(n_rsint)),
    make_field("rbool", 21, QUIRE_LABEL_REPEATED, QUIRE_TYPE_BOOL, QUIRE_RICH_AT(rbool),
               QUIRE_RICH_AT(n_rbool), QUIRE_FIELD_FLAG_PACKED),
    make_field("rfloat", 22, QUIRE_LABEL_REPEATED, QUIRE_TYPE_FLOAT, QUIRE_RICH_AT(rfloat),
               QUIRE_RICH_AT(n_rfloat), QUIRE_FIELD_FLAG_PACKED),
    make_field("sd", 23, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_STRING, QUIRE_RICH_AT(sd), 0, 0, nullptr,
               RichTypes::default_hello),
    make_field("is", 24, QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_STRING, QUIRE_RICH_AT(is)),
    make_field("ib", 25, QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_BYTES, QUIRE_RICH_AT(ib)),
    make_field("i64", 26, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT64, QUIRE_RICH_AT(i64),
               QUIRE_RICH_AT(has_i64), 0, nullptr, &RichTypes::default_minus_five),
    make_field("req", 30, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_MESSAGE, QUIRE_RICH_AT(req), 0, 0,
               &RichTypes::req),
    make_field("ru64", 31, QUIRE_LABEL_REPEATED, QUIRE_TYPE_UINT64, QUIRE_RICH_AT(ru64),
               QUIRE_RICH_AT(n_ru64), QUIRE_FIELD_FLAG_PACKED),
    make_field("fl", 1000, QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_FLOAT, QUIRE_RICH_AT(fl)),
};
// Runs start at 1 (index 0), 30 (index 26) and 1000 (index 28), followed by 0 and the count 29.
// Field 31 lies in the run that starts at 30, so its index is 26 + (31 - 30) = 27, the ru64 entry.
inline const quire_int_range RichTypes::rich_ranges[4] = {{1, 0}, {30, 26}, {1000, 28}, {0, 29}};
// Same positional layout as req, with 29 fields and 3 runs; the terminating range is not counted.
inline const quire_message_descriptor RichTypes::rich = {QUIRE_MESSAGE_DESCRIPTOR_MAGIC,
                                                         "test.Rich",
                                                         "Rich",
                                                         "Rich",
                                                         "test",
                                                         sizeof(Rich),
                                                         29,
                                                         RichTypes::rich_fields,
                                                         nullptr,
                                                         3,
                                                         RichTypes::rich_ranges,
                                                         nullptr};
#pragma GCC diagnostic pop

#undef QUIRE_RICH_AT
#undef QUIRE_REQ_AT

}  // namespace quire::testing
