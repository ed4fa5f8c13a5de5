// SPDX-License-Identifier: MIT
// The formats touch no heap but the caller's allocator. This binary replaces malloc, calloc,
// realloc, free and the global operator new and delete with versions that count their calls while
// a flag is set, then prints and parses, with every allocator the call takes pointing at a
// counting allocator of its own (which reaches the heap with the flag cleared). Any call that
// bypasses it shows as a heap call.
//
// The trees are the shapes that used to reach the heap: a map of more than 32 entries (a sort
// block), any map at all (std::stable_sort's buffer), and an Any whose payload is decoded to be
// printed. Built without sanitizers only: they replace the same functions themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "generated_roots.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUIRE_HEAP_INTERPOSED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define QUIRE_HEAP_INTERPOSED 0
#endif
#endif
#ifndef QUIRE_HEAP_INTERPOSED
#define QUIRE_HEAP_INTERPOSED 1
#endif

namespace {

thread_local bool counting = false;
thread_local size_t heap_calls = 0;

[[maybe_unused]] void note_heap_call() {
  if (counting) ++heap_calls;
}

}  // namespace

#if QUIRE_HEAP_INTERPOSED
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t size) {
  note_heap_call();
  return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
  note_heap_call();
  return __libc_calloc(count, size);
}
void *realloc(void *block, size_t size) {
  note_heap_call();
  return __libc_realloc(block, size);
}
void free(void *block) {
  if (block != nullptr) note_heap_call();
  __libc_free(block);
}
}

