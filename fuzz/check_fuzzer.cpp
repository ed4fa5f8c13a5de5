// SPDX-License-Identifier: MIT
// Builds a tree by hand from the input, the way a careless caller might (null references under
// non-zero counts and lengths, has-flags of any value, case words naming any number, null nested
// messages and descriptors, unknown-field records without data), and checks the promise of
// quire_message_check: when it accepts a tree, get_packed_size, pack and pack_to_buffer can all
// run on it without touching memory they should not (the sanitizers watch), and agree byte for
// byte. Lengths are always honest where a block exists: a length larger than its block is a lie
// no check can see. Each input builds the tree twice: with the descriptors as written, and with
// copies whose extras mark every message field as a group, so the group encoders meet the same
// hostile shapes.
// Built with libFuzzer under clang; the corpus replay links a small main instead.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "rich_messages.h"

namespace {

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "check fuzzer: %s\n", what);
  std::abort();
}

class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  // The next input byte; 0 once the input is used up, so every tree is finite.
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  void bytes(void *out, size_t n) {
    auto *p = static_cast<uint8_t *>(out);
    for (size_t i = 0; i < n; ++i)
      p[i] = byte();
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// Every block of the tree; released together when the run ends.
class Pool {
 public:
  void *alloc(size_t n) {
    blocks_.push_back(std::make_unique<uint8_t[]>(n == 0 ? 1 : n));
    std::memset(blocks_.back().get(), 0, n == 0 ? 1 : n);
    return blocks_.back().get();
  }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

constexpr uint32_t kMaxDepth = 4;

class Builder {
 public:
  Builder(Input &in, Pool &pool) : in_(in), pool_(pool) {}

  quire_message *message(const quire_message_descriptor *type, uint32_t depth) {
    auto *m = static_cast<quire_message *>(pool_.alloc(type->instance_size));
    m->descriptor = type;
    const uint8_t header = in_.byte();
    if (depth != 0 && header == 0xEE) m->descriptor = nullptr;  // a broken nested header
    for (uint32_t i = 0; i < type->field_count; ++i)
      field(m, type->fields[i], depth);
    unknown(m);
    return m;
  }

 private:
  void field(quire_message *m, const quire_field_descriptor &f, uint32_t depth) {
    auto *base = reinterpret_cast<uint8_t *>(m);
    void *member = base + f.offset;
    if (f.label == QUIRE_LABEL_REPEATED) {
      size_t &count = *reinterpret_cast<size_t *>(base + f.presence_offset);
      const uint8_t shape = in_.byte();
      count = shape % 5;
      if (count == 0) return;
      const size_t width = element_width(f.type);
      if (shape >= 0xF0) return;  // a count without an array
      char *array = static_cast<char *>(pool_.alloc(count * width));
      *static_cast<void **>(member) = array;
      for (size_t i = 0; i < count; ++i)
        value(f, array + i * width, depth);
      return;
    }
    if ((f.flags & QUIRE_FIELD_FLAG_ONEOF) != 0) {
      uint32_t &word = *reinterpret_cast<uint32_t *>(base + f.presence_offset);
      // The first member of a oneof decides it for all: the case word names this member, none,
      // another number, or is left to a later member.
      if (word != 0) return;
      const uint8_t pick = in_.byte();
      if (pick % 4 == 0) {
        word = f.number;
        value(f, member, depth);
      } else if (pick % 4 == 1) {
        word = in_.byte();
      }
      return;
    }
    if (f.label == QUIRE_LABEL_OPTIONAL && f.presence_offset != 0) {
      const uint8_t flag = in_.byte();
      *reinterpret_cast<uint32_t *>(base + f.presence_offset) = flag < 0x80 ? flag % 3 : flag;
    }
    value(f, member, depth);
  }

  void value(const quire_field_descriptor &f, void *slot, uint32_t depth) {
    switch (f.type) {
      case QUIRE_TYPE_STRING: {
        const uint8_t pick = in_.byte();
        char *text = nullptr;
        if (pick % 3 != 0) {
          const size_t len = pick % 7;
          text = static_cast<char *>(pool_.alloc(len + 1));
          for (size_t i = 0; i < len; ++i)
            text[i] = static_cast<char>('a' + in_.byte() % 26);
        }
        *static_cast<char **>(slot) = text;
        return;
      }
      case QUIRE_TYPE_BYTES: {
        const uint8_t pick = in_.byte();
        auto &bytes = *static_cast<quire_binary_data *>(slot);
        bytes.len = pick % 6;
        bytes.data = nullptr;
        if (pick < 0xC0) {
          bytes.data = static_cast<uint8_t *>(pool_.alloc(bytes.len));
          in_.bytes(bytes.data, bytes.len);
        }
        return;
      }
      case QUIRE_TYPE_MESSAGE: {
        const uint8_t pick = in_.byte();
        quire_message *nested = nullptr;
        if (pick % 3 != 0 && depth < kMaxDepth)
          nested =
              message(static_cast<const quire_message_descriptor *>(f.type_descriptor), depth + 1);
        *static_cast<quire_message **>(slot) = nested;
        return;
      }
      default:
        in_.bytes(slot, element_width(f.type));
        return;
    }
  }

  void unknown(quire_message *m) {
    const uint8_t shape = in_.byte();
    m->unknown_field_count = shape % 3;
    if (m->unknown_field_count == 0) return;
    if (shape >= 0xF0) return;  // records promised, none there
    auto *records = static_cast<quire_unknown_field *>(
        pool_.alloc(m->unknown_field_count * sizeof(quire_unknown_field)));
    m->unknown_fields = records;
    for (uint32_t i = 0; i < m->unknown_field_count; ++i) {
      quire_unknown_field &record = records[i];
      record.tag = 100 + in_.byte();
      record.wire_type = QUIRE_WIRE_TYPE_LENGTH_PREFIXED;
      const uint8_t pick = in_.byte();
      record.len = pick % 4;
      if (pick < 0xC0) {
        record.data = static_cast<uint8_t *>(pool_.alloc(record.len));
        in_.bytes(record.data, record.len);
      }
    }
  }

  static size_t element_width(uint32_t type) {
    switch (type) {
      case QUIRE_TYPE_INT64:
      case QUIRE_TYPE_SINT64:
      case QUIRE_TYPE_SFIXED64:
      case QUIRE_TYPE_UINT64:
      case QUIRE_TYPE_FIXED64:
      case QUIRE_TYPE_DOUBLE:
        return 8;
      case QUIRE_TYPE_STRING:
      case QUIRE_TYPE_MESSAGE:
        return sizeof(void *);
      case QUIRE_TYPE_BYTES:
        return sizeof(quire_binary_data);
      default:
        return 4;
    }
  }

  Input &in_;
  Pool &pool_;
};

// Copies of the two rich types whose message fields are groups: the marks live in extras that hold
// nothing else, and nested types point at the marked copies.
class GroupedTypes {
 public:
  GroupedTypes() {
    copy(quire::testing::RichTypes::req, req_);
    copy(quire::testing::RichTypes::rich, rich_);
  }
  const quire_message_descriptor *rich() const { return &rich_.descriptor; }

 private:
  struct Copy {
    quire_message_descriptor descriptor;
    std::vector<quire_field_descriptor> fields;
    std::vector<uint8_t> marks;
    quire_message_extras extras;
  };
  void copy(const quire_message_descriptor &original, Copy &out) {
    out.descriptor = original;
    out.fields.assign(original.fields, original.fields + original.field_count);
    for (quire_field_descriptor &f : out.fields) {
      out.marks.push_back(f.type == QUIRE_TYPE_MESSAGE ? 1 : 0);
      if (f.type != QUIRE_TYPE_MESSAGE) continue;
      f.type_descriptor = f.type_descriptor == &quire::testing::RichTypes::rich ? &rich_.descriptor
                                                                                : &req_.descriptor;
    }
    out.extras = {static_cast<uint32_t>(sizeof(quire_message_extras)), nullptr, nullptr,
                  out.marks.data()};
    out.descriptor.fields = out.fields.data();
    out.descriptor.extras = &out.extras;
  }
  Copy req_, rich_;
};

struct CollectingSink {
  quire_buffer base{&CollectingSink::append};
  std::vector<uint8_t> bytes;

  static void append(quire_buffer *buffer, size_t len, const uint8_t *data) {
    auto *self = reinterpret_cast<CollectingSink *>(buffer);
    if (len != 0) self->bytes.insert(self->bytes.end(), data, data + len);
  }
};

}  // namespace

namespace {

void check_and_encode(const uint8_t *data, size_t size, const quire_message_descriptor *root) {
  Input in(data, size);
  Pool pool;
  Builder builder(in, pool);
  const quire_message *tree = builder.message(root, 0);

  quire_status status;
  const quire_boolean passes = quire_message_check(tree);
  if (quire_message_check_ex(tree, &status) != passes) fail("check and check_ex disagree");
  if (!passes) return;

  const size_t packed_size = quire_message_get_packed_size(tree);
  // Exactly the measured size, so that the sanitizers see a single byte written beyond it.
  std::unique_ptr<uint8_t[]> out(new uint8_t[packed_size == 0 ? 1 : packed_size]);
  if (quire_message_pack(tree, out.get()) != packed_size) fail("pack wrote another size");
  CollectingSink sink;
  if (quire_message_pack_to_buffer(tree, &sink.base) != packed_size)
    fail("pack_to_buffer reported another size");
  if (sink.bytes.size() != packed_size ||
      (packed_size != 0 && std::memcmp(sink.bytes.data(), out.get(), packed_size) != 0))
    fail("pack_to_buffer wrote other bytes than pack");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const GroupedTypes grouped;
  check_and_encode(data, size, &quire::testing::RichTypes::rich);
  check_and_encode(data, size, grouped.rich());
  return 0;
}
