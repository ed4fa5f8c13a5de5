// SPDX-License-Identifier: MIT
// The model keeps each field's value as raw wire bytes (libprotobuf decodes them later), so it
// only has to decide structure: which occurrences survive, in which order, and how two occurrences
// of a singular message combine. It follows the decoder's documented rules, not its code.
#include "reference_model.h"

#include <google/protobuf/descriptor.pb.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace quire::fuzzing {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

struct Node;

struct Value {
  uint32_t wire_type = 0;
  std::string raw;  // the bytes after the tag (a length prefix included); unused for a message
  std::unique_ptr<Node> message;
  bool defaulted = false;  // a missing required field's default, not read from the input
};

struct Node {
  const pb::Descriptor *type = nullptr;
  const quire_message_descriptor *quire_type = nullptr;
  std::map<int, Value> singular;
  std::map<int, std::vector<Value>> repeated;
  std::string unknown;  // whole unknown occurrences, tags included, in input order
  // Oneofs whose member was replaced by another in this node's input: whatever an earlier
  // occurrence left in them was let go, so merging does not bring it back.
  std::set<const pb::OneofDescriptor *> switched;
};

void put_varint(std::string &out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void put_tag(std::string &out, uint64_t number, uint32_t wire_type) {
  put_varint(out, number << 3 | wire_type);
}

uint64_t varint_value(const uint8_t *p, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n && i < 10; ++i)
    value |= static_cast<uint64_t>(p[i] & 0x7F) << (7 * i);
  return value;
}

// Bytes of the varint at p, or 0 when none of the first min(available, 10) ends it.
size_t varint_extent(const uint8_t *p, size_t available) {
  for (size_t i = 0; i < available && i < 10; ++i) {
    if (p[i] < 0x80) return i + 1;
  }
  return 0;
}

bool any_low_bits(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if ((p[i] & 0x7F) != 0) return true;
  }
  return false;
}

