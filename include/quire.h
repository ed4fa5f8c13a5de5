/* SPDX-License-Identifier: MIT */
/*
 * quire: Protocol Buffers binary encoding for plain C structs, driven by static descriptor tables.
 *
 * This is the one public header. It compiles as C11 and as C++. Everything the library exports is
 * declared here: the descriptor records that generated code fills, the message layout records, the
 * allocator and output sink records, the named codes, and the functions.
 *
 * Ownership in one paragraph: descriptors and defaults are static data and are never released.
 * A tree returned by quire_message_unpack() belongs to the caller until it is passed, with the same
 * allocator, to quire_message_free_unpacked(). Trees the caller builds stay the caller's; the
 * library only reads them when encoding or checking.
 */
#ifndef QUIRE_H
#define QUIRE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(QUIRE_BUILDING_SHARED)
#define QUIRE_API __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define QUIRE_API __attribute__((visibility("default")))
#else
#define QUIRE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------- */
/* Version                                                                                        */
/* ---------------------------------------------------------------------------------------------- */

#define QUIRE_VERSION "1.5.2"
/* major * 1000000 + minor * 1000 + patch */
#define QUIRE_VERSION_NUMBER 1005002u

/* ---------------------------------------------------------------------------------------------- */
/* Codes                                                                                          */
/* ---------------------------------------------------------------------------------------------- */

/* Every quire_message_descriptor carries this in `magic`; quire_message_check() tests it. */
#define QUIRE_MESSAGE_DESCRIPTOR_MAGIC 0x28AAEEF9u
/* Identification magics of the enum and service descriptors. Only the debug checks test one (the
 * service magic, in quire_service_generated_init()). */
#define QUIRE_ENUM_DESCRIPTOR_MAGIC 0x114315AFu
#define QUIRE_SERVICE_DESCRIPTOR_MAGIC 0x14159BC3u

/* Type codes (quire_field_descriptor.type). */
enum {
  QUIRE_TYPE_INT32 = 0,
  QUIRE_TYPE_SINT32 = 1,
  QUIRE_TYPE_SFIXED32 = 2,
  QUIRE_TYPE_INT64 = 3,
  QUIRE_TYPE_SINT64 = 4,
  QUIRE_TYPE_SFIXED64 = 5,
  QUIRE_TYPE_UINT32 = 6,
  QUIRE_TYPE_FIXED32 = 7,
  QUIRE_TYPE_UINT64 = 8,
  QUIRE_TYPE_FIXED64 = 9,
  QUIRE_TYPE_FLOAT = 10,
  QUIRE_TYPE_DOUBLE = 11,
  QUIRE_TYPE_BOOL = 12,
  QUIRE_TYPE_ENUM = 13,
  QUIRE_TYPE_STRING = 14,
  QUIRE_TYPE_BYTES = 15,
  QUIRE_TYPE_MESSAGE = 16
};

/* Label codes (quire_field_descriptor.label). */
enum {
  QUIRE_LABEL_REQUIRED = 0,
  QUIRE_LABEL_OPTIONAL = 1,
  QUIRE_LABEL_REPEATED = 2,
  QUIRE_LABEL_IMPLICIT = 3
};

/* Flag bits (quire_field_descriptor.flags). No other bit is read. */
enum { QUIRE_FIELD_FLAG_PACKED = 1, QUIRE_FIELD_FLAG_ONEOF = 4 };

/* Wire types: the low three bits of every tag. The decoder rejects types 6 and 7, and 3 and 4
 * (start and end group) in a type whose extras carry no group marks. */
enum {
  QUIRE_WIRE_TYPE_VARINT = 0,
  QUIRE_WIRE_TYPE_64BIT = 1,
  QUIRE_WIRE_TYPE_LENGTH_PREFIXED = 2,
  QUIRE_WIRE_TYPE_32BIT = 5
};

/*
 * Decoding fails, like any malformed input, when messages are nested more than this many levels
 * below the top message. The top message is level 0, a message field of it level 1, and so on:
 * a message at level 100 still decodes, one at level 101 makes the whole decode fail. It bounds
 * the decoder's recursion, and so the stack depth of every operation on a decoded tree.
 */
#define QUIRE_MAX_NESTING_DEPTH 100

/* Why a call failed (quire_status.code). QUIRE_OK is 0; the others name one class of failure. */
typedef enum quire_error {
  QUIRE_OK = 0,
  /* The input ends inside a tag, a value, a length prefix, a length-delimited field or a group. */
  QUIRE_ERROR_TRUNCATED = 1,
  /* Bytes no encoder writes: a tag naming field 0 or wire type 6 or 7 (3 or 4 in a type without
   * group marks), an end-group tag that closes no group or another one, a varint longer than ten
   * bytes, a length above the limit, a packed run that does not end on an element. */
  QUIRE_ERROR_MALFORMED = 2,
  /* A known field under a wire type its type cannot have. */
  QUIRE_ERROR_WIRE_TYPE = 3,
  QUIRE_ERROR_REQUIRED_MISSING = 4,
  /* Messages nested deeper than the nesting limit. */
  QUIRE_ERROR_DEPTH = 5,
  QUIRE_ERROR_NO_MEMORY = 6,
  QUIRE_ERROR_INVALID_ARGUMENT = 7,
  /* quire_message_check_ex(): a tree the encoders cannot write. */
  QUIRE_ERROR_INVALID_MESSAGE = 8
} quire_error;

