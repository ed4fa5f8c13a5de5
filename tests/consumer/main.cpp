// The C++ layer from an installed quire, compiled as C++17: owning pointer, output buffer and the
// string_view overloads over generated types.
#include <quire.hpp>

#include <cstdio>
#include <cstring>

#include "consumer/greeting.quire.h"

int main() {
  char text[] = "hello";
  consumer__Greeting greeting = consumer__Greeting_INIT;
  greeting.text = text;
  greeting.mood = consumer__Mood_MOOD_CHEERFUL;

  quire::output_buffer<8> out;
  if (!out.append(greeting)) return 1;
  quire::message_ptr<consumer__Greeting> back =
      quire::unpack<consumer__Greeting>(consumer__Greeting_descriptor, out.view());
  if (!back || std::strcmp(back->text, "hello") != 0 || back->mood != consumer__Mood_MOOD_CHEERFUL)
    return 1;
  if (quire::unpack<consumer__Greeting>(consumer__Greeting_descriptor, std::string_view("\x0a", 1)))
    return 1;  // a truncated input gives an empty pointer
  std::printf("consumer (C++17): %zu bytes round-tripped\n", out.size());
  return 0;
}
