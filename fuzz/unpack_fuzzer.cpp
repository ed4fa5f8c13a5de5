// SPDX-License-Identifier: MIT
// Unpacks arbitrary bytes as a Rich message (every storage form, nested types, required fields),
// and again as Rich taking groups (three of its message fields groups, beside a message field of a
// type that takes none), and checks what must hold for any input:
// - a failed decode returns every block it allocated;
// - a successful decode packs into exactly get_packed_size bytes, which decode again and re-encode
//   to the same bytes, and the freed tree returns every block;
// - the same input decoded with one allocation failing (chosen from the input) returns null and
//   every block;
// - the decode that reports why agrees with the plain one: a code other than QUIRE_OK exactly when
//   it fails (QUIRE_ERROR_NO_MEMORY for the failed allocation), an offset inside the input and a
//   terminated message.
// Built with libFuzzer under clang; the corpus replay links a small main instead.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "counting_allocator.h"
#include "rich_messages.h"
#include "round_trip.h"

namespace {

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "unpack fuzzer: %s\n", what);
  std::abort();
}

using quire::testing::RichTypes;

// Rich with group marks: m (8, a oneof member), child (17) and children (18) are groups of the
// same type; req (30) stays a length-delimited message of a type that takes no groups.
struct GroupedRich {
  static constexpr uint32_t kCount =
      sizeof RichTypes::rich_fields / sizeof RichTypes::rich_fields[0];
  quire_field_descriptor fields[kCount];
  uint8_t marks[kCount];
  quire_message_extras extras{};
  quire_message_descriptor descriptor;

  GroupedRich() : descriptor(RichTypes::rich) {
    std::copy(RichTypes::rich_fields, RichTypes::rich_fields + kCount, fields);
    for (uint32_t i = 0; i < kCount; ++i) {
      const uint32_t number = fields[i].number;
      marks[i] = number == 8 || number == 17 || number == 18;
      if (fields[i].type_descriptor == &RichTypes::rich) fields[i].type_descriptor = &descriptor;
    }
    extras.size = sizeof extras;
    extras.group_fields = marks;
    descriptor.fields = fields;
    descriptor.extras = &extras;
  }
};

void check(const quire_message_descriptor *type, const uint8_t *data, size_t size);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const GroupedRich grouped;
  check(&RichTypes::rich, data, size);
  check(&grouped.descriptor, data, size);
  return 0;
}

namespace {

void check(const quire_message_descriptor *type, const uint8_t *data, size_t size) {
  using quire::testing::CountingAllocator;

  auto reported = [&](size_t fail_at) {
    CountingAllocator allocator;
    if (fail_at != 0) allocator.fail_at(fail_at);
    quire_status status;
    quire_message *message =
        quire_message_unpack_ex(type, allocator.get(), size, data, nullptr, &status);
    if ((message == nullptr) != (status.code != QUIRE_OK))
      fail("the status contradicts the result");
    if (message == nullptr && status.offset >= size && size != 0)
      fail("a failure's offset lies outside the input");
    if (std::memchr(status.message, 0, sizeof status.message) == nullptr)
      fail("the status message is not terminated");
    quire_message_free_unpacked(message, allocator.get());
    if (!allocator.balanced()) fail("a decode with a status kept or double-freed blocks");
    return status.code;
  };

  size_t calls;
  {
    CountingAllocator allocator;
    quire_message *message = quire_message_unpack(type, allocator.get(), size, data);
    if ((reported(0) == QUIRE_OK) != (message != nullptr))
      fail("the decodes with and without a status disagree");
    if (message == nullptr) {
      if (!allocator.balanced()) fail("a failed decode kept or double-freed blocks");
      return;
    }
    const std::string failure = quire::testing::round_trip_failure(message);
    if (!failure.empty()) fail(failure.c_str());
    quire_message_free_unpacked(message, allocator.get());
    if (!allocator.balanced()) fail("freeing a decoded tree left blocks or double-freed");
    calls = allocator.calls();
  }

  // Fail one allocation, picked from the input so that the fuzzer explores every failure point.
  uint64_t pick = 1469598103934665603u;
  for (size_t i = 0; i < size; ++i)
    pick = (pick ^ data[i]) * 1099511628211u;
  CountingAllocator allocator;
  allocator.fail_at(1 + pick % calls);
  if (quire_message_unpack(type, allocator.get(), size, data) != nullptr)
    fail("a decode succeeded although an allocation failed");
  if (!allocator.balanced()) fail("an allocation failure kept or double-freed blocks");
  if (reported(1 + pick % calls) != QUIRE_ERROR_NO_MEMORY)
    fail("an allocation failure was not reported as such");
}

}  // namespace
