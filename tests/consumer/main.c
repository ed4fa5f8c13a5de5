/* SPDX-License-Identifier: MIT */
/* An application outside the quire tree: it sees only the installed headers, the installed
 * library and the code that the installed protoc-gen-quire wrote. It round-trips one message and
 * exits non-zero on any difference.
 *   consumer              the round trip
 *   consumer write FILE   writes a delimited stream of greetings (see fill_frame)
 *   consumer read FILE    reads such a stream back and checks it */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "consumer/greeting.quire.h"
#include "quire_time.h"

/* Prints the reason to stderr and returns 1, so that each caller can return its result directly as
   the exit status. */
static int fail(const char *what) {
  fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

/* The number of frames written and read back; it also sizes the numbers array in write_stream, and
   frame i needs only i numbers, so every frame fits. */
enum { kFrames = 3 };

/* Frame i: text "frame <i>", i numbers 0..i-1, sent at i seconds + 5 ns, reply code i. */
static void fill_frame(consumer__Greeting *greeting, google__protobuf__Timestamp *sent,
                       int32_t *numbers, char *text, int i) {
  /* For example, frame 2 is sent at 2 s + 5 ns; read_stream and the libprotobuf peer both check
     exactly these two values. */
  struct timespec at = {i, 5};
  sprintf(text, "frame %d", i);
  greeting->text = text;
  for (int k = 0; k < i; ++k) numbers[k] = k;
  greeting->n_numbers = (size_t)i;
  /* Frame 0 has no numbers, so its pointer stays null instead of pointing at an unused array. */
  greeting->numbers = i > 0 ? numbers : NULL;
  quire_timestamp_from_timespec(sent, &at);
  greeting->sent = sent;
  /* The case word selects which member of the reply union is meant; read_stream checks both the
     case and the value. */
  greeting->reply_case = consumer__Greeting_reply_case_reply_code;
  greeting->reply.reply_code = i;
}

static int write_stream(const char *path) {
  uint8_t initial[16];
  /* The sink starts on the 16-byte stack array and is filled by quire_buffer_simple_append. Three
     frames need more than 16 bytes, and the data then lives in a heap block that the sink owns,
     which is why the sink is freed only when owns_data is set. */
  quire_buffer_simple sink = {{quire_buffer_simple_append}, sizeof initial, 0, initial, 0, NULL};
  for (int i = 0; i < kFrames; ++i) {
    /* Each frame starts from the INIT values, so nothing from the previous frame carries over. */
    consumer__Greeting greeting = consumer__Greeting_INIT;
    google__protobuf__Timestamp sent = google__protobuf__Timestamp_INIT;
    int32_t numbers[kFrames];
    char text[24];
    fill_frame(&greeting, &sent, numbers, text, i);
    /* Writes a length prefix before each message, so that the reader can split the stream back
       into frames. */
    quire_message_pack_delimited(&greeting.base, &sink.base);
  }
  FILE *file = fopen(path, "wb");
  /* ok is true only when the file opened and every byte was written. The file is closed in either
     case. */
  const int ok = file != NULL && fwrite(sink.data, 1, sink.len, file) == sink.len;
  if (file != NULL) fclose(file);
  if (sink.owns_data) free(sink.data);
  return ok ? 0 : fail("writing the stream");
}

static int read_stream(const char *path) {
  /* The whole stream is read with a single fread into this static 4096-byte buffer. */
  static uint8_t data[4096];
  FILE *file = fopen(path, "rb");
  if (file == NULL) return fail("opening the stream");
  const size_t len = fread(data, 1, sizeof data, file);
  fclose(file);
  size_t at = 0;
  for (int i = 0; i < kFrames; ++i) {
    size_t consumed = 0;
    quire_status status;
    /* Decodes one frame starting at offset at and reports in consumed how many bytes it took, so
       the next iteration starts at the following frame. */
    consumer__Greeting *back = (consumer__Greeting *)quire_message_unpack_delimited(
        &consumer__Greeting_descriptor, NULL, len - at, data + at, &consumed, NULL, &status);
    if (back == NULL) {
      fprintf(stderr, "consumer: frame %d: %s: %s\n", i, quire_error_name(status.code),
              status.message);
      return 1;
    }
    char text[24];
    sprintf(text, "frame %d", i);
    struct timespec sent = {0, 0};
    /* The conditions are evaluated left to right and stop at the first false one, so sent is
       converted only after it is known to be non-null. For frame 1 the expected values are the
       text "frame 1", one number, 1 s + 5 ns and reply code 1. */
    const int same = strcmp(back->text, text) == 0 && back->n_numbers == (size_t)i &&
                     back->sent != NULL && quire_timestamp_to_timespec(back->sent, &sent) &&
                     sent.tv_sec == i && sent.tv_nsec == 5 &&
                     back->reply_case == consumer__Greeting_reply_case_reply_code &&
                     back->reply.reply_code == i;
    /* The message is freed before the result is acted on, so neither path leaks it. */
    consumer__Greeting_free_unpacked(back, NULL);
    if (!same) return fail("a frame read back differs");
    at += consumed;
  }
  /* After kFrames frames, the offset must equal the bytes read; any extra bytes, such as a fourth
     frame, fail the run. */
  if (at != len) return fail("bytes left after the last frame");
  printf("consumer (C): %d delimited frames read\n", kFrames);
  return 0;
}

/* Any arguments other than write FILE or read FILE run the single-message round trip. */
int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "write") == 0) return write_stream(argv[2]);
  if (argc == 3 && strcmp(argv[1], "read") == 0) return read_stream(argv[2]);

  /* The numbers include a negative value and 300, which needs more than one varint byte. */
  int32_t numbers[] = {1, -2, 300};
  consumer__Greeting__Sender sender = consumer__Greeting__Sender_INIT;
  consumer__Greeting greeting = consumer__Greeting_INIT;
  google__protobuf__Timestamp sent = google__protobuf__Timestamp_INIT;
  sender.name = "installed";
  greeting.text = "hello";
  greeting.n_numbers = 3;
  greeting.numbers = numbers;
  greeting.sender = &sender;
  greeting.mood = consumer__Mood_MOOD_CHEERFUL;
  sent.seconds = 1700000000;
  greeting.sent = &sent;

  uint8_t bytes[64];
  const size_t len = consumer__Greeting_get_packed_size(&greeting);
  /* The packed size is checked against the 64-byte buffer before packing, and pack must report
     writing exactly that many bytes. */
  if (len > sizeof bytes || consumer__Greeting_pack(&greeting, bytes) != len) return fail("pack");

  consumer__Greeting *back = consumer__Greeting_unpack(NULL, len, bytes);
  if (back == NULL) return fail("unpack");
  const int same = strcmp(back->text, "hello") == 0 && back->n_numbers == 3 &&
                   back->numbers[1] == -2 && back->numbers[2] == 300 && back->sender != NULL &&
                   strcmp(back->sender->name, "installed") == 0 &&
                   back->mood == consumer__Mood_MOOD_CHEERFUL && back->sent != NULL &&
                   back->sent->seconds == 1700000000;
  /* The message is freed before the comparison result is used, so the failure path does not leak
     it. */
  consumer__Greeting_free_unpacked(back, NULL);
  if (!same) return fail("decoded message differs");

  printf("consumer (C): %zu bytes round-tripped with quire %s\n", len, quire_version());
  return 0;
}