bool valid_utf8(const uint8_t *p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint8_t low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    if (p[i + 1] < low || p[i + 1] > high) return false;
    for (size_t k = 2; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

uint32_t wire_type_of(FD::Type type) {
  switch (type) {
    case FD::TYPE_DOUBLE:
    case FD::TYPE_FIXED64:
    case FD::TYPE_SFIXED64:
      return 1;
    case FD::TYPE_FLOAT:
    case FD::TYPE_FIXED32:
    case FD::TYPE_SFIXED32:
      return 5;
    case FD::TYPE_STRING:
    case FD::TYPE_BYTES:
    case FD::TYPE_MESSAGE:
      return 2;
    case FD::TYPE_GROUP:
      return 3;
    default:
      return 0;
  }
}

// A nested message either way: length-delimited or between group tags.
bool is_message(const FD *field) {
  return field->type() == FD::TYPE_MESSAGE || field->type() == FD::TYPE_GROUP;
}

// What quire.h says of the extras: a type whose extras reach the group marks takes groups; any
// other rejects wire types 3 and 4.
bool takes_groups(const quire_message_descriptor *type) {
  const quire_message_extras *extras = type->extras;
  return extras != nullptr &&
         extras->size >= offsetof(quire_message_extras, group_fields) + sizeof extras->group_fields;
}

// libprotobuf treats an enum field as closed by the syntax of the message that holds it, so a
// proto3 enum in a proto2 message is closed too.
bool closed_enum(const FD *field) {
  return field->type() == FD::TYPE_ENUM &&
         field->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO2;
}

// A map entry's key and value are written whatever they hold, in either syntax.
bool map_entry_field(const FD *field) {
  return field->containing_type()->options().map_entry();
}

bool implicit(const FD *field) {
  return !field->is_repeated() && !field->has_presence() && !map_entry_field(field);
}

// Whether a length-delimited value (its prefix included) carries no payload.
bool payload_empty(const std::string &raw) {
  return varint_extent(reinterpret_cast<const uint8_t *>(raw.data()), raw.size()) == raw.size();
}

// quire's empty-value test for an implicit scalar, strings and messages aside.
bool empty_scalar(const FD *field, const Value &value) {
  const auto *p = reinterpret_cast<const uint8_t *>(value.raw.data());
  switch (field->type()) {
    case FD::TYPE_INT32:
    case FD::TYPE_UINT32:
    case FD::TYPE_SINT32:
    case FD::TYPE_ENUM:
      return static_cast<uint32_t>(varint_value(p, value.raw.size())) == 0;
    case FD::TYPE_INT64:
    case FD::TYPE_UINT64:
    case FD::TYPE_SINT64:
    case FD::TYPE_BOOL:
      return varint_value(p, value.raw.size()) == 0;
    // Floats by their bits too: -0.0 is a value.
    case FD::TYPE_FIXED32:
    case FD::TYPE_SFIXED32:
    case FD::TYPE_FIXED64:
    case FD::TYPE_SFIXED64:
    case FD::TYPE_FLOAT:
    case FD::TYPE_DOUBLE:
      return value.raw.find_first_not_of('\0') == std::string::npos;
    case FD::TYPE_BYTES:
      return payload_empty(value.raw);
    default:
      return false;
  }
}

class Model {
 public:
  Rejection rejection = kNotRejected;
  uint32_t notes = 0;

  explicit Model(bool escape) : escape_(escape) {}

  std::unique_ptr<Node> parse(const pb::Descriptor *type, const quire_message_descriptor *qtype,
                              const uint8_t *p, size_t len, uint32_t depth) {
    if (depth > QUIRE_MAX_NESTING_DEPTH) return reject(kNestingLimit);
    auto node = std::make_unique<Node>();
    node->type = type;
    node->quire_type = qtype;
    const uint8_t *const end = p + len;
    while (p != end) {
      const uint8_t *const tag_start = p;
      uint32_t number;
      if (!read_tag(p, end, number)) return reject(kMalformed);
      const uint32_t wire_type = *tag_start & 7;
      const uint8_t *const value_start = p;
      // A group's raw value runs through its end tag, of end_len bytes.
      size_t end_len = 0;
      bool big_number_inside = false;
      if (wire_type == 3 || wire_type == 4) {
        if (!takes_groups(qtype)) return reject(kGroup);
        // An end tag is only ever met inside the group it closes.
        if (wire_type == 4) return reject(kMalformed);
        if (!skip_group(p, end, number, depth + 1, end_len, big_number_inside)) return nullptr;
      } else if (!skip_value(p, end, wire_type)) {
        return reject(kMalformed);
      }
      const std::string raw(reinterpret_cast<const char *>(value_start), p - value_start);
      if (number > (1u << 29) - 1 || big_number_inside) notes |= kFieldNumberAbove29Bits;

      const FD *field =
          number <= INT32_MAX ? type->FindFieldByNumber(static_cast<int>(number)) : nullptr;
      if (field == nullptr) {
        if (escape_ && (number > (1u << 29) - 1 || big_number_inside)) {
          // libprotobuf cannot read such a tag: carried inside an unknown length-delimited field
          // it can read, under the highest number the type does not declare (a declared one
          // would be parsed as that field's value).
          std::string carried;
          put_varint(carried, number);
          put_varint(carried, wire_type);
          carried += raw;
          put_tag(node->unknown, carrier_number(type), 2);
          put_varint(node->unknown, carried.size());
          node->unknown += carried;
          continue;
        }
        put_tag(node->unknown, number, wire_type);
        node->unknown += raw;
        continue;
      }
      if (!place(*node, field, wire_type, raw, end_len, depth)) return nullptr;
    }
    // Required fields, per occurrence: a missing one fails unless the generated default stands in.
    // A map entry's key and a value other than a message take the zero of their type when missing,
    // as every peer reads them, and are then written.
    for (int i = 0; i < type->field_count(); ++i) {
      const FD *field = type->field(i);
      if (node->singular.count(field->number()) != 0) continue;
      if (map_entry_field(field) && field->type() != FD::TYPE_MESSAGE) {
        node->singular[field->number()] = zero_value(field);
        continue;
      }
      if (!field->is_required()) continue;
      const quire_field_descriptor *qfield =
          quire_message_descriptor_get_field(qtype, static_cast<uint32_t>(field->number()));
      if (qfield->default_value == nullptr) return reject(kRequiredInOccurrence);
      // The generated default stands in, and a required field is always written.
      notes |= kRequiredDefaulted;
      Value &value = node->singular[field->number()] = default_value(field);
      value.defaulted = true;
    }
    return node;
  }

  // Folds a later occurrence of a singular message into the earlier one.
  std::unique_ptr<Node> merge(std::unique_ptr<Node> earlier, std::unique_ptr<Node> latter) {
    Node &e = *earlier;
    Node &l = *latter;
    for (auto &[number, values] : e.repeated) {
      std::vector<Value> &joined = l.repeated[number];
      values.insert(values.end(), std::make_move_iterator(joined.begin()),
                    std::make_move_iterator(joined.end()));
      joined = std::move(values);
    }
    // Oneofs whole: the later member stands, the earlier one moves over only into an empty oneof.
    for (int i = 0; i < l.type->real_oneof_decl_count(); ++i) {
      const pb::OneofDescriptor *oneof = l.type->oneof_decl(i);
      const FD *in_l = set_member(l, oneof);
      const FD *in_e = set_member(e, oneof);
      if (in_e == nullptr) continue;
      if (in_l == nullptr) {
        l.singular[in_e->number()] = std::move(e.singular[in_e->number()]);
      } else if (in_l == in_e && is_message(in_l) && l.switched.count(oneof) == 0) {
        Value &later = l.singular[in_l->number()];
        later.message =
            merge(std::move(e.singular[in_e->number()].message), std::move(later.message));
      }
    }
    for (auto &[number, value] : e.singular) {
      const FD *field = e.type->FindFieldByNumber(number);
      if (field->real_containing_oneof() != nullptr) continue;
      auto found = l.singular.find(number);
      if (found == l.singular.end()) {
        if (implicit(field) && field->type() != FD::TYPE_STRING &&
            field->type() != FD::TYPE_MESSAGE && empty_scalar(field, value))
          continue;
        l.singular[number] = std::move(value);
        continue;
      }
      Value &later = found->second;
      if (is_message(field)) {
        later.message = merge(std::move(value.message), std::move(later.message));
      } else if (later.defaulted) {
        // A required field the later occurrence did not carry keeps the earlier value. Anything
        // else the later occurrence read stands, an implicit zero included.
        later = std::move(value);
      }
    }
    l.switched.insert(e.switched.begin(), e.switched.end());
    l.unknown = e.unknown + l.unknown;
    return latter;
  }

  std::string serialize(const Node &node) {
    std::string out;
    const quire_message_descriptor *q = node.quire_type;
    for (uint32_t i = 0; i < q->field_count; ++i) {
      const int number = static_cast<int>(q->fields[i].number);
      const FD *field = node.type->FindFieldByNumber(number);
      if (field->is_repeated()) {
        auto found = node.repeated.find(number);
        if (found == node.repeated.end()) continue;
        for (const Value &value : found->second)
          put_value(out, field, value);
        continue;
      }
      auto found = node.singular.find(number);
      if (found == node.singular.end()) continue;
      const Value &value = found->second;
      if (implicit(field) && field->real_containing_oneof() == nullptr) {
        if (field->type() == FD::TYPE_STRING && payload_empty(value.raw)) continue;
        if (field->type() != FD::TYPE_STRING && field->type() != FD::TYPE_MESSAGE &&
            empty_scalar(field, value))
          continue;
      }
      put_value(out, field, value);
    }
    out += node.unknown;
    return out;
  }

 private:
  const bool escape_;

  std::unique_ptr<Node> reject(Rejection why) {
    if (rejection == kNotRejected) rejection = why;
    return nullptr;
  }

  // The tag rules of quire's scan: a first byte below 8 names field 0; longer tags end within
  // five bytes and never name field 0.
  static bool read_tag(const uint8_t *&p, const uint8_t *end, uint32_t &number) {
    if (*p < 8) return false;
    if (*p < 0x80) {
      number = *p++ >> 3;
      return true;
    }
    uint32_t value = (*p >> 3) & 0x0F;
    const size_t available = static_cast<size_t>(end - p);
    for (size_t i = 1; i < available && i < 5; ++i) {
      value |= static_cast<uint32_t>(p[i] & 0x7F) << (4 + 7 * (i - 1));
      if (p[i] < 0x80) {
        if (value == 0) return false;
        number = value;
        p += i + 1;
        return true;
      }
    }
    return false;
  }

  // A group from the byte after its start tag (`number`, opening nesting level `level`) through
  // the end tag of the same number, which must come before `end`; groups inside open a level each.
  // Notes a tag inside whose number libprotobuf cannot read.
  bool skip_group(const uint8_t *&p, const uint8_t *end, uint32_t number, uint32_t level,
                  size_t &end_len, bool &big_number) {
    if (level > QUIRE_MAX_NESTING_DEPTH) return reject(kNestingLimit), false;
    while (p != end) {
      const uint8_t *const tag_start = p;
      uint32_t inner;
      if (!read_tag(p, end, inner)) return reject(kMalformed), false;
      if (inner > (1u << 29) - 1) big_number = true;
      const uint32_t wire_type = *tag_start & 7;
      if (wire_type == 4) {
        if (inner != number) {
          const uint32_t limit = (1u << 29) - 1;
          return reject(inner > limit || number > limit ? kGroupNumberAbove29Bits : kMalformed),
                 false;
        }
        end_len = static_cast<size_t>(p - tag_start);
        return true;
      }
      size_t inner_end_len;
      if (wire_type == 3) {
        if (!skip_group(p, end, inner, level + 1, inner_end_len, big_number)) return false;
      } else if (!skip_value(p, end, wire_type)) {
        return reject(kMalformed), false;
      }
    }
    return reject(kMalformed), false;
  }

  static bool skip_value(const uint8_t *&p, const uint8_t *end, uint32_t wire_type) {
    const size_t available = static_cast<size_t>(end - p);
    switch (wire_type) {
      case 0: {
        const size_t n = varint_extent(p, available);
        if (n == 0) return false;
        p += n;
        return true;
      }
      case 1:
      case 5: {
        const size_t n = wire_type == 1 ? 8 : 4;
        if (available < n) return false;
        p += n;
        return true;
      }
      case 2: {
        uint64_t length = 0;
        size_t prefix = 0;
        for (; prefix < available && prefix < 5; ++prefix) {
          length |= static_cast<uint64_t>(p[prefix] & 0x7F) << (7 * prefix);
          if (p[prefix] < 0x80) break;
        }
        if (prefix == available || prefix == 5) return false;
        ++prefix;
        if (length > 0x7FFFFFFF || length > available - prefix) return false;
        p += prefix + length;
        return true;
      }
      default:
        return false;
    }
  }

  static uint32_t carrier_number(const pb::Descriptor *type) {
    uint32_t number = (1u << 29) - 1;
    while (type->FindFieldByNumber(static_cast<int>(number)) != nullptr)
      --number;
    return number;
  }

  static const FD *set_member(const Node &node, const pb::OneofDescriptor *oneof) {
    for (int i = 0; i < oneof->field_count(); ++i) {
      if (node.singular.count(oneof->field(i)->number()) != 0) return oneof->field(i);
    }
    return nullptr;
  }

  static void payload(const std::string &raw, const uint8_t *&p, size_t &len) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(raw.data());
    const size_t prefix = varint_extent(bytes, raw.size());
    p = bytes + prefix;
    len = raw.size() - prefix;
  }

  // A bool from any wire type, as quire reads it: 1 when any byte assigned to the value has a
  // non-zero low 7 bits.
  Value bool_value(uint32_t wire_type, const std::string &raw) {
    const auto *p = reinterpret_cast<const uint8_t *>(raw.data());
    const bool value = any_low_bits(p, raw.size());
    if (wire_type != 0 || value != (varint_value(p, raw.size()) != 0)) notes |= kBoolAnyWireType;
    Value out;
    out.wire_type = 0;
    out.raw = value ? "\x01" : std::string(1, '\0');
    return out;
  }

  // The all-zero value of a field's type: a map entry's missing key or value.
  static Value zero_value(const FD *field) {
    Value out;
    out.wire_type = wire_type_of(field->type());
    out.raw.assign(out.wire_type == 1 ? 8 : out.wire_type == 5 ? 4 : 1, '\0');
    return out;
  }

  // A field's declared default, as quire writes it.
  Value default_value(const FD *field) {
    Value out;
    out.wire_type = wire_type_of(field->type());
    auto fixed = [&](const void *bits, size_t n) {
      out.raw.assign(static_cast<const char *>(bits), n);
    };
    switch (field->type()) {
      case FD::TYPE_INT32:
        put_varint(out.raw,
                   static_cast<uint64_t>(static_cast<int64_t>(field->default_value_int32())));
        break;
      case FD::TYPE_SINT32: {
        const int32_t v = field->default_value_int32();
        put_varint(out.raw, (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31));
        break;
      }
      case FD::TYPE_INT64:
        put_varint(out.raw, static_cast<uint64_t>(field->default_value_int64()));
        break;
      case FD::TYPE_SINT64: {
        const int64_t v = field->default_value_int64();
        put_varint(out.raw, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
        break;
      }
      case FD::TYPE_UINT32:
        put_varint(out.raw, field->default_value_uint32());
        break;
      case FD::TYPE_UINT64:
        put_varint(out.raw, field->default_value_uint64());
        break;
      case FD::TYPE_BOOL:
        put_varint(out.raw, field->default_value_bool() ? 1 : 0);
        break;
      case FD::TYPE_ENUM:
        out.raw = enum_value(
            field,
            static_cast<uint64_t>(static_cast<int64_t>(field->default_value_enum()->number())));
        break;
      case FD::TYPE_SFIXED32:
      case FD::TYPE_FIXED32: {
        const uint32_t v = field->type() == FD::TYPE_FIXED32
                               ? field->default_value_uint32()
                               : static_cast<uint32_t>(field->default_value_int32());
        fixed(&v, 4);
        break;
      }
      case FD::TYPE_FLOAT: {
        const float v = field->default_value_float();
        fixed(&v, 4);
        break;
      }
      case FD::TYPE_SFIXED64:
      case FD::TYPE_FIXED64: {
        const uint64_t v = field->type() == FD::TYPE_FIXED64
                               ? field->default_value_uint64()
                               : static_cast<uint64_t>(field->default_value_int64());
        fixed(&v, 8);
        break;
      }
      case FD::TYPE_DOUBLE: {
        const double v = field->default_value_double();
        fixed(&v, 8);
        break;
      }
      default: {
        std::string text = field->default_value_string();
        if (field->type() == FD::TYPE_STRING) text = text.substr(0, text.find('\0'));
        put_varint(out.raw, text.size());
        out.raw += text;
        break;
      }
    }
    return out;
  }

  // An enum is held as 32 bits and written back sign-extended; the bits above 32 of a varint are
  // lost. Returns the varint quire writes.
  std::string enum_value(const FD *field, uint64_t raw_value) {
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(raw_value));
    if (closed_enum(field) && field->enum_type()->FindValueByNumber(value) == nullptr) {
      notes |= kClosedEnumValue;
      if (field->is_required()) notes |= kRequiredClosedEnum;
    }
    std::string out;
    put_varint(out, static_cast<uint64_t>(static_cast<int64_t>(value)));
    return out;
  }

  // A packed run: every element must end in time (fixed-width runs: a whole number of elements).
  bool packed_run(const FD *field, const std::string &raw, Value &out) {
    const uint8_t *p;
    size_t len;
    payload(raw, p, len);
    const uint32_t width = wire_type_of(field->type());
    if (width != 0) {
      if (len % (width == 1 ? 8 : 4) != 0) return false;
      out.wire_type = 2;
      out.raw = raw;
      return true;
    }
    std::string elements;
    for (size_t i = 0; i < len;) {
      const size_t n = varint_extent(p + i, len - i);
      if (n == 0) return false;
      if (field->type() == FD::TYPE_BOOL) {
        const std::string one(reinterpret_cast<const char *>(p + i), n);
        elements += bool_value(0, one).raw;

      } else if (field->type() == FD::TYPE_ENUM) {
        elements += enum_value(field, varint_value(p + i, n));
      } else {
        elements.append(reinterpret_cast<const char *>(p + i), n);
      }
      i += n;
    }
    out.wire_type = 2;
    put_varint(out.raw, elements.size());
    out.raw += elements;
    return true;
  }

  bool place(Node &node, const FD *field, uint32_t wire_type, const std::string &raw,
             size_t end_len, uint32_t depth) {
    const FD::Type type = field->type();
    Value value;
    if (field->is_repeated() && wire_type == 2 && type != FD::TYPE_STRING &&
        type != FD::TYPE_BYTES && !is_message(field)) {
      if (!packed_run(field, raw, value)) return reject(kMalformed), false;
      node.repeated[field->number()].push_back(std::move(value));
      return true;
    }
    if (type == FD::TYPE_BOOL) {
      value = bool_value(wire_type, raw);
      if (wire_type != 0 && field->is_required()) notes |= kRequiredBoolWireType;
    } else {
      if (wire_type != wire_type_of(type)) return reject(kWireTypeMismatch), false;
      value.wire_type = wire_type;
      value.raw = raw;
      if (type == FD::TYPE_ENUM)
        value.raw = enum_value(
            field, varint_value(reinterpret_cast<const uint8_t *>(raw.data()), raw.size()));
      if (type == FD::TYPE_STRING && field->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO3) {
        const uint8_t *p;
        size_t len;
        payload(raw, p, len);
        if (!valid_utf8(p, len)) notes |= kInvalidUtf8;
      }
      if (type == FD::TYPE_STRING) {
        // A text is NUL-terminated in memory: what follows a NUL byte is not part of it.
        const uint8_t *p;
        size_t len;
        payload(raw, p, len);
        const auto *nul = static_cast<const uint8_t *>(std::memchr(p, 0, len));
        if (nul != nullptr) {
          notes |= kTextEndsAtNul;
          const std::string text(reinterpret_cast<const char *>(p), nul - p);
          value.raw.clear();
          put_varint(value.raw, text.size());
          value.raw += text;
        }
      }
      if (type == FD::TYPE_STRING && escape_) {
        // Invalid UTF-8 spelled out as its bytes in hex, which libprotobuf reads in any string.
        const uint8_t *p;
        size_t len;
        payload(value.raw, p, len);
        if (!valid_utf8(p, len)) {
          std::string text = "invalid:";
          for (size_t i = 0; i < len && p[i] != 0; ++i) {
            static const char digits[] = "0123456789abcdef";
            text += digits[p[i] >> 4];
            text += digits[p[i] & 15];
          }
          value.raw.clear();
          put_varint(value.raw, text.size());
          value.raw += text;
        }
      }
      if (is_message(field)) {
        const uint8_t *p;
        size_t len;
        if (type == FD::TYPE_GROUP) {
          p = reinterpret_cast<const uint8_t *>(raw.data());
          len = raw.size() - end_len;
        } else {
          payload(raw, p, len);
        }
        const quire_field_descriptor *qfield = quire_message_descriptor_get_field(
            node.quire_type, static_cast<uint32_t>(field->number()));
        value.message =
            parse(field->message_type(),
                  static_cast<const quire_message_descriptor *>(qfield->type_descriptor), p, len,
                  depth + 1);
        if (value.message == nullptr) return false;
        value.raw.clear();
      }
    }

    if (field->is_repeated()) {
      node.repeated[field->number()].push_back(std::move(value));
      return true;
    }
    if (const pb::OneofDescriptor *oneof = field->real_containing_oneof()) {
      const FD *current = set_member(node, oneof);
      if (current == field && is_message(field)) {
        Value &earlier = node.singular[field->number()];
        earlier.message = merge(std::move(earlier.message), std::move(value.message));
        return true;
      }
      if (current != nullptr) {
        node.singular.erase(current->number());
        if (current != field) node.switched.insert(oneof);
      }
      node.singular[field->number()] = std::move(value);
      return true;
    }
    auto found = node.singular.find(field->number());
    if (is_message(field) && found != node.singular.end()) {
      found->second.message = merge(std::move(found->second.message), std::move(value.message));
      return true;
    }
    node.singular[field->number()] = std::move(value);
    return true;
  }

  void put_value(std::string &out, const FD *field, const Value &value) {
    put_tag(out, static_cast<uint64_t>(field->number()), value.wire_type);
    if (value.message != nullptr && field->type() == FD::TYPE_GROUP) {
      out += serialize(*value.message);
      put_tag(out, static_cast<uint64_t>(field->number()), 4);
    } else if (value.message != nullptr) {
      const std::string inner = serialize(*value.message);
      put_varint(out, inner.size());
      out += inner;
    } else {
      out += value.raw;
    }
  }
};

}  // namespace

