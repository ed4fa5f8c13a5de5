// SPDX-License-Identifier: MIT
// Every public function answered with null arguments: INVALID_ARGUMENT where a status can carry it,
// otherwise the null result or the no-op that quire.h states beside the function. The same rows
// run against the release library and, as null_arguments_checked_test, against the library with
// the debug checks, which must give the same answers rather than abort.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/init.h"
#include "quire_time.h"
#include "rich_messages.h"

namespace {

using quire::testing::Rich;
using quire::testing::RichTypes;

// A sink that counts its appends.
struct CountingSink {
  // The cast back to CountingSink works because `base` is the first member, so the buffer pointer
  // the library passes in is also the address of the whole sink. The hook ignores the length and
  // bytes and only counts calls, so `appends == 0` shows that a call wrote nothing to the sink.
  quire_buffer base = {[](quire_buffer *buffer, size_t, const uint8_t *) {
    ++reinterpret_cast<CountingSink *>(buffer)->appends;
  }};
  size_t appends = 0;
};

// A service header followed by two handler slots, index 0 and 1, to match the two methods of
// kService. The rows expect invoke_internal with method index 1 to reach `slots[1]`.
struct TwoMethods {
  quire_service base;
  quire_service_handler slots[2];
};

// Two methods with only names set. kMethodsByName gives their indices in name order, so "A" (0)
// sorts before "B" (1).
const quire_method_descriptor kMethods[2] = {{"A", nullptr, nullptr}, {"B", nullptr, nullptr}};
const uint32_t kMethodsByName[2] = {0, 1};
// The count 2 must match the lengths of kMethods and kMethodsByName, because the index-beyond row
// treats 2 and above as outside the service.
const quire_service_descriptor kService = {
    QUIRE_SERVICE_DESCRIPTOR_MAGIC, "t.S", "S", "t__S", "t", 2, kMethods, kMethodsByName};

// What every row may use: sound objects beside the null argument under test.
struct World {
  // Left as message_init_any made it, with no field present, for the empty-message rows.
  Rich empty;
  // The same message with field `a` present (7), so packing it has bytes to write.
  Rich set;
  // Filled with 0xAB in the constructor, so out_untouched can detect any byte a null-argument call
  // wrote.
  uint8_t out[64];
  CountingSink sink;
  uint8_t simple_storage[8];
  // Starts empty over the 8 bytes of simple_storage. The null-data row checks that `len` stays 0
  // and `owns_data` stays false.
  quire_buffer_simple simple;
  // Zeroed in the constructor, so invalid() is true only if the call itself stored
  // QUIRE_ERROR_INVALID_ARGUMENT.
  quire_status status;
  // Zeroed, so service_untouched can compare it against a value-initialised TwoMethods byte for
  // byte.
  TwoMethods service;
  int handler_calls = 0;
  // timestamp and duration are filled with 0x5A so a memcmp against a copy shows whether a call
  // wrote to them.
  google__protobuf__Timestamp timestamp;
  google__protobuf__Duration duration;
  timespec time;
  // nanoseconds (77) and consumed (99) are sentinels. Rows expect nanoseconds to keep 77 after a
  // failed call, and consumed to be reset to 0.
  int64_t nanoseconds = 77;
  size_t consumed = 99;

  // Each row gets a fresh World from the test loop, so state set by one row, such as handler_calls
  // or sink.appends, never carries into the next.
  World() {
    quire::detail::message_init_any(RichTypes::rich, &empty);
    quire::detail::message_init_any(RichTypes::rich, &set);
    set.has_a = 1;
    set.a = 7;
    std::memset(out, 0xAB, sizeof out);
    simple = {{quire_buffer_simple_append}, sizeof simple_storage, 0, simple_storage, 0, nullptr};
    std::memset(&status, 0, sizeof status);
    std::memset(&service, 0, sizeof service);
    std::memset(&timestamp, 0x5A, sizeof timestamp);
    std::memset(&duration, 0x5A, sizeof duration);
    time = {12, 34};
  }

