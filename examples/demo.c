/* A message described by hand, without generated code: a descriptor table for
 *   message Reading { required uint32 sensor = 1; optional string label = 2; repeated sint32
 * samples = 3 [packed]; } and its packed size. */
#include <stddef.h>
#include <stdio.h>

#include "quire.h"

/* base must stay the first member: the offsets below count from the start of Reading, while the
   library is handed &reading.base. */
typedef struct {
  quire_message base;
  uint32_t sensor;
  char *label;
  size_t n_samples;
  int32_t *samples;
} Reading;

/* The repeated field's presence_offset names n_samples, the element count that goes with the
   samples pointer. */
static const quire_field_descriptor reading_fields[] = {
    {.name = "sensor",
     .number = 1,
     .label = QUIRE_LABEL_REQUIRED,
     .type = QUIRE_TYPE_UINT32,
     .offset = offsetof(Reading, sensor)},
    {.name = "label",
     .number = 2,
     .label = QUIRE_LABEL_OPTIONAL,
     .type = QUIRE_TYPE_STRING,
     .offset = offsetof(Reading, label)},
    {.name = "samples",
     .number = 3,
     .label = QUIRE_LABEL_REPEATED,
     .type = QUIRE_TYPE_SINT32,
     .presence_offset = offsetof(Reading, n_samples),
     .offset = offsetof(Reading, samples),
     .flags = QUIRE_FIELD_FLAG_PACKED},
};
/* Indices into reading_fields sorted by field name: label, samples, sensor. */
static const uint32_t reading_order_by_name[] = {1, 2, 0};
static const quire_int_range reading_ranges[] = {{1, 0}, {0, 3}};
/* field_count must match the length of both reading_fields and reading_order_by_name. */
static const quire_message_descriptor reading_descriptor = {
    .magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC,
    .name = "demo.Reading",
    .instance_size = sizeof(Reading),
    .field_count = 3,
    .fields = reading_fields,
    .field_order_by_name = reading_order_by_name,
    .range_count = 1,
    .number_ranges = reading_ranges,
};

int main(void) {
  int32_t samples[] = {-3, 0, 7, 1000};
  char label[] = "boiler room";
  /* n_samples must equal the length of samples. */
  Reading reading = {.base = {.descriptor = &reading_descriptor},
                     .sensor = 42,
                     .label = label,
                     .n_samples = 4,
                     .samples = samples};
  /* The printed values are fixed text, so they must change with the initializers; by protobuf wire
     rules the size is 2 (sensor) + 13 (label) + 7 (samples, where zigzag 1000 becomes 2000, two
     bytes) = 22. */
  printf(
      "quire %s: Reading{sensor=42, label=\"%s\", samples=[-3, 0, 7, 1000]} packs to %zu bytes\n",
      quire_version(), label, quire_message_get_packed_size(&reading.base));
  return 0;
}
