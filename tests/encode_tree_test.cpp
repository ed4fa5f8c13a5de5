// SPDX-License-Identifier: MIT
// Random trees of one type that has a field for every type code under every label (packed and not),
// a oneof, nested messages of its own type, defaults and unknown fields. For each tree: pack writes
// exactly the packed size, the appends of pack_to_buffer join to the same bytes, the simple sink
// ends up holding them, and the bytes parse back into well-formed fields in descriptor order.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "core/tables.h"
#include "encode_fixtures.h"

namespace {

using namespace encode_test;

// Each field owns a slot: its companion word, then its member.
struct Slot {
  // Holds the optional field's has-flag or the oneof's case word through `companion.word`, and a
  // repeated field's element count through `companion.count`.
  Companion companion;
  // Holds the field's value for singular fields and the element array's pointer for repeated ones
  // (`member.array`).
  Member member;
};

// The label, type code and flags that `add` copies into a field descriptor.
struct FieldShape {
  uint32_t label;
  uint32_t type;
  uint32_t flags;
};

// Every string field takes this array as its default, and `text()` sometimes returns this same
// pointer, so a string equal by address to its default shows up in trees.
const char kDefaultText[] = "default";

class Kitchen {
 public:
  Kitchen() {
    // Numbers run up from 1 with no gaps. Each type code from 0 to `QUIRE_TYPE_MESSAGE` gets four
    // labels, and types up to `QUIRE_TYPE_ENUM` get a fifth, packed repeated field. Type 0
    // therefore takes numbers 1 to 5 when it is a scalar code.
    uint32_t number = 1;
    for (uint32_t type = 0; type <= QUIRE_TYPE_MESSAGE; ++type) {
      add(number++, {QUIRE_LABEL_REQUIRED, type, 0});
      add(number++, {QUIRE_LABEL_OPTIONAL, type, 0});
      add(number++, {QUIRE_LABEL_IMPLICIT, type, 0});
      add(number++, {QUIRE_LABEL_REPEATED, type, 0});
      if (type <= QUIRE_TYPE_ENUM)
        add(number++, {QUIRE_LABEL_REPEATED, type, QUIRE_FIELD_FLAG_PACKED});
    }
    // A oneof of four members sharing one slot.
    oneof_first_ = number;
    // The oneof's slot is reserved once, before its members are added. All four members then share
    // one offset and one companion word, which serves as the case.
    const size_t shared = slot_count_++;
    for (uint32_t type :
         {QUIRE_TYPE_INT32, QUIRE_TYPE_STRING, QUIRE_TYPE_MESSAGE, QUIRE_TYPE_BYTES})
      add(number++, {QUIRE_LABEL_OPTIONAL, type, QUIRE_FIELD_FLAG_ONEOF}, shared);
    oneof_end_ = number;
    // Multi-byte tags.
    add(300000, {QUIRE_LABEL_REPEATED, QUIRE_TYPE_STRING, 0});
    // The wire tests show this number still fits a five-byte tag.
    add(0x1FFFFFFF, {QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_SINT64, 0});

    // The storage uses `uint64_t` words, so the message is 8-byte aligned. It is rounded up and
    // zero-filled, so the default message has every value zero, null or empty.
    default_message_storage_.resize(instance_size() / 8 + 1);
    default_message()->descriptor = &descriptor_;
    // Defaults are set only after the storage is sized, because `default_message()` points into
    // it. Every message field defaults to an empty message of this same type.
    for (quire_field_descriptor &field : fields_) {
      if (field.type == QUIRE_TYPE_STRING) field.default_value = kDefaultText;
      if (field.type == QUIRE_TYPE_MESSAGE) field.default_value = default_message();
    }
    // A new range starts wherever a number is not one more than the previous number, and each
    // range pairs its first number with its field index. For example, the oneof's run ends and
    // then 300000 and 0x1FFFFFFF each open a range of their own.
    for (uint32_t i = 0; i < fields_.size(); ++i) {
      const int32_t first = static_cast<int32_t>(fields_[i].number);
      if (i == 0 || fields_[i].number != fields_[i - 1].number + 1)
        ranges_.push_back({first, static_cast<int32_t>(i)});
    }
    // This closing entry pairs 0 with the field count. It sits past the ranges that `range_count`
    // counts, which is why the count subtracts one.
    ranges_.push_back({0, static_cast<int32_t>(fields_.size())});
    descriptor_.magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC;
    descriptor_.name = "test.Kitchen";
    descriptor_.instance_size = instance_size();
    descriptor_.field_count = static_cast<uint32_t>(fields_.size());
    descriptor_.fields = fields_.data();
    descriptor_.range_count = static_cast<uint32_t>(ranges_.size() - 1);
    descriptor_.number_ranges = ranges_.data();
  }

