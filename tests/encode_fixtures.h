/* SPDX-License-Identifier: MIT */
// Shared by the encoder tests: hex helpers, a sink that records every append, the three-way check
// that size, pack and pack_to_buffer agree, and a one-field message whose descriptor is built at
// run time from (number, label, type, flags).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quire.h"

namespace encode_test {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string &text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string to_hex(const Bytes &bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A sink of the caller's own: records each append's bytes and where they came from.
struct RecordingSink {
  quire_buffer base{&RecordingSink::record};
  std::vector<Bytes> appends;
  std::vector<const uint8_t *> sources;

  static void record(quire_buffer *buffer, size_t len, const uint8_t *data) {
    auto *self = reinterpret_cast<RecordingSink *>(buffer);
    self->appends.emplace_back(data, data + len);
    self->sources.push_back(data);
  }

  Bytes joined() const {
    Bytes out;
    for (const Bytes &a : appends)
      out.insert(out.end(), a.begin(), a.end());
    return out;
  }
  std::vector<std::string> as_hex() const {
    std::vector<std::string> out;
    for (const Bytes &a : appends)
      out.push_back(to_hex(a));
    return out;
  }
};

// Packs into a block of exactly the packed size followed by guard bytes, and fails the test when
// the result differs from the size or a guard byte changed.
inline Bytes pack(const quire_message *message) {
  constexpr size_t kGuard = 32;
  const size_t size = quire_message_get_packed_size(message);
  Bytes block(size + kGuard, 0xA5);
  const size_t written = quire_message_pack(message, block.data());
  EXPECT_EQ(written, size) << "pack result differs from the packed size";
  for (size_t i = size; i < block.size(); ++i) {
    if (block[i] != 0xA5) {
      ADD_FAILURE() << "pack wrote beyond the packed size at offset " << i;
      break;
    }
  }
  block.resize(size);
  return block;
}

// The bytes both encoders produce, after checking that they agree with each other and with the
// packed size.
inline Bytes encode(const quire_message *message) {
  const Bytes packed = pack(message);
  RecordingSink sink;
  const size_t handed = quire_message_pack_to_buffer(message, &sink.base);
  EXPECT_EQ(handed, packed.size()) << "pack_to_buffer result differs from the packed size";
  const Bytes joined = sink.joined();
  EXPECT_EQ(to_hex(joined), to_hex(packed)) << "the appends differ from the packed bytes";
  return packed;
}

// Storage for any single member, and for any companion word.
union Member {
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  float f32;
  double f64;
  quire_boolean boolean;
  const char *text;
  quire_binary_data bytes;
  const quire_message *message;
  const void *array;
};

union Companion {
  size_t count;
  uint32_t word;  // has-flag or case word
};

struct OneFieldMessage {
  quire_message base;
  Companion companion;
  Member member;
};

// A message type of one field, and one message of it. Not copyable: the message refers to the
// descriptor, and the descriptor to the field.
struct OneField {
  quire_field_descriptor field{};
  quire_message_descriptor descriptor{};
  quire_int_range ranges[2]{};
  OneFieldMessage message{};

  OneField(uint32_t number, uint32_t label, uint32_t type, uint32_t flags = 0) {
    // Braces zero a union's first member only; every byte of the member must start at 0.
    std::memset(&message, 0, sizeof message);
    field.name = "f";
    field.number = number;
    field.label = label;
    field.type = type;
    field.flags = flags;
    field.offset = offsetof(OneFieldMessage, member);
    const bool has_companion = label == QUIRE_LABEL_REPEATED || label == QUIRE_LABEL_OPTIONAL ||
                               (flags & QUIRE_FIELD_FLAG_ONEOF) != 0;
    field.presence_offset = has_companion ? offsetof(OneFieldMessage, companion) : 0;
    ranges[0] = {static_cast<int32_t>(number), 0};
    ranges[1] = {0, 1};
    descriptor.magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC;
    descriptor.name = "test.OneField";
    descriptor.instance_size = sizeof(OneFieldMessage);
    descriptor.field_count = 1;
    descriptor.fields = &field;
    descriptor.range_count = 1;
    descriptor.number_ranges = ranges;
    message.base.descriptor = &descriptor;
  }
  OneField(const OneField &) = delete;
  OneField &operator=(const OneField &) = delete;

  const quire_message *get() const { return &message.base; }
  Member &value() { return message.member; }
  void set_count(size_t count, const void *array) {
    message.companion.count = count;
    message.member.array = array;
  }
  void set_word(uint32_t word) { message.companion.word = word; }
};

}  // namespace encode_test
