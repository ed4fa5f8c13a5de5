/* SPDX-License-Identifier: MIT */
/* Decoding with no heap at all: the tree lives in a stack block through an arena whose backing
 * allocator refuses every request, so an input too large for the block fails cleanly instead of
 * reaching malloc. Uses only libquire (google.protobuf.Timestamp ships inside it). */
#include <stdio.h>

#include "google/protobuf/timestamp.quire.h"
#include "quire.h"

static void *no_alloc(void *context, size_t size) {
  (void)context;
  (void)size;
  return NULL;
}
static void no_free(void *context, void *pointer) {
  (void)context;
  (void)pointer;
}

int main(void) {
  /* seconds = 1700000000, nanos = 5 */
  static const uint8_t input[] = {0x08, 0x80, 0xe2, 0xcf, 0xaa, 0x06, 0x10, 0x05};
  static const quire_allocator nowhere = {no_alloc, no_free, NULL};

  _Alignas(16) unsigned char block[512];
  quire_arena arena;
  quire_arena_init(&arena, block, sizeof block, &nowhere);
  quire_allocator allocator = quire_arena_allocator(&arena);

  quire_unpack_options options = {0};
  options.max_depth = 8; /* bounds the decoder's stack: at most 512 bytes per level */
  quire_status status;
  google__protobuf__Timestamp *time = (google__protobuf__Timestamp *)quire_message_unpack_ex(
      &google__protobuf__Timestamp_descriptor, &allocator, sizeof input, input, &options, &status);
  if (time == NULL) {
    printf("decode failed: %s\n", status.message);
    return 1;
  }
  printf("%lld s %d ns, decoded without the heap\n", (long long)time->seconds, (int)time->nanos);
  quire_arena_reset(&arena); /* the whole tree at once; no free_unpacked */
  return 0;
}
