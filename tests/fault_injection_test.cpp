// Allocation failure at every point of a decode: whichever allocation fails, the result is null
// and every block that was handed out has come back, exactly once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_support.h"
#include "rich_messages.h"

namespace {

using quire::testing::CountingAllocator;
using quire::testing::hex;
using quire::testing::RichTypes;

using Bytes = std::vector<uint8_t>;

// Encodes v as a base-128 varint, low seven bits first, with the high bit set on every byte but
// the last; 150 becomes 0x96 0x01, because 150 | 0x80 keeps 0x96 and 150 >> 7 leaves 1.
Bytes varint(uint64_t v) {
  Bytes out;
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
  return out;
}

Bytes field(uint32_t number, uint32_t wire_type, const Bytes &value) {
  // The field number is widened before the shift so that none of its bits is lost; field 17 with
  // wire type 2 gives 17 << 3 | 2 = 138, encoded as 0x8A 0x01.
  Bytes out = varint(uint64_t{number} << 3 | wire_type);
  // Only length-prefixed values get a size varint; for wire types 0 and 1 the caller passes the
  // value already encoded, as a varint or eight fixed bytes.
  if (wire_type == QUIRE_WIRE_TYPE_LENGTH_PREFIXED) {
    const Bytes prefix = varint(value.size());
    out.insert(out.end(), prefix.begin(), prefix.end());
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes text(const char *t) {
  // Takes the string's bytes without the terminating NUL, so text("") would give an empty body.
  return Bytes(t, t + std::char_traits<char>::length(t));
}

// A probe decode with nothing failing counts the allocations; each of those is then made to fail
// once, in a fresh allocator, through both entry points.
void expect_every_failure_released(const quire_message_descriptor &descriptor, const Bytes &input) {
  CountingAllocator probe;
  quire_message *m = quire::testing::unpack(descriptor, probe, input);
  ASSERT_NE(m, nullptr) << "the input must decode when nothing fails";
  quire_message_free_unpacked(m, probe.get());
  // The successful tree must give everything back first, or an unbalanced count in the loop could
  // not be blamed on the failure path.
  ASSERT_TRUE(probe.balanced());
  const size_t calls = probe.calls();
  ASSERT_GT(calls, 1u);
  // k counts from 1, and k equal to calls fails the last allocation the successful decode made.
  for (size_t k = 1; k <= calls; ++k) {
    CountingAllocator allocator;
    allocator.fail_at(k);
    EXPECT_EQ(quire::testing::unpack(descriptor, allocator, input), nullptr) << "k = " << k;
    EXPECT_TRUE(allocator.balanced()) << "k = " << k;
    // The same failure, asked why.
    CountingAllocator reporting;
    // A new allocator is needed because counting restarts with each one, so k again names the same
    // allocation of this decode.
    reporting.fail_at(k);
    quire_status status;
    EXPECT_EQ(quire_message_unpack_ex(&descriptor, reporting.get(), input.size(), input.data(),
                                      nullptr, &status),
              nullptr);
    EXPECT_EQ(status.code, QUIRE_ERROR_NO_MEMORY) << "k = " << k << ": " << status.message;
    EXPECT_NE(std::string(status.message).find("out of memory"), std::string::npos)
        << status.message;
    EXPECT_TRUE(reporting.balanced()) << "k = " << k;
  }
}

TEST(FaultInjection, RichInput) {
  // Each inner body mixes varint and length-prefixed fields, and field 8 and field 17 nest a
  // further message body inside.
  const Bytes inner_a =
      cat({field(3, 0, varint(1)), field(4, 2, text("a")), field(13, 2, text("x")),
           field(8, 2, field(1, 0, varint(1))), field(127, 0, varint(1))});
  const Bytes inner_b =
      cat({field(3, 0, varint(2)), field(13, 2, text("y")), field(5, 0, varint(3)),
           field(15, 2, text("ob")), field(17, 2, field(4, 2, text("deep")))});
  // Several numbers occur more than once (4, 13, 14, 17, 18), some with empty bodies, and the
  // input mixes wire types 0, 1 and 2, so the decode reaches many different allocations.
  const Bytes input = cat({
      field(1, 0, varint(150)),
      field(4, 2, text("abc")),
      field(4, 2, text("replaced")),
      field(3, 2, hex("01 02 03")),
      field(3, 0, varint(4)),
      field(13, 2, text("a")),
      field(13, 2, {}),
      field(14, 2, hex("01 02")),
      field(14, 2, {}),
      field(15, 2, hex("09")),
      field(6, 2, text("y")),
      field(7, 2, hex("01 02")),
      field(8, 2, field(4, 2, text("m"))),
      field(5, 0, varint(5)),
      field(17, 2, inner_a),
      field(17, 2, inner_b),
      field(18, 2, field(1, 0, varint(1))),
      field(18, 2, {}),
      field(30, 2, cat({field(1, 0, varint(1)), field(2, 2, text("n"))})),
      field(5000, 0, varint(1)),
      field(5001, 2, text("ab")),
      field(22, 2, hex("00 00 80 3F")),
      field(21, 2, hex("01 00 80 01")),
      field(31, 2, hex("FF FF FF FF FF FF FF FF FF 01")),
      field(12, 1, hex("01 02 03 04 05 06 07 08")),
      field(20, 0, varint(3)),
      field(20, 2, hex("01 02")),
      field(24, 2, text("implicit")),
      field(25, 2, hex("AA")),
  });
  expect_every_failure_released(RichTypes::rich, input);
}

TEST(FaultInjection, ManyOccurrencesNeedSlabs) {
  Bytes input;
  // Sixty occurrences cycle through three kinds, twenty of each: field 13 holding "s", field 900 +
  // i holding "u" (901, 904 … 958), and field 3 holding i.
  for (int i = 0; i < 60; ++i) {
    const Bytes one = i % 3 == 0   ? field(13, 2, text("s"))
                      : i % 3 == 1 ? field(900 + i, 2, text("u"))
                                   : field(3, 0, varint(i));
    input.insert(input.end(), one.begin(), one.end());
  }
  expect_every_failure_released(RichTypes::rich, input);
}

TEST(FaultInjection, WideTypeNeedsABitmap) {
  std::vector<quire_field_descriptor> fields(130);
  for (uint32_t i = 0; i < fields.size(); ++i) {
    fields[i].name = "f";
    fields[i].number = i + 1;
    fields[i].label = QUIRE_LABEL_REQUIRED;
    fields[i].type = QUIRE_TYPE_STRING;
    // Each field owns one char * slot after the message header, so field i + 1 sits sizeof(char *)
    // * i bytes past it.
    fields[i].offset = static_cast<uint32_t>(sizeof(quire_message) + sizeof(char *) * i);
  }
  const quire_int_range ranges[2] = {{1, 0}, {0, 130}};
  quire_message_descriptor descriptor{};
  descriptor.magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC;
  descriptor.instance_size = sizeof(quire_message) + sizeof(char *) * fields.size();
  descriptor.field_count = static_cast<uint32_t>(fields.size());
  descriptor.fields = fields.data();
  descriptor.range_count = 1;
  descriptor.number_ranges = ranges;
  Bytes input;
  // Every required field occurs once, so the probe decode succeeds; field 130's tag is 130 << 3 |
  // 2 = 1042, encoded as 0x92 0x08.
  for (uint32_t i = 1; i <= fields.size(); ++i) {
    const Bytes one = field(i, 2, text("v"));
    input.insert(input.end(), one.begin(), one.end());
  }
  expect_every_failure_released(descriptor, input);
}

}  // namespace