  const quire_message_descriptor &descriptor() const { return descriptor_; }
  // The size is the header plus one `Slot` per slot. The four oneof members share one slot, so
  // there are fewer slots than fields.
  size_t instance_size() const { return sizeof(quire_message) + slot_count_ * sizeof(Slot); }
  quire_message *default_message() {
    return reinterpret_cast<quire_message *>(default_message_storage_.data());
  }
  // Membership is tested on the half-open span [`oneof_first_`, `oneof_end_`).
  bool in_oneof(uint32_t number) const { return number >= oneof_first_ && number < oneof_end_; }
  uint32_t oneof_first() const { return oneof_first_; }
  uint32_t oneof_end() const { return oneof_end_; }

 private:
  // A `slot` of `SIZE_MAX` asks for a fresh slot. Only optional and repeated fields get a
  // `presence_offset`; required and implicit fields keep the zero from value-initialisation.
  void add(uint32_t number, FieldShape shape, size_t slot = SIZE_MAX) {
    if (slot == SIZE_MAX) slot = slot_count_++;
    const uint32_t base = static_cast<uint32_t>(sizeof(quire_message) + slot * sizeof(Slot));
    quire_field_descriptor field{};
    field.name = "f";
    field.number = number;
    field.label = shape.label;
    field.type = shape.type;
    field.flags = shape.flags;
    field.offset = base + offsetof(Slot, member);
    if (shape.label == QUIRE_LABEL_REPEATED || shape.label == QUIRE_LABEL_OPTIONAL)
      field.presence_offset = base + offsetof(Slot, companion);
    fields_.push_back(field);
  }

  std::vector<quire_field_descriptor> fields_;
  std::vector<quire_int_range> ranges_;
  quire_message_descriptor descriptor_{};
  size_t slot_count_ = 0;
  uint32_t oneof_first_ = 0, oneof_end_ = 0;
  // Stored as `uint64_t` words for alignment, like the blocks that `TreeMaker` allocates.
  std::vector<uint64_t> default_message_storage_;
};

// Builds random trees; owns every block they reference.
class TreeMaker {
 public:
  // Each seed gives the same tree on every run.
  TreeMaker(Kitchen &kitchen, uint32_t seed) : kitchen_(kitchen), random_(seed) {}

  // `depth` limits how deeply messages nest. Blocks live in a deque, so appending new blocks
  // during recursion leaves earlier references and pointers valid.
  const quire_message *make(int depth) {
    auto &storage = blocks_.emplace_back(kitchen_.instance_size() / 8 + 1);
    auto *message = reinterpret_cast<quire_message *>(storage.data());
    message->descriptor = &kitchen_.descriptor();
    const quire_message_descriptor &descriptor = kitchen_.descriptor();
    // One case is drawn per message. Every oneof member writes it into the shared companion word,
    // and only the member whose number matches gets a value.
    const uint32_t chosen = pick_case();
    for (uint32_t i = 0; i < descriptor.field_count; ++i) {
      const quire_field_descriptor &field = descriptor.fields[i];
      auto *slot = reinterpret_cast<Slot *>(reinterpret_cast<char *>(message) + field.offset -
                                            offsetof(Slot, member));
      if (kitchen_.in_oneof(field.number)) {
        slot->companion.word = chosen;
        if (field.number == chosen) fill_value(field, &slot->member, depth);
        continue;
      }
      if (field.label == QUIRE_LABEL_REPEATED) {
        fill_array(field, slot, depth);
        continue;
      }
      // The has-flag is drawn independently of whether a value is filled, so trees include a set
      // flag with a zero value and a clear flag with a value.
      if (field.label == QUIRE_LABEL_OPTIONAL) slot->companion.word = coin(2) ? 1 : 0;
      // Required fields are always filled. Other fields are skipped one time in three.
      if (field.label != QUIRE_LABEL_REQUIRED && coin(3)) continue;  // left zero or empty
      fill_value(field, &slot->member, depth);
    }
    add_unknown_fields(message);
    return message;
  }

 private:
  // True with chance one in `one_in`.
  bool coin(uint32_t one_in) { return random_() % one_in == 0; }
  // Uniform enough over [0, n) for test purposes.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

  // `r` ranges over [0, span + 2). With a span of 4, values 0 to 3 pick a member, 4 gives case 0
  // and 5 gives 1, which is the number of a field outside the oneof.
  uint32_t pick_case() {
    const uint32_t span = kitchen_.oneof_end() - kitchen_.oneof_first();
    const uint32_t r = below(span + 2);
    if (r < span) return kitchen_.oneof_first() + r;
    return r == span ? 0 : 1;  // none, or a number outside the oneof
  }