/* Room for the readable text of a quire_status, NUL included. Longer texts are cut. */
#define QUIRE_STATUS_MESSAGE_SIZE 128

/*
 * What a call that takes one reports. Every such call fills it, on success too (code QUIRE_OK,
 * message ""). A null quire_status pointer is allowed and means "don't tell me".
 */
typedef struct quire_status {
  quire_error code;
  /* Byte offset, in the outermost input, of the start of the field occurrence where decoding
   * failed (0 when the failure is not tied to a place in the input). */
  size_t offset;
  /* Readable, NUL-terminated, naming the field path from the top message, e.g.
   * "missing required field sensors[0].serial_no". */
  char message[QUIRE_STATUS_MESSAGE_SIZE];
} quire_status;

/*
 * Per-call options of quire_message_unpack_ex(). Zero-initialise it and set what you need; members
 * added later default to 0. A null options pointer means the defaults.
 */
typedef struct quire_unpack_options {
  /* Deepest nesting level accepted, the top message being level 0; 0 means
   * QUIRE_MAX_NESTING_DEPTH. A decode uses at most 576 bytes of stack per level (measured on
   * x86-64 in an optimised build, about 56 KiB at 100 levels), so a limit of n needs about
   * n * 576 bytes + 8 KiB; an unoptimised (-O0) build needs up to three times as much. */
  uint32_t max_depth;
} quire_unpack_options;

/* ---------------------------------------------------------------------------------------------- */
/* Records                                                                                        */
/* ---------------------------------------------------------------------------------------------- */

/* A 32-bit boolean: 0 false, 1 true. The library writes only 0 and 1; encoders take non-zero as
 * true. */
typedef int32_t quire_boolean;

typedef struct quire_message quire_message;
typedef struct quire_message_descriptor quire_message_descriptor;
typedef struct quire_field_descriptor quire_field_descriptor;
typedef struct quire_int_range quire_int_range;
typedef struct quire_unknown_field quire_unknown_field;
typedef struct quire_binary_data quire_binary_data;
typedef struct quire_allocator quire_allocator;
typedef struct quire_buffer quire_buffer;
typedef struct quire_buffer_simple quire_buffer_simple;
typedef struct quire_enum_value quire_enum_value;
typedef struct quire_enum_value_index quire_enum_value_index;
typedef struct quire_enum_descriptor quire_enum_descriptor;
typedef struct quire_method_descriptor quire_method_descriptor;
typedef struct quire_service_descriptor quire_service_descriptor;
typedef struct quire_service quire_service;
typedef struct quire_message_extras quire_message_extras;
typedef struct quire_speed_tables quire_speed_tables;
typedef struct quire_decode_table quire_decode_table;
typedef struct quire_decode_field quire_decode_field;
typedef struct quire_decode_dispatch quire_decode_dispatch;
typedef struct quire_format_metadata quire_format_metadata;
typedef struct quire_field_format quire_field_format;

/* Initialiser of a message struct, supplied by generated code. */
typedef void (*quire_message_init_function)(quire_message *message);

/*
 * One entry of a run table: numbers first_number, first_number + 1, ... belong to the elements at
 * first_index, first_index + 1, ... A table of n runs has n + 1 entries; the last (the sentinel)
 * holds the array length in first_index.
 */
struct quire_int_range {
  int32_t first_number;
  int32_t first_index;
};

struct quire_field_descriptor {
  const char *name;
  uint32_t number;
  uint32_t label;
  uint32_t type;
  /* Offset of the companion word (has-flag, element count or case word); 0 for none. */
  uint32_t presence_offset;
  uint32_t offset;
  /* The nested type's quire_message_descriptor for message fields; read for no other type. */
  const void *type_descriptor;
  const void *default_value;
  uint32_t flags;
  /* Reserved words: never read by the library. Generated code leaves them zero. */
  uint32_t reserved_flags;
  const void *reserved_pointer1;
  const void *reserved_pointer2;
};

struct quire_message_descriptor {
  uint32_t magic;
  /* Identification words: the fully qualified protobuf name, the unqualified name, the C type
   * name and the package. Only `name` is read, by the Any helpers of quire_any.h (the type URL
   * names it). */
  const char *name;
  const char *short_name;
  const char *c_name;
  const char *package_name;
  size_t instance_size;
  uint32_t field_count;
  const quire_field_descriptor *fields;
  const uint32_t *field_order_by_name;
  uint32_t range_count;
  const quire_int_range *number_ranges;
  quire_message_init_function init;
  /* Generator-emitted extras (speed tables, format metadata), or null. Null keeps every operation
   * on its general path, so a descriptor written by hand may leave it out. */
  const quire_message_extras *extras;
};

/*
 * What the generator emits beside a descriptor. `size` is sizeof(quire_message_extras) as the
 * generator knew it: members that end beyond it are absent, so older generated code keeps working
 * as members are added here.
 */
struct quire_message_extras {
  uint32_t size;
  /* Tables for the hot loops; their layout is private to the library and the generator. */
  const quire_speed_tables *speed;
  /* What the JSON and text formats need; null when absent. */
  const quire_format_metadata *format;
  /* Groups (proto2's delimited message encoding, between start- and end-group tags). A type whose
   * extras reach this member keeps the groups it does not know as unknown fields; one whose extras
   * stop short of it, or that has none, rejects wire types 3 and 4 as it always has. Null, or one
   * byte per field in descriptor order: 1 for a message-typed field encoded as a group, 0 for a
   * field encoded as usual. */
  const uint8_t *group_fields;
};

