// SPDX-License-Identifier: MIT
// The C++ layer from an installed quire, compiled as C++17 with -pedantic -Werror: a oneof
// initializer, texts from literals, decoding by type alone, owning pointer and output buffer.
#include <quire.hpp>

#include <cstdio>
#include <cstring>

#include "consumer/greeting.quire.h"

int main() {
  consumer__Greeting greeting = consumer__Greeting_INIT;
  greeting.text = quire::text("hello");
  greeting.mood = consumer__Mood_MOOD_CHEERFUL;
  greeting.reply_case = consumer__Greeting_reply_case_reply_text;
  greeting.reply.reply_text = quire::text("ok");

  quire::output_buffer<8> out;
  if (!out.append(greeting)) return 1;
  quire::message_ptr<consumer__Greeting> back = quire::unpack<consumer__Greeting>(out.view());
  if (!back || std::strcmp(back->text, "hello") != 0 ||
      back->mood != consumer__Mood_MOOD_CHEERFUL ||
      back->reply_case != consumer__Greeting_reply_case_reply_text ||
      std::strcmp(back->reply.reply_text, "ok") != 0)
    return 1;
  if (quire::unpack<consumer__Greeting>(std::string_view("\x0a", 1)))
    return 1;  // a truncated input gives an empty pointer
  std::printf("consumer (C++17): %zu bytes round-tripped\n", out.size());
  return 0;
}