ModelResult model_decode(const pb::Descriptor *type, const quire_message_descriptor *quire_type,
                         const uint8_t *data, size_t len, bool escape) {
  Model model(escape);
  ModelResult result;
  std::unique_ptr<Node> root = model.parse(type, quire_type, data, len, 0);
  if (root != nullptr) result.canonical = model.serialize(*root);
  result.rejection = root == nullptr ? model.rejection : kNotRejected;
  result.notes = model.notes;
  return result;
}

const char *rejection_name(Rejection rejection) {
  switch (rejection) {
    case kNotRejected:
      return "accepted";
    case kMalformed:
      return "malformed";
    case kGroup:
      return "group wire type";
    case kWireTypeMismatch:
      return "wire type of a known field";
    case kRequiredInOccurrence:
      return "required field missing in one occurrence";
    case kNestingLimit:
      return "nesting limit";
    case kGroupNumberAbove29Bits:
      return "end-group tag of another number, one above 2^29 - 1";
  }
  return "?";
}

const char *note_name(uint32_t note_bit) {
  switch (note_bit) {
    case kInvalidUtf8:
      return "invalid UTF-8 in a proto3 string";
    case kFieldNumberAbove29Bits:
      return "field number above 2^29 - 1";
    case kRequiredDefaulted:
      return "missing required field with a default";
    case kRequiredClosedEnum:
      return "required closed enum with an unnamed value";
    case kRequiredBoolWireType:
      return "required bool from another wire type";
    case kBoolAnyWireType:
      return "bool from another wire type or from high bits";
    case kClosedEnumValue:
      return "closed enum with an unnamed value";
    case kTextEndsAtNul:
      return "string cut at its first NUL byte";
  }
  return "?";
}

}  // namespace quire::fuzzing