/*
 * Generated-code records. protoc-gen-quire writes these and only the library of the same version
 * reads them: their layout may change with the generator version. `size` is sizeof as the
 * generator knew it; a member that ends beyond it is absent and its operation takes the general
 * path. A null member means the same.
 */
struct quire_speed_tables {
  uint32_t size;
  /* The message type's own size computation and quire_message_pack(), compiled from the schema.
   * They give exactly the general path's results; the size is counted in 64 bits and saturates at
   * 2^62, which quire_message_get_packed_size() reports as SIZE_MAX. */
  uint64_t (*packed_size)(const quire_message *message);
  size_t (*pack)(const quire_message *message, uint8_t *out);
  /* What the decoder's hot loops read instead of the field descriptors. */
  const quire_decode_table *decode;
  /* Releases, through the allocator, every block the message's fields own, in the order and by
   * the rules of quire_message_free_unpacked(), which calls it after clearing the header's
   * descriptor and releases the unknown fields and the message block itself afterwards. */
  void (*release_fields)(quire_message *message, const quire_allocator *allocator);
  /* quire_message_pack() into [out, end): the same bytes and count when they fit, else
   * QUIRE_SPEED_NO_ROOM (SIZE_MAX) with whatever it wrote inside [out, end) left there. One pass,
   * so quire_message_pack_to_buffer() measures each text once and tests each member once. */
  size_t (*pack_within)(const quire_message *message, uint8_t *out, uint8_t *end);
};

/* How the decoder's first pass treats an occurrence of a field (quire_decode_field.op). */
enum {
  /* Recorded for the second pass: texts, byte blocks, messages, oneof members. */
  QUIRE_DECODE_RECORD = 0,
  /* Repeated: counted, one element per occurrence (texts, byte blocks, messages). */
  QUIRE_DECODE_REPEATED = 1,
  /* Repeated scalar: counted, a length-delimited occurrence being a packed run. */
  QUIRE_DECODE_REPEATED_PACKABLE = 2,
  /* Singular scalars stored where they are met, by representation. */
  QUIRE_DECODE_VARINT32 = 3,
  QUIRE_DECODE_ZIGZAG32 = 4,
  QUIRE_DECODE_VARINT64 = 5,
  QUIRE_DECODE_ZIGZAG64 = 6,
  QUIRE_DECODE_FIXED32 = 7,
  QUIRE_DECODE_FIXED64 = 8,
  QUIRE_DECODE_BOOL = 9
};

/* quire_decode_field.flags */
enum { QUIRE_DECODE_FLAG_REQUIRED = 1 };

/* One field (see quire_decode_table.fields). 12 bytes, so that a field's
 * whole treatment is one small load beside the member it writes. */
struct quire_decode_field {
  uint32_t offset;
  /* A stored scalar's has-flag, a repeated field's element count; 0 for none. */
  uint32_t presence_offset;
  uint8_t op;
  uint8_t type;
  /* The wire type a stored scalar takes; another is left to the second pass. */
  uint8_t wire_type;
  uint8_t flags;
};

struct quire_decode_table {
  uint32_t size;
  /* by_number[n], for field numbers n below number_limit: 1 + the field's position, 0 for no
   * field. Larger numbers are looked up in the descriptor's run table. */
  uint32_t number_limit;
  const uint16_t *by_number;
  /* fields[0] stands for every unknown field (an occurrence recorded, nothing else); the field at
   * position i of the descriptor is fields[1 + i], so that by_number leads to its entry without a
   * test. */
  const quire_decode_field *fields;
  /* Positions, ascending, of the fields the second pass visits before any value: the repeated
   * fields and the required fields without a default. */
  uint32_t step_count;
  const uint16_t *steps;
  /* What a decode into quire's arena reads: dispatch[n], for field numbers n below dispatch_limit
   * (16 at least), handles the tag of n with its usual wire type in one step. Null: every decode
   * takes the path above. required_mask has a bit for each dispatch entry whose `required` is not
   * 0. */
  uint32_t dispatch_limit;
  const quire_decode_dispatch *dispatch;
  uint64_t required_mask;
};

/* How the one-pass decoder handles a field (quire_decode_dispatch.kind). Singular kinds first;
 * QUIRE_DISPATCH_REPEATED added to a kind is the same element type in a repeated field, and
 * QUIRE_DISPATCH_PRESENT added to a singular kind sets a presence word as well. */
enum {
  /* Anything else (fields past the table, types the decoder leaves alone): the general path's. */
  QUIRE_DISPATCH_NONE = 0,
  QUIRE_DISPATCH_VARINT32 = 1,
  QUIRE_DISPATCH_ZIGZAG32 = 2,
  QUIRE_DISPATCH_VARINT64 = 3,
  QUIRE_DISPATCH_ZIGZAG64 = 4,
  QUIRE_DISPATCH_FIXED32 = 5,
  QUIRE_DISPATCH_FIXED64 = 6,
  QUIRE_DISPATCH_BOOL = 7,
  QUIRE_DISPATCH_STRING = 8,
  QUIRE_DISPATCH_BYTES = 9,
  QUIRE_DISPATCH_MESSAGE = 10,
  /* A message encoded as a group: read up to its end tag, the entry's tag (wire type 3) + 1. */
  QUIRE_DISPATCH_GROUP = 11,
  /* In a type read as a group: its end tag, which ends the level when it is the tag expected. */
  QUIRE_DISPATCH_END_GROUP = 12,
  QUIRE_DISPATCH_REPEATED = 16,
  /* Added to a singular kind: the field has a presence word, set to 1 when it is met. */
  QUIRE_DISPATCH_PRESENT = 32
};

