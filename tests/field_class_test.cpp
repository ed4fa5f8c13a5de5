// SPDX-License-Identifier: MIT
// Descriptors no generator writes, where the walks once decided a field's kind each on their own
// and disagreed: a oneof flag on a required or a repeated field (which decoding has always
// ignored), and a oneof member whose label code is above 3. Whatever a decode puts in the tree
// must be written, merged, checked and released by the same reading of the field.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "counting_allocator.h"
#include "decode_support.h"
#include "quire.h"

namespace {

using quire::testing::CountingAllocator;
using quire::testing::hex;

struct Odd {
  quire_message base;
  uint32_t case_word;
  union {
    int32_t i;
    quire_message *m;
  } u;
  char *text;
  size_t n_texts;
  char **texts;
  Odd *child;
};

constexpr uint32_t kLabelAbove3 = 7;

extern const quire_message_descriptor kOdd;

// 1 i: oneof int32; 2 m: oneof message labelled 7, sharing i's storage; 3 text: required string
// with the oneof flag; 4 texts: repeated string with the oneof flag; 5 child: optional Odd.
const quire_field_descriptor kOddFields[] = {
    {"i", 1, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32, offsetof(Odd, case_word), offsetof(Odd, u),
     nullptr, nullptr, QUIRE_FIELD_FLAG_ONEOF, 0, nullptr, nullptr},
    {"m", 2, kLabelAbove3, QUIRE_TYPE_MESSAGE, offsetof(Odd, case_word), offsetof(Odd, u), &kOdd,
     nullptr, QUIRE_FIELD_FLAG_ONEOF, 0, nullptr, nullptr},
    {"text", 3, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_STRING, 0, offsetof(Odd, text), nullptr, nullptr,
     QUIRE_FIELD_FLAG_ONEOF, 0, nullptr, nullptr},
    {"texts", 4, QUIRE_LABEL_REPEATED, QUIRE_TYPE_STRING, offsetof(Odd, n_texts),
     offsetof(Odd, texts), nullptr, nullptr, QUIRE_FIELD_FLAG_ONEOF, 0, nullptr, nullptr},
    {"child", 5, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_MESSAGE, 0, offsetof(Odd, child), &kOdd, nullptr,
     0, 0, nullptr, nullptr},
};
const uint32_t kOddByName[] = {4, 0, 1, 2, 3};
const quire_int_range kOddRanges[] = {{1, 0}, {0, 5}};
const quire_message_descriptor kOdd = {QUIRE_MESSAGE_DESCRIPTOR_MAGIC,
                                       "test.Odd",
                                       "Odd",
                                       "Odd",
                                       "test",
                                       sizeof(Odd),
                                       5,
                                       kOddFields,
                                       kOddByName,
                                       1,
                                       kOddRanges,
                                       nullptr,
                                       nullptr};

std::vector<uint8_t> pack(const quire_message *message) {
  std::vector<uint8_t> bytes(quire_message_get_packed_size(message));
  bytes.resize(quire_message_pack(message, bytes.data()));
  return bytes;
}

TEST(FieldClass, WhatADecodeKeepsIsWrittenMergedAndReleased) {
  // The child occurs twice; each holds i = 7 (case word 1), its text and one element of texts.
  const std::vector<uint8_t> input =
      hex("1A 01 61"
          "2A 08 08 07 1A 01 62 22 01 78"
          "2A 08 08 07 1A 01 63 22 01 79");
  CountingAllocator allocator;
  quire_message *top = quire_message_unpack(&kOdd, allocator.get(), input.size(), input.data());
  // The merge of the two children passes over m, which i's value would have been read as.
  ASSERT_NE(top, nullptr);
  const Odd &child = *reinterpret_cast<Odd *>(top)->child;
  EXPECT_EQ(child.case_word, 1u);
  EXPECT_EQ(child.u.i, 7);
  EXPECT_STREQ(child.text, "c");
  ASSERT_EQ(child.n_texts, 2u);
  EXPECT_STREQ(child.texts[0], "x");
  EXPECT_STREQ(child.texts[1], "y");
  // Required text and texts are written although the case word names i.
  EXPECT_EQ(pack(top), hex("1A 01 61 2A 0B 08 07 1A 01 63 22 01 78 22 01 79"));
  EXPECT_TRUE(quire_message_check(top));
  // ... and released: nothing the decode allocated is left behind.
  quire_message_free_unpacked(top, allocator.get());
  EXPECT_TRUE(allocator.balanced());
}

TEST(FieldClass, CheckExaminesWhatTheEncodersRead) {
  char x[] = "x";
  char *texts[] = {x, nullptr};
  Odd odd{};
  odd.base.descriptor = &kOdd;
  odd.case_word = 1;
  odd.text = x;
  EXPECT_TRUE(quire_message_check(&odd.base));
  // A required text and an array the encoders write whatever the case word says.
  odd.text = nullptr;
  EXPECT_FALSE(quire_message_check(&odd.base));
  odd.text = x;
  odd.n_texts = 2;
  odd.texts = texts;
  EXPECT_FALSE(quire_message_check(&odd.base));
  texts[1] = x;
  EXPECT_TRUE(quire_message_check(&odd.base));
}

}  // namespace