  // The call gave its status QUIRE_ERROR_INVALID_ARGUMENT.
  bool invalid() const { return status.code == QUIRE_ERROR_INVALID_ARGUMENT; }
  // True when none of the 64 bytes of `out` differs from the 0xAB fill.
  bool out_untouched() const {
    for (uint8_t byte : out)
      if (byte != 0xAB) return false;
    return true;
  }
  // Byte comparison against an all-zero TwoMethods. It relies on the constructor's memset having
  // zeroed the padding too.
  bool service_untouched() const {
    const TwoMethods zero{};
    return std::memcmp(&service, &zero, sizeof service) == 0;
  }
  // A service set up with a null destroy hook and a handler in slot 1 only.
  void set_up_service() {
    // Passes a null destroy hook, which the "destroy hook" row then exercises through
    // quire_service_destroy.
    quire_service_generated_init(&service.base, &kService, nullptr);
    // Steps back from the service header to the enclosing World using offsetof, since `base` is
    // the first member of TwoMethods. It then counts the call, so a row can tell whether this
    // handler ran. Slot 0 stays null from the constructor's memset.
    service.slots[1] = [](quire_service *s, const void *, void *, void *) {
      ++reinterpret_cast<World *>(reinterpret_cast<char *>(s) - offsetof(World, service))
            ->handler_calls;
    };
  }
};

// One call of one entry point with one argument null. The two strings only label the trace when
// the row fails.
struct Row {
  const char *function;  // the entry point called
  const char *call;      // what is null
  // Returns true when the call answered as documented: a status, a null or zero result, or an
  // unchanged object.
  std::function<bool(World &)> answered;
};

// Non-null input of length 4 (sizeof kBytes) for the rows where something else is null. kText
// plays the same role for the parsers, with length 2.
const uint8_t kBytes[4] = {8, 1, 8, 2};
const char kText[] = "{}";

// Built once, on first use, as a function-local static. Both the per-row test and the coverage
// test read the same table.
const std::vector<Row> &rows() {
  static const std::vector<Row> table = {
      {"quire_message_init", "descriptor",
       [](World &w) {
         // Copies the message first so the row can show that a null descriptor leaves every byte
         // of it as it was.
         Rich before = w.set;
         quire_message_init(nullptr, &w.set);
         return std::memcmp(&before, &w.set, sizeof before) == 0;
       }},
      {"quire_message_init", "message",
       [](World &) {
         // There is nothing to observe, so the row passes if the call returns without crashing or
         // aborting. The same applies to every row that returns plain true.
         quire_message_init(&RichTypes::rich, nullptr);
         return true;
       }},
      {"quire_message_get_packed_size", "message",
       [](World &) { return quire_message_get_packed_size(nullptr) == 0; }},
      {"quire_message_pack", "message",
       [](World &w) { return quire_message_pack(nullptr, w.out) == 0 && w.out_untouched(); }},
      {"quire_message_pack", "out, non-empty message",
       [](World &w) { return quire_message_pack(&w.set.base, nullptr) == 0; }},
      {"quire_message_pack", "out, empty message",
       [](World &w) { return quire_message_pack(&w.empty.base, nullptr) == 0; }},
      {"quire_message_pack_to_buffer", "message",
       [](World &w) {
         return quire_message_pack_to_buffer(nullptr, &w.sink.base) == 0 && w.sink.appends == 0;
       }},
      {"quire_message_pack_to_buffer", "buffer",
       [](World &w) { return quire_message_pack_to_buffer(&w.set.base, nullptr) == 0; }},
      {"quire_message_pack_delimited", "message",
       [](World &w) {
         return quire_message_pack_delimited(nullptr, &w.sink.base) == 0 && w.sink.appends == 0;
       }},
      {"quire_message_pack_delimited", "sink",
       [](World &w) { return quire_message_pack_delimited(&w.set.base, nullptr) == 0; }},
      {"quire_buffer_simple_append", "buffer",
       [](World &) {
         quire_buffer_simple_append(nullptr, sizeof kBytes, kBytes);
         return true;
       }},
      {"quire_buffer_simple_append", "data, non-zero len",
       [](World &w) {
         // A length of 3 with null data must be ignored: nothing is appended and no storage is
         // taken over.
         quire_buffer_simple_append(&w.simple.base, 3, nullptr);
         return w.simple.len == 0 && !w.simple.owns_data;
       }},
      {"quire_message_unpack", "descriptor",
       [](World &) {
         return quire_message_unpack(nullptr, nullptr, sizeof kBytes, kBytes) == nullptr;
       }},
      {"quire_message_unpack", "data, non-zero len",
       [](World &) {
         return quire_message_unpack(&RichTypes::rich, nullptr, 4, nullptr) == nullptr;
       }},
      {"quire_message_unpack_ex", "descriptor",
       [](World &w) {
         return quire_message_unpack_ex(nullptr, nullptr, sizeof kBytes, kBytes, nullptr,
                                        &w.status) == nullptr &&
                w.invalid();
       }},
      {"quire_message_unpack_ex", "data, non-zero len",
       [](World &w) {
         return quire_message_unpack_ex(&RichTypes::rich, nullptr, 4, nullptr, nullptr,
                                        &w.status) == nullptr &&
                w.invalid();
       }},
      {"quire_message_unpack_delimited", "descriptor",
       [](World &w) {
         // consumed starts at 99, so `consumed == 0` proves the function clears it on this failure
         // rather than leaving it alone.
         return quire_message_unpack_delimited(nullptr, nullptr, sizeof kBytes, kBytes, &w.consumed,
                                               nullptr, &w.status) == nullptr &&
                w.invalid() && w.consumed == 0;
       }},
      {"quire_message_unpack_delimited", "consumed",
       [](World &w) {
         // With consumed itself null, the call must still report INVALID_ARGUMENT instead of
         // writing through it.
         return quire_message_unpack_delimited(&RichTypes::rich, nullptr, sizeof kBytes, kBytes,
                                               nullptr, nullptr, &w.status) == nullptr &&
                w.invalid();
       }},
      {"quire_message_unpack_delimited", "data, non-zero len",
       [](World &w) {
         return quire_message_unpack_delimited(&RichTypes::rich, nullptr, 4, nullptr, &w.consumed,
                                               nullptr, &w.status) == nullptr &&
                w.invalid() && w.consumed == 0;
       }},
      {"quire_message_free_unpacked", "message",
       [](World &) {
         quire_message_free_unpacked(nullptr, nullptr);
         return true;
       }},
      {"quire_message_check", "message", [](World &) { return quire_message_check(nullptr) == 0; }},
      {"quire_message_check_ex", "message",
       [](World &w) { return quire_message_check_ex(nullptr, &w.status) == 0 && w.invalid(); }},
      {"quire_message_descriptor_get_field_by_name", "descriptor",
       [](World &) { return quire_message_descriptor_get_field_by_name(nullptr, "a") == nullptr; }},
      {"quire_message_descriptor_get_field_by_name", "name",
       [](World &) {
         return quire_message_descriptor_get_field_by_name(&RichTypes::rich, nullptr) == nullptr;
       }},
      {"quire_message_descriptor_get_field", "descriptor",
       [](World &) { return quire_message_descriptor_get_field(nullptr, 1) == nullptr; }},
      {"quire_enum_descriptor_get_value_by_name", "descriptor",
       [](World &) { return quire_enum_descriptor_get_value_by_name(nullptr, "A") == nullptr; }},
      {"quire_enum_descriptor_get_value_by_name", "name",
       [](World &) {
         // A zero-initialised enum descriptor serves as a sound non-null descriptor, so only the
         // name is null.
         const quire_enum_descriptor none{};
         return quire_enum_descriptor_get_value_by_name(&none, nullptr) == nullptr;
       }},
      {"quire_enum_descriptor_get_value", "descriptor",
       [](World &) { return quire_enum_descriptor_get_value(nullptr, 0) == nullptr; }},
      {"quire_service_descriptor_get_method_by_name", "descriptor",
       [](World &) {
         return quire_service_descriptor_get_method_by_name(nullptr, "A") == nullptr;
       }},
      {"quire_service_descriptor_get_method_by_name", "name",
       [](World &) {
         return quire_service_descriptor_get_method_by_name(&kService, nullptr) == nullptr;
       }},
      {"quire_service_generated_init", "service",
       [](World &) {
         quire_service_generated_init(nullptr, &kService, nullptr);
         return true;
       }},
      {"quire_service_generated_init", "descriptor",
       [](World &w) {
         quire_service_generated_init(&w.service.base, nullptr, nullptr);
         return w.service_untouched();
       }},
      {"quire_service_invoke_internal", "service",
       [](World &) {
         quire_service_invoke_internal(nullptr, 0, nullptr, nullptr, nullptr);
         return true;
       }},
      {"quire_service_invoke_internal", "handler (empty slot)",
       [](World &w) {
         // Slot 0 has no handler. Both the library entry point and the `invoke` hook that
         // generated_init installed must skip it, leaving handler_calls at 0.
         w.set_up_service();
         quire_service_invoke_internal(&w.service.base, 0, nullptr, nullptr, nullptr);
         w.service.base.invoke(&w.service.base, 0, nullptr, nullptr, nullptr);
         return w.handler_calls == 0;
       }},
      {"quire_service_invoke_internal", "handler (index beyond the methods)",
       [](World &w) {
         // Index 2 is just past the two methods and UINT32_MAX is far past them. Only the third
         // call, index 1, reaches a handler, so the count must end at exactly 1.
         w.set_up_service();
         quire_service_invoke_internal(&w.service.base, 2, nullptr, nullptr, nullptr);
         quire_service_invoke_internal(&w.service.base, UINT32_MAX, nullptr, nullptr, nullptr);
         quire_service_invoke_internal(&w.service.base, 1, nullptr, nullptr, nullptr);
         return w.handler_calls == 1;  // only the call that has a handler
       }},
      {"quire_service_invoke_internal", "service descriptor",
       [](World &w) {
         w.set_up_service();
         // Clearing the descriptor after setup means the slot-1 handler exists but must still not
         // be called.
         w.service.base.descriptor = nullptr;
         quire_service_invoke_internal(&w.service.base, 1, nullptr, nullptr, nullptr);
         return w.handler_calls == 0;
       }},
      {"quire_service_destroy", "service",
       [](World &) {
         quire_service_destroy(nullptr);
         return true;
       }},
      {"quire_service_destroy", "destroy hook",
       [](World &w) {
         // Destroying a service whose destroy hook is null must return normally.
         w.set_up_service();
         quire_service_destroy(&w.service.base);
         return true;
       }},
      {"quire_json_print", "message",
       [](World &w) {
         return quire_json_print(nullptr, &w.sink.base, nullptr, &w.status) == 0 && w.invalid() &&
                w.sink.appends == 0;
       }},
      {"quire_json_print", "sink",
       [](World &w) {
         return quire_json_print(&w.set.base, nullptr, nullptr, &w.status) == 0 && w.invalid();
       }},
      {"quire_json_parse", "descriptor",
       [](World &w) {
         return quire_json_parse(nullptr, nullptr, 2, kText, nullptr, &w.status) == nullptr &&
                w.invalid();
       }},
      {"quire_json_parse", "text, non-zero len",
       [](World &w) {
         return quire_json_parse(&RichTypes::rich, nullptr, 2, nullptr, nullptr, &w.status) ==
                    nullptr &&
                w.invalid();
       }},
      {"quire_text_print", "message",
       [](World &w) {
         return quire_text_print(nullptr, &w.sink.base, nullptr, &w.status) == 0 && w.invalid() &&
                w.sink.appends == 0;
       }},
      {"quire_text_print", "sink",
       [](World &w) {
         return quire_text_print(&w.set.base, nullptr, nullptr, &w.status) == 0 && w.invalid();
       }},
      {"quire_text_parse", "descriptor",
       [](World &w) {
         return quire_text_parse(nullptr, nullptr, 2, kText, nullptr, &w.status) == nullptr &&
                w.invalid();
       }},
      {"quire_text_parse", "text, non-zero len",
       [](World &w) {
         return quire_text_parse(&RichTypes::rich, nullptr, 2, nullptr, nullptr, &w.status) ==
                    nullptr &&
                w.invalid();
       }},
      {"quire_arena_init", "arena",
       [](World &w) {
         // A null arena must not cause the 64-byte region in `out` to be written.
         quire_arena_init(nullptr, w.out, sizeof w.out, nullptr);
         return w.out_untouched();
       }},
      {"quire_arena_alloc", "arena",
       [](World &) { return quire_arena_alloc(nullptr, 8) == nullptr; }},
      {"quire_arena_allocator", "arena",
       [](World &w) {
         // An allocator that refuses every allocation: a decode through it runs out of memory.
         const quire_allocator allocator = quire_arena_allocator(nullptr);
         // A zero length with null data is allowed, so the decode gets as far as allocating. The
         // only failure left is the refused allocation, reported as QUIRE_ERROR_NO_MEMORY rather
         // than INVALID_ARGUMENT.
         return allocator.alloc(allocator.context, 8) == nullptr &&
                quire_message_unpack_ex(&RichTypes::rich, &allocator, 0, nullptr, nullptr,
                                        &w.status) == nullptr &&
                w.status.code == QUIRE_ERROR_NO_MEMORY;
       }},
      {"quire_arena_reset", "arena",
       [](World &) {
         quire_arena_reset(nullptr);
         return true;
       }},
      {"quire_arena_release", "arena",
       [](World &) {
         quire_arena_release(nullptr);
         return true;
       }},
      {"quire_timestamp_from_timespec", "timestamp",
       [](World &w) { return quire_timestamp_from_timespec(nullptr, &w.time) == 0; }},
      {"quire_timestamp_from_timespec", "time",
       [](World &w) {
         const google__protobuf__Timestamp before = w.timestamp;
         return quire_timestamp_from_timespec(&w.timestamp, nullptr) == 0 &&
                std::memcmp(&before, &w.timestamp, sizeof before) == 0;
       }},
      {"quire_timestamp_to_timespec", "timestamp",
       [](World &w) {
         // With a null timestamp, `time` must keep the {12, 34} the constructor gave it.
         return quire_timestamp_to_timespec(nullptr, &w.time) == 0 && w.time.tv_sec == 12 &&
                w.time.tv_nsec == 34;
       }},
      {"quire_timestamp_to_timespec", "time",
       [](World &w) {
         // Gives the timestamp plain in-range values so that the null `time` is the only reason
         // for the call to fail.
         w.timestamp.seconds = 1;
         w.timestamp.nanos = 2;
         return quire_timestamp_to_timespec(&w.timestamp, nullptr) == 0;
       }},
      {"quire_duration_from_nanoseconds", "duration",
       [](World &) {
         quire_duration_from_nanoseconds(nullptr, 5);
         return true;
       }},
      {"quire_duration_to_nanoseconds", "duration",
       [](World &w) {
         return quire_duration_to_nanoseconds(nullptr, &w.nanoseconds) == 0 && w.nanoseconds == 77;
       }},
      {"quire_message_copy", "message",
       [](World &) { return quire_message_copy(nullptr, nullptr) == nullptr; }},
      {"quire_message_equal", "one side",
       [](World &w) {
         // Two nulls count as equal (1). One null against a real message counts as unequal (0).
         return quire_message_equal(nullptr, &w.set.base) == 0 &&
                quire_message_equal(&w.set.base, nullptr) == 0 &&
                quire_message_equal(nullptr, nullptr) == 1;
       }},
      {"quire_message_merge", "destination",
       [](World &w) { return quire_message_merge(nullptr, &w.set.base, nullptr) == 0; }},
      {"quire_message_merge", "source",
       [](World &w) {
         // A null source must fail and leave the destination byte-identical.
         Rich before = w.empty;
         return quire_message_merge(&w.empty.base, nullptr, nullptr) == 0 &&
                std::memcmp(&before, &w.empty, sizeof before) == 0;
       }},
      {"quire_message_clear", "message",
       [](World &) {
         quire_message_clear(nullptr, nullptr);
         return true;
       }},
      {"quire_message_read_delimited", "descriptor",
       [](World &w) {
         // stdin is only a non-null context here. A correct call must fail on the null descriptor
         // before it reads anything.
         return quire_message_read_delimited(nullptr, nullptr, quire_file_read, stdin, nullptr,
                                             &w.status) == nullptr &&
                w.invalid();
       }},
      {"quire_message_read_delimited", "read",
       [](World &w) {
         return quire_message_read_delimited(&RichTypes::rich, nullptr, nullptr, stdin, nullptr,
                                             &w.status) == nullptr &&
                w.invalid();
       }},
      {"quire_file_read", "context",
       [](World &w) { return quire_file_read(nullptr, w.out, sizeof w.out) == -1; }},
      {"quire_file_read", "buffer, non-zero capacity",
       [](World &) { return quire_file_read(stdin, nullptr, 4) == -1; }},
      {"quire_fd_read", "context",
       [](World &w) { return quire_fd_read(nullptr, w.out, sizeof w.out) == -1; }},
      {"quire_fd_read", "buffer, non-zero capacity",
       [](World &) {
         // A real descriptor value (0) as context, so the null buffer with capacity 4 is the only
         // fault.
         int fd = 0;
         return quire_fd_read(&fd, nullptr, 4) == -1;
       }},
      {"quire_duration_to_nanoseconds", "nanoseconds",
       [](World &w) {
         // One second is a valid duration, so the null output is the only reason for the call to
         // fail.
         w.duration.seconds = 1;
         w.duration.nanos = 0;
         return quire_duration_to_nanoseconds(&w.duration, nullptr) == 0;
       }},
  };
  return table;
}

// SCOPED_TRACE attaches, for example, "quire_message_pack with a null out, empty message" to any
// failure inside the row.
TEST(NullArguments, EveryEntryPointAnswersAsDocumented) {
  for (const Row &row : rows()) {
    SCOPED_TRACE(std::string(row.function) + " with a null " + row.call);
    World world;
    EXPECT_TRUE(row.answered(world));
  }
}

// The functions a header declares: after each `QUIRE_API `, the name directly before the first
// parenthesis of the declaration. (Read by hand: GCC 12 warns inside <regex> at -O2 with ASan.)
std::vector<std::string> declared_functions(const std::string &source) {
  // Only lowercase letters, digits and underscore count, so the backward scan stops at the first
  // space, `*` or uppercase character.
  const auto is_name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::vector<std::string> names;
  const std::string marker = "QUIRE_API ";
  // Restarting the search at `at + 1` finds each occurrence of the marker once, including ones
  // inside comments, which the stop test then discards.
  for (size_t at = source.find(marker); at != std::string::npos; at = source.find(marker, at + 1)) {
    // The #define lines of the marker itself and comments that mention it stop at one of these.
    const size_t stop = source.find_first_of(";(#/", at + marker.size());
    if (stop == std::string::npos || source[stop] != '(') continue;
    // Walks back over any whitespace between the name and the parenthesis.
    size_t end = stop;
    while (end > at && std::isspace(static_cast<unsigned char>(source[end - 1])))
      --end;
    // Walks back over name characters. In the example this lands on the `q` of
    // quire_message_check, just after the space.
    size_t begin = end;
    while (begin > at && is_name_char(source[begin - 1]))
      --begin;
    const std::string name = source.substr(begin, end - begin);
    // Keeps the name only if it starts with "quire_" and is not the tail of a longer alphanumeric
    // word.
    if (name.rfind("quire_", 0) == 0 &&
        !std::isalnum(static_cast<unsigned char>(source[begin - 1])))
      names.push_back(name);
  }
  return names;
}

// The table keeps up with the headers: every function they export has a row, except the ones
// that take no pointer.
TEST(NullArguments, TheTableCoversEveryExportedFunction) {
  // These three functions take no pointer, so there is no null argument to test and they need no
  // row.
  const std::set<std::string> no_pointer = {"quire_version", "quire_version_number",
                                            "quire_error_name"};
  std::set<std::string> covered;
  for (const Row &row : rows())
    covered.insert(row.function);
  size_t functions = 0;
  for (const char *header : {"quire.h", "quire_time.h"}) {
    // The headers are read from the include directory passed in as QUIRE_INCLUDE_DIR, so the list
    // follows the headers actually installed.
    std::ifstream file(std::string(QUIRE_INCLUDE_DIR) + "/" + header);
    ASSERT_TRUE(file) << header;
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();
    for (const std::string &name : declared_functions(source)) {
      ++functions;
      // A declared function without a row fails here, naming the function.
      if (no_pointer.count(name) == 0) {
        EXPECT_EQ(covered.count(name), 1u) << name << " has no row";
      }
    }
  }
  // The lower bound keeps the coverage check from passing vacuously if declared_functions ever
  // stops finding declarations.
  EXPECT_GE(functions, 33u);  // as many as the headers declared when this was written
}

// A descriptor written by hand may leave `init` out; quire_message_init then initialises the
// struct as the decoder does.
TEST(NullArguments, InitWithoutAnInitFunctionTakesTheGenericPath) {
  // Precondition: the test only says something about the generic path if Rich's descriptor really
  // has no init function.
  ASSERT_EQ(RichTypes::rich.init, nullptr);
  Rich rich;
  // The 0xAB fill means each expectation below holds only because quire_message_init wrote that
  // field.
  std::memset(&rich, 0xAB, sizeof rich);
  quire_message_init(&RichTypes::rich, &rich);
  EXPECT_EQ(rich.base.descriptor, &RichTypes::rich);
  EXPECT_EQ(rich.base.unknown_field_count, 0u);
  EXPECT_EQ(rich.n_c, 0u);
  // Defaults from the descriptor are applied ("hello", -5), but the presence flag stays 0, so the
  // field still reads as not set.
  EXPECT_STREQ(rich.sd, "hello");
  EXPECT_EQ(rich.i64, -5);
  EXPECT_EQ(rich.has_i64, 0);
}

}  // namespace