  // Half the time this returns a boundary value, such as a varint length step or a sign bit.
  // Otherwise it returns random bits shifted right by 0 to 63, so short varints are common.
  uint64_t edgy_bits() {
    static const uint64_t kEdges[] = {
        0, 1, 0x7F, 0x80, 0x3FFF, 0x4000, 0xFFFFFFFF, 0x80000000, ~uint64_t{0}, uint64_t{1} << 63};
    if (coin(2)) return kEdges[below(sizeof kEdges / sizeof kEdges[0])];
    return random_() >> below(64);
  }

  // 127 and 128 straddle the point where a length prefix grows from one byte to two.
  size_t length() {
    static const size_t kLengths[] = {0, 1, 127, 128, 300};
    if (coin(4)) return kLengths[below(5)];
    return below(20);
  }

  // Returns null, the default's own pointer, or a fresh lowercase string. The deque keeps each
  // `c_str()` valid for the whole tree.
  const char *text() {
    if (coin(8)) return nullptr;
    if (coin(8)) return kDefaultText;
    std::string &t = texts_.emplace_back(length(), 'a');
    for (char &c : t)
      c = static_cast<char>('a' + below(26));
    return t.c_str();
  }

  // A zero length comes with either a null pointer or a non-null one.
  quire_binary_data bytes() {
    const size_t len = length();
    std::string &b = texts_.emplace_back(len, '\0');
    for (char &c : b)
      c = static_cast<char>(random_());
    return {len, len != 0 || coin(2) ? reinterpret_cast<uint8_t *>(b.data()) : nullptr};
  }

  // Returns null at depth 0 and one time in four otherwise. Of the rest, one in eight gets the
  // shared default message; the others recurse one level shallower.
  const quire_message *nested(int depth) {
    if (depth == 0 || coin(4)) return nullptr;
    if (coin(8)) return kitchen_.default_message();
    return make(depth - 1);
  }

  // One value of the field's type at `out` (an element or a member).
  void fill_element(uint32_t type, void *out, int depth) {
    // Bits are drawn for every type, but only the scalar branch uses them.
    const uint64_t bits = edgy_bits();
    switch (type) {
      case QUIRE_TYPE_STRING: {
        const char *t = text();
        std::memcpy(out, &t, sizeof t);
        return;
      }
      case QUIRE_TYPE_BYTES: {
        const quire_binary_data b = bytes();
        std::memcpy(out, &b, sizeof b);
        return;
      }
      case QUIRE_TYPE_MESSAGE: {
        const quire_message *m = nested(depth);
        std::memcpy(out, &m, sizeof m);
        return;
      }
      case QUIRE_TYPE_FLOAT:
      case QUIRE_TYPE_DOUBLE:
      default:
        // Any bit pattern is a valid value of every scalar type (NaNs and -0.0 included).
        std::memcpy(out, &bits, quire::detail::element_size(type) != 0 ? 8 : 0);
    }
  }

  void fill_value(const quire_field_descriptor &field, Member *member, int depth) {
    // Two words give room for the length-and-pointer pair that `bytes()` returns.
    uint64_t wide[2] = {0, 0};
    fill_element(field.type, wide, depth);
    std::memcpy(member, wide, quire::detail::element_size(field.type));
  }

  void fill_array(const quire_field_descriptor &field, Slot *slot, int depth) {
    // Arrays are empty one time in three and otherwise hold 0 to 5 elements. One time in ten they
    // hold 100 to 399 elements instead.
    size_t count = coin(3) ? 0 : below(6);
    if (coin(10)) count = 100 + below(300);  // runs long enough to need a longer prefix
    const size_t stride = quire::detail::element_size(field.type);
    // The two spare words keep the block non-empty, so `data()` has an address to offer even for
    // zero elements.
    auto &array = blocks_.emplace_back((count * stride) / 8 + 2);
    for (size_t i = 0; i < count; ++i) {
      uint64_t wide[2] = {0, 0};
      // Only arrays with fewer than 10 elements get nested messages. Longer arrays pass depth 0,
      // so `nested` returns null and the tree stays bounded.
      fill_element(field.type, wide, depth > 0 && count < 10 ? depth : 0);
      std::memcpy(reinterpret_cast<char *>(array.data()) + i * stride, wide, stride);
    }
    slot->companion.count = count;
    // Empty arrays appear with both a null pointer and a non-null pointer.
    slot->member.array = count != 0 || coin(2) ? array.data() : nullptr;
  }

