/* SPDX-License-Identifier: MIT */
/* The public header as a C11 program sees it: records named by their typedefs, descriptors built
 * with designated initializers by member name, and the library linked and called. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quire.h"
#include "quire_any.h" /* the other public C headers, as C11 too */
#include "quire_time.h"

/* The base record comes first, so &p.base is also the address of the whole Person, from which
   every offsetof in the descriptors below is measured. */
typedef struct {
  quire_message base;
  int32_t id;
  char *name;
  size_t n_scores;
  uint32_t *scores;
} Person;

/* Entries are in field-number order. For the repeated scores, presence_offset names the element
   count n_scores, and the packed flag makes all elements one length-delimited record under tag 1A. */
static const quire_field_descriptor person_fields[] = {
    {.name = "id",
     .number = 1,
     .label = QUIRE_LABEL_REQUIRED,
     .type = QUIRE_TYPE_INT32,
     .offset = offsetof(Person, id)},
    {.name = "name",
     .number = 2,
     .label = QUIRE_LABEL_REQUIRED,
     .type = QUIRE_TYPE_STRING,
     .offset = offsetof(Person, name)},
    {.name = "scores",
     .number = 3,
     .label = QUIRE_LABEL_REPEATED,
     .type = QUIRE_TYPE_UINT32,
     .presence_offset = offsetof(Person, n_scores),
     .offset = offsetof(Person, scores),
     .flags = QUIRE_FIELD_FLAG_PACKED},
};
/* Indexes into person_fields in name order; "id" < "name" < "scores" already, so the order is the
   identity. */
static const uint32_t person_by_name[] = {0, 1, 2};
/* Only the first entry is a run (range_count is 1): numbers from 1 start at index 0. The trailing
   {0, 3} holds the field count that ends the run. Number 2 gives index 2 - 1 + 0 = 1, and number 4
   gives index 3, which is not below 3, so no field. */
static const quire_int_range person_ranges[] = {{1, 0}, {0, 3}};

static const quire_message_descriptor person_descriptor = {
    .magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC,
    .name = "example.Person",
    .short_name = "Person",
    .c_name = "Person",
    .package_name = "example",
    .instance_size = sizeof(Person),
    .field_count = 3,
    .fields = person_fields,
    .field_order_by_name = person_by_name,
    .range_count = 1,
    .number_ranges = person_ranges,
    .init = NULL,
};