/* Added to the dispatch tag (quire_decode_dispatch.tag; a tag takes 14 bits) of a required field
 * whose `required` is not 0, and of a oneof member: such a field misses the one comparison and is
 * handled off the other fields' way (its bit set; its case word, at presence_offset, checked and
 * set). */
#define QUIRE_DISPATCH_TAG_REQUIRED 0x8000u
#define QUIRE_DISPATCH_TAG_ONEOF 0x4000u

/* One field number of the one-pass dispatch. 16 bytes. */
struct quire_decode_dispatch {
  /* number << 3 | wire type: the tag this entry takes (a repeated scalar takes its packed run's
   * tag too), with QUIRE_DISPATCH_TAG_REQUIRED or QUIRE_DISPATCH_TAG_ONEOF added; 0 for no
   * field. */
  uint16_t tag;
  uint8_t kind;
  /* 1 + the field's bit in quire_decode_table.required_mask, or 0. */
  uint8_t required;
  /* The field's position in the descriptor. */
  uint16_t position;
  uint16_t reserved;
  uint32_t offset;
  /* The has-flag of a QUIRE_DISPATCH_PRESENT kind, a repeated field's element count, a oneof
   * member's case word; else 0. */
  uint32_t presence_offset;
};

/* Which well-known type a message is (quire_format_metadata.well_known). */
enum {
  QUIRE_WELL_KNOWN_NONE = 0,
  QUIRE_WELL_KNOWN_ANY = 1,
  QUIRE_WELL_KNOWN_DURATION = 2,
  QUIRE_WELL_KNOWN_EMPTY = 3,
  QUIRE_WELL_KNOWN_FIELD_MASK = 4,
  QUIRE_WELL_KNOWN_STRUCT = 5,
  QUIRE_WELL_KNOWN_VALUE = 6,
  QUIRE_WELL_KNOWN_LIST_VALUE = 7,
  QUIRE_WELL_KNOWN_TIMESTAMP = 8,
  QUIRE_WELL_KNOWN_DOUBLE_VALUE = 9,
  QUIRE_WELL_KNOWN_FLOAT_VALUE = 10,
  QUIRE_WELL_KNOWN_INT64_VALUE = 11,
  QUIRE_WELL_KNOWN_UINT64_VALUE = 12,
  QUIRE_WELL_KNOWN_INT32_VALUE = 13,
  QUIRE_WELL_KNOWN_UINT32_VALUE = 14,
  QUIRE_WELL_KNOWN_BOOL_VALUE = 15,
  QUIRE_WELL_KNOWN_STRING_VALUE = 16,
  QUIRE_WELL_KNOWN_BYTES_VALUE = 17
};

/* quire_format_metadata.flags */
enum {
  /* The message is a map's entry type (key = 1, value = 2). */
  QUIRE_FORMAT_MAP_ENTRY = 1,
  /* Declared in a proto3 file. */
  QUIRE_FORMAT_PROTO3 = 2
};

/* quire_field_format.flags */
enum {
  /* The field's enum type is closed (declared in a proto2 file). */
  QUIRE_FIELD_FORMAT_CLOSED_ENUM = 1,
  /* The field's enum type is google.protobuf.NullValue. */
  QUIRE_FIELD_FORMAT_NULL_VALUE = 2
};

/* Per field, parallel to quire_message_descriptor.fields. */
struct quire_field_format {
  /* lowerCamelCase, or the schema's json_name. */
  const char *json_name;
  /* The enum type of an enum field; null for every other type. */
  const quire_enum_descriptor *enum_type;
  uint32_t flags;
  /* Position of the field's oneof among the message's oneofs, plus one; 0 outside a oneof. */
  uint32_t oneof_index;
};

struct quire_format_metadata {
  /* The fully qualified protobuf name, e.g. "google.protobuf.Timestamp". */
  const char *full_name;
  uint32_t well_known;
  uint32_t flags;
  /* field_count entries, in the order of the descriptor's fields; null when it has none. */
  const quire_field_format *fields;
  /* The message's oneof names, in declaration order (oneof_count entries). */
  uint32_t oneof_count;
  const char *const *oneof_names;
};

/* The header that begins every message struct. */
struct quire_message {
  const quire_message_descriptor *descriptor;
  uint32_t unknown_field_count;
  quire_unknown_field *unknown_fields;
};

/* A field occurrence the descriptor does not know, kept raw. For wire type 2, `data` begins with
 * the length prefix; for wire type 3 (a group) it runs from the byte after the start-group tag
 * through the matching end-group tag, nested groups included. */
struct quire_unknown_field {
  uint32_t tag;
  uint32_t wire_type;
  size_t len;
  uint8_t *data;
};

/* The member of a bytes field. */
struct quire_binary_data {
  size_t len;
  uint8_t *data;
};

/* Memory provider. A null allocator argument anywhere means the default one (malloc/free). */
struct quire_allocator {
  void *(*alloc)(void *context, size_t size);
  void (*free)(void *context, void *pointer);
  void *context;
};

/* An output sink. A caller's own sink is a record whose first member is a quire_buffer. */
struct quire_buffer {
  void (*append)(quire_buffer *buffer, size_t len, const uint8_t *data);
};

