/* An application outside the quire tree: it sees only the installed quire.h, the installed library
 * and the code that the installed protoc-gen-quire wrote. It round-trips one message and exits
 * non-zero on any difference. */
#include <stdio.h>
#include <string.h>

#include "consumer/greeting.quire.h"

static int fail(const char *what) {
  fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

int main(void) {
  int32_t numbers[] = {1, -2, 300};
  consumer__Greeting__Sender sender = consumer__Greeting__Sender_INIT;
  consumer__Greeting greeting = consumer__Greeting_INIT;
  sender.name = "installed";
  greeting.text = "hello";
  greeting.n_numbers = 3;
  greeting.numbers = numbers;
  greeting.sender = &sender;
  greeting.mood = consumer__Mood_MOOD_CHEERFUL;

  uint8_t bytes[64];
  const size_t len = consumer__Greeting_get_packed_size(&greeting);
  if (len > sizeof bytes || consumer__Greeting_pack(&greeting, bytes) != len) return fail("pack");

  consumer__Greeting *back = consumer__Greeting_unpack(NULL, len, bytes);
  if (back == NULL) return fail("unpack");
  const int same = strcmp(back->text, "hello") == 0 && back->n_numbers == 3 &&
                   back->numbers[1] == -2 && back->numbers[2] == 300 && back->sender != NULL &&
                   strcmp(back->sender->name, "installed") == 0 &&
                   back->mood == consumer__Mood_MOOD_CHEERFUL;
  consumer__Greeting_free_unpacked(back, NULL);
  if (!same) return fail("decoded message differs");

  printf("consumer (C): %zu bytes round-tripped with quire %s\n", len, quire_version());
  return 0;
}
