/* SPDX-License-Identifier: MIT */
/* A C program linked statically against libquire by the C compiler driver: the JSON and text
 * functions are the ones that reach into the C++ runtime (number formatting and parsing, the
 * printers' buffers), so this is the link that fails when the static library's interface does not
 * carry that runtime. Uses only what libquire ships (google.protobuf.Value). Exits non-zero on any
 * difference. */
#include <stdio.h>
#include <string.h>

#include "google/protobuf/struct.quire.h"
#include "quire.h"

static int fail(const char *what, const quire_status *status) {
  fprintf(stderr, "static_c: %s: %s\n", what, status->message);
  return 1;
}

/* Prints `value` in one of the two formats into `out` (NUL-terminated). */
static int print(const google__protobuf__Value *value, int json, char *out, size_t size,
                 quire_status *status) {
  quire_buffer_simple sink = {{quire_buffer_simple_append}, size - 1, 0, (uint8_t *)out, 0, NULL};
  const quire_boolean ok = json ? quire_json_print(&value->base, &sink.base, NULL, status)
                                : quire_text_print(&value->base, &sink.base, NULL, status);
  if (!ok || sink.owns_data) return 0;
  out[sink.len] = '\0';
  return 1;
}

int main(void) {
  /* Values a double holds exactly, so that no excess precision (x87) makes them differ. */
  static const char json[] = "6.25e-2";
  static const char text[] = "number_value: 0.125";
  quire_status status;
  char out[64];

  google__protobuf__Value *value = (google__protobuf__Value *)quire_json_parse(
      &google__protobuf__Value_descriptor, NULL, strlen(json), json, NULL, &status);
  if (value == NULL) return fail("json_parse", &status);
  const int parsed = value->kind_case == google__protobuf__Value_kind_case_number_value &&
                     value->kind.number_value == 0.0625;
  const int printed = print(value, 1, out, sizeof out, &status) && strcmp(out, "0.0625") == 0;
  quire_message_free_unpacked(&value->base, NULL);
  if (!parsed || !printed) return fail("JSON round trip", &status);

  value = (google__protobuf__Value *)quire_text_parse(&google__protobuf__Value_descriptor, NULL,
                                                      strlen(text), text, NULL, &status);
  if (value == NULL) return fail("text_parse", &status);
  const int text_ok = value->kind.number_value == 0.125 &&
                      print(value, 0, out, sizeof out, &status) &&
                      strncmp(out, "number_value: 0.125", 19) == 0;
  quire_message_free_unpacked(&value->base, NULL);
  if (!text_ok) return fail("text round trip", &status);

  printf("static_c: JSON and text through libquire.a, linked from C\n");
  return 0;
}