/* The growable memory sink. Set `data`/`capacity` to caller storage, `len` 0, `owns_data` 0,
 * `base.append` to quire_buffer_simple_append. When `owns_data` is true after use, release `data`
 * through `allocator` (the default allocator when null). */
struct quire_buffer_simple {
  quire_buffer base;
  size_t capacity;
  size_t len;
  uint8_t *data;
  quire_boolean owns_data;
  const quire_allocator *allocator;
};

/* One enum value. The lookup by name reads `name`; the JSON and text formats print `name` and
 * store `value` when they parse a name. */
struct quire_enum_value {
  const char *name;
  const char *c_name;
  int32_t value;
};

struct quire_enum_value_index {
  const char *name;
  uint32_t index;
};

struct quire_enum_descriptor {
  /* Identification words, never read by the library. */
  uint32_t magic;
  const char *name;
  const char *short_name;
  const char *c_name;
  const char *package_name;
  uint32_t value_count;
  /* Lookup tables. */
  const quire_enum_value *values;
  uint32_t name_index_count;
  const quire_enum_value_index *name_index;
  uint32_t range_count;
  const quire_int_range *number_ranges;
};

struct quire_method_descriptor {
  const char *name;
  /* Never read by the library. */
  const quire_message_descriptor *input;
  const quire_message_descriptor *output;
};

struct quire_service_descriptor {
  /* Identification words, never read by the library. */
  uint32_t magic;
  const char *name;
  const char *short_name;
  const char *c_name;
  const char *package_name;
  /* Lookup tables. */
  uint32_t method_count;
  const quire_method_descriptor *methods;
  const uint32_t *method_order_by_name;
};

/* A method handler stored in a service object's slot. `argument` and `context` are passed through
 * unchanged from the invoke call. */
typedef void (*quire_service_handler)(quire_service *service, const void *input, void *argument,
                                      void *context);
typedef void (*quire_service_invoke_function)(quire_service *service, uint32_t method_index,
                                              const void *input, void *argument, void *context);
typedef void (*quire_service_destroy_function)(quire_service *service);

/* The header of a service object. `method_count` handler slots (quire_service_handler) follow it
 * directly in the caller's storage. */
struct quire_service {
  const quire_service_descriptor *descriptor;
  quire_service_invoke_function invoke;
  quire_service_destroy_function destroy;
};

/* ---------------------------------------------------------------------------------------------- */
/* Functions                                                                                      */
/* ---------------------------------------------------------------------------------------------- */

/* "1.5.2". Static text. */
QUIRE_API const char *quire_version(void);
/* 1005002. */
QUIRE_API uint32_t quire_version_number(void);
/* An empty text (one NUL byte) that descriptors and callers may share. */
QUIRE_API extern const char quire_empty_string[1];

/*
 * Initialises caller storage of at least descriptor->instance_size bytes by calling the
 * descriptor's `init`, or, when it has none, as quire_message_unpack() does. A null descriptor or
 * message does nothing.
 */
QUIRE_API void quire_message_init(const quire_message_descriptor *descriptor, void *message);

/*
 * The exact number of bytes quire_message_pack() writes for this tree. Reads only, allocates
 * nothing. The message's descriptor must be set. A size too large for a size_t is SIZE_MAX. A null
 * message gives 0.
 */
QUIRE_API size_t quire_message_get_packed_size(const quire_message *message);

/*
 * Encodes the tree into `out`, which must have room for quire_message_get_packed_size() bytes.
 * Returns the number of bytes written (that size). Allocates nothing; never fails. A null message
 * or a null `out` writes nothing and gives 0, so an empty message packs into any `out`.
 */
QUIRE_API size_t quire_message_pack(const quire_message *message, uint8_t *out);

/*
 * Encodes the tree through a sink, in a sequence of append calls. Returns the number of bytes
 * handed to the sink (the packed size, SIZE_MAX when that is too large for a size_t), whether or
 * not the sink kept them. A null message or sink appends nothing and gives 0.
 */
QUIRE_API size_t quire_message_pack_to_buffer(const quire_message *message, quire_buffer *buffer);

/*
 * The append operation of quire_buffer_simple. Grows the storage by doubling through the sink's
 * allocator. When growth is impossible (allocation failure or size overflow), the bytes are dropped
 * and the sink is left unchanged; compare the growth of `len` with the packed size to detect it.
 * A null buffer, or null data, does nothing.
 */
QUIRE_API void quire_buffer_simple_append(quire_buffer *buffer, size_t len, const uint8_t *data);

/*
 * Decodes `len` bytes at `data` into a newly allocated message of the descriptor's type. Every
 * block of the result comes from `allocator` (the default one when null); the result references
 * nothing in the input. Returns null on malformed input, a missing required field, nesting deeper
 * than QUIRE_MAX_NESTING_DEPTH or allocation failure; after null, everything allocated during the
 * call has been released again. Release the result with quire_message_free_unpacked().
 * quire_message_unpack_ex() says which of these it was. A null descriptor, or null data with a
 * non-zero `len`, gives null.
 * Groups (wire types 3 and 4) are read only for a type whose extras carry group marks, as generated
 * code does: there a group field decodes from the bytes between its start- and end-group tags, an
 * unknown group is kept whole as one unknown field, and each group counts as a nesting level. A
 * descriptor without extras (or with extras that stop short of the marks) rejects wire types 3 and
 * 4 as malformed input.
 */
QUIRE_API quire_message *quire_message_unpack(const quire_message_descriptor *descriptor,
                                              const quire_allocator *allocator, size_t len,
                                              const uint8_t *data);