  void add_unknown_fields(quire_message *message) {
    // Each message gets 0 to 3 unknown records, with tags drawn from 1000 up to 100999.
    const uint32_t n = below(4);
    auto &records = unknown_.emplace_back(n);
    for (quire_unknown_field &record : records) {
      record.tag = 1000 + below(100000);
      static const uint32_t kWireTypes[] = {0, 1, 2, 5};
      // The payload matches each wire type: a two-byte varint, eight bytes, four bytes, or a
      // length byte of 3 followed by three bytes.
      record.wire_type = kWireTypes[below(4)];
      // A deque, so each record's `data` pointer stays valid as more records are appended.
      Bytes &data = unknown_bytes_.emplace_back();
      switch (record.wire_type) {
        case 0:
          data = hex("96 01");
          break;
        case 1:
          data.assign(8, 0xAB);
          break;
        case 5:
          data.assign(4, 0xCD);
          break;
        default:
          data = hex("03 61 62 63");
      }
      record.len = data.size();
      record.data = data.data();
    }
    message->unknown_field_count = n;
    message->unknown_fields = records.data();
  }

  Kitchen &kitchen_;
  std::mt19937_64 random_;
  std::deque<std::vector<uint64_t>> blocks_;
  std::deque<std::string> texts_;
  std::deque<std::vector<quire_unknown_field>> unknown_;
  std::deque<Bytes> unknown_bytes_;
};

// Reads the bytes back as fields: each well formed, the known ones in descriptor order, nested
// messages well formed in turn. Returns false at the first fault.
bool well_formed(const quire_message_descriptor &descriptor, const uint8_t *p, const uint8_t *end) {
  // Reads at most ten bytes. It fails if the input ends first or if no byte in the ten has its top
  // bit clear.
  auto varint = [&](uint64_t &value) {
    value = 0;
    for (int shift = 0; shift < 70 && p < end; shift += 7) {
      const uint8_t byte = *p++;
      value |= uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  };
  uint32_t index = 0;
  bool seen_unknown = false;
  while (p < end) {
    uint64_t tag;
    if (!varint(tag)) return false;
    const uint32_t number = static_cast<uint32_t>(tag >> 3);
    const uint32_t wire = tag & 7;
    // The search resumes at the last matched index. A repeated number matches again, but a number
    // lower than the previous known one is not found and counts as unknown.
    uint32_t at = index;
    while (at < descriptor.field_count && descriptor.fields[at].number < number)
      ++at;
    const quire_field_descriptor *field = nullptr;
    if (at < descriptor.field_count && descriptor.fields[at].number == number) {
      // Once any unknown field has been seen, any later known field fails.
      if (seen_unknown) return false;  // known fields come first, in descriptor order
      field = &descriptor.fields[at];
      index = at;
    } else {
      seen_unknown = true;
    }
    uint64_t value;
    switch (wire) {
      case 0:
        if (!varint(value)) return false;
        break;
      case 1:
      case 5: {
        const size_t width = wire == 1 ? 8 : 4;
        if (size_t(end - p) < width) return false;
        p += width;
        break;
      }
      case 2:
        // The length must fit in the bytes that remain.
        if (!varint(value) || value > size_t(end - p)) return false;
        // Payloads of message fields are checked recursively against the same descriptor. Other
        // payloads are skipped unchecked.
        if (field != nullptr && field->type == QUIRE_TYPE_MESSAGE &&
            !well_formed(descriptor, p, p + value))
          return false;
        p += value;
        break;
      default:
        return false;
    }
    // The wire type must be the type's own, except that a repeated field may also arrive
    // length-delimited as a packed run.
    if (field != nullptr && wire != quire::detail::wire_type_of(field->type) &&
        !(wire == 2 && field->label == QUIRE_LABEL_REPEATED))
      return false;
  }
  return true;
}

TEST(EncodeTree, EncodersAgreeWithThePackedSizeOnRandomTrees) {
  Kitchen kitchen;
  // The `Kitchen` is shared across seeds, and each seed gets a fresh `TreeMaker` that owns its
  // tree.
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    TreeMaker maker(kitchen, seed);
    const quire_message *tree = maker.make(3);
    const Bytes bytes = encode(tree);
    EXPECT_TRUE(well_formed(kitchen.descriptor(), bytes.data(), bytes.data() + bytes.size()));

    // The sink starts with a 16-byte buffer, so most trees overflow it. The sink then holds a heap
    // block of its own, marked by `owns_data` and freed below.
    uint8_t storage[16];
    quire_buffer_simple sink{};
    sink.base.append = quire_buffer_simple_append;
    sink.capacity = sizeof storage;
    sink.data = storage;
    // The count returned must equal the size of the encoded bytes, and the sink must end up
    // holding those exact bytes.
    EXPECT_EQ(quire_message_pack_to_buffer(tree, &sink.base), bytes.size());
    EXPECT_EQ(Bytes(sink.data, sink.data + sink.len), bytes);
    if (sink.owns_data) std::free(sink.data);
    // Stops at the first failing seed so that one fault does not repeat across 200 traces.
    if (HasFailure()) break;
  }
}

}  // namespace