void *operator new(size_t size) {
  note_heap_call();
  void *block = __libc_malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void *operator new[](size_t size) {
  return operator new(size);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  note_heap_call();
  return __libc_malloc(size == 0 ? 1 : size);
}
void *operator new[](size_t size, const std::nothrow_t &tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void *block) noexcept {
  if (block != nullptr) note_heap_call();
  __libc_free(block);
}
void operator delete[](void *block) noexcept {
  operator delete(block);
}
void operator delete(void *block, size_t) noexcept {
  operator delete(block);
}
void operator delete[](void *block, size_t) noexcept {
  operator delete(block);
}
#endif

namespace {

// Counts its own calls and reaches the heap with counting paused, so that only calls that bypass
// it are heap calls.
struct OwnAllocator {
  size_t allocations = 0, frees = 0;
  quire_allocator allocator = {&OwnAllocator::alloc, &OwnAllocator::release, this};

  static void *alloc(void *context, size_t size) {
    auto *self = static_cast<OwnAllocator *>(context);
    ++self->allocations;
    const bool was = counting;
    counting = false;
    void *block = std::malloc(size);
    counting = was;
    return block;
  }
  static void release(void *context, void *block) {
    auto *self = static_cast<OwnAllocator *>(context);
    ++self->frees;
    const bool was = counting;
    counting = false;
    std::free(block);
    counting = was;
  }
};

// Counts heap calls made inside `run`.
template <class Run>
size_t heap_calls_in(Run run) {
  heap_calls = 0;
  counting = true;
  run();
  counting = false;
  return heap_calls;
}

// A sink that writes into the allocator, as a caller without a heap would have it.
struct Sink {
  OwnAllocator &own;
  quire_buffer_simple buffer;
  explicit Sink(OwnAllocator &allocator)
      : own(allocator), buffer{{quire_buffer_simple_append}, 0, 0, nullptr, 0, &own.allocator} {}
  ~Sink() {
    if (buffer.owns_data) own.allocator.free(own.allocator.context, buffer.data);
  }
  std::string text() const {
    return std::string(reinterpret_cast<char *>(buffer.data), buffer.len);
  }
};

const quire_message_descriptor *const kRegistry[] = {&qt__p3__Maps_descriptor,
                                                     &qt__common__Point_descriptor};

// An Any holding a qt.p3.Maps with 100 string keys, 40 integer keys and a nested map, given out of
// order, inside an Everything whose own maps are small.
std::string any_json() {
  std::string json = "{\"@type\":\"type.googleapis.com/qt.p3.Maps\",\"stringToString\":{";
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on a chain of operator+ here.
  for (int i = 99; i >= 0; --i) {
    json.append("\"k").append(std::to_string(i * 7919 % 100)).append("\":\"v\"");
    if (i != 0) json.push_back(',');
  }
  json += "},\"int32ToPoint\":{";
  for (int i = 39; i >= 0; --i) {
    json.append("\"").append(std::to_string(i - 20)).append("\":{\"x\":1}");
    if (i != 0) json.push_back(',');
  }
  json += "},\"stringToMaps\":{\"a\":{\"boolToBool\":{\"true\":true,\"false\":false}}}}";
  return json;
}

class FormatHeap : public testing::Test {
 protected:
  void SetUp() override {
    if (!QUIRE_HEAP_INTERPOSED) GTEST_SKIP() << "the sanitizers own malloc in this build";
    // The replacements are live: a block from the heap, and one from operator new, are seen.
    volatile size_t size = 24;
    ASSERT_EQ(heap_calls_in([&] { std::free(std::malloc(size)); }), 2u);
    ASSERT_EQ(heap_calls_in([&] { std::string(size, 'x').swap(scratch_); }), 1u);
    quire_status status;
    const std::string json = any_json();
    tree_ = quire_json_parse(&google__protobuf__Any_descriptor, nullptr, json.size(), json.data(),
                             &json_options(), &status);
    ASSERT_NE(tree_, nullptr) << status.message;
  }
  void TearDown() override { quire_message_free_unpacked(tree_, nullptr); }

  quire_json_options &json_options() {
    json_.types = kRegistry;
    json_.type_count = std::size(kRegistry);
    json_.allocator = &own_.allocator;
    return json_;
  }
  quire_text_options &text_options() {
    text_.types = kRegistry;
    text_.type_count = std::size(kRegistry);
    text_.allocator = &own_.allocator;
    return text_;
  }

  std::string scratch_;
  OwnAllocator own_;
  quire_json_options json_ = {};
  quire_text_options text_ = {};
  quire_message *tree_ = nullptr;
};

TEST_F(FormatHeap, PrintersTakeEveryBlockFromTheCallersAllocator) {
  for (const uint32_t indent : {0u, 2u}) {
    Sink sink(own_);
    quire_status status;
    json_options().indent = indent;
    EXPECT_EQ(heap_calls_in([&] {
                EXPECT_TRUE(quire_json_print(tree_, &sink.buffer.base, &json_, &status))
                    << status.message;
              }),
              0u);
    EXPECT_NE(sink.text().find("\"k99\""), std::string::npos);
  }
  Sink sink(own_);
  quire_status status;
  EXPECT_EQ(heap_calls_in([&] {
              EXPECT_TRUE(quire_text_print(tree_, &sink.buffer.base, &text_options(), &status))
                  << status.message;
            }),
            0u);
  EXPECT_NE(sink.text().find("[type.googleapis.com/qt.p3.Maps]"), std::string::npos);
  // The sort block, the Any's payload and the sinks' growth all went through it, and came back.
  EXPECT_GT(own_.allocations, 3u);
  EXPECT_EQ(own_.allocations - own_.frees, sink.buffer.owns_data ? 1u : 0u);
}

TEST_F(FormatHeap, ParsersTakeEveryBlockFromTheCallersAllocator) {
  Sink json_sink(own_), text_sink(own_);
  quire_status status;
  ASSERT_TRUE(quire_json_print(tree_, &json_sink.buffer.base, &json_options(), &status));
  ASSERT_TRUE(quire_text_print(tree_, &text_sink.buffer.base, &text_options(), &status));
  const std::string json = json_sink.text(), text = text_sink.text();
  const size_t before = own_.allocations - own_.frees;
  EXPECT_EQ(heap_calls_in([&] {
              quire_message *parsed =
                  quire_json_parse(&google__protobuf__Any_descriptor, &own_.allocator, json.size(),
                                   json.data(), &json_options(), &status);
              EXPECT_NE(parsed, nullptr) << status.message;
              quire_message_free_unpacked(parsed, &own_.allocator);
              parsed = quire_text_parse(&google__protobuf__Any_descriptor, &own_.allocator,
                                        text.size(), text.data(), &text_options(), &status);
              EXPECT_NE(parsed, nullptr) << status.message;
              quire_message_free_unpacked(parsed, &own_.allocator);
            }),
            0u);
  EXPECT_EQ(own_.allocations - own_.frees, before);
}

}  // namespace