/*
 * Releases a tree returned by quire_message_unpack() (or built the same way) through `allocator`
 * (the default one when null): every owned text, byte block, array, nested message and unknown
 * field, then the message itself. Defaults are recognised by identity and never released. A null
 * message is ignored.
 */
QUIRE_API void quire_message_free_unpacked(quire_message *message,
                                           const quire_allocator *allocator);

/*
 * 1 when every message in the tree carries a message descriptor magic, every reference that a
 * required label, an element count or a byte length promises is present, and the whole encoding
 * can be counted in a size_t; 0 otherwise (also for a null message). Reads only. Stricter than the
 * encoders, which write a null text or message as an empty one.
 */
QUIRE_API quire_boolean quire_message_check(const quire_message *message);

/* A constant text naming the code ("QUIRE_ERROR_TRUNCATED"); "QUIRE_ERROR_UNKNOWN" for a value
 * that is none of them. */
QUIRE_API const char *quire_error_name(quire_error code);

/*
 * quire_message_unpack() with per-call options (null: the defaults) and a report of why it failed
 * (null: none). The same result and the same allocations as quire_message_unpack(), which is this
 * function with null options and status. A null descriptor, or null data with a non-zero `len`, is
 * QUIRE_ERROR_INVALID_ARGUMENT.
 */
QUIRE_API quire_message *quire_message_unpack_ex(const quire_message_descriptor *descriptor,
                                                 const quire_allocator *allocator, size_t len,
                                                 const uint8_t *data,
                                                 const quire_unpack_options *options,
                                                 quire_status *status);

/*
 * Delimited streams: many messages in one file or socket, each written as its packed size (a
 * varint) followed by its encoding, the framing of libprotobuf's SerializeDelimitedTo... and
 * ParseDelimitedFrom... functions.
 *
 * quire_message_pack_delimited() appends one frame to the sink and returns the bytes handed to it
 * (prefix and message), whether or not the sink kept them; a null message or sink gives 0.
 *
 * quire_message_unpack_delimited() decodes the frame at the front of `data` like
 * quire_message_unpack_ex() and sets `*consumed` to its length in bytes, prefix included:
 * - a frame cut short (the prefix or the message runs past `len`) returns null with
 *   QUIRE_ERROR_TRUNCATED and `*consumed` 0: read more and call again with the same start;
 * - a prefix longer than five bytes or above 2^31 - 1 is QUIRE_ERROR_MALFORMED, `*consumed` 0
 *   (the stream cannot be resynchronised);
 * - a whole frame whose message fails to decode returns null with the decoder's status and
 *   `*consumed` the frame's length, so the caller may skip it.
 * Status offsets count from `data`. Null descriptor or consumed, or null data with a non-zero
 * len, is QUIRE_ERROR_INVALID_ARGUMENT.
 */
QUIRE_API size_t quire_message_pack_delimited(const quire_message *message, quire_buffer *sink);
QUIRE_API quire_message *quire_message_unpack_delimited(const quire_message_descriptor *descriptor,
                                                        const quire_allocator *allocator,
                                                        size_t len, const uint8_t *data,
                                                        size_t *consumed,
                                                        const quire_unpack_options *options,
                                                        quire_status *status);

/*
 * Reading delimited streams from a file, a pipe or a socket. A quire_read_fn reads up to `capacity`
 * bytes into `buffer` and returns how many it read, 0 at the end of input, negative on error.
 *
 * quire_message_read_delimited() reads exactly one frame, never a byte past it (so the stream's
 * position stays at the next frame), and decodes it as quire_message_unpack_delimited() would.
 * It returns the message, or null with:
 * - QUIRE_OK: the input ended cleanly before a frame began (the end of the stream);
 * - QUIRE_ERROR_TRUNCATED: the input ended, or `read` failed, inside a frame;
 * - QUIRE_ERROR_MALFORMED: a bad length prefix (longer than five bytes, or above 2^31 - 1);
 * - the decode's status for a whole frame that does not decode (the frame has been read);
 * - QUIRE_ERROR_NO_MEMORY, QUIRE_ERROR_INVALID_ARGUMENT (null descriptor or read).
 * Status offsets count from the frame's first byte. The frame's bytes are held in one temporary
 * block from `allocator`, grown as they arrive and never beyond the frame's length.
 *
 * quire_file_read() reads from the FILE * given as context; quire_fd_read() from the file
 * descriptor that the int * given as context points to (retrying when interrupted). Both answer
 * a null context, or a null buffer with a non-zero capacity, as a read error (-1).
 */
typedef ptrdiff_t (*quire_read_fn)(void *context, uint8_t *buffer, size_t capacity);
QUIRE_API quire_message *quire_message_read_delimited(const quire_message_descriptor *descriptor,
                                                      const quire_allocator *allocator,
                                                      quire_read_fn read, void *context,
                                                      const quire_unpack_options *options,
                                                      quire_status *status);
QUIRE_API ptrdiff_t quire_file_read(void *context, uint8_t *buffer, size_t capacity);
QUIRE_API ptrdiff_t quire_fd_read(void *context, uint8_t *buffer, size_t capacity);