/* Returns 0 only when every check passes; each mismatch returns 1 at once. */
int main(void) {
  /* Each public type is declared and filled by member name here, so a renamed or missing member
     fails the C build; the casts below only silence unused-variable warnings. */
  quire_message_descriptor d = person_descriptor;
  quire_field_descriptor f = person_fields[0];
  quire_int_range r = person_ranges[0];
  quire_unknown_field u = {.tag = 5, .wire_type = QUIRE_WIRE_TYPE_VARINT, .len = 0, .data = NULL};
  quire_binary_data b = {.len = 0, .data = NULL};
  quire_boolean yes = 1;
  quire_allocator a = {.alloc = NULL, .free = NULL, .context = NULL};
  quire_enum_value ev = {.name = "A", .c_name = "A", .value = 1};
  quire_enum_value_index ei = {.name = "A", .index = 0};
  quire_enum_descriptor ed = {.values = &ev, .name_index_count = 1, .name_index = &ei};
  quire_method_descriptor md = {.name = "Get"};
  quire_service_descriptor sd = {.method_count = 1, .methods = &md};
  quire_service service = {.descriptor = &sd};
  (void)d, (void)f, (void)r, (void)u, (void)b, (void)yes, (void)a, (void)ed, (void)service;

  uint32_t scores[] = {1, 300};
  char name[] = "abc";
  Person p = {.base = {.descriptor = &person_descriptor},
              .id = 150,
              .name = name,
              .n_scores = 2,
              .scores = scores};
  /* 08 96 01 | 12 03 61 62 63 | 1A 03 01 AC 02 */
  size_t size = quire_message_get_packed_size(&p.base);
  /* 150 is 0x16 + 1 * 128, giving 96 01; 300 is 0x2C + 2 * 128, giving AC 02. That makes 3 + 5 + 5
     = 13 bytes. */
  if (size != 13) {
    printf("packed size %zu, expected 13\n", size);
    return 1;
  }
  uint8_t packed[13];
  static const uint8_t expected[13] = {0x08, 0x96, 0x01, 0x12, 0x03, 0x61, 0x62,
                                       0x63, 0x1A, 0x03, 0x01, 0xAC, 0x02};
  if (quire_message_pack(&p.base, packed) != 13 || memcmp(packed, expected, 13) != 0) {
    printf("pack wrote other bytes\n");
    return 1;
  }

  /* A small caller array, so the sink has to grow onto the heap. */
  uint8_t storage[4];
  /* Capacity 4 is below the 13 bytes written, and owns_data starts at 0 because storage belongs to
     the caller. */
  quire_buffer_simple s = {.base = {.append = quire_buffer_simple_append},
                           .capacity = sizeof storage,
                           .len = 0,
                           .data = storage,
                           .owns_data = 0,
                           .allocator = NULL};
  size_t handed = quire_message_pack_to_buffer(&p.base, &s.base);
  int same = handed == 13 && s.len == 13 && memcmp(s.data, packed, 13) == 0;
  /* The result is saved first so the grown block can be released before a failing return. It is
     freed only when the sink reports owning it. */
  if (s.owns_data) free(s.data);
  if (!same) {
    printf("pack_to_buffer into a simple sink differs from pack\n");
    return 1;
  }
  /* The number packs the version as major * 1000000 + minor * 1000 + patch: 1, 5, 2 gives 1005002. */
  if (strcmp(quire_version(), "1.5.2") != 0 || quire_version_number() != 1005002u) return 1;
  /* A size of 1 means quire_empty_string is an array holding only the terminator, not a pointer. */
  if (sizeof quire_empty_string != 1 || quire_empty_string[0] != '\0') return 1;

  if (quire_message_descriptor_get_field(&person_descriptor, 2) != &person_fields[1]) return 1;
  if (quire_message_descriptor_get_field(&person_descriptor, 4) != NULL) return 1;
  if (quire_message_descriptor_get_field_by_name(&person_descriptor, "scores") != &person_fields[2])
    return 1;
  if (quire_message_check(&p.base) != 1) return 1;

  /* The reporting forms, from C: a status on the stack, options zero-initialised. */
  quire_status status;
  quire_unpack_options options = {0};
  options.max_depth = 5;
  /* A lone tag for field 1 as a varint, with no value after it, so the decode runs out of input at
     offset 0. */
  const uint8_t cut[] = {0x08};
  if (quire_message_unpack_ex(&person_descriptor, NULL, sizeof cut, cut, &options, &status) !=
          NULL ||
      status.code != QUIRE_ERROR_TRUNCATED || status.offset != 0 ||
      strcmp(quire_error_name(status.code), "QUIRE_ERROR_TRUNCATED") != 0) {
    printf("unpack_ex: %s\n", status.message);
    return 1;
  }
  /* The same status is reused, so this also checks that the call overwrites the earlier error with
     QUIRE_OK. */
  if (quire_message_check_ex(&p.base, &status) != 1 || status.code != QUIRE_OK) return 1;

  unsigned char stack[256];
  quire_arena arena;
  quire_arena_init(&arena, stack, sizeof stack, NULL);
  quire_allocator arena_allocator = quire_arena_allocator(&arena);
  /* The arena is reached only through the allocator's function pointers and context, as other
     library code would call it. */
  void *block = arena_allocator.alloc(arena_allocator.context, 10);
  if (block == NULL || (uintptr_t)block % QUIRE_ARENA_ALIGNMENT != 0) return 1;
  arena_allocator.free(arena_allocator.context, block);
  quire_arena_reset(&arena);
  quire_arena_release(&arena);
  return 0;
}