/*
 * Everyday operations on whole trees. Each walks the descriptors alone, so it works on any message
 * type; `allocator` null means the default allocator.
 *
 * quire_message_copy(): a deep copy, unknown fields included, every block from `allocator`;
 * release it with quire_message_free_unpacked() through the same allocator. Null (and nothing
 * left allocated) when an allocation fails or the message is null.
 *
 * quire_message_equal(): 1 when both have the same descriptor and every field the encoders would
 * write is equal: floats by their bits (NaN equals itself, -0.0 differs from 0.0), maps as maps
 * (order ignored, the last entry of a key wins), unknown fields by their bytes in order. Two null
 * messages are equal. A map of more than 32 entries is sorted in one block from the default
 * allocator, or compared by search when that block cannot be had.
 *
 * quire_message_merge(): merges `source` into `destination` as decoding the destination's
 * encoding followed by the source's would: singular fields the source sets replace, messages
 * merge recursively, repeated fields append, a oneof takes the source's member (merging a message
 * member both hold), unknown fields append. The destination's owned blocks must come from
 * `allocator` (its own struct may be the caller's). On failure (0: no memory, a null argument or
 * another type) the destination is unchanged.
 *
 * quire_message_clear(): releases everything the message owns through `allocator` and puts it
 * back in its initialised state, ready for reuse; the message's own struct is kept.
 */
QUIRE_API quire_message *quire_message_copy(const quire_message *message,
                                            const quire_allocator *allocator);
QUIRE_API quire_boolean quire_message_equal(const quire_message *a, const quire_message *b);
QUIRE_API quire_boolean quire_message_merge(quire_message *destination, const quire_message *source,
                                            const quire_allocator *allocator);
QUIRE_API void quire_message_clear(quire_message *message, const quire_allocator *allocator);

/* quire_message_check() that also says which field fails and why (QUIRE_ERROR_INVALID_MESSAGE).
 * A null message is QUIRE_ERROR_INVALID_ARGUMENT. */
QUIRE_API quire_boolean quire_message_check_ex(const quire_message *message, quire_status *status);

/*
 * Lookups: each gives a reference into the descriptor's own arrays, or null when nothing matches.
 * A null descriptor or a null name gives null, in every lookup.
 */

/* The field with this exact name, or null. */
QUIRE_API const quire_field_descriptor *quire_message_descriptor_get_field_by_name(
    const quire_message_descriptor *descriptor, const char *name);

/* The field with this number, or null. */
QUIRE_API const quire_field_descriptor *quire_message_descriptor_get_field(
    const quire_message_descriptor *descriptor, uint32_t number);

/* The enum value with this exact name, or null. */
QUIRE_API const quire_enum_value *quire_enum_descriptor_get_value_by_name(
    const quire_enum_descriptor *descriptor, const char *name);

/* The enum value with this number, or null. */
QUIRE_API const quire_enum_value *quire_enum_descriptor_get_value(
    const quire_enum_descriptor *descriptor, int32_t value);

/* The method with this exact name, or null. */
QUIRE_API const quire_method_descriptor *quire_service_descriptor_get_method_by_name(
    const quire_service_descriptor *descriptor, const char *name);

/*
 * Sets up a service object: stores the descriptor, quire_service_invoke_internal as `invoke` and
 * `destroy`, and clears the descriptor's method_count handler slots that follow the header. A null
 * service or descriptor does nothing.
 */
QUIRE_API void quire_service_generated_init(quire_service *service,
                                            const quire_service_descriptor *descriptor,
                                            quire_service_destroy_function destroy);

/* Calls the handler in slot `method_index` with (service, input, argument, context). When there is
 * none to call (a null service, an index not below the descriptor's method_count, an empty slot),
 * returns without calling anything: the handler's reply callback, if any, is not reached. */
QUIRE_API void quire_service_invoke_internal(quire_service *service, uint32_t method_index,
                                             const void *input, void *argument, void *context);

/* Calls the service's destroy hook with the service. A null service or hook does nothing. */
QUIRE_API void quire_service_destroy(quire_service *service);

/* ---------------------------------------------------------------------------------------------- */
/* JSON and text formats                                                                          */
/* ---------------------------------------------------------------------------------------------- */

/*
 * Options of the proto3 JSON mapping. Zero-initialise it and set what you need; members added later
 * default to 0. A null options pointer means the defaults. Both formats read the generator-emitted
 * format metadata of every message they meet; a descriptor without it (written by hand) fails with
 * QUIRE_ERROR_INVALID_ARGUMENT, "no format metadata".
 */
typedef struct quire_json_options {
  /* The registry that resolves google.protobuf.Any type URLs: type_count descriptors. */
  const quire_message_descriptor *const *types;
  size_t type_count;
  /* Parse: skip unknown keys and unknown enum names instead of failing. */
  quire_boolean ignore_unknown_fields;
  /* Print: also fields that hold their default value. */
  quire_boolean emit_defaults;
  /* Print: the declared field names instead of the JSON names. */
  quire_boolean proto_names;
  /* Print: enum values as numbers. */
  quire_boolean enums_as_ints;
  /* Where print and parse take their temporaries; null: the default allocator (parse: the
   * allocator of the call). */
  const quire_allocator *allocator;
  /* Print: 0 compact; n: n spaces per level, one member per line. */
  uint32_t indent;
} quire_json_options;

/* Options of the protobuf text format; zero-initialised as above. */
typedef struct quire_text_options {
  /* The registry that resolves google.protobuf.Any type URLs: type_count descriptors. */
  const quire_message_descriptor *const *types;
  size_t type_count;
  /* Print everything on one line. */
  quire_boolean single_line;
  /* Print unknown fields by number. */
  quire_boolean print_unknown_fields;
  /* Where print and parse take their temporaries; null: the default allocator (parse: the
   * allocator of the call). */
  const quire_allocator *allocator;
} quire_text_options;

/* Prints the tree as JSON through the sink. 1 on success; 0 with the reason in `status`. A null
 * message or sink is QUIRE_ERROR_INVALID_ARGUMENT. */
QUIRE_API quire_boolean quire_json_print(const quire_message *message, quire_buffer *sink,
                                         const quire_json_options *options, quire_status *status);

/*
 * Parses `len` bytes of JSON text into a newly allocated message of the descriptor's type (every
 * block from `allocator`; release it with quire_message_free_unpacked()). Null on failure, with the
 * reason and the byte offset in `status`; nothing stays allocated then. A null descriptor, or null
 * text with a non-zero `len`, is QUIRE_ERROR_INVALID_ARGUMENT.
 */
QUIRE_API quire_message *quire_json_parse(const quire_message_descriptor *descriptor,
                                          const quire_allocator *allocator, size_t len,
                                          const char *text, const quire_json_options *options,
                                          quire_status *status);

/* Prints the tree in the protobuf text format through the sink, as quire_json_print() does JSON. */
QUIRE_API quire_boolean quire_text_print(const quire_message *message, quire_buffer *sink,
                                         const quire_text_options *options, quire_status *status);

/* Parses the protobuf text format, as quire_json_parse() parses JSON. */
QUIRE_API quire_message *quire_text_parse(const quire_message_descriptor *descriptor,
                                          const quire_allocator *allocator, size_t len,
                                          const char *text, const quire_text_options *options,
                                          quire_status *status);

/* ---------------------------------------------------------------------------------------------- */
/* Arena                                                                                          */
/* ---------------------------------------------------------------------------------------------- */

/*
 * A bump allocator for trees that are released all at once. It hands out memory first from a block
 * the caller supplies (a stack buffer can hold a whole small decode, which then touches no heap),
 * then from blocks it obtains from a backing allocator, each twice the size of the one before
 * (a request too large for the next block gets a block of its own). Freeing a single allocation
 * does nothing; quire_arena_reset() ends every allocation at once and quire_arena_release() also
 * gives back all memory.
 *
 *   unsigned char stack[4096];
 *   quire_arena arena;
 *   quire_arena_init(&arena, stack, sizeof stack, NULL);
 *   quire_allocator allocator = quire_arena_allocator(&arena);
 *   quire_message *m = quire_message_unpack(descriptor, &allocator, len, data);
 *   ... use m; no quire_message_free_unpacked() needed ...
 *   quire_arena_release(&arena);
 *
 * Every allocation is aligned to QUIRE_ARENA_ALIGNMENT bytes. An arena is used by one thread at a
 * time. It needs no release while it has grown no block, but releasing is always safe.
 */
#define QUIRE_ARENA_ALIGNMENT 16

typedef struct quire_arena quire_arena;

/* Private state: read and written only by the quire_arena_ functions. */
struct quire_arena {
  unsigned char *cursor;      /* next free byte of the current block */
  unsigned char *limit;       /* end of the current block */
  unsigned char *first_start; /* the caller's block, trimmed to the alignment */
  unsigned char *first_limit;
  void *grown_blocks;     /* blocks from the backing allocator, newest first */
  size_t first_grow_size; /* size of the first block to obtain */
  size_t next_grow_size;  /* size of the next block to obtain */
  quire_allocator backing;
};

/*
 * Sets up an arena over `size` bytes at `block` (caller storage that must outlive the arena's use
 * of it; null or 0 for none) that grows through `backing` (the default allocator when null; it is
 * copied). Nothing is allocated. A null arena does nothing.
 */
QUIRE_API void quire_arena_init(quire_arena *arena, void *block, size_t size,
                                const quire_allocator *backing);

/*
 * `size` bytes aligned to QUIRE_ARENA_ALIGNMENT, valid until the next reset or release. A size of
 * 0 gives a distinct non-null allocation. Returns null when the backing allocator fails or the size
 * cannot be represented; the arena is then unchanged and stays usable. A null arena gives null.
 */
QUIRE_API void *quire_arena_alloc(quire_arena *arena, size_t size);

/*
 * An allocator that allocates from the arena and whose `free` does nothing, for
 * quire_message_unpack() and any other function that takes a quire_allocator. Its context is the
 * arena, which must outlive every use of it. For a null arena, an allocator whose every allocation
 * fails.
 */
QUIRE_API quire_allocator quire_arena_allocator(quire_arena *arena);

/*
 * Ends every allocation at once and rewinds to the start of the caller's block, which is kept.
 * Every grown block but the largest goes back to the backing allocator; the largest is kept and
 * serves the next requests once the caller's block is full, so that a loop of decode and reset
 * does not obtain and fault in its memory again every round. (When a round outgrew the kept block,
 * the next block obtained is sized for that whole round, so a repeated workload settles into one
 * kept block.) quire_arena_release() returns the kept block too.
 * A null arena does nothing.
 */
QUIRE_API void quire_arena_reset(quire_arena *arena);

/*
 * Ends every allocation and gives back all memory: returns every grown block (the one a reset
 * kept included) to the backing allocator and lets go of the caller's block, which the arena no
 * longer touches. The arena stays usable, allocating from the backing allocator only.
 * A null arena does nothing.
 */
QUIRE_API void quire_arena_release(quire_arena *arena);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUIRE_H */
